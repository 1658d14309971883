// The registry's private layer: the registry write lock that frames each transaction, and the
// fetch and release of key objects by id and by path.
#include "regint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"

#include <string.h>
#include <time.h>

using namespace reg;

uint8_t RegistryIsLocked;

NTSTATUS RegpLockRegistry(void) {
    // The store lock of the registry serialises every process and, through its mutex, the
    // threads of this one.
    if (BlobLockStore(REGISTRY_BLOB_TYPE, BLOB_LOCK_WRITE) != 0)
        return STATUS_UNSUCCESSFUL;
    if (RegistryIsLocked) {
        // Not re-entrant: a second transaction inside the first would lose the first.
        BlobUnlockStore(REGISTRY_BLOB_TYPE);
        return STATUS_UNSUCCESSFUL;
    }
    RegistryIsLocked = 1;
    if (CurrentRegistryTransaction) {
        NTSTATUS s = CurrentRegistryTransaction->InitiateNewTransaction();
        if (s != STATUS_SUCCESS) {
            RegistryIsLocked = 0;
            BlobUnlockStore(REGISTRY_BLOB_TYPE);
            return s;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS RegpUnlockRegistry(int commit) {
    if (!RegistryIsLocked)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS s = STATUS_SUCCESS;
    if (CurrentRegistryTransaction) {
        if (commit == 1)
            s = CurrentRegistryTransaction->Commit();
        else
            CurrentRegistryTransaction->Abort();
    }
    RegistryIsLocked = 0;
    BlobUnlockStore(REGISTRY_BLOB_TYPE);
    return s;
}

namespace {

// Reads a key by id into a new key object. STATUS_NONE_MAPPED absent, STATUS_UNSUCCESSFUL
// unreadable; *corrupt when the blob failed its checks.
NTSTATUS load_key(REG_KEY_ID id, REGISTRY_KEY **out, bool *corrupt) {
    *out = nullptr;
    REGISTRY_TRANSACTION *t = CurrentRegistryTransaction;
    if (!t)
        return STATUS_UNSUCCESSFUL;
    unsigned char *data;
    uint32_t len;
    NTSTATUS s = t->GetStoredKeyData(id, &data, &len);
    if (s != STATUS_SUCCESS)
        return s;
    if (REGISTRY_KEY::Load(data, len, out) != STATUS_SUCCESS || (*out)->key_id != id) {
        delete *out;
        *out = nullptr;
        *corrupt = true;
        OZK_TRACE("registry key %llx is damaged\n", (unsigned long long)id);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// The next component of a path: skips separators; false at the end.
bool next_component(const char *&p, const char *end, const char **comp, size_t *len) {
    while (p < end && *p == '\\')
        p++;
    if (p >= end || !*p)
        return false;
    const char *s = p;
    while (p < end && *p && *p != '\\')
        p++;
    *comp = s;
    *len = size_t(p - s);
    return true;
}

} // namespace

NTSTATUS RegpFetchRegistryKeyEx(REG_KEY_ID id, const char *path, size_t path_length,
                                const char *class_name, PSECURITY_DESCRIPTOR sd,
                                REGISTRY_KEY::FETCH_TYPE type, REGISTRY_KEY **out, bool *corrupt) {
    bool dummy = false;
    if (!corrupt)
        corrupt = &dummy;
    *corrupt = false;
    *out = nullptr;
    REGISTRY_KEY *cur;
    if (load_key(id, &cur, corrupt) != STATUS_SUCCESS)
        return REG_STATUS_KEY_DELETED;

    const char *p = path, *end = path ? path + path_length : nullptr;
    const char *comp;
    size_t clen;
    if (!path || !next_component(p, end, &comp, &clen)) {
        *out = cur;
        return type == REGISTRY_KEY::FETCH_CREATE ? STATUS_OBJECT_NAME_EXISTS : STATUS_SUCCESS;
    }
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    for (;;) {
        char *name = static_cast<char *>(lmmalloc(clen + 1));
        if (!name)
            break;
        memcpy(name, comp, clen);
        name[clen] = 0;
        const char *rest_p = p;
        const char *nc;
        size_t nl;
        bool last = !next_component(rest_p, end, &nc, &nl);

        SUBKEY_DESCRIPTOR *d;
        if (cur->subkeys.FindElement(name, &d) == STATUS_SUCCESS) {
            REGISTRY_KEY *sub;
            NTSTATUS s = load_key(d->key_id, &sub, corrupt);
            lmfree(name);
            if (s != STATUS_SUCCESS)
                break;
            RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &cur);
            cur = sub;
            if (last) {
                *out = cur;
                return type == REGISTRY_KEY::FETCH_CREATE ? STATUS_OBJECT_NAME_EXISTS
                                                          : STATUS_SUCCESS;
            }
        } else if (type == REGISTRY_KEY::FETCH_OPEN) {
            lmfree(name);
            result = STATUS_NONE_MAPPED;
            break;
        } else if (type == REGISTRY_KEY::FETCH_NEAREST) {
            lmfree(name);
            *out = cur;
            return STATUS_SUCCESS;
        } else {
            REGISTRY_KEY *nk;
            NTSTATUS s = RegpCreateNewRegistryKey(cur->key_id, name, class_name, sd, cur, &nk);
            lmfree(name);
            if (s != STATUS_SUCCESS)
                break;
            if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &cur) != STATUS_SUCCESS) {
                delete nk;
                return STATUS_UNSUCCESSFUL;
            }
            cur = nk;
            if (last) {
                *out = cur;
                return STATUS_SUCCESS;
            }
        }
        p = rest_p;
        comp = nc;
        clen = nl;
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &cur);
    return result;
}

NTSTATUS RegpFetchRegistryKey(REG_KEY_ID id, const char *path, const char *class_name,
                              PSECURITY_DESCRIPTOR sd, REGISTRY_KEY::FETCH_TYPE type,
                              REGISTRY_KEY **out) {
    return RegpFetchRegistryKeyEx(id, path, path ? strlen(path) : 0, class_name, sd, type, out,
                                  nullptr);
}

NTSTATUS RegpCreateNewRegistryKey(REG_KEY_ID parent_id, const char *name, const char *class_name,
                                  PSECURITY_DESCRIPTOR sd, REGISTRY_KEY *parent,
                                  REGISTRY_KEY **out) {
    *out = nullptr;
    REGISTRY_TRANSACTION *t = CurrentRegistryTransaction;
    time_t now = time(nullptr);
    if (now == time_t(-1) || !t || !name || !*name)
        return STATUS_UNSUCCESSFUL;
    // Only the key made without a parent is the root; a sub-key of the root that happens to be
    // called "Registry" gets an id of its own.
    REG_KEY_ID id =
        (parent_id == 0 && !parent && strcmpi(name, "Registry") == 0) ? 0 : t->AllocateNewKeyId();
    if (parent) {
        SUBKEY_DESCRIPTOR d(name, class_name, id);
        if (!d.name || parent->subkeys.AddSubkeys(&d, 1) != STATUS_SUCCESS)
            return STATUS_UNSUCCESSFUL;
    }
    REGISTRY_KEY *k = new REGISTRY_KEY(name, class_name, id, parent_id, sd, uint32_t(now), 0);
    if (!k)
        return STATUS_UNSUCCESSFUL;
    if (!k->IsValid()) {
        delete k;
        return STATUS_UNSUCCESSFUL;
    }
    *out = k;
    return STATUS_SUCCESS;
}

NTSTATUS RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_TYPE type, REGISTRY_KEY **key) {
    REGISTRY_KEY *k = *key;
    if (!k)
        return STATUS_SUCCESS;
    *key = nullptr;
    NTSTATUS s = STATUS_SUCCESS;
    REGISTRY_TRANSACTION *t = CurrentRegistryTransaction;
    if (type == REGISTRY_KEY::RELEASE_CHANGED) {
        uint64_t size = uint64_t(k->RequiredSize()) + KB_HEAD;
        unsigned char *buf = size < 0xFFFFFFF0u && t
                                 ? static_cast<unsigned char *>(lmmalloc(size_t(size)))
                                 : nullptr;
        if (!buf) {
            s = STATUS_UNSUCCESSFUL;
        } else {
            k->Store(buf + KB_HEAD, buf);
            s = t->SetStoredKeyData(k->key_id, buf, uint32_t(size), REGISTRY_KEY::RELEASE_CHANGED);
        }
    } else if (type == REGISTRY_KEY::RELEASE_DELETED) {
        REGISTRY_KEY *parent = nullptr;
        bool corrupt = false;
        s = k->key_id == k->parent_id ? STATUS_UNSUCCESSFUL
                                      : load_key(k->parent_id, &parent, &corrupt);
        if (s == STATUS_SUCCESS) {
            const char *names[1] = {k->name};
            s = parent->subkeys.DeleteSubkeys(names, 1);
            if (s == STATUS_SUCCESS)
                s = RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &parent);
            else
                RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &parent);
        }
        if (s == STATUS_SUCCESS)
            s = t->SetStoredKeyData(k->key_id, nullptr, 0, REGISTRY_KEY::RELEASE_DELETED);
        if (s != STATUS_SUCCESS)
            s = STATUS_UNSUCCESSFUL;
    }
    delete k;
    return s;
}

char *RegpBuildFullKeyName(REG_KEY_ID id, char *buffer, uint32_t size) {
    REGISTRY_TRANSACTION *t = CurrentRegistryTransaction;
    if (!buffer || size == 0 || !t)
        return nullptr;
    buffer[size - 1] = 0;
    uint32_t p = size - 1, room = size - 1;
    // A damaged parent chain cannot take more steps than the table has entries.
    for (uint64_t steps = uint64_t(t->entry_count) + 1; steps > 0; steps--) {
        REGISTRY_KEY *k;
        bool corrupt = false;
        if (load_key(id, &k, &corrupt) != STATUS_SUCCESS)
            return nullptr;
        uint32_t l = k->NameLength();
        if (room <= l) {
            delete k;
            return nullptr;
        }
        p -= l;
        memcpy(buffer + p, k->name, l);
        buffer[--p] = '\\';
        room -= l + 1;
        bool root = k->key_id == 0;
        id = k->parent_id;
        delete k;
        if (root) {
            memmove(buffer, buffer + p, size - p);
            return buffer;
        }
    }
    return nullptr;
}
