// The down-level record packers, driven the way the down-level synchronisation and deltas
// handlers drive them: the domain, groups and built-in groups must fit the first answer, users
// continue across answers from the position kept in the server session, the deltas walk the
// change log; and the records' own layout (the user's LM form only under the channel key).
#include <string.h>

#include <string>
#include <vector>

#include "nl_fixture.h"

namespace {

struct Record {
    uint8_t kind;
    std::vector<uint8_t> body;
    std::string name() const {
        return std::string((const char *)body.data(), strnlen((const char *)body.data(), 21));
    }
    std::string text_at(uint32_t field) const { // z field at body offset field
        uint32_t off = SampGet32(body.data(), field) - 4;
        return std::string((const char *)body.data() + off);
    }
};

std::vector<Record> parse(const uint8_t *p, uint32_t n) {
    std::vector<Record> out;
    uint32_t at = 0;
    while (at + 4 <= n) {
        uint16_t len = SampGet16(p, at);
        EXPECT_GE(len, 4);
        EXPECT_LE(at + len, n);
        if (len < 4 || at + len > n)
            break;
        EXPECT_EQ(p[at + 3], 0);
        out.push_back({p[at + 2], std::vector<uint8_t>(p + at + 4, p + at + len)});
        at += len;
    }
    EXPECT_EQ(at, n);
    return out;
}

void free_batch(SAMPR_ENUMERATION_BUFFER *b) {
    if (!b)
        return;
    for (uint32_t i = 0; i < b->EntriesRead; i++)
        lmfree(b->Buffer[i].Name.Buffer);
    lmfree(b->Buffer);
    lmfree(b);
}

class NlUas : public nltest::Netlogon {
protected:
    std::unique_ptr<nltest::Client> bdc;
    SERVER_SESSION *session = nullptr;
    void SetUp() override {
        nltest::Netlogon::SetUp();
        add_trust("LMBDC$", USER_SERVER_TRUST_ACCOUNT, "bdc-pass");
        bdc = std::make_unique<nltest::Client>("LMBDC", "bdc-pass");
        ASSERT_EQ(bdc->setup("LMBDC$", ServerSecureChannel, 0), 0u);
        NlLockServerSessions();
        session = NlFindNamedServerSession("LMBDC");
        NlUnlockServerSessions();
        ASSERT_NE(session, nullptr);
    }

    // The synchronisation packer of the down-level handler: RAP results 0, 234, 2123, 2249.
    uint32_t sync(uint32_t reference, uint32_t size, std::vector<Record> &got, uint32_t *next) {
        std::vector<uint8_t> buf(size);
        NL_UAS_BUFFER out{buf.data(), size, 0};
        SERVER_SESSION *s = session;
        if (reference == 0) {
            s->InSync = 1;
            s->SyncPhase = NL_SYNC_GROUPS;
            s->NextReference = 1;
            s->EnumPosition = s->BatchIndex = 0;
            if (NlPackUasDomain(&out) != 0)
                return 2123;
        } else {
            if (!s->InSync || reference != s->NextReference)
                return 2249;
            s->NextReference++;
        }
        while (s->SyncPhase != NL_SYNC_DONE) {
            if (s->SyncPhase == NL_SYNC_BUILTIN) {
                for (uint32_t i = s->BatchIndex; i < 3; i++, s->BatchIndex++)
                    if (NlPackUasBuiltinGroup(i, &out) != 0)
                        return 2123;
                s->SyncPhase = NL_SYNC_USERS;
                s->EnumPosition = s->BatchIndex = 0;
                continue;
            }
            bool users = s->SyncPhase == NL_SYNC_USERS;
            uint32_t ctx = s->EnumPosition, count = 0;
            SAMPR_ENUMERATION_BUFFER *b = nullptr;
            NTSTATUS st = users ? VorSamrEnumerateUsersInDomain(account, &ctx, 0, &b, 1024, &count)
                                : VorSamrEnumerateGroupsInDomain(account, &ctx, &b, 1024, &count);
            if (st != 0 && st != 0x105 && st != 0x8000001A)
                return 1;
            for (; b && s->BatchIndex < b->EntriesRead; s->BatchIndex++) {
                uint32_t rid = b->Buffer[s->BatchIndex].RelativeId;
                uint32_t mark = out.Used;
                NTSTATUS r = users ? NlPackUasUser(rid, s, &out) : NlPackUasGroup(rid, &out);
                if (r == 0 && users && (r = NlPackUasUserGroupMember(rid, &out)) != 0)
                    out.Used = mark; // the user goes back with its membership
                if (r == 0x105) {
                    free_batch(b);
                    if (!users)
                        return 2123;
                    got = parse(buf.data(), out.Used);
                    *next = s->NextReference;
                    return 234;
                }
                if (r != 0)
                    return 1;
            }
            free_batch(b);
            if (st == 0x105) {
                s->EnumPosition = ctx;
                s->BatchIndex = 0;
                continue;
            }
            s->SyncPhase = users ? NL_SYNC_DONE : NL_SYNC_BUILTIN;
            s->EnumPosition = s->BatchIndex = 0;
        }
        got = parse(buf.data(), out.Used);
        *next = 0xFFFFFFFF;
        return 0;
    }
};

TEST_F(NlUas, SyncOrderBuffersAndContinuation) {
    for (int i = 0; i < 3; i++)
        add_group(("lmgrp" + std::to_string(i)).c_str());
    for (int i = 0; i < 40; i++)
        add_trust(("lmuser" + std::to_string(i)).c_str(), USER_NORMAL_ACCOUNT, "pw");

    // The first answer begins with the domain, then every group, then the built-in groups.
    std::vector<Record> got;
    uint32_t next = 0;
    ASSERT_EQ(sync(0, 2000, got, &next), 234u);
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0].kind, NL_UAS_DOMAIN);
    size_t i = 1;
    std::vector<std::string> groups;
    while (i < got.size() && got[i].kind == NL_UAS_GROUP)
        groups.push_back(got[i++].name());
    ASSERT_GE(groups.size(), 6u);
    std::vector<std::string> tail(groups.end() - 3, groups.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"USERS", "ADMINS", "GUESTS"}));
    EXPECT_EQ(next, 1u);
    // Users come in pairs with their group lists; each answer resumes at the saved index.
    std::vector<std::string> users;
    auto take_users = [&](const std::vector<Record> &recs, size_t from) {
        for (size_t k = from; k < recs.size(); k += 2) {
            EXPECT_EQ(recs[k].kind, NL_UAS_USER);
            ASSERT_LT(k + 1, recs.size());
            EXPECT_EQ(recs[k + 1].kind, NL_UAS_USER_GROUPS);
            EXPECT_EQ(recs[k + 1].name(), recs[k].name());
            users.push_back(recs[k].name());
        }
    };
    take_users(got, i);
    uint32_t r;
    int calls = 0;
    do {
        r = sync(next, 700, got, &next);
        ASSERT_TRUE(r == 0 || r == 234) << r;
        ASSERT_FALSE(got.empty());
        take_users(got, 0);
    } while (r == 234 && ++calls < 100);
    EXPECT_EQ(next, 0xFFFFFFFFu);
    std::set<std::string> once(users.begin(), users.end());
    EXPECT_EQ(once.size(), users.size());
    EXPECT_EQ(users.size(), 40u + 3u); // the test's users, Administrator, Guest and the trust
    // A wrong reference, and a restart from 0 begins with the domain again.
    EXPECT_EQ(sync(5, 2000, got, &next), 2249u);
    ASSERT_EQ(sync(0, 4000, got, &next), 234u);
    EXPECT_EQ(got[0].kind, NL_UAS_DOMAIN);
}

TEST_F(NlUas, FirstAnswerMustHoldTheGroups) {
    for (int i = 0; i < 30; i++)
        add_group(("a-rather-long-group" + std::to_string(i)).c_str());
    std::vector<Record> got;
    uint32_t next = 0;
    EXPECT_EQ(sync(0, 20, got, &next), 2123u);  // not even the domain
    EXPECT_EQ(sync(0, 400, got, &next), 2123u); // the domain, not all groups
    EXPECT_EQ(sync(0, 8000, got, &next), 0u);
}

TEST_F(NlUas, UserRecordLayout) {
    uint32_t rid = add_trust("lmuser", USER_NORMAL_ACCOUNT, "user-pass");
    std::vector<uint8_t> buf(1000);
    NL_UAS_BUFFER out{buf.data(), 1000, 0};
    ASSERT_EQ(NlPackUasUser(rid, session, &out), 0u);
    std::vector<Record> recs = parse(buf.data(), out.Used);
    ASSERT_EQ(recs.size(), 1u);
    const Record &u = recs[0];
    EXPECT_EQ(u.name(), "lmuser");
    EXPECT_EQ(u.body.size() >= 112u, true);
    uint8_t nt[16], lm[16], clear[16];
    fixture::owfs("user-pass", nt, lm);
    EXPECT_NE(memcmp(u.body.data() + 22, lm, 16), 0);
    ledger::nl_decrypt16(u.body.data() + 22, bdc->key, clear);
    EXPECT_EQ(memcmp(clear, lm, 16), 0);
    EXPECT_EQ(SampGet16(u.body.data(), 42), 1u); // user privilege
    EXPECT_EQ(u.text_at(121), "\\\\*");          // logon_server
    // No room: nothing written.
    NL_UAS_BUFFER small{buf.data(), 50, 0};
    EXPECT_EQ(NlPackUasUser(rid, session, &small), 0x105u);
    EXPECT_EQ(small.Used, 0u);
    EXPECT_EQ(NlPackUasUser(99999, session, &out), 0xC0000064u);
    EXPECT_EQ(NlPackUasGroup(99999, &out), 0xC0000066u);
    EXPECT_EQ(NlPackUasBuiltinGroup(3, &out), 0xC000000Du);
}

TEST_F(NlUas, DeltasWalkTheChangeLog) {
    uint32_t g = add_group("lmgrp");
    uint32_t u = add_user("lmdel");
    NL_CHANGE_LOG_ENTRY *e = nullptr;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
    ASSERT_EQ(VorSamrQueryInformationDomain(account, 8, &d), 0u);
    uint64_t base = (uint64_t)d->Modified.DomainModifiedCount.QuadPart;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 8);
    SAMPR_HANDLE h = open_user(u);
    ASSERT_EQ(VorSamrDeleteUser(&h), 0u);
    ASSERT_EQ(NlFindChangeLogEntry(base, &e), 0u);
    EXPECT_EQ(e->SerialNumber, base + 1);
    EXPECT_EQ(e->DeltaType, 6u);
    EXPECT_EQ(e->ObjectRid, u);
    ASSERT_NE(e->ObjectName, nullptr);
    EXPECT_STREQ(e->ObjectName, "lmdel");
    std::vector<uint8_t> buf(200);
    NL_UAS_BUFFER out{buf.data(), 200, 0};
    ASSERT_EQ(NlPackUasDelete(e->ObjectName, &out), 0u);
    ASSERT_EQ(NlPackUasHeader(255, 3, &out), 0u);
    ASSERT_EQ(NlPackUasGroupMember(g, &out), 0u);
    std::vector<Record> recs = parse(buf.data(), out.Used);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].kind, NL_UAS_DELETE);
    EXPECT_EQ(recs[0].name(), "lmdel");
    EXPECT_EQ(recs[1].kind, NL_UAS_HEADER);
    EXPECT_EQ(recs[1].body, (std::vector<uint8_t>{255, 3}));
    EXPECT_EQ(recs[2].kind, NL_UAS_GROUP_MEMBERS);
    EXPECT_EQ(SampGet16(recs[2].body.data(), 22), 0u);
    NlFreeChangeLogEntry(e);
    EXPECT_EQ(NlFindChangeLogEntry(base + 1, &e), 0xC0000034u);
    EXPECT_EQ(e, nullptr);
}

} // namespace
