# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -D CTEST=ctest -D BUILD=<build> -D LISTING=<folder> -P StableTestNames.cmake
# Lists the tests of BUILD and fails if a name holds what differs from build
# to build: GoogleTest's dump of a parameter it cannot print ("40-byte
# object <...>", pointers among the bytes) or an address. CTest takes a
# parameterised case's printed parameter into its name, and `ctest -R` and
# its timings go by names. The listing runs from LISTING, a folder of its
# own, since a CTest run replaces its folder's Testing/Temporary/LastTest.log
# and this one runs inside a CTest run of BUILD.
file(MAKE_DIRECTORY "${LISTING}")
file(WRITE "${LISTING}/CTestTestfile.cmake" "subdirs(\"${BUILD}\")\n")
execute_process(COMMAND ${CTEST} --test-dir ${LISTING} -N RESULT_VARIABLE status OUTPUT_VARIABLE listed
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "ctest -N in ${LISTING}: ${status}\n${errors}")
endif()
# An address has eight hex digits or more; a chip's address or word fewer.
set(x "[0-9A-Fa-f]")
string(REGEX MATCHALL "[^\n]*(byte object|0x${x}${x}${x}${x}${x}${x}${x}${x})[^\n]*" unstable "${listed}")
if(unstable)
    string(REPLACE ";" "\n" unstable "${unstable}")
    message(FATAL_ERROR "names that are not the same in every build:\n${unstable}")
endif()
