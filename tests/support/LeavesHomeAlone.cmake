# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -D CTEST=ctest -D TESTS=<build>/tests -D HOME=<folder> -D NAMES=<test;test...> -P LeavesHomeAlone.cmake
# Runs the tests NAMES with CTEST in TESTS for a user whose home is HOME,
# made empty first, and whose environment names no XDG folder; fails if one
# of them is missing or fails, or if anything appears in HOME.
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}")
list(LENGTH NAMES count)
string(REPLACE "." "\\." regex "${NAMES}")
string(REPLACE ";" "|" regex "^(${regex})$")
execute_process(COMMAND ${CTEST} --test-dir ${TESTS} -N -R ${regex} -FA spi93c46_tmpdir OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "Total Tests: ${count}\n")
    message(FATAL_ERROR "not all of ${NAMES} are tests:\n${listed}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${HOME} --unset=XDG_CONFIG_HOME --unset=XDG_STATE_HOME
            --unset=XDG_CACHE_HOME --unset=XDG_DATA_HOME --unset=XDG_RUNTIME_DIR
            ${CTEST} --test-dir ${TESTS} -R ${regex} --output-on-failure -FA spi93c46_tmpdir
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the tests did not pass")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true "${HOME}/*")
if(left)
    string(REPLACE ";" "\n" left "${left}")
    message(FATAL_ERROR "the tests wrote into the home:\n${left}")
endif()
