# One static library per source folder, its sources found by glob so that a new
# file needs no edit here. Tests: one executable per folder under tests/.

# Unity batches: the files of a library or test program compile in groups of
# ORBISCA_UNITY_BATCH, so the headers they share are parsed once a group. A
# file that changes the compiler's target options (#pragma GCC target) or
# includes Xlib (whose macros None, Bool, Status would reach the next files)
# compiles alone, and so does one that includes libwmf (whose U16, U32 and
# friends are macros), itself or through the metafile codec's headers. File-local names must be unique within a folder.
function(orbisca_unity_batches target)
    if(NOT ORBISCA_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${ORBISCA_UNITY_BATCH})
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.(cpp|c)$" AND EXISTS ${source})
            file(STRINGS ${source} pragmas LIMIT_COUNT 1 REGEX "^#pragma GCC|^#include <X11/|^#include <libwmf/|^#include \"imagecore/codecs/Wmf")
            if(pragmas)
                set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endif()
    endforeach()
endfunction()

function(orbisca_add_folder_library folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(FILTER sources EXCLUDE REGEX ".*Main\\.cpp$")
    if(NOT sources)
        return()
    endif()
    add_library(orbisca_${folder} STATIC ${sources})
    orbisca_unity_batches(orbisca_${folder})
    target_include_directories(orbisca_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
    # A folder links the nearest lower folder that exists.
    set(deps "")
    foreach(dep IN LISTS ORBISCA_DEPS_${folder})
        if(dep MATCHES "^orbisca_(.*)$")
            orbisca_nearest_library(${CMAKE_MATCH_1} dep)
        endif()
        if(dep)
            list(APPEND deps ${dep})
        endif()
    endforeach()
    target_link_libraries(orbisca_${folder} PUBLIC ${deps})
endfunction()

# The library of `folder`, or of the nearest folder below it that has one.
function(orbisca_nearest_library folder out)
    set(result "")
    set(current ${folder})
    while(current)
        if(TARGET orbisca_${current})
            set(result orbisca_${current})
            break()
        endif()
        set(next "")
        foreach(dep IN LISTS ORBISCA_DEPS_${current})
            if(dep MATCHES "^orbisca_(.*)$")
                set(next ${CMAKE_MATCH_1})
            endif()
        endforeach()
        set(current ${next})
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The words that tell a file of the tests starts threads (the algorithm thread
# and its workers, the render thread, the journal's thread that puts cut saves
# back, threads of its own) or says that the code it tests does (naming
# ThreadSanitizer).
set(ORBISCA_THREAD_WORDS
    "std::thread|std::jthread|std::async|StartAlgorithm|AlgorithmThread|HelpThread|RenderThread|WaitForPutBacks|Worker|tbb::|ThreadSanitizer")

# Whether a file of the tests names a thread word, itself or in a header of
# the tests it includes, followed through the headers those include: a test
# whose fixture (a window, the program, the algorithm thread) starts threads
# says so in the fixture's header. Answers are kept for the configure run.
function(orbisca_names_threads file out)
    get_property(known GLOBAL PROPERTY "ORBISCA_THREADED_${file}" SET)
    if(known)
        get_property(answer GLOBAL PROPERTY "ORBISCA_THREADED_${file}")
        set(${out} ${answer} PARENT_SCOPE)
        return()
    endif()
    # No while it is being read: an include cycle ends there.
    set_property(GLOBAL PROPERTY "ORBISCA_THREADED_${file}" OFF)
    set(answer OFF)
    file(STRINGS ${file} marks LIMIT_COUNT 1 REGEX "${ORBISCA_THREAD_WORDS}")
    if(marks)
        set(answer ON)
    else()
        file(STRINGS ${file} includes REGEX "^#include \"")
        get_filename_component(here ${file} DIRECTORY)
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
            # Where the compiler finds it: beside the file, then in the
            # source folder and the tests' folder (a library's header is not read).
            foreach(base ${here} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
                get_filename_component(header ${base}/${name} ABSOLUTE)
                if(EXISTS ${header})
                    string(FIND "${header}" "${CMAKE_SOURCE_DIR}/tests/" at)
                    if(at EQUAL 0)
                        orbisca_names_threads(${header} threaded)
                        if(threaded)
                            set(answer ON)
                        endif()
                    endif()
                    break()
                endif()
            endforeach()
            if(answer)
                break()
            endif()
        endforeach()
    endif()
    set_property(GLOBAL PROPERTY "ORBISCA_THREADED_${file}" ${answer})
    set(${out} ${answer} PARENT_SCOPE)
endfunction()

function(orbisca_add_folder_tests folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
    if(NOT sources OR NOT TARGET orbisca_${folder})
        return()
    endif()
    if(ORBISCA_TSAN AND NOT folder IN_LIST ORBISCA_TSAN_TEST_FOLDERS)
        return()
    endif()
    # ThreadSanitizer runs the test files that start threads, themselves or
    # through their fixtures (orbisca_names_threads); the others gain nothing
    # from it and cost minutes. Support files stay.
    if(ORBISCA_TSAN)
        set(threaded "")
        foreach(source IN LISTS sources)
            if(source MATCHES "Test\\.cpp$")
                orbisca_names_threads(${source} starts)
                if(NOT starts)
                    continue()
                endif()
            endif()
            list(APPEND threaded ${source})
        endforeach()
        set(sources ${threaded})
    endif()
    add_executable(test_${folder} ${sources})
    orbisca_unity_batches(test_${folder})
    target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(test_${folder} PRIVATE orbisca_${folder} GTest::gtest GTest::gmock GTest::gtest_main)
    # Fixtures that call libtiff or LibRaw themselves link them; the program
    # opens them late (platform/LateLibrary.h). Unused, --as-needed drops them.
    target_link_libraries(test_${folder} PRIVATE PkgConfig::TIFF PkgConfig::RAW)
    target_compile_definitions(test_${folder} PRIVATE
        ORBISCA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        ORBISCA_BINARY_DIR="${CMAKE_BINARY_DIR}"
        ORBISCA_TEST_HOME="${CMAKE_BINARY_DIR}/testhome")
    if(folder STREQUAL "elevcopy" AND TARGET torvask)
        add_dependencies(test_${folder} torvask)
        target_compile_definitions(test_${folder} PRIVATE TORVASK_PATH="$<TARGET_FILE:torvask>")
    endif()
    # Tests never touch a real home: tests/support/TestEnvironment.cpp, linked into
    # every test program, points HOME, XDG_* and ORBISCA_*_DIR into the build tree.
    target_sources(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
    # Test code drives the libraries, which keep the build's optimisation; at
    # -O1 the optimiser spends far less time on googletest's expansions. At -O1
    # GCC 12 sees out-of-bounds accesses in libstdc++'s own string copies that
    # no run shows (the AddressSanitizer build runs the same code): not reported.
    # In a unity batch every test file is an included file, and GCC then warns
    # about each fixture of an anonymous namespace: not reported either.
    # Under the sanitizers the tests' own code is not optimised at all: the
    # instrumented optimiser took over half the sanitizer builds' time on it.
    target_compile_options(test_${folder} PRIVATE
        $<$<CONFIG:RelWithDebInfo>:-O1 -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow>
        $<$<BOOL:${ORBISCA_SANITIZE}>:-O0> $<$<BOOL:${ORBISCA_TSAN}>:-O0>
        -Wno-subobject-linkage)
    # Every test file parses googletest, googlemock and much of the standard
    # library: once for the test programs of the layered folders, which are
    # compiled alike, as a precompiled header (the lowest one's). A folder apart
    # (elevcopy, no lower folder) is compiled without their libraries' options.
    get_property(pch_owner GLOBAL PROPERTY ORBISCA_TEST_PCH_OWNER)
    if(pch_owner AND ORBISCA_DEPS_${folder} MATCHES "orbisca_")
        target_precompile_headers(test_${folder} REUSE_FROM ${pch_owner})
    else()
        target_precompile_headers(test_${folder} PRIVATE ${ORBISCA_TEST_PCH})
        if(NOT pch_owner)
            set_property(GLOBAL PROPERTY ORBISCA_TEST_PCH_OWNER test_${folder})
        endif()
    endif()
    # Tests take the build folder as the program folder: its data must be there too.
    add_dependencies(test_${folder} orbisca_program_data)
    orbisca_add_gtest_suites(test_${folder} LABEL ${folder})
endfunction()

# The program folder at run time is the executable's, which is the build
# folder: copy the data the program reads there (the models, and the contents
# of resources/), each file when it changes.
function(orbisca_add_program_data)
    file(GLOB model_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/models/*.nnm)
    file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
    # The skin sources are not copied: they are rasterised below. The scheme
    # sources are compiled (CMakeLists.txt, schemec); the manual is typeset.
    list(FILTER resource_files EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/resources/(skins|schemes|manual)/")
    set(outputs "")
    foreach(f IN LISTS model_files resource_files)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
        # Only the top folder goes: a "^[^/]+/" replace would strip every level.
        string(REGEX REPLACE "^(models|resources)/" "" rel ${rel})
        set(out ${CMAKE_BINARY_DIR}/${rel})
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
            DEPENDS ${f} VERBATIM)
        list(APPEND outputs ${out})
    endforeach()
    # Skin images: resources/skins/<folder>/<name>.svg becomes <folder>/<name>.png.
    file(GLOB_RECURSE skin_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/skins/*.svg)
    if(skin_sources)
        find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    endif()
    foreach(f IN LISTS skin_sources)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/resources/skins ${f})
        string(REGEX REPLACE "\\.svg$" ".png" rel ${rel})
        set(out ${CMAKE_BINARY_DIR}/${rel})
        get_filename_component(out_dir ${out} DIRECTORY)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
            COMMAND ${RSVG_CONVERT} --format=png --output=${out} ${f}
            DEPENDS ${f} VERBATIM)
        list(APPEND outputs ${out})
    endforeach()
    # The user's guide: resources/manual/Orbisca.ms becomes Orbisca.pdf beside
    # the program, where Help opens it.
    find_program(GROFF groff REQUIRED)
    set(manual_source ${CMAKE_SOURCE_DIR}/resources/manual/Orbisca.ms)
    set(manual_pdf ${CMAKE_BINARY_DIR}/Orbisca.pdf)
    add_custom_command(OUTPUT ${manual_pdf}
        COMMAND sh -c "\"$0\" -ms -Tpdf -P-pa4 -k -Kutf8 \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\""
                ${GROFF} ${manual_source} ${manual_pdf}
        DEPENDS ${manual_source} VERBATIM)
    list(APPEND outputs ${manual_pdf})
    add_custom_target(orbisca_program_data ALL DEPENDS ${outputs})
endfunction()
