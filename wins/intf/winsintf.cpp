// The manager routines of winsif: the guards every operation shares, status and statistics,
// replication triggers, static loads, scavenging, backup, termination and tuning, the record
// operations, the listings and the browser-name cache.
#include "wins/winsintf.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "nmsdbint.h"
#include "rpc/rpc.h"
#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsglob.h"
#include "wins/winsprs.h"
#include "wins/winsrpl.h"

using namespace winsif;

// The test behind allowed(). It is a replaceable pointer: a null value, like a zero result, makes
// allowed() refuse the caller.
int (*WinsIntfCheckCaller)(void) = sec_check_caller;
uint32_t WinsIntfFlags;
// When set, runs in intf_static_init after the load and before the lstat of the loaded path, so
// whatever it does to the file is seen by the identity check there.
void (*WinsIntfBeforeDelete)(const char *path);

namespace {

// Monotonic seconds, so setting the wall clock neither ages nor renews the browser cache. Cutting
// to 32 bits does no harm because the callers' use is an unsigned difference of two readings.
uint32_t real_clock() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec);
}

// _exit ends the process at once: no atexit handlers, no static destructors and no flushing of
// stdio buffers.
void real_exit(int status) {
    _exit(status);
}

} // namespace

// Read by intf_browser_names to decide when the cached names are old.
uint32_t (*WinsIntfClock)(void) = real_clock;
// A replacement may return, which is why intf_terminate still has a return after calling it.
void (*WinsIntfExit)(int status) = real_exit;

namespace {

// ---- Guards -------------------------------------------------------------------------------------

bool ready() {
    // The state is read once, so both comparisons judge the same value even if another thread
    // changes it meanwhile. A paused server still counts as ready.
    uint32_t s = NmsServerState();
    return s == WINS_SERVER_STEADY || s == WINS_SERVER_PAUSED;
}

// The looser guard: an operation that asks only this also runs in states that ready() turns down,
// as long as the server is not stopping.
bool terminating() {
    return NmsServerState() == WINS_SERVER_TERMINATING;
}

bool allowed() {
    return WinsIntfCheckCaller && WinsIntfCheckCaller();
}

// Counts the running routine among the counted threads; the last one leaving with only the
// main thread counted wakes a stopping main thread.
struct Counted {
    Counted() {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
    ~Counted() {
        // Holds the count as this thread left it, so the test below needs neither the lock nor a
        // second read of the shared counter.
        int32_t left;
        {
            UxLockHolder hold(&WinsThreadCountLock);
            left = --WinsCountedThreads;
        }
        // Only a stopping main thread waits for it; while the server runs it would stop it.
        if (left == 1 && WinsMainTermEvt && terminating())
            MscSignal(WinsMainTermEvt);
    }
};

// A kind-10 database session with its tables for the routine's duration. A thread that has a
// session of its own (the RPC listener, on which the run time may carry out a call) keeps it:
// only the tables are opened and closed.
struct Session {
    // These record how far open() got, and the destructor undoes just that. started is set after
    // the session start, so a start that raised is not ended; tables is set before the opening, so
    // an opening that raised halfway is still closed.
    bool started = false, tables = false;
    uint32_t open() {
        uint32_t r = 0;
        ExcEnter {
            if (!NameDbCurrentSession()) {
                NameDbStartSession(NMSDB_KIND_ADMIN);
                started = true;
            }
            tables = true;
            NameDbOpenTables(NMSDB_KIND_ADMIN);
        }
        // A raise becomes a status here, so callers need only test the result; the destructor
        // still cleans up what was begun.
        ExcLeave {
            r = WINSINTF_INTERNAL;
        }
        return r;
    }
    ~Session() {
        if (!tables && !started)
            return;
        // The tables belong to the session, so they are closed before it is ended, and a session
        // that was there already is left running.
        ExcEnter {
            if (tables)
                NameDbCloseTables();
            if (started)
                NameDbEndSession();
        }
        // A raise during closing stops here: the routine's status is already decided and a
        // destructor has no way to report another.
        ExcLeave {}
    }
};

NmsDbAddress db_address(uint32_t ip) {
    NmsDbAddress a;
    a.ip = ip;
    return a;
}

// An address field by field: the bytes after the 8-bit type travel as they lie in memory, so
// they are zeroed first.
void set_add(WINSINTF_ADD_T *a, uint8_t type, uint32_t length, uint32_t ip) {
    memset(a, 0, sizeof *a);
    a->Type = type;
    a->Len = length;
    a->IPAdd = ip;
}

WinsAddress wins_address(uint32_t ip) {
    return WinsAddress{4, ip, 0};
}

// The owner id of an address without adding it; false when none.
bool find_owner(uint32_t ip, uint32_t *owner) {
    NmsDbAddress a = db_address(ip);
    int add = 0;
    // Starts as a failure, so a lookup that raises before giving a status is not taken for a hit.
    uint32_t r = WINSINTF_INTERNAL;
    ExcEnter {
        r = rpl_find_or_add_owner(&a, &add, owner, 2, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ExcLeave {
        r = WINSINTF_INTERNAL;
    }
    // A failed lookup, a raise and an unknown address all read as false; the owner id may be used
    // only after true.
    return r == 0;
}

// Gives 0 for an id outside the map or without an entry. The range test comes first, so such an id
// never reaches the lookup.
uint32_t owner_ip(uint32_t owner) {
    NmsDbOwnerEntry e{};
    if (owner >= NMSDB_MAX_OWNERS || !NmsDbGetOwnerEntry(owner, &e))
        return 0;
    return e.address.ip;
}

void to_if_time(const UxSystemTime &t, SYSTEMTIME *out) {
    // The bytes are copied as they lie, so the two structures must also agree in the order and
    // width of their fields; the assertion checks the total size only.
    static_assert(sizeof(UxSystemTime) == sizeof(SYSTEMTIME));
    memcpy(out, &t, sizeof *out);
}

// ---- Status -------------------------------------------------------------------------------------

// The owner map, intervals and tuning words into map (room entries) and config; the number of
// entries written.
uint32_t owner_map(WINSINTF_ADD_VERS_MAP_T *map, uint32_t room, uint32_t *config, bool all) {
    // The counter, the configuration and the owner map are each read under their own lock, one
    // released before the next is taken. The callers therefore need no lock order for this
    // routine, but the three parts are not one common snapshot.
    uint64_t local;
    {
        UxLockHolder hold(NmsDbRegistrationLock());
        local = NmsDbGetVersionCounter();
    }
    {
        // One hold for all the words taken from the configuration, so a reload cannot mix old and
        // new values in one answer.
        UxLockHolder hold(&CnfConfigurationLock);
        config[0] = WinsCnf.RefreshInterval;
        config[1] = WinsCnf.TombstoneInterval;
        config[2] = WinsCnf.TombstoneTimeout;
        config[3] = WinsCnf.VerifyInterval;
        config[4] = WinsCnf.PriorityClassHigh ? 128 : 32;
    }
    uint32_t workers = NmsWorkerCount();
    // Reports one less than the running threads, so 4 threads show as 3. The test for zero keeps
    // the subtraction from wrapping to 4294967295.
    config[5] = workers ? workers - 1 : 0;
    uint32_t written = 0;
    {
        UxLockHolder hold(NmsDbOwnerMapLock());
        uint32_t count = NmsDbGetOwnerCount();
        // id walks the owners while written counts the slots filled, so skipped owners leave no
        // gaps: with ids 0, 1 and 2, and 1 deleted and not asked for, ids 0 and 2 land in map[0]
        // and map[1]. The test of room keeps the writes inside the caller's array.
        for (uint32_t id = 0; id < count && id < NMSDB_MAX_OWNERS && written < room; id++) {
            NmsDbOwnerEntry e{};
            if (!NmsDbGetOwnerEntry(id, &e))
                continue;
            uint64_t version = NmsDbGetOwnerHighest(id);
            if (e.state == NMSDB_OWNER_DELETED) {
                if (!all)
                    continue;
                // The second constant only repeats bits already set in the first, so the value is
                // 0x7FFFFFFFFFFFFFFF. A deleted owner shows this in place of its stored highest
                // version.
                version = 0x7FFFFFFFFFFFFFFFull | 0xFFFFFFFFull;
            }
            WINSINTF_ADD_VERS_MAP_T &m = map[written++];
            set_add(&m.Add, 0, e.address.family, e.address.ip);
            m.VersNo = version;
        }
    }
    // The first entry takes its version from the local counter read at the start, less one: a
    // counter at 101 gives 100. The other entries keep the highest version held in the owner map.
    if (written)
        map[0].VersNo = local - 1;
    return written;
}

// The twelve counters and eleven times, and per pull partner its counts (from lmcalloc).
void statistics(WINSINTF_STAT_T *st) {
    {
        UxLockHolder hold(&WinsStatisticsLock);
        const NmsStatistics &s = NmsStats;
        // The order here is the order of Counters in the reply. The totals are summed under the
        // same lock as their parts, so they agree: 7 good and 2 failed queries give 9.
        uint32_t c[12] = {s.UniqueRegistrations,
                          s.GroupRegistrations,
                          s.QueriesOk + s.QueriesFailed,
                          s.QueriesOk,
                          s.QueriesFailed,
                          s.UniqueRefreshes,
                          s.GroupRefreshes,
                          s.ReleasesOk + s.ReleasesFailed,
                          s.ReleasesOk,
                          s.ReleasesFailed,
                          s.UniqueConflicts,
                          s.GroupConflicts};
        memcpy(st->Counters, c, sizeof c);
        for (int i = 0; i < WINS_TIME_SLOTS; i++)
            to_if_time(WinsTimeSlots[i], &st->Times[i]);
    }
    // Taken after the block above has released the statistics lock, and held to the end so the
    // partner list stays in place while it is walked.
    UxLockHolder hold(&CnfConfigurationLock);
    // Set before the early returns, so having no partners or failing to allocate leaves a
    // consistent empty list.
    st->NoOfPnrs = 0;
    st->pRplPnrs = nullptr;
    uint32_t n = WinsCnf.PullPartnerCount;
    if (!n || !WinsCnf.PullPartners)
        return;
    auto *p = static_cast<WINSINTF_RPL_PNR_T *>(lmcalloc(n, sizeof(WINSINTF_RPL_PNR_T)));
    if (!p)
        return;
    uint32_t i = 0;
    // Stops at the count or at the end marker, whichever comes first, so the array of n entries
    // cannot be overrun.
    for (PartnerRecord *r = WinsCnf.PullPartners; i < n && r->Address.IpAddress != CNF_END_MARKER;
         r++, i++) {
        set_add(&p[i].Add, 0, 0, r->Address.IpAddress);
        // Nested inside the configuration lock; the two counts of one partner are read under one
        // hold and so belong together.
        UxLockHolder interlocked(&InterlockedLock);
        p[i].NoOfRpls = r->Replications;
        p[i].NoOfCommFails = r->CommFailures;
    }
    // The number filled, not the number allocated: the walk may have met the end marker before n.
    st->NoOfPnrs = i;
    st->pRplPnrs = p;
}

// ---- Partners -----------------------------------------------------------------------------------

// The configured partner of the list with the address, or (RplOnlyWCnfPnrs 0) a temporary
// record for it; called under the configuration lock.
PartnerRecord *partner_for(PartnerRecord *list, uint32_t ip, uint32_t kind) {
    // In this mode the list is not searched, so even a configured address gets a fresh record. Its
    // Generation is 0 from the clearing. The caller owns the record until a request carrying it
    // has been posted, and must free it if posting fails.
    if (!WinsCnf.RplOnlyWCnfPnrs) {
        auto *t = static_cast<PartnerRecord *>(MscAlloc(sizeof(PartnerRecord), nullptr));
        memset(t, 0, sizeof *t);
        t->Temporary = 1;
        t->Address = wins_address(ip);
        t->Kind = kind;
        return t;
    }
    // The list ends with a marker address rather than a null pointer; a null list simply has no
    // match.
    for (PartnerRecord *r = list; r && r->Address.IpAddress != CNF_END_MARKER; r++)
        if (r->Address.IpAddress == ip)
            return r;
    return nullptr;
}

// ---- Records ------------------------------------------------------------------------------------

// Exchanges the first and 16th bytes of a name whose 16th byte is 0x1B (both ways).
void swap_1b(uint8_t *name, uint32_t length) {
    // The length test protects index 15. A name with 0x41 first and 0x1B sixteenth becomes 0x1B
    // first and 0x41 sixteenth; a second call finds 0x1B in front and puts both back.
    if (length >= 16 && (name[15] == 0x1B || name[0] == 0x1B)) {
        uint8_t t = name[0];
        name[0] = name[15];
        name[15] = t;
    }
}

uint8_t *dup_bytes(const uint8_t *p, uint32_t n) {
    // Asks for at least one byte, so an empty name still gets a block of its own and null means
    // only that the allocation failed.
    auto *d = static_cast<uint8_t *>(lmcalloc(1, n ? n : 1));
    if (d && n)
        memcpy(d, p, n);
    return d;
}

// One read row as the record of a listing.
bool convert(const ReadRecord &r, WINSINTF_RECORD_ACTION_T *out) {
    // Clearing first gives pName and pAdd known values, so after a failure further down
    // intf_free_records can release the half-made record.
    memset(out, 0, sizeof *out);
    // The same number record_action takes for a query.
    out->Cmd_e = 4;
    out->pName = dup_bytes(r.name, r.name_length);
    if (!out->pName)
        return false;
    out->NameLen = r.name_length;
    // Stored names keep 0x1B names exchanged; the client sees the wire order.
    if (r.name_length >= 16 && out->pName[0] == 0x1B)
        swap_1b(out->pName, r.name_length);
    out->TypOfRec_e = NmsDbEntryType(r.flags);
    if (out->TypOfRec_e == NMSDB_SPECIAL_GROUP || out->TypOfRec_e == NMSDB_MULTIHOMED) {
        // Each member takes two slots, its owner and then its own address: 3 members give 6
        // entries, with member 1 at indexes 2 and 3. Without members pAdd stays null.
        out->NoOfAdds = 2 * r.member_count;
        if (r.member_count) {
            auto *a =
                static_cast<WINSINTF_ADD_T *>(lmcalloc(out->NoOfAdds, sizeof(WINSINTF_ADD_T)));
            if (!a)
                return false;
            for (uint32_t i = 0; i < r.member_count; i++) {
                const NmsDbPair &p = r.pairs[i];
                set_add(&a[2 * i], uint8_t(p.owner.zero), p.owner.family, p.owner.ip);
                set_add(&a[2 * i + 1], uint8_t(p.member.zero), p.member.family, p.member.ip);
            }
            out->pAdd = a;
        }
    } else {
        // Other entry types carry their one address inside the record, so NoOfAdds stays 0.
        set_add(&out->Add, uint8_t(r.address.zero), r.address.family, r.address.ip);
    }
    out->NodeTyp = uint8_t(NmsDbNodeType(r.flags));
    out->State_e = NmsDbState(r.flags);
    out->fStatic = (r.flags & NMSDB_STATIC) ? 1 : 0;
    out->VersNo = r.version;
    out->TimeStamp = r.timestamp;
    return true;
}

// The read rows into records (lmcalloc); false after a failure, with what was made freed.
bool fill_records(const ReadRecord *rows, uint32_t count, WINSINTF_RECS_T *records) {
    // A flat 64 for each row, whatever the names and address arrays really take: 10 rows give 640.
    records->BuffSize = 64 * count;
    records->TotalNoOfRecs = count;
    records->NoOfRecs = 0;
    records->pRow = nullptr;
    if (!count)
        return true;
    auto *out =
        static_cast<WINSINTF_RECORD_ACTION_T *>(lmcalloc(count, sizeof(WINSINTF_RECORD_ACTION_T)));
    if (!out)
        return false;
    records->pRow = out;
    for (uint32_t i = 0; i < count; i++) {
        // Raised before the conversion, so if this row fails the cleanup below covers the part of
        // it that was made as well as the rows before it.
        records->NoOfRecs = i + 1;
        if (!convert(rows[i], &out[i])) {
            // Resets pRow and NoOfRecs but leaves TotalNoOfRecs, which still tells how many rows
            // had been read.
            intf_free_records(records);
            return false;
        }
    }
    return true;
}

// The heap of the session's last bulk read.
void drop_read_heap() {
    NameDbSession *s = NameDbCurrentSession();
    if (s && s->heap) {
        // Every row pointer from that read is dead after this, so callers copy or store what they
        // need first. Clearing the field makes a second call do nothing.
        UxHeapDestroy(s->heap);
        s->heap = 0;
    }
}

// Sets only the state bits of the stored row of name (stored form).
uint32_t set_state(const uint8_t *name, uint32_t length, uint32_t state) {
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open)
        return WINSINTF_INTERNAL;
    // Held from the seek to the commit, because the new flags are worked out from the row as read;
    // a change made under this lock in between would otherwise be overwritten.
    UxLockHolder hold(NmsDbRegistrationLock());
    JET_ERR e = nmsdb::SeekName(s, name, length);
    NmsDbRow row;
    if (!e)
        e = nmsdb::CurrentRow(s, &row);
    if (e)
        return WINSINTF_FAILURE;
    uint8_t b[4];
    // Clears the state field of the stored flags and puts the new state in its place: state 2 goes
    // in as 2 shifted left by NMSDB_STATE_SHIFT, with the other flag bits as they were.
    nmsdb::Put32(b, (row.flags & ~NMSDB_STATE_MASK) | ((state & 3u) << NMSDB_STATE_SHIFT));
    // If this fails no transaction is open, so there is nothing to roll back.
    if (JetBeginTransaction(s->sesid))
        return WINSINTF_FAILURE;
    e = JetPrepareUpdate(s->sesid, s->tables.nam, JET_prepReplace);
    // The first failing step leaves its error in e, the later steps are skipped, and the rollback
    // below keeps the stored row as it was.
    if (!e)
        e = JetSetColumn(s->sesid, s->tables.nam, s->tables.nam_col[NAM_FLAGS], b, 4, 0, nullptr);
    if (!e)
        e = JetUpdate(s->sesid, s->tables.nam, nullptr, 0, nullptr);
    if (e) {
        JetRollback(s->sesid, 0);
        return WINSINTF_FAILURE;
    }
    return JetCommitTransaction(s->sesid, 0) ? WINSINTF_FAILURE : 0;
}

// The stored row of name as a read record (in the session's read heap); false when none.
bool read_one(const uint8_t *name, uint32_t length, ReadRecord **row) {
    uint32_t size = 0, count = 0;
    // Asks for a single row from position 0 with neither owner nor type filter. The row lives in
    // the session's read heap and is valid until drop_read_heap.
    if (NameDbGetRecordsByName(name, length, 0, 1, nullptr, 0, row, &size, &count) || !count)
        return false;
    // The row's length and bytes are compared, so a row of another name counts as none.
    return (*row)->name_length == length && memcmp((*row)->name, name, length) == 0;
}

// A refusal of the record's own values, answered 0xE0000001 rather than as a failed operation.
constexpr uint32_t kRefused = 0xFFFFFFFFu;

// Carries out one command on a name already in stored form, its length counting the closing NUL.
// It needs an open session and relies on intf_record_action to catch raises and to turn its
// results into the operation's statuses; only kRefused is told apart from other failures.
uint32_t record_action(WINSINTF_RECORD_ACTION_T *r, uint8_t *name, uint32_t length) {
    WinsAddress address = wins_address(r->Add.IPAdd);
    uint32_t type = r->TypOfRec_e;
    switch (r->Cmd_e) {
    case 0: { // register
        if (type == NMSDB_UNIQUE)
            return name_register_unique(nullptr, name, length, &address, r->NodeTyp,
                                        r->fStatic != 0, 1);
        WinsAddress list[NMSDB_MAX_MEMBERS];
        WinsMemberList members{1, list};
        // A normal group is registered with the single address of Add, so the count stays at the 1
        // it was given above.
        if (type == NMSDB_NORMAL_GROUP) {
            list[0] = address;
        } else {
            // The bound protects the fixed array. Here each pAdd entry is one member, unlike a
            // query's answer, where each member takes an owner and an address entry.
            if (r->NoOfAdds > NMSDB_MAX_MEMBERS || !r->pAdd)
                return WINSINTF_FAILURE;
            for (uint32_t i = 0; i < r->NoOfAdds; i++)
                list[i] = wins_address(r->pAdd[i].IPAdd);
            members.Count = r->NoOfAdds;
        }
        // Multihomed names share the group path and are told apart by the flag passed here.
        return name_register_group(nullptr, name, length, &members, type == NMSDB_MULTIHOMED,
                                   r->fStatic != 0, 1);
    }
    case 1: { // set state
        // The state field holds two bits, so 3 is the highest value that set_state can store
        // whole.
        if (r->State_e > 3)
            return kRefused;
        return set_state(name, length, r->State_e);
    }
    case 2: { // release
        // These types keep their addresses in a list, of which only the first is released; with an
        // empty list the address from Add stands.
        if ((type == NMSDB_SPECIAL_GROUP || type == NMSDB_MULTIHOMED) && r->NoOfAdds && r->pAdd)
            address = wins_address(r->pAdd[0].IPAdd);
        return name_release(nullptr, name, length, &address, type != NMSDB_UNIQUE, 1);
    }
    case 3: { // modify
        if (type > 3 || r->State_e > 3)
            return kRefused;
        ReadRecord *row = nullptr;
        // Preset, so a name that is not stored answers as a failure without a branch of its own.
        uint32_t st = WINSINTF_FAILURE;
        if (read_one(name, length, &row)) {
            // The old flags on the right are read before the assignment. Type, state, node type
            // and the static bit come from the request; from the stored row come NMSDB_LOCAL and
            // the test whether its entry type was other than 1.
            row->flags = NmsDbMakeFlags(type, r->State_e, NmsDbEntryType(row->flags) != 1,
                                        r->NodeTyp, r->fStatic != 0) |
                         (row->flags & NMSDB_LOCAL);
            // A normal group does not keep the bit just carried over from the stored row.
            if (type == NMSDB_NORMAL_GROUP)
                row->flags &= ~NMSDB_LOCAL;
            row->new_timestamp = uint32_t(time(nullptr));
            st = NameDbUpdateOrDelete(row, 0, false, NMSDB_KIND_ADMIN);
        }
        // Only after the update, because row points into this heap; it also covers a read that
        // found nothing.
        drop_read_heap();
        return st;
    }
    case 4: { // query
        NameRecord out{};
        uint32_t st = name_query(nullptr, name, length, 1, &out);
        // On failure the caller's record is left as it came, since the fields are written only
        // below.
        if (st)
            return st;
        r->TypOfRec_e = out.entry_type;
        r->OwnerId = out.owner;
        r->State_e = out.state;
        r->TimeStamp = out.timestamp;
        r->NodeTyp = out.node_type;
        r->VersNo = out.version;
        r->fStatic = out.is_static;
        // Single-address types answer in Add: the first member's address if there are members,
        // else the address of the result, else 0.
        if (out.entry_type == NMSDB_UNIQUE || out.entry_type == NMSDB_NORMAL_GROUP) {
            r->NoOfAdds = 0;
            r->pAdd = nullptr;
            uint32_t ip = out.member_count ? out.members[0].address.ip
                          : out.address    ? out.address->ip
                                           : 0;
            set_add(&r->Add, 0, 4, ip);
            return 0;
        }
        // Caps the members before doubling them into entries, so 5 members give NoOfAdds 10 and
        // the request's own count plays no part.
        uint32_t n = out.member_count < NMSDB_MAX_MEMBERS ? out.member_count : NMSDB_MAX_MEMBERS;
        r->NoOfAdds = 2 * n;
        r->pAdd = nullptr;
        if (n) {
            auto *a = static_cast<WINSINTF_ADD_T *>(lmcalloc(2 * n, sizeof(WINSINTF_ADD_T)));
            if (!a)
                return WINSINTF_INTERNAL;
            // The same layout as convert(): entry 2i holds the owner and entry 2i+1 the member's
            // address.
            for (uint32_t i = 0; i < n; i++) {
                // An owner id beyond the map gives the owner address 0.
                set_add(&a[2 * i], 0, 0, owner_ip(out.members[i].owner));
                set_add(&a[2 * i + 1], 0, 4, out.members[i].address.ip);
            }
            r->pAdd = a;
        }
        return 0;
    }
    default:
        return kRefused;
    }
}

// ---- Browser names ------------------------------------------------------------------------------

UxCriticalSection BrowserLock = UX_CRITICAL_SECTION_INIT;
// Signalled by intf_browser_release to wake a refill that waits for BrowserUsers to fall. It is
// created on first use and kept across a reset.
UxEventObject *BrowserEvt;
// Owned here together with each pName in it, and guarded by BrowserLock. Callers of
// intf_browser_names receive this very array, not a copy.
WINSINTF_BROWSER_INFO_T *BrowserCache;
uint32_t BrowserCount;
// Calls since the start or the last reset; the number decides when a refill is due.
uint32_t BrowserCalls;
// Successful intf_browser_names calls not yet matched by a release. While it is above zero a
// refill must not free the array.
uint32_t BrowserUsers;
// Clock reading of the fourth call or of the last timed refill; the first three calls leave it
// alone.
uint32_t BrowserFilled;

// The caller must hold BrowserLock and know that nobody still reads the array. Leaving the count
// at 0 keeps a second call away from the freed names.
void browser_free_cache() {
    for (uint32_t i = 0; i < BrowserCount; i++)
        lmfree(BrowserCache[i].pName);
    lmfree(BrowserCache);
    BrowserCache = nullptr;
    BrowserCount = 0;
}

// Reads every 0x1B name into the cache; the database status.
uint32_t browser_refill() {
    // The old names go before the database is touched, so a failed refill leaves an empty cache;
    // the missing array then makes the next call try again.
    browser_free_cache();
    Session db;
    if (uint32_t r = db.open())
        return r;
    NmsDbNameEntry *list = nullptr;
    uint32_t count = 0;
    // The names are found by their first byte because stored names keep 0x1B exchanged to the
    // front.
    uint32_t r = NameDbGetNamesByFirstByte(0x1B, &list, &count);
    // With no names and no error this returns 0 with an empty cache, which is a valid empty
    // listing.
    if (r || !count) {
        if (list) {
            for (uint32_t i = 0; i < count; i++)
                lmfree(list[i].name);
            lmfree(list);
        }
        return r;
    }
    BrowserCache =
        static_cast<WINSINTF_BROWSER_INFO_T *>(lmcalloc(count, sizeof(WINSINTF_BROWSER_INFO_T)));
    for (uint32_t i = 0; i < count; i++) {
        if (BrowserCache) {
            // The name itself moves into the cache and is not copied, so only the list array is
            // freed afterwards.
            BrowserCache[i].pName = reinterpret_cast<char *>(list[i].name);
            BrowserCache[i].dwNameLen = uint32_t(strlen(BrowserCache[i].pName));
        } else {
            // Without a cache array nothing takes the names over, so they are freed here.
            lmfree(list[i].name);
        }
    }
    lmfree(list);
    BrowserCount = BrowserCache ? count : 0;
    return 0;
}

} // namespace

// ---- Status and control -------------------------------------------------------------------------

uint32_t intf_status(uint32_t command, WINSINTF_RESULTS_T *results) {
    if (!ready())
        return WINSINTF_FAILURE;
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (!results)
        return WINSINTF_FAILURE;
    // The command chooses the answer: 0 gives one owner's version, 1 the owner map, 2 the map with
    // statistics, and 3 the map with deleted owners included.
    switch (command) {
    case 0: {
        uint32_t owner;
        // The first map entry is both question and answer: its address names the owner and its
        // version is filled in.
        if (!find_owner(results->AddVersMaps[0].Add.IPAdd, &owner))
            return WINSINTF_FAILURE;
        if (owner == NMSDB_LOCAL_OWNER) {
            // The local version comes from the counter, which stands one past the value reported:
            // 101 answers 100.
            UxLockHolder hold(NmsDbRegistrationLock());
            results->AddVersMaps[0].VersNo = NmsDbGetVersionCounter() - 1;
        } else {
            results->AddVersMaps[0].VersNo = NmsDbGetOwnerHighest(owner);
        }
        return 0;
    }
    case 2:
        statistics(&results->WinsStat);
        [[fallthrough]];
    case 1:
    case 3:
        // The old form has its map inside the structure, so the room is fixed; owners beyond it
        // are left out.
        results->NoOfOwners =
            owner_map(results->AddVersMaps, kMaxOwners, results->Config, command == 3);
        return 0;
    default:
        if (WinsCnf.LogDetailedEvents)
            EvtLog(0, EVT_TYPE_ERROR, WINSINTF_EVT_BAD_COMMAND, MSC_HERE, nullptr);
        return WINSINTF_FAILURE;
    }
}

uint32_t intf_status_new(uint32_t command, WINSINTF_RESULTS_NEW_T *results) {
    if (!ready())
        return WINSINTF_FAILURE;
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    // Unlike the old form, command 0 is refused here.
    if (!results || (command != 1 && command != 2 && command != 3)) {
        if (WinsCnf.LogDetailedEvents)
            EvtLog(0, EVT_TYPE_ERROR, WINSINTF_EVT_BAD_COMMAND, MSC_HERE, nullptr);
        return WINSINTF_FAILURE;
    }
    if (command == 2)
        statistics(&results->WinsStat);
    // Only sizes the array. owner_map counts again under the map lock and stops at this room, so
    // an owner added in between is left out and not written past the end.
    uint32_t room = NmsDbGetOwnerCount();
    if (room > NMSDB_MAX_OWNERS)
        room = NMSDB_MAX_OWNERS;
    // At least one entry is asked for, so an empty owner map still gives an array and null means
    // the allocation failed.
    auto *map = static_cast<WINSINTF_ADD_VERS_MAP_T *>(
        lmcalloc(room ? room : 1, sizeof(WINSINTF_ADD_VERS_MAP_T)));
    if (!map)
        return WINSINTF_FAILURE;
    results->NoOfOwners = owner_map(map, room, results->Config, command == 3);
    // The array passes to the reply; the server frame frees it once the answer is sent.
    results->pAddVersMaps = map;
    return 0;
}

uint32_t intf_trigger(const WINSINTF_ADD_T *partner, uint32_t type) {
    if (!ready())
        return WINSINTF_FAILURE;
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (!partner)
        return WINSINTF_FAILURE;
    // Types 1 and 2 are the two pushes and look in the push list; any other value is taken as a
    // pull.
    bool push = type == 1 || type == 2;
    uint32_t kind = type == 1   ? RPL_KIND_PUSH_NOTIFY
                    : type == 2 ? RPL_KIND_PUSH_PROPAGATE
                                : RPL_KIND_PULL_TRIGGER;
    uint32_t r = 0;
    // Held across both lookup and posting, so a configured record cannot be replaced before its
    // pointer and Generation are in the request.
    UxLockHolder hold(&CnfConfigurationLock);
    ExcEnter {
        PartnerRecord *p = partner_for(push ? WinsCnf.PushPartners : WinsCnf.PullPartners,
                                       partner->IPAdd, push ? CNF_PUSH : CNF_PULL);
        if (!p) {
            // Reached only when RplOnlyWCnfPnrs is set, since otherwise partner_for makes a record
            // for any address.
            r = WINSINTF_NOT_A_PARTNER;
        } else if (rpl_post_request(kind, nullptr, nullptr, 0, p,
                                    reinterpret_cast<void *>(uintptr_t(p->Generation)))) {
            // Not posted: a temporary record is still this routine's.
            if (p->Temporary)
                MscFree(p);
            r = WINSINTF_FAILURE;
        }
    }
    ExcLeave {
        if (WinsCnf.LogDetailedEvents)
            EvtLog(ExcGetCode(), EVT_TYPE_ERROR, WINSINTF_EVT_TRIGGER_FAILED, MSC_HERE, nullptr);
        r = WINSINTF_FAILURE;
    }
    return r;
}

uint32_t intf_static_init(const char *path, uint32_t delete_file) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    uint32_t running;
    {
        UxLockHolder hold(&WinsStatisticsLock);
        running = PrsRunningLoads;
    }
    if (running >= NMS_MAX_STATIC_LOADS) {
        if (WinsCnf.LogDetailedEvents)
            EvtLogDetail(0, NMS_EVT_MAX_STATIC, MSC_HERE, "d", running);
        return WINSINTF_TOO_MANY_STATIC_INITS;
    }
    DataFileEntry *files;
    uint32_t count;
    // The path in Unix form, used only for the deletion and its log entry; the loader gets the
    // path as it was sent.
    char converted[CNF_DATAFILE_PATH] = "";
    if (path) {
        // Leaves room for the NUL. Without it the copies below would be cut short and could name a
        // different file.
        if (strlen(path) >= CNF_DATAFILE_PATH)
            return WINSINTF_STATIC_INIT_FAILED;
        intf_record_time(nullptr, WINS_TIME_STATIC_INIT);
        files = static_cast<DataFileEntry *>(MscAlloc(sizeof(DataFileEntry), nullptr));
        memset(files, 0, sizeof *files);
        snprintf(files->Path, sizeof files->Path, "%s", path);
        files->Type = MSC_REG_EXPAND_SZ;
        count = 1;
        snprintf(converted, sizeof converted, "%s", path);
        prs_unix_path(converted);
    } else {
        CnfBlock *block = cnf_new_block();
        cnf_read_datafiles(block);
        files = block->StaticFiles;
        count = block->StaticFileCount;
        // The list now belongs to this routine, so the block gives it up before cnf_free;
        // otherwise the entries would be freed before they are loaded.
        block->StaticFiles = nullptr;
        block->StaticFileCount = 0;
        cnf_free(block);
        if (!files || !count)
            return WINSINTF_STATIC_INIT_FAILED;
    }
    // Cleared so that the identity of a file from an earlier load cannot pass for this one's in
    // the check before deletion.
    PrsLastLoaded = PrsLoadedFile{};
    if (prs_static_init(files, count, 0))
        return WINSINTF_STATIC_INIT_FAILED;
    // Files taken from the configuration are never deleted, whatever the flag says.
    if (!path || !delete_file)
        return 0;
    PrsLoadedFile loaded = PrsLastLoaded;
    if (WinsIntfBeforeDelete)
        WinsIntfBeforeDelete(converted);
    // Only the regular file that was read goes: not a link, nor a file put in its place.
    struct stat st;
    if (lstat(converted, &st) != 0) {
        // A file that is already gone is what the caller asked for, so it counts as success; the
        // unlink below treats it the same way.
        if (errno == ENOENT)
            return 0;
    } else if (loaded.valid && S_ISREG(st.st_mode) && st.st_dev == loaded.dev &&
               st.st_ino == loaded.ino) {
        if (unlink(converted) == 0 || errno == ENOENT)
            return 0;
    } else {
        // Nothing failed in the system here, so a code is set for the log: the path no longer
        // names the regular file that was loaded.
        errno = EPERM;
    }
    // Saved at once, as the logging call may change errno.
    int err = errno;
    EvtLogDetail(0, WINSINTF_EVT_DELETE_FAILED, MSC_HERE, "sd", converted, err);
    return WINSINTF_STATIC_INIT_FAILED;
}

uint32_t intf_scavenge(void) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (terminating())
        return WINSINTF_FAILURE;
    Counted c;
    // Only wakes the scavenger; the answer of 0 says that it was asked, not that it has finished.
    if (WinsDoScvEvt)
        MscSignal(WinsDoScvEvt);
    return 0;
}

uint32_t intf_terminate(RPC_BINDING_HANDLE binding, uint16_t abrupt) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (abrupt) {
        // The state changes before the event is signalled, so a thread woken by it already sees
        // the server as terminating.
        NmsSetServerState(WINS_SERVER_TERMINATING);
        if (WinsTermEvt)
            MscSignal(WinsTermEvt);
        WinsIntfExit(0);
        return 0;
    }
    // As SIGTERM does: the main thread runs the stop sequence.
    if (WinsMainTermEvt)
        MscSignal(WinsMainTermEvt);
    if (WinsCnf.LogDetailedEvents) {
        char *text = nullptr, *address = nullptr;
        if (binding && RpcBindingToStringBinding(binding, &text) == RPC_S_OK)
            RpcStringBindingParse(text, nullptr, nullptr, &address, nullptr, nullptr);
        // An absent binding or one that cannot be read is logged with an empty address rather than
        // dropping the event.
        const char *inserts[] = {address ? address : ""};
        EvtStringList list{1, inserts};
        EvtLog(0, EVT_TYPE_ERROR, WINSINTF_EVT_TERMINATE, MSC_HERE, &list);
        // Freed only after the event is written, because the insert points into this string.
        RpcStringFree(&address);
        RpcStringFree(&text);
    }
    return 0;
}

// The second argument is unnamed and has no effect: a full backup is made whatever the caller
// asked for.
uint32_t intf_do_backup(const char *directory, uint32_t) {
    uint32_t r = 0;
    ExcEnter {
        if (NameDbBackup(directory, NMSDB_BACKUP_FULL))
            r = WINSINTF_BACKUP_FAILED;
    }
    ExcLeave {
        r = WINSINTF_BACKUP_FAILED;
    }
    // A failing status and a raise both arrive here, so either is logged once with the directory.
    if (r) {
        const char *inserts[] = {directory};
        EvtStringList list{1, inserts};
        EvtLog(r, EVT_TYPE_ERROR, NMSDB_EVT_BACKUP_FAILED, MSC_HERE, &list);
    }
    return r;
}

uint32_t intf_backup_op(const char *path, uint16_t incremental) {
    if (!ready())
        return WINSINTF_FAILURE;
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    Counted c;
    if (!path)
        return WINSINTF_FAILURE;
    char dir[1024];
    // snprintf returns the length it wanted, so a result of 1024 or more means the path was cut.
    // The suffix takes 9 characters, so a path of 1014 still fits and one of 1015 is refused.
    if (snprintf(dir, sizeof dir, "%s/wins_bak", path) >= int(sizeof dir))
        return WINSINTF_FAILURE;
    // A directory left by an earlier backup is used again. Other failures return the errno value
    // itself as the status.
    if (UxCreateDirectory(dir) != 0 && errno != EEXIST)
        return uint32_t(errno);
    return intf_do_backup(dir, incremental);
}

uint32_t intf_pull_range(const WINSINTF_ADD_T *partner, const WINSINTF_ADD_T *owner,
                         uint64_t minimum, uint64_t maximum) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    // Equal bounds are accepted and ask for a single version.
    if (!partner || !owner || minimum > maximum)
        return WINSINTF_FAILURE;
    uint32_t r = 0;
    // The configuration lock is taken before the registration lock; code that needs both must keep
    // this order to avoid a deadlock.
    UxLockHolder config(&CnfConfigurationLock);
    UxLockHolder versions(NmsDbRegistrationLock());
    ExcEnter {
        PartnerRecord *p = partner_for(WinsCnf.PullPartners, partner->IPAdd, CNF_PULL);
        if (!p) {
            r = WINSINTF_FAILURE;
        } else {
            // Allocated because the request outlives this call. Once posted it belongs to the
            // receiver.
            auto *m =
                static_cast<WinsIntfPullRange *>(MscAlloc(sizeof(WinsIntfPullRange), nullptr));
            *m = WinsIntfPullRange{p, wins_address(owner->IPAdd), minimum, maximum};
            if (rpl_post_request(RPL_KIND_PULL_RANGE, nullptr, m, sizeof *m, p,
                                 reinterpret_cast<void *>(uintptr_t(p->Generation)))) {
                // Nobody took the request, so the message is released here. The partner is
                // released only if temporary, since a configured one belongs to the configuration.
                MscFree(m);
                if (p->Temporary)
                    MscFree(p);
                r = WINSINTF_FAILURE;
            }
        }
    }
    ExcLeave {
        if (WinsCnf.LogDetailedEvents)
            EvtLog(ExcGetCode(), EVT_TYPE_ERROR, WINSINTF_EVT_TRIGGER_FAILED, MSC_HERE, nullptr);
        r = WINSINTF_FAILURE;
    }
    return r;
}

uint32_t intf_set_priority(uint32_t) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    // The requested priority is ignored: a permitted caller gets a failure whatever the value.
    return WINSINTF_FAILURE;
}

uint32_t intf_reset_counters(void) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    {
        UxLockHolder hold(&WinsStatisticsLock);
        // Clears only these counters. The replication and failure counts of the partners live in
        // their own records and run on.
        NmsStats = NmsStatistics{};
    }
    intf_record_time(nullptr, WINS_TIME_COUNTER_RESET);
    return 0;
}

uint32_t intf_worker_update(uint32_t count) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    // One below the maximum, in line with owner_map, which reports one less than the running
    // threads.
    if (!ready() || count == 0 || count > WINS_CNF_MAX_WORKERS - 1)
        return WINSINTF_FAILURE;
    bool change;
    {
        UxLockHolder hold(&CnfConfigurationLock);
        WinsCnf.NoOfWrkThds = count;
        // Compares thread totals, as count is the number asked for and not the number running. The
        // new count is kept in the configuration even when nothing has to change.
        change = NmsWorkerThreadsFor(count) != NmsWorkerCount();
    }
    if (change)
        NmsSetWorkerTarget(count);
    return 0;
}

uint32_t intf_name_and_address(WINSINTF_ADD_T *address, char *name) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (!address || !name)
        return WINSINTF_FAILURE;
    // Filled in before the name is tried, so the address is there even when the name part fails.
    address->IPAdd = WinsLocalAddress.IpAddress;
    char own[64];
    if (!UxGetComputerName(own, sizeof own) || strlen(own) > 16)
        return errno ? uint32_t(errno) : WINSINTF_FAILURE;
    // The name and its NUL go only into a string that arrived with room for them.
    if (strlen(own) + 1 > strlen(name) + 1)
        return WINSINTF_FAILURE;
    // The length of the incoming string is the measure of its room: one of 15 characters takes an
    // own name of up to 15, with the NUL falling on the old one at the latest.
    memcpy(name, own, strlen(own) + 1);
    return 0;
}

uint32_t intf_browser_names_old(WINSINTF_BROWSER_NAMES_T *names) {
    if (names)
        *names = WINSINTF_BROWSER_NAMES_T{};
    return WINSINTF_FAILURE;
}

uint32_t intf_set_flags(uint32_t flags) {
    // Only bit 0 is kept: 7 stores 1 and 6 stores 0.
    WinsIntfFlags = flags & 1u;
    return 0;
}

// ---- Records ------------------------------------------------------------------------------------

uint32_t intf_record_action(WINSINTF_RECORD_ACTION_T **record) {
    if (!ready())
        return WINSINTF_FAILURE;
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    Counted c;
    if (!record || !*record)
        return WINSINTF_INTERNAL;
    WINSINTF_RECORD_ACTION_T *r = *record;
    if (r->Cmd_e > 4)
        return WINSINTF_INTERNAL;
    if (!r->pName || r->NameLen == 0 || r->NameLen > WINSINTF_MAX_NAME)
        return WINSINTF_FAILURE;
    // Turns down an oversized member list before the database is opened; record_action checks it
    // again next to the array it fills.
    if (r->Cmd_e == 0 && r->TypOfRec_e != NMSDB_UNIQUE && r->TypOfRec_e != NMSDB_NORMAL_GROUP &&
        r->NoOfAdds > NMSDB_MAX_MEMBERS)
        return WINSINTF_FAILURE;
    uint8_t name[WINSINTF_MAX_NAME + 1];
    // Works on a copy, so the exchange of bytes below never shows in the caller's record.
    memcpy(name, r->pName, r->NameLen);
    name[r->NameLen] = 0;
    // Stored names count their closing NUL, so a 16-byte name has length 17; the buffer has one
    // byte more than the longest name for it.
    uint32_t length = r->NameLen + 1;
    // Only a 0x1B in the 16th place starts the exchange; one already in front stays there.
    bool swapped = r->NameLen >= 16 && name[15] == 0x1B;
    if (swapped)
        swap_1b(name, length);
    Session db;
    uint32_t st = db.open();
    if (!st) {
        ExcEnter {
            st = record_action(r, name, length);
        }
        ExcLeave {
            EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_READ_ADMIN, MSC_HERE, nullptr);
            st = WINSINTF_INTERNAL;
        }
    }
    if (swapped)
        swap_1b(name, length);
    if (st == kRefused)
        return WINSINTF_INTERNAL;
    // A failed query answers that the record was not found, whatever the cause; the other commands
    // answer with the general failure.
    if (st)
        return r->Cmd_e == 4 ? WINSINTF_REC_NOT_FOUND : WINSINTF_FAILURE;
    return 0;
}

uint32_t intf_get_db_recs(const WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum,
                          WINSINTF_RECS_T *records) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (terminating())
        return WINSINTF_FAILURE;
    Counted c;
    if (!records || !owner)
        return WINSINTF_FAILURE;
    *records = WINSINTF_RECS_T{};
    if (maximum < minimum)
        return WINSINTF_FAILURE;
    Session db;
    if (db.open())
        return WINSINTF_INTERNAL;
    // Address 0 asks for the local server's own records.
    NmsDbAddress address = db_address(owner->IPAdd ? owner->IPAdd : WinsLocalAddress.IpAddress);
    // Bounds of 0 and 0 ask for every version and not for version 0 alone.
    bool all = minimum == 0 && maximum == 0;
    ReadRecord *rows = nullptr;
    uint32_t size = 0, count = 0;
    ExcEnter {
        uint32_t r = NameDbGetRecords(NMSDB_KIND_ADMIN, 0, minimum, maximum, 0, all, false, nullptr,
                                      &address, false, &rows, &size, &count);
        if (r)
            count = 0;
        if (!fill_records(rows, count, records))
            ExcRaise(WINSINTF_INTERNAL);
    }
    // Also reached through the raise above when the rows could not be copied. The call still
    // returns 0, and the client sees the shortfall in the counts, for example 0 records of a total
    // of 500.
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_READ_ADMIN, MSC_HERE, nullptr);
        records->NoOfRecs = 0;
        records->TotalNoOfRecs = count;
    }
    drop_read_heap();
    return 0;
}

uint32_t intf_get_db_recs_by_name(const WINSINTF_ADD_T *owner, uint32_t position,
                                  const uint8_t *name, uint32_t name_length, uint32_t wanted,
                                  uint32_t static_only, WINSINTF_RECS_T *records) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (terminating())
        return WINSINTF_FAILURE;
    Counted c;
    if (!records)
        return WINSINTF_FAILURE;
    *records = WINSINTF_RECS_T{};
    // Name and length must come together or both be missing; a missing name starts the listing
    // without one.
    if (name_length > WINSINTF_MAX_NAME || (!name && name_length) || (name && !name_length))
        return WINSINTF_FAILURE;
    // Both 0 and a value above the limit mean the limit.
    if (wanted == 0 || wanted > WINSINTF_MAX_BY_NAME)
        wanted = WINSINTF_MAX_BY_NAME;
    uint8_t start[WINSINTF_MAX_NAME + 1];
    uint32_t start_length = 0;
    if (name) {
        memcpy(start, name, name_length);
        start[name_length] = 0;
        start_length = name_length + 1;
        // The start name gets the same form as the stored names, closing NUL included, or the
        // position found would be wrong.
        NmsDbToStoredName(start, start_length);
    }
    NmsDbAddress address;
    // Address 0 here means records of any owner, whereas intf_get_db_recs takes it as the local
    // server.
    bool by_owner = owner && owner->IPAdd;
    if (by_owner)
        address = db_address(owner->IPAdd);
    Session db;
    if (db.open())
        return WINSINTF_FAILURE;
    ReadRecord *rows = nullptr;
    uint32_t size = 0, count = 0;
    uint32_t st = 0;
    ExcEnter {
        if (NameDbGetRecordsByName(name ? start : nullptr, start_length, position, wanted,
                                   by_owner ? &address : nullptr,
                                   static_only ? NMSDB_FILTER_STATIC : 0, &rows, &size, &count))
            st = WINSINTF_FAILURE;
        else if (!count)
            st = WINSINTF_REC_NOT_FOUND;
        else if (!fill_records(rows, count, records))
            st = WINSINTF_FAILURE;
    }
    ExcLeave {
        st = WINSINTF_FAILURE;
    }
    drop_read_heap();
    // Clears TotalNoOfRecs too, which fill_records leaves set, so a failed call carries no counts.
    if (st)
        *records = WINSINTF_RECS_T{};
    return st;
}

uint32_t intf_del_db_recs(const WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (terminating())
        return WINSINTF_FAILURE;
    Counted c;
    uint32_t id;
    // The address must belong to a known owner; the lookup does not add one, so an unknown address
    // fails here.
    if (!owner || !find_owner(owner->IPAdd, &id))
        return WINSINTF_FAILURE;
    Session db;
    if (db.open())
        return WINSINTF_FAILURE;
    uint32_t r = 0;
    ExcEnter {
        r = NameDbDeleteOwnerRange(id, minimum, maximum, true, true);
    }
    ExcLeave {
        r = WINSINTF_FAILURE;
    }
    return r ? WINSINTF_FAILURE : 0;
}

uint32_t intf_delete_wins(const WINSINTF_ADD_T *owner) {
    if (!allowed())
        return WINSINTF_ACCESS_DENIED;
    if (terminating())
        return WINSINTF_FAILURE;
    if (!owner)
        return WINSINTF_FAILURE;
    // The local records are deleted within this call; another owner's go to the replicator as a
    // request. This return comes before Counted, as intf_del_db_recs counts itself.
    if (owner->IPAdd == WinsLocalAddress.IpAddress)
        return intf_del_db_recs(owner, 0, 0);
    Counted c;
    // The request outlives the call, so it carries its own copy of the address and not a pointer
    // into the caller's argument.
    auto *a = static_cast<WinsAddress *>(MscAlloc(sizeof(WinsAddress), nullptr));
    *a = wins_address(owner->IPAdd);
    uint32_t r = 0;
    ExcEnter {
        r = rpl_post_request(RPL_KIND_DELETE_WINS, nullptr, a, sizeof *a, nullptr, nullptr);
    }
    ExcLeave {
        r = WINSINTF_FAILURE;
    }
    if (r)
        MscFree(a); // not posted: still this routine's
    // A 0 for a remote owner says that the request was accepted, not that the deletion is done.
    return r ? WINSINTF_FAILURE : 0;
}

void intf_free_records(WINSINTF_RECS_T *records) {
    if (!records || !records->pRow)
        return;
    // Goes by NoOfRecs, the rows begun, and not by TotalNoOfRecs, which may be larger than what
    // was made.
    for (uint32_t i = 0; i < records->NoOfRecs; i++) {
        lmfree(records->pRow[i].pName);
        lmfree(records->pRow[i].pAdd);
    }
    lmfree(records->pRow);
    // Cleared so that a second call on the same structure does nothing.
    records->pRow = nullptr;
    records->NoOfRecs = 0;
}

// ---- Browser names ------------------------------------------------------------------------------

uint32_t intf_browser_names(WINSINTF_BROWSER_NAMES_T *names) {
    if (!names)
        return WINSINTF_FAILURE;
    *names = WINSINTF_BROWSER_NAMES_T{};
    if (terminating())
        return WINSINTF_FAILURE;
    Counted c;
    uint32_t st = 0;
    // Entered by hand and not through a holder, because the wait below has to leave the lock and
    // take it again.
    UxEnterCriticalSection(&BrowserLock);
    // Calls 1 to 3 each refill without noting the time, call 4 refills and notes it, and later
    // calls refill once WINSINTF_BROWSER_REFILL seconds have passed since then. A missing cache is
    // refilled on any call.
    ExcEnter {
        uint32_t call = ++BrowserCalls;
        if (call == 1 && !BrowserEvt)
            MscCreateEvent("WinsDomCachEvt", 0, &BrowserEvt);
        uint32_t now = WinsIntfClock();
        bool refill = call <= 3 || !BrowserCache;
        if (call == 4 || (call > 4 && now - BrowserFilled >= WINSINTF_BROWSER_REFILL)) {
            refill = true;
            BrowserFilled = now;
        }
        if (refill) {
            // A stub still sending the old array keeps it until it has released its use.
            while (BrowserCache && BrowserUsers) {
                // The lock must be free during the wait, since intf_browser_release needs it to
                // lower the count. The loop then tests again, as one release may leave other uses
                // open.
                UxLeaveCriticalSection(&BrowserLock);
                UxWaitForObject(BrowserEvt, -1);
                UxEnterCriticalSection(&BrowserLock);
            }
            st = browser_refill();
            if (st)
                browser_free_cache();
        }
        names->EntriesRead = BrowserCount;
        names->pInfo = BrowserCache;
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_FIRST_BYTE, MSC_HERE, nullptr);
        *names = WINSINTF_BROWSER_NAMES_T{};
        st = WINSINTF_FAILURE;
    }
    // Counted under the same hold that handed out the array, so no refill can slip in between. A
    // failed call takes no use and must not be followed by a release.
    if (!st)
        BrowserUsers++;
    else
        *names = WINSINTF_BROWSER_NAMES_T{};
    UxLeaveCriticalSection(&BrowserLock);
    return st;
}

void intf_browser_release(void) {
    UxLockHolder hold(&BrowserLock);
    // Keeps the count from wrapping below zero when a release arrives after a reset has already
    // cleared it.
    if (BrowserUsers)
        BrowserUsers--;
    // Signalled at every release and not just the last; the waiter checks the count for itself.
    if (BrowserEvt)
        MscSignal(BrowserEvt);
}

// Frees the array without looking at BrowserUsers, so it may be called only when no caller still
// reads the names. The next call then counts as the first.
void intf_browser_reset(void) {
    UxLockHolder hold(&BrowserLock);
    browser_free_cache();
    BrowserCalls = 0;
    BrowserUsers = 0;
    BrowserFilled = 0;
}
