# One CTest entry per googletest suite: a suite's tests run in one process, so
# a run starts a few hundred processes instead of one per test (a sanitizer
# build pays a large start-up cost for each). A failure shows the suite's name
# in CTest and the test's name in the output.
#
# Included by CMakeLists: orbisca_add_gtest_suites(target LABEL label) lists
# the program's suites before the tests run, whenever the program changed.
# Run as a script (-P): writes the CTest file of one program.

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(script "")
    foreach(line IN LISTS lines)
        # A suite line starts in the first column and ends with a dot (a
        # typed suite's parameter follows as a comment).
        if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
            set(suite ${CMAKE_MATCH_1})
            string(APPEND script
                "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] TIMEOUT 600)\n")
        endif()
    endforeach()
    if(NOT script)
        message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
    endif()
    file(WRITE ${CTEST_FILE} "${script}")
    return()
endif()

function(orbisca_add_gtest_suites target)
    cmake_parse_arguments(arg "" "LABEL" "" ${ARGN})
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
    set(script ${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${exe}\")
    if(NOT EXISTS [==[${ctest_file}]==] OR \"\${exe}\" IS_NEWER_THAN [==[${ctest_file}]==])
        file(REMOVE [==[${ctest_file}]==])
        execute_process(COMMAND [==[${CMAKE_COMMAND}]==] \"-DTEST_EXECUTABLE=\${exe}\"
            -DTEST_LABEL=${arg_LABEL} \"-DCTEST_FILE=${ctest_file}\" -P [==[${script}]==])
    endif()
    if(EXISTS [==[${ctest_file}]==])
        include([==[${ctest_file}]==])
    else()
        add_test(${target}_listing_failed [==[${CMAKE_COMMAND}]==] -E false)
    endif()
else()
    add_test(${target}_not_built [==[${CMAKE_COMMAND}]==] -E false)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
