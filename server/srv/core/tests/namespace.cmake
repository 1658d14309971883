# The namespace and copy tests run the worker's parser and command table over a scratch share
# with a real open-file table; test builds of the copy code accept a step to fail
# (OZKSRV_COPYFAULT).
if(BUILD_TESTING)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../copymove.cpp PROPERTIES
                                COMPILE_DEFINITIONS OZKSRV_FAULTS=1)
endif()
foreach(t srv_namespace_test srv_copymove_test srv_search_test srv_fileinfo_test)
    if(TARGET ${t})
        target_link_libraries(${t} PRIVATE srvcommon ledger qvusec)
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/include)
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/lib/secstore/security/tests)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}"
                                   SEC_MSG_DLL_DIR="${OZK_MSGDATA_DIR}/shares/qvu/system32")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()

# The namespace benchmark program is made after this directory; give it the server units then.
function(namespace_link_bench)
    if(TARGET namespace_bench)
        target_link_libraries(namespace_bench PRIVATE srvcore srvlater srvmain srvstubs srvcommon)
        target_include_directories(namespace_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/include)
        target_compile_definitions(namespace_bench PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(namespace_bench ozk_msglibs)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL namespace_link_bench)
endif()

# The core search benchmark program is made after this directory; give it the server units then.
function(coresearch_link_bench)
    if(TARGET coresearch_bench)
        target_link_libraries(coresearch_bench PRIVATE srvcore srvlater srvmain srvstubs srvcommon)
        target_include_directories(coresearch_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/include)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL coresearch_link_bench)
endif()
