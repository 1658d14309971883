// Stand-ins for the subcommand handlers that are not built yet: each ends the command with
// ErrorExit(50) (not supported). A subcommand's build replaces its stand-ins here by its own unit.
#include "net/handlers.h"
#include "net/netcmd.h"

extern "C" {

void access_display_resource(char *) {
    net_not_built();
}

void access_del(char *) {
    net_not_built();
}

void access_display(char *) {
    net_not_built();
}

void access_trail(char *) {
    net_not_built();
}

void access_add(char *) {
    net_not_built();
}

void access_audit(char *) {
    net_not_built();
}

void access_grant(char *) {
    net_not_built();
}

void access_change(char *) {
    net_not_built();
}

void access_revoke(char *) {
    net_not_built();
}

void admin_remote(void) {
    net_not_built();
}

} // extern "C"
