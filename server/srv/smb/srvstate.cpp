// Process-wide state of ozk.srv that every unit reads: the time word and the volume label.
#include <string.h>

#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"

uint32_t srvnow;
TaskSem *srv_pipesem; // made at start-up; named-pipe waits sleep on it
char srvname13[14];

// Up to 13 characters of the NetBIOS name, dots as underscores, blank-padded.
void make_srvname13(char out[14], const char *name) {
    memset(out, 0, 14);
    strncpy(out, name ? name : "", 13);
    for (int i = 0; i < 13; i++)
        if (out[i] == '.')
            out[i] = '_';
    for (int i = 12; i >= 1 && out[i] == 0; i--)
        out[i] = ' ';
    out[13] = 0;
}
