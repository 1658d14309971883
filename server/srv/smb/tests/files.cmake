# The file layer's tests that build the security globals need the generated message libraries.
foreach(t srv_ownermap_test srv_access_test srv_paths_test srv_wildcard_test srv_dosattr_test
          srv_fileobj_test srv_openreg_test srv_dirsearch_test)
    if(TARGET ${t})
        target_compile_definitions(${t} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
        add_dependencies(${t} ozk_msglibs)
    endif()
endforeach()

# The file layer's benchmark program is made after this directory; give it the server units then.
srvcore_bench_units(srvfiles_bench MSGDATA)

# The open-file and search benchmark program, made after this directory like the one above.
srvcore_bench_units(srvopens_bench)
