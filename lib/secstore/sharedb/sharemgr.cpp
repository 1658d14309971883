// The share manager: share blobs, the name hash table in hash area 0, and the scoped locks.
// Changes write the new blob before the table and remove the old blob after it, so a written
// table names only blobs that exist; EnsureControlIntegrity gathers what an interrupted change
// left behind.
#include "sharemgr.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/util.h"

#include <cstring>

const char ShareManager::blob_path[] = "datafiles/share";

namespace {

const uint32_t NEW_TABLE_SIZE = ShareControl::NEntries(40960); // 3412 bytes, 283 slots

inline uint32_t rd(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

enum { T_VERSION = 0, T_CHANGES = 4, T_ENTRIES = 8, T_USED = 12 };
inline unsigned char *slot(unsigned char *t, uint32_t i) {
    return t + 16 + 12 * size_t(i);
}
inline const unsigned char *slot(const unsigned char *t, uint32_t i) {
    return t + 16 + 12 * size_t(i);
}

// Slots usable in a table of size bytes: its entries word, bounded by what the size holds.
uint32_t slots_of(const unsigned char *t, uint32_t size) {
    if (!t || size < 16)
        return 0;
    uint32_t n = rd(t + T_ENTRIES), cap = ShareControl::NEntries(size);
    return n < cap ? n : cap;
}

uint32_t probe_start(uint32_t hash, uint32_t n) {
    return n ? (hash & (n - 1)) % n : 0;
}

NTSTATUS map_blob(uint32_t s) {
    return s == 0 ? 0 : BlobStatusToNtStatus(s);
}

// Copies a caller's name bounded by the field; false when it cannot be a share name.
bool share_name(const char *name, char out[SHARE_MAXNAME + 1]) {
    if (!name)
        return false;
    size_t n = strnlen(name, SHARE_MAXNAME + 1);
    if (n == 0 || n > SHARE_MAXNAME)
        return false;
    memcpy(out, name, n);
    out[n] = 0;
    return true;
}

void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

void Share_sanitize(SHAREENTRY *e) {
    e->sharename[sizeof e->sharename - 1] = 0;
    e->remark[sizeof e->remark - 1] = 0;
    e->physname[sizeof e->physname - 1] = 0;
    e->passwd[sizeof e->passwd - 1] = 0;
    e->cmdstring[sizeof e->cmdstring - 1] = 0;
    e->separator[sizeof e->separator - 1] = 0;
    e->parameters[sizeof e->parameters - 1] = 0;
    e->queue_remark[sizeof e->queue_remark - 1] = 0;
    e->driver_name[sizeof e->driver_name - 1] = 0;
    e->driver_data[sizeof e->driver_data - 1] = 0;
    if (e->preset_cnt > sizeof e->preset_seq)
        e->preset_cnt = sizeof e->preset_seq;
    if (e->post_cnt > sizeof e->post_seq)
        e->post_cnt = sizeof e->post_seq;
}

void Share_pack(const SHAREENTRY *e, unsigned char b[SHARE_BLOB_SIZE]) {
    memset(b, 0, SHARE_BLOB_SIZE);
    put16(b, 1);
    unsigned char *p = b + 4;
    auto bytes = [&](size_t off, const void *src, size_t n) { memcpy(p + off, src, n); };
    bytes(offsetof(SHAREENTRY, sharename), e->sharename, sizeof e->sharename);
    put16(p + offsetof(SHAREENTRY, type), e->type);
    bytes(offsetof(SHAREENTRY, remark), e->remark, sizeof e->remark);
    put16(p + offsetof(SHAREENTRY, perm), e->perm);
    put16(p + offsetof(SHAREENTRY, maxusers), e->maxusers);
    bytes(offsetof(SHAREENTRY, physname), e->physname, sizeof e->physname);
    bytes(offsetof(SHAREENTRY, passwd), e->passwd, sizeof e->passwd);
    p[offsetof(SHAREENTRY, passwd_encrypted)] = e->passwd_encrypted;
    bytes(offsetof(SHAREENTRY, cmdstring), e->cmdstring, sizeof e->cmdstring);
    wr(p + offsetof(SHAREENTRY, preset_cnt), e->preset_cnt);
    bytes(offsetof(SHAREENTRY, preset_seq), e->preset_seq, sizeof e->preset_seq);
    wr(p + offsetof(SHAREENTRY, post_cnt), e->post_cnt);
    bytes(offsetof(SHAREENTRY, post_seq), e->post_seq, sizeof e->post_seq);
    p[offsetof(SHAREENTRY, priority)] = e->priority;
    put16(p + offsetof(SHAREENTRY, starttime), e->starttime);
    put16(p + offsetof(SHAREENTRY, stoptime), e->stoptime);
    bytes(offsetof(SHAREENTRY, separator), e->separator, sizeof e->separator);
    bytes(offsetof(SHAREENTRY, parameters), e->parameters, sizeof e->parameters);
    bytes(offsetof(SHAREENTRY, queue_remark), e->queue_remark, sizeof e->queue_remark);
    bytes(offsetof(SHAREENTRY, driver_name), e->driver_name, sizeof e->driver_name);
    bytes(offsetof(SHAREENTRY, driver_data), e->driver_data, sizeof e->driver_data);
    wr(p + offsetof(SHAREENTRY, resume_key), e->resume_key);
}

void Share_unpack(const unsigned char b[SHARE_BLOB_SIZE], SHAREENTRY *e) {
    const unsigned char *p = b + 4;
    auto bytes = [&](size_t off, void *dst, size_t n) { memcpy(dst, p + off, n); };
    bytes(offsetof(SHAREENTRY, sharename), e->sharename, sizeof e->sharename);
    e->reserved1 = 0;
    e->type = get16(p + offsetof(SHAREENTRY, type));
    bytes(offsetof(SHAREENTRY, remark), e->remark, sizeof e->remark);
    e->reserved2 = 0;
    e->perm = get16(p + offsetof(SHAREENTRY, perm));
    e->maxusers = get16(p + offsetof(SHAREENTRY, maxusers));
    bytes(offsetof(SHAREENTRY, physname), e->physname, sizeof e->physname);
    bytes(offsetof(SHAREENTRY, passwd), e->passwd, sizeof e->passwd);
    e->passwd_encrypted = p[offsetof(SHAREENTRY, passwd_encrypted)];
    bytes(offsetof(SHAREENTRY, cmdstring), e->cmdstring, sizeof e->cmdstring);
    e->preset_cnt = rd(p + offsetof(SHAREENTRY, preset_cnt));
    bytes(offsetof(SHAREENTRY, preset_seq), e->preset_seq, sizeof e->preset_seq);
    e->post_cnt = rd(p + offsetof(SHAREENTRY, post_cnt));
    bytes(offsetof(SHAREENTRY, post_seq), e->post_seq, sizeof e->post_seq);
    e->priority = p[offsetof(SHAREENTRY, priority)];
    e->starttime = get16(p + offsetof(SHAREENTRY, starttime));
    e->stoptime = get16(p + offsetof(SHAREENTRY, stoptime));
    bytes(offsetof(SHAREENTRY, separator), e->separator, sizeof e->separator);
    bytes(offsetof(SHAREENTRY, parameters), e->parameters, sizeof e->parameters);
    bytes(offsetof(SHAREENTRY, queue_remark), e->queue_remark, sizeof e->queue_remark);
    bytes(offsetof(SHAREENTRY, driver_name), e->driver_name, sizeof e->driver_name);
    bytes(offsetof(SHAREENTRY, driver_data), e->driver_data, sizeof e->driver_data);
    e->resume_key = rd(p + offsetof(SHAREENTRY, resume_key));
    Share_sanitize(e);
}

// ---- ShareControl ------------------------------------------------------------------------------

unsigned char *ShareControl::New(uint32_t size) {
    if (size < 16)
        return nullptr;
    auto *t = static_cast<unsigned char *>(lmcalloc(1, size));
    if (t)
        Construct(t, size);
    return t;
}

void ShareControl::Construct(unsigned char *t, uint32_t size) {
    memset(t, 0, size);
    wr(t + T_VERSION, 1);
    wr(t + T_CHANGES, 0);
    wr(t + T_ENTRIES, NEntries(size));
    wr(t + T_USED, 0);
}

int32_t ShareControl::FindAvailableEntry(unsigned char *t, uint32_t size, uint32_t hash) {
    uint32_t n = slots_of(t, size);
    for (uint32_t i = probe_start(hash, n), step = 0; step < n; step++, i = (i + 1) % n)
        if (rd(slot(t, i)) != 2)
            return int32_t(i);
    return -1;
}

bool ShareControl::Copy(unsigned char *dst, uint32_t dstsize, const unsigned char *src,
                        uint32_t srcsize) {
    uint32_t n = slots_of(src, srcsize);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *s = slot(src, i);
        if (rd(s) != 2)
            continue;
        int32_t j = FindAvailableEntry(dst, dstsize, rd(s + 4));
        if (j < 0)
            return false;
        memcpy(slot(dst, uint32_t(j)), s, 12);
        wr(dst + T_USED, rd(dst + T_USED) + 1);
    }
    return true;
}

// ---- ShareManager ------------------------------------------------------------------------------

std::string ShareManager::Path() {
    return std::string(getozkpath()) + "/" + blob_path;
}

uint32_t ShareManager::Entries() const {
    return slots_of(control, control_size);
}
uint32_t ShareManager::Used() const {
    return control_size >= 16 ? rd(control + T_USED) : 0;
}
uint32_t ShareManager::Changes() const {
    return control_size >= 16 ? rd(control + T_CHANGES) : 0;
}

void ShareManager::Init() {
    SetServerLocale();
}

uint32_t ShareManager::HashFun(const char *name) {
    if (!name || !*name)
        return 0;
    char buf[20];
    strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    strupper(buf);
    uint32_t h = uint32_t(int32_t(static_cast<signed char>(buf[0])));
    for (size_t i = 1; buf[i]; i++) {
        uint32_t b = uint32_t(int32_t(static_cast<signed char>(buf[i])));
        h = (b + h * 256u) % 0xFFFFFDu;
    }
    return h;
}

NTSTATUS ShareManager::FetchByKey(uint32_t key, SHAREENTRY *entry) {
    if (!handle)
        return STATUS_INVALID_HANDLE;
    uint32_t len = 0;
    void *data = nullptr;
    uint32_t s = BlobFetch(handle, int32_t(key), &len, &data, nullptr, 0);
    if (s == BLOB_KEY_NOT_USED || s == BLOB_KEY_RANGE)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (s != 0)
        return map_blob(s);
    NTSTATUS r = 0;
    if (len < SHARE_BLOB_SIZE)
        r = STATUS_OBJECT_NAME_NOT_FOUND; // not a share blob
    else if (entry)
        Share_unpack(static_cast<unsigned char *>(data), entry);
    BlobFree(handle, data);
    return r;
}

NTSTATUS ShareManager::RawStore(const SHAREENTRY *entry, uint32_t *key) {
    unsigned char blob[SHARE_BLOB_SIZE];
    SHAREENTRY e = *entry;
    Share_sanitize(&e);
    Share_pack(&e, blob);
    return map_blob(BlobStore(handle, 0, SHARE_BLOB_SIZE, blob, 0, key));
}

NTSTATUS ShareManager::Probe(const char *name, SHAREENTRY *entry, uint32_t *key, int32_t *slotp) {
    uint32_t n = Entries(), h = HashFun(name);
    SHAREENTRY tmp;
    for (uint32_t i = probe_start(h, n), step = 0; step < n; step++, i = (i + 1) % n) {
        const unsigned char *s = slot(control, i);
        uint32_t st = rd(s);
        if (st == 0)
            break;
        if (st != 2 || rd(s + 4) != h)
            continue;
        NTSTATUS r = FetchByKey(rd(s + 8), &tmp);
        if (r == STATUS_OBJECT_NAME_NOT_FOUND)
            continue;
        if (r != 0)
            return r;
        if (strcmpi(tmp.sharename, name) == 0) {
            if (entry)
                *entry = tmp;
            if (key)
                *key = rd(s + 8);
            if (slotp)
                *slotp = int32_t(i);
            return 0;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ShareManager::Fetch(const char *name, SHAREENTRY *entry, uint32_t *key, int32_t *slotp,
                             int scan) {
    char nm[SHARE_MAXNAME + 1];
    if (!share_name(name, nm))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Blobs are read under the lock, also when the caller holds none.
    ReadLock lock(*this);
    if (lock.status)
        return lock.status;
    NTSTATUS r = Probe(nm, entry, key, slotp);
    if (r != STATUS_OBJECT_NAME_NOT_FOUND || !scan)
        return r;
    uint32_t pos = 0, k;
    SHAREENTRY tmp;
    while ((k = BlobEnum(handle, &pos)) != BLOB_NOKEY) {
        r = FetchByKey(k, &tmp);
        if (r == STATUS_OBJECT_NAME_NOT_FOUND)
            continue;
        if (r != 0)
            return r;
        if (strcmpi(tmp.sharename, nm) == 0) {
            if (entry)
                *entry = tmp;
            if (key)
                *key = k;
            if (slotp)
                *slotp = -1;
            AddHashEntry(nm, k); // in memory only
            return 0;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ShareManager::Available(const char *name) {
    NTSTATUS r = Fetch(name, nullptr, nullptr, nullptr, 0);
    if (r == 0)
        return STATUS_OBJECT_NAME_EXISTS;
    return r == STATUS_OBJECT_NAME_NOT_FOUND ? 0 : r;
}

NTSTATUS ShareManager::AddHashEntry(const char *name, uint32_t key) {
    if (control_size < 16)
        return STATUS_UNKNOWN_REVISION;
    if (Used() * 2 >= Entries())
        if (NTSTATUS r = GrowHash())
            return r;
    uint32_t h = HashFun(name);
    int32_t i = ShareControl::FindAvailableEntry(control, control_size, h);
    if (i < 0)
        return STATUS_UNSUCCESSFUL;
    unsigned char *s = slot(control, uint32_t(i));
    wr(s, 2);
    wr(s + 4, h);
    wr(s + 8, key);
    wr(control + T_USED, Used() + 1);
    return 0;
}

void ShareManager::DeleteHashEntry(int32_t i) {
    uint32_t n = Entries();
    if (i < 0 || uint32_t(i) >= n || rd(slot(control, uint32_t(i))) != 2)
        return;
    wr(slot(control, uint32_t(i)), 1);
    wr(control + T_USED, Used() - 1);
    // At the end of a probe run the tombstones before it are no longer needed.
    if (rd(slot(control, (uint32_t(i) + 1) % n)) != 0)
        return;
    uint32_t j = uint32_t(i);
    for (uint32_t step = 0; step < n && rd(slot(control, j)) == 1; step++) {
        wr(slot(control, j), 0);
        j = j == 0 ? n - 1 : j - 1;
    }
}

NTSTATUS ShareManager::GrowHash() {
    control_size *= 2;
    NTSTATUS r = Rebuild();
    if (r)
        control_size /= 2;
    return r;
}

NTSTATUS ShareManager::Rebuild() {
    unsigned char *t = ShareControl::New(control_size);
    if (!t)
        return STATUS_NO_MEMORY;
    if (!ShareControl::Copy(t, control_size, control, control_alloc)) {
        lmfree(t);
        return STATUS_UNSUCCESSFUL;
    }
    lmfree(control);
    control = t;
    control_alloc = control_size;
    return 0;
}

NTSTATUS ShareManager::WriteHash() {
    if (control_size < 16)
        return STATUS_UNKNOWN_REVISION;
    wr(control + T_CHANGES, Changes() + 1);
    if (Changes() * 2 >= Entries())
        Rebuild();
    uint32_t s = BlobWriteHash(handle, blob_hash, control_size, control, word1, word2, 0);
    if (s)
        stale = true;
    return map_blob(s);
}

NTSTATUS ShareManager::ReadHash() {
    if (!handle)
        return STATUS_INVALID_HANDLE;
    if (!stale && control) {
        uint32_t changed = 1;
        BlobValidateHash(handle, blob_hash, &changed);
        if (!changed)
            return 0;
    }
    if (control && control_alloc == 0) {
        lmfree(control);
        control = nullptr;
    }
    void *buf = control;
    uint32_t size = control_alloc;
    uint32_t s = BlobRefreshHash(handle, blob_hash, &size, &buf, &word1, &word2);
    control = static_cast<unsigned char *>(buf);
    control_alloc = control ? size : 0;
    if (s) {
        stale = true;
        return map_blob(s);
    }
    control_size = size;
    stale = false;
    if (control_size >= 16) {
        // Counts that the area cannot hold are corrected before any probe.
        uint32_t cap = ShareControl::NEntries(control_size);
        if (rd(control + T_ENTRIES) > cap)
            wr(control + T_ENTRIES, cap);
        if (Used() > Entries()) {
            uint32_t used = 0;
            for (uint32_t i = 0; i < Entries(); i++)
                used += rd(slot(control, i)) == 2;
            wr(control + T_USED, used);
        }
    }
    return 0;
}

NTSTATUS ShareManager::CreateHash() {
    lmfree(control);
    control = nullptr;
    control_size = control_alloc = 0;
    WriteLock lock(*this);
    if (!lock.locked)
        return lock.status;
    unsigned char *t = ShareControl::New(NEW_TABLE_SIZE);
    if (!t)
        return STATUS_NO_MEMORY;
    lmfree(control);
    control = t;
    control_size = control_alloc = NEW_TABLE_SIZE;
    return WriteHash();
}

NTSTATUS ShareManager::EnsureControlIntegrity() {
    WriteLock lock(*this);
    if (lock.status)
        return lock.status;
    if (control_size < 16 || rd(control + T_VERSION) != 1)
        return STATUS_UNKNOWN_REVISION;
    bool changed = false;
    uint32_t cap = ShareControl::NEntries(control_size);
    if (rd(control + T_ENTRIES) != cap) {
        wr(control + T_ENTRIES, cap);
        changed = true;
    }
    uint32_t used = 0;
    for (uint32_t i = 0; i < cap; i++)
        used += rd(slot(control, i)) == 2;
    if (used != Used()) {
        wr(control + T_USED, used);
        changed = true;
    }
    // Leftovers of interrupted changes: a blob no slot names gets one; a second blob of a name
    // that the table maps to another key goes.
    uint32_t pos = 0, k;
    SHAREENTRY e;
    while ((k = BlobEnum(handle, &pos)) != BLOB_NOKEY) {
        if (FetchByKey(k, &e) != 0)
            continue;
        uint32_t named = BLOB_NOKEY;
        NTSTATUS r = Probe(e.sharename, nullptr, &named, nullptr);
        if (r == 0 && named == k)
            continue;
        if (r == 0) {
            BlobDelete(handle, int32_t(k));
        } else if (r == STATUS_OBJECT_NAME_NOT_FOUND && e.sharename[0]) {
            if (AddHashEntry(e.sharename, k) == 0)
                changed = true;
        }
    }
    return changed ? WriteHash() : 0;
}

NTSTATUS ShareManager::Open() {
    Init();
    if (handle)
        Close();
    std::string path = Path();
    uint32_t s = BlobFileOpen(path.c_str(), &handle);
    if (s) {
        handle = nullptr;
        return map_blob(s);
    }
    stale = true;
    NTSTATUS r = EnsureControlIntegrity();
    if (r)
        Close();
    return r;
}

NTSTATUS ShareManager::Create() {
    Init();
    if (handle)
        Close();
    std::string path = Path();
    if (BlobLockStore(5, BLOB_LOCK_WRITE) != 0)
        return STATUS_UNSUCCESSFUL;
    BlobFileDelete(path.c_str());
    uint32_t s = BlobFileCreate(path.c_str(), 5, &handle);
    NTSTATUS r = map_blob(s);
    if (s)
        handle = nullptr;
    else if ((r = CreateHash()) == 0)
        r = EnsureControlIntegrity();
    if (r && handle)
        Close();
    BlobUnlockStore(5);
    return r;
}

NTSTATUS ShareManager::Close() {
    lmfree(control);
    control = nullptr;
    control_size = control_alloc = 0;
    stale = true;
    uint32_t s = BlobFileClose(handle);
    handle = nullptr;
    return map_blob(s);
}

NTSTATUS ShareManager::Store(const SHAREENTRY *entry) {
    if (!entry)
        return STATUS_INVALID_PARAMETER;
    SHAREENTRY e = *entry;
    Share_sanitize(&e);
    if (!e.sharename[0])
        return STATUS_OBJECT_NAME_INVALID;
    WriteLock lock(*this);
    if (lock.status)
        return lock.status;
    NTSTATUS r = Available(e.sharename);
    if (r)
        return r;
    uint32_t key;
    if ((r = RawStore(&e, &key)) != 0)
        return r;
    r = AddHashEntry(e.sharename, key);
    if (r == 0)
        r = WriteHash();
    if (r) {
        stale = true;
        BlobDelete(handle, int32_t(key));
    }
    return r;
}

NTSTATUS ShareManager::Replace(const SHAREENTRY *entry) {
    if (!entry)
        return STATUS_INVALID_PARAMETER;
    SHAREENTRY e = *entry;
    Share_sanitize(&e);
    WriteLock lock(*this);
    if (lock.status)
        return lock.status;
    uint32_t oldkey, newkey;
    int32_t i;
    NTSTATUS r = Fetch(e.sharename, nullptr, &oldkey, &i, 0);
    if (r)
        return r;
    if ((r = RawStore(&e, &newkey)) != 0)
        return r;
    wr(slot(control, uint32_t(i)) + 8, newkey);
    r = WriteHash();
    if (r) {
        stale = true;
        BlobDelete(handle, int32_t(newkey));
        return r;
    }
    return map_blob(BlobDelete(handle, int32_t(oldkey)));
}

NTSTATUS ShareManager::Delete(const char *name) {
    WriteLock lock(*this);
    if (lock.status)
        return lock.status;
    uint32_t key;
    int32_t i;
    NTSTATUS r = Fetch(name, nullptr, &key, &i, 0);
    if (r)
        return r;
    DeleteHashEntry(i);
    if ((r = WriteHash()) != 0) {
        stale = true;
        return r;
    }
    return map_blob(BlobDelete(handle, int32_t(key)));
}

NTSTATUS ShareManager::Enum(SHAREENTRY *entry) {
    if (!entry)
        return STATUS_INVALID_PARAMETER;
    ReadLock lock(*this);
    if (lock.status)
        return lock.status;
    uint32_t pos = entry->resume_key;
    for (;;) {
        uint32_t k = BlobEnum(handle, &pos);
        if (k == BLOB_NOKEY)
            return STATUS_NO_MORE_ENTRIES;
        SHAREENTRY e;
        NTSTATUS r = FetchByKey(k, &e);
        if (r == STATUS_OBJECT_NAME_NOT_FOUND)
            continue; // not a share blob
        if (r)
            return r;
        *entry = e;
        entry->resume_key = k + 1;
        return 0;
    }
}

// ---- Locks -------------------------------------------------------------------------------------

Lock::Lock(ShareManager &m, uint32_t mode) : mgr(m), status(0), locked(false), held(false) {
    if (BlobLockStore(5, mode) != 0) {
        status = STATUS_UNSUCCESSFUL;
        return;
    }
    held = true;
    CompleteLocking();
}

void Lock::CompleteLocking() {
    locked = true;
    status = mgr.ReadHash();
}

Lock::~Lock() {
    if (held)
        BlobUnlockStore(5);
}
