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

# ulvo_unity(TARGET): compile the target's files in batches of ULVO_PROGRAM_UNITY_BATCH (ULVO_UNITY_BATCH for test
# executables; a unity build). Most of a file's
# compile time goes into the headers it includes and the templates they instantiate (GoogleTest, JSON, the standard
# library); a batch pays for them once. The files of such a target must not define the same names at file scope
# (anonymous namespaces included) nor leave macros defined; a target whose files clash stays without it until they are
# renamed. Call it after the target's per-file properties are set.
# The batches include their files by their path below the checkout (not CMake's UNITY_BUILD, which writes absolute
# paths), so file names in the objects (__FILE__) and the compiler cache's keys are the same in every checkout.
# Files compiled on their own: those that include X11 (directly or through GLX or GTK), whose macros (None, Bool,
# Status, ...) would break the other files of their batch; generated files (below the build folder); files with their
# own definitions or include folders; files marked SKIP_UNITY_BUILD_INCLUSION. Files with their own compile options (-O3) are batched only with files that
# have the same options, and their batch carries them.
function(ulvo_unity target)
    if(NOT ULVO_UNITY OR NOT TARGET ${target})
        return()
    endif()
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    set(_size ${ULVO_PROGRAM_UNITY_BATCH})
    if(_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
        set(_size ${ULVO_UNITY_BATCH})
    endif()
    # One group per set of per-file compile options: "_plain" for none, "_g<N>" for each other set.
    set(_groups _plain)
    set(_plain_options "")
    set(_plain_files "")
    foreach(_source ${_sources})
        if(NOT IS_ABSOLUTE ${_source})
            set(_source ${_dir}/${_source})
        endif()
        if(NOT _source MATCHES "\\.cpp$")
            continue()
        endif()
        file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
        if(_relative MATCHES "^\\.\\./" OR _source MATCHES "^${PROJECT_BINARY_DIR}/")
            continue()
        endif()
        file(STRINGS ${_source} _x11 REGEX "^#include <(X11/|GL/glx|gtk/|gdk/)")
        if(_x11)
            continue()
        endif()
        get_source_file_property(_defs ${_source} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
        get_source_file_property(_incs ${_source} TARGET_DIRECTORY ${target} INCLUDE_DIRECTORIES)
        get_source_file_property(_alone ${_source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(_defs OR _incs OR _alone)
            continue()
        endif()
        get_source_file_property(_options ${_source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
        if(NOT _options)
            set(_options "")
        endif()
        set(_group "")
        foreach(_candidate ${_groups})
            if("${${_candidate}_options}" STREQUAL "${_options}")
                set(_group ${_candidate})
            endif()
        endforeach()
        if(NOT _group)
            list(LENGTH _groups _n)
            set(_group _g${_n})
            list(APPEND _groups ${_group})
            set(${_group}_options "${_options}")
            set(${_group}_files "")
        endif()
        list(APPEND ${_group}_files ${_relative})
        set_source_files_properties(${_source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
    set(_index 0)
    set(_batches "")
    foreach(_group ${_groups})
        set(_batch "")
        set(_count 0)
        list(LENGTH ${_group}_files _left)
        foreach(_relative ${${_group}_files})
            math(EXPR _left "${_left} - 1")
            string(APPEND _batch "#include \"${_relative}\"\n")
            math(EXPR _count "${_count} + 1")
            if(_count EQUAL _size OR _left EQUAL 0)
                set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${_index}.cpp)
                file(CONFIGURE OUTPUT ${_file} CONTENT "// Generated: one batch of ${target}'s files.\n${_batch}" @ONLY)
                if(${_group}_options)
                    set_source_files_properties(${_file} TARGET_DIRECTORY ${target} PROPERTIES
                                                COMPILE_OPTIONS "${${_group}_options}")
                endif()
                list(APPEND _batches ${_file})
                set(_batch "")
                set(_count 0)
                math(EXPR _index "${_index} + 1")
            endif()
        endforeach()
    endforeach()
    target_sources(${target} PRIVATE ${_batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    # A batch includes its files, so GCC takes their types in anonymous namespaces for types of a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# ulvo_build_paths(TARGET NAME VALUE [NAME VALUE ...]): absolute paths of this build (a program built next to the
# target, a fixture folder) for the target's code. Each NAME becomes a definition naming a character array that a small
# generated file of the target holds; the files that use it include "platform/build_paths.h". The paths themselves stay
# out of every other file's compile command, so the compiler cache reuses those objects in a checkout in another
# folder. VALUE may use generator expressions ($<TARGET_FILE:...>).
function(ulvo_build_paths target)
    set(_pairs ${ARGN})
    while(_pairs)
        list(POP_FRONT _pairs _name _value)
        string(TOLOWER ${_name} _symbol)
        set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${_symbol}.cpp)
        file(GENERATE OUTPUT ${_file} CONTENT
             "// Generated: where this build put it.\n#include \"platform/build_paths.h\"\nconst char ${_symbol}[] = \"${_value}\";\n")
        target_sources(${target} PRIVATE ${_file})
        target_compile_definitions(${target} PRIVATE ${_name}=${_symbol})
    endwhile()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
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

# Test media that ffmpeg and sox make are kept for the length of one CTest run (tests/support/media_cache.h): a test
# with these properties is given the folder and waits for the set-up test that empties it (tests/CMakeLists.txt), which
# CTest adds to every run that holds such a test.
set(ULVO_TEST_MEDIA_CACHE ${CMAKE_BINARY_DIR}/test-media-cache)
set(ULVO_TEST_MEDIA_CACHE_PROPERTIES ENVIRONMENT_MODIFICATION "ULVO_TEST_MEDIA_CACHE=set:${ULVO_TEST_MEDIA_CACHE}"
                                     FIXTURES_REQUIRED test_media_cache)

# The tests that start JACK servers run one at a time (their servers, real-time where the machine allows, and the
# cases that count lost frames under load would be each other's load; each has a /dev/shm of its own, see
# ulvo_own_jack_space), so together they are one long chain. A high cost makes CTest start that chain first, beside the rest of the suite, instead of leaving it
# to run alone at the end.
set(ULVO_JACK_TEST_PROPERTIES RESOURCE_LOCK jack_servers COST 1000)

# _ulvo_test_shards(NAME SUFFIX COUNT LABEL label SLOTS n [ARGS ...] [PROPERTIES ...]): for ulvo_test, the CTest
# tests NAME.SUFFIX1 .. NAME.SUFFIX<COUNT> that each run the executable NAME (with ARGS) on their share of its cases
# (GoogleTest's sharding).
function(_ulvo_test_shards name suffix count)
    cmake_parse_arguments(ARG "" "LABEL;SLOTS" "ARGS;PROPERTIES" ${ARGN})
    math(EXPR _last "${count} - 1")
    foreach(_shard RANGE ${_last})
        math(EXPR _number "${_shard} + 1")
        add_test(NAME ${name}.${suffix}${_number} COMMAND ${name} ${ARG_ARGS})
        set_tests_properties(${name}.${suffix}${_number} PROPERTIES LABELS "${ARG_LABEL}" PROCESSORS ${ARG_SLOTS}
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${_shard}"
                             ${ULVO_TEST_MEDIA_CACHE_PROPERTIES} ${ARG_PROPERTIES})
    endforeach()
endfunction()

# ulvo_test(NAME LABEL [SYNC_OPENING] [OWN_JACK_SPACE] [O1 | OG] [SHARDS N] [GROUPS N [ALONE CASE...]] [DEPS ...] [PROPERTIES ...])
# One GoogleTest executable per test folder: every .cpp directly in the folder. SYNC_OPENING: the playlists of the
# executable open their files on the calling thread (ulvo_sync_opening). OWN_JACK_SPACE: the executable and what it
# starts have a /dev/shm of their own (ulvo_own_jack_space). O1: the executable's own files are compiled
# with -O1 instead of -O2, which takes about a quarter less compile time; for executables whose cases spend their time
# in the libraries (always -O2), child programs and waits, so that no case runs slower for it. OG: -Og, which takes
# about half the compile time of -O2, for such executables that were measured to run as fast with it (most are: an
# executable whose own code does the work, a picture or sound loop or a large table, keeps -O2). Each case is a CTest
# test of its own, or with
# SHARDS the cases are dealt out to N CTest tests NAME.shardI (GoogleTest's sharding), each running its share one after
# another in one process: for cases that share something costly to set up (an X server) within a process.
# GROUPS deals the cases out the same way, but only in a tree configured with ULVO_GROUP_TESTS (the CI's): a process of
# a test executable spends a good part of a second loading its shared libraries (FFmpeg's and GTK's pull in a couple
# of hundred), more than most cases take, and a few processes pay it once for all the cases. Elsewhere every case stays
# a CTest test of its own, for `ctest -R`. The cases named in ALONE (whole names) keep a process and a CTest test of
# their own everywhere: those that measure the process itself (its memory, its threads, its open files).
function(ulvo_test name label)
    cmake_parse_arguments(ARG "SYNC_OPENING;OWN_JACK_SPACE;O1;OG" "SHARDS;GROUPS" "DEPS;PROPERTIES;ALONE" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT _sources)
        return()
    endif()
    if(ARG_SYNC_OPENING)
        list(APPEND _sources ${PROJECT_SOURCE_DIR}/tests/support/sync_opening.cpp)
    endif()
    if(ARG_OWN_JACK_SPACE)
        list(APPEND _sources ${PROJECT_SOURCE_DIR}/tests/support/own_jack_space.cpp)
    endif()
    add_executable(${name} ${_sources})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    if(ARG_O1)
        target_compile_options(${name} PRIVATE -O1)
    elseif(ARG_OG)
        target_compile_options(${name} PRIVATE -Og)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ulvo_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    ulvo_use_pch(${name})
    # CTest runs three slots a processor (test.sh). A test that keeps a processor busy takes two;
    # one that drives a window mostly waits for the window and its X server to answer, and takes one.
    set(_slots 2)
    if(label MATCHES "gui")
        set(_slots 1)
    endif()
    if(ARG_SHARDS)
        _ulvo_test_shards(${name} shard ${ARG_SHARDS} LABEL ${label} SLOTS ${_slots} PROPERTIES ${ARG_PROPERTIES})
        return()
    endif()
    if(ARG_GROUPS AND ULVO_GROUP_TESTS)
        foreach(_case ${ARG_ALONE})
            add_test(NAME ${_case} COMMAND ${name} --gtest_filter=${_case} --gtest_also_run_disabled_tests)
            set_tests_properties(${_case} PROPERTIES LABELS "${label}" PROCESSORS ${_slots}
                                 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ULVO_TEST_MEDIA_CACHE_PROPERTIES}
                                 ${ARG_PROPERTIES})
        endforeach()
        set(_others --gtest_also_run_disabled_tests)
        if(ARG_ALONE)
            string(REPLACE ";" ":" _alone "${ARG_ALONE}")
            list(APPEND _others --gtest_filter=-${_alone})
        endif()
        _ulvo_test_shards(${name} part ${ARG_GROUPS} LABEL ${label} SLOTS ${_slots} ARGS ${_others}
                          PROPERTIES ${ARG_PROPERTIES})
        return()
    endif()
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${label}" PROCESSORS ${_slots} ${ULVO_TEST_MEDIA_CACHE_PROPERTIES} ${ARG_PROPERTIES}
        DISCOVERY_TIMEOUT 60)
endfunction()

# ulvo_case_properties(TARGET [NOT] REGEX PROPERTY VALUE...): sets a property of those cases of a test executable made
# by ulvo_test (one CTest test per case) whose names match REGEX (with NOT: do not match it). The cases are known only
# once the executable has listed them, so the properties are set as CTest reads that list.
function(ulvo_case_properties target regex property)
    if(NOT TARGET ${target})
        return()
    endif()
    set(_if "")
    set(_values ${ARGN})
    if(regex STREQUAL "NOT")
        set(_if "NOT ")
        set(regex ${property})
        list(POP_FRONT _values property)
    endif()
    string(MD5 _key "${_if}${regex}${property}")
    string(SUBSTRING ${_key} 0 8 _key)
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases_${_key}.cmake)
    file(WRITE ${_file} "foreach(_case IN LISTS ${target}_TESTS)\n"
                        "    if(${_if}_case MATCHES [==[${regex}]==])\n"
                        "        set_tests_properties(\"\${_case}\" PROPERTIES ${property} [==[${_values}]==])\n"
                        "    endif()\n"
                        "endforeach()\n")
    # After the file gtest_discover_tests gave the folder, which defines the list.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# ulvo_sync_opening(TARGET): for test executables made without ulvo_test. Tests that look at a playlist as soon as a
# call returns need its files opened on the calling thread; the background opening has tests of its own.
function(ulvo_sync_opening target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sync_opening.cpp)
endfunction()

# ulvo_own_jack_space(TARGET): for test executables that start JACK servers, or programs that look for them (the
# player): the executable and everything it starts get a /dev/shm of their own (tests/support/own_jack_space.h), so
# that its servers and the machine's are out of each other's reach.
function(ulvo_own_jack_space target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/own_jack_space.cpp)
endfunction()
