# Programs of the local-service tests.

# pipesrv: a pipe server program that registers over a code-1 channel of the control pipe.
add_executable(pipesrv ${CMAKE_CURRENT_LIST_DIR}/pipesrv.cpp)
target_link_libraries(pipesrv PRIVATE ozk qvulang437 spindle)
if(TARGET pipeserv_test)
    add_dependencies(pipeserv_test pipesrv)
    target_compile_definitions(pipeserv_test PRIVATE PIPESRV_PATH="$<TARGET_FILE:pipesrv>")
endif()

# Datagrams and side channels of the running ozk.ctrl (test bed, root only).
foreach(part dgram sidechan)
    set(src ${CMAKE_CURRENT_LIST_DIR}/e2e_${part}_test.cpp)
    ozk_gtest(e2e_${part}_test SOURCES ${src} LIBS ozkbed ledger qvusec ozk qvulang437 spindle
              TIMEOUT 120)
    if(TARGET e2e_${part}_test)
        target_include_directories(e2e_${part}_test PRIVATE ${CMAKE_SOURCE_DIR}/lib/core/netbios/tests)
        target_compile_definitions(e2e_${part}_test PRIVATE NBPROVD="$<TARGET_FILE:nbprovd>")
    endif()
endforeach()
