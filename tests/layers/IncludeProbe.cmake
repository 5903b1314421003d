# Compiles the one line `#include "<HEADER>"` as a source of the library LIBRARY
# would: with the command of one of its own sources, taken from the build's
# compile_commands.json, on a file in a folder of its own (so only the include
# paths decide what is found). Fails unless the outcome is EXPECT:
#   YES  the line compiles;
#   NO   the compiler cannot find the header itself (a line that fails for
#        another reason proves nothing about the paths, and fails the row too).
#
#   cmake -DCOMMANDS=<compile_commands.json> -DLIBRARY=<target> -DHEADER=<name>
#         -DEXPECT=YES|NO -DWORK=<folder> -P IncludeProbe.cmake

foreach(input COMMANDS LIBRARY HEADER EXPECT WORK)
    if("${${input}}" STREQUAL "")
        message(FATAL_ERROR "IncludeProbe: ${input} is not given")
    endif()
endforeach()

# CMake writes one member per line; the object path names the target's folder.
file(STRINGS "${COMMANDS}" lines REGEX "\"command\": \".*/CMakeFiles/${LIBRARY}\\.dir/")
if(NOT lines)
    message(FATAL_ERROR "IncludeProbe: no source of ${LIBRARY} in ${COMMANDS}")
endif()
list(GET lines 0 line)
string(REGEX REPLACE "^ *\"command\": \"(.*)\",? *$" "\\1" command "${line}")
string(REPLACE "\\\"" "\"" command "${command}")
string(REPLACE "\\\\" "\\" command "${command}")
separate_arguments(arguments UNIX_COMMAND "${command}")

# The library's compiler and flags; its own object, source and dependency files go.
set(probe_command "")
set(skip_next FALSE)
foreach(argument IN LISTS arguments)
    if(skip_next)
        set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|c|MT|MF|MQ)$")
        set(skip_next TRUE)
    elseif(NOT argument MATCHES "^-(MD|MMD)$")
        list(APPEND probe_command "${argument}")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(source "${WORK}/probe.cpp")
file(WRITE "${source}" "#include \"${HEADER}\"\n")
execute_process(COMMAND ${probe_command} -fsyntax-only "${source}"
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

# Not found means the probe's own line is the one refused (gcc, then clang): a
# header that is found but includes one that is not is found all the same.
string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" header_pattern "${HEADER}")
if(result EQUAL 0)
    set(outcome YES)
elseif(output MATCHES "probe\\.cpp:1:[0-9]+: fatal error: ('${header_pattern}' file not found|${header_pattern}: No such file or directory)")
    set(outcome NO)
else()
    message(FATAL_ERROR "IncludeProbe: \"${HEADER}\" for ${LIBRARY} failed for another reason than the paths:\n${output}")
endif()

if(NOT outcome STREQUAL EXPECT)
    if(EXPECT STREQUAL "YES")
        message(FATAL_ERROR "A source of ${LIBRARY} cannot include \"${HEADER}\", which its layer may use:\n${output}")
    else()
        message(FATAL_ERROR "A source of ${LIBRARY} can include \"${HEADER}\", which lies outside its layer")
    endif()
endif()
message(STATUS "${LIBRARY}: #include \"${HEADER}\" ${outcome}, as it should")
