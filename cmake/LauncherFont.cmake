# The launcher's font, "/Resource/font/siyuanCN-Medium.otf" in the resources: the
# Simplified Chinese Medium face of the installed Noto Sans CJK (the free Source
# Han Sans design, SIL Open Font License), cut down at build time to the
# characters the launcher shows. The subset is rebuilt when a catalogue, a form,
# a QML page or a source changes. Its licence travels beside it in the
# resources (Resource/font/OFL.txt, listed in ZarvekLauncher.qrc).
#
# Include after the launcher's library exists; FONT_RESOURCE_USER names it.

set(ZARVEK_FONT_COLLECTION "/usr/share/fonts/opentype/noto/NotoSansCJK-Medium.ttc" CACHE FILEPATH
    "Font collection holding the launcher's face (Debian: fonts-noto-cjk-extra)")
set(ZARVEK_FONT_FACE "Noto Sans CJK SC Medium" CACHE STRING
    "Full name of the face taken from the collection")

find_program(ZARVEK_PYFTSUBSET pyftsubset)
if(NOT ZARVEK_PYFTSUBSET OR NOT EXISTS "${ZARVEK_FONT_COLLECTION}")
    message(FATAL_ERROR "The launcher's font is cut from ${ZARVEK_FONT_COLLECTION} with pyftsubset: "
                        "install fonts-noto-cjk-extra and fonttools (tools/install-deps.sh does)")
endif()
# The subset script needs the interpreter that has fontTools: the one pyftsubset runs on.
file(STRINGS "${ZARVEK_PYFTSUBSET}" _pyftsubset_first_line LIMIT_COUNT 1)
string(REGEX REPLACE "^#! *([^ ]+).*$" "\\1" ZARVEK_FONTTOOLS_PYTHON "${_pyftsubset_first_line}")

file(GLOB_RECURSE _font_text_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/lang/translation/*.ts
    ${PROJECT_SOURCE_DIR}/src/*.ui
    ${PROJECT_SOURCE_DIR}/qml/ui/*.qml
    ${PROJECT_SOURCE_DIR}/src/*.cpp
    ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/include/*.h)

set(_font_dir ${CMAKE_BINARY_DIR}/font)
set(_font_file ${_font_dir}/siyuanCN-Medium.otf)
set(_font_characters ${_font_dir}/recipe.txt)
add_custom_command(
    OUTPUT ${_font_file} ${_font_characters}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_font_dir}
    COMMAND ${ZARVEK_FONTTOOLS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/subset_font.py
            ${ZARVEK_PYFTSUBSET} ${ZARVEK_FONT_COLLECTION} ${ZARVEK_FONT_FACE}
            ${_font_file} ${_font_characters} ${PROJECT_SOURCE_DIR}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/subset_font.py ${ZARVEK_FONT_COLLECTION} ${_font_text_sources}
    COMMENT "Cutting the launcher's font out of ${ZARVEK_FONT_FACE}"
    VERBATIM)

set(_font_qrc ${_font_dir}/ZarvekFont.qrc)
file(CONFIGURE OUTPUT ${_font_qrc} @ONLY CONTENT
    "<RCC>\n    <qresource prefix=\"/\">\n        <file alias=\"Resource/font/siyuanCN-Medium.otf\">${_font_file}</file>\n    </qresource>\n</RCC>\n")
qt5_add_resources(_font_resource_sources ${_font_qrc})

# An object library whose objects go into every program that links the
# launcher's library, so nothing has to pull the collection in by name: the
# resource compiler's static initialiser registers it when the program loads.
add_library(zarvek_font OBJECT ${_font_resource_sources})
target_link_libraries(zarvek_font PRIVATE Qt5::Core)
target_link_libraries(${FONT_RESOURCE_USER} INTERFACE zarvek_font $<TARGET_OBJECTS:zarvek_font>)
