// The service control client's calls over the svcctl stubs: each guarded, a raised status mapped
// to the call's Win32 error, the configuration query kept within the caller's record, and the
// service password encrypted under the connection's session key before it is sent.
#include <string.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "netstub/lsa.h"
#include "netstub/netstub.h"
#include "netstub/scstub.h"
#include "netstub/svcctl.h"
#include "rpc/exception.h"

namespace {

constexpr uint32_t kInvalidHandle = 6, kNoMemory = 8, kGenFailure = 31, kInsufficientBuffer = 122,
                   kInvalidServiceLock = 1071;

template <class F> uint32_t guarded(uint32_t default_status, F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? ScMapRpcError(raised, default_status) : st;
}

char *text(const char *t) {
    return const_cast<char *>(t);
}

void free_config_texts(svcctl::QUERY_SERVICE_CONFIG *c) {
    lmfree(c->lpBinaryPathName);
    lmfree(c->lpLoadOrderGroup);
    lmfree(c->lpDependencies);
    lmfree(c->lpServiceStartName);
    lmfree(c->lpDisplayName);
}

// The wide string array of an 8-bit one: 0 with a new zero-filled block of *size bytes (null
// for a null array), 8 without memory.
uint32_t wide_array(const char *array, uint16_t **wide, uint32_t *size) {
    *wide = nullptr;
    *size = 0;
    if (!array)
        return 0;
    uint32_t bytes = 2 * ScAStrArraySize(array);
    *wide = static_cast<uint16_t *>(lmcalloc(1, bytes));
    if (!*wide)
        return kNoMemory;
    *size = bytes;
    if (bytes <= 2)
        return 0;
    for (const char *s = array; *s; s += strlen(s) + 1) {
        uint16_t *w = _CharToUnicode(s);
        if (!w) {
            lmfree(*wide);
            *wide = nullptr;
            return kNoMemory;
        }
        ScAddWStrToWStrArray(*wide, w);
        lmfree(w);
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t ScMapRpcError(uint32_t status, uint32_t default_status) {
    switch (status) {
    case 6:
    case 1702:
    case 1775:
    case 1777:
    case 1778:
        return default_status;
    case 1780:
        return 87;
    default:
        return status;
    }
}

uint32_t ScAStrArraySize(const char *array) {
    if (!array)
        return 0;
    uint32_t n = 0;
    for (const char *s = array; *s; s += strlen(s) + 1)
        n += (uint32_t)strlen(s) + 1;
    return n + 1;
}

uint32_t ScWStrArraySize(const uint16_t *array) {
    if (!array)
        return 0;
    uint32_t n = 0;
    for (const uint16_t *s = array; *s; s += _UniStrlen(s) + 1)
        n += 2 * _UniStrlen(s) + 2;
    return n + 2;
}

void ScAddWStrToWStrArray(uint16_t *array, const uint16_t *text) {
    if (!array || !text)
        return;
    uint16_t *end = array;
    while (*end)
        end += _UniStrlen(end) + 1;
    uint32_t n = _UniStrlen(text) + 1;
    memcpy(end, text, 2 * n);
    end[n] = 0;
}

void ScConvertOffsetsA(unsigned char *buffer, uint32_t size, uint32_t count,
                       ENUM_SERVICE_STATUSA *entries) {
    constexpr uint32_t kEntry = 8 + sizeof(svcctl::SERVICE_STATUS);
    auto name_at = [&](uint32_t offset) -> char * {
        if (offset >= size || !memchr(buffer + offset, 0, size - offset))
            return nullptr;
        return reinterpret_cast<char *>(buffer + offset);
    };
    for (uint32_t i = 0; i < count; i++) {
        ENUM_SERVICE_STATUSA &e = entries[i];
        e = {};
        if ((uint64_t)(i + 1) * kEntry > size)
            continue;
        const unsigned char *w = buffer + i * kEntry;
        uint32_t name, display;
        memcpy(&name, w, 4);
        memcpy(&display, w + 4, 4);
        e.lpServiceName = name_at(name);
        e.lpDisplayName = name_at(display);
        memcpy(&e.ServiceStatus, w + 8, sizeof e.ServiceStatus);
    }
}

uint32_t ScEncryptPassword(SC_HANDLE handle, const uint16_t *password, unsigned char **block,
                           uint32_t *length) {
    *block = nullptr;
    *length = 0;
    unsigned char key[16];
    if (_RtlGetUserSessionKeyClient(handle, key) != 0)
        return kGenFailure;
    uint32_t clear_len = 2 * _UniStrlen(password) + 2;
    CLEAR_DATA clear = {clear_len, clear_len, const_cast<uint16_t *>(password)};
    DATA_KEY data_key = {16, 16, key};
    CYPHER_DATA cipher = {0, 0, nullptr};
    uint32_t rc = 0;
    if (SystemFunction004(&clear, &data_key, &cipher) != 0xC0000023) {
        rc = kGenFailure;
    } else {
        uint32_t needed = cipher.Length;
        cipher.Buffer = lmcalloc(1, needed);
        cipher.MaximumLength = needed;
        if (!cipher.Buffer)
            rc = kNoMemory;
        else if (SystemFunction004(&clear, &data_key, &cipher) != 0) {
            lmfree(cipher.Buffer);
            rc = kGenFailure;
        } else {
            *block = static_cast<unsigned char *>(cipher.Buffer);
            *length = cipher.Length;
        }
    }
    explicit_bzero(key, sizeof key);
    return rc;
}

uint32_t C_OpenSCManagerA(const char *machine, const char *database, uint32_t access,
                          SC_HANDLE *manager) {
    return guarded(kInvalidHandle, [&] {
        return CROpenSCManagerA(text(machine), text(database), access, manager);
    });
}

uint32_t C_OpenServiceA(SC_HANDLE manager, const char *service, uint32_t access,
                        SC_HANDLE *handle) {
    return guarded(kInvalidHandle,
                   [&] { return CROpenServiceA(manager, text(service), access, handle); });
}

uint32_t C_CloseServiceHandle(SC_HANDLE handle) {
    return guarded(kInvalidHandle, [&] { return CRCloseServiceHandle(&handle); });
}

uint32_t C_LockServiceDatabase(SC_HANDLE manager, SC_LOCK *lock) {
    return guarded(kInvalidHandle, [&] { return CRLockServiceDatabase(manager, lock); });
}

uint32_t C_UnlockServiceDatabase(SC_LOCK lock) {
    return guarded(kInvalidServiceLock, [&] { return CRUnlockServiceDatabase(&lock); });
}

uint32_t C_QueryServiceConfigA(SC_HANDLE service, svcctl::QUERY_SERVICE_CONFIG *config,
                               uint32_t size, uint32_t *needed) {
    // A buffer that cannot hold the native record is never written: the server is asked with
    // a private one of the protocol's bare size, and answers with the bytes it needs.
    if (size < sizeof(svcctl::QUERY_SERVICE_CONFIG)) {
        svcctl::QUERY_SERVICE_CONFIG own{};
        uint32_t st = guarded(kInvalidHandle, [&] {
            return CRQueryServiceConfigA(service, &own, svcctl::kConfigWireSize, needed);
        });
        free_config_texts(&own);
        // The caller's next buffer must hold the native record, whatever the wire needs.
        if ((st == 0 || st == kInsufficientBuffer) && *needed < sizeof own)
            *needed = sizeof own;
        return st == 0 ? kInsufficientBuffer : st;
    }
    // The stub fills the record's text pointers with blocks of its own; whatever the caller's
    // buffer held there must not be taken for a place to write.
    memset(config, 0, sizeof *config);
    uint32_t st = guarded(kInvalidHandle,
                          [&] { return CRQueryServiceConfigA(service, config, size, needed); });
    if (st == 0 && config->lpDependencies)
        for (char *p = config->lpDependencies; *p; p++)
            if (*p == '/')
                *p = 0;
    return st;
}

uint32_t C_ChangeServiceConfigA(SC_HANDLE service, uint32_t type, uint32_t start, uint32_t error,
                                const char *binary, const char *group, uint32_t *tag,
                                const char *dependencies, const char *start_name,
                                const char *password, const char *display) {
    unsigned char *cipher = nullptr;
    uint32_t cipher_len = 0;
    if (password) {
        uint16_t *wide = _CharToUnicode(password);
        if (!wide)
            return kNoMemory;
        uint32_t rc = ScEncryptPassword(service, wide, &cipher, &cipher_len);
        explicit_bzero(wide, 2 * _UniStrlen(wide));
        lmfree(wide);
        if (rc)
            return rc;
    }
    uint16_t *deps = nullptr;
    uint32_t deps_size = 0;
    if (uint32_t rc = wide_array(dependencies, &deps, &deps_size)) {
        lmfree(cipher);
        return rc;
    }
    uint32_t st = guarded(kInvalidHandle, [&] {
        return CRChangeServiceConfigA(service, type, start, error, text(binary), text(group), tag,
                                      reinterpret_cast<unsigned char *>(deps), deps_size,
                                      text(start_name), cipher, cipher_len, text(display));
    });
    lmfree(cipher);
    lmfree(deps);
    return st;
}

} // extern "C"
