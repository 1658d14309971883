// The local registry API: Win32-shaped calls over the Internal* operations, each one complete
// transaction. Names and string data are in the server code set here; string values are kept in
// the registry as UTF-16LE and converted on the way in and out, except by the
// InMicrosoftFormat variants.
#include "regint.h"

#include "core/alloc.h"
#include "codeset/qvulang.h"

#include <string.h>

using namespace reg;

namespace {

const uint32_t T_LOCK = REG_LOCK | REG_UNLOCK;

bool string_type(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}

// A counted string over a caller's text; false when the text is longer than a count can say.
bool init_name(MBSCHAR_STRING *s, const char *text) {
    if (text && strlen(text) > 0xFFFE)
        return false;
    RtlInitMbsCharString(s, text);
    return true;
}

// UTF-16 data of D bytes (an odd last byte is dropped) in the server code set, always ending
// with a NUL; null on failure. *out_len counts the NUL.
char *utf16_to_mbs(const unsigned char *in, uint32_t d, uint32_t *out_len) {
    const uint16_t *u = reinterpret_cast<const uint16_t *>(in);
    uint32_t units = d & ~1u;
    uint32_t need = units ? NtFixedUnicodeBufferToMbsBufferLength(u, units) : 0;
    char *out = static_cast<char *>(lmmalloc(size_t(need) + 1));
    if (!out)
        return nullptr;
    uint32_t n = 0;
    if (units && (NtFixedUnicodeBufferToMbsBuffer(u, units, out, need, &n, 0) != 0 || n > need)) {
        lmfree(out);
        return nullptr;
    }
    if (n == 0 || out[n - 1] != 0)
        out[n++] = 0;
    *out_len = n;
    return out;
}

uint32_t work_size(uint32_t s) {
    return s > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * s;
}

uint32_t query_value(REGISTRY_HANDLE *h, const char *name, uint32_t *reserved, uint32_t *type,
                     void *data, uint32_t *size, bool convert) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    if (reserved || (data && !size))
        return REG_ERROR_INVALID_PARAMETER;
    MBSCHAR_STRING vn;
    if (!init_name(&vn, name))
        return REG_ERROR_INVALID_PARAMETER;
    uint32_t t = 0;
    if (!data || *size == 0) {
        uint32_t sz = 0;
        uint32_t e = InternalRegQueryValue(T_LOCK, h, &vn, &t, nullptr, &sz, nullptr);
        if (e)
            return e;
        if (type)
            *type = t;
        if (size)
            *size = sz;
        return data && sz ? REG_ERROR_MORE_DATA : 0;
    }
    uint32_t s = *size;
    uint32_t ws = convert ? work_size(s) : s;
    unsigned char *work = static_cast<unsigned char *>(lmcalloc(1, ws));
    if (!work)
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    uint32_t dl = 0;
    uint32_t e = InternalRegQueryValue(T_LOCK, h, &vn, &t, work, &ws, &dl);
    if (e == 0 || e == REG_ERROR_MORE_DATA) {
        if (type)
            *type = t;
        *size = ws;
    }
    if (e == 0) {
        if (convert && string_type(t)) {
            uint32_t n;
            char *m = utf16_to_mbs(work, ws, &n);
            if (!m) {
                e = REG_ERROR_INVALID_PARAMETER;
            } else {
                if (n <= s)
                    memcpy(data, m, n);
                else
                    e = REG_ERROR_MORE_DATA;
                *size = n;
                lmfree(m);
            }
        } else if (ws <= s) {
            memcpy(data, work, ws);
        } else {
            e = REG_ERROR_MORE_DATA;
        }
    }
    lmfree(work);
    return e;
}

uint32_t set_value(REGISTRY_HANDLE *h, const char *name, uint32_t reserved, uint32_t type,
                   const void *data, uint32_t size, bool convert) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    MBSCHAR_STRING vn;
    if (reserved || (!data && size) || !init_name(&vn, name))
        return REG_ERROR_INVALID_PARAMETER;
    if (!convert || !string_type(type) || size == 0)
        return InternalRegSetValue(T_LOCK, h, &vn, type, data, size);
    uint32_t ws = work_size(size);
    uint16_t *u = static_cast<uint16_t *>(lmmalloc(ws));
    if (!u)
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    uint32_t n = 0;
    uint32_t e;
    if (NtFixedMbsBufferToUnicodeBuffer(static_cast<const char *>(data), size, u, ws, &n, 0) != 0 ||
        n > ws)
        e = REG_ERROR_INVALID_PARAMETER;
    else
        e = InternalRegSetValue(T_LOCK, h, &vn, type, u, n);
    lmfree(u);
    return e;
}

} // namespace

uint32_t T_RegConnectRegistry(const char *, REGISTRY_HANDLE *key, REGISTRY_HANDLE **out) {
    if (!out)
        return REG_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (key == HKEY_LOCAL_MACHINE)
        return InternalOpenLocalMachine(T_LOCK, REG_KEY_ALL_ACCESS, out);
    if (key == HKEY_USERS)
        return InternalOpenUsers(T_LOCK, REG_KEY_ALL_ACCESS, out);
    return REG_ERROR_INVALID_HANDLE;
}

uint32_t T_RegCloseKey(REGISTRY_HANDLE *h) {
    InternalRegCloseKey(&h);
    return 0;
}

uint32_t T_RegOpenKeyEx(REGISTRY_HANDLE *h, const char *subkey, uint32_t, uint32_t access,
                        REGISTRY_HANDLE **out) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    if (!out)
        return REG_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    MBSCHAR_STRING s;
    if (!init_name(&s, subkey))
        return REG_ERROR_INVALID_PARAMETER;
    if (uint32_t e = CheckCanonicalKeyName(&s))
        return e;
    return InternalRegOpenKey(T_LOCK, h, &s, access, out);
}

uint32_t T_RegCreateKeyEx(REGISTRY_HANDLE *h, const char *subkey, uint32_t reserved,
                          const char *class_name, uint32_t options, uint32_t access,
                          const T_SECURITY_ATTRIBUTES *sa, REGISTRY_HANDLE **out,
                          uint32_t *disposition) {
    if (out)
        *out = nullptr;
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    if (reserved)
        return REG_ERROR_INVALID_PARAMETER;
    if (!subkey)
        return REG_ERROR_BADKEY;
    MBSCHAR_STRING s, c;
    if (!init_name(&s, subkey) || !init_name(&c, class_name))
        return REG_ERROR_INVALID_PARAMETER;
    if (uint32_t e = CheckCanonicalKeyName(&s))
        return e;
    RPC_SECURITY_ATTRIBUTES rpc = {};
    if (sa) {
        if (uint32_t e = TMapSAToRpcSA(sa, &rpc))
            return e;
    }
    uint32_t e = InternalRegCreateKey(T_LOCK, nullptr, h, &s, class_name ? &c : nullptr, options,
                                      access, sa ? &rpc : nullptr, out, disposition);
    lmfree(rpc.RpcSecurityDescriptor.lpSecurityDescriptor);
    return e;
}

uint32_t T_RegDeleteKey(REGISTRY_HANDLE *h, const char *subkey) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    MBSCHAR_STRING s;
    if (!init_name(&s, subkey))
        return REG_ERROR_INVALID_PARAMETER;
    if (uint32_t e = CheckCanonicalKeyName(&s))
        return e;
    return InternalRegDeleteKey(T_LOCK, h, &s);
}

uint32_t T_RegQueryValueEx(REGISTRY_HANDLE *h, const char *name, uint32_t *reserved, uint32_t *type,
                           void *data, uint32_t *size) {
    return query_value(h, name, reserved, type, data, size, true);
}

uint32_t T_RegQueryValueInMicrosoftFormat(REGISTRY_HANDLE *h, const char *name, uint32_t *reserved,
                                          uint32_t *type, void *data, uint32_t *size) {
    return query_value(h, name, reserved, type, data, size, false);
}

uint32_t T_RegSetValueEx(REGISTRY_HANDLE *h, const char *name, uint32_t reserved, uint32_t type,
                         const void *data, uint32_t size) {
    return set_value(h, name, reserved, type, data, size, true);
}

uint32_t T_RegSetValueInMicrosoftFormat(REGISTRY_HANDLE *h, const char *name, uint32_t reserved,
                                        uint32_t type, const void *data, uint32_t size) {
    return set_value(h, name, reserved, type, data, size, false);
}

uint32_t T_RegDeleteValue(REGISTRY_HANDLE *h, const char *name) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    MBSCHAR_STRING vn;
    if (!init_name(&vn, name))
        return REG_ERROR_INVALID_PARAMETER;
    return InternalRegDeleteValue(T_LOCK, h, &vn);
}

uint32_t T_RegEnumKeyEx(REGISTRY_HANDLE *h, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t *reserved, char *class_name, uint32_t *class_size,
                        uint32_t *last_write) {
    if (reserved || (class_name && !class_size) || !name || !name_size)
        return REG_ERROR_INVALID_PARAMETER;
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    uint32_t n = *name_size;
    uint32_t wl = n > 0x7FFF ? 0xFFFE : 2 * n;
    MBSCHAR_STRING wn = {0, uint16_t(wl), static_cast<char *>(lmmalloc(wl ? wl : 1))};
    MBSCHAR_STRING wc = {0, 1024, nullptr};
    bool want_class = class_name || class_size;
    if (want_class)
        wc.Buffer = static_cast<char *>(lmmalloc(1024));
    if (!wn.Buffer || (want_class && !wc.Buffer)) {
        lmfree(wn.Buffer);
        lmfree(wc.Buffer);
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t e = InternalRegEnumKey(T_LOCK, h, index, &wn, want_class ? &wc : nullptr, last_write);
    if (e == 0) {
        memcpy(name, wn.Buffer, size_t(wn.Length) + 1);
        *name_size = wn.Length;
        if (class_name) {
            // The class goes in with its NUL only when both fit.
            if (uint32_t(wc.Length) < *class_size)
                memcpy(class_name, wc.Buffer, size_t(wc.Length) + 1);
            else
                e = REG_ERROR_BUFFER_OVERFLOW;
        }
        if (class_size)
            *class_size = wc.Length;
    }
    lmfree(wn.Buffer);
    lmfree(wc.Buffer);
    return e;
}

namespace {

const uint16_t NAME_NOT_GIVEN = 0xFFFF;

uint32_t enum_value(REGISTRY_HANDLE *h, uint32_t index, char *name, uint32_t name_cap,
                    uint32_t *name_len, uint32_t *reserved, uint32_t *type, void *data,
                    uint32_t *size, bool convert) {
    if (reserved || (data && !size) || !name)
        return REG_ERROR_INVALID_PARAMETER;
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    MBSCHAR_STRING wn = {NAME_NOT_GIVEN, 512, static_cast<char *>(lmmalloc(512))};
    uint32_t s = data && size ? *size : 0;
    uint32_t ws = s ? (convert ? work_size(s) : s) : 0;
    unsigned char *work = ws ? static_cast<unsigned char *>(lmcalloc(1, ws)) : nullptr;
    if (!wn.Buffer || (ws && !work)) {
        lmfree(wn.Buffer);
        lmfree(work);
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t t = 0, dl = 0, got = ws;
    uint32_t e = InternalRegEnumValue(T_LOCK, h, index, &wn, &t, work, size ? &got : nullptr, &dl);
    if (e == 0 || e == REG_ERROR_MORE_DATA) {
        if (wn.Length == NAME_NOT_GIVEN || name_cap < uint32_t(wn.Length) + 1)
            e = REG_ERROR_BUFFER_OVERFLOW;
    }
    if ((e == 0 || e == REG_ERROR_MORE_DATA) && data && size) {
        if (!work || e == REG_ERROR_MORE_DATA) {
            if (got)
                e = REG_ERROR_BUFFER_OVERFLOW;
        } else if (convert && string_type(t)) {
            uint32_t n;
            char *m = utf16_to_mbs(work, got, &n);
            if (!m) {
                e = REG_ERROR_INVALID_PARAMETER;
            } else {
                if (n <= s)
                    memcpy(data, m, n);
                else
                    e = REG_ERROR_BUFFER_OVERFLOW;
                got = n;
                lmfree(m);
            }
        } else if (got <= s) {
            memcpy(data, work, got);
        } else {
            e = REG_ERROR_BUFFER_OVERFLOW;
        }
    }
    if (e == 0 || e == REG_ERROR_MORE_DATA || e == REG_ERROR_BUFFER_OVERFLOW) {
        if (size && wn.Length != NAME_NOT_GIVEN)
            *size = got;
        if (type && wn.Length != NAME_NOT_GIVEN)
            *type = t;
    }
    if (e == 0 || e == REG_ERROR_MORE_DATA) {
        memcpy(name, wn.Buffer, size_t(wn.Length) + 1);
        *name_len = wn.Length;
    }
    lmfree(wn.Buffer);
    lmfree(work);
    return e;
}

} // namespace

uint32_t T_RegEnumValue(REGISTRY_HANDLE *h, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t *reserved, uint32_t *type, void *data, uint32_t *size) {
    if (!name_size)
        return REG_ERROR_INVALID_PARAMETER;
    uint32_t len = 0;
    uint32_t e = enum_value(h, index, name, *name_size, &len, reserved, type, data, size, true);
    if (e == 0 || e == REG_ERROR_MORE_DATA)
        *name_size = len;
    return e;
}

uint32_t T_RegEnumValueInMicrosoftFormat(REGISTRY_HANDLE *h, uint32_t index, char *name,
                                         MBSCHAR_STRING *name_head, uint32_t *reserved,
                                         uint32_t *type, void *data, uint32_t *size) {
    if (!name_head)
        return REG_ERROR_INVALID_PARAMETER;
    uint32_t len = 0;
    uint32_t e = enum_value(h, index, name, name_head->MaximumLength, &len, reserved, type, data,
                            size, false);
    if (e == 0 || e == REG_ERROR_MORE_DATA) {
        name_head->Length = uint16_t(len);
        name_head->MaximumLength = uint16_t(len + 1);
    }
    return e;
}

uint32_t T_RegQueryInfoKey(REGISTRY_HANDLE *h, char *class_name, uint32_t *class_size,
                           uint32_t *reserved, uint32_t *subkeys, uint32_t *max_subkey,
                           uint32_t *max_class, uint32_t *values, uint32_t *max_value_name,
                           uint32_t *max_value_data, uint32_t *sd_length, uint32_t *last_write) {
    if (reserved || (class_name && !class_size))
        return REG_ERROR_INVALID_PARAMETER;
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    uint32_t c = class_name && class_size ? *class_size : 0;
    if (!class_name && class_size)
        *class_size = 0;
    MBSCHAR_STRING wc = {0, 0, nullptr};
    if (class_name && c > 0) {
        wc.MaximumLength = uint16_t(c > 0x7FFF ? 0xFFFE : 2 * c);
        if (!(wc.Buffer = static_cast<char *>(lmmalloc(wc.MaximumLength))))
            return REG_ERROR_NOT_ENOUGH_MEMORY;
    }
    char *work = wc.Buffer;
    uint32_t nums[9] = {};
    uint32_t e = InternalRegQueryInfoKey(T_LOCK, h, &wc, &nums[0], &nums[1], &nums[2], &nums[3],
                                         &nums[4], &nums[5], &nums[6], &nums[7], &nums[8]);
    nums[1] /= 2;
    nums[2] /= 2;
    nums[4] /= 2;
    if (e == 0 && class_name && c > 0 && wc.Buffer)
        memcpy(class_name, wc.Buffer, size_t(wc.Length) + 1);
    if (class_size)
        *class_size = wc.Length;
    lmfree(work);
    uint32_t *outs[9] = {subkeys,        max_subkey, max_class, values,    max_value_name,
                         max_value_data, sd_length,  nullptr,   last_write};
    for (int i = 0; i < 9; i++)
        if (outs[i])
            *outs[i] = nums[i];
    return e;
}

uint32_t T_RegGetKeySecurity(REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd,
                             uint32_t *size) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    return InternalRegGetKeySecurity(T_LOCK, h, info, sd, size);
}

uint32_t T_RegSetKeySecurity(REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    return InternalRegSetKeySecurity(T_LOCK, nullptr, h, info, sd);
}

uint32_t T_RegQueryMultipleValues(REGISTRY_HANDLE *h, T_VALENT *entries, uint32_t count,
                                  char *buffer, uint32_t *size) {
    if (predefined_value(h))
        return REG_ERROR_INVALID_HANDLE;
    if (!size || (count && !entries) || count > 0x1000000u)
        return REG_ERROR_INVALID_PARAMETER;
    auto *ie = static_cast<REG_VALUE_ENTRY *>(lmcalloc(count ? count : 1, sizeof(REG_VALUE_ENTRY)));
    auto *names =
        static_cast<MBSCHAR_STRING *>(lmcalloc(count ? count : 1, sizeof(MBSCHAR_STRING)));
    uint32_t s = buffer ? *size : 0;
    uint32_t ws = s ? work_size(s) : 0;
    unsigned char *work = ws ? static_cast<unsigned char *>(lmcalloc(1, ws)) : nullptr;
    uint32_t e = 0;
    if (!ie || !names || (ws && !work))
        e = REG_ERROR_OUTOFMEMORY;
    for (uint32_t i = 0; e == 0 && i < count; i++) {
        if (!init_name(&names[i], entries[i].ve_valuename))
            e = REG_ERROR_INVALID_PARAMETER;
        ie[i].name = &names[i];
    }
    uint32_t got = ws;
    if (e == 0)
        e = InternalRegQueryMultipleValues(T_LOCK, h, ie, count, work, &got);
    if (e == 0) {
        uint64_t pos = 0;
        for (uint32_t i = 0; e == 0 && i < count; i++) {
            const unsigned char *src = work + ie[i].data_offset;
            uint32_t len = ie[i].data_length;
            uint32_t room = pos <= s ? uint32_t(s - pos) : 0;
            if (string_type(ie[i].type)) {
                const uint16_t *u = reinterpret_cast<const uint16_t *>(src);
                uint32_t units = len & ~1u;
                uint32_t need = units ? NtFixedUnicodeBufferToMbsBufferLength(u, units) : 0;
                uint32_t n = 0;
                if (need > room)
                    e = REG_ERROR_MORE_DATA;
                else if (units &&
                         NtFixedUnicodeBufferToMbsBuffer(u, units, buffer + pos, room, &n, 0) != 0)
                    e = REG_ERROR_OUTOFMEMORY;
                len = n;
            } else if (len > room) {
                e = REG_ERROR_MORE_DATA;
            } else if (len) {
                memcpy(buffer + pos, src, len);
            }
            if (e == 0) {
                entries[i].ve_valuelen = len;
                entries[i].ve_type = ie[i].type;
                entries[i].ve_valueptr = buffer + pos;
                pos = align_up(pos + len, 4);
            }
        }
        if (e == 0)
            *size = uint32_t(pos);
        else if (e == REG_ERROR_MORE_DATA)
            *size = got;
    } else if (e == REG_ERROR_MORE_DATA) {
        *size = got;
    }
    lmfree(work);
    lmfree(names);
    lmfree(ie);
    return e;
}

uint32_t TMapSAToRpcSA(const T_SECURITY_ATTRIBUTES *sa, RPC_SECURITY_ATTRIBUTES *rpc) {
    if (!sa || !rpc)
        return REG_ERROR_INVALID_PARAMETER;
    *rpc = RPC_SECURITY_ATTRIBUTES{};
    if (sa->lpSecurityDescriptor) {
        if (uint32_t e = TMapSDToRpcSD(sa->lpSecurityDescriptor, &rpc->RpcSecurityDescriptor))
            return e;
    }
    rpc->nLength = sa->nLength;
    rpc->bInheritHandle = uint8_t(sa->bInheritHandle ? 1 : 0);
    return 0;
}

uint32_t TMapSDToRpcSD(PSECURITY_DESCRIPTOR sd, RPC_SECURITY_DESCRIPTOR *rpc) {
    if (!sd || !rpc || !RtlValidSecurityDescriptor(sd))
        return REG_ERROR_INVALID_PARAMETER;
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    bool allocated = false;
    if (!rpc->lpSecurityDescriptor) {
        if (!(rpc->lpSecurityDescriptor = static_cast<uint8_t *>(lmmalloc(len ? len : 1))))
            return REG_ERROR_NOT_ENOUGH_MEMORY;
        rpc->cbInSecurityDescriptor = len;
        allocated = true;
    } else if (rpc->cbInSecurityDescriptor < len) {
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t out = rpc->cbInSecurityDescriptor;
    NTSTATUS s = RtlMakeSelfRelativeSD(sd, rpc->lpSecurityDescriptor, &out);
    if (s != STATUS_SUCCESS) {
        if (allocated) {
            lmfree(rpc->lpSecurityDescriptor);
            rpc->lpSecurityDescriptor = nullptr;
            rpc->cbInSecurityDescriptor = 0;
        }
        return NtStatusToDosError(s);
    }
    rpc->cbOutSecurityDescriptor = len;
    return 0;
}
