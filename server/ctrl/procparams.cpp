// Process parameters and configuration synchronisation.
#include "procparams.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "secstore/reghelper.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t KEY_READ_ACCESS = 0x20019;
const char PARAMKEY[] = "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\ProcessParameters";

bool is_sep(char c) {
    return c == ':' || c == ';' || c == ' ' || c == '\t';
}

// One row "a,b,c"; false at the end of the text. A malformed row yields zeros (not counted).
bool next_row(const char **pp, long v[3]) {
    const char *p = *pp;
    while (*p != '\0' && is_sep(*p))
        p++;
    if (*p == '\0')
        return false;
    const char *end = p;
    while (*end != '\0' && !is_sep(*end))
        end++;
    v[0] = v[1] = v[2] = 0;
    const char *q = p;
    for (int i = 0; i < 3; i++) {
        char *stop;
        long n = strtol(q, &stop, 10);
        if (stop == q || stop > end || n < 0 || n > 1000000) {
            v[0] = v[1] = v[2] = 0;
            break;
        }
        v[i] = n;
        q = stop;
        if (i < 2) {
            if (q >= end || *q != ',') {
                v[0] = v[1] = v[2] = 0;
                break;
            }
            q++;
        } else if (q != end) {
            v[0] = v[1] = v[2] = 0;
        }
    }
    *pp = end;
    return true;
}

struct DwordRow {
    const char *name;
    uint32_t min, max, def;
    int ProcParams::*field;
};

const DwordRow dword_rows[] = {
    {"MaxVCs", 1, UINT32_MAX, 1, &ProcParams::MaxVCs},
    {"NumCIStructs", 0, UINT32_MAX, 12, &ProcParams::NumCIStructs},
    {"NumHashTables", 8, UINT32_MAX, 128, &ProcParams::NumHashTables},
    {"NumUStructs", 1, UINT32_MAX, 1000, &ProcParams::NumUStructs},
    {"NumSERVER_SESSION", 5, UINT32_MAX, 100, &ProcParams::NumSERVER_SESSION},
    {"NumCLIENT_SESSION", 5, UINT32_MAX, 5, &ProcParams::NumCLIENT_SESSION},
    {"LockNapInMSec", 1, UINT32_MAX, 10, &ProcParams::LockNapInMSec},
    {"MaxLockTimeInSeconds", 1, UINT32_MAX, 300, &ProcParams::MaxLockTimeInSeconds},
    {"MinVCPerProc", 0, UINT32_MAX, 0, &ProcParams::MinVCPerProc},
    {"MaxVCPerProc", 0, 101, 0, &ProcParams::MaxVCPerProc},
    {"CoreOK", 0, UINT32_MAX, 0, &ProcParams::CoreOK},
};

int clamp_int(uint32_t v) {
    return v > INT32_MAX ? INT32_MAX : (int)v;
}

} // namespace

extern "C" void vcdist_choose(const char *dist, int maxclients, int *min, int *max) {
    long prev[3] = {0, 0, 0};
    bool have_prev = false;
    long row[3];
    const char *p = dist != nullptr ? dist : "";
    while (next_row(&p, row)) {
        if (row[0] == 0 || row[1] == 0 || row[2] == 0 || row[2] < row[1])
            continue;
        if (have_prev && row[0] <= prev[0])
            continue;
        if (row[0] > maxclients) {
            // The previous counted row (none: zeros).
            *min = have_prev ? (int)prev[1] : 0;
            *max = have_prev ? (int)prev[2] : 0;
            return;
        }
        memcpy(prev, row, sizeof prev);
        have_prev = true;
    }
    *min = have_prev ? (int)prev[1] : 0;
    *max = have_prev ? (int)prev[2] : 0;
}

extern "C" void procparams_size(const char *dist, int maxclients, int *minvc, int *maxvc) {
    int rmin, rmax;
    vcdist_choose(dist, maxclients, &rmin, &rmax);
    if (*maxvc < *minvc)
        *minvc = *maxvc = 0;
    if (*minvc == 0)
        *minvc = rmin;
    if (*maxvc == 0)
        *maxvc = rmax;
    if (*maxvc < 1)
        *maxvc = 1;
}

extern "C" void procparams_defaults(ProcParams *p) {
    memset(p, 0, sizeof *p);
    for (const DwordRow &r : dword_rows)
        p->*r.field = clamp_int(r.def);
    p->MaxClients = Ini_int_value(INI_MAXCLIENTS);
}

extern "C" void procparams_read(REGISTRY_HANDLE *hklm, ProcParams *p) {
    procparams_defaults(p);
    // The readers take the open key; without one they give the defaults.
    REGISTRY_HANDLE *key = nullptr;
    if (hklm == nullptr || T_RegOpenKeyEx(hklm, PARAMKEY, 0, KEY_READ_ACCESS, &key) != 0)
        key = nullptr;
    for (const DwordRow &r : dword_rows) {
        uint32_t v = r.def;
        QvuRegQueryDword(key, PARAMKEY, r.name, r.min, r.max, r.def, &v);
        p->*r.field = clamp_int(v);
    }
    char dist[VCDIST_MAXLEN + 1];
    dist[0] = '\0';
    QvuRegQueryMultiString(key, PARAMKEY, "VCDistribution", VCDIST_DEFAULT, ' ', dist, sizeof dist);
    if (key != nullptr)
        T_RegCloseKey(key);
    dist[VCDIST_MAXLEN] = '\0';
    procparams_size(dist, p->MaxClients, &p->MinVCPerProc, &p->MaxVCPerProc);
}

extern "C" void procparams_sync(REGISTRY_HANDLE *hklm) {
    const char *ptype = Ini_str_value(INI_PRODUCTTYPE);
    QvuRegSetString(hklm, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType",
                    ptype != nullptr ? ptype : "LanmanNT");
    const char *name = getozkname();
    if (name != nullptr) {
        QvuRegSetString(hklm, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                        "ComputerName", name);
        QvuRegSetString(hklm,
                        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                        "ComputerName", name);
    }
    static const struct {
        const char *key, *inikey, *def;
    } sources[] = {
        {"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security", "secsources",
         "Spooler;Security Account Manager;SC Manager;LSA;Security"},
        {"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System", "syssources",
         "workstation;UPS;Srv;Service Control Manager;server;SAM;Rdr;Print;NetLogon;eventlog;"
         "Browser;Alerter;Wins;System"},
        {"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", "appsources",
         "Replicator;Perfmon;Perflib;RemoteBoot;Application"},
    };
    for (const auto &s : sources) {
        char buf[2049];
        buf[0] = '\0';
        REGISTRY_HANDLE *key = nullptr;
        if (hklm == nullptr || T_RegOpenKeyEx(hklm, s.key, 0, KEY_READ_ACCESS, &key) != 0)
            key = nullptr;
        QvuRegQueryMultiString(key, s.key, "Sources", s.def, ';', buf, sizeof buf);
        if (key != nullptr)
            T_RegCloseKey(key);
        buf[2048] = '\0';
        // Ini_supd refuses NUL, CR and LF: the old line then stays.
        if (Ini_supd("ozkserver", s.inikey, buf) != 1)
            OZK_TRACE("procparams: lanman.ini %s not updated from the registry\n", s.inikey);
    }
}

extern "C" int procparams_create_shmem(const ProcParams *p) {
    OZK_TRACE("Process Parameters:\n\tMaxClients = %d, MaxVCs = %d, MinVCsPerProc = %d, "
              "MaxVCsPerProc = %d\n\tNumCIStructs = %d, NumHashTables = %d, NumUStructs = %d,\n"
              "\tNumSERVER_SESSION = %d, NumCLIENT_SESSION = %d\n\tLockNapInMSec = %d, "
              "MaxLockNapTimeInSeconds = %d\n",
              p->MaxClients, p->MaxVCs, p->MinVCPerProc, p->MaxVCPerProc, p->NumCIStructs,
              p->NumHashTables, p->NumUStructs, p->NumSERVER_SESSION, p->NumCLIENT_SESSION,
              p->LockNapInMSec, p->MaxLockTimeInSeconds);
    return Shmem_create(p->MaxVCs, p->MaxClients, p->NumCIStructs, p->NumHashTables, p->NumUStructs,
                        p->NumSERVER_SESSION, p->NumCLIENT_SESSION, p->LockNapInMSec,
                        p->MaxLockTimeInSeconds, p->MinVCPerProc, p->MaxVCPerProc);
}
