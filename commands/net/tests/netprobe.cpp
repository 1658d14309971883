// netprobe: asks for a password (ReadPass) and a confirmation (YorN) as the net handlers do, and
// prints what it got, for the terminal tests.
//   netprobe pass [max] [confirm] [word]    netprobe yorn [default] [/YES | /NO]
// The arguments are wiped as net wipes them, so a word given after the others never shows in
// the process's argument list.
#include "net/netcmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    try {
        argv = net_take_args(argc, argv);
        net_startup();
        net_split_args(argc, argv);
        const char *what = ArgList[0] ? ArgList[0] : "";
        if (strcmp(what, "pass") == 0) {
            unsigned max = ArgList[1] ? (unsigned)atoi(ArgList[1]) : 14;
            int confirm = ArgList[1] && ArgList[2] ? atoi(ArgList[2]) : 0;
            char buf[16] = {};
            ReadPass(buf, max, confirm, 0, 0, 0);
            printf("PROBE password of %zu characters, last %c\n", strlen(buf),
                   buf[0] ? buf[strlen(buf) - 1] : '-');
            memset(buf, 0, sizeof buf);
        } else if (strcmp(what, "yorn") == 0) {
            int def = ArgList[1] ? atoi(ArgList[1]) : 1;
            int r = YorN(4350, def);
            printf("PROBE answer %s\n", r ? "yes" : "no");
        }
        fflush(stdout);
        return 0;
    } catch (NetExit &e) {
        fflush(stdout);
        return e.status & 0xFF;
    }
}
