// The database files of this server and the per-process copy of their tables: opening the four
// files under the accounts store lock, re-reading a hash area only when another writer changed
// it, writing the tables changed in memory, and fetching records by RID and IID.
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"
#include "lsap.h"
#include "samp.h"

namespace ledger {

const uint32_t kFileBlobType[FILE_COUNT] = {1, 1, 2, 3};

namespace {

// All four are open or none is: store_attach closes everything when one open fails, so testing
// handles[0] is enough. The first two indexes double as the domain numbers of SampDefinedDomains.
BLOB_HANDLE handles[FILE_COUNT];
// Zero until the first attach. No process has that pid, so the first store_attach takes the same
// path as a forked child and finds nothing to close.
pid_t opened_by;
bool loaded; // the tables were read at least once by this process since the files opened

// Position in these arrays is the hash area number in the file. The same number is the bit
// position in the Dirty masks: area 0 is 1, area 1 is 2, area 2 is 4.
const uint32_t kDomainKinds[3] = {SAMP_TABLE_RID, SAMP_TABLE_OTHER, SAMP_TABLE_IID};
const uint32_t kRootKinds[3] = {SAMP_TABLE_ROOT, SAMP_TABLE_UNAME, SAMP_TABLE_SIDU};

SAMP_HASH_TABLE *domain_table(uint32_t d, uint32_t area) {
    SAMP_DEFINED_DOMAIN &x = SampDefinedDomains[d];
    return area == 0 ? &x.RidToKey : area == 1 ? &x.OtherToId : &x.IidToKey;
}

SAMP_HASH_TABLE *root_table(uint32_t area) {
    return area == 0   ? &SampRootTable
           : area == 1 ? &SampUNameToSidHashTable
                       : &SampSidToUNameHashTable;
}

void close_all() {
    for (int i = 0; i < FILE_COUNT; i++) {
        // A child after fork drops the pointers without closing them. This test needs the old
        // opened_by, so store_attach must call close_all before it records the new pid.
        if (handles[i] && opened_by == getpid())
            BlobFileClose(handles[i]);
        handles[i] = nullptr;
    }
    // These are copies of the handles just dropped. With them null, fetch answers "not found"
    // instead of using a closed file.
    SampDefinedDomains[0].BlobHandle = SampDefinedDomains[1].BlobHandle = nullptr;
    SampRootBlobHandle = nullptr;
    loaded = false;
}

// Brings one table up to date. When forced, or when the table has no buffer yet, changed keeps its
// initial 1 and the area is read without asking the store whether it differs.
NTSTATUS refresh(BLOB_HANDLE h, SAMP_HASH_TABLE *t, uint32_t area, uint32_t kind, bool force) {
    uint32_t changed = 1;
    if (!force && t->Entries) {
        uint32_t s = BlobValidateHash(h, area, &changed);
        if (s)
            return blob_status(s);
    }
    if (!changed)
        return 0;
    // The store takes the current buffer with its size in bytes and passes back the buffer and
    // size to use from now on. A table never read goes in as null and 0.
    uint32_t size = t->EntryCount * t->EntrySize;
    void *buf = t->Entries;
    uint32_t w1 = 0, w2 = 0;
    uint32_t s = BlobRefreshHash(h, area, &size, &buf, &w1, &w2);
    if (s) {
        if (buf) // the store hands back the live buffer whatever happened
            lmfree(buf);
        // The old buffer is gone by now, so the table is left empty: lookups then report "not
        // found", and the next refresh reads the area because Entries is null.
        t->Entries = nullptr;
        t->EntryCount = 0;
        return blob_status(s);
    }
    t->Entries = nullptr; // BlobRefreshHash reused or freed the old buffer
    return SampInstallTable(t, kind, buf, size, w1, w2);
}

} // namespace

std::string server_name() {
    // Stands in for getozkname until the name service has it: the listen name of lanman.ini,
    // else the host name, upper case, at most 15 characters.
    const char *v = Ini_str_value(INI_LISTENNAME);
    std::string n = v ? v : "";
    if (n.empty()) {
        struct utsname u;
        if (uname(&u) == 0)
            n = u.nodename;
        // The cut at the first dot applies to the host name alone, not to a configured listen
        // name: host "files.example" gives "FILES".
        size_t dot = n.find('.');
        if (dot != std::string::npos)
            n.resize(dot);
    }
    if (n.size() > 15)
        n.resize(15);
    return upper(n.data(), (uint32_t)n.size());
}

// A missing setting counts as not a controller, and the comparison is case-sensitive.
bool is_controller() {
    const char *v = Ini_str_value(INI_PRODUCTTYPE);
    return v && strcmp(v, "LanmanNT") == 0;
}

// An empty string means that no path can be formed; store_attach then gives up with all files
// closed.
std::string file_path(int which) {
    std::string root = getozkpath();
    switch (which) {
    case FILE_ACCOUNT: {
        std::string name;
        if (is_controller()) {
            const char *v = Ini_str_value(INI_DOMAIN);
            name = v ? v : "";
        } else {
            name = server_name();
        }
        // The name becomes the last component of the path, so a slash, "." or ".." would make it
        // point to something other than a file in the domains directory.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return std::string();
        return root + "/domains/" + name;
    }
    case FILE_BUILTIN:
        return root + "/datafiles/Builtin";
    case FILE_LSA:
        return root + "/datafiles/lsa";
    case FILE_CHGLOG:
        return root + "/datafiles/chglog.ozk";
    }
    return std::string();
}

// Takes counted text that needs no terminator and keeps its length. A null pointer gives an empty
// string.
std::string upper(const char *text, uint32_t length) {
    std::string u(text ? text : "", text ? length : 0);
    // strupper gets no length and stops at the first NUL, so embedded NULs become spaces first:
    // the four bytes a, b, NUL, c give "AB C".
    for (char &c : u)
        if (c == '\0')
            c = ' ';
    strupper(u.data());
    return u;
}

NTSTATUS blob_status(uint32_t s) {
    return s ? BlobStatusToNtStatus(s) : 0;
}

BLOB_HANDLE file_handle(int which) {
    return handles[which];
}

// The tables stay in memory and usable; the next store_attach reads each of them again without
// asking whether it changed.
void store_invalidate() {
    loaded = false;
}

// Opens the files if needed and brings all nine tables up to date. StoreLock calls it with the
// store lock held, so the tables match the files for as long as the lock lasts.
NTSTATUS store_attach() {
    if (opened_by != getpid()) {
        close_all(); // descriptors inherited over fork stay the parent's
        opened_by = getpid();
    }
    if (!handles[0]) {
        for (int i = 0; i < FILE_COUNT; i++) {
            std::string p = file_path(i);
            if (p.empty()) {
                close_all();
                return 0xC000000F;
            }
            NTSTATUS s = i == FILE_CHGLOG ? chglog_open(p, &handles[i])
                                          : blob_status(BlobFileOpen(p.c_str(), &handles[i]));
            if (s) {
                // Cleared before close_all so that a handle whose open failed is not closed.
                handles[i] = nullptr;
                close_all();
                return s;
            }
        }
        SampDefinedDomains[FILE_BUILTIN].BlobHandle = handles[FILE_BUILTIN];
        SampDefinedDomains[FILE_ACCOUNT].BlobHandle = handles[FILE_ACCOUNT];
        SampRootBlobHandle = handles[FILE_LSA];
    }
    bool force = !loaded;
    for (uint32_t d = 0; d < 2; d++) {
        SampDefinedDomains[d].Dirty = 0;
        SampDefinedDomains[d].FormatVersion = SAMP_REVISION_CURRENT;
        for (uint32_t a = 0; a < 3; a++) {
            NTSTATUS s = refresh(handles[d], domain_table(d, a), a, kDomainKinds[a], force);
            if (s) {
                // Some tables may be new and others old at this point, so the next attach has to
                // read them all.
                loaded = false;
                return s;
            }
        }
    }
    SampRootHashesDirty = 0;
    for (uint32_t a = 0; a < 3; a++) {
        NTSTATUS s = refresh(handles[FILE_LSA], root_table(a), a, kRootKinds[a], force);
        if (s) {
            loaded = false;
            return s;
        }
    }
    loaded = true;
    return 0;
}

namespace {

// Writes one table's area: only its changed slots when it is the size the file holds.
uint32_t write_table(BLOB_HANDLE h, uint32_t area, const SAMP_HASH_TABLE *t) {
    // The Freed and Used counts go along with either form. Without recorded slots
    // table_changed_ranges returns false, and the area is written whole.
    std::vector<BlobHashRange> r;
    uint32_t s =
        table_changed_ranges(t, r)
            ? jwrite_hash_ranges(h, area, (uint32_t)r.size(), r.data(), t->Freed, t->Used)
            : jwrite_hash(h, area, t->EntryCount * t->EntrySize, t->Entries, t->Freed, t->Used);
    // The change list is cleared after a successful write; after a failure it still names the
    // slots that the file lacks.
    if (s == 0)
        table_written(t);
    return s;
}

} // namespace

// Writes the tables whose Dirty bit is set and clears each bit once its table is written. With a
// mask of 5, areas 0 and 2 are written and area 1 is skipped.
NTSTATUS store_flush_tables() {
    for (uint32_t d = 0; d < 2; d++) {
        for (uint32_t a = 0; a < 3; a++) {
            if (!(SampDefinedDomains[d].Dirty & (1u << a)))
                continue;
            uint32_t s = write_table(SampDefinedDomains[d].BlobHandle, a, domain_table(d, a));
            if (s) {
                // The bit of the failed table stays set along with those not reached yet. The
                // StoreLock destructor sees them and ends the journal as failed.
                loaded = false;
                return blob_status(s);
            }
            SampDefinedDomains[d].Dirty &= ~(1u << a);
        }
    }
    for (uint32_t a = 0; a < 3; a++) {
        if (!(SampRootHashesDirty & (1u << a)))
            continue;
        uint32_t s = write_table(SampRootBlobHandle, a, root_table(a));
        if (s) {
            loaded = false;
            return blob_status(s);
        }
        SampRootHashesDirty &= ~(1u << a);
    }
    return 0;
}

namespace {

thread_local int BackupWrites;

// The account domain says this server is a backup controller.
bool backup_server() {
    // A domain record that cannot be loaded counts as "not a backup", so the write goes ahead.
    Obj dom;
    return load(FILE_ACCOUNT, 0, SampDomainObjectType, dom) == 0 &&
           dom.u32(SAMP_DOMAIN_SERVER_ROLE) == 2;
}

} // namespace

// A counter, so these objects can nest. It is per thread and is looked at when a StoreLock is
// constructed, so the object must exist before the lock is taken.
BackupWriteAllowed::BackupWriteAllowed() {
    BackupWrites++;
}

BackupWriteAllowed::~BackupWriteAllowed() {
    BackupWrites--;
}

// Callers must look at status_ before using the tables. The loop repeats until the lock is held
// with no journal of a dead writer pending.
StoreLock::StoreLock(bool write) : status_(0), locked_(false), write_(write) {
    for (;;) {
        if (BlobLockStore(1, write ? BLOB_LOCK_WRITE : BLOB_LOCK_READ) != 0) {
            status_ = kUnsuccessful;
            return;
        }
        // A journal in place under the lock is a change whose writer died: it is completed
        // before anything is read, under the write lock.
        if (!journal_pending() || journal_active())
            break;
        if (BlobStoreLockHeld(1) == BLOB_LOCK_WRITE) {
            // Applying the journal needs the open handles, hence the attach first. The tables read
            // by it predate the journal's changes, so they are invalidated whether or not the
            // apply succeeds.
            NTSTATUS s = store_attach();
            if (s == 0)
                s = journal_apply_pending(handles);
            store_invalidate();
            if (s) {
                BlobUnlockStore(1);
                status_ = s;
                return;
            }
            break;
        }
        // LedgerRecoverJournal takes the write lock itself, so this one is released first. Another
        // process may write in between, which is why the loop takes the lock and tests the journal
        // again.
        BlobUnlockStore(1);
        NTSTATUS s = LedgerRecoverJournal();
        if (s) {
            status_ = s;
            return;
        }
    }
    // Set before the attach, so that the destructor ends the journal and releases the lock even
    // when status_ reports a failure.
    locked_ = true;
    if (write)
        journal_begin();
    status_ = store_attach();
    // backup_server comes last because it reads the domain record, which needs the tables attached
    // just above. On refusal the lock is given up here, and locked_ false keeps the destructor
    // from doing it twice.
    if (status_ == 0 && write && BackupWrites == 0 && caller_has_session() && backup_server()) {
        journal_end(true);
        BlobUnlockStore(1);
        locked_ = false;
        status_ = kBackupController;
    }
}

StoreLock::~StoreLock() {
    if (!locked_)
        return;
    // Tables changed but not written (a failed change) must not outlive the lock, and neither
    // does anything else of that change.
    bool failed = false;
    if (SampDefinedDomains[0].Dirty || SampDefinedDomains[1].Dirty || SampRootHashesDirty) {
        SampDefinedDomains[0].Dirty = SampDefinedDomains[1].Dirty = 0;
        SampRootHashesDirty = 0;
        loaded = false;
        failed = true;
    }
    // The journal ends before the lock is released, so no other process gets the lock while this
    // change is half finished.
    if (write_ && journal_end(failed) != 0)
        loaded = false;
    BlobUnlockStore(1);
}

// A type of 0xFFFFFFFF accepts any record; otherwise a record of another type is dropped and
// reported with a code different from "not found".
NTSTATUS fetch(BLOB_HANDLE h, int32_t key, uint32_t type, Record &out) {
    out.clear();
    if (!h || key < 0)
        return 0xC0000034;
    uint32_t t = 0;
    uint32_t s = jfetch(h, key, &out.length, &out.data, &t);
    if (s) {
        out.data = nullptr;
        out.length = 0;
        return blob_status(s);
    }
    out.type = t;
    if (type != 0xFFFFFFFFu && t != type) {
        out.clear();
        return 0xC0000024;
    }
    return 0;
}

// An out-of-range domain makes the lookup fail, so the array is never indexed with it.
int32_t key_by_rid(uint32_t domain, uint32_t rid) {
    uint32_t i;
    if (SampLookupIndexByRid(rid, domain, &i) != 0)
        return BLOB_INVALID_KEY;
    return (int32_t)SampGet32(SampEntry(&SampDefinedDomains[domain].RidToKey, i),
                              SAMP_RID_ENTRY_KEY);
}

int32_t key_by_iid(uint32_t domain, uint32_t iid) {
    uint32_t i;
    if (SampLookupIndexByIid(iid, domain, &i) != 0)
        return BLOB_INVALID_KEY;
    return (int32_t)SampGet32(SampEntry(&SampDefinedDomains[domain].IidToKey, i),
                              SAMP_IID_ENTRY_KEY);
}

static NTSTATUS fetch_decoded(uint32_t domain, int32_t key, uint32_t type, Record &rec,
                              SAMP_RECORD &dec, int32_t *out_key) {
    // Must come before the handle is read: for an out-of-range domain the key is invalid, and the
    // return here avoids indexing the array.
    if (key == BLOB_INVALID_KEY)
        return 0xC0000034;
    NTSTATUS s = fetch(SampDefinedDomains[domain].BlobHandle, key, type, rec);
    if (s)
        return s;
    if ((s = SampDecodeRecord(type, rec.data, rec.length, &dec)) != 0) {
        OZK_TRACE("ledger: record %d of domain %u (type %u) is damaged\n", (int)key,
                  (unsigned)domain, (unsigned)type);
        return s;
    }
    // Written on success alone; null is allowed for callers that do not need the key.
    if (out_key)
        *out_key = key;
    return 0;
}

NTSTATUS fetch_by_rid(uint32_t domain, uint32_t rid, uint32_t type, Record &rec, SAMP_RECORD &dec,
                      int32_t *key) {
    return fetch_decoded(domain, key_by_rid(domain, rid), type, rec, dec, key);
}

NTSTATUS fetch_by_iid(uint32_t domain, uint32_t iid, uint32_t type, Record &rec, SAMP_RECORD &dec,
                      int32_t *key) {
    return fetch_decoded(domain, key_by_iid(domain, iid), type, rec, dec, key);
}

// The domain object is stored as the entry with RID 0 of its own table.
NTSTATUS fetch_domain(uint32_t domain, Record &rec, SAMP_RECORD &dec, int32_t *key) {
    return fetch_by_rid(domain, 0, SampDomainObjectType, rec, dec, key);
}

// The caller provides room for dec.AttributeCount values. Pointers are copied, not bytes, so the
// values last only as long as the data behind dec.
void values_of(const SAMP_RECORD &dec, SAMP_VALUE *values) {
    for (uint32_t i = 0; i < dec.AttributeCount; i++) {
        values[i].Value = dec.Attributes[i].Value;
        values[i].Length = dec.Attributes[i].Length;
        values[i].Qualifier = dec.Attributes[i].Qualifier;
    }
}

} // namespace ledger

// Returns at once, without locking, when no journal is pending. The caller must not hold a read
// lock; StoreLock releases its own before the call.
extern "C" NTSTATUS LedgerRecoverJournal(void) {
    using namespace ledger;
    if (!journal_pending())
        return 0;
    if (BlobLockStore(1, BLOB_LOCK_WRITE) != 0)
        return kUnsuccessful;
    // The files this process has open are used; a process without them opens them by path.
    BLOB_HANDLE h[FILE_COUNT] = {};
    // Handles inherited over fork belong to the parent, so in a child the array stays null.
    if (opened_by == getpid())
        for (int i = 0; i < FILE_COUNT; i++)
            h[i] = handles[i];
    NTSTATUS s = journal_apply_pending(h);
    // The files changed beneath the tables in memory, so the next attach reads them all.
    loaded = false;
    BlobUnlockStore(1);
    return s;
}
