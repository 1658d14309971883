# End-to-end tests: the real ozk.ctrl (with fakesrv or ozk.srv as its server processes) in the
# test bed of tests/bed. Root only; each test is a process of its own.
foreach(part startup handoff refusal ctrlpipe stop)
    set(src ${CMAKE_CURRENT_LIST_DIR}/e2e_${part}_test.cpp)
    ozk_gtest(e2e_${part}_test SOURCES ${src} LIBS ozkbed ledger qvusec ozk qvulang437 spindle
              TIMEOUT 120)
    if(TARGET e2e_${part}_test)
        target_include_directories(e2e_${part}_test PRIVATE ${CMAKE_SOURCE_DIR}/lib/core/netbios/tests)
        target_compile_definitions(e2e_${part}_test PRIVATE NBPROVD="$<TARGET_FILE:nbprovd>")
    endif()
endforeach()
