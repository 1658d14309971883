// The name handlers against a scratch database: a table of cases per decision function, a row
// per rule, each checking the answer, whether and how the stored row changed, and the owner;
// then the special names, releases, queries and the counters.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "nmskit.h"

namespace {

using namespace nmskit;

const uint32_t A = 0x0A000005, B = 0x0A000006, C = 0x0A000007;
const int WACK = -1; // the answer is deferred: a WACK went out and a challenge waits

enum Write { UNCHANGED, KEPT, NEW_VERSION };

uint32_t later() {
    return uint32_t(time(nullptr)) + 100000;
}

// A stored row of any kind for NAME<suffix>; member rows take the addresses as members owned by
// the row's owner.
NmsDbRow make(uint32_t type, uint32_t state, uint8_t owner, bool is_static,
              const std::vector<uint32_t> &ips, uint8_t suffix = 0x20) {
    NmsDbRow r = dbkit::base_row(stored("NAME", suffix),
                                 NmsDbMakeFlags(type, state, owner == 0, NMSDB_HNODE, is_static),
                                 owner, 7, later());
    if (type == NMSDB_UNIQUE || type == NMSDB_NORMAL_GROUP) {
        dbkit::set_address(&r, ips.empty() ? 0xFFFFFFFF : ips[0]);
    } else {
        std::vector<NmsDbMember> m;
        for (uint32_t ip : ips)
            m.push_back({owner, later(), {4, ip, 0}});
        NmsDbPackMembers(m.data(), uint32_t(m.size()), r.addr_raw);
    }
    return r;
}

NmsDbRow released(NmsDbRow r) {
    r.flags = (r.flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    return r;
}

class Rules : public Served {
protected:
    NmsDbRow before{};
    uint64_t counter = 0;

    // A fresh database holding only r (owners: this server and partner 2).
    void fresh(const std::vector<NmsDbRow> &rows) {
        dbkit::Started::TearDown();
        dbkit::Started::SetUp();
        start({{0, 0x0A0000F0}, {2, 0x0A0000F2}}, rows, 100);
    }
    void store(const NmsDbRow &r) {
        before = r;
        fresh({r});
        counter = NmsDbGetVersionCounter();
        transport.take();
    }
    // The answer to a request: its RCODE, or WACK.
    int answer() {
        std::vector<Sent> s = transport.take();
        int rcode = -2;
        for (const Sent &x : s)
            if (x.kind == Sent::REPLY)
                rcode = x.bytes.at(3) & 0xF;
            else if (x.kind == Sent::TO_ADDRESS && x.bytes.at(2) == 0xBC)
                rcode = WACK;
        return rcode;
    }
    // Checks the stored row against what the case expects.
    void check(const char *what, Write write, uint32_t type_after, uint8_t owner_after) {
        NmsDbRow now;
        ASSERT_TRUE(row(before, &now)) << what;
        if (write == UNCHANGED) {
            EXPECT_TRUE(dbkit::same_row(dbkit::packed(before), dbkit::packed(now))) << what;
            return;
        }
        EXPECT_EQ(NmsDbEntryType(now.flags), type_after) << what;
        EXPECT_EQ(NmsDbState(now.flags), NMSDB_ACTIVE) << what;
        EXPECT_NE(now.timestamp, before.timestamp) << what;
        if (write == KEPT) {
            EXPECT_EQ(now.version, before.version) << what;
            EXPECT_EQ(now.owner, before.owner) << what;
            EXPECT_EQ(NmsDbGetVersionCounter(), counter) << what;
        } else {
            EXPECT_EQ(now.version, counter) << what;
            EXPECT_EQ(now.owner, owner_after) << what;
            EXPECT_EQ(NmsDbGetVersionCounter(), counter + 1) << what;
        }
    }
};

struct UniqueCase {
    const char *what;
    NmsDbRow existing;
    bool is_static, refresh, migrate;
    int rcode;
    Write write;
    uint32_t type_after;
};

TEST_F(Rules, DecideUniqueConflictTable) {
    using T = NmsDbRow;
    T su_b = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, true, {B});
    T su_a = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, true, {A});
    T su_a2 = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 2, true, {A});
    T ssg = make(NMSDB_SPECIAL_GROUP, NMSDB_ACTIVE, 0, true, {B});
    T u_b = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {B});
    T u_a = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {A});
    T u_a2 = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 2, false, {A});
    T ng = make(NMSDB_NORMAL_GROUP, NMSDB_ACTIVE, 0, false, {});
    T sg = make(NMSDB_SPECIAL_GROUP, NMSDB_ACTIVE, 0, false, {B});
    T mh_ab = make(NMSDB_MULTIHOMED, NMSDB_ACTIVE, 0, false, {A, B});
    T mh_ab2 = make(NMSDB_MULTIHOMED, NMSDB_ACTIVE, 2, false, {A, B});
    T mh_a = make(NMSDB_MULTIHOMED, NMSDB_ACTIVE, 0, false, {A});
    T mh_bc = make(NMSDB_MULTIHOMED, NMSDB_ACTIVE, 0, false, {B, C});
    UniqueCase cases[] = {
        {"static, N static, addresses differ", su_b, true, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"static, N static, same address, ours", su_a, true, false, false, 0, KEPT, NMSDB_UNIQUE},
        {"static, N static, same address, a partner's", su_a2, true, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"static, N dynamic, same address", su_a, false, false, false, 0, UNCHANGED, 0},
        {"static, N dynamic, differ, MigrateOn", su_b, false, false, true, WACK, UNCHANGED, 0},
        {"static, N dynamic, differ", su_b, false, false, false, 6, UNCHANGED, 0},
        {"static special group, N dynamic, MigrateOn", ssg, false, false, true, 6, UNCHANGED, 0},
        {"unique active, differ", u_b, false, false, false, WACK, UNCHANGED, 0},
        {"unique active, same address, ours", u_a, false, false, false, 0, KEPT, NMSDB_UNIQUE},
        {"unique active, same address, a partner's", u_a2, false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"unique released, same address", released(u_a), false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"unique released, differ", released(u_b), false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"unique tombstone", dbkit::tombstone(u_b), false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"normal group", ng, false, false, false, 6, UNCHANGED, 0},
        {"normal group released", released(ng), false, false, false, 6, UNCHANGED, 0},
        {"special group active", sg, false, false, false, 6, UNCHANGED, 0},
        {"special group released", released(sg), false, false, false, 6, UNCHANGED, 0},
        {"special group tombstone", dbkit::tombstone(sg), false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
        {"multihomed, member refreshes, ours", mh_ab, false, true, false, 0, KEPT,
         NMSDB_MULTIHOMED},
        {"multihomed, member refreshes, a partner's", mh_ab2, false, true, false, 0, NEW_VERSION,
         NMSDB_MULTIHOMED},
        {"multihomed, its one member registers", mh_a, false, false, false, 0, KEPT, NMSDB_UNIQUE},
        {"multihomed, others hold it", mh_bc, false, false, false, WACK, UNCHANGED, 0},
        {"multihomed released", released(mh_bc), false, false, false, 0, NEW_VERSION, NMSDB_UNIQUE},
        {"multihomed tombstone", dbkit::tombstone(mh_bc), false, false, false, 0, NEW_VERSION,
         NMSDB_UNIQUE},
    };
    for (const UniqueCase &c : cases) {
        store(c.existing);
        WinsCnf.MigrateOn = c.migrate;
        int rcode;
        if (c.is_static) {
            std::vector<uint8_t> n = stored("NAME", 0x20);
            WinsAddress a{4, A, 0};
            uint32_t rc = RegisterUniqueName(nullptr, n.data(), uint32_t(n.size()), &a, 3, nullptr,
                                             0, 0, 0, 1, 1);
            rcode = rc == 0 ? 0 : 6;
        } else {
            Request r = registration("NAME", 0x20, A);
            if (c.refresh)
                r.opcode = NMS_OP_REFRESH;
            dispatch(r, A);
            rcode = answer();
        }
        EXPECT_EQ(rcode, c.rcode) << c.what;
        check(c.what, c.write, c.type_after, 0);
        EXPECT_EQ(ChallengeRequestsLive(), c.rcode == WACK ? 1 : 0) << c.what;
        ChallengeDropQueued();
    }
}

TEST_F(Rules, MemberRefreshKeepsTheRecordMultihomed) {
    store(make(NMSDB_MULTIHOMED, NMSDB_ACTIVE, 0, false, {A, B, C}));
    Request r = registration("NAME", 0x20, B);
    r.opcode = NMS_OP_REFRESH2;
    dispatch(r, B);
    EXPECT_EQ(answer(), 0);
    NameRecord q{}, a{};
    std::vector<uint8_t> n = stored("NAME", 0x20);
    q.name = n.data();
    q.name_length = uint32_t(n.size());
    q.admin = 1;
    ASSERT_EQ(NameDbQuery(&q, &a), 0u);
    EXPECT_EQ(a.entry_type, NMSDB_MULTIHOMED);
    ASSERT_EQ(a.member_count, 3u);
    // The refreshed member goes last.
    EXPECT_EQ(a.members[0].address.ip, A);
    EXPECT_EQ(a.members[1].address.ip, C);
    EXPECT_EQ(a.members[2].address.ip, B);
}

struct GroupCase {
    const char *what;
    NmsDbRow existing;
    uint32_t kind; // of N: NMSDB_NORMAL_GROUP, NMSDB_SPECIAL_GROUP or NMSDB_MULTIHOMED
    std::vector<uint32_t> addresses;
    bool is_static, migrate;
    int rcode;
    Write write;
    uint32_t type_after;
    std::vector<uint32_t> members_after; // for member rows that were written
};

TEST_F(Rules, DecideGroupConflictTable) {
    using T = NmsDbRow;
    const uint32_t NG = NMSDB_NORMAL_GROUP, SG = NMSDB_SPECIAL_GROUP, MH = NMSDB_MULTIHOMED;
    T sng = make(NG, NMSDB_ACTIVE, 0, true, {}, 0x1C);
    T ssg_ab = make(SG, NMSDB_ACTIVE, 0, true, {A, B}, 0x1C);
    T ssg_b = make(SG, NMSDB_ACTIVE, 0, true, {B}, 0x1C);
    T smh = make(MH, NMSDB_ACTIVE, 0, true, {A, B});
    T smh_b = make(MH, NMSDB_ACTIVE, 0, true, {B});
    T su = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, true, {B});
    T ng = make(NG, NMSDB_ACTIVE, 0, false, {});
    T ng2 = make(NG, NMSDB_ACTIVE, 2, false, {});
    T sg = make(SG, NMSDB_ACTIVE, 0, false, {B});
    T sg_1c = make(SG, NMSDB_ACTIVE, 0, false, {B, C}, 0x1C);
    T sg_1c_a = make(SG, NMSDB_ACTIVE, 0, false, {A, B}, 0x1C);
    T u = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {B});
    T u_a = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {A});
    T u_1c = make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {B}, 0x1C);
    T mh = make(MH, NMSDB_ACTIVE, 0, false, {B, C});
    T mh_1c = make(MH, NMSDB_ACTIVE, 0, false, {B}, 0x1C);
    T mh_a = make(MH, NMSDB_ACTIVE, 2, false, {A});
    T ng_1c = make(NG, NMSDB_ACTIVE, 0, false, {}, 0x1C);
    GroupCase cases[] = {
        {"static SG, N static SG, a new member",
         ssg_b,
         SG,
         {A},
         true,
         false,
         0,
         NEW_VERSION,
         SG,
         {A, B}},
        {"static SG, N static SG, members known",
         ssg_ab,
         SG,
         {A},
         true,
         false,
         0,
         UNCHANGED,
         0,
         {}},
        {"static, N static, other kinds", sng, SG, {A}, true, false, 0, NEW_VERSION, SG, {A}},
        {"static NG, N dynamic NG",
         make(NG, NMSDB_ACTIVE, 0, true, {}),
         NG,
         {A},
         false,
         false,
         0,
         UNCHANGED,
         0,
         {}},
        {"static SG, N dynamic SG", ssg_b, SG, {A}, false, false, 0, UNCHANGED, 0, {}},
        {"static MH, N dynamic MH member", smh, MH, {A}, false, false, 0, UNCHANGED, 0, {}},
        {"static MH, N dynamic MH other", smh_b, MH, {A}, false, false, 6, UNCHANGED, 0, {}},
        {"static unique, N dynamic MH, MigrateOn",
         su,
         MH,
         {A},
         false,
         true,
         WACK,
         UNCHANGED,
         0,
         {}},
        {"static unique, N dynamic NG", su, NG, {A}, false, false, 6, UNCHANGED, 0, {}},
        {"NG released, N NG, ours", released(ng), NG, {A}, false, false, 0, KEPT, NG, {}},
        {"NG released, N NG, a partner's",
         released(ng2),
         NG,
         {A},
         false,
         false,
         0,
         NEW_VERSION,
         NG,
         {}},
        {"unique released, N NG", released(u), NG, {A}, false, false, 0, NEW_VERSION, NG, {}},
        {"NG active, N NG, ours", ng, NG, {A}, false, false, 0, KEPT, NG, {}},
        {"NG active, N NG, a partner's", ng2, NG, {A}, false, false, 0, NEW_VERSION, NG, {}},
        {"SG active, N NG", sg, NG, {A}, false, false, 6, UNCHANGED, 0, {}},
        {"unique active, N NG", u, NG, {A}, false, false, WACK, UNCHANGED, 0, {}},
        {"MH active, N NG", mh, NG, {A}, false, false, WACK, UNCHANGED, 0, {}},
        {"tombstone, N NG", dbkit::tombstone(sg), NG, {A}, false, false, 0, NEW_VERSION, NG, {}},
        {"NG released, N MH", released(ng), MH, {A}, false, false, 6, UNCHANGED, 0, {}},
        {"unique released, N MH", released(u), MH, {A}, false, false, 0, NEW_VERSION, MH, {A}},
        {"MH active, N MH, others left", mh, MH, {A, B}, false, false, WACK, UNCHANGED, 0, {}},
        {"MH active, N MH, no member left", mh_a, MH, {A}, false, false, 0, NEW_VERSION, MH, {A}},
        {"NG active, N MH", ng, MH, {A}, false, false, 6, UNCHANGED, 0, {}},
        {"unique active, N MH of its one address",
         u_a,
         MH,
         {A},
         false,
         false,
         0,
         NEW_VERSION,
         MH,
         {A}},
        {"unique active, N MH otherwise", u, MH, {A, B}, false, false, WACK, UNCHANGED, 0, {}},
        {"tombstone, N MH", dbkit::tombstone(mh), MH, {A}, false, false, 0, NEW_VERSION, MH, {A}},
        {"SG active, N static SG", sg_1c, SG, {A, C}, true, false, 0, NEW_VERSION, SG, {A, C, B}},
        {"SG active, N dynamic SG, member ours",
         sg_1c_a,
         SG,
         {A},
         false,
         false,
         0,
         KEPT,
         SG,
         {A, B}},
        {"SG active, N dynamic SG, new member",
         sg_1c,
         SG,
         {A},
         false,
         false,
         0,
         NEW_VERSION,
         SG,
         {A, B, C}},
        {"SG released, N SG", released(sg_1c), SG, {A}, false, false, 0, NEW_VERSION, SG, {A}},
        {"NG, N SG", ng_1c, SG, {A}, false, false, 0, NEW_VERSION, SG, {A}},
        {"unique active, N SG", u_1c, SG, {A}, false, false, WACK, UNCHANGED, 0, {}},
        {"MH active, N SG", mh_1c, SG, {A}, false, false, WACK, UNCHANGED, 0, {}},
        {"unique released, N SG", released(u_1c), SG, {A}, false, false, 0, NEW_VERSION, SG, {A}},
    };
    for (const GroupCase &c : cases) {
        store(c.existing);
        WinsCnf.MigrateOn = c.migrate;
        uint8_t suffix = c.kind == SG ? 0x1C : 0x20;
        int rcode;
        if (c.is_static) {
            std::vector<uint8_t> n = stored("NAME", suffix);
            NmsAddressList l{};
            for (uint32_t ip : c.addresses)
                l.addresses[l.count++] = WinsAddress{4, ip, 0};
            uint32_t rc = RegisterGroupName(nullptr, n.data(), uint32_t(n.size()), &l, 3, nullptr,
                                            0, 0, c.kind == MH, 0, 1, 1);
            rcode = rc == 0 ? 0 : 6;
        } else {
            Request r = registration("NAME", suffix, c.addresses[0], c.kind != MH);
            if (c.kind == MH || c.addresses.size() > 1) {
                r.opcode = NMS_OP_MULTIHOMED;
                r.addresses = c.addresses;
            }
            dispatch(r, c.addresses[0]);
            rcode = answer();
        }
        EXPECT_EQ(rcode, c.rcode) << c.what;
        check(c.what, c.write, c.type_after, 0);
        if (c.write != UNCHANGED && !c.members_after.empty()) {
            NmsDbRow now;
            ASSERT_TRUE(row(before, &now));
            NmsDbMember m[NMSDB_MAX_MEMBERS];
            uint32_t n = NmsDbUnpackMembers(now.addr_raw, m, nullptr);
            std::vector<uint32_t> ips;
            for (uint32_t i = 0; i < n; i++)
                ips.push_back(m[i].address.ip);
            EXPECT_EQ(ips, c.members_after) << c.what;
        }
        EXPECT_EQ(ChallengeRequestsLive(), c.rcode == WACK ? 1 : 0) << c.what;
        ChallengeDropQueued();
    }
}

TEST_F(Rules, SpecialNames) {
    struct Case {
        const char *what;
        uint8_t suffix;
        uint32_t opcode;
        bool group;
        int rcode;
        bool stored_after;
        uint32_t type_after;
    };
    Case cases[] = {
        {"unique 1B", 0x1B, NMS_OP_REGISTRATION, false, 0, true, NMSDB_UNIQUE},
        {"unique 1C", 0x1C, NMS_OP_REGISTRATION, false, 5, false, 0},
        {"unique 1D", 0x1D, NMS_OP_REGISTRATION, false, 0, false, 0},
        {"unique 1E", 0x1E, NMS_OP_REFRESH, false, 5, false, 0},
        {"group 1B", 0x1B, NMS_OP_REGISTRATION, true, 5, false, 0},
        {"group 1C", 0x1C, NMS_OP_REGISTRATION, true, 0, true, NMSDB_SPECIAL_GROUP},
        {"group 1D", 0x1D, NMS_OP_REGISTRATION, true, 0, true, NMSDB_NORMAL_GROUP},
        {"group 1E", 0x1E, NMS_OP_REGISTRATION, true, 0, true, NMSDB_NORMAL_GROUP},
        {"multihomed 1B", 0x1B, NMS_OP_MULTIHOMED, false, 0, true, NMSDB_MULTIHOMED},
        {"multihomed 1C", 0x1C, NMS_OP_MULTIHOMED, false, 0, true, NMSDB_SPECIAL_GROUP},
        {"multihomed 1D", 0x1D, NMS_OP_MULTIHOMED, false, 0, false, 0},
        {"multihomed 1E", 0x1E, NMS_OP_MULTIHOMED, false, 5, false, 0},
    };
    for (const Case &c : cases) {
        fresh({});
        transport.take();
        Request r = registration("SPECIAL", c.suffix, A, c.group);
        r.opcode = c.opcode;
        dispatch(r, A);
        std::vector<uint8_t> a = reply();
        ASSERT_GE(a.size(), 4u) << c.what;
        EXPECT_EQ(a[3] & 0xF, c.rcode) << c.what;
        // Every answer carries the TTL, the refusals too.
        EXPECT_EQ(be32(a, a.size() - 12), WinsCnf.RefreshInterval) << c.what;
        std::vector<uint8_t> n = stored("SPECIAL", c.suffix);
        NameRecord q{}, got{};
        q.name = n.data();
        q.name_length = uint32_t(n.size());
        q.admin = 1;
        bool found = NameDbQuery(&q, &got) == 0;
        EXPECT_EQ(found, c.stored_after) << c.what;
        if (found) {
            EXPECT_EQ(got.entry_type, c.type_after) << c.what;
        }
    }
}

TEST_F(Rules, ReleasesAndQueries) {
    store(make(NMSDB_UNIQUE, NMSDB_ACTIVE, 0, false, {A}));
    // A 0x1D release and query never reach the database.
    Request rel = registration("NAME", 0x1D, A);
    rel.opcode = NMS_OP_RELEASE;
    dispatch(rel, A);
    EXPECT_EQ(reply()[3], 0);
    Request q;
    q.name = encoded("NAME", 0x1D);
    dispatch(q, A);
    EXPECT_EQ(reply()[3], 0x80 | NMS_RCODE_NAME_ERROR);
    // A group release of a unique name is refused; the holder's unique release releases it.
    rel = registration("NAME", 0x20, A, true);
    rel.opcode = NMS_OP_RELEASE;
    dispatch(rel, A);
    EXPECT_EQ(reply()[3], NMS_RCODE_ACTIVE);
    rel.group = false;
    dispatch(rel, A);
    EXPECT_EQ(reply()[3], NMS_RCODE_OK);
    q.name = encoded("NAME", 0x20);
    dispatch(q, A);
    EXPECT_EQ(reply()[3], 0x80 | NMS_RCODE_NAME_ERROR);
    EXPECT_EQ(NmsStats.ReleasesOk, 2u);
    EXPECT_EQ(NmsStats.ReleasesFailed, 1u);
    EXPECT_EQ(NmsStats.QueriesFailed, 2u);
    // An admin query answers the record; a missing name fails.
    std::vector<uint8_t> n = stored("NAME", 0x20);
    NameRecord out{};
    EXPECT_EQ(name_query(nullptr, n.data(), uint32_t(n.size()), 1, &out), 0u);
    EXPECT_EQ(out.state, NMSDB_RELEASED);
    std::vector<uint8_t> none = stored("NOBODY", 0x20);
    EXPECT_EQ(name_query(nullptr, none.data(), uint32_t(none.size()), 1, &out), WINS_EXC_FAILURE);
}

TEST_F(Rules, DomainQueryAnswersTheMasterBrowserFirst) {
    std::vector<NmsDbMember> m;
    for (uint32_t i = 0; i < 25; i++)
        m.push_back({0, later(), {4, 0x0A000100 + i, 0}});
    NmsDbRow dom = dbkit::special_group("DOM", m, 0, 5, later());
    dom.flags &= ~NMSDB_LOCAL; // registered elsewhere, so the master's address is added
    NmsDbRow dmb = dbkit::local_unique("DOM", C, 6, later());
    std::vector<uint8_t> dmb_name = stored("DOM", 0x1B);
    memcpy(dmb.name, dmb_name.data(), dmb_name.size());
    fresh({dom, dmb});
    transport.take();
    Request q;
    q.name = encoded("DOM", 0x1C);
    dispatch(q, A);
    std::vector<uint8_t> a = reply();
    uint32_t at = 12 + 34 + 10;
    ASSERT_EQ(a.size(), at + 6 * 25);
    EXPECT_EQ(be32(a, at + 2), C);
    // The first member took the 25th place.
    EXPECT_EQ(be32(a, at + 6 * 24 + 2), 0x0A000100u);
    EXPECT_EQ(a[at], 0x80);
}

} // namespace

// The static loader's member list, as its header gives it.
struct WinsMemberList {
    uint32_t Count;
    const WinsAddress *Addresses;
};

namespace {

// The static loader's calls: static records, no answer, 0 or 0xE0000001; the name is the
// caller's and stays untouched.
TEST_F(Rules, StaticLoaderRegistrations) {
    const std::vector<uint8_t> host = stored("SRV", 0x20), dom = stored("DOM", 0x1C);
    WinsAddress a{4, A, 0}, members[2] = {{4, A, 0}, {4, B, 0}};
    WinsMemberList list{2, members};
    EXPECT_EQ(name_register_unique(nullptr, host.data(), 17, &a, 0, 1, 1), 0u);
    EXPECT_EQ(name_register_group(nullptr, dom.data(), 17, &list, 0, 1, 1), 0u);
    EXPECT_EQ(name_register_unique(nullptr, dom.data(), 17, &a, 0, 1, 1), WINS_EXC_FAILURE);
    EXPECT_EQ(name_register_unique(nullptr, host.data(), 0, &a, 0, 1, 1), WINS_EXC_FAILURE);
    EXPECT_EQ(transport.take().size(), 0u);
    NameRecord out{};
    ASSERT_EQ(name_query(nullptr, dom.data(), 17, 1, &out), 0u);
    EXPECT_EQ(out.entry_type, NMSDB_SPECIAL_GROUP);
    EXPECT_TRUE(out.is_static);
    EXPECT_EQ(out.member_count, 2u);
    ASSERT_EQ(name_query(nullptr, host.data(), 17, 1, &out), 0u);
    EXPECT_TRUE(out.is_static);
    EXPECT_EQ(out.members[0].address.ip, A);
    EXPECT_EQ(host, stored("SRV", 0x20));
}

// The server's own names from the shared memory's table: type 1 unique with node type B, the
// others groups, 0x1C a special group, each with this server's address.
TEST_F(Rules, OwnNamesFromTheSharedTable) {
    std::vector<unsigned char> block(SC_NAMETABLE + SC_NAMETABLE_SIZE + 64);
    unsigned char *saved = Scnts;
    Scnts = block.data();
    auto put = [&](int i, uint8_t type, const std::string &name, uint8_t suffix) {
        unsigned char *e = Scnts + SC_NAMETABLE + i * NB_NAMEENTRY_SIZE;
        std::vector<uint8_t> st = stored(name, suffix);
        e[0] = type;
        memcpy(e + 1, st.data(), 16);
    };
    put(0, 1, "OWNSRV", 0x20);
    put(3, 2, "OWNDOM", 0x1C);
    put(14, 2, "OWNDOM", 0x00);
    WinsLocalAddress = WinsAddress{4, C, 0};
    RegisterOwnNames(1);
    Scnts = saved;
    struct Want {
        const char *name;
        uint8_t suffix;
        uint32_t type;
    } wants[] = {{"OWNSRV", 0x20, NMSDB_UNIQUE},
                 {"OWNDOM", 0x1C, NMSDB_SPECIAL_GROUP},
                 {"OWNDOM", 0x00, NMSDB_NORMAL_GROUP}};
    for (const Want &w : wants) {
        std::vector<uint8_t> n = stored(w.name, w.suffix);
        NameRecord out{};
        ASSERT_EQ(name_query(nullptr, n.data(), 17, 1, &out), 0u) << w.name;
        EXPECT_EQ(out.entry_type, w.type) << w.name;
        if (w.type != NMSDB_NORMAL_GROUP) {
            EXPECT_EQ(out.members[0].address.ip, C) << w.name;
        }
        if (w.type == NMSDB_UNIQUE) {
            EXPECT_EQ(out.node_type, NMSDB_BNODE);
        }
    }
    EXPECT_EQ(NmsStats.UniqueRefreshes, 1u);
    EXPECT_EQ(NmsStats.GroupRefreshes, 2u);
    EXPECT_EQ(transport.take().size(), 0u);
}

TEST_F(Rules, CounterPastTheSaveMarkStartsOneSave) {
    NmsDbSetVersionSaveMark(NmsDbGetVersionCounter() + 1);
    for (int i = 0; i < 5; i++) {
        Request r = registration(("N" + std::to_string(i)).c_str(), 0x20, A);
        dispatch(r, A);
        EXPECT_EQ(reply()[3], 0x80);
    }
    EXPECT_TRUE(ozktest::wait_until([] { return dbkit::fakes.version_saves == 1; }));
    EXPECT_EQ(NmsStats.UniqueRegistrations, 5u);
}

} // namespace
