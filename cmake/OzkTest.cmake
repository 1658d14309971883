# ozk_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [PROPERTIES <k v...>])
# Builds one GoogleTest program that links libozk, the 437 code-set build and the test support
# library (which supplies main), and registers each of its tests with CTest.
if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

function(ozk_gtest name)
    if(NOT BUILD_TESTING)
        return()
    endif()
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(NOT T_LIBS)
        set(T_LIBS ozk qvulang437)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ozktestsupport GTest::gtest GTest::gmock)
    # Listing the tests of a sanitized program can take minutes on a loaded machine.
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 300
        PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
