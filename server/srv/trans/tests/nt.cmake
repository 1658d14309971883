# The NT create tests open files on a scratch share through the open and close commands' bed.
if(TARGET ntcreate_test)
    target_include_directories(ntcreate_test PRIVATE ${CMAKE_SOURCE_DIR}/server/srv/smb/tests)
    target_compile_definitions(ntcreate_test PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    add_dependencies(ntcreate_test ozk_msglibs)
endif()
