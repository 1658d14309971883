// The remote registry client's wrappers over the winreg stubs: names go out as counted UTF-16
// with their NUL, string data is converted both ways within the wire buffers offered, and every
// copy into a caller's buffer is bounded by that buffer. Converted names, wire buffers and
// descriptor copies are owned by scoped holders, so a raise into the caller's frame frees them.
#include <string.h>

#include <memory>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "netstub/netstub.h"
#include "netstub/regstub.h"
#include "netstub/winreg.h"

namespace {

constexpr uint32_t kInvalidHandle = 6, kNoMemory = 8, kInvalidData = 13, kOutOfMemory = 14,
                   kInvalidParameter = 87, kBufferOverflow = 111, kMoreData = 234, kBadKey = 1010;

uint32_t value_of(HKEY key) {
    return (uint32_t)(uintptr_t)key;
}
bool perf_key(HKEY key) {
    uint32_t v = value_of(key);
    return v == HKEY_PERFORMANCE_DATA_VALUE || v == HKEY_PERFORMANCE_TEXT_VALUE ||
           v == HKEY_PERFORMANCE_NLSTEXT_VALUE;
}
bool perf_data_key(HKEY key) {
    return value_of(key) == HKEY_PERFORMANCE_DATA_VALUE;
}
// A predefined key value is no context handle: the stub kit would read it as one.
bool predefined(HKEY key) {
    return (value_of(key) & 0xFFFFFF00u) == 0x80000000u;
}
bool string_type(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}

// A block freed at the end of the scope.
struct Block {
    void *p = nullptr;
    Block() = default;
    explicit Block(size_t n) : p(n ? lmcalloc(1, n) : nullptr) {}
    ~Block() { lmfree(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    uint8_t *bytes() { return static_cast<uint8_t *>(p); }
};

// A caller's name converted for one call.
struct Name {
    MBSCHAR_STRING s{};
    uint32_t status;
    explicit Name(const char *text) : status(_ConvertCharToUnicodeWNull(text, &s)) {}
    ~Name() { lmfree(s.Buffer); }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;
};

// The RPC form of a caller's security attributes, its descriptor copy freed with it.
struct RpcSa {
    RPC_SECURITY_ATTRIBUTES sa{};
    ~RpcSa() { lmfree(sa.RpcSecurityDescriptor.lpSecurityDescriptor); }
};

// An empty counted string over a wire buffer of bytes bytes (offered with max maximum length).
MBSCHAR_STRING offer(Block &b, uint32_t max) {
    MBSCHAR_STRING s{};
    s.Buffer = static_cast<char *>(b.p);
    s.MaximumLength = (uint16_t)max;
    return s;
}

// UTF-16 bytes to the server code set within their own buffer: the local byte count, or false
// when the text does not convert.
bool to_local_in_place(uint8_t *wire, uint32_t bytes, uint32_t *local) {
    *local = 0;
    if (!bytes)
        return true;
    return NtFixedUnicodeBufferToMbsBuffer(reinterpret_cast<uint16_t *>(wire), bytes & ~1u,
                                           reinterpret_cast<char *>(wire), bytes, local, 0) == 0;
}

// A returned counted name: the terminator dropped, converted in place; its local byte count.
bool name_to_local(MBSCHAR_STRING *s, uint32_t *local) {
    uint32_t len = s->Length;
    if (len > s->MaximumLength)
        len = s->MaximumLength;
    if (len >= 2 && s->Buffer && reinterpret_cast<uint16_t *>(s->Buffer)[len / 2 - 1] == 0)
        len -= 2;
    return to_local_in_place(reinterpret_cast<uint8_t *>(s->Buffer), len, local);
}

// The text with its terminator into the caller's buffer of room bytes: false when it does not fit.
bool copy_out(char *out, uint32_t room, const char *text, uint32_t len) {
    if ((uint64_t)len + 1 > room)
        return false;
    memcpy(out, text, len);
    out[len] = 0;
    return true;
}

} // namespace

extern "C" {

uint32_t _ConvertCharToUnicodeWNull(const char *text, MBSCHAR_STRING *out) {
    *out = {};
    uint16_t *wide = _CharToUnicode(text ? text : "");
    if (!wide)
        return text && NtMbsBufferToUnicodeBufferLength(text) == 0 ? kInvalidParameter : kNoMemory;
    uint32_t bytes = 2 * _UniStrlen(wide) + 2;
    if (bytes > 0xFFFF) {
        lmfree(wide);
        return kInvalidParameter;
    }
    out->Buffer = reinterpret_cast<char *>(wide);
    out->Length = out->MaximumLength = (uint16_t)bytes;
    return 0;
}

uint32_t MapSAToRpcSA(const T_SECURITY_ATTRIBUTES *sa, RPC_SECURITY_ATTRIBUTES *rpc) {
    rpc->RpcSecurityDescriptor.lpSecurityDescriptor = nullptr;
    rpc->RpcSecurityDescriptor.cbInSecurityDescriptor = 0;
    uint32_t st = MapSDToRpcSD(sa->lpSecurityDescriptor, &rpc->RpcSecurityDescriptor);
    if (st)
        return st;
    rpc->nLength = sa->nLength;
    rpc->bInheritHandle = (uint8_t)sa->bInheritHandle;
    return 0;
}

uint32_t C_RegConnectRegistry(const char *server, HKEY predefined, HKEY *key) {
    uint32_t (*open)(uint16_t *, uint32_t, void **);
    switch (value_of(predefined)) {
    case HKEY_LOCAL_MACHINE_VALUE:
        open = COpenLocalMachine;
        break;
    case HKEY_PERFORMANCE_DATA_VALUE:
        open = COpenPerformanceData;
        break;
    case HKEY_USERS_VALUE:
        open = COpenUsers;
        break;
    default:
        return kInvalidHandle;
    }
    std::unique_ptr<uint16_t, void (*)(void *)> wide(nullptr, lmfree);
    if (server) {
        wide.reset(_CharToUnicode(server));
        if (!wide)
            return kNoMemory;
    }
    return open(wide.get(), 0x2000000, key);
}

uint32_t C_RegCloseKey(HKEY key) {
    if (predefined(key))
        return kInvalidHandle;
    return CBaseRegCloseKey(&key);
}

uint32_t C_RegCreateKeyEx(HKEY key, const char *subkey, uint32_t reserved, const char *class_name,
                          uint32_t options, uint32_t access, const T_SECURITY_ATTRIBUTES *sa,
                          HKEY *out, uint32_t *disposition) {
    if (perf_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    if (reserved)
        return kInvalidParameter;
    if (!subkey)
        return kBadKey;
    Name sub(subkey);
    if (sub.status)
        return sub.status;
    Name cls(class_name ? class_name : "");
    if (!class_name) {
        lmfree(cls.s.Buffer);
        cls.s = {};
    } else if (cls.status) {
        return cls.status;
    }
    RpcSa rpc;
    if (sa) {
        if (uint32_t st = MapSAToRpcSA(sa, &rpc.sa))
            return st;
    }
    return CBaseRegCreateKey(key, &sub.s, &cls.s, options, access, sa ? &rpc.sa : nullptr, out,
                             disposition);
}

uint32_t C_RegOpenKeyEx(HKEY key, const char *subkey, uint32_t options, uint32_t access,
                        HKEY *out) {
    if (perf_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    if (!out)
        return kInvalidParameter;
    Name sub(subkey);
    if (sub.status)
        return sub.status;
    return CBaseRegOpenKey(key, &sub.s, options, access, out);
}

uint32_t C_RegFlushKey(HKEY key) {
    if (perf_key(key))
        return 0;
    if (predefined(key))
        return kInvalidHandle;
    return CBaseRegFlushKey(key);
}

uint32_t C_RegDeleteKey(HKEY key, const char *subkey) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name sub(subkey);
    if (sub.status)
        return sub.status;
    return CBaseRegDeleteKey(key, &sub.s);
}

uint32_t C_RegDeleteValue(HKEY key, const char *name) {
    if (predefined(key))
        return kInvalidHandle;
    Name n(name);
    if (n.status)
        return n.status;
    return CBaseRegDeleteValue(key, &n.s);
}

uint32_t C_RegQueryValueEx(HKEY key, const char *name, uint32_t reserved, uint32_t *type,
                           uint8_t *data, uint32_t *size) {
    if (predefined(key))
        return kInvalidHandle;
    if (reserved || (data && !size))
        return kInvalidParameter;
    Name n(name);
    if (n.status)
        return n.status;
    uint32_t room = data ? *size : 0;
    uint32_t offered = data && room ? 2 * room : 0;
    if (offered && offered < room)
        return kNoMemory;
    Block wire(offered);
    if (offered && !wire.p)
        return kNoMemory;
    uint32_t wire_type = 0, wire_size = offered, length = 0;
    uint32_t st = CBaseRegQueryValue(key, &n.s, &wire_type, wire.bytes(), &wire_size, &length);
    uint32_t final_size = wire_size;
    if (st == 0 && data) {
        if (offered && string_type(wire_type)) {
            uint32_t local = 0;
            if (wire_size > offered || !to_local_in_place(wire.bytes(), wire_size, &local)) {
                st = kInvalidParameter;
                local = 0;
            }
            final_size = local;
        }
        if (st == 0) {
            if (final_size > room)
                st = kMoreData;
            else if (final_size && offered)
                memcpy(data, wire.p, final_size);
        }
    } else if (!data && st == kMoreData) {
        // A size query: the server's size is the answer.
        st = 0;
    }
    if (type)
        *type = wire_type;
    if (size)
        *size = final_size;
    return st;
}

uint32_t C_RegSetValueEx(HKEY key, const char *name, uint32_t reserved, uint32_t type,
                         const uint8_t *data, uint32_t size) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    if (reserved)
        return kInvalidParameter;
    Name n(name ? name : "");
    if (!name) {
        lmfree(n.s.Buffer);
        n.s = {};
    } else if (n.status) {
        return n.status;
    }
    Block wide;
    const uint8_t *send = data;
    uint32_t send_size = size;
    if (string_type(type) && size) {
        if (!data)
            return kInvalidParameter;
        wide.p = lmcalloc(1, 2 * (size_t)size);
        if (!wide.p)
            return kNoMemory;
        uint32_t out = 0;
        if (NtFixedMbsBufferToUnicodeBuffer(reinterpret_cast<const char *>(data), size,
                                            reinterpret_cast<uint16_t *>(wide.p), 2 * size, &out,
                                            0) != 0)
            return kInvalidParameter;
        send = wide.bytes();
        send_size = out;
    }
    return CBaseRegSetValue(key, &n.s, type, const_cast<uint8_t *>(send), send_size);
}

uint32_t C_RegQueryInfoKey(HKEY key, char *class_name, uint32_t *class_size, uint32_t reserved,
                           uint32_t *subkeys, uint32_t *max_subkey, uint32_t *max_class,
                           uint32_t *values, uint32_t *max_value_name, uint32_t *max_value_data,
                           uint32_t *sd_size, winreg::FILETIME *last_write) {
    if (predefined(key))
        return kInvalidHandle;
    if (reserved || (class_name && !class_size))
        return kInvalidParameter;
    uint32_t room = class_name ? *class_size : 0;
    if (!class_name && class_size)
        *class_size = 0;
    uint32_t offered = room ? 2 * room : 0;
    if (offered > 0xFFFF)
        offered = 0xFFFF & ~1u;
    Block wire(offered);
    if (offered && !wire.p)
        return kNoMemory;
    MBSCHAR_STRING cls = offer(wire, offered);
    uint32_t n_subkeys = 0, n_max_subkey = 0, n_max_class = 0, n_values = 0, n_max_name = 0,
             n_max_data = 0, n_sd = 0;
    winreg::FILETIME t{};
    uint32_t st = CBaseRegQueryInfoKey(key, &cls, &n_subkeys, &n_max_subkey, &n_max_class,
                                       &n_values, &n_max_name, &n_max_data, &n_sd, &t);
    if (subkeys)
        *subkeys = n_subkeys;
    if (max_subkey)
        *max_subkey = n_max_subkey / 2;
    if (max_class)
        *max_class = n_max_class / 2;
    if (values)
        *values = n_values;
    if (max_value_name)
        *max_value_name = n_max_name / 2;
    if (max_value_data)
        *max_value_data = n_max_data;
    if (sd_size)
        *sd_size = n_sd;
    if (last_write)
        *last_write = t;
    if (st == 0 && class_name && room) {
        uint32_t local = 0;
        if (!name_to_local(&cls, &local))
            return kInvalidParameter;
        if (!copy_out(class_name, room, cls.Buffer ? cls.Buffer : "", local))
            return kBufferOverflow;
        *class_size = local;
    } else if (class_size) {
        uint32_t len = cls.Length >= 2 ? cls.Length - 2u : 0;
        *class_size = st == 0 ? len / 2 : 0;
    }
    return st;
}

uint32_t C_RegEnumKeyEx(HKEY key, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t reserved, char *class_name, uint32_t *class_size,
                        winreg::FILETIME *last_write) {
    if (predefined(key))
        return kInvalidHandle;
    if (reserved || (class_name && !class_size) || !name || !name_size)
        return kInvalidParameter;
    uint32_t offered = 2 * (uint64_t)*name_size > 0xFFFF ? 0xFFFE : 2 * *name_size;
    Block name_wire(offered);
    if (offered && !name_wire.p)
        return kNoMemory;
    MBSCHAR_STRING n = offer(name_wire, offered);
    Block class_wire(class_name ? 2048 : 0);
    if (class_name && !class_wire.p)
        return kNoMemory;
    MBSCHAR_STRING cls = offer(class_wire, class_name ? 1024 : 0);
    uint32_t st = CBaseRegEnumKey(key, index, &n, class_name ? &cls : nullptr, last_write);
    if (st)
        return st;
    uint32_t local = 0;
    if (!name_to_local(&n, &local))
        return kInvalidParameter;
    if (!copy_out(name, *name_size, n.Buffer ? n.Buffer : "", local))
        return kBufferOverflow;
    *name_size = local;
    if (class_name) {
        uint32_t clocal = 0;
        if (!name_to_local(&cls, &clocal))
            return kInvalidParameter;
        if (!copy_out(class_name, *class_size, cls.Buffer ? cls.Buffer : "", clocal))
            return kBufferOverflow;
        *class_size = clocal;
    } else if (class_size) {
        *class_size = cls.Length >= 2 ? (cls.Length - 2u) / 2 : 0;
    }
    return 0;
}

uint32_t C_RegEnumValue(HKEY key, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t reserved, uint32_t *type, uint8_t *data, uint32_t *size) {
    if (predefined(key))
        return kInvalidHandle;
    if (reserved || (data && !size) || !name || !name_size)
        return kInvalidParameter;
    Block name_wire(512);
    if (!name_wire.p)
        return kNoMemory;
    MBSCHAR_STRING n = offer(name_wire, 512);
    uint32_t room = data ? *size : 0;
    uint32_t offered = data && room ? 2 * room : 0;
    if (offered && offered < room)
        return kNoMemory;
    Block wire(offered);
    if (offered && !wire.p)
        return kNoMemory;
    uint32_t wire_type = 0, wire_size = offered, length = 0;
    uint32_t st = CBaseRegEnumValue(key, index, &n, &wire_type, wire.bytes(), &wire_size, &length);
    if (st != 0 && st != kMoreData)
        return st;
    uint32_t local = 0;
    if (!name_to_local(&n, &local))
        return kInvalidParameter;
    if ((uint64_t)local + 1 > *name_size)
        return kBufferOverflow;
    uint32_t final_size = wire_size;
    if (st == 0 && data) {
        if (offered && string_type(wire_type)) {
            uint32_t converted = 0;
            if (wire_size > offered || !to_local_in_place(wire.bytes(), wire_size, &converted)) {
                *size = 0;
                return kInvalidParameter;
            }
            final_size = converted;
        }
        if (final_size > room)
            return kBufferOverflow;
        if (final_size && offered)
            memcpy(data, wire.p, final_size);
    } else if (st == kMoreData && data) {
        return kBufferOverflow;
    }
    if (size)
        *size = final_size;
    if (type)
        *type = wire_type;
    if (local)
        copy_out(name, *name_size, n.Buffer, local);
    else
        name[0] = 0;
    *name_size = local;
    return st;
}

uint32_t C_RegGetKeySecurity(HKEY key, uint32_t info, void *sd, uint32_t *size) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    RPC_SECURITY_DESCRIPTOR rpc{static_cast<uint8_t *>(sd), *size, 0};
    uint32_t st = CBaseRegGetKeySecurity(key, info, &rpc);
    *size = rpc.cbInSecurityDescriptor;
    if (st == 0 &&
        (!rpc.lpSecurityDescriptor ||
         !RtlValidSelfRelativeSDLength(rpc.lpSecurityDescriptor, rpc.cbOutSecurityDescriptor) ||
         NtImportSecurityDescriptorInPlace(rpc.lpSecurityDescriptor) != 0))
        return kInvalidParameter;
    return st;
}

uint32_t C_RegSetKeySecurity(HKEY key, uint32_t info, void *sd) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    RPC_SECURITY_DESCRIPTOR rpc{};
    uint32_t st = MapSDToRpcSD(sd, &rpc);
    Block copy;
    copy.p = rpc.lpSecurityDescriptor;
    if (st)
        return st;
    return CBaseRegSetKeySecurity(key, info, &rpc);
}

uint32_t C_RegLoadKey(HKEY key, const char *subkey, const char *file) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name sub(subkey), f(file);
    if (sub.status || f.status)
        return sub.status ? sub.status : f.status;
    return CBaseRegLoadKey(key, &sub.s, &f.s);
}

uint32_t C_RegUnLoadKey(HKEY key, const char *subkey) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name sub(subkey);
    if (sub.status)
        return sub.status;
    return CBaseRegUnLoadKey(key, &sub.s);
}

uint32_t C_RegReplaceKey(HKEY key, const char *subkey, const char *new_file, const char *old_file) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name sub(subkey), nf(new_file), of(old_file);
    if (sub.status || nf.status || of.status)
        return sub.status ? sub.status : nf.status ? nf.status : of.status;
    return CBaseRegReplaceKey(key, &sub.s, &nf.s, &of.s);
}

uint32_t C_RegRestoreKey(HKEY key, const char *file, uint32_t flags) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name f(file);
    if (f.status)
        return f.status;
    return CBaseRegRestoreKey(key, &f.s, flags);
}

uint32_t C_RegSaveKey(HKEY key, const char *file, const T_SECURITY_ATTRIBUTES *sa) {
    if (perf_data_key(key))
        return kInvalidHandle;
    if (predefined(key))
        return kInvalidHandle;
    Name f(file);
    if (f.status)
        return f.status;
    RpcSa rpc;
    if (sa) {
        if (uint32_t st = MapSAToRpcSA(sa, &rpc.sa))
            return st;
    }
    return CBaseRegSaveKey(key, &f.s, sa ? &rpc.sa : nullptr);
}

uint32_t C_RegQueryMultipleValues(HKEY key, T_VALENT *entries, uint32_t count, char *buffer,
                                  uint32_t *size) {
    if (predefined(key))
        return kInvalidHandle;
    // The entry array and the names, freed together whatever happens.
    struct Entries {
        REG_VALUE_ENTRY *rpc = nullptr;
        MBSCHAR_STRING *names = nullptr;
        uint32_t count = 0;
        ~Entries() {
            for (uint32_t i = 0; names && i < count; i++)
                lmfree(names[i].Buffer);
            lmfree(names);
            lmfree(rpc);
        }
    } e;
    e.rpc = static_cast<REG_VALUE_ENTRY *>(lmcalloc(count ? count : 1, sizeof(REG_VALUE_ENTRY)));
    e.names = static_cast<MBSCHAR_STRING *>(lmcalloc(count ? count : 1, sizeof(MBSCHAR_STRING)));
    if (!e.rpc || !e.names)
        return kOutOfMemory;
    e.count = count;
    for (uint32_t i = 0; i < count; i++) {
        if (uint32_t st = _ConvertCharToUnicodeWNull(entries[i].ve_valuename, &e.names[i]))
            return st == kNoMemory ? kOutOfMemory : st;
        e.rpc[i].name = &e.names[i];
    }
    uint32_t room = buffer && size ? *size : 0;
    uint32_t offered = room ? 2 * room : 0;
    if (offered && offered < room)
        return kOutOfMemory;
    Block wire(offered);
    if (offered && !wire.p)
        return kOutOfMemory;
    uint32_t total = offered;
    uint32_t st = CBaseRegQueryMultipleValues(key, e.rpc, count, wire.bytes(), &total);
    if (st == kMoreData && size)
        *size = total;
    if (st)
        return st;
    // What came back must lie within the wire data the server says it returned.
    uint32_t wire_size = total < offered ? total : offered;
    for (uint32_t i = 0; i < count; i++)
        if ((uint64_t)e.rpc[i].data_offset + e.rpc[i].data_length > wire_size)
            return kInvalidData;
    uint32_t version = 0;
    uint32_t vst = CBaseRegGetVersion(key, &version);
    uint64_t off = 0;
    if (vst != 0 || (version >= 5 && version <= 10)) {
        // Rebuilt in the caller's buffer: each value's local form, 4-aligned, one after another.
        bool fits = true;
        for (uint32_t i = 0; i < count; i++) {
            REG_VALUE_ENTRY &r = e.rpc[i];
            entries[i].ve_type = r.type;
            entries[i].ve_valueptr = buffer + off;
            const uint8_t *from = wire.bytes() + r.data_offset;
            uint32_t local = r.data_length;
            if (string_type(r.type)) {
                uint32_t left = off < room ? room - (uint32_t)off : 0;
                uint32_t n = 0;
                if (NtFixedUnicodeBufferToMbsBuffer(reinterpret_cast<const uint16_t *>(from),
                                                    r.data_length & ~1u, buffer + off, left, &n,
                                                    0) != 0) {
                    st = kOutOfMemory;
                    n = 0;
                }
                local = n;
            } else if (off + local <= room) {
                memcpy(buffer + off, from, local);
            } else {
                fits = false;
            }
            entries[i].ve_valuelen = local;
            off = (off + local + 3) & ~(uint64_t)3;
        }
        if (!fits && st == 0) {
            *size = (uint32_t)off;
            return kMoreData;
        }
        *size = (uint32_t)(off > room ? room : off);
        return st;
    }
    // Any other version: the wire data as it came, when it fits the caller's buffer.
    if (wire_size > room) {
        *size = wire_size;
        return kMoreData;
    }
    for (uint32_t i = 0; i < count; i++) {
        entries[i].ve_valuelen = e.rpc[i].data_length;
        entries[i].ve_type = e.rpc[i].type;
        entries[i].ve_valueptr = buffer + e.rpc[i].data_offset;
    }
    memcpy(buffer, wire.p, wire_size);
    *size = wire_size;
    return 0;
}

} // extern "C"
