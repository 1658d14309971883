// A scratch name database under the test's root, builders of the kinds of rows the database
// holds, and a raw reader that fetches rows byte for byte through the table store.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "storeint.h"
#include "testsupport/support.h"
#include "wins/nmsdb.h"

namespace dbkit {

inline std::string rows_path() {
    return ozktest::root_path("wins") + "/wins.gdb";
}

// A stored name: 15 bytes of name padded with blanks, the 16th byte, optional scope, NUL.
inline std::vector<uint8_t> stored_name(const std::string &n, uint8_t last = 0x20,
                                        const std::string &scope = "") {
    std::vector<uint8_t> v(16, ' ');
    memcpy(v.data(), n.data(), n.size() < 15 ? n.size() : 15);
    v[15] = last;
    for (char c : scope)
        v.push_back((uint8_t)c);
    v.push_back(0);
    NmsDbToStoredName(v.data(), (uint32_t)v.size());
    return v;
}

inline NmsDbRow base_row(const std::vector<uint8_t> &name, uint32_t flags, uint8_t owner,
                         uint64_t version, uint32_t timestamp) {
    NmsDbRow r{};
    r.keylen = (uint32_t)(name.size() < NMSDB_NAME_MAX ? name.size() : NMSDB_NAME_MAX);
    memcpy(r.name, name.data(), r.keylen);
    r.flags = flags;
    r.owner = owner;
    r.version = version;
    r.timestamp = timestamp;
    return r;
}

inline void set_address(NmsDbRow *r, uint32_t ip) {
    NmsDbAddress a{4, ip, 0};
    memset(r->addr_raw, 0, sizeof r->addr_raw);
    NmsDbPackAddress(&a, r->addr_raw);
}

// The row builders.
inline NmsDbRow local_unique(const std::string &n, uint32_t ip, uint64_t v, uint32_t ts) {
    NmsDbRow r = base_row(stored_name(n),
                          NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, true, NMSDB_HNODE, false),
                          NMSDB_LOCAL_OWNER, v, ts);
    set_address(&r, ip);
    return r;
}

inline NmsDbRow replica(const std::string &n, uint8_t owner, uint32_t ip, uint64_t v, uint32_t ts) {
    NmsDbRow r = base_row(stored_name(n),
                          NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, false, NMSDB_HNODE, false),
                          owner, v, ts);
    set_address(&r, ip);
    return r;
}

inline NmsDbRow static_unique(const std::string &n, uint32_t ip, uint64_t v) {
    NmsDbRow r = base_row(stored_name(n),
                          NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, true, NMSDB_HNODE, true),
                          NMSDB_LOCAL_OWNER, v, NMSDB_NEVER);
    set_address(&r, ip);
    return r;
}

inline NmsDbRow normal_group(const std::string &n, uint8_t owner, uint64_t v, uint32_t ts) {
    NmsDbRow r = base_row(stored_name(n, 0x1E),
                          NmsDbMakeFlags(NMSDB_NORMAL_GROUP, NMSDB_ACTIVE, owner == 0, 0, false),
                          owner, v, ts);
    set_address(&r, 0xFFFFFFFF);
    return r;
}

inline NmsDbRow member_row(uint32_t type, const std::string &n, uint8_t last,
                           const std::vector<NmsDbMember> &m, uint8_t owner, uint64_t v,
                           uint32_t ts) {
    NmsDbRow r =
        base_row(stored_name(n, last),
                 NmsDbMakeFlags(type, NMSDB_ACTIVE, owner == 0, NMSDB_HNODE, false), owner, v, ts);
    NmsDbPackMembers(m.data(), (uint32_t)m.size(), r.addr_raw);
    return r;
}

inline NmsDbRow special_group(const std::string &n, const std::vector<NmsDbMember> &m,
                              uint8_t owner, uint64_t v, uint32_t ts) {
    return member_row(NMSDB_SPECIAL_GROUP, n, 0x1C, m, owner, v, ts);
}

inline NmsDbRow multihomed(const std::string &n, const std::vector<NmsDbMember> &m, uint8_t owner,
                           uint64_t v, uint32_t ts) {
    return member_row(NMSDB_MULTIHOMED, n, 0x20, m, owner, v, ts);
}

inline NmsDbRow tombstone(NmsDbRow r) {
    r.flags = (r.flags & ~NMSDB_STATE_MASK) | (NMSDB_TOMBSTONE << NMSDB_STATE_SHIFT);
    return r;
}

inline NmsDbRow marker(uint64_t v) {
    NmsDbRow r{};
    memcpy(r.name, NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN);
    r.keylen = NMSDB_MARKER_KEYLEN;
    r.flags = NMSDB_MARKER_FLAGS;
    r.owner = NMSDB_MARKER_OWNER;
    r.version = v;
    r.timestamp = NMSDB_NEVER;
    return r;
}

// A raw row as the table store holds it.
struct RawRow {
    uint32_t keylen = 0;
    uint8_t bytes[NMSDB_NAM_ROW] = {};
};

// A database in a fresh wins directory under the test's root, with both tables.
class ScratchDb : public ::testing::Test {
protected:
    void SetUp() override {
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, rows_path().c_str(), NMSDB_CONNECT, nullptr, 0));
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
    }
    void TearDown() override { StoreReset(); }

    // As the next run finds it: the files opened anew and the indexes loaded from the rows.
    void reopen() {
        StoreReset();
        ASSERT_EQ(JET_errDatabaseDuplicate,
                  JetCreateDatabase(0, rows_path().c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbOpenExistingTables(0, 0, &t));
        ASSERT_EQ(0, StoreLoadIndexes(0));
    }

    JET_ERR put(const NmsDbRow &r) {
        uint8_t raw[NMSDB_NAM_ROW];
        if (!NmsDbPackNamRow(&r, raw))
            return JET_errFailure;
        JET_ERR e = JetPrepareUpdate(0, t.nam, JET_prepInsert);
        if (!e)
            e = NmsDbSetNamColumns(0, &t, raw, r.keylen);
        return e ? e : JetUpdate(0, t.nam, nullptr, 0, nullptr);
    }

    JET_ERR put_owner(const NmsDbOwnRow &o) {
        uint8_t raw[NMSDB_OWN_ROW];
        NmsDbPackOwnRow(&o, raw);
        JET_ERR e = JetPrepareUpdate(0, t.own, JET_prepInsert);
        if (!e)
            e = NmsDbSetOwnColumns(0, &t, raw);
        return e ? e : JetUpdate(0, t.own, nullptr, 0, nullptr);
    }

    // The row stored under a name, fetched through the name index; false when there is none.
    bool raw(const uint8_t *name, uint32_t keylen, RawRow *out) {
        if (JetSetCurrentIndex(0, t.nam, NmsDbNamIndexes[0].name) ||
            JetMakeKey(0, t.nam, name, keylen, JET_bitNewKey) || JetSeek(0, t.nam, JET_bitSeekEQ))
            return false;
        return NmsDbGetNamColumns(0, &t, out->bytes, &out->keylen) == 0;
    }
    bool raw(const NmsDbRow &r, RawRow *out) { return raw(r.name, r.keylen, out); }

    // Every row in the order of an index, as raw rows.
    std::vector<RawRow> all(const char *index) {
        std::vector<RawRow> v;
        if (JetSetCurrentIndex(0, t.nam, index))
            return v;
        for (JET_ERR e = JetMove(0, t.nam, JET_MoveFirst, 0); e == 0;
             e = JetMove(0, t.nam, JET_MoveNext, 0)) {
            RawRow r;
            if (NmsDbGetNamColumns(0, &t, r.bytes, &r.keylen) == 0)
                v.push_back(r);
        }
        return v;
    }

    NmsDbTables t;
};

// The raw row a builder's row packs into, for byte-for-byte comparisons.
inline RawRow packed(const NmsDbRow &r) {
    RawRow out;
    out.keylen = r.keylen;
    NmsDbPackNamRow(&r, out.bytes);
    return out;
}

inline ::testing::AssertionResult same_row(const RawRow &want, const RawRow &got) {
    if (want.keylen != got.keylen)
        return ::testing::AssertionFailure()
               << "key length " << got.keylen << ", wanted " << want.keylen;
    for (uint32_t i = 0; i < NMSDB_NAM_ROW; i++)
        if (i >= want.keylen && i < NMSDB_NAME_MAX)
            continue; // past the key the name column is not part of the row's value
        else if (want.bytes[i] != got.bytes[i])
            return ::testing::AssertionFailure() << "byte " << i << " is " << (int)got.bytes[i]
                                                 << ", wanted " << (int)want.bytes[i];
    return ::testing::AssertionSuccess();
}

// Counters and switches of the fakes that stand in for the replication layer and the
// configuration unit (dbfakes.cpp).
struct Fakes {
    int push_baseline_calls = 0;
    int push_notifications = 0;
    int version_saves = 0;
    bool lookup_raises = false;
};
extern Fakes fakes;

// The events reported while an EventLog lives: id, type, strings, and the data words.
struct Event {
    uint32_t id;
    uint16_t type;
    std::vector<std::string> strings;
    std::vector<uint32_t> data;
};
class EventLog {
public:
    EventLog() {
        events().clear();
        UxReportEventHook = record;
    }
    ~EventLog() { UxReportEventHook = nullptr; }
    int count(uint32_t id) const {
        int n = 0;
        for (const Event &e : events())
            n += e.id == id;
        return n;
    }
    const Event *find(uint32_t id) const {
        for (const Event &e : events())
            if (e.id == id)
                return &e;
        return nullptr;
    }
    static std::vector<Event> &events() {
        static std::vector<Event> v;
        return v;
    }

private:
    static void record(uint16_t type, uint32_t id, uint16_t n, const char *const *strings,
                       uint32_t len, const void *data) {
        Event e{id, type, {}, {}};
        for (uint16_t i = 0; i < n; i++)
            e.strings.push_back(strings[i] ? strings[i] : "");
        const uint8_t *d = static_cast<const uint8_t *>(data);
        for (uint32_t i = 0; i + 4 <= len; i += 4)
            e.data.push_back(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | (uint32_t)d[i + 3] << 24);
        events().push_back(e);
    }
};

// A database started through NameDbInit on the test thread, whose start-up session the
// operations use; t is that session's tables.
class Started : public ScratchDb {
protected:
    void SetUp() override {
        ExcProcessInit();
        ExcThreadInit();
        ScratchDb::SetUp();
        db = rows_path();
        WinsCnf.DbFileName = db.data();
        WinsCnf.BackupDirPath = nullptr;
        WinsCnf.LoggingOn = 0;
        WinsCnf.LogDetailedEvents = 0;
        WinsCnf.PushInitTimeReplication = 0;
        WinsCnf.PushPartnersWithUpdateCount = 0;
        WinsCnf.RefreshInterval = 600;
        WinsCnf.VerifyInterval = 2400;
        fakes = Fakes{};
    }
    void TearDown() override {
        if (NameDbCurrentSession())
            NameDbEndSession();
        WinsCnf.DbFileName = nullptr;
        ScratchDb::TearDown();
        NmsDbResetState();
    }
    // Owner rows (id, IPv4 address) and name rows put into the files, then a fresh start-up
    // with the counter start-up gives.
    void start(const std::vector<std::pair<uint8_t, uint32_t>> &owners,
               const std::vector<NmsDbRow> &rows, uint64_t counter = 1) {
        for (auto [id, ip] : owners)
            ASSERT_EQ(0, put_owner({id, {4, ip, 0}, 0, 0, id}));
        for (const NmsDbRow &r : rows)
            ASSERT_EQ(0, put(r));
        restart(counter);
    }
    void restart(uint64_t counter) {
        if (NameDbCurrentSession())
            NameDbEndSession();
        StoreReset();
        NmsDbResetState();
        NmsDbSetVersionCounter(counter);
        ASSERT_EQ(0u, NameDbInit());
        t = NameDbCurrentSession()->tables;
    }
    // The row under a stored name as it is now, unpacked; false when there is none.
    bool row(const NmsDbRow &like, NmsDbRow *out) {
        RawRow got;
        if (!raw(like, &got))
            return false;
        NmsDbUnpackNamRow(got.bytes, got.keylen, out);
        return true;
    }
    std::string db;
};

// A request for the name of a builder's row.
inline NameRecord request(NmsDbRow &r) {
    NameRecord q{};
    q.name = r.name;
    q.name_length = r.keylen;
    return q;
}

} // namespace dbkit
