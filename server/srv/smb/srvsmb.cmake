# srvsmb: the units of the server process ozk.srv (errors, id maps, buffer pool, deferred work).
add_library(srvsmb STATIC
    ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ptrmap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lowmap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outbuf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reqstr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/srvstate.cpp
)
target_include_directories(srvsmb PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
# The server's registry settings (srvregistry) are lib/svc's, which regpoke links too.
# The units of the SMB main road (link to ozk.ctrl).
# Each unit is one object of the archive. A test links its doubles before the archive, so the
# linker takes only the units still missing: a double stands for a whole unit (the tree accessors
# in four groups, the opens of a tree, make_dir and delete_file are units of their own for that),
# and a double that leaves out a function its program reaches fails to link instead of mixing.
foreach(unit ipc fwdreq smbwork negotiate sesssetup unixperm oplock defhandler namedpipe paths
             wildcard access ownermap fileobj openreg dirsearch dosattr treeacc treeroot treemap
             treetype treeopens trees opens closes reads writes locks search fileinfo namespace
             nsmkdir nsdelete copymove)
    target_sources(srvsmb PRIVATE ${CMAKE_CURRENT_LIST_DIR}/${unit}.cpp)
endforeach()
target_link_libraries(srvsmb PUBLIC srvregistry svc ledger ozk qvusec spindle ozkpsi)
# In-process RPC pipes: the run time serves ozk.srv's own pipes through this unit.
target_sources(srvsmb PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rpcpipe.cpp)
target_link_libraries(srvsmb PUBLIC wirecall)

if(BUILD_TESTING)
    foreach(unit errors maps gc defer reply reqstr sessions srvreg ipc smbwork negotiate
                 sesssetup unixperm oplock namedpipe paths wildcard access ownermap fileobj openreg
                 dirsearch dosattr trees opens closes reads writes locks search fileinfo namespace
                 copymove)
        ozk_gtest(srv_${unit}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/srv_${unit}_test.cpp
                  LIBS srvsmb srvstubs ozk qvulang437 spindle PROPERTIES RESOURCE_LOCK shm)
    endforeach()
    ozk_gtest(srv_rpcpipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/srv_rpcpipe_test.cpp
              LIBS srvsmb srvstubs ozk qvulang437 spindle TIMEOUT 120 PROPERTIES RESOURCE_LOCK shm)
endif()

# The program: start-up and main loop over the units above.
add_library(srvmain STATIC ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_sources(srvmain PRIVATE ${CMAKE_CURRENT_LIST_DIR}/nlwire.cpp)
target_link_libraries(srvmain PUBLIC srvsmb svc ledger extinit)
if(BUILD_TESTING)
    # Test builds of the program accept a start-up step to fail (OZKSRV_FAULT).
    target_compile_definitions(srvmain PRIVATE OZKSRV_FAULTS=1)
endif()
add_executable(ozk.srv ${CMAKE_CURRENT_LIST_DIR}/ozksrv.cpp)
# The print model comes whole and first: the SMB units call into it.
target_link_libraries(ozk.srv PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,srvprint>" srvmain srvsmb svc ntlmcheck ozk
                      qvulang437 qvusec ledger ozkpsi spindle)
set_target_properties(ozk.srv PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# Add-on modules register their RPC interfaces on the in-process pipes' transport table; the
# server service's canonicalisation managers are exported under their operation names.
target_link_options(ozk.srv PRIVATE "LINKER:--dynamic-list=${CMAKE_CURRENT_LIST_DIR}/ozksrv.dyn")
set_property(TARGET ozk.srv APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ozksrv.dyn)
install(TARGETS ozk.srv RUNTIME DESTINATION bin)

# libozkpsi: the print-system interface library; the server process closes it when it ends.
add_library(ozkpsi SHARED ${CMAKE_CURRENT_LIST_DIR}/ozkpsi.cpp)
set_target_properties(ozkpsi PROPERTIES INSTALL_RPATH "$ORIGIN")
ozk_exports(ozkpsi)
install(TARGETS ozkpsi LIBRARY DESTINATION lib)
if(BUILD_TESTING)
    ozk_gtest(srv_main_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/srv_main_test.cpp
              PROPERTIES RESOURCE_LOCK shm)
    add_dependencies(srv_main_test ozk.srv ozk_msglibs psitestdrv)
    target_compile_definitions(srv_main_test PRIVATE OZKSRV_PATH="$<TARGET_FILE:ozk.srv>"
                               MSGDATA_DIR="${OZK_MSGDATA_DIR}"
                               PSIDRV_PATH="$<TARGET_FILE:psitestdrv>")
endif()
if(BUILD_TESTING)
    # A fake ozk.ctrl: tuples over a stream pipe on descriptor 0, a segment of its own.
    ozk_gtest(srv_start_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/srv_start_test.cpp
              LIBS ledger ozk qvulang437 qvusec spindle
              TIMEOUT 120 PROPERTIES RESOURCE_LOCK shm)
    target_include_directories(srv_start_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
    # A module that reports the argument of the add-on start event.
    add_library(addon_start MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/fixtures/addon_start.cpp)
    set_target_properties(addon_start PROPERTIES PREFIX "")
    add_dependencies(srv_start_test ozk.srv ozk_msglibs psitestdrv addon_start)
    target_compile_definitions(srv_start_test PRIVATE OZKSRV_PATH="$<TARGET_FILE:ozk.srv>"
                               MSGDATA_DIR="${OZK_MSGDATA_DIR}"
                               PSIDRV_PATH="$<TARGET_FILE:psitestdrv>"
                               ADDONSTART_PATH="$<TARGET_FILE:addon_start>")
endif()
if(TARGET srv_srvreg_test)
    target_compile_definitions(srv_srvreg_test PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
    add_dependencies(srv_srvreg_test ozk_msglibs)
endif()

# Benchmark programs are made after this directory: srvcore_bench_units(<bench> [MSGDATA])
# gives <bench> the server units then, with MSGDATA the generated message libraries.
function(srvcore_bench_units_now bench)
    cmake_parse_arguments(PARSE_ARGV 1 arg "MSGDATA" "" "")
    if(TARGET ${bench})
        target_link_libraries(${bench} PRIVATE srvsmb srvmain srvstubs svc)
        if(arg_MSGDATA)
            target_compile_definitions(${bench} PRIVATE MSGDATA_DIR="${OZK_MSGDATA_DIR}")
            add_dependencies(${bench} ozk_msglibs)
        endif()
    endif()
endfunction()
function(srvcore_bench_units bench)
    if(OZK_BENCH AND NOT OZK_SANITIZE)
        # The arguments are spelled out now; a deferred call reads variables only when it runs.
        cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL \
srvcore_bench_units_now ${bench} ${ARGN})")
    endif()
endfunction()

# Harnesses with programs or fakes of their own.
foreach(extra ipc.cmake smbroad.cmake files.cmake treeopen.cmake rwlock.cmake namespace.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/tests/${extra})
endforeach()

srvcore_bench_units(srv_bench)

# ozk.ctrl's requests on this process's opens, sessions and shares, and the disconnection mark
# of a deleted share's trees (the file administration unit they call is srvadmin's; the
# enumeration answerers are server/srv/share's, part of srvsmb).
target_sources(srvsmb PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ctlmsgs.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/sharemark.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/tests/ctlmsgs.cmake)
# Logon-hours warnings of the sessions.
target_sources(srvsmb PRIVATE ${CMAKE_CURRENT_LIST_DIR}/logonwarn.cpp)
if(BUILD_TESTING)
    # The accounts library's discovery transport of the server process.
    ozk_gtest(srv_nlwire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/srv_nlwire_test.cpp
              LIBS srvmain srvstubs srvsmb ozk qvulang437 spindle PROPERTIES RESOURCE_LOCK shm)
endif()
