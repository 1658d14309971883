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

#if __has_include("toolscommon/regparm.h")
#include "srvsmb/srvparam.h"
#include "toolscommon/regparm.h"

namespace {
constexpr bool same(uint32_t a, uint32_t b) {
    return a == b;
}
} // namespace

// The words read here are the ones the registry parameter loader writes.
static_assert(
    same(SRV_SC_MAXMESSAGESIZE, RP_MAXMESSAGESIZE) && same(SRV_SC_MAXRAWSIZE, RP_MAXRAWSIZE) &&
        same(SRV_SC_GCPOOLKB, RP_SIZEGCBUFFERPOOLINKB) &&
        same(SRV_SC_ACCESSALERT, RP_ACCESSALERT) && same(SRV_SC_ACLCACHESIZE, RP_ACLCACHESIZE) &&
        same(SRV_SC_MINSMBWORKERS, RP_MINSMBWORKERTASKS) && same(SRV_SC_REPLICATE, RP_REPLICATE) &&
        same(SRV_SC_INCLUDEMSGHEADER, RP_INCLUDEMESSAGEHEADER) &&
        same(SRV_SC_MASTERUPDATE, RP_MASTERUPDATE) && same(SRV_SC_BACKUPUPDATE, RP_BACKUPUPDATE) &&
        same(SRV_SC_BACKUPRECOVERY, RP_BACKUPRECOVERY) && same(SRV_SC_MORELOG, RP_MORELOG) &&
        same(SRV_SC_TESTBITS, RP_TESTBITS) && same(SRV_SC_PULSE, RP_PULSE) &&
        same(SRV_SC_IGNOREUNIXPERMS, RP_IGNOREUNIXPERMISSIONS) &&
        same(SRV_SC_LOGONALERT, RP_LOGONALERT) && same(SRV_SC_AUTODISCONNECT, RP_AUTODISCONNECT) &&
        same(SRV_SC_SRVANNOUNCE, RP_SRVANNOUNCE) && same(SRV_SC_HIDDEN, RP_HIDDEN) &&
        same(SRV_SC_COREOK, RP_COREOK),
    "Scnts words differ from the parameter loader's");
#endif
