// net: the administrator's command interpreter.
#include "net/netcmd.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    int status;
    try {
        status = net_main(argc, argv);
    } catch (NetExit &e) {
        status = e.status & 0xFF;
    } catch (NetResume &) {
        // A resumption point that nothing armed any more: the command ends as an error.
        status = 2;
    }
    fflush(stdout);
    // The words of the line may hold passwords.
    net_wipe_args();
    return status;
}
