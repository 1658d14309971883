// The name server's configuration from the registry key System\CurrentControlSet\Services\Wins:
// the keys made with defaults on a first start, the Parameters values with their minimums and
// cross-value rules, the merge of a re-read block into the live one, and the next-time value of
// the version counter that keeps version numbers from going backwards across restarts.
#include "wins/winscnf.h"

#include "cnfint.h"

#include "core/debug.h"
#include "core/ini.h"
#include "secstore/registry.h"
#include "wins/nmsdb.h"
#include "wins/winsevt.h"
#include "wins/winspipe.h"

#include <arpa/inet.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

// At start, cnf_init opens the Wins key, then cnf_open_keys finds the two subkeys and cnf_read_all
// fills the live block WinsCnf, creating an absent subkey before reading it. For a re-read, a
// separate block goes through the readers and cnf_apply moves chosen fields into WinsCnf under
// CnfConfigurationLock. Partners are read before cnf_check_intervals because the longest pull
// interval sets floors for the tombstone values. The version marks are guarded by
// NmsDbRegistrationLock, which is taken inside CnfConfigurationLock where both are held. Failures
// inside the readers travel as raised exceptions, and several of them are logged and absorbed
// here.
UxCriticalSection CnfConfigurationLock = UX_CRITICAL_SECTION_INIT;
// Held only around the two registry writes of the next-time value. cnf_write_next_version tries it
// without waiting and wakes the pipe if another thread has it.
UxCriticalSection CnfRegistryWriteLock = UX_CRITICAL_SECTION_INIT;

// Recomputed on each read of the Parameters key from the top bit of NoOfWrkThds, and then
// consulted by the interval, UpdateCount and cross-value checks.
uint32_t CnfRelaxedLimits;
uint32_t CnfPortNo;
uint32_t CnfInitTimePause;
uint32_t CnfGeneration;
// Both initial values follow the formula of set_marks_locked for a counter of 1, so the marks are
// usable even if the registry supplies no version value.
uint64_t CnfNextTimeVersion = 1 + CNF_STEP_S1;
uint64_t CnfRewriteMark = 1 + CNF_STEP_S2;
// Nonzero while cnf_write_next_version is at work; set and cleared under NmsDbRegistrationLock.
uint32_t CnfWritingNextTime;
// "Exist" records that the subkey was seen or created, "Opened" that its handle is held.
// cnf_open_keys opens a key only when the first is set and the second is not, so repeated calls
// keep the current handle.
uint32_t CnfParametersExist, CnfParametersOpened;
uint32_t CnfPartnersExist, CnfPartnersOpened;
REGISTRY_HANDLE *CnfWinsKey, *CnfParametersKey, *CnfPartnersKey;

namespace {

const char WINS_KEY[] = "System\\CurrentControlSet\\Services\\Wins";
const uint32_t ACCESS_CREATE = 0xF003Fu;
const uint32_t ACCESS_PARAMETERS = 0x2001Fu;
const uint32_t ACCESS_READ = 0x20019u;

const uint32_t REFRESH_DEFAULT = 518400;
const uint32_t REFRESH_MIN = 2400;
const uint32_t TOMBSTONE_CAP = 345600;
// Outweighs the rule of three tombstone intervals until TombstoneInterval exceeds 691200, since 3
// * 691200 = 2073600.
const uint32_t VERIFY_MIN = 2073600;
const uint32_t TIMEOUT_MIN = 86400;
const uint32_t RELAXED_MIN = 60;

REGISTRY_HANDLE *local_machine;

void report_raised(const char *name, uint32_t value, int line) {
    EvtLogDetail(1, 0x8001102Bu, nullptr, line, "sdd", name, value, value);
}

// The block being filled decides, not WinsCnf, so a re-read follows its own LogDetailedEvents.
// That value therefore has to be read before the first call.
void detail(uint32_t event, const CnfBlock *block, int line) {
    if (block->LogDetailedEvents)
        EvtLog(0, EVT_TYPE_INFORMATION, event, __FILE_NAME__, line, nullptr);
}

} // namespace

namespace cnfreg {

// On failure *out is left untouched, and the callers rely on this: they preload the default and
// often ignore the result. A value of another type or size counts as missing.
bool read_dword(REGISTRY_HANDLE *key, const char *name, uint32_t *out) {
    uint32_t type = 0, v = 0, size = sizeof v;
    if (!key || T_RegQueryValueEx(key, name, nullptr, &type, &v, &size) != 0 || type != REG_DWORD ||
        size != sizeof v)
        return false;
    *out = v;
    return true;
}

// One byte of the buffer is held back because a registry string may be stored without its
// terminator; it is added at out[got]. A string that does not fit fails as a whole and is not cut
// short.
bool read_string(REGISTRY_HANDLE *key, const char *name, char *out, uint32_t size, uint32_t *type) {
    uint32_t t = 0, got = size - 1;
    if (!key || T_RegQueryValueEx(key, name, nullptr, &t, out, &got) != 0 ||
        (t != REG_SZ && t != REG_EXPAND_SZ) || got > size - 1)
        return false;
    out[got] = '\0';
    *type = t;
    return true;
}

uint32_t write_dword(REGISTRY_HANDLE *key, const char *name, uint32_t v) {
    return T_RegSetValueEx(key, name, 0, REG_DWORD, &v, sizeof v);
}

} // namespace cnfreg

using cnfreg::read_dword;
using cnfreg::read_string;
using cnfreg::write_dword;

namespace {

// The copy comes from MscAlloc and belongs to the caller, who releases it with MscFree or passes
// it to replace_string.
char *copy_string(const char *s) {
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(MscAlloc(n, nullptr));
    memcpy(p, s, n);
    return p;
}

// Takes ownership of value, which must come from MscAlloc or be null; null just clears the field.
// The old string is freed, so no other holder may still be using it.
void replace_string(char **field, char *value) {
    if (*field)
        MscFree(*field);
    *field = value;
}

// A path value of at most 254 characters after expansion, or null (with 0xC00110A1 when it was
// too long).
char *read_path(REGISTRY_HANDLE *key, const char *name) {
    char raw[1024];
    uint32_t type = 0;
    if (!read_string(key, name, raw, sizeof raw, &type) || !raw[0])
        return nullptr;
    char expanded[WINS_CNF_DBFILE_MAX + 1];
    const char *path = nullptr;
    if (!MscExpandName(type, raw, expanded, sizeof expanded, &path))
        return nullptr;
    if (strlen(path) > WINS_CNF_DBFILE_MAX) {
        const char *strings[1] = {raw};
        EvtStringList list = {1, strings};
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, 0xC00110A1u, MSC_HERE, &list);
        return nullptr;
    }
    // Copied to the heap because the path may lie in one of this function's local buffers.
    return copy_string(path);
}

// <value>/wins_bak as a UNIX path, made when missing; null when it does not fit.
char *backup_directory(const char *value) {
    char dir[PATH_MAX];
    if ((size_t)snprintf(dir, sizeof dir, "%s/wins_bak", value) >= sizeof dir)
        return nullptr;
    char unix_dir[PATH_MAX];
    // A failed creation is only traced. The path is still returned, so the configuration keeps a
    // backup directory even if it cannot be made now.
    if (UxMakeDirectoryPath(dir, unix_dir, sizeof unix_dir) != 0)
        OZK_TRACE("configuration: backup directory %s not made\n", dir);
    return copy_string(unix_dir[0] ? unix_dir : dir);
}

std::string root_wins() {
    return std::string(getozkpath()) + "/wins";
}

// The caller must hold NmsDbRegistrationLock. Both marks and the database layer's save mark move
// together, so the layer asks for the next write at the same point that CnfRewriteMark records.
void set_marks_locked(uint64_t counter) {
    CnfNextTimeVersion = counter + CNF_STEP_S1;
    CnfRewriteMark = counter + CNF_STEP_S2;
    NmsDbSetVersionSaveMark(CnfRewriteMark);
}

uint64_t counter_locked() {
    return NmsDbGetVersionCounter();
}

// The start value and the next-time value of the version counter (steps after the value
// table).
void apply_version_values(uint32_t low, uint32_t high, uint32_t next_low, uint32_t next_high,
                          bool first_read) {
    UxLockHolder hold(NmsDbRegistrationLock());
    // The start value is honoured only from 1 to 0x0FFFFFFE with a zero high word. Thus low 0x100,
    // high 0 is taken, while low 0x100, high 1 is ignored.
    uint64_t v = (uint64_t)high << 32 | low;
    if (v > 0 && high == 0 && low <= 0x0FFFFFFEu) {
        // During start the value replaces the counter outright, even with a lower one. Later it
        // may only raise the counter, since versions up to the present one may already be in use.
        if (WinsCnf.ServerState == WINS_SERVER_STARTING) {
            NmsDbSetVersionCounter(v);
            NmsDbSetLocalScanStart(v);
        } else if (v > counter_locked()) {
            NmsDbSetVersionCounter(v);
            EvtLog(0, EVT_TYPE_INFORMATION, 0x40011025u, MSC_HERE, nullptr);
        }
        // The marks are rebased even when the counter stayed as it was, so they always follow its
        // present value here.
        set_marks_locked(counter_locked());
    }
    if (!first_read)
        return;
    // The two words form one 64-bit number: high 1 and low 5 give 0x100000005.
    uint64_t t = (uint64_t)next_high << 32 | next_low;
    // Compared after the start value has moved the marks, so a stored next-time value counts only
    // if it lies beyond the rewrite mark of the chosen start. The counter is then raised to it,
    // never lowered, and the marks are rebased.
    if (t > CnfRewriteMark) {
        NmsDbSetReservationFound(true);
        if (counter_locked() < t) {
            NmsDbSetVersionCounter(t);
            NmsDbSetLocalScanStart(t);
        }
        set_marks_locked(counter_locked());
    }
}

// Each interval with its missing default and minimum; relaxed limits make every minimum 60 and
// silence the warnings.
uint32_t interval(REGISTRY_HANDLE *key, const char *name, uint32_t minimum, uint32_t missing_event,
                  const CnfBlock *block, int line) {
    uint32_t v = 0;
    // This return comes before the relaxed test, so a missing value takes the full minimum even
    // under relaxed limits. A present value of 30 would become 60 there, and 500 would stay 500.
    if (!read_dword(key, name, &v)) {
        detail(missing_event, block, line);
        return minimum;
    }
    if (CnfRelaxedLimits)
        return v < RELAXED_MIN ? RELAXED_MIN : v;
    if (v < minimum) {
        report_raised(name, minimum, line);
        return minimum;
    }
    return v;
}

} // namespace

uint32_t cnf_init(void) {
    uint32_t disposition = 0;
    uint32_t e = (uint32_t)RegInit(1);
    if (!e)
        e = T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &local_machine);
    if (!e)
        e = T_RegCreateKeyEx(local_machine, WINS_KEY, 0, "Class", 0, ACCESS_CREATE, nullptr,
                             &CnfWinsKey, &disposition);
    // One test covers all three steps, as each runs only if the one before it succeeded.
    if (e) {
        EvtLog(e, EVT_TYPE_ERROR, 0xC001103Eu, MSC_HERE, nullptr);
        return WINS_EXC_BAD_HANDLE;
    }
    UxInitCriticalSection(&CnfConfigurationLock);
    ExcEnter {
        MscCreateEvent(nullptr, 0, &WinsCnf.WinsKeyChangedEvt);
        MscCreateEvent(nullptr, 0, &WinsCnf.ParametersChangedEvt);
        MscCreateEvent(nullptr, 0, &WinsCnf.PartnersChangedEvt);
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC0011042u, MSC_HERE, nullptr);
        return WINS_EXC_FAILURE;
    }
    uint32_t r = 0;
    // Created apart from the three change events: a failure here also stops the start, but without
    // an event log entry.
    ExcEnter {
        MscCreateEvent(nullptr, 0, &WinsCnf.ReReadDoneEvt);
    }
    ExcLeave {
        r = WINS_EXC_FAILURE;
    }
    if (r)
        return r;
    // The result is not needed: a subkey that is absent or cannot be opened has its exist flag
    // cleared, and cnf_read_all then takes the creating path. This call must come first, because
    // the readers work on the handles it sets.
    cnf_open_keys();
    cnf_read_all(&WinsCnf);
    {
        // The database layer starts the next-time write once the counter passes the mark, also
        // when the registry gave no start or next-time value.
        UxLockHolder hold(NmsDbRegistrationLock());
        NmsDbSetVersionSaveMark(CnfRewriteMark);
    }
    cnf_notify_request(0);
    return 0;
}

uint32_t cnf_open_keys(void) {
    bool parameters = false, partners = false;
    for (uint32_t i = 0;; i++) {
        char name[CNF_SUBKEY_NAME_MAX + 1];
        uint32_t size = sizeof name;
        // The enumeration ends at the first error other than a too long name. Subkeys not seen by
        // then are treated as absent below.
        uint32_t e = T_RegEnumKeyEx(CnfWinsKey, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (e == REG_ERROR_MORE_DATA)
            continue; // a longer name is neither key
        if (e)
            break;
        if (strcmp(name, "Parameters") == 0)
            parameters = true;
        else if (strcmp(name, "Partners") == 0)
            partners = true;
    }
    // A key that vanished loses its handle and both flags.
    if (!parameters && CnfParametersKey) {
        T_RegCloseKey(CnfParametersKey);
        CnfParametersKey = nullptr;
    }
    if (!partners && CnfPartnersKey) {
        T_RegCloseKey(CnfPartnersKey);
        CnfPartnersKey = nullptr;
    }
    // Set anew from this enumeration on each call, so the flags follow keys that appear or vanish
    // while the server runs.
    CnfParametersExist = parameters;
    CnfPartnersExist = partners;
    if (!parameters)
        CnfParametersOpened = 0;
    if (!partners)
        CnfPartnersOpened = 0;
    uint32_t result = 0;
    if (CnfParametersExist && !CnfParametersOpened) {
        uint32_t e =
            T_RegOpenKeyEx(CnfWinsKey, "Parameters", 0, ACCESS_PARAMETERS, &CnfParametersKey);
        if (e) {
            EvtLog(e, EVT_TYPE_INFORMATION, 0xC0011041u, MSC_HERE, nullptr);
            // Cleared so that the readers pass over a key without a usable handle. The opened flag
            // stays 0, and a later call tries again.
            CnfParametersExist = 0;
            result = e;
        } else {
            CnfParametersOpened = 1;
        }
    }
    if (CnfPartnersExist && !CnfPartnersOpened) {
        uint32_t e = T_RegOpenKeyEx(CnfWinsKey, "Partners", 0, ACCESS_READ, &CnfPartnersKey);
        if (e) {
            EvtLog(e, EVT_TYPE_INFORMATION, 0xC001103Du, MSC_HERE, nullptr);
            CnfPartnersExist = 0;
            // If both opens fail, the caller gets the Partners error; the Parameters error is then
            // found only in the event log.
            result = e;
        } else {
            CnfPartnersOpened = 1;
        }
    }
    return result;
}

namespace {

REGISTRY_HANDLE *create_key(REGISTRY_HANDLE *parent, const char *name) {
    REGISTRY_HANDLE *k = nullptr;
    uint32_t disposition = 0;
    if (T_RegCreateKeyEx(parent, name, 0, "Class", 0, ACCESS_CREATE, nullptr, &k, &disposition))
        return nullptr;
    return k;
}

void create_parameters() {
    REGISTRY_HANDLE *k = create_key(CnfWinsKey, "Parameters");
    if (!k)
        return;
    // The present counter is stored as the start value, split into two words. The read that
    // follows in cnf_read_all picks these values up again.
    uint64_t counter = NmsDbGetVersionCounter();
    const struct {
        const char *name;
        uint32_t value;
    } values[] = {
        {"DoBackupOnTerm", WinsCnf.DoBackupOnTerm},
        {"LogDetailedEvents", WinsCnf.LogDetailedEvents},
        {"LoggingOn", WinsCnf.LoggingOn},
        {"MigrateOn", WinsCnf.MigrateOn},
        {"RefreshInterval", WinsCnf.RefreshInterval},
        {"RplOnlyWCnfPnrs", WinsCnf.RplOnlyWCnfPnrs},
        {"TombstoneInterval", WinsCnf.TombstoneInterval},
        {"TombstoneTimeout", WinsCnf.TombstoneTimeout},
        {"VerifyInterval", WinsCnf.VerifyInterval},
        {"VersCounterStartVal_LowWord", (uint32_t)counter},
        {"VersCounterStartVal_HighWord", (uint32_t)(counter >> 32)},
    };
    // The defaults come from WinsCnf, so whatever it holds when the key is made becomes the stored
    // configuration.
    for (const auto &v : values)
        write_dword(k, v.name, v.value);
    std::string dir = root_wins();
    T_RegSetValueEx(k, "BackupDirPath", 0, REG_SZ, dir.c_str(), (uint32_t)dir.size());
    {
        // BackupDirPath belongs to the live block, so its old string is freed and replaced under
        // the configuration lock.
        UxLockHolder hold(&CnfConfigurationLock);
        replace_string(&WinsCnf.BackupDirPath, backup_directory(dir.c_str()));
    }
    if (CnfParametersKey)
        T_RegCloseKey(CnfParametersKey);
    // The created key's handle is kept for later reads and both flags are set, so cnf_open_keys
    // does not open it a second time. A handle already held is closed first to avoid losing it.
    CnfParametersKey = k;
    CnfParametersExist = CnfParametersOpened = 1;
}

void create_partners() {
    REGISTRY_HANDLE *k = create_key(CnfWinsKey, "Partners");
    if (!k)
        return;
    // Only the list-wide values are written. With no address subkeys below Pull and Push, the
    // following read finds both lists empty. A failed creation of one does not prevent the other.
    if (REGISTRY_HANDLE *pull = create_key(k, "Pull")) {
        write_dword(pull, "InitTimeReplication", WinsCnf.PullInitTimeReplication);
        write_dword(pull, "CommRetryCount", WinsCnf.CommRetryCount);
        T_RegCloseKey(pull);
    }
    if (REGISTRY_HANDLE *push = create_key(k, "Push")) {
        write_dword(push, "InitTimeReplication", WinsCnf.PushInitTimeReplication);
        write_dword(push, "RplOnAddressChg", WinsCnf.RplOnAddressChg);
        T_RegCloseKey(push);
    }
    if (CnfPartnersKey)
        T_RegCloseKey(CnfPartnersKey);
    CnfPartnersKey = k;
    CnfPartnersExist = CnfPartnersOpened = 1;
}

} // namespace

// Each key is made before it is read, so a first start reads back the defaults just written. The
// interval check comes last because it needs MaxPullInterval from the partner read.
void cnf_read_all(CnfBlock *block) {
    if (!CnfParametersExist)
        create_parameters();
    cnf_read_parameters(block);
    if (!CnfPartnersExist)
        create_partners();
    cnf_read_partners(block);
    cnf_check_intervals(block);
}

void cnf_read_parameters(CnfBlock *block) {
    if (!CnfParametersExist || !CnfParametersKey)
        return;
    REGISTRY_HANDLE *k = CnfParametersKey;
    // Some values are taken only during start: the database and log paths, LoggingOn, the port,
    // the initial pause, NoRplOnErr and the next-time version. On a later read these steps are
    // skipped.
    const bool first = WinsCnf.ServerState == WINS_SERVER_STARTING;
    ExcEnter {
        uint32_t v = 0;
        if (read_dword(k, "LogDetailedEvents", &v))
            block->LogDetailedEvents = v;

        v = 0;
        read_dword(k, "NoOfWrkThds", &v);
        if (v & 0x80000000u) {
            // The top bit is a switch and the rest is the thread count: 0x80000004 means relaxed
            // limits and 4 workers. The bit is stripped before the count is capped, and it is
            // tested before the intervals because their minimums depend on it.
            CnfRelaxedLimits = 1;
            EvtLog(0, EVT_TYPE_ERROR, 0xC00110C7u, MSC_HERE, nullptr);
            v &= ~0x80000000u;
        } else {
            CnfRelaxedLimits = 0;
        }
        block->NoOfWrkThds = v > WINS_CNF_MAX_WORKERS ? WINS_CNF_MAX_WORKERS : v;

        if (!read_dword(k, "RefreshInterval", &v)) {
            detail(0x4001100Du, block, __LINE__);
            // With the value missing, RefreshInterval is 518400. The minimum for TombstoneInterval
            // is then the cap of 345600 and, if that is used, three times it is 1036800, so
            // VerifyInterval keeps its own minimum of 2073600.
            v = REFRESH_DEFAULT;
        } else if (CnfRelaxedLimits) {
            v = v < RELAXED_MIN ? RELAXED_MIN : v;
        } else if (v < REFRESH_MIN) {
            v = REFRESH_MIN;
            report_raised("RefreshInterval", v, __LINE__);
        }
        block->RefreshInterval = v;

        uint32_t ti_min =
            block->RefreshInterval < TOMBSTONE_CAP ? block->RefreshInterval : TOMBSTONE_CAP;
        block->TombstoneInterval =
            interval(k, "TombstoneInterval", ti_min, 0x4001100Eu, block, __LINE__);
        block->TombstoneTimeout =
            interval(k, "TombstoneTimeout", block->RefreshInterval, 0x40011011u, block, __LINE__);
        uint64_t vi3 = 3ull * block->TombstoneInterval;
        uint32_t vi_min =
            vi3 > VERIFY_MIN ? (vi3 > UINT32_MAX ? UINT32_MAX : (uint32_t)vi3) : VERIFY_MIN;
        block->VerifyInterval = interval(k, "VerifyInterval", vi_min, 0x4001100Fu, block, __LINE__);

        v = 1;
        read_dword(k, "RplOnlyWCnfPnrs", &v);
        block->RplOnlyWCnfPnrs = v ? 1 : 0;

        if (first) {
            // Each failure of read_path leads to the fallback under the root directory, so
            // DbFileName is never left null by this step.
            char *db = read_path(k, "DbFileNm");
            if (!db) {
                char path[PATH_MAX];
                snprintf(path, sizeof path, "%s/wins/wins.gdb", getozkpath());
                db = copy_string(path);
            }
            replace_string(&block->DbFileName, db);
        }

        v = 0;
        read_dword(k, "PriorityClassHigh", &v);
        block->PriorityClassHigh = v;

        if (first) {
            v = 0;
            read_dword(k, "InitTimePause", &v);
            CnfInitTimePause = v;
            replace_string(&block->LogFilePath, read_path(k, "LogFilePath"));
            v = 1;
            read_dword(k, "LoggingOn", &v);
            block->LoggingOn = v ? 1 : 0;
        }

        v = 0;
        read_dword(k, "DoStaticDataInit", &v);
        block->DoStaticDataInit = v > 0 ? 1 : 0;
        if (block->DoStaticDataInit)
            cnf_read_datafiles(block);

        uint32_t low = 0, high = 0, next_low = 0, next_high = 0;
        read_dword(k, "VersCounterStartVal_LowWord", &low);
        read_dword(k, "VersCounterStartVal_HighWord", &high);
        if (first) {
            v = 0;
            read_dword(k, "PortNo", &v);
            CnfPortNo = v;
            v = 1;
            read_dword(k, "NoRplOnErr", &v);
            // Stored straight into WinsCnf, as the port and pause go to globals, so none of them
            // passes through cnf_apply.
            WinsCnf.NoRplOnErr = v;
            // The next-time value lies in the Wins key itself, where cnf_write_next_version puts
            // it, not under Parameters.
            read_dword(CnfWinsKey, "WinsInternalVersNoNextTime_LW", &next_low);
            read_dword(CnfWinsKey, "WinsInternalVersNoNextTime_HW", &next_high);
        }
        apply_version_values(low, high, next_low, next_high, first);

        char raw[1024];
        uint32_t type = 0;
        char expanded[PATH_MAX];
        const char *dir = nullptr;
        std::string fallback = root_wins();
        if (!read_string(k, "BackupDirPath", raw, sizeof raw, &type) || !raw[0] ||
            !MscExpandName(type, raw, expanded, sizeof expanded, &dir))
            dir = fallback.c_str();
        replace_string(&block->BackupDirPath, backup_directory(dir));

        v = 0;
        read_dword(k, "DoBackupOnTerm", &v);
        block->DoBackupOnTerm = v;
        v = 0;
        read_dword(k, "MigrateOn", &v);
        block->MigrateOn = v;
    }
    // An exception is logged and goes no further. Fields read before it keep their new values and
    // the later ones stay as they were, so the block may be partly updated.
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC001104Cu, MSC_HERE, nullptr);
    }
}

// Returns nonzero when a value was raised here or when refresh, tombstone interval or timeout
// differ from WinsCnf. A differing VerifyInterval alone does not count. When the block is WinsCnf
// itself, as at start, only a raise can give nonzero.
uint32_t cnf_check_intervals(CnfBlock *block) {
    uint32_t changed = 0;
    if (!CnfRelaxedLimits) {
        // Held in 64 bits so that the doubling and quadrupling below cannot wrap.
        uint64_t m = block->MaxPullInterval;
        // The floor is the larger of two pull intervals and the refresh interval, capped at
        // 345600. With a longest pull of 100000 and a refresh of 150000 it is 200000; with a pull
        // of 200000 the cap applies.
        uint64_t l1 = 2 * m > block->RefreshInterval ? 2 * m : block->RefreshInterval;
        if (l1 > TOMBSTONE_CAP)
            l1 = TOMBSTONE_CAP;
        if (block->TombstoneInterval < l1) {
            EvtLogDetail(1, 0x8001102Au, nullptr, __LINE__, "sd", "TombstoneInterval",
                         (uint32_t)l1);
            block->TombstoneInterval = (uint32_t)l1;
            // The raised tombstone interval is at most 345600, three times which is 1036800, so
            // this value still satisfies the rule of three.
            block->VerifyInterval = VERIFY_MIN;
            changed = 1;
        }
        // Four pull intervals, but at least 86400: a longest pull of 30000 gives 120000, one of
        // 600 gives 86400.
        uint64_t l2 = 4 * m > TIMEOUT_MIN ? 4 * m : TIMEOUT_MIN;
        if (l2 > UINT32_MAX)
            l2 = UINT32_MAX;
        if (block->TombstoneTimeout < l2) {
            EvtLogDetail(1, 0x8001102Au, nullptr, __LINE__, "sd", "TombstoneTimeout", (uint32_t)l2);
            block->TombstoneTimeout = (uint32_t)l2;
            changed = 1;
        }
    }
    if (!changed && (block->RefreshInterval != WinsCnf.RefreshInterval ||
                     block->TombstoneInterval != WinsCnf.TombstoneInterval ||
                     block->TombstoneTimeout != WinsCnf.TombstoneTimeout))
        changed = 1;
    return changed;
}

void cnf_apply(uint32_t kind, CnfBlock *block) {
    uint32_t changed = 0;
    if (kind == CNF_APPLY_PARTNERS) {
        UxLockHolder hold(&CnfConfigurationLock);
        // A partner read brings no intervals of its own. The live ones are copied in so that the
        // check measures them against the new MaxPullInterval, and they are written back only if
        // it raised something.
        block->RefreshInterval = WinsCnf.RefreshInterval;
        block->TombstoneInterval = WinsCnf.TombstoneInterval;
        block->TombstoneTimeout = WinsCnf.TombstoneTimeout;
        block->VerifyInterval = WinsCnf.VerifyInterval;
        changed = cnf_check_intervals(block);
        if (changed) {
            WinsCnf.RefreshInterval = block->RefreshInterval;
            WinsCnf.TombstoneInterval = block->TombstoneInterval;
            WinsCnf.TombstoneTimeout = block->TombstoneTimeout;
            WinsCnf.VerifyInterval = block->VerifyInterval;
        }
        WinsCnf.MaxPullInterval = block->MaxPullInterval;
    } else if (kind == CNF_APPLY_PARAMETERS) {
        UxLockHolder hold(&CnfConfigurationLock);
        {
            // The second lock is taken inside the first. Code that needs both must keep this order
            // to avoid a deadlock.
            UxLockHolder version(NmsDbRegistrationLock());
            changed = cnf_check_intervals(block);
            if (changed) {
                WinsCnf.RefreshInterval = block->RefreshInterval;
                WinsCnf.TombstoneInterval = block->TombstoneInterval;
                WinsCnf.TombstoneTimeout = block->TombstoneTimeout;
            }
            WinsCnf.VerifyInterval = block->VerifyInterval;
            WinsCnf.RplOnlyWCnfPnrs = block->RplOnlyWCnfPnrs;
            WinsCnf.LogDetailedEvents = block->LogDetailedEvents;
            WinsCnf.MigrateOn = block->MigrateOn;
        }
        WinsCnf.NoOfWrkThds = block->NoOfWrkThds;
        WinsCnf.DoBackupOnTerm = block->DoBackupOnTerm;
        if (block->BackupDirPath) {
            // The string changes owner. The block's pointer is cleared afterwards, otherwise
            // cnf_free would free the path that WinsCnf now uses.
            replace_string(&WinsCnf.BackupDirPath, block->BackupDirPath);
            block->BackupDirPath = nullptr;
        }
    } else {
        return;
    }
    // Signalled after the locks have been released, so a thread woken by it does not at once block
    // on them. An unknown kind returns earlier and signals nothing.
    if (changed && WinsCnf.ReReadDoneEvt)
        MscSignal(WinsCnf.ReReadDoneEvt);
}

CnfBlock *cnf_new_block(void) {
    return static_cast<CnfBlock *>(MscAlloc(sizeof(CnfBlock), nullptr));
}

// Null is accepted. Each string pointer in the block must be null or own its memory, which is why
// cnf_apply clears the one it takes over. The partner arrays and the PersonaNonGrata list are not
// freed here.
void cnf_free(CnfBlock *block) {
    if (!block)
        return;
    ExcEnter {
        if (block->StaticFiles)
            MscFree(block->StaticFiles);
        if (block->BackupDirPath)
            MscFree(block->BackupDirPath);
        if (block->DbFileName)
            MscFree(block->DbFileName);
        if (block->LogFilePath)
            MscFree(block->LogFilePath);
        MscFree(block);
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC00110A3u, MSC_HERE, nullptr);
    }
}

void cnf_query_key_info(REGISTRY_HANDLE *key, uint32_t what, uint32_t *subkeys, uint32_t *values) {
    uint32_t e = T_RegQueryInfoKey(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr,
                                   values, nullptr, nullptr, nullptr, nullptr);
    if (!e)
        return;
    // The number in what selects only the event text; the raised code is the same for each, and
    // cnf_read_partners absorbs it.
    uint32_t event = what == 5   ? 0xC0011073u
                     : what == 6 ? 0xC0011074u
                     : what == 3 ? 0xC0011075u
                                 : 0xC0011076u;
    EvtLog(e, EVT_TYPE_ERROR, event, MSC_HERE, nullptr);
    ExcRaise(CNF_EXC_KEY_INFO);
}

// The exist flags stay set while the opened flags are cleared, so a later cnf_open_keys that still
// finds the subkeys opens them again. CnfWinsKey remains open.
void cnf_close_keys(void) {
    if (CnfParametersKey) {
        T_RegCloseKey(CnfParametersKey);
        CnfParametersKey = nullptr;
    }
    if (CnfPartnersKey) {
        T_RegCloseKey(CnfPartnersKey);
        CnfPartnersKey = nullptr;
    }
    CnfParametersOpened = CnfPartnersOpened = 0;
}

uint32_t cnf_write_next_version(int from_poll) {
    uint64_t next;
    {
        UxLockHolder hold(NmsDbRegistrationLock());
        CnfWritingNextTime = 1;
        // A poll writes the present value again unless the counter has passed the mark. A direct
        // call always advances.
        if (!(from_poll && CnfRewriteMark >= NmsDbGetVersionCounter())) {
            // Uses the old next-time value N before the next line changes it: the mark becomes N +
            // CNF_STEP_S2 and the next-time value N + CNF_STEP_S1, the same pair set_marks_locked
            // would give for a counter of N.
            CnfRewriteMark = CnfNextTimeVersion + CNF_STEP_S2;
            CnfNextTimeVersion += CNF_STEP_S1;
            NmsDbSetVersionSaveMark(CnfRewriteMark);
        }
        // Copied under the lock so that both registry words come from one consistent value after
        // the lock is released.
        next = CnfNextTimeVersion;
    }
    // Zero means the lock was obtained. The registry is written outside NmsDbRegistrationLock, so
    // version registration does not wait for it.
    if (UxTryEnterCriticalSection(&CnfRegistryWriteLock) == 0) {
        version_pipe_drain();
        // The high word first: a process killed between the two writes leaves a value no lower
        // than the one stored before.
        write_dword(CnfWinsKey, "WinsInternalVersNoNextTime_HW", (uint32_t)(next >> 32));
        write_dword(CnfWinsKey, "WinsInternalVersNoNextTime_LW", (uint32_t)next);
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
    } else {
        version_pipe_wake();
    }
    {
        UxLockHolder hold(NmsDbRegistrationLock());
        CnfWritingNextTime = 0;
    }
    NmsDbVersionSaveDone();
    return 0;
}

void cnf_notify_request(uint32_t) {}

// ---- Replication partners
// -------------------------------------------------------------------------

namespace {

// Seconds since local midnight, the same scale on which cnf_read_sptime places SpTime.
uint32_t local_time_of_day() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return (uint32_t)(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

// A dotted IPv4 address in host byte order; the broadcast address is refused with the rest,
// since it is the lists' end marker.
bool dotted_quad(const char *text, uint32_t *ip) {
    struct in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    *ip = ntohl(a.s_addr);
    return *ip != CNF_END_MARKER;
}

int compare_for_sort(const void *a, const void *b) {
    return cnf_compare_addresses(static_cast<const WinsAddress *>(a),
                                 static_cast<const WinsAddress *>(b));
}

// Meant as the last step of a list read, when the arrays and counts are already in the block,
// because raising leaves the function at once.
void close_or_raise(REGISTRY_HANDLE *key) {
    if (uint32_t e = T_RegCloseKey(key)) {
        EvtLog(e, EVT_TYPE_ERROR, 0xC001107Cu, MSC_HERE, nullptr);
        ExcRaise(CNF_EXC_KEY_CLOSE);
    }
}

} // namespace

// cnf_read_partner_list obtains the time through this pointer, so assigning another function
// changes the base of each SpTime delay.
uint32_t (*CnfTimeOfDay)(void) = local_time_of_day;

int cnf_compare_addresses(const WinsAddress *a, const WinsAddress *b) {
    // Compared rather than subtracted, because an unsigned difference may not fit an int:
    // 0xC0A80001 minus 0x0A000001 is 0xB6A80000, which would read as negative although the first
    // address is larger.
    return a->IpAddress < b->IpAddress ? -1 : a->IpAddress > b->IpAddress ? 1 : 0;
}

void cnf_read_partners(CnfBlock *block) {
    if (!CnfPartnersExist || !CnfPartnersKey)
        return;
    // The list pointers are cleared without being freed, so arrays from an earlier read must
    // already belong to another holder.
    block->MaxPullInterval = 0;
    block->PullPartnerCount = 0;
    block->PullPartners = nullptr;
    block->PushPartnerCount = 0;
    block->PushPartners = nullptr;
    block->RplOnAddressChg = 0;
    {
        UxLockHolder hold(&CnfConfigurationLock);
        // Each read gets its own number, and the partner records are stamped with it, which ties a
        // record to the read that made it.
        block->Generation = ++CnfGeneration;
    }
    ExcEnter {
        cnf_read_png(block);
        cnf_read_partner_list(CNF_PULL, block);
        cnf_read_partner_list(CNF_PUSH, block);
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        if (code != CNF_EXC_PARTNER_OPEN && code != CNF_EXC_KEY_CLOSE && code != CNF_EXC_KEY_INFO)
            ExcRaise(code);
    }
}

void cnf_read_partner_list(uint32_t kind, CnfBlock *block) {
    const bool pull = kind == CNF_PULL;
    // Taken once for the whole list. Partners with the same SpTime then get exactly equal delays,
    // which cnf_link_partner needs in order to chain them.
    uint32_t time_of_day = pull ? CnfTimeOfDay() : 0;
    REGISTRY_HANDLE *list = nullptr;
    if (uint32_t e =
            T_RegOpenKeyEx(CnfPartnersKey, pull ? "Pull" : "Push", 0, ACCESS_READ, &list)) {
        EvtLog(e, EVT_TYPE_INFORMATION, pull ? 0xC001103Fu : 0xC0011040u, MSC_HERE, nullptr);
        return;
    }
    uint32_t count = 0, values = 0;
    cnf_query_key_info(list, pull ? 5 : 6, &count, &values);
    if (count == 0) {
        detail(pull ? 0xC0011088u : 0xC0011089u, block, __LINE__);
        close_or_raise(list);
        return;
    }
    uint32_t init_time = 1;
    read_dword(list, "InitTimeReplication", &init_time);
    // One extra record is for the end marker. The count is fixed before the enumeration, and the
    // loop stops at that many accepted partners, so subkeys added meanwhile cannot overrun the
    // array.
    auto *records =
        static_cast<PartnerRecord *>(MscAlloc((count + 1) * sizeof(PartnerRecord), nullptr));
    uint32_t v = 0;
    if (pull) {
        // Stored before any record is filled because cnf_link_partner searches from this pointer.
        block->PullPartners = records;
        v = 3;
        read_dword(list, "CommRetryCount", &v);
        block->CommRetryCount = v;
    } else {
        v = 0;
        read_dword(list, "RplOnAddressChg", &v);
        block->RplOnAddressChg = v ? 1 : 0;
        v = 1;
        read_dword(list, "PropNetUpdNtf", &v);
        block->PropNetUpdNtf = v;
        block->PushPartners = records;
        block->PushPartnersWithUpdateCount = 0;
    }
    uint32_t accepted = 0;
    for (uint32_t i = 0; accepted < count; i++) {
        char name[CNF_SUBKEY_NAME_MAX + 1];
        uint32_t size = sizeof name;
        uint32_t e = T_RegEnumKeyEx(list, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (e == REG_ERROR_MORE_DATA)
            continue; // longer than any address
        if (e)
            break;
        // The slot advances only when a partner is accepted. Passed-over subkeys therefore leave
        // no gaps, and the array stays contiguous up to its end marker.
        PartnerRecord *r = &records[accepted];
        uint32_t ip = 0;
        if (!dotted_quad(name, &ip)) {
            OZK_TRACE("configuration: partner key %s is not an address, passed over\n", name);
            continue;
        }
        // The server's own address is not taken as a partner.
        if (ip == WinsLocalAddress.IpAddress)
            continue;
        *r = PartnerRecord{};
        r->Generation = block->Generation;
        r->Block = block;
        r->Kind = kind;
        r->Address = WinsAddress{4, ip, 0};
        REGISTRY_HANDLE *sub = nullptr;
        if (uint32_t oe = T_RegOpenKeyEx(list, name, 0, ACCESS_READ, &sub)) {
            EvtLog(oe, EVT_TYPE_ERROR, pull ? 0xC0011077u : 0xC0011078u, MSC_HERE, nullptr);
            // One partner that cannot be opened discards the whole list. The block's pointer is
            // cleared before the raise, since the block lives on after cnf_read_partners absorbs
            // the exception.
            MscFree(records);
            if (pull) {
                block->PullPartners = nullptr;
                block->PullPartnerCount = 0;
            } else {
                block->PushPartners = nullptr;
                block->PushPartnerCount = 0;
                block->PushPartnersWithUpdateCount = 0;
            }
            T_RegCloseKey(list);
            ExcRaise(CNF_EXC_PARTNER_OPEN);
        }
        if (!pull) {
            r->SpTimeGiven = 0;
            if (!read_dword(sub, "UpdateCount", &v)) {
                r->UpdateCount = CNF_NOT_GIVEN;
                detail(0xC001107Bu, block, __LINE__);
            } else {
                r->LastNotifiedVersion = 0;
                if (CnfRelaxedLimits)
                    v = v == 0 ? 1 : v;
                else if (v < 20)
                    v = 20;
                // At least 20, or at least 1 under relaxed limits: a stored 5 becomes 20 normally
                // and stays 5 when relaxed.
                r->UpdateCount = v;
                block->PushPartnersWithUpdateCount++;
            }
        } else {
            cnf_read_sptime(sub, r, time_of_day);
            if (!read_dword(sub, "TimeInterval", &v)) {
                r->TimeInterval = CNF_NOT_GIVEN;
                detail(0xC0011079u, block, __LINE__);
            } else {
                // The floor of 600 applies even under relaxed limits. Only intervals really given
                // feed MaxPullInterval, so CNF_NOT_GIVEN cannot distort the tombstone floors.
                r->TimeInterval = v < 600 ? 600 : v;
                if (r->TimeInterval > block->MaxPullInterval)
                    block->MaxPullInterval = r->TimeInterval;
            }
            v = 0;
            read_dword(sub, "MemberPrecedence", &v);
            r->MemberPrecedence = v ? 1 : 0;
        }
        v = 0;
        read_dword(sub, "OnlyDynRecs", &v);
        r->OnlyDynRecs = v;
        if (uint32_t ce = T_RegCloseKey(sub)) {
            EvtLog(ce, EVT_TYPE_ERROR, 0xC001107Cu, MSC_HERE, nullptr);
            T_RegCloseKey(list);
            ExcRaise(CNF_EXC_KEY_CLOSE);
        }
        r->Replications = r->CommFailures = 0;
        memset(r->ReplicatorCounters, 0, sizeof r->ReplicatorCounters);
        r->Chained = 0;
        // Must follow the reading of the interval or update count and SpTime, which decide the
        // chain.
        cnf_link_partner(block, r);
        r->Temporary = 0;
        accepted++;
    }
    // Walkers such as cnf_reset_push_baseline stop at this address. It cannot be mistaken for a
    // partner, as dotted_quad refuses it.
    records[accepted] = PartnerRecord{};
    records[accepted].Address = WinsAddress{4, CNF_END_MARKER, 0};
    if (pull) {
        block->PullPartnerCount = accepted;
        block->PullInitTimeReplication = init_time;
    } else {
        block->PushPartnerCount = accepted;
        block->PushInitTimeReplication = init_time;
    }
    close_or_raise(list);
}

void cnf_read_png(CnfBlock *block) {
    uint32_t type = 0, size = 0;
    char probe[1];
    // Queried with a size of zero to learn the length: a value with data answers that more room is
    // needed and sets size. Any other answer leaves the block's existing list alone.
    if (T_RegQueryValueEx(CnfPartnersKey, "PersonaNonGrata", nullptr, &type, probe, &size) !=
        REG_ERROR_MORE_DATA)
        return;
    if (block->PersonaNonGrata)
        MscFree(block->PersonaNonGrata);
    block->PersonaNonGrata = nullptr;
    block->PersonaNonGrataCount = 0;
    if (type != REG_MULTI_SZ)
        return;
    char *buffer = static_cast<char *>(MscAlloc(size + 1, nullptr));
    uint32_t got = size;
    // Fails if the value has grown since the length was asked for; the list then stays empty.
    if (T_RegQueryValueEx(CnfPartnersKey, "PersonaNonGrata", nullptr, &type, buffer, &got) != 0 ||
        got > size) {
        MscFree(buffer);
        return;
    }
    buffer[got] = '\0'; // the value's own terminators are not trusted
    const char *strings[CNF_MAX_PNG];
    uint32_t n = 0;
    // Strings follow each other, each ended by a zero byte. The walk stops at an empty string, at
    // the end of the data or after CNF_MAX_PNG entries, and further ones are ignored.
    for (const char *p = buffer; p < buffer + got && *p && n < CNF_MAX_PNG; p += strlen(p) + 1)
        strings[n++] = p;
    // At least one element is requested, so that no zero-sized allocation is made.
    auto *list = static_cast<WinsAddress *>(MscAlloc((n ? n : 1) * sizeof(WinsAddress), nullptr));
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ip = 0;
        if (dotted_quad(strings[i], &ip))
            list[kept++] = WinsAddress{4, ip, 0};
    }
    MscFree(buffer);
    if (!kept) {
        MscFree(list);
        return;
    }
    // Ordered by numeric address; duplicates are kept and end up side by side.
    qsort(list, kept, sizeof *list, compare_for_sort);
    block->PersonaNonGrata = list;
    block->PersonaNonGrataCount = kept;
}

void cnf_read_sptime(REGISTRY_HANDLE *key, PartnerRecord *record, uint32_t time_of_day) {
    ExcEnter {
        record->SpTimeGiven = 0;
        char text[CNF_SPTIME_MAX + 1];
        uint32_t type = 0, size = CNF_SPTIME_MAX;
        if (T_RegQueryValueEx(key, "SpTime", nullptr, &type, text, &size) == 0 && type == REG_SZ &&
            size <= CNF_SPTIME_MAX) {
            text[size] = '\0';
            unsigned hours = 0, minutes = 0, seconds = 0;
            // Trailing parts may be left out, since the variables start at zero: "10" means
            // 10:00:00 and "10:30" means 10:30:00.
            if (sscanf(text, "%u:%u:%u", &hours, &minutes, &seconds) < 1)
                EvtLog(0, EVT_TYPE_ERROR, 0xC0011043u, MSC_HERE, nullptr);
            if (hours < 24 && minutes < 60 && seconds < 60) {
                // The wait until the next occurrence of that time. At 22:00 (79200) an SpTime of
                // 01:30 (5400) gives -73800, and adding 86400 makes 12600, or three and a half
                // hours. An SpTime equal to the present second gives 0.
                int64_t delay = (int64_t)hours * 3600 + minutes * 60 + seconds - time_of_day;
                if (delay < 0)
                    delay += 86400;
                record->SpTimeDelay = (uint32_t)delay;
                record->SpTimeGiven = 1;
            }
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC00110A4u, MSC_HERE, nullptr);
    }
}

// Joins partners that can be handled together: the same pull interval or update count, and no two
// differing SpTime delays. With intervals 600, 1800 and 600 the third is linked behind the first.
// The links point into the array, so it must not be moved afterwards.
void cnf_link_partner(CnfBlock *block, PartnerRecord *record) {
    const bool pull = record->Kind == CNF_PULL;
    PartnerRecord *first = pull ? block->PullPartners : block->PushPartners;
    record->Next = nullptr;
    for (PartnerRecord *p = first; p && p < record; p++) {
        bool same =
            pull ? p->TimeInterval == record->TimeInterval : p->UpdateCount == record->UpdateCount;
        if (!same ||
            (p->SpTimeGiven && record->SpTimeGiven && p->SpTimeDelay != record->SpTimeDelay))
            continue;
        // The match may already be part of a chain; following Next to its end keeps the order of
        // the array.
        PartnerRecord *last = p;
        while (last->Next)
            last = last->Next;
        last->Next = record;
        // Marks a record reached through another one. Heads of chains keep 0, so a walk over the
        // array can tell them apart.
        record->Chained = 1;
        return;
    }
}

PartnerRecord *cnf_next_partner(PartnerRecord *record, uint32_t how) {
    // Steps through the array and may return the end marker, which the caller has to test for. A
    // how of 2 ends the walk after one record; other values follow the chain until null.
    if (how == 1)
        return record + 1;
    if (how == 2)
        return nullptr;
    return record->Next;
}

// Records start with LastNotifiedVersion 0. This moves those with an update count to the present
// counter, so that a comparison with it starts from now. A null list is accepted.
void cnf_reset_push_baseline(CnfBlock *block) {
    uint64_t counter = NmsDbGetVersionCounter();
    for (PartnerRecord *p = block->PushPartners; p && p->Address.IpAddress != CNF_END_MARKER; p++)
        if (p->UpdateCount != CNF_NOT_GIVEN)
            p->LastNotifiedVersion = counter;
}
