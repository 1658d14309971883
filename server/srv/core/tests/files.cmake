# The file layer's tests that build the security globals need the generated message libraries.
foreach(t srv_ownermap_test srv_access_test srv_paths_test srv_wildcard_test srv_dosattr_test
          srv_fileobj_test srv_openreg_test srv_dirsearch_test)
    if(TARGET ${t})
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()
# The open-file, registration and search tests read the registry parameter words of the control
# block.
foreach(t srv_fileobj_test srv_openreg_test srv_dirsearch_test)
    if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/include)
    endif()
endforeach()

# The file layer's benchmark program is made after this directory; give it the server units then.
function(srvfiles_link_bench)
    if(TARGET srvfiles_bench)
        target_link_libraries(srvfiles_bench PRIVATE srvcore srvlater srvmain srvstubs srvcommon)
        target_compile_definitions(srvfiles_bench PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(srvfiles_bench ozk_msglibs)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL srvfiles_link_bench)
endif()

# The open-file and search benchmark program, made after this directory like the one above.
function(srvopens_link_bench)
    if(TARGET srvopens_bench)
        target_link_libraries(srvopens_bench PRIVATE srvcore srvlater srvmain srvstubs srvcommon)
        target_include_directories(srvopens_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/include)
    endif()
endfunction()
if(OZK_BENCH AND NOT OZK_SANITIZE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL srvopens_link_bench)
endif()
