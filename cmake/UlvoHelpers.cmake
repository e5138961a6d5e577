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
