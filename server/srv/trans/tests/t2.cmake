# Directory-search tests run on the file layer's scratch share.
if(TARGET t2find_test)
    target_include_directories(t2find_test PRIVATE ${CMAKE_SOURCE_DIR}/server/srv/smb/tests)
endif()
# The information levels, open and mkdir run on the same scratch share, with the tree and ACL
# calls of their own.
foreach(t t2info_test t2misc_test)
    if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/server/srv/smb/tests)
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    endif()
endforeach()
