// net time: shows the time of day of a named computer, of the domain controller or of the first
// time source on the network, and with /SET takes that time over for the local clock.
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/netapi.h"
#include "core/wksta.h"
#include "net/handlers.h"
#include "net/luitime.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

namespace {

constexpr unsigned TOD_SIZE = 24;
constexpr unsigned NAME_MAX_LEN = 17;

unsigned read_tod(const char *computer, char *buf, unsigned size, time_of_day_info *tod) {
    unsigned err = net_api->NetRemoteTOD(computer, buf, size);
    if (!err)
        memcpy(tod, buf, sizeof *tod);
    return err;
}

unsigned display_time(const char *computer) {
    alignas(8) char buf[TOD_SIZE + 8];
    time_of_day_info tod;
    if (unsigned err = read_tod(computer, buf, TOD_SIZE, &tod))
        return err;
    char text[64];
    // The record's elapsed seconds are universal; shown as the local time of this machine.
    const time_t t = (time_t)tod.tod_elapsedt;
    struct tm lt;
    localtime_r(&t, &lt);
    net_ctime((int64_t)t + lt.tm_gmtoff, text, sizeof text, 0);
    IStrings[0] = computer;
    IStrings[1] = text;
    InfoPrintIns(3910, 2);
    return 0;
}

unsigned set_time(const char *computer) {
    if (YorN_Switch == 2)
        return 0;
    if (!YorN_Switch) {
        char now[64];
        net_ctime(time_now(), now, sizeof now, 0);
        IStrings[0] = now;
        IStrings[1] = computer;
        if (!YorNIns(3911, 1, 2))
            return 0;
    }
    time_of_day_info tod;
    if (unsigned err = read_tod(computer, Buffer, NET_MSGBUFSIZE, &tod))
        return err;
    struct timespec ts = {};
    ts.tv_sec = (time_t)tod.tod_elapsedt;
    ts.tv_nsec = (long)(tod.tod_msecs % 1000) * 1000000L;
    if (net_api->clock_settime(CLOCK_REALTIME, &ts) != 0)
        return errno == EPERM ? 5 : 87;
    InfoSuccess();
    return 0;
}

// The value after the colon of the first switch that begins with /DOMAIN, or null.
const char *domain_switch() {
    for (int i = 0; SwitchList[i]; ++i) {
        if (strncasecmp(SwitchList[i], "/DOMAIN", 7) != 0)
            continue;
        const char *colon = strchr(SwitchList[i], ':');
        return colon && colon[1] ? colon + 1 : nullptr;
    }
    return nullptr;
}

void find_dc(char *out, unsigned size) {
    const char *domain = domain_switch();
    if (net_api->NetGetDCName(Curr_server, domain, out, size) == 0)
        return;
    if (!domain) {
        wksta_info_10 w;
        memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
        domain = w.wki10_langroup ? w.wki10_langroup : "";
    }
    IStrings[0] = domain;
    ErrorExitIns(3913, 1);
}

void find_rts(char *out, unsigned size) {
    uint16_t read = 0, total = 0;
    unsigned err =
        net_api->NetServerEnum2(Curr_server, 0, Buffer, NET_MSGBUFSIZE, &read, &total, 32, nullptr);
    if (err || read == 0)
        ErrorExit(3912);
    server_info_0 s;
    memcpy(&s, Buffer, sizeof s);
    snprintf(out, size, "\\\\%.*s", (int)strnlen(s.sv0_name, sizeof s.sv0_name), s.sv0_name);
}

} // namespace

extern "C" {

void time_display_server(char *server, int set) {
    if (unsigned err = display_time(server))
        ErrorExit(err);
    if (!set) {
        InfoSuccess();
        return;
    }
    if (unsigned err = set_time(server))
        ErrorExit(err);
}

void time_display_dc(int set) {
    char name[NAME_MAX_LEN + 3];
    find_dc(name, sizeof name);
    time_display_server(name, set);
}

void time_display_rts(int set) {
    char name[NAME_MAX_LEN + 3];
    find_rts(name, sizeof name);
    time_display_server(name, set);
}

} // extern "C"
