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
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# ulvo_test(NAME LABEL [DEPS ...])
# One GoogleTest executable per test folder: every .cpp directly in the folder.
function(ulvo_test name label)
    cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT _sources)
        return()
    endif()
    add_executable(${name} ${_sources})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ulvo_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${label}" ${ARG_PROPERTIES}
        DISCOVERY_TIMEOUT 60)
endfunction()
