# Their tests drive the worker over a fake transport, with add-on calls, control messages and an
# accounts database of their own.
foreach(unit smbwork negotiate sesssetup unixperm oplock trees)
    if(TARGET srv_${unit}_test)
        target_link_libraries(srv_${unit}_test PRIVATE srvsmb srvstubs svc ledger
                              qvusec)
        target_include_directories(srv_${unit}_test PRIVATE ${CMAKE_SOURCE_DIR}/lib/ledger/tests)
        target_compile_definitions(srv_${unit}_test PRIVATE
            LEDGER_MSG_DLL_DIR="${OZK_MSGDATA_DIR}/shares/qvu/system32")
        add_dependencies(srv_${unit}_test ozk_msglibs)
    endif()
endforeach()

# The worker's benchmark program is made after this directory; give it the server's units then.
function(smbwork_link_bench)
    if(TARGET smbwork_bench)
        target_link_libraries(smbwork_bench PRIVATE srvsmb srvstubs svc ledger)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL smbwork_link_bench)
endif()
if(TARGET srv_trees_test)
    # Descriptors for the share ACL store.
    target_include_directories(srv_trees_test PRIVATE
                               ${CMAKE_SOURCE_DIR}/lib/secstore/security/tests)
endif()
