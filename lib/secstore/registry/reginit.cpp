// Registry start-up: the registry file made when missing, the process's transaction, the
// predefined keys and their handles; the key-name check of the API layers; and the per-process
// trigger table through which a program is called back after changes under a key.
#include "regint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/shmem.h"
#include "secstore/security.h"

#include <errno.h>
#include <mutex>
#include <new>
#include <string.h>
#include <string>
#include <sys/stat.h>

using namespace reg;

REGISTRY_HANDLE *RegpClassesRootHandle, *RegpLocalMachineHandle, *RegpUsersHandle,
    *RegpCurrentUserHandle, *RegpCurrentConfigHandle, *RegpPerformanceDataHandle;

namespace {

struct TriggerRecord {
    REG_KEY_ID key_id;
    uint32_t handle;
    REG_TRIGGER_CALLBACK callback;
};

TriggerRecord *TriggerRecordTable;
uint32_t TriggerRecordCount;
uint32_t NextTriggerHandle;
std::mutex trigger_mutex;

struct Predefined {
    REGISTRY_HANDLE **handle;
    const char *path;
};
const Predefined predefined[] = {
    {&RegpClassesRootHandle, "Machine\\SOFTWARE\\Classes"},
    {&RegpLocalMachineHandle, "Machine"},
    {&RegpUsersHandle, "USER"},
    {&RegpCurrentUserHandle, "USER\\.DEFAULT"},
    {&RegpCurrentConfigHandle, "Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
    {&RegpPerformanceDataHandle,
     "Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib"},
};

// Makes the registry file when it is missing and completes one whose first table write never
// happened. Runs under the registry lock, so no process sees the file before its table.
NTSTATUS ensure_file(int must_exist) {
    const char *path = RegpFilePath();
    BLOB_HANDLE h = nullptr;
    uint32_t s = BlobFileOpen(path, &h);
    if (s == BLOB_NO_FILE) {
        if (must_exist == 1)
            return STATUS_UNSUCCESSFUL;
        std::string dir = std::string(getozkpath()) + "/datafiles";
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return STATUS_UNSUCCESSFUL;
        s = BlobFileCreate(path, REGISTRY_BLOB_TYPE, &h);
        if (s == BLOB_EXISTS)
            s = BlobFileOpen(path, &h);
    }
    if (s != 0) {
        OZK_TRACE("registry file %s: %s\n", path, BlobStatusMessage(s));
        return STATUS_UNSUCCESSFUL;
    }
    void *buf = nullptr;
    uint32_t size = 0;
    s = BlobRefreshHash(h, 0, &size, &buf, nullptr, nullptr);
    lmfree(buf);
    if (s == 0 && size == 0) {
        unsigned char table[REG_INITIAL_TABLE_SIZE];
        RegpBuildInitialTable(table);
        s = BlobWriteHash(h, 0, sizeof table, table, 0, 0, 3);
    }
    BlobFileClose(h);
    return s == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace

NTSTATUS RegInit(int must_exist) {
    if (BlobLockStore(REGISTRY_BLOB_TYPE, BLOB_LOCK_WRITE) != 0)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS s = ensure_file(must_exist);
    if (s == STATUS_SUCCESS && !SepVariableInitialization())
        s = STATUS_UNSUCCESSFUL;
    if (s == STATUS_SUCCESS && !CurrentRegistryTransaction) {
        REGISTRY_TRANSACTION *t = new (std::nothrow) REGISTRY_TRANSACTION();
        if (!t || !t->IsValid()) {
            // A damaged table keeps the transaction, so that every call reports the damage.
            if (t && t->state == 2 && t->corrupt)
                CurrentRegistryTransaction = t;
            else
                delete t;
            s = STATUS_UNSUCCESSFUL;
        } else {
            CurrentRegistryTransaction = t;
        }
    }
    BlobUnlockStore(REGISTRY_BLOB_TYPE);
    if (s == STATUS_SUCCESS)
        s = CreatePredefinedKeys();
    return s;
}

NTSTATUS CreatePredefinedKeys(void) {
    const ACE_TEMPLATE aces[3] = {
        {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0, 0xF003F, &SeAliasAdminsSid},
        {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0, 0x2001D, &SeWorldSid},
        {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0, 0xF003F, &SeLocalSystemSid},
    };
    PSECURITY_DESCRIPTOR abs = nullptr;
    if (NetpCreateSecurityDescriptor(aces, 3, SeAliasAdminsSid, SeLocalSystemSid, &abs) !=
        STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(abs, nullptr, &len);
    PSECURITY_DESCRIPTOR sd = len ? lmmalloc(len) : nullptr;
    if (!sd || RtlMakeSelfRelativeSD(abs, sd, &len) != STATUS_SUCCESS) {
        lmfree(abs);
        lmfree(sd);
        return STATUS_UNSUCCESSFUL;
    }
    lmfree(abs);

    if (RegpLockRegistry() != STATUS_SUCCESS) {
        lmfree(sd);
        return STATUS_UNSUCCESSFUL;
    }
    REGISTRY_KEY *root = nullptr;
    bool corrupt = false;
    NTSTATUS s = RegpFetchRegistryKeyEx(0, nullptr, 0, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN,
                                        &root, &corrupt);
    if (s == REG_STATUS_KEY_DELETED && !corrupt) {
        s = RegpCreateNewRegistryKey(0, "Registry", "", sd, nullptr, &root);
        if (s == STATUS_SUCCESS)
            s = RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &root);
    } else if (s == STATUS_SUCCESS) {
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &root);
    } else {
        s = STATUS_UNSUCCESSFUL;
    }
    REGISTRY_HANDLE *rooth =
        s == STATUS_SUCCESS ? RegpAllocateHandle(0, 0, REG_KEY_ALL_ACCESS) : nullptr;
    if (!rooth)
        s = STATUS_UNSUCCESSFUL;

    RPC_SECURITY_ATTRIBUTES sa = {};
    sa.nLength = sizeof sa;
    sa.RpcSecurityDescriptor.lpSecurityDescriptor = static_cast<uint8_t *>(sd);
    sa.RpcSecurityDescriptor.cbInSecurityDescriptor = len;
    sa.RpcSecurityDescriptor.cbOutSecurityDescriptor = len;
    bool unlocked = false;
    const size_t n = sizeof predefined / sizeof predefined[0];
    for (size_t i = 0; s == STATUS_SUCCESS && i < n; i++) {
        MBSCHAR_STRING path;
        RtlInitMbsCharString(&path, predefined[i].path);
        REGISTRY_HANDLE *h = nullptr;
        uint32_t lock = i + 1 == n ? REG_UNLOCK : 0;
        uint32_t e = InternalRegCreateKey(lock, nullptr, rooth, &path, nullptr, 0,
                                          REG_KEY_ALL_ACCESS, &sa, &h, nullptr);
        if (lock)
            unlocked = true;
        if (e != 0) {
            OZK_TRACE("registry key %s: error %u\n", predefined[i].path, e);
            s = STATUS_UNSUCCESSFUL;
            break;
        }
        if (*predefined[i].handle)
            InternalRegCloseKey(predefined[i].handle);
        *predefined[i].handle = h;
    }
    if (s != STATUS_SUCCESS) {
        for (const Predefined &p : predefined)
            if (*p.handle)
                InternalRegCloseKey(p.handle);
        if (!unlocked)
            RegpUnlockRegistry(0);
    }
    if (rooth)
        InternalRegCloseKey(&rooth);
    lmfree(sd);
    return s;
}

uint32_t CheckCanonicalKeyName(const MBSCHAR_STRING *name) {
    if (!name || !name->Buffer)
        return name && name->Length ? REG_ERROR_INVALID_PARAMETER : 0;
    const char *p = name->Buffer, *end = p + name->Length;
    if (p < end && *p == '\\')
        return REG_ERROR_BAD_PATHNAME;
    size_t comp = 0;
    for (; p < end && *p; p++) {
        if (*p == '\\') {
            comp = 0;
        } else if (++comp > 512) {
            return REG_ERROR_INVALID_PARAMETER;
        }
    }
    return 0;
}

NTSTATUS RegisterTriggerKey(const char *path, REG_TRIGGER_CALLBACK callback, uint32_t *handle) {
    if (RegpLockRegistry() != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    REGISTRY_KEY *k = nullptr;
    NTSTATUS s = RegpFetchRegistryKey(0, path, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k);
    REG_KEY_ID id = k ? k->key_id : 0;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    RegpUnlockRegistry(0);
    if (s != STATUS_SUCCESS)
        return s == STATUS_NONE_MAPPED ? STATUS_NONE_MAPPED : STATUS_UNSUCCESSFUL;

    std::lock_guard<std::mutex> g(trigger_mutex);
    for (uint32_t i = 0; i < TriggerRecordCount; i++) {
        if (TriggerRecordTable[i].key_id == id) {
            if (handle)
                *handle = TriggerRecordTable[i].handle;
            TriggerRecordTable[i].callback = callback;
            return STATUS_SUCCESS;
        }
    }
    auto *t =
        static_cast<TriggerRecord *>(lmmalloc((TriggerRecordCount + 1) * sizeof(TriggerRecord)));
    if (!t)
        return STATUS_UNSUCCESSFUL;
    if (TriggerRecordCount)
        memcpy(t, TriggerRecordTable, TriggerRecordCount * sizeof(TriggerRecord));
    lmfree(TriggerRecordTable);
    TriggerRecordTable = t;
    uint32_t i = TriggerRecordCount++;
    t[i] = {id, NextTriggerHandle, callback};
    while (i > 0 && int64_t(t[i - 1].key_id) > int64_t(t[i].key_id)) {
        TriggerRecord tmp = t[i - 1];
        t[i - 1] = t[i];
        t[i] = tmp;
        i--;
    }
    if (handle)
        *handle = NextTriggerHandle;
    NextTriggerHandle++;
    return STATUS_SUCCESS;
}

NTSTATUS FindTriggerRecord(REG_KEY_ID id, REG_TRIGGER_CALLBACK *callback, uint32_t *handle) {
    std::lock_guard<std::mutex> g(trigger_mutex);
    if (!Scnts || TriggerRecordCount == 0)
        return STATUS_NONE_MAPPED;
    uint32_t lo = 0, hi = TriggerRecordCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        const TriggerRecord &r = TriggerRecordTable[mid];
        if (r.key_id == id) {
            if (callback)
                *callback = r.callback;
            if (handle)
                *handle = r.handle;
            return STATUS_SUCCESS;
        }
        if (int64_t(id) < int64_t(r.key_id))
            hi = mid;
        else
            lo = mid + 1;
    }
    return STATUS_NONE_MAPPED;
}

namespace reg {

void raise_trigger(REG_KEY_ID id, REGISTRY_HANDLE *h, TRIGGER_ACTION action, const char *name,
                   uint32_t size) {
    REG_TRIGGER_CALLBACK cb = nullptr;
    uint32_t th = 0;
    if (FindTriggerRecord(id, &cb, &th) == STATUS_SUCCESS && cb)
        cb(h, th, action, name ? name : "", size);
}

} // namespace reg
