#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger_types.h"
#include "ledger/netlogon.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "rapcall.h"
#include "secstore/security.h"
#include "srvfake.h"
#include "srvtrans/netlogonapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// The reply parameter descriptors after the engine's fix-up; the data is one raw record.
constexpr char kSyncDesc[] = "zb12g12DWrLhhig24";
constexpr char kDeltaDesc[] = "zb12g12b24WWrLhhg24";
constexpr const char *kBdcPassword = "Bdc1-secret";

void des2(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
    uint8_t mid[8];
    SystemFunction001(in, key, mid);
    SystemFunction001(mid, key + 7, out);
}

// The backup controller's side of the channel: its challenge, the DES session key from the two
// challenges and its account's NT one-way form, its stored credential.
struct Bdc {
    std::string name = "BDC1";
    uint8_t ntowf[16] = {}, key[16] = {}, stored[8] = {}, pending[8] = {};
    uint8_t cc[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, sc[8] = {};
    uint32_t ts = 5000;

    explicit Bdc(const char *password) {
        uint8_t lm[16];
        fixture::owfs(password, ntowf, lm);
    }
    Bytes text() const {
        Bytes b(name.begin(), name.end());
        b.push_back(0);
        return b;
    }
    void session_key() {
        uint8_t sum[8], mid[8];
        put32(sum, get32(cc) + get32(sc));
        put32(sum + 4, get32(cc + 4) + get32(sc + 4));
        memset(key, 0, 16);
        SystemFunction001(sum, ntowf, mid);
        SystemFunction001(mid, ntowf + 9, key);
    }
    Bytes auth() {
        uint8_t sum[8];
        memcpy(sum, stored, 8);
        uint32_t t = ts++;
        put32(sum, get32(sum) + t);
        Bytes a(12);
        des2(sum, key, a.data());
        put32(a.data() + 8, t);
        memcpy(pending, sum, 8);
        put32(pending, get32(pending) + 1);
        return a;
    }
    // The return authenticator of the last call; the stored credential moves with it.
    bool check(const unsigned char *ret) {
        uint8_t expect[8];
        des2(pending, key, expect);
        if (memcmp(expect, ret, 8) != 0)
            return false;
        memcpy(stored, pending, 8);
        return true;
    }
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes w16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes w32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// One record of the down-level run.
struct UasRecord {
    uint8_t kind;
    Bytes bytes;
};
std::vector<UasRecord> records(const unsigned char *p, uint32_t n) {
    std::vector<UasRecord> out;
    for (uint32_t at = 0; at + 4 <= n;) {
        uint16_t len = get16(p + at);
        if (len < 4 || at + len > n) {
            ADD_FAILURE() << "record at " << at << " of length " << len;
            break;
        }
        out.push_back({p[at + 2], Bytes(p + at, p + at + len)});
        at += len;
    }
    return out;
}

// The controller TESTDOM (this server TESTPDC) with the server-trust account BDC1$, a group and
// a few users; down-level replication allowed.
class Netlogon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        add_account("BDC1$", USER_SERVER_TRUST_ACCOUNT, kBdcPassword);
        for (const char *u : {"nluser1", "nluser2", "nluser3", "nluser4", "nluser5"})
            add_account(u, USER_NORMAL_ACCOUNT, "Nl-user-pw1");
        MBSCHAR_STRING g = fixture::str("nlgroup");
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0;
        ASSERT_EQ(VorSamrCreateGroupInDomain(SeAccountDomainHandle, &g, 0xF001F, &h, &rid), 0u);
        VorSamrCloseHandle(&h);
    }
    static void add_account(const char *name, uint32_t type, const char *password) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0, granted = 0;
        ASSERT_EQ(VorSamrCreateUser2InDomain(SeAccountDomainHandle, &n, type, 0xF07FF, &h, &granted,
                                             &rid),
                  0u)
            << name;
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = type;
        ASSERT_EQ(SamSetInformationUser(h, 16, &b), 0u);
        VOR_SAMPR_USER_INFO_BUFFER p{};
        p.SetPassword.Password = fixture::str(password);
        ASSERT_EQ(SamSetInformationUser(h, 25, &p), 0u);
        VorSamrCloseHandle(&h);
    }

    unsigned char *savedscnts = Scnts;
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    BOOLEAN saveduas = SeUasCompatibilityRequired;
    SesUser user{};
    Bdc bdc{kBdcPassword};

    void SetUp() override {
        Scnts = scnts.data();
        memcpy(Scnts + SC_COMPUTERNAME, "TESTPDC", 8);
        SeUasCompatibilityRequired = 1;
    }
    void TearDown() override {
        Scnts = savedscnts;
        SeUasCompatibilityRequired = saveduas;
    }

    using Call = RapCall;
    Call challenge(const Bdc &b) {
        return Call(&user, 126, "zb8g8", "", cat({b.text(), Bytes(b.cc, b.cc + 8)}),
                    rap_serverreqchallenge, 0, {}, 16);
    }
    Call authenticate(const Bdc &b, const uint8_t cred[8]) {
        return Call(&user, 127, "zb8g8", "", cat({b.text(), Bytes(cred, cred + 8)}),
                    rap_serverauthenticate, 0, {}, 16);
    }
    // Challenge and authentication with the test's own credentials; the server's credential is
    // checked against the one the test computes.
    void setup(Bdc &b) {
        Call c = challenge(b);
        ASSERT_EQ(c.status, 0);
        memcpy(b.sc, c.req.tr_param + 4, 8);
        b.session_key();
        uint8_t cred[8], expect[8];
        des2(b.cc, b.key, cred);
        Call a = authenticate(b, cred);
        ASSERT_EQ(a.status, 0);
        des2(b.sc, b.key, expect);
        EXPECT_EQ(memcmp(a.req.tr_param + 4, expect, 8), 0);
        memcpy(b.stored, cred, 8);
    }
    Call sync(Bdc &b, uint32_t ref, uint16_t buflen, bool with_auth = true) {
        Bytes a = with_auth ? b.auth() : Bytes{};
        return Call(&user, 130, with_auth ? kSyncDesc : "zOg12DWrLhhig24", "K",
                    cat({b.text(), a, w32(ref), w16(0), w16(buflen)}), rap_accountsync, buflen, {},
                    48);
    }
    Call deltas(Bdc &b, uint32_t serial, uint16_t count, uint16_t buflen) {
        Bytes id(24, 0);
        memcpy(id.data(), "TESTPDC", 7);
        put32(id.data() + 20, serial);
        return Call(&user, 129, kDeltaDesc, "K",
                    cat({b.text(), b.auth(), id, w16(count), w16(0), w16(buflen)}),
                    rap_accountdeltas, buflen, {}, 48);
    }
    static uint32_t modified_count() {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *m = nullptr;
        EXPECT_EQ(VorSamrQueryInformationDomain(SeAccountDomainHandle, 8, &m), 0u);
        uint32_t n = m ? uint32_t(m->Modified.DomainModifiedCount.QuadPart) : 0;
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(m, 8);
        return n;
    }
    // A whole synchronisation in answers of buflen bytes: the run, the number of answers.
    Bytes full_sync(Bdc &b, uint16_t buflen, int *answers, uint32_t *entries = nullptr) {
        Bytes run;
        uint32_t ref = 0, n = 0;
        *answers = 0;
        for (int guard = 0; guard < 100; guard++) {
            Call c = sync(b, ref, buflen);
            ++*answers;
            EXPECT_TRUE(c.status == 0 || c.status == 234) << c.status;
            EXPECT_TRUE(b.check(c.req.tr_param + 4));
            n += get16(c.req.tr_param + 16);
            run.insert(run.end(), c.req.tr_data, c.req.tr_data + c.datalen());
            ref = get32(c.req.tr_param + 20);
            if (c.status != 234)
                break;
            EXPECT_NE(ref, 0xFFFFFFFFu);
        }
        EXPECT_EQ(ref, 0xFFFFFFFFu);
        if (entries)
            *entries = n;
        return run;
    }
};

TEST_F(Netlogon, ChannelSetUpAndMachinePasswordChange) {
    setup(bdc);
    // The new password's NT one-way form goes enciphered under the session key.
    uint8_t nt[16], lm[16], enc[16];
    fixture::owfs("Bdc1-changed", nt, lm);
    SystemFunction001(nt, bdc.key, enc);
    SystemFunction001(nt + 8, bdc.key + 7, enc + 8);
    Bytes pw(enc, enc + 16);

    // Refused: no authenticator, a wrong one, no down-level replication.
    Call none(&user, 128, "zOg12b16", "", cat({bdc.text(), pw}), rap_serverpasswordset, 0, {}, 16);
    EXPECT_EQ(none.status, 5);
    Bytes bad(12, 0x5A);
    Call wrong(&user, 128, "zb12g12b16", "", cat({bdc.text(), bad, pw}), rap_serverpasswordset, 0,
               {}, 16);
    EXPECT_EQ(wrong.status, 5);
    SeUasCompatibilityRequired = 0;
    Call off(&user, 128, "zb12g12b16", "", cat({bdc.text(), bdc.auth(), pw}), rap_serverpasswordset,
             0, {}, 16);
    EXPECT_EQ(off.status, 5);
    SeUasCompatibilityRequired = 1;

    Call c(&user, 128, "zb12g12b16", "", cat({bdc.text(), bdc.auth(), pw}), rap_serverpasswordset,
           0, {}, 16);
    ASSERT_EQ(c.status, 0);
    EXPECT_TRUE(bdc.check(c.req.tr_param + 4));

    // A new channel authenticates with the new password only.
    Bdc old(kBdcPassword);
    Call ch = challenge(old);
    ASSERT_EQ(ch.status, 0);
    memcpy(old.sc, ch.req.tr_param + 4, 8);
    old.session_key();
    uint8_t cred[8];
    des2(old.cc, old.key, cred);
    EXPECT_EQ(authenticate(old, cred).status, -1); // access refused as an SMB error
    Bdc renewed("Bdc1-changed");
    setup(renewed);

    // Put the bed password back for the other tests.
    fixture::owfs(kBdcPassword, nt, lm);
    SystemFunction001(nt, renewed.key, enc);
    SystemFunction001(nt + 8, renewed.key + 7, enc + 8);
    Call back(&user, 128, "zb12g12b16", "",
              cat({renewed.text(), renewed.auth(), Bytes(enc, enc + 16)}), rap_serverpasswordset, 0,
              {}, 16);
    EXPECT_EQ(back.status, 0);
}

TEST_F(Netlogon, ChallengeAndAuthenticationRefusals) {
    Bdc longname(kBdcPassword);
    longname.name = "ABCDEFGHIJKLMNOP"; // 16 characters
    EXPECT_EQ(challenge(longname).status, 2140);
    // No challenge made for this computer: the authentication is refused.
    Bdc fresh(kBdcPassword);
    fresh.name = "NOCHAL";
    uint8_t cred[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(authenticate(fresh, cred).status, -1);
    // A normal user's account is no server channel.
    Bdc user1("Nl-user-pw1");
    user1.name = "nluser1";
    Call c = challenge(user1);
    ASSERT_EQ(c.status, 0);
    memcpy(user1.sc, c.req.tr_param + 4, 8);
    user1.session_key();
    des2(user1.cc, user1.key, cred);
    EXPECT_EQ(authenticate(user1, cred).status, -1);
}

TEST_F(Netlogon, SyncInOneAnswerAndInChunksGiveTheSameRun) {
    setup(bdc);
    int answers = 0;
    uint32_t entries = 0;
    Bytes whole = full_sync(bdc, 60000, &answers, &entries);
    EXPECT_EQ(answers, 1);
    std::vector<UasRecord> recs = records(whole.data(), uint32_t(whole.size()));
    ASSERT_GE(recs.size(), 4u);
    EXPECT_EQ(recs[0].kind, NL_UAS_DOMAIN);
    // Domain, groups and the three built-ins, then each user with its group list.
    size_t i = 1;
    while (i < recs.size() && recs[i].kind == NL_UAS_GROUP)
        i++;
    EXPECT_GE(i, 1u + 3u + 1u); // at least the built-ins and nlgroup
    size_t users = 0;
    for (; i + 1 < recs.size(); i += 2, users++) {
        EXPECT_EQ(recs[i].kind, NL_UAS_USER);
        EXPECT_EQ(recs[i + 1].kind, NL_UAS_USER_GROUPS);
    }
    EXPECT_EQ(i, recs.size());
    EXPECT_GE(users, 7u); // Administrator, Guest, BDC1$, nluser1-5
    // Every record packed is one entry (a user and its groups count twice).
    EXPECT_EQ(entries, recs.size());

    // Small answers: the domain and groups in the first, users a few at a time; read again from
    // the saved position, the run is the same byte for byte.
    size_t first = 0, pair = 0, k = 0;
    for (; recs[k].kind != NL_UAS_USER; k++)
        first += recs[k].bytes.size();
    for (; k + 1 < recs.size(); k += 2)
        pair = std::max(pair, recs[k].bytes.size() + recs[k + 1].bytes.size());
    uint16_t small = uint16_t(first + pair);
    Bytes chunked = full_sync(bdc, small, &answers);
    EXPECT_GT(answers, 2);
    EXPECT_EQ(chunked, whole);
}

TEST_F(Netlogon, SyncRefusals) {
    setup(bdc);
    // The domain, groups and built-ins must fit the first answer.
    Call tiny = sync(bdc, 0, 40);
    EXPECT_EQ(tiny.status, 2123);
    EXPECT_TRUE(bdc.check(tiny.req.tr_param + 4));
    EXPECT_EQ(get16(tiny.req.tr_param + 16), 0);
    EXPECT_EQ(get32(tiny.req.tr_param + 20), 0u);
    EXPECT_EQ(tiny.datalen(), 0u);

    // A continuation with a reference never handed out.
    Call start = sync(bdc, 0, 60000);
    ASSERT_EQ(start.status, 0);
    EXPECT_TRUE(bdc.check(start.req.tr_param + 4));
    Call late = sync(bdc, 7, 60000);
    EXPECT_EQ(late.status, 2249);
    EXPECT_TRUE(bdc.check(late.req.tr_param + 4));

    // A second start restarts from the domain record.
    Call again = sync(bdc, 0, 60000);
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(bdc.check(again.req.tr_param + 4));
    EXPECT_EQ(again.req.tr_data[2], NL_UAS_DOMAIN);

    // No authenticator, a wrong one, an unknown computer, no down-level replication: 5 and the
    // channel's credential does not move.
    EXPECT_EQ(sync(bdc, 0, 60000, false).status, 5);
    Bdc other = bdc;
    other.name = "BDC9";
    EXPECT_EQ(sync(other, 0, 60000).status, 5);
    Bdc forged = bdc;
    forged.stored[0] ^= 1;
    EXPECT_EQ(sync(forged, 0, 60000).status, 5);
    SeUasCompatibilityRequired = 0;
    EXPECT_EQ(sync(bdc, 0, 60000).status, 5);
    SeUasCompatibilityRequired = 1;
    Call ok = sync(bdc, 0, 60000);
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(bdc.check(ok.req.tr_param + 4));
}

TEST_F(Netlogon, BusyChannelIsRefusedWithoutWaiting) {
    setup(bdc);
    NlLockServerSessions();
    SERVER_SESSION *s = NlFindNamedServerSession("BDC1");
    ASSERT_NE(s, nullptr);
    s->Busy = 1;
    NlUnlockServerSessions();
    EXPECT_EQ(sync(bdc, 0, 60000).status, 5);
    EXPECT_EQ(deltas(bdc, 0, 10, 60000).status, 5);
    NlUnlockServerSession(s);
    Call c = sync(bdc, 0, 60000);
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(bdc.check(c.req.tr_param + 4));
}

TEST_F(Netlogon, DeltasFollowTheChangeLog) {
    setup(bdc);
    uint32_t now = modified_count();
    Call same = deltas(bdc, now, 10, 4000);
    EXPECT_EQ(same.status, 2248);
    EXPECT_TRUE(bdc.check(same.req.tr_param + 4));
    EXPECT_EQ(same.datalen(), 0u);
    Call ahead = deltas(bdc, now + 5, 10, 4000);
    EXPECT_EQ(ahead.status, 2249);
    EXPECT_TRUE(bdc.check(ahead.req.tr_param + 4));

    add_account("nldelta", USER_NORMAL_ACCOUNT, "Nl-delta-pw1");
    uint32_t after = modified_count();
    ASSERT_GT(after, now);
    Call c = deltas(bdc, now, 100, 8000);
    ASSERT_EQ(c.status, 0);
    EXPECT_TRUE(bdc.check(c.req.tr_param + 4));
    uint16_t n = get16(c.req.tr_param + 16);
    EXPECT_EQ(get16(c.req.tr_param + 18), after - now); // available
    EXPECT_EQ(n, after - now);
    std::vector<UasRecord> recs = records(c.req.tr_data, c.datalen());
    EXPECT_EQ(recs.size(), n);
    bool user_seen = false;
    for (const UasRecord &r : recs)
        if (r.kind == NL_UAS_USER &&
            std::string(reinterpret_cast<const char *>(r.bytes.data() + 4)) == "nldelta")
            user_seen = true;
    EXPECT_TRUE(user_seen);
    EXPECT_EQ(memcmp(c.req.tr_param + 20, "TESTPDC", 8), 0);
    EXPECT_EQ(get32(c.req.tr_param + 40), after); // the record identifier's serial moved on

    // One entry at a time: the identifier's serial is that entry's.
    Call one = deltas(bdc, now, 1, 8000);
    ASSERT_EQ(one.status, 0);
    EXPECT_TRUE(bdc.check(one.req.tr_param + 4));
    EXPECT_EQ(get16(one.req.tr_param + 16), 1);
    EXPECT_EQ(get32(one.req.tr_param + 40), now + 1);

    // The first entry larger than the buffer: 2123 once, then 2249 on the same session.
    Call small1 = deltas(bdc, now, 10, 6);
    EXPECT_EQ(small1.status, 2123);
    EXPECT_TRUE(bdc.check(small1.req.tr_param + 4));
    Call small2 = deltas(bdc, now, 10, 6);
    EXPECT_EQ(small2.status, 2249);
    EXPECT_TRUE(bdc.check(small2.req.tr_param + 4));

    // A count of 0 and a buffer of 0 answer before the channel is looked at.
    EXPECT_EQ(deltas(bdc, now, 0, 100).status, 0);
    EXPECT_EQ(deltas(bdc, now, 10, 0).status, 2123);
    Call fine = deltas(bdc, after, 10, 100);
    EXPECT_EQ(fine.status, 2248);
    EXPECT_TRUE(bdc.check(fine.req.tr_param + 4));
}

TEST_F(Netlogon, MissingAndShortBlocks) {
    setup(bdc);
    struct Case {
        uint16_t api;
        const char *pdesc;
        Bytes params;
        int (*handler)(SmbRequest *);
        int status;
    } cases[] = {
        // Null authenticator or record identifier.
        {129, "zOg12b24WWrLhhg24", cat({bdc.text(), Bytes(24), w16(1), w16(0), w16(100)}),
         rap_accountdeltas, 5},
        {129, "zb12g12OWWrLhhg24", cat({bdc.text(), Bytes(12), w16(1), w16(0), w16(100)}),
         rap_accountdeltas, 5},
        {130, "zOg12DWrLhhig24", cat({bdc.text(), w32(0), w16(0), w16(100)}), rap_accountsync, 5},
        {128, "zb12g12O", cat({bdc.text(), Bytes(12)}), rap_serverpasswordset, 5},
        {126, "zOg8", bdc.text(), rap_serverreqchallenge, 2140},
        {127, "zOg8", bdc.text(), rap_serverauthenticate, 2140},
    };
    for (const Case &k : cases) {
        Call c(&user, k.api, k.pdesc, "K", k.params, k.handler, 100, {}, 48);
        EXPECT_EQ(c.status, k.status) << k.api << " " << k.pdesc;
    }
    // Blocks cut short: the intake's size check refuses the request before any handler.
    struct Short {
        const char *pdesc;
        Bytes params;
    } cut[] = {
        {"zb8g8", cat({bdc.text(), Bytes(7)})},
        {"zb12g12b16", cat({bdc.text(), Bytes(12), Bytes(15)})},
        {"zb12g12b24WWrLehg24", cat({bdc.text(), Bytes(12), Bytes(23)})},
        {"zb12g12b24WWrLehg24", cat({bdc.text(), Bytes(11)})},
        {"zb12g12DWrLehig24", cat({bdc.text(), Bytes(12), w32(0), w16(0)})},
    };
    for (const Short &k : cut) {
        uint8_t flags = 0;
        EXPECT_EQ(rap_paramsize(k.pdesc, k.params.data(), uint32_t(k.params.size()), &flags), -2)
            << k.pdesc << " " << k.params.size();
    }
}

TEST_F(Netlogon, ReplicateNamesTheControllerKind) {
    int slot = -1;
    ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\NET\\NETLOGON", 400, 0, &slot), 0);
    struct Case {
        uint32_t type, role;
        int status;
        uint16_t message; // 0: none written
    } cases[] = {
        {0x10, 0, 0, 107}, {0x8, 0, 0, 108}, {0x18, 0, 0, 107},
        {0, 1, 0, 108},    {0, 2, 0, 107},   {0x3, 3, 2455, 0},
    };
    for (const Case &k : cases) {
        shm_put32(Scnts + SC_SERVERTYPE, k.type);
        shm_put32(Scnts + SC_DOMAINROLE, k.role);
        Call c(&user, 212, "D", "", w32(0), rap_accountsreplicate, 0, {}, 8);
        EXPECT_EQ(c.status, k.status) << k.type;
        char buf[16];
        uint16_t got = 0, next = 0, prio = 0;
        int rc = DosReadMailslot(slot, buf, &got, &next, &prio, 0);
        if (k.message) {
            ASSERT_EQ(rc, 0) << k.type;
            ASSERT_EQ(got, 2);
            EXPECT_EQ(get16(reinterpret_cast<unsigned char *>(buf)), k.message);
        } else {
            EXPECT_EQ(rc, 121) << k.type;
        }
    }
    DosDeleteMailslot(slot);
}

} // namespace
