# Control-message handlers against a fake ozk.ctrl on a private segment.
if(BUILD_TESTING)
    ozk_gtest(srv_ctlmsgs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/srv_ctlmsgs_test.cpp
              LIBS srvsmb srvstubs ozk qvulang437 spindle PROPERTIES RESOURCE_LOCK shm)
    target_compile_definitions(srv_ctlmsgs_test PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    add_dependencies(srv_ctlmsgs_test ozk_msglibs)
endif()
# Logon-hours warnings on a test clock, alerts read from the alerter's mailslot.
if(BUILD_TESTING)
    ozk_gtest(srv_logonwarn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/srv_logonwarn_test.cpp
              LIBS srvsmb srvstubs svc ozk qvulang437 spindle PROPERTIES RESOURCE_LOCK shm)
    target_compile_definitions(srv_logonwarn_test PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    add_dependencies(srv_logonwarn_test ozk_msglibs)
endif()
