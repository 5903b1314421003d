# Deployment settings: the publisher's service addresses and the shared secrets.
# The defaults point at the local stand-in publisher (tools/publisher) on 127.0.0.1.
# Each is a cache variable, so a release build sets them with -D on the command line.

set(ZARVEK_CONFIG_SERVICE_URL "http://127.0.0.1:18480" CACHE STRING
    "Scheme, host and port of the launcher-configuration service (also serves step reports)")
set(ZARVEK_CONFIG_TEST_SERVICE_URL "http://127.0.0.1:18481" CACHE STRING
    "Scheme, host and port of the publisher's test service (also serves error reports)")
set(ZARVEK_STEP_LOG_SERVICE_URL "${ZARVEK_CONFIG_SERVICE_URL}" CACHE STRING
    "Scheme, host and port that receives step reports")
set(ZARVEK_BUG_LOG_SERVICE_URL "${ZARVEK_CONFIG_TEST_SERVICE_URL}" CACHE STRING
    "Scheme, host and port that receives error reports")
set(ZARVEK_REQUEST_SIGN_SALT "k7Qm2Zp9Xw4Lr8Tn3Vb6Hy1Cd5Fg0Js2" CACHE STRING
    "Request-signing salt shared with the publisher's services (32 letters and digits)")
set(ZARVEK_CONFIG_AES_KEY "9a3c61e0b7d24f58c1e9a07b3d56f284" CACHE STRING
    "Key of the configuration file cipher (32 characters)")
set(ZARVEK_CONFIG_AES_IV "3e1b0d94a6f2c758" CACHE STRING
    "Initialisation vector of the configuration file cipher (16 characters)")
set(ZARVEK_REPORT_TIMEOUT_SECONDS 10 CACHE STRING
    "Seconds an error report may hold the window before it counts as failed")
set(ZARVEK_DOWNLOAD_REQUEST_TIMEOUT_SECONDS 30 CACHE STRING
    "Seconds the downloader's probe of a file and its blocking GET may wait for an answer")
set(ZARVEK_VERSION_REQUEST_TIMEOUT_SECONDS 3000 CACHE STRING
    "Seconds a game or launcher version request may wait for its answer")

if(NOT ZARVEK_REQUEST_SIGN_SALT MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "ZARVEK_REQUEST_SIGN_SALT must be letters and digits")
endif()
string(LENGTH "${ZARVEK_REQUEST_SIGN_SALT}" _len)
if(NOT _len EQUAL 32)
    message(FATAL_ERROR "ZARVEK_REQUEST_SIGN_SALT must have 32 characters")
endif()
string(LENGTH "${ZARVEK_CONFIG_AES_KEY}" _len)
if(NOT _len EQUAL 32)
    message(FATAL_ERROR "ZARVEK_CONFIG_AES_KEY must have 32 characters")
endif()
string(LENGTH "${ZARVEK_CONFIG_AES_IV}" _len)
if(NOT _len EQUAL 16)
    message(FATAL_ERROR "ZARVEK_CONFIG_AES_IV must have 16 characters")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
# The secrets get a folder of their own (not below "generated"), so that no
# path that reaches the settings reaches them too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSecrets.h.in
               ${CMAKE_BINARY_DIR}/secrets/BuildSecrets.h @ONLY)

add_library(zarvek_build_settings INTERFACE)
target_include_directories(zarvek_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
# Linked privately by the foundation alone.
add_library(zarvek_build_secrets INTERFACE)
target_include_directories(zarvek_build_secrets INTERFACE ${CMAKE_BINARY_DIR}/secrets)
