# With Ninja, CMake's moc pass reruns only when a file it scanned last time
# changes, so a Q_OBJECT header that a glob newly finds in an existing build
# tree is never moc'ed (link errors on its vtable). When a target's globbed
# file list changes, this drops the pass's timestamp so that it scans again.
function(zarvek_refresh_autogen target)
    set(files ${ARGN})
    list(SORT files)
    string(MD5 digest "${files}")
    set(record ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen.files)
    set(previous "")
    if(EXISTS ${record})
        file(READ ${record} previous)
    endif()
    if(NOT previous STREQUAL digest)
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
        file(WRITE ${record} "${digest}")
    endif()
endfunction()
