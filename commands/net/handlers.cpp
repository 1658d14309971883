// Stand-ins for the subcommand handlers that are not built yet: each ends the command with
// ErrorExit(50) (not supported). A subcommand's build replaces its stand-ins here by its own unit.
#include "net/handlers.h"
#include "net/netcmd.h"

extern "C" {

void print_server_display(char *) {
    net_not_built();
}

void print_job_status(char *, char *) {
    net_not_built();
}

void print_job_del(char *, char *) {
    net_not_built();
}

void print_job_hold(char *, char *) {
    net_not_built();
}

void print_job_release(char *, char *) {
    net_not_built();
}

void print_job_pos(char *) {
    net_not_built();
}

void print_device_display(char *) {
    net_not_built();
}

void print_q_display(char *) {
    net_not_built();
}

void print_q_control(char *) {
    net_not_built();
}

void share_display_all(void) {
    net_not_built();
}

void share_del(char *) {
    net_not_built();
}

void share_admin(char *) {
    net_not_built();
}

void share_add(char *, char *, int) {
    net_not_built();
}

void share_display_share(char *) {
    net_not_built();
}

void share_change(char *) {
    net_not_built();
}

} // extern "C"
