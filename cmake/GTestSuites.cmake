# CTest entries of googletest suites: a suite whose tests take long runs as an
# entry of its own, and short suites of one program share an entry (a process
# started once for several suites: a sanitizer build pays a large start-up
# cost for each process). An entry is named by its suites joined with "+", so
# that `ctest -R Suite` still finds a suite; a failure names the suites in
# CTest and the test in the output.
#
# How long a suite takes comes from cmake/SuiteCosts.txt (seconds on two
# cores, per build); a suite not listed counts as short. Each entry's COST is
# that time, so that `ctest -j` starts the longest first and no long suite is
# left to run alone at the end.
#
# Included by CMakeLists: orbisca_add_gtest_suites(target LABEL label) lists
# the program's suites before the tests run, whenever the program or the cost
# table changed. Run as a script (-P): writes the CTest file of one program.

# A suite of at least this many seconds runs alone; shorter ones are grouped
# until a group holds this many seconds or ORBISCA_SUITES_PER_ENTRY suites.
set(ORBISCA_SUITE_ALONE_SECONDS 8)
set(ORBISCA_SUITES_PER_ENTRY 8)

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
    endif()
    # Seconds of each suite in this build: the table's column of the build.
    set(column 1)
    if(SUITE_BUILD STREQUAL "asan")
        set(column 2)
    elseif(SUITE_BUILD STREQUAL "tsan")
        set(column 3)
    endif()
    file(STRINGS ${SUITE_COSTS} rows REGEX "^[^#]")
    foreach(row IN LISTS rows)
        string(REGEX MATCHALL "[^ \t]+" fields "${row}")
        list(LENGTH fields count)
        if(count EQUAL 4)
            list(GET fields 0 name)
            list(GET fields ${column} seconds)
            set("cost_${name}" ${seconds})
        endif()
    endforeach()

    set(script "")
    # Appends one entry for the suites given and their seconds.
    function(add_entry suites seconds)
        list(JOIN suites "+" name)
        list(JOIN suites ".*:" filter)
        set(script "${script}add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}.*]==])
set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] TIMEOUT 600 COST ${seconds})
" PARENT_SCOPE)
    endfunction()
    set(group "")
    set(group_seconds 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # A suite line starts in the first column and ends with a dot (a
        # typed suite's parameter follows as a comment).
        if(NOT line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
            continue()
        endif()
        set(suite ${CMAKE_MATCH_1})
        set(seconds 0)
        if(DEFINED "cost_${suite}")
            set(seconds ${cost_${suite}})
        endif()
        if(seconds GREATER_EQUAL ORBISCA_SUITE_ALONE_SECONDS)
            add_entry(${suite} ${seconds})
            continue()
        endif()
        list(APPEND group ${suite})
        math(EXPR group_seconds "${group_seconds} + ${seconds}")
        list(LENGTH group size)
        if(group_seconds GREATER_EQUAL ORBISCA_SUITE_ALONE_SECONDS OR size EQUAL ORBISCA_SUITES_PER_ENTRY)
            add_entry("${group}" ${group_seconds})
            set(group "")
            set(group_seconds 0)
        endif()
    endforeach()
    if(group)
        add_entry("${group}" ${group_seconds})
    endif()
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
    set(costs ${CMAKE_SOURCE_DIR}/cmake/SuiteCosts.txt)
    set(build plain)
    if(ORBISCA_SANITIZE)
        set(build asan)
    elseif(ORBISCA_TSAN)
        set(build tsan)
    endif()
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${exe}\")
    if(NOT EXISTS [==[${ctest_file}]==] OR \"\${exe}\" IS_NEWER_THAN [==[${ctest_file}]==]
       OR [==[${costs}]==] IS_NEWER_THAN [==[${ctest_file}]==] OR [==[${script}]==] IS_NEWER_THAN [==[${ctest_file}]==])
        file(REMOVE [==[${ctest_file}]==])
        execute_process(COMMAND [==[${CMAKE_COMMAND}]==] \"-DTEST_EXECUTABLE=\${exe}\"
            -DTEST_LABEL=${arg_LABEL} -DSUITE_BUILD=${build} [==[-DSUITE_COSTS=${costs}]==]
            \"-DCTEST_FILE=${ctest_file}\" -P [==[${script}]==])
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
