# The IPC unit's harnesses.
if(TARGET srv_ipc_test)
    # The print-share check reads the guest account's name from the message files.
    target_compile_definitions(srv_ipc_test PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    add_dependencies(srv_ipc_test ozk_msglibs)
endif()
if(TARGET srv_start_test)
    # The start-up harness talks to the IPC task in control messages.
    target_link_libraries(srv_start_test PRIVATE svc)
endif()
if(BUILD_TESTING)
    # End to end with the real ozk.ctrl in the test bed (root only).
    ozk_gtest(srv_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/srv_e2e_test.cpp
              LIBS ozkbed ledger qvusec ozk qvulang437 spindle TIMEOUT 120)
    add_dependencies(srv_e2e_test ozk.srv)
endif()
