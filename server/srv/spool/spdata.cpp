// Printer data: the values of a printer's "PrinterDriverData" key, kept in UTF-16 as clients
// send them, and on a server handle a fixed set of spooler-wide values plus three computed ones.
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

#include "codeset/qvulang.h"
#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "svc/srvreg.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

bool fail(uint32_t err) {
    SetLastError(err);
    return false;
}

// The server-wide values and the key each lives in (0 Print, 1 Printers, 2 Providers).
const struct {
    const char *name;
    int key;
} kServerValues[] = {
    {"DefaultSpoolDirectory", 1}, {"PortThreadPriority", 0}, {"SchedulerThreadPriority", 0},
    {"BeepEnabled", 0},           {"NetPopup", 2},           {"EventLog", 2},
    {"MajorVersion", 0},          {"MinorVersion", 0},
};

const std::string *server_key(const char *name) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g)
        return nullptr;
    for (const auto &v : kServerValues)
        if (strcmp(v.name, name) == 0)
            return v.key == 0   ? &g->print_key
                   : v.key == 1 ? &g->printers_key_path
                                : &g->providers_key;
    return nullptr;
}

bool is_server(const SpoolerHandle *h) {
    return h->kind & SPH_SERVER;
}

// The printer's data key, opened on the handle's first printer-data call.
bool data_key(SpoolerHandle *h, REGISTRY_HANDLE **key) {
    if (!h->printer)
        return fail(6);
    if (!h->printer->driver_data_key) {
        if (uint32_t rc = SpoolerOpenPrinterDataKey(h->printer))
            return fail(rc);
    }
    *key = h->printer->driver_data_key;
    return true;
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

} // namespace

uint32_t SpoolerOpenPrinterDataKey(SpoolerPrinter *p) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g || !g->printers_key)
        return 1906;
    if (p->name.empty())
        return 6;
    REGISTRY_HANDLE *key = nullptr, *data = nullptr;
    uint32_t rc = T_RegCreateKeyEx(g->printers_key, p->name.c_str(), 0, nullptr, 0, 0x2001F,
                                   nullptr, &key, nullptr);
    if (rc)
        return rc;
    rc =
        T_RegCreateKeyEx(key, "PrinterDriverData", 0, nullptr, 0, 0x2001F, nullptr, &data, nullptr);
    if (rc) {
        T_RegCloseKey(key);
        return rc;
    }
    if (p->key)
        T_RegCloseKey(p->key);
    p->key = key;
    p->driver_data_key = data;
    return 0;
}

int SpoolerGetPrinterData(SpoolerHandle *h, const char *value, uint32_t *type, unsigned char *data,
                          uint32_t size, uint32_t *needed) {
    if (!SpoolerCheckHandle(h, 0))
        return 0;
    if (is_server(h)) {
        if (const std::string *path = server_key(value)) {
            REGISTRY_HANDLE *k = nullptr;
            uint32_t rc = T_RegOpenKeyEx(srvreg_hklm(), path->c_str(), 0, 0xF003F, &k);
            if (rc)
                return fail(rc);
            *needed = size;
            rc = T_RegQueryValueInMicrosoftFormat(k, value, nullptr, type, data, needed);
            T_RegCloseKey(k);
            return rc == 0 || fail(rc);
        }
        if (strcmp(value, "PortThreadPriorityDefault") == 0 ||
            strcmp(value, "SchedulerThreadPriorityDefault") == 0) {
            *type = REG_DWORD;
            *needed = 4;
            if (!data || size < 4)
                return fail(234);
            memset(data, 0, 4);
            return 1;
        }
        if (strcmp(value, "Architecture") == 0) {
            *type = REG_SZ;
            *needed = 30;
            if (!data || size < 30)
                return fail(234);
            uint16_t wide[15];
            uint32_t bytes = 0;
            if (MbsCharToUnicodeString(SPOOLER_DEFAULT_ENVIRONMENT, wide, sizeof wide, &bytes) !=
                    0 ||
                bytes + 2 > 30)
                return fail(87);
            for (uint32_t k = 0; k <= bytes / 2; k++) {
                uint16_t c = k < bytes / 2 ? wide[k] : 0;
                data[2 * k] = uint8_t(c);
                data[2 * k + 1] = uint8_t(c >> 8);
            }
            return 1;
        }
        return fail(87);
    }
    REGISTRY_HANDLE *k = nullptr;
    if (!data_key(h, &k))
        return 0;
    *needed = size;
    uint32_t rc = T_RegQueryValueInMicrosoftFormat(k, value, nullptr, type, data, needed);
    return rc == 0 || fail(rc);
}

int SpoolerSetPrinterData(SpoolerHandle *h, const char *value, uint32_t type,
                          const unsigned char *data, uint32_t size) {
    if (!SpoolerCheckHandle(h, 0))
        return 0;
    if (is_server(h)) {
        char user[300];
        if (!SpoolerAccessCheck(0, 0x1, SpoolerCallerName(user, sizeof user), "/print", nullptr,
                                nullptr, nullptr))
            return fail(5);
        const std::string *path = server_key(value);
        if (!path)
            return fail(87);
        REGISTRY_HANDLE *k = nullptr;
        uint32_t rc = T_RegOpenKeyEx(srvreg_hklm(), path->c_str(), 0, 0xF003F, &k);
        if (rc)
            return fail(rc);
        rc = T_RegSetValueInMicrosoftFormat(k, value, 0, type, data, size);
        T_RegCloseKey(k);
        // The words the other processes read follow the value, when it holds a whole word.
        SpoolerGlobals *g = SpoolerGetGlobals();
        if (data && size >= 4) {
            uint32_t word = get32(data);
            if (strcmp(value, "EventLog") == 0) {
                g->event_log = word;
                if (Scnts)
                    shm_put32(Scnts + SC_PRINTLOGMASK, word);
            } else if (strcmp(value, "NetPopup") == 0) {
                g->net_popup = word;
                if (Scnts)
                    shm_put32(Scnts + SC_NETPOPUP, word);
            }
        }
        return rc == 0 || fail(rc);
    }
    if (!SpoolerHasAccess(0x4, h))
        return fail(5);
    REGISTRY_HANDLE *k = nullptr;
    if (!data_key(h, &k))
        return 0;
    uint32_t rc = T_RegSetValueInMicrosoftFormat(k, value, 0, type, data, size);
    if (rc)
        return fail(rc);
    return SpoolerSavePrinter(h->printer, 2);
}

int SpoolerEnumPrinterData(SpoolerHandle *h, uint32_t index, char *value, uint32_t value_size,
                           uint32_t *value_needed, uint32_t *type, unsigned char *data,
                           uint32_t data_size, uint32_t *data_needed) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (h->printer && (h->printer->status & 0x40))
        return fail(1906);
    REGISTRY_HANDLE *k = nullptr;
    if (!data_key(h, &k))
        return 0;
    if (value_size == 0 && data_size == 0) {
        uint32_t values = 0, longest_name = 0, longest_data = 0;
        uint32_t rc = T_RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &values, &longest_name, &longest_data, nullptr, nullptr);
        if (rc)
            return fail(rc);
        if (values == 0)
            return fail(2);
        *value_needed = 2 * (longest_name + 1);
        *data_needed = longest_data;
        return 1;
    }
    *value_needed = value_size;
    *data_needed = data_size;
    // The name arrives in the local code set and goes out in UTF-16, within the caller's bytes.
    std::vector<char> name(value_size + 1, 0);
    MBSCHAR_STRING head = {0, uint16_t(value_size > 0xFFFF ? 0xFFFF : value_size), name.data()};
    uint32_t rc = T_RegEnumValueInMicrosoftFormat(k, index, name.data(), &head, nullptr, type, data,
                                                  data_needed);
    if (rc)
        return fail(rc);
    name[value_size] = 0;
    std::vector<uint16_t> wide(value_size / 2 + 1);
    uint32_t bytes = 0;
    if (MbsCharToUnicodeString(name.data(), wide.data(), uint32_t(2 * wide.size()), &bytes) != 0 ||
        bytes + 2 > value_size)
        return fail(234);
    for (uint32_t c = 0; c <= bytes / 2; c++) {
        uint16_t w = c < bytes / 2 ? wide[c] : 0;
        value[2 * c] = char(w & 0xFF);
        value[2 * c + 1] = char(w >> 8);
    }
    *value_needed = bytes + 2;
    return 1;
}

int SpoolerDeletePrinterData(SpoolerHandle *h, const char *value) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (!SpoolerHasAccess(0x4, h))
        return fail(5);
    REGISTRY_HANDLE *k = nullptr;
    if (!data_key(h, &k))
        return 0;
    uint32_t rc = T_RegDeleteValue(k, value);
    return rc == 0 || fail(rc);
}
