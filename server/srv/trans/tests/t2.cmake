# Directory-search tests run on the file layer's scratch share.
if(TARGET t2find_test)
    target_include_directories(t2find_test PRIVATE ${CMAKE_SOURCE_DIR}/server/srv/core/tests)
endif()
# The information levels, open and mkdir run on the same scratch share, with the tree and ACL
# calls of their own.
foreach(t t2info_test t2misc_test)
    if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/server/srv/core/tests)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    endif()
endforeach()

# The listing benchmark program is made after this directory; give it the server's units then.
function(t2find_link_bench)
    if(TARGET t2find_bench)
        target_link_libraries(t2find_bench PRIVATE srvcore srvstubs srvlater srvcommon ledger)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL t2find_link_bench)
endif()
