# fakesrv: a stand-in server process that tests install as $OZK_ROOT/bin/ozk.srv.
add_executable(fakesrv ${CMAKE_CURRENT_LIST_DIR}/fakesrv.cpp)
target_link_libraries(fakesrv PRIVATE svc ozk qvulang437 spindle)
target_include_directories(fakesrv PRIVATE ${CMAKE_SOURCE_DIR}/lib/svr5/include)

if(TARGET mcpwork_test)
    add_dependencies(mcpwork_test fakesrv)
    target_compile_definitions(mcpwork_test PRIVATE FAKESRV_PATH="$<TARGET_FILE:fakesrv>")
endif()
