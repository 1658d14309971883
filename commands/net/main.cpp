// net: the administrator's command interpreter.
#include "net/netcmd.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    try {
        return net_main(argc, argv);
    } catch (NetExit &e) {
        fflush(stdout);
        return e.status & 0xFF;
    } catch (NetResume &) {
        // A resumption point that nothing armed any more: the command ends as an error.
        fflush(stdout);
        return 2;
    }
}
