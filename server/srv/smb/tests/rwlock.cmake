# The read, write and lock commands' tests run the worker's parser and command table over a
# scratch share and a real open-file table, with a recording transport for raw and multiplexed
# transfers.
foreach(t srv_reads_test srv_writes_test srv_locks_test)
    if(TARGET ${t})
        target_link_libraries(${t} PRIVATE svc ledger qvusec)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()
