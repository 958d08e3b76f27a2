# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged packages before it builds them: compresses the
# manual pages and the changelogs with gzip -9n (no name, no time stamp, so
# the packages build the same twice), whoever installed them.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(file MATCHES "/share/man/.*\\.[1-9]$" OR file MATCHES "/share/doc/[^/]+/changelog$")
        execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
