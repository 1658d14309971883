# The program ozk.ctrl over the units of ctrlcore, with the owner-account lookup and the start-up
# registry parameter loader.
target_link_libraries(ctrlcore PUBLIC extinit regparm ledger)

add_executable(ozk.ctrl ${CMAKE_CURRENT_SOURCE_DIR}/ozkctrl.cpp)
target_link_libraries(ozk.ctrl PRIVATE ctrlcore extinit regparm svc qvusec ledger ozk
                      qvulang437 spindle)
set_target_properties(ozk.ctrl PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS ozk.ctrl RUNTIME DESTINATION bin)
