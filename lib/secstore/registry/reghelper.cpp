// Typed registry helpers: strings, UNIX paths, string lists and bounded numbers with a default,
// the bad stored values reported as server events, and writers that create the key path.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"

namespace {

constexpr NTSTATUS kInvalidParameter = 0xC000000Du;
constexpr NTSTATUS kNoResources = 0xC0000205u;
constexpr NTSTATUS kUnsuccessful = 0xC0000001u;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kEventBuffer = 2048;

const char GenericClassName[] = "";

// Writes the event with the strings packed into the 2048-byte work buffer; long strings are cut
// so that every one keeps its NUL. kNoResources when the buffer cannot be had.
NTSTATUS report(uint32_t event, const char *const *strings, uint32_t count, const void *data,
                uint32_t data_length) {
    char *buf = (char *)lmmalloc(kEventBuffer);
    if (!buf)
        return kNoResources;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t room = kEventBuffer - pos;
        uint32_t share = room / (count - i);
        const char *s = strings[i] ? strings[i] : "";
        size_t n = strlen(s);
        if (n + 1 > share)
            n = share ? share - 1 : 0;
        memcpy(buf + pos, s, n);
        buf[pos + n] = 0;
        pos += uint32_t(n) + 1;
    }
    SrvErrorLogWrite(event, data, data_length, buf, count);
    lmfree(buf);
    return kInvalidParameter;
}

void use_default(char *buffer, uint32_t size, const char *def) {
    if (!buffer || !size)
        return;
    buffer[size - 1] = 0;
    strncpy(buffer, def ? def : "", size - 1);
}

// Steps 1 to 4 shared by the string readers: 1 when a value was read into the buffer (its type
// in *type, its length in *length), else the result to return with the default in place.
int read_value(REGISTRY_HANDLE *key, const char *key_name, const char *value_name, const char *def,
               char *buffer, uint32_t size, uint32_t *type, uint32_t *length, NTSTATUS *result) {
    *result = 0;
    if (!key || !buffer || !size) {
        use_default(buffer, size, def);
        return 0;
    }
    uint32_t len = size;
    uint32_t rc = T_RegQueryValueEx(key, value_name, nullptr, type, buffer, &len);
    if (rc == kMoreData) {
        const char *s[2] = {value_name, key_name};
        *result = report(6504, s, 2, nullptr, 0);
        use_default(buffer, size, def);
        return 0;
    }
    if (rc != 0) {
        use_default(buffer, size, def);
        return 0;
    }
    if (len > size)
        len = size;
    *length = len;
    return 1;
}

NTSTATUS wrong_type(const char *key_name, const char *value_name, const char *def, char *buffer,
                    uint32_t size) {
    const char *s[2] = {value_name, key_name};
    NTSTATUS st = report(6503, s, 2, nullptr, 0);
    use_default(buffer, size, def);
    return st;
}

// A stored text always ends inside the caller's buffer.
void terminate(char *buffer, uint32_t size, uint32_t length) {
    buffer[length < size ? length : size - 1] = 0;
}

} // namespace

extern "C" {

NTSTATUS QvuRegQueryString(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                           const char *def, char *buffer, uint32_t size) {
    uint32_t type = 0, len = 0;
    NTSTATUS st;
    if (!read_value(key, key_name, value_name, def, buffer, size, &type, &len, &st))
        return st;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return wrong_type(key_name, value_name, def, buffer, size);
    terminate(buffer, size, len);
    return 0;
}

NTSTATUS QvuRegQueryUnixPath(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                             const char *def, char *buffer, uint32_t size) {
    uint32_t type = 0, len = 0;
    NTSTATUS st;
    if (!read_value(key, key_name, value_name, def, buffer, size, &type, &len, &st))
        return st;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return wrong_type(key_name, value_name, def, buffer, size);
    terminate(buffer, size, len);
    size_t drop = 0;
    if (strncasecmp(buffer, "C:", 2) == 0)
        drop = 2;
    else if (strncasecmp(buffer, "%SystemRoot%", 12) == 0)
        drop = 12;
    if (drop)
        memmove(buffer, buffer + drop, strlen(buffer + drop) + 1);
    for (char *p = buffer; *p; p++)
        if (*p == '\\')
            *p = '/';
    return 0;
}

NTSTATUS QvuRegQueryMultiString(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                                const char *def, char separator, char *buffer, uint32_t size) {
    uint32_t type = 0, len = 0;
    NTSTATUS st;
    if (!read_value(key, key_name, value_name, def, buffer, size, &type, &len, &st))
        return st;
    if (type != REG_MULTI_SZ)
        return wrong_type(key_name, value_name, def, buffer, size);
    if (len >= 3)
        for (uint32_t i = 0; i < len - 2; i++)
            if (buffer[i] == 0)
                buffer[i] = separator;
    buffer[size - 1] = 0;
    return 0;
}

NTSTATUS QvuRegQueryDword(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                          uint32_t minimum, uint32_t maximum, uint32_t def, uint32_t *value) {
    *value = def;
    if (!key)
        return 0;
    uint8_t b[4];
    uint32_t type = 0, len = sizeof b;
    uint32_t rc = T_RegQueryValueEx(key, value_name, nullptr, &type, b, &len);
    if (rc != 0 && rc != kMoreData)
        return 0;
    const char *names[2] = {value_name, key_name};
    if (rc == 0 && type == REG_DWORD && len == 4) {
        uint32_t v;
        memcpy(&v, b, 4);
        if (v >= minimum && v <= maximum) {
            *value = v;
            return 0;
        }
        char lo[12], hi[12], df[12];
        snprintf(lo, sizeof lo, "%u", minimum);
        snprintf(hi, sizeof hi, "%u", maximum);
        snprintf(df, sizeof df, "%u", def);
        const char *s[5] = {value_name, key_name, lo, hi, df};
        return report(6502, s, 5, b, 4);
    }
    return report(6503, names, 2, nullptr, 0);
}

NTSTATUS QvuRegSetGeneric(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                          uint32_t type, const void *data, uint32_t size) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t disposition = 0;
    if (T_RegCreateKeyEx(parent, path, 0, GenericClassName, 0, REG_KEY_ALL_ACCESS, nullptr, &key,
                         &disposition) != 0)
        return kUnsuccessful;
    uint32_t rc = T_RegSetValueEx(key, value_name, 0, type, data, size);
    T_RegCloseKey(key);
    return rc ? kUnsuccessful : 0;
}

NTSTATUS QvuRegSetString(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                         const char *text) {
    return QvuRegSetGeneric(parent, path, value_name, REG_SZ, text, uint32_t(strlen(text) + 1));
}

NTSTATUS QvuRegSetMultiString(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                              char separator, const char *text) {
    size_t n = strlen(text);
    if (n + 2 > 0xFFFFFFFFu)
        return kNoResources;
    char *list = (char *)lmcalloc(1, n + 2);
    if (!list)
        return kNoResources;
    memcpy(list, text, n);
    for (size_t i = 0; i < n; i++)
        if (list[i] == separator)
            list[i] = 0;
    NTSTATUS st = QvuRegSetGeneric(parent, path, value_name, REG_MULTI_SZ, list, uint32_t(n + 2));
    lmfree(list);
    return st;
}

NTSTATUS QvuRegSetDword(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                        uint32_t number) {
    uint8_t b[4];
    memcpy(b, &number, 4);
    return QvuRegSetGeneric(parent, path, value_name, REG_DWORD, b, 4);
}

} // extern "C"
