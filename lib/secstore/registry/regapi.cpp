// The registry's server operations on open keys. Each call re-reads its key by id inside a
// registry transaction, so a handle follows other processes' commits and reports 1018 once its
// key is gone. Results are Win32 error numbers.
#include "regint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "secstore/security.h"

#include <mutex>
#include <new>
#include <string.h>
#include <time.h>

using namespace reg;

namespace {

REGISTRY_HANDLE *handle_free_list;
std::mutex handle_mutex;

char *dup_or_empty(const MBSCHAR_STRING *s, bool *bad) {
    *bad = false;
    char *c = counted_dup(s, bad);
    if (!c && !*bad)
        c = lmstrdup("");
    return c;
}

// The frame every handle operation runs in: a reference on the handle, and with lock bit 0 the
// registry lock and a new transaction.
struct Frame {
    uint32_t lock;
    REGISTRY_HANDLE *h;
    uint32_t Begin() {
        handle_ref(h);
        if (lock & REG_LOCK) {
            NTSTATUS s = RegpLockRegistry();
            if (s != STATUS_SUCCESS) {
                handle_unref(h);
                h = nullptr;
                return s == STATUS_REGISTRY_CORRUPT ? REG_ERROR_REGISTRY_CORRUPT
                                                    : REG_ERROR_ACCESS_DENIED;
            }
        }
        return 0;
    }
    // Ends the frame; a changing call that succeeded commits. *committed tells that the
    // transaction this call ended was written.
    uint32_t End(uint32_t err, bool changing, bool *committed = nullptr) {
        if (committed)
            *committed = false;
        handle_unref(h);
        h = nullptr;
        if (lock & REG_UNLOCK) {
            if (changing && err == 0) {
                if (RegpUnlockRegistry(1) != STATUS_SUCCESS)
                    err = REG_ERROR_ACCESS_DENIED;
                else if (committed)
                    *committed = true;
            } else {
                RegpUnlockRegistry(0);
            }
        }
        return err;
    }
};

uint32_t fetch_error(NTSTATUS s, bool corrupt, bool path_missing_is_2) {
    if (corrupt)
        return REG_ERROR_REGISTRY_CORRUPT;
    if (s == STATUS_NONE_MAPPED && path_missing_is_2)
        return REG_ERROR_FILE_NOT_FOUND;
    return REG_ERROR_KEY_DELETED;
}

// Reads the handle's key, or the key at a counted path below it, with FETCH_OPEN.
uint32_t open_key(REGISTRY_HANDLE *h, const MBSCHAR_STRING *path, REGISTRY_KEY **key) {
    *key = nullptr;
    bool corrupt = false;
    const char *p = path && path->Buffer ? path->Buffer : nullptr;
    size_t plen = p ? path->Length : 0;
    if (path && path->Length && !path->Buffer)
        return REG_ERROR_INVALID_PARAMETER;
    NTSTATUS s = RegpFetchRegistryKeyEx(h->key_id, p, plen, nullptr, nullptr,
                                        REGISTRY_KEY::FETCH_OPEN, key, &corrupt);
    return s == STATUS_SUCCESS ? 0 : fetch_error(s, corrupt, true);
}

uint32_t unix_now(uint32_t *now) {
    time_t t = time(nullptr);
    if (t == time_t(-1))
        return REG_ERROR_NOT_ENOUGH_MEMORY;
    *now = uint32_t(t);
    return 0;
}

uint32_t open_predefined(uint32_t lock, uint32_t access, REGISTRY_HANDLE *which,
                         REGISTRY_HANDLE **out) {
    if (!out)
        return REG_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!which)
        return REG_ERROR_REGISTRY_CORRUPT;
    if (lock & REG_LOCK) {
        NTSTATUS s = RegpLockRegistry();
        if (s != STATUS_SUCCESS)
            return s == STATUS_REGISTRY_CORRUPT ? REG_ERROR_REGISTRY_CORRUPT
                                                : REG_ERROR_ACCESS_DENIED;
    }
    REGISTRY_KEY *k = nullptr;
    uint32_t err = 0;
    if (RegpFetchRegistryKey(which->key_id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN,
                             &k) != STATUS_SUCCESS)
        err = REG_ERROR_REGISTRY_CORRUPT;
    REGISTRY_HANDLE *h = nullptr;
    if (err == 0 && !(h = RegpAllocateHandle(k->parent_id, k->key_id, access)))
        err = REG_ERROR_NOT_ENOUGH_MEMORY;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    if (lock & REG_UNLOCK)
        RegpUnlockRegistry(0);
    *out = h;
    return err;
}

void copy_counted(MBSCHAR_STRING *dst, const char *src, uint32_t len) {
    memcpy(dst->Buffer, src, len);
    dst->Buffer[len] = 0;
    dst->Length = uint16_t(len);
}

} // namespace

// ---- Handles -------------------------------------------------------------------------------

REGISTRY_HANDLE *RegpAllocateHandle(REG_KEY_ID parent, REG_KEY_ID id, uint32_t access) {
    REGISTRY_HANDLE *h;
    {
        std::lock_guard<std::mutex> g(handle_mutex);
        h = handle_free_list;
        if (h)
            handle_free_list = h->next;
    }
    if (!h)
        h = static_cast<REGISTRY_HANDLE *>(lmmalloc(sizeof *h));
    if (!h)
        return nullptr;
    h->next = nullptr;
    h->parent_id = parent;
    h->key_id = id;
    h->access = access & REG_HANDLE_ACCESS_MASK;
    h->references = 1;
    h->flags = 0;
    return h;
}

bool RegpHandleIsValid(const REGISTRY_HANDLE *h) {
    return h && !reg::predefined_value(h) && int64_t(h->parent_id) >= 0 &&
           int64_t(h->key_id) >= 0 && !(h->access & ~REG_HANDLE_ACCESS_MASK) && h->references &&
           h->flags <= 1;
}

namespace reg {

bool predefined_value(const REGISTRY_HANDLE *h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v == 0 || (v >= 0x80000000u && v <= 0x80000005u) || v == 0x80000050u || v == 0x80000060u;
}

void handle_ref(REGISTRY_HANDLE *h) {
    std::lock_guard<std::mutex> g(handle_mutex);
    h->references++;
}

void handle_unref(REGISTRY_HANDLE *h) {
    if (!h)
        return;
    std::lock_guard<std::mutex> g(handle_mutex);
    if (h->references && --h->references == 0) {
        h->next = handle_free_list;
        handle_free_list = h;
    }
}

char *counted_dup(const MBSCHAR_STRING *s, bool *bad) {
    *bad = false;
    if (!s)
        return nullptr;
    if (s->Length && !s->Buffer) {
        *bad = true;
        return nullptr;
    }
    char *c = static_cast<char *>(lmmalloc(size_t(s->Length) + 1));
    if (!c)
        return nullptr;
    if (s->Length)
        memcpy(c, s->Buffer, s->Length);
    c[s->Length] = 0;
    return c;
}

} // namespace reg

// ---- Opening and closing -------------------------------------------------------------------

uint32_t InternalOpenClassesRoot(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out) {
    return open_predefined(lock, access, RegpClassesRootHandle, out);
}
uint32_t InternalOpenCurrentUser(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out) {
    return open_predefined(lock, access, RegpCurrentUserHandle, out);
}
uint32_t InternalOpenLocalMachine(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out) {
    return open_predefined(lock, access, RegpLocalMachineHandle, out);
}
uint32_t InternalOpenUsers(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out) {
    return open_predefined(lock, access, RegpUsersHandle, out);
}
uint32_t InternalOpenCurrentConfig(uint32_t lock, uint32_t access, REGISTRY_HANDLE **out) {
    return open_predefined(lock, access, RegpCurrentConfigHandle, out);
}

// Refuses what is no handle; with lock flags exactly 2 the caller's transaction ends.
#define CHECK_HANDLE(lock, h)                                                                      \
    do {                                                                                           \
        if (!RegpHandleIsValid(h)) {                                                               \
            if ((lock) == REG_UNLOCK)                                                              \
                RegpUnlockRegistry(0);                                                             \
            return REG_ERROR_INVALID_HANDLE;                                                       \
        }                                                                                          \
    } while (0)

uint32_t InternalRegOpenKey(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *path,
                            uint32_t access, REGISTRY_HANDLE **out) {
    if (out)
        *out = nullptr;
    CHECK_HANDLE(lock, h);
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, path, &k);
    REGISTRY_HANDLE *nh = nullptr;
    if (err == 0 && !(nh = RegpAllocateHandle(k->parent_id, k->key_id, access)))
        err = REG_ERROR_NOT_ENOUGH_MEMORY;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    err = f.End(err, false);
    if (err) {
        handle_unref(nh);
        nh = nullptr;
    }
    if (out)
        *out = nh;
    else
        handle_unref(nh);
    return err;
}

uint32_t InternalRegCloseKey(REGISTRY_HANDLE **h) {
    if (h && *h && !predefined_value(*h))
        handle_unref(*h);
    if (h)
        *h = nullptr;
    return 0;
}

void RPC_HKEY_rundown(REGISTRY_HANDLE *h) {
    if (!predefined_value(h))
        handle_unref(h);
}

// ---- Keys ----------------------------------------------------------------------------------

uint32_t InternalRegCreateKey(uint32_t lock, struct _SUBJECT_CONTEXT *subject, REGISTRY_HANDLE *h,
                              const MBSCHAR_STRING *path, const MBSCHAR_STRING *class_name,
                              uint32_t options, uint32_t access, const RPC_SECURITY_ATTRIBUTES *sa,
                              REGISTRY_HANDLE **out, uint32_t *disposition) {
    if (out)
        *out = nullptr;
    if (disposition)
        *disposition = 0;
    CHECK_HANDLE(lock, h);
    if (options & ~REG_OPTION_MASK) {
        if (lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        return REG_ERROR_INVALID_PARAMETER;
    }
    // A descriptor from the caller must lie within the buffer it came in.
    PSECURITY_DESCRIPTOR creator = nullptr;
    if (sa && sa->RpcSecurityDescriptor.lpSecurityDescriptor) {
        creator = sa->RpcSecurityDescriptor.lpSecurityDescriptor;
        if (!RtlValidSelfRelativeSDLength(creator,
                                          sa->RpcSecurityDescriptor.cbInSecurityDescriptor)) {
            if (lock == REG_UNLOCK)
                RegpUnlockRegistry(0);
            return REG_ERROR_INVALID_PARAMETER;
        }
    }
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    bool bad = false, corrupt = false;
    char *cls = dup_or_empty(class_name, &bad);
    const char *p = path && path->Buffer ? path->Buffer : nullptr;
    size_t plen = p ? path->Length : 0;
    if (bad || (path && path->Length && !path->Buffer))
        err = REG_ERROR_INVALID_PARAMETER;
    else if (!cls)
        err = REG_ERROR_NOT_ENOUGH_MEMORY;

    REGISTRY_KEY *nearest = nullptr;
    if (err == 0) {
        NTSTATUS s = RegpFetchRegistryKeyEx(h->key_id, p, plen, nullptr, nullptr,
                                            REGISTRY_KEY::FETCH_NEAREST, &nearest, &corrupt);
        if (s != STATUS_SUCCESS)
            err = corrupt ? REG_ERROR_REGISTRY_CORRUPT : REG_ERROR_KEY_DELETED;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (err == 0) {
        SUBJECT_CONTEXT *subj =
            subject ? reinterpret_cast<SUBJECT_CONTEXT *>(subject) : &SeSystemSubject;
        if (SeAssignSecurity(nullptr, nearest->security, creator, &sd, 1, subj,
                             &RegistryGenericMapping, 1, 0) != STATUS_SUCCESS)
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
    }
    REGISTRY_HANDLE *nh = nullptr, *temp = nullptr;
    bool created = false;
    REG_TRIGGER_CALLBACK cb = nullptr;
    uint32_t trig = 0;
    if (err == 0) {
        REGISTRY_KEY *k = nullptr;
        NTSTATUS s = RegpFetchRegistryKeyEx(h->key_id, p, plen, cls, sd, REGISTRY_KEY::FETCH_CREATE,
                                            &k, &corrupt);
        if (s == STATUS_OBJECT_NAME_EXISTS || s == STATUS_SUCCESS) {
            created = s == STATUS_SUCCESS;
            if (!(nh = RegpAllocateHandle(k->parent_id, k->key_id, access)))
                err = REG_ERROR_NOT_ENOUGH_MEMORY;
            if (created && err == 0) {
                if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != STATUS_SUCCESS)
                    err = REG_ERROR_NOT_ENOUGH_MEMORY;
            } else {
                RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
            }
            if (disposition && err == 0)
                *disposition = created ? 1 : 2;
        } else {
            err = corrupt ? REG_ERROR_REGISTRY_CORRUPT : REG_ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (err == 0 && created && FindTriggerRecord(nearest->key_id, &cb, &trig) == STATUS_SUCCESS)
        temp = RegpAllocateHandle(nearest->parent_id, nearest->key_id, 0);
    lmfree(sd);
    lmfree(cls);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &nearest);
    bool committed;
    err = f.End(err, true, &committed);
    if (err) {
        handle_unref(nh);
        nh = nullptr;
        if (disposition)
            *disposition = 0;
    }
    if (committed && temp && cb)
        cb(temp, trig, TRIGGER_KEY_CREATED, "", 0);
    handle_unref(temp);
    if (out)
        *out = nh;
    else
        handle_unref(nh);
    return err;
}

uint32_t InternalRegDeleteKey(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *path) {
    CHECK_HANDLE(lock, h);
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, path, &k);
    if (err == 0 && (k->subkeys.count > 0 || k->key_id == 0))
        err = REG_ERROR_ACCESS_DENIED;
    REG_TRIGGER_CALLBACK cb = nullptr;
    uint32_t trig = 0;
    REGISTRY_HANDLE *temp = nullptr;
    REG_KEY_ID parent = k ? k->parent_id : 0;
    if (err == 0 && FindTriggerRecord(parent, &cb, &trig) == STATUS_SUCCESS) {
        REGISTRY_KEY *pk = nullptr;
        if (RegpFetchRegistryKey(parent, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN,
                                 &pk) == STATUS_SUCCESS)
            temp = RegpAllocateHandle(pk->parent_id, pk->key_id, 0);
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &pk);
    }
    if (err == 0) {
        if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k) != STATUS_SUCCESS)
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
    } else {
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    bool committed;
    err = f.End(err, true, &committed);
    if (committed && temp && cb)
        cb(temp, trig, TRIGGER_KEY_DELETED, "", 0);
    handle_unref(temp);
    return err;
}

uint32_t InternalRegEnumKey(uint32_t lock, REGISTRY_HANDLE *h, uint32_t index, MBSCHAR_STRING *name,
                            MBSCHAR_STRING *class_name, uint32_t *last_write) {
    CHECK_HANDLE(lock, h);
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k, *sub = nullptr;
    err = open_key(h, nullptr, &k);
    if (err == 0 && index >= k->subkeys.count)
        err = REG_ERROR_NO_MORE_ITEMS;
    if (err == 0) {
        bool corrupt = false;
        if (RegpFetchRegistryKeyEx(k->subkeys.elements[index].key_id, nullptr, 0, nullptr, nullptr,
                                   REGISTRY_KEY::FETCH_OPEN, &sub, &corrupt) != STATUS_SUCCESS)
            err = REG_ERROR_REGISTRY_CORRUPT;
    }
    if (err == 0) {
        uint32_t n = sub->NameLength(), c = sub->ClassLength();
        if (name && name->Buffer && name->MaximumLength / 2u > n) {
            if (class_name && class_name->Buffer && class_name->MaximumLength / 2u <= c) {
                err = REG_ERROR_MORE_DATA;
            } else {
                copy_counted(name, sub->name, n);
                if (class_name && class_name->Buffer)
                    copy_counted(class_name, sub->class_name, c);
            }
        } else {
            err = REG_ERROR_MORE_DATA;
        }
        if (last_write)
            *last_write = sub->last_write;
    }
    if (err) {
        if (name)
            name->Length = 0;
        if (class_name)
            class_name->Length = 0;
        if (last_write)
            *last_write = 0;
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &sub);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return f.End(err, false);
}

uint32_t InternalRegQueryInfoKey(uint32_t lock, REGISTRY_HANDLE *h, MBSCHAR_STRING *class_name,
                                 uint32_t *subkeys, uint32_t *max_subkey, uint32_t *max_class,
                                 uint32_t *values, uint32_t *max_value_name,
                                 uint32_t *max_value_data, uint32_t *sd_length,
                                 uint32_t *sd_length_nosacl, uint32_t *last_write) {
    CHECK_HANDLE(lock, h);
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, nullptr, &k);
    uint32_t nums[9] = {};
    if (err == 0 && class_name) {
        uint32_t l = k->ClassLength();
        class_name->Length = uint16_t(l > 0xFFFF ? 0xFFFF : l);
        if (l + 1 <= class_name->MaximumLength / 2u && class_name->Buffer) {
            copy_counted(class_name, k->class_name, l);
        } else {
            uint32_t need = (l + 1) * 2;
            class_name->Length = uint16_t(need > 0xFFFF ? 0xFFFF : need);
            if (class_name->Buffer) {
                class_name->Buffer = nullptr;
                err = need <= 64 ? REG_ERROR_INSUFFICIENT_BUFFER : REG_ERROR_INVALID_PARAMETER;
            }
        }
    }
    if (err == 0) {
        nums[0] = k->subkeys.count;
        nums[1] = k->subkeys.max_name_length;
        nums[2] = k->subkeys.max_class_length;
        nums[3] = k->values.count;
        nums[4] = k->values.max_name_length;
        nums[5] = k->values.max_data_length;
        if (k->security) {
            const unsigned char *sd = static_cast<const unsigned char *>(k->security);
            uint32_t len = RtlLengthSecurityDescriptor(k->security);
            nums[6] = nums[7] = len;
            uint16_t control = uint16_t(sd[2] | sd[3] << 8);
            uint32_t sacl = get32(sd + 12);
            if ((control & SE_SACL_PRESENT) && sacl && uint64_t(sacl) + 4 <= len) {
                uint32_t aclsize = uint32_t(sd[sacl + 2] | sd[sacl + 3] << 8);
                nums[7] = aclsize <= len ? len - aclsize : 0;
            }
        }
        nums[8] = k->last_write;
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    uint32_t *outs[9] = {subkeys,        max_subkey, max_class,        values,    max_value_name,
                         max_value_data, sd_length,  sd_length_nosacl, last_write};
    for (int i = 0; i < 9; i++) {
        uint32_t v = err == 0 ? nums[i] : 0;
        if (i == 1 || i == 2 || i == 4)
            v *= 2;
        if (outs[i])
            *outs[i] = v;
    }
    return f.End(err, false);
}

uint32_t InternalRegGetKeySecurity(uint32_t lock, REGISTRY_HANDLE *h, uint32_t info,
                                   PSECURITY_DESCRIPTOR buffer, uint32_t *size) {
    CHECK_HANDLE(lock, h);
    if (!size) {
        if (lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        return REG_ERROR_INVALID_PARAMETER;
    }
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, nullptr, &k);
    if (err == 0) {
        PSECURITY_DESCRIPTOR sd = k->security;
        NTSTATUS s = SeQuerySecurityDescriptorInfo(nullptr, info, buffer, size, &sd);
        err = s == STATUS_SUCCESS ? 0 : NtStatusToDosError(s);
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return f.End(err, false);
}

uint32_t InternalRegSetKeySecurity(uint32_t lock, struct _SUBJECT_CONTEXT *subject,
                                   REGISTRY_HANDLE *h, uint32_t info, PSECURITY_DESCRIPTOR sd) {
    CHECK_HANDLE(lock, h);
    if (!sd) {
        if (lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        return REG_ERROR_INVALID_PARAMETER;
    }
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, nullptr, &k);
    PSECURITY_DESCRIPTOR copy = nullptr;
    if (err == 0 && k->security) {
        uint32_t len = RtlLengthSecurityDescriptor(k->security);
        if ((copy = lmmalloc(len)))
            memcpy(copy, k->security, len);
    }
    SUBJECT_CONTEXT *subj =
        subject ? reinterpret_cast<SUBJECT_CONTEXT *>(subject) : &SeSystemSubject;
    if (err == 0 && (!copy || SeSetSecurityDescriptorInfo(nullptr, subj, info, sd, &copy,
                                                          &RegistryGenericMapping) != 0))
        err = REG_ERROR_NOT_ENOUGH_MEMORY;
    if (err == 0 && k->SetSecurityDescriptor(copy) != STATUS_SUCCESS)
        err = REG_ERROR_NOT_ENOUGH_MEMORY;
    lmfree(copy);
    uint32_t now;
    if (err == 0 && (err = unix_now(&now)) == 0)
        k->last_write = now;
    if (err == 0) {
        if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != STATUS_SUCCESS)
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
    } else {
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    return f.End(err, true);
}

// ---- Values --------------------------------------------------------------------------------

// Copies the value name and begins the frame of a value call. On failure nothing is left to free
// and a lock the caller handed over (REG_UNLOCK alone) is released.
static uint32_t begin_value_call(Frame &f, const MBSCHAR_STRING *name, char **vn) {
    bool bad = false;
    *vn = dup_or_empty(name, &bad);
    if (bad) {
        lmfree(*vn);
        *vn = nullptr;
        if (f.lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        return REG_ERROR_INVALID_PARAMETER;
    }
    uint32_t err = f.Begin();
    if (err) {
        lmfree(*vn);
        *vn = nullptr;
    }
    return err;
}

uint32_t InternalRegSetValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name,
                             uint32_t type, const void *data, uint32_t size) {
    CHECK_HANDLE(lock, h);
    bool bad = false;
    char *vn = dup_or_empty(name, &bad);
    if (bad || (!data && size)) {
        lmfree(vn);
        if (lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        return REG_ERROR_INVALID_PARAMETER;
    }
    VALUE_DESCRIPTOR *d = vn ? new VALUE_DESCRIPTOR(vn, data, size, type) : nullptr;
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err) {
        delete d;
        lmfree(vn);
        return err;
    }
    if (!d || !d->name)
        err = REG_ERROR_NOT_ENOUGH_MEMORY;
    REGISTRY_KEY *k = nullptr;
    if (err == 0)
        err = open_key(h, nullptr, &k);
    if (err == 0) {
        if (k->values.FindElement(vn, nullptr) == STATUS_SUCCESS) {
            if (k->values.SetValueValues(d, 1) != STATUS_SUCCESS)
                err = REG_ERROR_REGISTRY_CORRUPT;
        } else if (k->values.AddValues(d, 1) != STATUS_SUCCESS) {
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    uint32_t now;
    if (err == 0 && (err = unix_now(&now)) == 0)
        k->last_write = now;
    if (err == 0) {
        if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != STATUS_SUCCESS)
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
    } else {
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    delete d;
    REG_KEY_ID id = h->key_id;
    bool committed;
    err = f.End(err, true, &committed);
    if (committed)
        raise_trigger(id, h, TRIGGER_VALUE_SET, vn, size);
    lmfree(vn);
    return err;
}

uint32_t InternalRegDeleteValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name) {
    CHECK_HANDLE(lock, h);
    Frame f{lock, h};
    char *vn = nullptr;
    uint32_t err = begin_value_call(f, name, &vn);
    if (err)
        return err;
    REGISTRY_KEY *k = nullptr;
    err = vn ? open_key(h, nullptr, &k) : REG_ERROR_NOT_ENOUGH_MEMORY;
    if (err == 0 && k->values.FindElement(vn, nullptr) != STATUS_SUCCESS)
        err = REG_ERROR_FILE_NOT_FOUND;
    uint32_t now;
    if (err == 0)
        err = unix_now(&now);
    if (err == 0) {
        const char *names[1] = {vn};
        if (k->values.DeleteValues(names, 1) != STATUS_SUCCESS)
            err = REG_ERROR_REGISTRY_CORRUPT;
    }
    if (err == 0) {
        k->last_write = now;
        if (RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != STATUS_SUCCESS)
            err = REG_ERROR_NOT_ENOUGH_MEMORY;
    } else {
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    REG_KEY_ID id = h->key_id;
    bool committed;
    err = f.End(err, true, &committed);
    if (committed)
        raise_trigger(id, h, TRIGGER_VALUE_DELETED, vn, 0);
    lmfree(vn);
    return err;
}

namespace {

// The value part shared by enumeration and query: data into the caller's buffer when it fits.
uint32_t give_value(const VALUE_DESCRIPTOR &v, uint32_t *type, void *data, uint32_t *size) {
    uint32_t err = 0;
    if (data && size) {
        if (*size >= v.data_length) {
            if (v.data_length)
                memcpy(data, v.data, v.data_length);
        } else {
            err = REG_ERROR_MORE_DATA;
        }
    }
    if (size)
        *size = v.data_length;
    if (type)
        *type = v.type;
    return err;
}

} // namespace

uint32_t InternalRegEnumValue(uint32_t lock, REGISTRY_HANDLE *h, uint32_t index,
                              MBSCHAR_STRING *name, uint32_t *type, void *data, uint32_t *size,
                              uint32_t *length) {
    CHECK_HANDLE(lock, h);
    if (size && !data)
        *size = 0;
    if (length)
        *length = 0;
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err)
        return err;
    REGISTRY_KEY *k;
    err = open_key(h, nullptr, &k);
    if (err == 0 && index >= k->values.count)
        err = REG_ERROR_NO_MORE_ITEMS;
    if (err == 0) {
        const VALUE_DESCRIPTOR &v = k->values.elements[index];
        if (name && name->Buffer && name->MaximumLength / 2u > v.name_length)
            copy_counted(name, v.name, v.name_length);
        else
            err = REG_ERROR_MORE_DATA;
        uint32_t e = give_value(v, type, data, size);
        if (err == 0)
            err = e;
        if (err == 0 && size && length)
            *length = *size;
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return f.End(err, false);
}

uint32_t InternalRegQueryValue(uint32_t lock, REGISTRY_HANDLE *h, const MBSCHAR_STRING *name,
                               uint32_t *type, void *data, uint32_t *size, uint32_t *length) {
    CHECK_HANDLE(lock, h);
    if (length)
        *length = 0;
    Frame f{lock, h};
    char *vn = nullptr;
    uint32_t err = begin_value_call(f, name, &vn);
    if (err)
        return err;
    REGISTRY_KEY *k = nullptr;
    err = vn ? open_key(h, nullptr, &k) : REG_ERROR_NOT_ENOUGH_MEMORY;
    VALUE_DESCRIPTOR *v = nullptr;
    if (err == 0 && k->values.FindElement(vn, &v) != STATUS_SUCCESS)
        err = REG_ERROR_FILE_NOT_FOUND;
    if (err == 0) {
        err = give_value(*v, type, data, size);
        if (err == 0 && data && size && length)
            *length = v->data_length;
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    lmfree(vn);
    return f.End(err, false);
}

uint32_t InternalRegQueryMultipleValues(uint32_t lock, REGISTRY_HANDLE *h, REG_VALUE_ENTRY *entries,
                                        uint32_t count, void *buffer, uint32_t *size) {
    CHECK_HANDLE(lock, h);
    if (!buffer || !size || (count && !entries)) {
        if (lock == REG_UNLOCK)
            RegpUnlockRegistry(0);
        if (size)
            *size = 0;
        return REG_ERROR_FILE_NOT_FOUND;
    }
    Frame f{lock, h};
    uint32_t err = f.Begin();
    if (err) {
        *size = 0;
        return err;
    }
    REGISTRY_KEY *k;
    err = open_key(h, nullptr, &k);
    uint64_t total = 0;
    bool copying = true;
    for (uint32_t i = 0; err == 0 && i < count; i++) {
        bool bad = false;
        char *vn = dup_or_empty(entries[i].name, &bad);
        VALUE_DESCRIPTOR *v = nullptr;
        if (!vn || bad || k->values.FindElement(vn, &v) != STATUS_SUCCESS) {
            lmfree(vn);
            err = bad  ? REG_ERROR_INVALID_PARAMETER
                  : vn ? REG_ERROR_FILE_NOT_FOUND
                       : REG_ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        lmfree(vn);
        uint64_t off = align_up(total, 4);
        if (copying && off + v->data_length <= *size) {
            if (v->data_length)
                memcpy(static_cast<unsigned char *>(buffer) + off, v->data, v->data_length);
            entries[i].type = v->type;
            entries[i].data_length = v->data_length;
            entries[i].data_offset = uint32_t(off);
        } else {
            copying = false;
        }
        total = off + v->data_length;
    }
    if (err == 0 && !copying)
        err = REG_ERROR_MORE_DATA;
    *size = err == 0 || err == REG_ERROR_MORE_DATA
                ? uint32_t(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : total)
                : 0;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return f.End(err, false);
}
