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
#include "wins/winsrpl.h"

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

// ---- Replicas -------------------------------------------------------------------------------

namespace {

using namespace nmskit;

const uint32_t RA = 0x0A000005, RB = 0x0A000006, RC = 0x0A000007;
const uint32_t P2 = 0x0A0000F2; // owner 2, the partner that sends the replicas
const uint64_t RV = 0x100000005ull;

enum Outcome {
    NOTHING,
    REPLACE,
    NEWVER,
    NEWVER_SAME_TS,
    UNION,
    UNION_NEWVER,
    QUERY,
    RELEASE,
    FAIL
};

uint32_t chl_clock_now = 0;
uint32_t chl_clock() {
    return chl_clock_now;
}
int32_t chl_wait(uint32_t, UxEventObject *const *, int32_t timeout) {
    chl_clock_now += uint32_t(timeout);
    return UX_WAIT_TIMEOUT;
}

// A stored row whose members carry their own owners.
NmsDbRow members_row(uint32_t type, uint32_t state, uint8_t owner, uint8_t suffix,
                     const std::vector<std::pair<uint8_t, uint32_t>> &m) {
    std::vector<NmsDbMember> v;
    for (auto [o, ip] : m)
        v.push_back({o, later(), {4, ip, 0}});
    NmsDbRow r = dbkit::member_row(type, "NAME", suffix, v, owner, 7, later());
    r.flags = (r.flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
    return r;
}

NmsDbRow with_state(NmsDbRow r, uint32_t state) {
    r.flags = (r.flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
    return r;
}

// The replica: type, state, static flag, owner, members {owner, address} (a unique or normal
// group uses the first address).
struct Replica {
    uint32_t type;
    uint32_t state = NMSDB_ACTIVE;
    bool is_static = false;
    uint8_t owner = 2;
    std::vector<std::pair<uint8_t, uint32_t>> members;
};

struct ReplicaCase {
    const char *what;
    NmsDbRow existing;
    Replica r;
    bool migrate;
    Outcome outcome;
    std::vector<uint32_t> members_after = {}; // union rows
};

class ReplicaRules : public Served {
protected:
    NmsDbRow before{};
    uint64_t counter = 0;
    void SetUp() override {
        Served::SetUp();
        ChlClock = chl_clock;
        ChlWait = chl_wait;
    }
    void store(const NmsDbRow &r) {
        before = r;
        dbkit::Started::TearDown();
        dbkit::Started::SetUp();
        start({{0, 0x0A0000F0}, {2, P2}, {3, 0x0A0000F3}}, {r}, 100);
        counter = NmsDbGetVersionCounter();
        transport.take();
    }
    uint32_t send(const Replica &r, const WinsAddress *partner) {
        uint32_t flags =
            NmsDbMakeFlags(r.type, r.state, false, NMSDB_HNODE, r.is_static) & ~NMSDB_LOCAL;
        std::vector<uint8_t> n(before.name, before.name + before.keylen);
        if (r.type == NMSDB_UNIQUE) {
            NmsDbAddress a{4, r.members.at(0).second, 0};
            return RegisterUniqueReplica(n.data(), uint32_t(n.size()), &a, flags, r.owner, RV,
                                         partner);
        }
        std::vector<NmsDbMember> m;
        for (auto [o, ip] : r.members)
            m.push_back({o, 0, {4, ip, 0}});
        return RegisterGroupReplica(n.data(), uint32_t(n.size()), r.type, m.data(),
                                    uint32_t(m.size()), flags, r.owner, RV, partner);
    }
    // The opcode of the first request a queued challenge sends; -1 when none is queued.
    int challenge_opcode() {
        if (ChallengeRequestsLive() != 1)
            return -1;
        transport.take();
        ChallengeRunBatch();
        for (const Sent &s : transport.take())
            if (s.kind == Sent::TO_ADDRESS)
                return (s.bytes.at(2) >> 3) & 0xF;
        return -2;
    }
    void check(const ReplicaCase &c, uint32_t result) {
        const char *what = c.what;
        bool failed = c.outcome == FAIL;
        EXPECT_EQ(result, failed ? WINS_EXC_FAILURE : 0u) << what;
        int opcode = challenge_opcode();
        if (c.outcome == QUERY || c.outcome == RELEASE) {
            EXPECT_EQ(opcode, c.outcome == QUERY ? int(NMS_OP_QUERY) : int(NMS_OP_RELEASE)) << what;
            return; // the challenge's outcome is the challenge manager's
        }
        EXPECT_EQ(opcode, -1) << what;
        NmsDbRow now;
        ASSERT_TRUE(row(before, &now)) << what;
        bool counter_used =
            c.outcome == NEWVER || c.outcome == NEWVER_SAME_TS || c.outcome == UNION_NEWVER;
        EXPECT_EQ(NmsDbGetVersionCounter(), counter + (counter_used ? 1 : 0)) << what;
        switch (c.outcome) {
        case NOTHING:
        case FAIL:
            EXPECT_TRUE(dbkit::same_row(dbkit::packed(before), dbkit::packed(now))) << what;
            break;
        case REPLACE:
            EXPECT_EQ(now.owner, c.r.owner) << what;
            EXPECT_EQ(now.version, RV) << what;
            EXPECT_EQ(NmsDbEntryType(now.flags), c.r.type) << what;
            EXPECT_EQ(NmsDbState(now.flags), c.r.state) << what;
            EXPECT_EQ((now.flags & NMSDB_STATIC) != 0, c.r.is_static) << what;
            break;
        case NEWVER:
        case NEWVER_SAME_TS:
            EXPECT_EQ(now.owner, 0) << what;
            EXPECT_EQ(now.version, counter) << what;
            EXPECT_EQ(now.flags, before.flags) << what;
            if (c.outcome == NEWVER_SAME_TS) {
                EXPECT_EQ(now.timestamp, before.timestamp) << what;
            }
            break;
        case UNION:
        case UNION_NEWVER: {
            EXPECT_EQ(now.owner, c.outcome == UNION ? before.owner : 0) << what;
            EXPECT_EQ(now.version, c.outcome == UNION ? before.version : counter) << what;
            NmsDbMember m[NMSDB_MAX_MEMBERS];
            uint32_t stored = 0;
            uint32_t n = NmsDbUnpackMembers(now.addr_raw, m, &stored);
            std::vector<uint32_t> ips;
            for (uint32_t i = 0; i < n; i++)
                ips.push_back(m[i].address.ip);
            EXPECT_EQ(ips, c.members_after) << what;
            break;
        }
        default:
            break;
        }
    }
    void run(const std::vector<ReplicaCase> &cases) {
        for (const ReplicaCase &c : cases) {
            store(c.existing);
            WinsCnf.MigrateOn = c.migrate;
            WinsAddress partner{4, P2, 0};
            check(c, send(c.r, &partner));
            ChallengeDropQueued();
        }
    }
};

NmsDbRow row_of(uint32_t type, uint32_t state, uint8_t owner, bool is_static,
                const std::vector<uint32_t> &ips, uint8_t suffix = 0x20) {
    return with_state(make(type, NMSDB_ACTIVE, owner, is_static, ips, suffix), state);
}

const uint32_t U = NMSDB_UNIQUE, NG = NMSDB_NORMAL_GROUP, SG = NMSDB_SPECIAL_GROUP,
               MH = NMSDB_MULTIHOMED;
const uint32_t ACT = NMSDB_ACTIVE, REL = NMSDB_RELEASED, TOMB = NMSDB_TOMBSTONE;

TEST_F(ReplicaRules, DecideUniqueReplicaConflictTable) {
    Replica ra{U, ACT, false, 2, {{2, RA}}};
    Replica ra_static{U, ACT, true, 2, {{2, RA}}};
    Replica ra_tomb{U, TOMB, false, 2, {{2, RA}}};
    Replica ra_rel{U, REL, false, 2, {{2, RA}}};
    std::vector<ReplicaCase> cases = {
        {"static, R static, same address", row_of(U, ACT, 0, true, {RA}), ra_static, false,
         REPLACE},
        {"static, R static, same owner", row_of(U, ACT, 2, true, {RB}), ra_static, false, REPLACE},
        {"static, R static, another owner and address", row_of(U, ACT, 0, true, {RB}), ra_static,
         false, NOTHING},
        {"static, R dynamic", row_of(U, ACT, 0, true, {RB}), ra, false, NOTHING},
        {"static normal group, MigrateOn", row_of(NG, ACT, 0, true, {}), ra, true, NOTHING},
        {"static unique, MigrateOn: the rows below", row_of(U, ACT, 0, true, {RB}), ra, true,
         QUERY},
        {"dynamic, R static", row_of(U, ACT, 0, false, {RB}), ra_static, false, REPLACE},
        {"unique active local, another address", row_of(U, ACT, 0, false, {RB}), ra, false, QUERY},
        {"unique active of owner 3, another address", row_of(U, ACT, 3, false, {RB}), ra, false,
         REPLACE},
        {"unique active of R's owner, another address", row_of(U, ACT, 2, false, {RB}), ra, false,
         REPLACE},
        {"unique active local, same address", row_of(U, ACT, 0, false, {RA}), ra, false, REPLACE},
        {"unique active local, R tombstone", row_of(U, ACT, 0, false, {RB}), ra_tomb, false,
         NEWVER},
        {"unique active local, R released", row_of(U, ACT, 0, false, {RA}), ra_rel, false, NEWVER},
        {"unique active of owner 3, R released", row_of(U, ACT, 3, false, {RB}), ra_rel, false,
         NOTHING},
        {"unique active of R's owner, R tombstone", row_of(U, ACT, 2, false, {RB}), ra_tomb, false,
         REPLACE},
        {"unique released", row_of(U, REL, 0, false, {RB}), ra_tomb, false, REPLACE},
        {"unique tombstone", row_of(U, TOMB, 3, false, {RB}), ra, false, REPLACE},
        {"unique in state 3", row_of(U, NMSDB_DELETED, 0, false, {RB}), ra, false, FAIL},
        {"normal group", row_of(NG, ACT, 0, false, {}), ra, false, NOTHING},
        {"normal group released", row_of(NG, REL, 0, false, {}), ra, false, NOTHING},
        {"special group active", row_of(SG, ACT, 0, false, {RB}), ra, false, NOTHING},
        {"special group tombstone", row_of(SG, TOMB, 0, false, {RB}), ra, false, REPLACE},
        {"multihomed released", row_of(MH, REL, 0, false, {RB}), ra, false, REPLACE},
        {"multihomed active of owner 3", row_of(MH, ACT, 3, false, {RB, RC}), ra, false, REPLACE},
        {"multihomed local, R's address and another", row_of(MH, ACT, 0, false, {RA, RB}), ra,
         false, QUERY},
        {"multihomed local, only R's members", members_row(MH, ACT, 0, 0x20, {{0, RA}, {2, RB}}),
         ra, false, REPLACE},
        {"multihomed local, R tombstone", row_of(MH, ACT, 0, false, {RB}), ra_tomb, false, NOTHING},
        {"multihomed of R's owner, R tombstone", row_of(MH, ACT, 2, false, {RB}), ra_tomb, false,
         REPLACE},
        {"a replica in state 3", row_of(U, ACT, 3, false, {RB}),
         Replica{U, NMSDB_DELETED, false, 2, {{2, RA}}}, false, FAIL},
    };
    run(cases);
}

TEST_F(ReplicaRules, DecideGroupReplicaConflictTable) {
    Replica sg_a{SG, ACT, false, 2, {{2, RA}}};
    Replica sg_tomb{SG, TOMB, false, 2, {{2, RA}}};
    Replica sg_rel{SG, REL, false, 2, {{2, RA}}};
    Replica mh_a{MH, ACT, false, 2, {{2, RA}}};
    Replica mh_a_static{MH, ACT, true, 2, {{2, RA}}};
    Replica mh_a_tomb{MH, TOMB, false, 2, {{2, RA}}};
    Replica ng_a{NG, ACT, false, 2, {{2, RA}}};
    Replica ng_a_static{NG, ACT, true, 2, {{2, RA}}};
    Replica ng_rel{NG, REL, false, 2, {{2, RA}}};
    Replica ng_tomb{NG, TOMB, false, 2, {{2, RA}}};
    const uint8_t S = 0x1C;
    std::vector<ReplicaCase> cases = {
        {"static, R static of its owner", row_of(MH, ACT, 2, true, {RB}), mh_a_static, false,
         REPLACE},
        {"static, R static of another owner", row_of(NG, ACT, 0, true, {}), ng_a_static, false,
         NOTHING},
        {"static special group, R dynamic, MigrateOn", row_of(SG, ACT, 0, true, {RB}, S), sg_a,
         true, NOTHING},
        {"static multihomed, R normal group, MigrateOn", row_of(MH, ACT, 0, true, {RB}), ng_a, true,
         NOTHING},
        {"static multihomed, R multihomed, MigrateOn", row_of(MH, ACT, 0, true, {RB}), mh_a, true,
         QUERY},
        {"dynamic, R static", row_of(NG, ACT, 0, false, {}), ng_a_static, false, REPLACE},
        // A special group replica.
        {"SG: normal group released", row_of(NG, REL, 0, false, {}, S), sg_a, false, NOTHING},
        {"SG: unique released", row_of(U, REL, 0, false, {RB}, S), sg_a, false, REPLACE},
        {"SG: special group tombstone", row_of(SG, TOMB, 0, false, {RB}, S), sg_a, false, REPLACE},
        {"SG: local group gains a member",
         row_of(SG, ACT, 0, false, {RB}, S),
         sg_a,
         false,
         UNION_NEWVER,
         {RB, RA}},
        {"SG: owner 3's group gains a member",
         row_of(SG, ACT, 3, false, {RB}, S),
         sg_rel,
         false,
         UNION,
         {RB, RA}},
        {"SG: local group, the member known", members_row(SG, ACT, 0, S, {{2, RA}, {0, RB}}), sg_a,
         false, NOTHING},
        {"SG: R's owner drops a member",
         members_row(SG, ACT, 3, S, {{2, RB}, {0, RC}}),
         sg_a,
         false,
         UNION,
         {RC, RA}},
        {"SG: local group, R tombstone", row_of(SG, ACT, 0, false, {RB}, S), sg_tomb, false,
         NEWVER_SAME_TS},
        {"SG: owner 3's group, R tombstone", row_of(SG, ACT, 3, false, {RB}, S), sg_tomb, false,
         NOTHING},
        {"SG: normal group active", row_of(NG, ACT, 0, false, {}, S), sg_a, false, NOTHING},
        {"SG: unique active local", row_of(U, ACT, 0, false, {RB}, S), sg_a, false, RELEASE},
        {"SG: unique active of R's owner", row_of(U, ACT, 2, false, {RB}, S), sg_rel, false,
         REPLACE},
        {"SG: unique active of owner 3", row_of(U, ACT, 3, false, {RB}, S), sg_a, false, NOTHING},
        // A multihomed replica.
        {"MH: normal group released", row_of(NG, REL, 0, false, {}), mh_a, false, NOTHING},
        {"MH: special group released", row_of(SG, REL, 0, false, {RB}), mh_a, false, REPLACE},
        {"MH: normal group active", row_of(NG, ACT, 0, false, {}), mh_a, false, NOTHING},
        {"MH: special group active", row_of(SG, ACT, 0, false, {RB}), mh_a, false, NOTHING},
        {"MH: local multihomed, R tombstone takes its member out",
         row_of(MH, ACT, 0, false, {RA, RB}),
         mh_a_tomb,
         false,
         UNION_NEWVER,
         {RB}},
        {"MH: local unique, R tombstone", row_of(U, ACT, 0, false, {RB}), mh_a_tomb, false, NEWVER},
        {"MH: owner 3's multihomed, R tombstone", row_of(MH, ACT, 3, false, {RB}), mh_a_tomb, false,
         NOTHING},
        {"MH: R's owner's multihomed, R tombstone", row_of(MH, ACT, 2, false, {RB}), mh_a_tomb,
         false, REPLACE},
        {"MH: unique of R's owner", row_of(U, ACT, 2, false, {RB}), mh_a, false, REPLACE},
        {"MH: unique of owner 3", row_of(U, ACT, 3, false, {RB}), mh_a, false, NOTHING},
        {"MH: local multihomed, another member stays", row_of(MH, ACT, 0, false, {RA, RB}), mh_a,
         false, QUERY},
        {"MH: local unique at R's address", row_of(U, ACT, 0, false, {RA}), mh_a, false, REPLACE},
        {"MH: multihomed tombstone", row_of(MH, TOMB, 3, false, {RB}), mh_a, false, REPLACE},
        // A normal group replica.
        {"NG: unique tombstone", row_of(U, TOMB, 0, false, {RB}), ng_a, false, REPLACE},
        {"NG: local unique, R released", row_of(U, ACT, 0, false, {RB}), ng_rel, false, NOTHING},
        {"NG: local unique, R active", row_of(U, ACT, 0, false, {RB}), ng_a, false, RELEASE},
        {"NG: owner 3's multihomed, R active", row_of(MH, ACT, 3, false, {RB}), ng_a, false,
         REPLACE},
        {"NG: local group, R tombstone", row_of(NG, ACT, 0, false, {}), ng_tomb, false, NOTHING},
        {"NG: local group, R active", row_of(NG, ACT, 0, false, {}), ng_a, false, REPLACE},
        {"NG: owner 3's group", row_of(NG, ACT, 3, false, {}), ng_a, false, NOTHING},
        {"NG: R's owner's group", row_of(NG, ACT, 2, false, {}), ng_rel, false, REPLACE},
        {"NG: special group active", row_of(SG, ACT, 0, false, {RB}), ng_a, false, NOTHING},
        {"NG: a row in state 3", row_of(U, NMSDB_DELETED, 0, false, {RB}), ng_a, false, FAIL},
    };
    run(cases);
}

TEST_F(ReplicaRules, NewNamesAreStoredAsTheyCame) {
    store(dbkit::local_unique("OTHER", RB, 50, later()));
    before = make(MH, ACT, 2, false, {RA, RB});
    WinsAddress partner{4, P2, 0};
    ASSERT_EQ(send(Replica{MH, ACT, false, 3, {{3, RA}, {2, RB}}}, &partner), 0u);
    NmsDbRow now;
    ASSERT_TRUE(row(before, &now));
    EXPECT_EQ(now.owner, 3);
    EXPECT_EQ(now.version, RV);
    EXPECT_EQ(NmsDbEntryType(now.flags), MH);
    EXPECT_EQ(now.flags & NMSDB_LOCAL, 0u);
    // A replica's expiry is the verification interval's.
    uint32_t t = uint32_t(time(nullptr));
    EXPECT_GE(now.timestamp, t + WinsCnf.VerifyInterval - 5);
    EXPECT_LE(now.timestamp, t + WinsCnf.VerifyInterval + 5);
    NmsDbMember m[NMSDB_MAX_MEMBERS];
    uint32_t stored = 0;
    ASSERT_EQ(NmsDbUnpackMembers(now.addr_raw, m, &stored), 2u);
    EXPECT_EQ(m[0].owner, 3u);
    EXPECT_EQ(m[1].owner, 2u);
    EXPECT_EQ(NmsDbGetVersionCounter(), counter); // a replica uses no local version
}

TEST_F(ReplicaRules, StaticRecordKeptIsReportedWithDetailedEvents) {
    for (bool detailed : {false, true}) {
        store(row_of(U, ACT, 0, true, {RB}));
        WinsCnf.LogDetailedEvents = detailed;
        dbkit::EventLog log;
        WinsAddress partner{4, P2, 0};
        EXPECT_EQ(send(Replica{U, ACT, false, 2, {{2, RA}}}, &partner), 0u);
        EXPECT_EQ(log.count(NMS_EVT_STATIC_KEPT), detailed ? 1 : 0);
    }
}

TEST_F(ReplicaRules, FailuresReportNamePartnerAndVersion) {
    struct {
        uint32_t type;
        bool partner;
        uint32_t event;
        const char *where;
    } cases[] = {
        {U, true, NMS_EVT_UNIQUE_REPLICA_FAILED, "10.0.0.242"},
        {U, false, NMS_EVT_UNIQUE_REPLICA_FAILED, "SEE AN EARLIER LOG"},
        {MH, true, NMS_EVT_GROUP_REPLICA_FAILED, "10.0.0.242"},
    };
    for (const auto &c : cases) {
        store(row_of(U, NMSDB_DELETED, 0, false, {RB}));
        dbkit::EventLog log;
        WinsAddress partner{4, P2, 0};
        EXPECT_EQ(send(Replica{c.type, ACT, false, 2, {{2, RA}}}, c.partner ? &partner : nullptr),
                  WINS_EXC_FAILURE);
        const dbkit::Event *e = log.find(c.event);
        ASSERT_TRUE(e) << c.where;
        // The file, the name, the partner; the line, the status and the version's halves.
        ASSERT_EQ(e->strings.size(), 3u);
        EXPECT_EQ(e->strings[1].substr(0, 4), "NAME");
        EXPECT_EQ(e->strings[2], c.where);
        ASSERT_EQ(e->data.size(), 4u);
        EXPECT_EQ(e->data[1], WINS_EXC_FAILURE);
        EXPECT_EQ(e->data[2], 5u);
        EXPECT_EQ(e->data[3], 1u);
    }
}

TEST_F(ReplicaRules, MergeSpecialGroupMembersKeepsTwentyFive) {
    store(row_of(U, ACT, 0, false, {RB}));
    NmsDbOwnerEntry o{};
    ASSERT_TRUE(NmsDbGetOwnerEntry(2, &o));
    struct {
        const char *what;
        uint32_t precedence_2, precedence_3;
        bool changed;
    } cases[] = {
        {"R's owner has precedence over owner 3", 1, 0, true},
        {"R's owner has no precedence", 0, 0, false},
        {"owner 3 has precedence too", 1, 1, false},
    };
    for (const auto &c : cases) {
        for (uint32_t id : {2u, 3u}) {
            NmsDbOwnerEntry e{};
            ASSERT_TRUE(NmsDbGetOwnerEntry(id, &e));
            e.member_precedence = id == 2 ? c.precedence_2 : c.precedence_3;
            NmsDbPutOwnerEntry(id, &e);
        }
        NameRecord r{}, e{};
        r.owner = 2;
        r.member_count = 1;
        r.members[0] = {2, 1, {4, RA, 0}};
        e.member_count = NMSDB_MAX_MEMBERS;
        e.members[0] = {0, 1, {4, 0x0B000000, 0}}; // this server's members stay
        for (uint32_t i = 1; i < NMSDB_MAX_MEMBERS; i++)
            e.members[i] = {3, 1, {4, 0x0B000000 + i, 0}};
        EXPECT_EQ(MergeSpecialGroupMembers(&r, &e), c.changed ? 1 : 0) << c.what;
        EXPECT_EQ(e.member_count, NMSDB_MAX_MEMBERS) << c.what;
        EXPECT_EQ(e.members[0].address.ip, 0x0B000000u) << c.what;
        EXPECT_EQ(e.members[1].address.ip, c.changed ? RA : 0x0B000001u) << c.what;
        EXPECT_EQ(r.member_count, c.changed ? NMSDB_MAX_MEMBERS : 1u) << c.what;
    }
}

TEST_F(ReplicaRules, RemoveOwnerMembersKeepsTheOthersInOrder) {
    NameRecord r{};
    uint32_t owners[] = {2, 3, 2, 0, 2, 3};
    for (uint32_t o : owners)
        r.members[r.member_count++] = {o, 0, {4, 0x0B000000 + r.member_count, 0}};
    RemoveOwnerMembers(&r, 2);
    ASSERT_EQ(r.member_count, 3u);
    EXPECT_EQ(r.members[0].address.ip, 0x0B000001u);
    EXPECT_EQ(r.members[1].address.ip, 0x0B000003u);
    EXPECT_EQ(r.members[2].address.ip, 0x0B000005u);
}

TEST_F(ReplicaRules, UpdateLocalVersionRenewsOnlyLocalRecords) {
    struct {
        const char *what;
        NmsDbRow row;
        bool present, renewed;
    } cases[] = {
        {"a local record", row_of(U, ACT, 0, false, {RB}), true, true},
        {"owner 3's record", row_of(U, ACT, 3, false, {RB}), true, false},
        {"no record", dbkit::local_unique("OTHER", RB, 7, later()), false, false},
    };
    for (const auto &c : cases) {
        store(c.row);
        NameDbCloseTables(); // the push thread's session has its tables closed
        std::vector<uint8_t> n = stored("NAME", 0x20);
        uint8_t status = 2;
        WinsAddress partner{4, P2, 0};
        EXPECT_EQ(UpdateLocalVersion(n.data(), uint32_t(n.size()), &status, &partner), 0u)
            << c.what;
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(NmsDbGetVersionCounter(), counter + (c.renewed ? 1 : 0)) << c.what;
        NameDbOpenTables(NMSDB_KIND_PUSH);
        NmsDbRow now;
        if (!c.present) {
            EXPECT_FALSE(row(make(U, ACT, 0, false, {RB}), &now)) << c.what;
            continue;
        }
        ASSERT_TRUE(row(c.row, &now)) << c.what;
        EXPECT_EQ(now.version, c.renewed ? counter : c.row.version) << c.what;
        EXPECT_EQ(now.timestamp, c.row.timestamp) << c.what;
    }
}

} // namespace
