# Fails when a source file includes a header of a higher folder. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P cmake/CheckLayering.cmake
# Layers, lowest first; the application folders share the top layer and may
# include each other. elevcopy is a program apart and includes nothing of the
# other folders. tests/, bench/ and tools/ may include anything.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(layer_platform 0)
set(layer_imagecore 1)
set(layer_engine 2)
set(layer_filters 3)
set(layer_ui 4)
set(layer_shell 5)
set(layer_enlarger 5)
set(layer_album 5)
set(layer_editor 5)
set(ours platform imagecore engine filters ui shell enlarger album editor elevcopy)

set(violations 0)
foreach(folder IN LISTS ours)
    file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
                            ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
    foreach(path IN LISTS files)
        file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            if(NOT line MATCHES "\"([^/\"]+)/[^\"]*\"")
                continue()
            endif()
            set(target ${CMAKE_MATCH_1})
            if(NOT target IN_LIST ours)
                continue()
            endif()
            set(bad "")
            if(folder STREQUAL "elevcopy" OR target STREQUAL "elevcopy")
                if(NOT folder STREQUAL target)
                    set(bad "crosses between ${folder} and ${target}, which share nothing")
                endif()
            elseif(${layer_${target}} GREATER ${layer_${folder}})
                set(bad "reaches from ${folder} up into ${target}")
            endif()
            if(bad)
                file(RELATIVE_PATH rel ${SOURCE_DIR} ${path})
                string(STRIP "${line}" line)
                message(STATUS "${rel}: ${line} ${bad}")
                math(EXPR violations "${violations} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) against the layering")
endif()
message(STATUS "every include points down a layer")
