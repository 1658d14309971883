// Replication over a server channel: deltas read from the change-log ring after a serial number
// (gaps, the ring's end, cut batches resumed, objects gone since), the password forms under the
// channel key, and the full synchronisation of the three databases walked by its context.
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ledger/lsa.h"
#include "nl_fixture.h"

namespace {

struct Got {
    std::vector<std::pair<uint32_t, uint32_t>> deltas; // type, RID
    uint64_t serial = 0;
};

class NlRepl : public nltest::Netlogon {
protected:
    std::unique_ptr<nltest::Client> bdc;
    void SetUp() override {
        nltest::Netlogon::SetUp();
        add_trust("BDC1$", USER_SERVER_TRUST_ACCOUNT, "bdc-pass");
        bdc = std::make_unique<nltest::Client>("BDC1", "bdc-pass");
        ASSERT_EQ(bdc->setup("BDC1$", ServerSecureChannel, 0x4004), 0u);
    }
    uint64_t serial_now(SAMPR_HANDLE domain) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
        EXPECT_EQ(VorSamrQueryInformationDomain(domain, 8, &d), 0u);
        uint64_t v = d ? (uint64_t)d->Modified.DomainModifiedCount.QuadPart : 0;
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 8);
        return v;
    }
    void comment(uint32_t rid, const std::string &text) {
        SAMPR_HANDLE h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.AdminComment = MBSCHAR_STRING{(uint16_t)text.size(), (uint16_t)(text.size() + 1),
                                        (char *)text.c_str()};
        EXPECT_EQ(SamSetInformationUser(h, 13, &b), 0u);
        VorSamrCloseHandle(&h);
    }
    // One deltas call; *arr is kept when wanted.
    NTSTATUS deltas(uint32_t db, uint64_t from, uint32_t preferred, Got &g,
                    NETLOGON_DELTA_ENUM_ARRAY **keep = nullptr) {
        NLPR_MODIFIED_COUNT sn{(uint32_t)from, (uint32_t)(from >> 32)};
        NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
        NETLOGON_AUTHENTICATOR au = bdc->next(bdc->ts++), r{};
        NTSTATUS s = VorNetrDatabaseDeltas("TESTPDC", "BDC1", &au, &r, db, &sn, &a, preferred);
        EXPECT_TRUE(bdc->check(r));
        g.serial = sn.LowPart | ((uint64_t)sn.HighPart << 32);
        if (a) {
            for (uint32_t i = 0; i < a->CountReturned; i++)
                g.deltas.push_back({a->Deltas[i].DeltaType, a->Deltas[i].DeltaID.Rid});
        }
        if (keep)
            *keep = a;
        else
            NlFreeDeltaArray(a);
        return s;
    }
    NTSTATUS sync(uint32_t db, uint32_t *context, uint32_t preferred,
                  NETLOGON_DELTA_ENUM_ARRAY **a) {
        NETLOGON_AUTHENTICATOR au = bdc->next(bdc->ts++), r{};
        NTSTATUS s = VorNetrDatabaseSync("TESTPDC", "BDC1", &au, &r, db, context, a, preferred);
        EXPECT_TRUE(bdc->check(r));
        return s;
    }
};

TEST_F(NlRepl, DeltasFromTheRing) {
    std::vector<uint32_t> users;
    for (int i = 0; i < 5; i++)
        users.push_back(add_user(("r" + std::to_string(i)).c_str()));
    uint64_t base = serial_now(account);
    for (int i = 0; i < 50; i++)
        comment(users[i % 5], "change " + std::to_string(i));
    ASSERT_EQ(serial_now(account), base + 50);

    Got g;
    ASSERT_EQ(deltas(0, base + 20, 0xFFFFFFFF, g), 0u);
    ASSERT_EQ(g.deltas.size(), 30u);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(g.deltas[i], std::make_pair(5u, users[(20 + i) % 5])) << i;
    EXPECT_EQ(g.serial, base + 50);
    Got one;
    EXPECT_EQ(deltas(0, base + 49, 0xFFFFFFFF, one), 0u);
    EXPECT_EQ(one.deltas.size(), 1u);
    Got none;
    EXPECT_EQ(deltas(0, base + 50, 0xFFFFFFFF, none), 0u);
    EXPECT_TRUE(none.deltas.empty());
    EXPECT_EQ(none.serial, base + 50);
    Got ahead;
    EXPECT_EQ(deltas(0, base + 51, 0xFFFFFFFF, ahead), 0xC0000134u);
    // From 0 the ring must hold serial 1 of the database.
    bool holds_one = false;
    for (const samtest::DeltaRec &d : samtest::read_chglog())
        holds_one |= d.db == 0 && d.serial == 1;
    Got zero;
    EXPECT_EQ(deltas(0, 0, 0xFFFFFFFF, zero), holds_one ? 0u : 0xC0000134u);

    // Cut batches resume exactly where they stopped, at any preferred length.
    for (uint32_t pref : {0u, 1u, 300u, 900u}) {
        SCOPED_TRACE(pref);
        Got all;
        uint64_t at = base + 20;
        NTSTATUS s;
        int calls = 0;
        do {
            Got part;
            s = deltas(0, at, pref, part);
            ASSERT_TRUE(s == 0 || s == 0x105) << std::hex << s;
            ASSERT_FALSE(part.deltas.empty());
            all.deltas.insert(all.deltas.end(), part.deltas.begin(), part.deltas.end());
            at = part.serial;
            calls++;
        } while (s == 0x105 && calls < 100);
        EXPECT_EQ(all.deltas, g.deltas);
        EXPECT_EQ(at, base + 50);
        if (pref <= 1) {
            EXPECT_EQ(calls, 30);
        }
    }
}

TEST_F(NlRepl, GoneObjectsAndDeletes) {
    uint32_t keep = add_user("keep");
    uint64_t base = serial_now(account);
    uint32_t gone = add_user("gone");
    comment(gone, "soon gone");
    comment(keep, "stays");
    SAMPR_HANDLE h = open_user(gone);
    ASSERT_EQ(VorSamrDeleteUser(&h), 0u);
    Got g;
    ASSERT_EQ(deltas(0, base, 0xFFFFFFFF, g), 0u);
    // Every change of the deleted user is skipped; its delete and the other change remain.
    std::vector<std::pair<uint32_t, uint32_t>> users;
    for (auto &d : g.deltas)
        if (d.second == gone || d.second == keep)
            users.push_back(d);
    std::vector<std::pair<uint32_t, uint32_t>> want = {{5u, keep}, {6u, gone}};
    EXPECT_EQ(users, want);
}

TEST_F(NlRepl, PasswordFormsTravelUnderTheChannelKey) {
    uint32_t rid = add_trust("puser", USER_NORMAL_ACCOUNT, "user-pass");
    uint64_t base = serial_now(account);
    comment(rid, "x");
    NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
    Got g;
    ASSERT_EQ(deltas(0, base, 0xFFFFFFFF, g, &a), 0u);
    ASSERT_EQ(a->CountReturned, 1u);
    NETLOGON_DELTA_USER *u = a->Deltas[0].DeltaUnion.DeltaUser;
    EXPECT_EQ(std::string(u->UserName.Buffer, u->UserName.Length), "puser");
    EXPECT_EQ(std::string(u->Description.Buffer, u->Description.Length), "x");
    ASSERT_GT(u->SecurityDescriptor.Length, 0u);
    EXPECT_TRUE(RtlValidSecurityDescriptor(u->SecurityDescriptor.SecurityDescriptor));
    ASSERT_TRUE(u->NtPasswordPresent);
    uint8_t nt[16], lm[16], stored[16], clear[16];
    fixture::owfs("user-pass", nt, lm);
    EXPECT_NE(memcmp(u->EncryptedNtOwfPassword, nt, 16), 0);
    ledger::nl_decrypt16(u->EncryptedNtOwfPassword, bdc->key, stored);
    EXPECT_NE(memcmp(stored, nt, 16), 0); // still RID-enciphered
    ASSERT_EQ(SystemFunction027(stored, &rid, clear), 0u);
    EXPECT_EQ(memcmp(clear, nt, 16), 0);
    NlFreeDeltaArray(a);
}

TEST_F(NlRepl, OnlyServerChannels) {
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    nltest::Client ws("WS1", "ws-pass");
    ASSERT_EQ(ws.setup("WS1$", 2, 0x4004), 0u);
    NLPR_MODIFIED_COUNT sn{0, 0};
    NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
    NETLOGON_AUTHENTICATOR au = ws.next(1), r{};
    EXPECT_EQ(VorNetrDatabaseDeltas(nullptr, "WS1", &au, &r, 0, &sn, &a, 1000), 0xC0000022u);
    uint32_t ctx = 0;
    EXPECT_EQ(VorNetrDatabaseSync(nullptr, "WS1", &au, &r, 0, &ctx, &a, 1000), 0xC0000022u);
    EXPECT_EQ(a, nullptr);
    Got g;
    EXPECT_EQ(deltas(3, 0, 1000, g), 0xC000000Du);
}

TEST_F(NlRepl, RingEndNeedsFullSync) {
    uint32_t rid = add_user("busy");
    uint64_t base = serial_now(account);
    for (int i = 0; i < 2100; i++)
        comment(rid, std::to_string(i));
    Got g;
    EXPECT_EQ(deltas(0, base, 0xFFFFFFFF, g), 0xC0000134u);
    Got recent;
    EXPECT_EQ(deltas(0, base + 2100 - 100, 0xFFFFFFFF, recent), 0u);
    EXPECT_EQ(recent.deltas.size(), 100u);
}

TEST_F(NlRepl, FullSync) {
    uint32_t g1 = add_group("grp1");
    uint32_t u1 = add_user("su1");
    add_user("su2");
    SAMPR_HANDLE gh = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g1, &gh), 0u);
    ASSERT_EQ(VorSamrAddMemberToGroup(gh, u1, 7), 0u);
    VorSamrCloseHandle(&gh);
    uint64_t serial = serial_now(account);

    // Everything in one call, then cut at small lengths: the same deltas, each object once.
    auto walk = [&](uint32_t db, uint32_t pref, std::vector<std::pair<uint32_t, uint32_t>> &out,
                    NETLOGON_DELTA_DOMAIN *dom, NETLOGON_DELTA_POLICY *pol) {
        uint32_t ctx = 0;
        NTSTATUS s;
        int calls = 0;
        do {
            NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
            s = sync(db, &ctx, pref, &a);
            ASSERT_TRUE(s == 0 || s == 0x105) << std::hex << s;
            ASSERT_NE(a, nullptr);
            for (uint32_t i = 0; i < a->CountReturned; i++) {
                NETLOGON_DELTA_ENUM &d = a->Deltas[i];
                out.push_back({d.DeltaType, d.DeltaType <= 12 ? d.DeltaID.Rid : 0});
                if (d.DeltaType == AddOrChangeDomain && dom) {
                    dom->DomainModifiedCount = d.DeltaUnion.DeltaDomain->DomainModifiedCount;
                    dom->DomainCreationTime = d.DeltaUnion.DeltaDomain->DomainCreationTime;
                }
                if (d.DeltaType == AddOrChangeLsaPolicy && pol) {
                    pol->ModifiedId = d.DeltaUnion.DeltaPolicy->ModifiedId;
                    pol->DatabaseCreationTime = d.DeltaUnion.DeltaPolicy->DatabaseCreationTime;
                }
            }
            NlFreeDeltaArray(a);
            calls++;
        } while (s == 0x105 && calls < 1000);
        // Past the end: nothing more.
        NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
        EXPECT_EQ(sync(db, &ctx, pref, &a), 0u);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->CountReturned, 0u);
        NlFreeDeltaArray(a);
    };
    std::vector<std::pair<uint32_t, uint32_t>> whole, cut;
    NETLOGON_DELTA_DOMAIN dom{};
    walk(0, 0xFFFFFFFF, whole, &dom, nullptr);
    walk(0, 1, cut, nullptr, nullptr);
    EXPECT_EQ(whole, cut);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole[0].first, (uint32_t)AddOrChangeDomain);
    EXPECT_EQ((uint64_t)dom.DomainModifiedCount.QuadPart, serial);
    EXPECT_GT(dom.DomainCreationTime.LowPart, 0u);
    std::set<std::pair<uint32_t, uint32_t>> seen(whole.begin(), whole.end());
    EXPECT_EQ(seen.size(), whole.size()); // each object once
    for (auto want : {std::make_pair(2u, g1), std::make_pair(5u, u1), std::make_pair(8u, g1),
                      std::make_pair(5u, 500u), std::make_pair(2u, 513u)})
        EXPECT_TRUE(seen.count(want)) << want.first << " " << want.second;
    // The order of the walk: domain, groups, users, group memberships, aliases, memberships.
    std::vector<uint32_t> order;
    for (auto &d : whole)
        if (order.empty() || order.back() != d.first)
            order.push_back(d.first);
    std::vector<uint32_t> want_order = {1, 2, 5, 8};
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 4), want_order);

    std::vector<std::pair<uint32_t, uint32_t>> builtin;
    walk(1, 0xFFFFFFFF, builtin, nullptr, nullptr);
    ASSERT_FALSE(builtin.empty());
    EXPECT_EQ(builtin[0].first, (uint32_t)AddOrChangeDomain);
    std::set<std::pair<uint32_t, uint32_t>> bseen(builtin.begin(), builtin.end());
    EXPECT_TRUE(bseen.count({9u, 544u}));
    EXPECT_TRUE(bseen.count({12u, 544u}));

    std::vector<std::pair<uint32_t, uint32_t>> lsa;
    NETLOGON_DELTA_POLICY pol{};
    walk(2, 0xFFFFFFFF, lsa, nullptr, &pol);
    ASSERT_FALSE(lsa.empty());
    EXPECT_EQ(lsa[0].first, (uint32_t)AddOrChangeLsaPolicy);
    VOR_LSAPR_POLICY_INFORMATION *q = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(SePolicyHandle, PolicyModificationInformation, &q), 0u);
    EXPECT_EQ(pol.ModifiedId.QuadPart, q->PolicyModificationInfo.ModifiedId.QuadPart);
    EXPECT_EQ(pol.DatabaseCreationTime.LowPart,
              q->PolicyModificationInfo.DatabaseCreationTime.LowPart);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyModificationInformation, q);
}

// A secret's change reaches the LSA deltas with its values enciphered under the channel key.
TEST_F(NlRepl, SecretValuesTravelEnciphered) {
    VOR_LSAPR_POLICY_INFORMATION *q = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(SePolicyHandle, PolicyModificationInformation, &q), 0u);
    uint64_t base = (uint64_t)q->PolicyModificationInfo.ModifiedId.QuadPart;
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyModificationInformation, q);
    LSAPR_HANDLE sec = nullptr;
    MBSCHAR_STRING name = fixture::str("G$BenchSecret");
    ASSERT_EQ(VorSamrCreateSecret(SePolicyHandle, &name, 0xF0003, &sec), 0u);
    uint8_t value[] = "the secret value";
    LSAPR_CR_CIPHER_VALUE cv{sizeof value, sizeof value, value};
    ASSERT_EQ(LocalLsaSetSecret(sec, &cv, nullptr), 0u);
    VorSamrCloseHandle(&sec);
    NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
    Got g;
    ASSERT_EQ(deltas(2, base, 0xFFFFFFFF, g, &a), 0u);
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->CountReturned, 1u);
    NETLOGON_DELTA_ENUM &d = a->Deltas[a->CountReturned - 1];
    ASSERT_EQ(d.DeltaType, (uint32_t)AddOrChangeLsaSecret);
    EXPECT_STREQ(d.DeltaID.Name, "G$BenchSecret");
    NLPR_CR_CIPHER_VALUE &c = d.DeltaUnion.DeltaSecret->CurrentValue;
    ASSERT_NE(c.Buffer, nullptr);
    EXPECT_EQ(memmem(c.Buffer, c.Length, value, sizeof value - 1), nullptr);
    uint8_t clear[64] = {};
    CYPHER_DATA in{c.Length, c.MaximumLength, c.Buffer};
    DATA_KEY k{16, 16, bdc->key};
    CLEAR_DATA out{0, sizeof clear, clear};
    ASSERT_EQ(SystemFunction005(&in, &k, &out), 0u);
    EXPECT_EQ(std::string((char *)clear, out.Length), std::string((char *)value, sizeof value));
    NlFreeDeltaArray(a);
}

} // namespace
