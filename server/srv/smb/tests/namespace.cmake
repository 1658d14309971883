# The namespace and copy tests run the worker's parser and command table over a scratch share
# with a real open-file table; test builds of the copy code accept a step to fail
# (OZKSRV_COPYFAULT).
if(BUILD_TESTING)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../copymove.cpp PROPERTIES
                                COMPILE_DEFINITIONS OZKSRV_FAULTS=1)
endif()
foreach(t srv_namespace_test srv_copymove_test srv_search_test srv_fileinfo_test)
    if(TARGET ${t})
        target_link_libraries(${t} PRIVATE svc ledger qvusec)
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/lib/secstore/security/tests)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}"
                                   SEC_MSG_DLL_DIR="${OZK_MSGDATA_DIR}/shares/qvu/system32")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()

# The namespace benchmark program is made after this directory; give it the server units then.
srvcore_bench_units(namespace_bench MSGDATA)

# The core search benchmark program is made after this directory; give it the server units then.
srvcore_bench_units(coresearch_bench)
