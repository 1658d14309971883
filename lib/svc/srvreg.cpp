// What ozk.srv reads from the registry itself, the triggers that refresh the Scnts copies when an
// administrator changes a value, and the setters the server-information handlers use.
#include <limits.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include "core/ini.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/name83.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "svc/srvreg.h"

namespace {

constexpr const char *kSrvParams =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters";
constexpr const char *kNetAdmin =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\NetAdminParameters";
constexpr const char *kFileSvc =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters";
constexpr const char *kLanman = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
constexpr const char *kAlerter = "SYSTEM\\CurrentControlSet\\Services\\Alerter\\Parameters";
constexpr const char *kEvApp = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr const char *kEvSec = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security";
constexpr const char *kEvSys = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System";
constexpr const char *kBrowser = "SYSTEM\\CurrentControlSet\\Services\\Browser\\Parameters";
constexpr const char *kRepl = "SYSTEM\\CurrentControlSet\\Services\\Replicator\\Parameters";
constexpr const char *kNetlogon = "SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters";
constexpr const char *kWins[] = {
    "SYSTEM\\CurrentControlSet\\Services\\Wins\\Parameters",
    "SYSTEM\\CurrentControlSet\\Services\\Wins\\Parameters\\Datafiles",
    "SYSTEM\\CurrentControlSet\\Services\\Wins\\Partners\\Pull",
    "SYSTEM\\CurrentControlSet\\Services\\Wins\\Partners\\Push",
};
constexpr uint32_t kBufSize = 1024;
constexpr uint32_t kCommentSize = 49;

char *nativeos, *nativelm, *netadminpath, *softext, *userpath, *nullshares;
uint32_t trigger_slots[14];

REGISTRY_HANDLE *hklm() {
    return srvreg_hklm();
}

// The queries read from an open key; a key that cannot be opened leaves the defaults.
struct Key {
    REGISTRY_HANDLE *h = nullptr;
    explicit Key(const char *path) {
        if (T_RegOpenKeyEx(srvreg_hklm(), path, 0, 0x20019u, &h) != 0)
            h = nullptr;
    }
    ~Key() {
        if (h)
            T_RegCloseKey(h);
    }
};

void query_string(const char *key, const char *value, const char *dflt, char *buf, uint32_t size) {
    Key k(key);
    snprintf(buf, size, "%s", dflt);
    QvuRegQueryString(k.h, key, value, dflt, buf, size);
}
void query_multi(const char *key, const char *value, const char *dflt, char *buf, uint32_t size) {
    Key k(key);
    snprintf(buf, size, "%s", dflt);
    QvuRegQueryMultiString(k.h, key, value, dflt, ',', buf, size);
}

void put_word(uint32_t off, uint32_t v) {
    if (Scnts)
        shm_put32(Scnts + off, v);
}
// The Scnts word, or the default without a segment.
uint32_t get_word(uint32_t off, uint32_t dflt) {
    return Scnts ? shm_get32(Scnts + off) : dflt;
}

// Default first, then the value within its range.
void refresh(const char *key, const char *value, uint32_t off, uint32_t lo, uint32_t hi,
             uint32_t dflt) {
    put_word(off, dflt);
    uint32_t v = dflt;
    Key k(key);
    QvuRegQueryDword(k.h, key, value, lo, hi, dflt, &v);
    put_word(off, v);
}

// The running browser (flags bit 0x04) does the announcing: a changed comment or Hidden goes to it.
bool announcing() {
    return Scnts && (Scnts[SC_FLAGS] & 0x04);
}

void browse(char op, const char *text, size_t max) {
    char msg[64];
    msg[0] = op;
    size_t n = strnlen(text, max);
    memcpy(msg + 1, text, n);
    msg[n + 1] = 0;
    DosWriteMailslot("\\MAILSLOT\\BROWSE", msg, uint16_t(n + 2), 0, 2, 1000);
}

void eventlog_trigger(const char *key, const char *name, uint32_t maxoff, uint32_t retoff) {
    if (strcmpi(name, "MaxSize") == 0)
        refresh(key, "MaxSize", maxoff, 1024, 0xFFFFFFFF, 524288);
    else if (strcmpi(name, "Retention") == 0)
        refresh(key, "Retention", retoff, 0, 0xFFFFFFFF, 604800);
}

bool acted(TRIGGER_ACTION action) {
    return action == TRIGGER_VALUE_SET || action == TRIGGER_VALUE_DELETED;
}

void trig_evapp(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a))
        eventlog_trigger(kEvApp, n, SC_APPLOG_MAXSIZE, SC_APPLOG_RETENTION);
}
void trig_evsec(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a))
        eventlog_trigger(kEvSec, n, SC_SECLOG_MAXSIZE, SC_SECLOG_RETENTION);
}
void trig_evsys(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a))
        eventlog_trigger(kEvSys, n, SC_SYSLOG_MAXSIZE, SC_SYSLOG_RETENTION);
}

void trig_lanman(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (!acted(a))
        return;
    if (strcmpi(n, "SrvComment") == 0) {
        char buf[kBufSize] = "";
        query_string(kLanman, "SrvComment", "Quorvane Server", buf, sizeof buf);
        if (Scnts) {
            memset(Scnts + SC_SRVCOMMENT, 0, kCommentSize);
            memcpy(Scnts + SC_SRVCOMMENT, buf, strnlen(buf, kCommentSize - 1));
        }
        if (announcing())
            browse('d', buf, 48);
    } else if (strcmpi(n, "SrvAnnounce") == 0)
        refresh(kLanman, "SrvAnnounce", SC_SRVANNOUNCE, 0, 0xFFFFFFFF, 180);
    else if (strcmpi(n, "Hidden") == 0) {
        refresh(kLanman, "Hidden", SC_HIDDEN, 0, 0xFFFFFFFF, 0);
        if (announcing())
            browse('e', get_word(SC_HIDDEN, 0) ? "yes" : "no", 3);
    }
}

void trig_repl(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (!acted(a) || strcmpi(n, "Replicate") != 0)
        return;
    refresh(kRepl, "Replicate", SC_REPLICATE, 1, 3, 2);
    if (Scnts && (Scnts[SC_FLAGS] & 0x10)) {
        unsigned char v[4];
        uint32_t w = get_word(SC_REPLICATE, 2);
        memcpy(v, &w, 4);
        DosWriteMailslot("\\MAILSLOT\\NET\\REPL_REG", reinterpret_cast<char *>(v), 4, 0, 2, 1000);
    }
}

void trig_alerter(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a) && strcmpi(n, "IncludeMessageHeader") == 0)
        refresh(kAlerter, "IncludeMessageHeader", SC_INCLUDEMESSAGEHEADER, 0, 0xFFFFFFFF, 0);
}

void trig_browser(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (!acted(a))
        return;
    if (strcmpi(n, "MasterUpdate") == 0)
        refresh(kBrowser, "MasterUpdate", SC_MASTERUPDATE, 60, 0xFFFFFFFF, 720);
    else if (strcmpi(n, "BackupUpdate") == 0)
        refresh(kBrowser, "BackupUpdate", SC_BACKUPUPDATE, 60, 0xFFFFFFFF, 720);
    else if (strcmpi(n, "BackupRecovery") == 0)
        refresh(kBrowser, "BackupRecovery", SC_BACKUPRECOVERY, 60, 0xFFFFFFFF, 1800);
    else if (strcmpi(n, "MoreLog") == 0)
        refresh(kBrowser, "MoreLog", SC_MORELOG, 0, 0xFFFFFFFF, 0);
}

void trig_srvparams(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a) && strcmpi(n, "TestBits") == 0)
        refresh(kSrvParams, "TestBits", SC_TESTBITS, 0, 0xFFFFFFFF, 0);
}

void trig_netlogon(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (acted(a) && strcmpi(n, "Pulse") == 0)
        refresh(kNetlogon, "Pulse", SC_PULSE, 60, 3600, 300);
}

void trig_filesvc(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION a, const char *n, uint32_t) {
    if (!acted(a))
        return;
    if (strcmpi(n, "MappingSeparator") == 0) {
        char buf[kBufSize] = "";
        query_string(kFileSvc, "MappingSeparator", "~", buf, sizeof buf);
        buf[7] = 0;
        if (!RtlIsValidMappingSeparator(buf)) {
            char strings[128];
            size_t a1 = strlen("MappingSeparator") + 1;
            memcpy(strings, "MappingSeparator", a1);
            snprintf(strings + a1, sizeof strings - a1, "%s", kFileSvc);
            SrvErrorLogWrite(6535, nullptr, 0, strings, 2);
            strcpy(buf, "~");
        }
        if (Scnts) {
            memset(Scnts + SC_MAPPINGSEPARATOR, 0, 8);
            memcpy(Scnts + SC_MAPPINGSEPARATOR, buf, strlen(buf));
        }
    } else if (strcmpi(n, "IgnoreUnixPermissions") == 0)
        refresh(kFileSvc, "IgnoreUnixPermissions", SC_IGNOREUNIXPERMISSIONS, 0, 0xFFFFFFFF, 0);
}

void trig_wins(REGISTRY_HANDLE *, uint32_t, TRIGGER_ACTION, const char *, uint32_t) {
    DosWriteMailslot("\\mailslot\\ozkwins", "r", 1, 0, 2, 1000);
}

char *dup_or_empty(const char *s, int *fail) {
    char *d = lmstrdup(s);
    if (!d)
        *fail = 1;
    return d;
}

void lower(char *s) {
    for (; *s; s++)
        *s = char(tolower(uint8_t(*s)));
}

} // namespace

REGISTRY_HANDLE *srvreg_hklm(void) {
    static REGISTRY_HANDLE *h;
    if (!h && T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &h) != 0)
        h = nullptr;
    return h ? h : HKEY_LOCAL_MACHINE;
}

int srvreg_triggers(void) {
    struct {
        const char *key;
        REG_TRIGGER_CALLBACK fn;
    } rows[] = {{kEvApp, trig_evapp},     {kEvSec, trig_evsec},         {kEvSys, trig_evsys},
                {kLanman, trig_lanman},   {kRepl, trig_repl},           {kAlerter, trig_alerter},
                {kBrowser, trig_browser}, {kSrvParams, trig_srvparams}, {kNetlogon, trig_netlogon},
                {kFileSvc, trig_filesvc}, {kWins[0], trig_wins},        {kWins[1], trig_wins},
                {kWins[2], trig_wins},    {kWins[3], trig_wins}};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        char path[256];
        snprintf(path, sizeof path, "machine\\%s", rows[i].key);
        if (RegisterTriggerKey(path, rows[i].fn, &trigger_slots[i]) == 0xC000009A)
            return 1130;
    }
    return 0;
}

void srvreg_default_nativeos(char *out, size_t size) {
    struct utsname u;
    if (uname(&u) != 0) {
        snprintf(out, size, "UNIX");
        return;
    }
    snprintf(out, size, "UNIX %.9s %.9s", u.sysname, u.release);
}

int srvreg_load(void) {
    int fail = 0;
    char buf[kBufSize], dflt[64];
    srvreg_default_nativeos(dflt, sizeof dflt);
    query_string(kSrvParams, "NativeOS", dflt, buf, sizeof buf);
    nativeos = dup_or_empty(buf, &fail);
    query_string(kSrvParams, "NativeLM", "Quorvane Server 4.0 for UNIX Systems", buf, sizeof buf);
    nativelm = dup_or_empty(buf, &fail);
    // The default search path starts with the installation's own programs.
    char adminpath[PATH_MAX + 32];
    snprintf(adminpath, sizeof adminpath, "%s/bin:/bin:/usr/bin", getozkpath());
    query_string(kNetAdmin, "NetAdminPath", adminpath, buf, sizeof buf);
    netadminpath = dup_or_empty(buf, &fail);
    query_multi(kFileSvc, "EnableSoftFileExtensions", "bat,com,exe,dll,cmd", buf, sizeof buf);
    lower(buf);
    softext = dup_or_empty(buf, &fail);
    query_string(kLanman, "userpath", "C:/home/lanman", buf, sizeof buf);
    userpath = lmstrdup(buf);
    if (!userpath) {
        fail = 1;
        userpath = const_cast<char *>("C:/home/lanman");
    }
    query_multi(kLanman, "NullSessionShares", "", buf, sizeof buf);
    nullshares = dup_or_empty(buf, &fail);
    if (fail)
        return 1;
    return srvreg_triggers() ? 1 : 0;
}

int SrvLocalRegistryInit(void) {
    return srvreg_load();
}

static const char *or_empty(const char *s) {
    return s ? s : "";
}
const char *srvreg_nativeos(void) {
    return or_empty(nativeos);
}
const char *srvreg_nativelm(void) {
    return or_empty(nativelm);
}
const char *srvreg_netadminpath(void) {
    return or_empty(netadminpath);
}
const char *srvreg_userpath(void) {
    return userpath ? userpath : "C:/home/lanman";
}
const char *srvreg_softext(void) {
    return or_empty(softext);
}
const char *srvreg_nullsessionshares(void) {
    return or_empty(nullshares);
}

void srvreg_getalertnames(char *buf, uint32_t size) {
    query_multi(kAlerter, "AlertNames", "", buf, size);
}

namespace {
int set_dword(const char *key, const char *value, uint32_t off, uint32_t v) {
    if (Scnts && shm_get32(Scnts + off) == v)
        return 0;
    QvuRegSetDword(hklm(), key, value, v);
    return 0;
}
} // namespace

int srvreg_setcomment(const char *text) {
    if (strlen(text) > 256)
        return 87;
    if (Scnts && strncmp(reinterpret_cast<char *>(Scnts + SC_SRVCOMMENT), text, kCommentSize) == 0)
        return 0;
    QvuRegSetString(hklm(), kLanman, "SrvComment", text);
    return 0;
}
int srvreg_setautodisconnect(uint32_t n) {
    return set_dword(kLanman, "AutoDisconnect", SC_AUTODISCONNECT, n);
}
int srvreg_setalertnames(const char *text) {
    char buf[kBufSize];
    snprintf(buf, sizeof buf, "%s", text);
    for (char *p = buf; *p; p++)
        if (*p == ' ')
            *p = ',';
    QvuRegSetMultiString(hklm(), kAlerter, "AlertNames", ',', buf);
    return 0;
}
int srvreg_sethidden(uint32_t n) {
    return set_dword(kLanman, "Hidden", SC_HIDDEN, n);
}
int srvreg_setannounce(uint32_t n) {
    return set_dword(kLanman, "SrvAnnounce", SC_SRVANNOUNCE, n);
}
int srvreg_seterroralert(uint32_t n) {
    return set_dword(kLanman, "ErrorAlert", SC_ERRORALERT, n);
}
int srvreg_setlogonalert(uint32_t n) {
    return set_dword(kLanman, "LogonAlert", SC_LOGONALERT, n);
}
int srvreg_setaccessalert(uint32_t n) {
    return set_dword(kLanman, "AccessAlert", SC_ACCESSALERT, n);
}
int srvreg_setauditsize(uint32_t kilobytes) {
    return set_dword(kEvSec, "MaxSize", SC_SECLOG_MAXSIZE, (kilobytes & 0xFFFFFF) * 1024);
}
