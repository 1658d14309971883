// The at command: lists, shows, adds and deletes the jobs of the AT schedule file that ozk.alerter
// runs, and tells the alerter of each change with the ADMIN alert "atjobupdate". Its texts are
// numbered messages of atmsg.dll, then netmsg.dll; a message that ends the command gives its
// number as the exit status.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The whole command; it ends the process (exit) in every case but a listing, which returns 0.
int at_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
