// The spooler's global record: built once at process start from the server's names, the share
// "print$", the environment keys of the Print registry tree, the built-in form names and the
// Providers values; and the lookups every spooler unit shares.
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "core/scnts.h"
#include "secstore/share.h"
#include "svc/srvreg.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <new>

namespace {

// Builds the spooler's single SpoolerGlobals record and answers lookups from it. SpoolerInitialize
// publishes the record in g_spool as soon as it is allocated and then fills it step by step, so a
// failing step can hand everything built so far to SpoolerTeardown. g_initialised turns true only
// after the last step. The lookups return pointers into the record, which die with
// SpoolerTeardown, and nothing here takes a lock.
SpoolerGlobals *g_spool;
bool g_initialised;

const char kPrintKey[] = "System\\CurrentControlSet\\Control\\Print";

void free_environments(SpoolerGlobals *g) {
    while (SpoolerEnvironment *e = g->environments) {
        g->environments = e->next;
        if (e->key)
            T_RegCloseKey(e->key);
        delete e;
    }
}

// Environment keys that have a REG_SZ "Directory", pushed at the head: the list ends up in
// reverse enumeration order. Returns 0 or the last error to fail with.
uint32_t load_environments(SpoolerGlobals *g) {
    // Opens the Printers key for reading and writing, creating it if absent. It stays open in the
    // globals until SpoolerTeardown; the failure paths below close it and null the field so that
    // it is not closed twice.
    uint32_t rc = T_RegCreateKeyEx(srvreg_hklm(), g->printers_key_path.c_str(), 0, nullptr, 0,
                                   0x2001F, nullptr, &g->printers_key, nullptr);
    if (rc != 0) {
        g->printers_key = nullptr;
        return rc;
    }
    REGISTRY_HANDLE *envs = nullptr;
    if (T_RegOpenKeyEx(srvreg_hklm(), g->environments_key.c_str(), 0, 0x20019, &envs) != 0) {
        T_RegCloseKey(g->printers_key);
        g->printers_key = nullptr;
        return 1805;
    }
    for (uint32_t i = 0;; i++) {
        char name[260];
        // In and out parameter: reset for each pass, since the call replaces it with the length of
        // the name it returned.
        uint32_t size = sizeof name;
        if (T_RegEnumKeyEx(envs, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        name[sizeof name - 1] = 0;
        REGISTRY_HANDLE *key = nullptr;
        if (T_RegOpenKeyEx(envs, name, 0, 0x20019, &key) != 0)
            continue;
        char dir[260];
        // One byte is held back for the terminator, as registry data need not end in a zero: 10
        // bytes read put it at dir[10].
        uint32_t type = 0, dsize = sizeof dir - 1;
        if (T_RegQueryValueEx(key, "Directory", nullptr, &type, dir, &dsize) != 0 ||
            type != REG_SZ) {
            T_RegCloseKey(key);
            continue;
        }
        dir[dsize < sizeof dir ? dsize : sizeof dir - 1] = 0;
        auto *e = new (std::nothrow) SpoolerEnvironment{};
        // Only this environment is dropped; the load still succeeds if the list holds another.
        if (!e) {
            T_RegCloseKey(key);
            SetLastError(14);
            continue;
        }
        e->name = name;
        e->directory = dir;
        e->key = key;
        e->next = g->environments;
        g->environments = e;
    }
    T_RegCloseKey(envs);
    if (!g->environments) {
        T_RegCloseKey(g->printers_key);
        g->printers_key = nullptr;
        return 1805;
    }
    return 0;
}

uint32_t read_dword(REGISTRY_HANDLE *key, const char *name, uint32_t *out) {
    uint32_t type = 0, v = 0, size = sizeof v;
    uint32_t rc = T_RegQueryValueEx(key, name, nullptr, &type, &v, &size);
    // A value of another type or size counts as invalid data (13), and *out is written only on
    // success, so the caller's default survives.
    if (rc == 0 && (type != REG_DWORD || size != 4))
        rc = 13;
    if (rc == 0)
        *out = v;
    return rc;
}

} // namespace

// Puts the canonical name first, then each distinct IPv4 address as text. On failure the list is
// empty.
bool SpoolerGetHostNames(std::vector<std::string> *names) {
    names->clear();
    char host[256];
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    host[sizeof host - 1] = 0;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    names->push_back(res->ai_canonname ? res->ai_canonname : host);
    for (addrinfo *a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        auto *sin = reinterpret_cast<sockaddr_in *>(a->ai_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        // With no socket type in the hints, getaddrinfo can return one address several times, so
        // repeats are filtered.
        bool seen = false;
        for (auto &n : *names)
            seen = seen || n == text;
        if (!seen)
            names->push_back(text);
    }
    freeaddrinfo(res);
    return true;
}

extern "C" int SpoolerInitialize(void) {
    if (g_initialised)
        return 1;
    const char *unc = getuncozkname();
    if (!unc || !*unc)
        return 0;
    auto *g = new (std::nothrow) SpoolerGlobals{};
    if (!g) {
        SetLastError(14);
        return 0;
    }
    g_spool = g;
    g->tag = SPOOLER_GLOBALS_TAG;
    g->server_name = unc;
    for (char &c : g->server_name)
        c = char(toupper(static_cast<unsigned char>(c)));

    SHAREENTRY *se = Share_se_alloc();
    if (!se) {
        SetLastError(14);
        SpoolerTeardown();
        return 0;
    }
    int found = Share_read_sharename("print$", se);
    if (found == 1)
        g->driver_root = se->physname;
    // Freed before found is tested, so success and failure both release it.
    Share_se_free(se);
    if (found != 1) {
        SpoolerTeardown();
        return 0;
    }

    // load_environments reads printers_key_path and environments_key, so the paths must be set
    // first.
    g->print_key = kPrintKey;
    g->printers_key_path = std::string(kPrintKey) + "\\Printers";
    g->monitors_key = std::string(kPrintKey) + "\\Monitors";
    g->environments_key = std::string(kPrintKey) + "\\Environments";
    g->providers_key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Providers";
    g->driver_share = "print$";
    g->forms_key = std::string(kPrintKey) + "\\Forms";

    if (uint32_t rc = load_environments(g)) {
        SetLastError(rc);
        SpoolerTeardown();
        return 0;
    }

    for (int i = 0; i < SPOOLER_FORM_COUNT && i < SPOOLER_FORM_SLOTS; i++) {
        char name[32];
        if (LoadString("localspl.dll", uint32_t(SPOOLER_FORM_FIRST + i), name, sizeof name) <= 0) {
            // Saved across SpoolerTeardown, whose registry calls could replace the error.
            uint32_t err = GetLastError();
            SpoolerTeardown();
            SetLastError(err);
            return 0;
        }
        g->form_names[i] = name;
    }

    char *text = nullptr;
    // The allocate-buffer flag in 0x1900 makes the call store a new buffer's address in text,
    // hence the cast and the lmfree below.
    uint32_t n =
        FormatMessage(0x1900, "qvumsg.dll", 6548, 0, reinterpret_cast<char *>(&text), 260, nullptr);
    if (n > 0 && text) {
        std::string t(text, n);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        g->default_driver_text = t;
    }
    if (text)
        lmfree(text);
    if (g->default_driver_text.empty())
        g->default_driver_text = SPOOLER_DEFAULT_DRIVER_TEXT;

    // A missing or malformed value leaves the shared word as it was.
    g->event_log = Scnts ? shm_get32(Scnts + SC_PRINTLOGMASK) : 0;
    g->net_popup = 0;
    REGISTRY_HANDLE *prov = nullptr;
    if (T_RegOpenKeyEx(srvreg_hklm(), g->providers_key.c_str(), 0, REG_KEY_ALL_ACCESS, &prov) ==
        0) {
        if (read_dword(prov, "EventLog", &g->event_log) == 0 && Scnts)
            shm_put32(Scnts + SC_PRINTLOGMASK, g->event_log);
        if (read_dword(prov, "NetPopup", &g->net_popup) == 0 && Scnts)
            shm_put32(Scnts + SC_NETPOPUP, g->net_popup);
        T_RegCloseKey(prov);
    }

    // Host names are optional: a failed lookup leaves an empty list and startup still succeeds.
    if (!SpoolerGetHostNames(&g->host_names))
        g->host_names.clear();

    g_initialised = true;
    return 1;
}

SpoolerGlobals *SpoolerGetGlobals(void) {
    return g_spool;
}

// Linear search with an exact, case-sensitive match; null when there is no record, name or match.
SpoolerEnvironment *SpoolerFindEnvironment(const char *name) {
    if (!g_spool || !name)
        return nullptr;
    for (SpoolerEnvironment *e = g_spool->environments; e; e = e->next)
        if (e->name == name)
            return e;
    return nullptr;
}

const char *SpoolerFormName(uint32_t msgno) {
    // Numbers run from SPOOLER_FORM_FIRST up to, not including, SPOOLER_FORM_FIRST +
    // SPOOLER_FORM_SLOTS; a slot that was not filled is empty and also gives null.
    if (!g_spool || msgno < SPOOLER_FORM_FIRST || msgno >= SPOOLER_FORM_FIRST + SPOOLER_FORM_SLOTS)
        return nullptr;
    const std::string &s = g_spool->form_names[msgno - SPOOLER_FORM_FIRST];
    return s.empty() ? nullptr : s.c_str();
}

// Also used to undo a partial SpoolerInitialize, so it accepts any fill state; without a record it
// does nothing, and afterwards SpoolerInitialize can run again.
void SpoolerTeardown(void) {
    SpoolerGlobals *g = g_spool;
    if (!g)
        return;
    free_environments(g);
    if (g->printers_key)
        T_RegCloseKey(g->printers_key);
    delete g;
    g_spool = nullptr;
    g_initialised = false;
}
