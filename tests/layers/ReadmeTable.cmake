# Checks that the README's layout table names exactly the classes a library
# builds: the row that starts with the library's name lists them in backticks.
#
#   cmake -DREADME=<README.md> -DLIBRARY=<target> -DCLASSES=<a,b,...> -P ReadmeTable.cmake

file(STRINGS "${README}" rows REGEX "^\\| `${LIBRARY}` \\|")
list(LENGTH rows count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "The README's layout table has ${count} rows for ${LIBRARY}, not one")
endif()
# The third cell: the classes.
string(REGEX REPLACE "^\\|[^|]*\\|[^|]*\\|([^|]*)\\|.*$" "\\1" cell "${rows}")
string(REGEX MATCHALL "`[A-Za-z0-9_]+`" named "${cell}")
string(REPLACE "`" "" named "${named}")
list(SORT named)
string(REPLACE "," ";" built "${CLASSES}")
list(SORT built)
if(NOT named STREQUAL built)
    set(missing ${built})
    list(REMOVE_ITEM missing ${named})
    set(extra ${named})
    list(REMOVE_ITEM extra ${built})
    message(FATAL_ERROR "The README's row of ${LIBRARY} differs from what it builds: "
                        "not named: ${missing}; named but not built: ${extra}")
endif()
message(STATUS "${LIBRARY}: the README names its ${CLASSES}")
