# The open and close commands' tests run the worker's parser and command table over a scratch
# share; the end-to-end check runs smbclient against the real daemons in the command-line bed.
foreach(t srv_opens_test srv_closes_test)
    if(TARGET ${t})
        target_link_libraries(${t} PRIVATE svc ledger qvusec)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()
if(BUILD_TESTING)
    ozk_gtest(srv_treeopen_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/srv_treeopen_e2e_test.cpp
              LIBS ozk qvulang437 TIMEOUT 300)
    add_dependencies(srv_treeopen_e2e_test ozkbed_run ozk.srv ozk.ctrl)
    target_compile_definitions(srv_treeopen_e2e_test PRIVATE
                               OZKBED_PATH="$<TARGET_FILE:ozkbed_run>")
endif()

# The open and close benchmark program is made after this directory; give it the server units.
srvcore_bench_units(opencl_bench)
