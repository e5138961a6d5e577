# ulvo_pch(): the heavy headers nearly every file includes (the standard library, ImGui, JSON), precompiled once
# in the target ulvo_pch and reused by every library and test (ulvo_use_pch). The compile options must be those
# of the targets that reuse it.
function(ulvo_pch)
    if(NOT ULVO_PCH)
        return()
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/ulvo_pch.cpp "// The precompiled headers' own translation unit.\n")
    add_library(ulvo_pch STATIC ${CMAKE_BINARY_DIR}/ulvo_pch.cpp)
    target_compile_options(ulvo_pch PRIVATE -Wall -Wextra)
    target_link_libraries(ulvo_pch PRIVATE PkgConfig::IMGUI nlohmann_json::nlohmann_json)
    target_precompile_headers(ulvo_pch PRIVATE
        <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque> <filesystem> <functional>
        <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector>
        <imgui.h> <nlohmann/json.hpp>)
endfunction()

# ulvo_unity(TARGET): compile the target's files in batches of ULVO_UNITY_BATCH (a unity build). Most of a test file's
# compile time goes into the headers it includes and the templates they instantiate (GoogleTest, JSON, the standard
# library); a batch pays for them once. The files of such a target must not define the same names at file scope
# (anonymous namespaces included) nor leave macros defined; a target whose files clash stays without it until they are
# renamed.
# The batches include their files by their path below the checkout (not CMake's UNITY_BUILD, which writes absolute
# paths), so file names in the objects (__FILE__) and the compiler cache's keys are the same in every checkout.
# Files that include X11 (directly or through GLX or GTK) are compiled on their own: its macros (None, Bool, Status,
# ...) would break the other files of their batch.
function(ulvo_unity target)
    if(NOT ULVO_UNITY)
        return()
    endif()
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    set(_batch "")
    set(_count 0)
    set(_index 0)
    set(_batches "")
    list(LENGTH _sources _left)
    foreach(_source ${_sources})
        math(EXPR _left "${_left} - 1")
        if(NOT IS_ABSOLUTE ${_source})
            set(_source ${_dir}/${_source})
        endif()
        if(_source MATCHES "\\.cpp$")
            file(STRINGS ${_source} _x11 REGEX "^#include <(X11/|GL/glx|gtk/|gdk/)")
            if(NOT _x11)
                file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
                string(APPEND _batch "#include \"${_relative}\"\n")
                set_source_files_properties(${_source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
                math(EXPR _count "${_count} + 1")
            endif()
        endif()
        if(_count GREATER 0 AND (_count EQUAL ULVO_UNITY_BATCH OR _left EQUAL 0))
            set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${_index}.cpp)
            file(CONFIGURE OUTPUT ${_file} CONTENT "// Generated: one batch of ${target}'s files.\n${_batch}" @ONLY)
            list(APPEND _batches ${_file})
            set(_batch "")
            set(_count 0)
            math(EXPR _index "${_index} + 1")
        endif()
    endforeach()
    target_sources(${target} PRIVATE ${_batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    # A batch includes its files, so GCC takes their test fixtures (in anonymous namespaces) for types of a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

function(ulvo_use_pch target)
    if(ULVO_PCH AND TARGET ulvo_pch)
        target_precompile_headers(${target} REUSE_FROM ulvo_pch)
    endif()
endfunction()

# ulvo_library(NAME DIR [DEPS ...])
# One static library per subsystem folder: every .cpp directly in DIR.
# A folder without sources yet becomes an interface library so dependants can
# already link it.
function(ulvo_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(_sources)
        add_library(${name} STATIC ${_sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_compile_options(${name} PRIVATE -Wall -Wextra)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        ulvo_use_pch(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# ulvo_test(NAME LABEL [SYNC_OPENING] [DEPS ...] [PROPERTIES ...])
# One GoogleTest executable per test folder: every .cpp directly in the folder. SYNC_OPENING: the playlists of the
# executable open their files on the calling thread (ulvo_sync_opening).
function(ulvo_test name label)
    cmake_parse_arguments(ARG "SYNC_OPENING" "" "DEPS;PROPERTIES" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT _sources)
        return()
    endif()
    if(ARG_SYNC_OPENING)
        list(APPEND _sources ${PROJECT_SOURCE_DIR}/tests/support/sync_opening.cpp)
    endif()
    add_executable(${name} ${_sources})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ulvo_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    ulvo_use_pch(${name})
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${label}" ${ARG_PROPERTIES}
        DISCOVERY_TIMEOUT 60)
endfunction()

# ulvo_sync_opening(TARGET): for test executables made without ulvo_test. Tests that look at a playlist as soon as a
# call returns need its files opened on the calling thread; the background opening has tests of its own.
function(ulvo_sync_opening target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sync_opening.cpp)
endfunction()
