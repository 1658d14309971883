// Translation of names and SIDs: a table of names and of SIDs over both domains, the
// well-known SIDs and a trusted domain, mixed lists with their referenced domains, the count
// bound and bad input.
#include <string.h>

#include "lsa_fixture.h"

using namespace lsatest;
using ledger::text_of;

namespace {

struct Lookup : Lsa {
    Bytes trust_sid = samtest::sid({21, 11, 22, 33});
    uint32_t tuser_rid = 0;
    void SetUp() override {
        Lsa::SetUp();
        tuser_rid = add_user("tuser");
        LSAPR_TRUST_INFORMATION ti{str("TRUSTED"), trust_sid.data()};
        LSAPR_HANDLE t = nullptr;
        ASSERT_EQ(VorSamrCreateTrustedDomain(policy, &ti, 0, &t), 0u);
        VorSamrCloseHandle(&t);
    }
    struct Got {
        uint16_t use;
        uint32_t rid;
        std::string domain; // referenced domain's name, "-" for none
        Bytes domain_sid;
    };
    std::vector<Got> names(const std::vector<std::string> &in, NTSTATUS *st, uint32_t *mapped) {
        std::vector<MBSCHAR_STRING> ns;
        for (const std::string &s : in)
            ns.push_back(str(s));
        LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
        LSAPR_TRANSLATED_SIDS sids{};
        *st = VorSamrLookupNames(policy, (uint32_t)ns.size(), ns.data(), &refs, &sids, 1, mapped);
        std::vector<Got> out;
        for (uint32_t i = 0; i < sids.Entries; i++) {
            const LSA_TRANSLATED_SID &t = sids.Sids[i];
            Got g{t.Use, t.RelativeId, "-", {}};
            if (t.DomainIndex >= 0) {
                EXPECT_LT((uint32_t)t.DomainIndex, refs->Entries);
                g.domain = text_of(refs->Domains[t.DomainIndex].Name);
                g.domain_sid = samtest::sid_of(refs->Domains[t.DomainIndex].Sid);
            }
            out.push_back(g);
        }
        if (refs) {
            // Each domain once.
            for (uint32_t i = 0; i < refs->Entries; i++)
                for (uint32_t k = i + 1; k < refs->Entries; k++)
                    EXPECT_NE(samtest::sid_of(refs->Domains[i].Sid),
                              samtest::sid_of(refs->Domains[k].Sid));
            for (uint32_t i = 0; i < refs->Entries; i++) {
                lmfree(refs->Domains[i].Name.Buffer);
                lmfree(refs->Domains[i].Sid);
            }
            lmfree(refs->Domains);
            lmfree(refs);
        }
        lmfree(sids.Sids);
        return out;
    }
};

TEST_F(Lookup, NamesTable) {
    Bytes D = samtest::sid_of(SeAccountDomainSid), B = samtest::sid_of(SeBuiltinDomainSid);
    struct Row {
        std::string name;
        uint16_t use;
        uint32_t rid;
        std::string domain;
    } rows[] = {
        {"Administrator", 1, 500, "TESTDOM"},
        {"TESTDOM\\tuser", 1, tuser_rid, "TESTDOM"},
        {"testdom\\TUSER", 1, tuser_rid, "TESTDOM"},
        {"Domain Users", 2, 513, "TESTDOM"},
        {"BUILTIN\\Administrators", 4, 544, "BUILTIN"},
        {"Backup Operators", 4, 551, "BUILTIN"},
        {"Everyone", 5, 0, ""},
        {"SYSTEM", 5, 18, "NT AUTHORITY"},
        {"NT AUTHORITY\\SYSTEM", 5, 18, "NT AUTHORITY"},
        {"TESTDOM", 3, 0xFFFFFFFF, "TESTDOM"},
        {"BUILTIN", 3, 0xFFFFFFFF, "BUILTIN"},
        {"TRUSTED", 3, 0xFFFFFFFF, "TRUSTED"},
        {"TRUSTED\\someone", 8, 0, "-"},
        {"NOSUCH\\x", 8, 0, "-"},
        {"nobody-here", 8, 0, "-"},
        {"TESTDOM\\", 8, 0, "-"},
        {"BUILTIN\\tuser", 8, 0, "-"},
    };
    for (const Row &r : rows) {
        NTSTATUS st;
        uint32_t mapped;
        std::vector<Got> g = names({r.name}, &st, &mapped);
        ASSERT_EQ(g.size(), 1u) << r.name;
        EXPECT_EQ(g[0].use, r.use) << r.name;
        EXPECT_EQ(g[0].rid, r.rid) << r.name;
        EXPECT_EQ(g[0].domain, r.domain) << r.name;
        EXPECT_EQ(st, r.use == 8 ? 0xC0000073u : 0u) << r.name;
        const Bytes *want = r.domain == "TESTDOM"   ? &D
                            : r.domain == "BUILTIN" ? &B
                            : r.domain == "TRUSTED" ? &trust_sid
                                                    : nullptr;
        if (want) {
            EXPECT_EQ(g[0].domain_sid, *want) << r.name;
        }
    }
    // A mixed list: some mapped, each domain listed once.
    NTSTATUS st;
    uint32_t mapped = 0;
    std::vector<Got> g =
        names({"Administrator", "NOSUCH\\x", "tuser", "BUILTIN\\Users", "Guest"}, &st, &mapped);
    EXPECT_EQ(st, 0x107u);
    EXPECT_EQ(mapped, 4u);
    EXPECT_EQ(g[0].domain, "TESTDOM");
    EXPECT_EQ(g[1].domain, "-");
    EXPECT_EQ(g[2].domain_sid, g[0].domain_sid);
    EXPECT_EQ(g[3].domain, "BUILTIN");
}

TEST_F(Lookup, SidsTable) {
    Bytes D = samtest::sid_of(SeAccountDomainSid);
    auto rid = [&](uint32_t r) { return samtest::account_sid(r); };
    struct Row {
        Bytes sid;
        uint16_t use;
        std::string name, domain;
    } rows[] = {
        {rid(500), 1, "Administrator", "TESTDOM"},
        {rid(tuser_rid), 1, "tuser", "TESTDOM"},
        {rid(512), 2, "Domain Admins", "TESTDOM"},
        {rid(1234), 6, "", "TESTDOM"},
        {samtest::sid({32, 544}), 4, "Administrators", "BUILTIN"},
        {samtest::sid({32, 599}), 6, "", "BUILTIN"},
        {samtest::sid({21, 1, 2, 3, 500}), 8, "", "-"},
        {samtest::sid_of(SeWorldSid), 5, "Everyone", ""},
        {samtest::sid_of(SeLocalSystemSid), 5, "SYSTEM", "NT AUTHORITY"},
        {D, 3, "TESTDOM", "TESTDOM"},
        {trust_sid, 3, "TRUSTED", "TRUSTED"},
    };
    for (const Row &r : rows) {
        PSID p = (PSID)r.sid.data();
        LSAPR_SID_INFORMATION si{p};
        LSAPR_SID_ENUM_BUFFER in{1, &si};
        LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
        LSAPR_TRANSLATED_NAMES out{};
        uint32_t mapped = 0;
        NTSTATUS st = VorSamrLookupSids(policy, &in, &refs, &out, 1, &mapped);
        ASSERT_EQ(out.Entries, 1u);
        const LSAPR_TRANSLATED_NAME &t = out.Names[0];
        EXPECT_EQ(t.Use, r.use) << r.name;
        EXPECT_EQ(text_of(t.Name), r.name);
        std::string dom = t.DomainIndex >= 0 ? text_of(refs->Domains[t.DomainIndex].Name) : "-";
        EXPECT_EQ(dom, r.domain) << r.name;
        EXPECT_EQ(st, r.use == 8 || r.use == 6 ? 0xC0000073u : 0u) << r.name;
        lmfree(t.Name.Buffer);
        lmfree(out.Names);
        for (uint32_t i = 0; i < refs->Entries; i++) {
            lmfree(refs->Domains[i].Name.Buffer);
            lmfree(refs->Domains[i].Sid);
        }
        lmfree(refs->Domains);
        lmfree(refs);
    }
}

TEST_F(Lookup, BoundsAndBadInput) {
    LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
    LSAPR_TRANSLATED_SIDS sids{};
    uint32_t mapped;
    MBSCHAR_STRING one = str("Administrator");
    // Refused before anything is read or allocated: the names pointer is not even looked at.
    EXPECT_EQ(VorSamrLookupNames(policy, 20481, &one, &refs, &sids, 1, &mapped), 0xC00000CDu);
    EXPECT_EQ(refs, nullptr);
    EXPECT_EQ(VorSamrLookupNames(policy, 2, nullptr, &refs, &sids, 1, &mapped), 0xC000000Du);
    MBSCHAR_STRING bad{10, 4, (char *)"abcd"};
    EXPECT_EQ(VorSamrLookupNames(policy, 1, &bad, &refs, &sids, 1, &mapped), 0xC000000Du);
    // A name holding a NUL inside its length is taken only up to it.
    std::string withnul("Administrator\0junk", 18);
    MBSCHAR_STRING wn{18, 19, (char *)withnul.data()};
    ASSERT_EQ(VorSamrLookupNames(policy, 1, &wn, &refs, &sids, 1, &mapped), 0u);
    EXPECT_EQ(sids.Sids[0].RelativeId, 500u);
    lmfree(sids.Sids);
    for (uint32_t i = 0; i < refs->Entries; i++) {
        lmfree(refs->Domains[i].Name.Buffer);
        lmfree(refs->Domains[i].Sid);
    }
    lmfree(refs->Domains);
    lmfree(refs);
    Bytes badsid = {2, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0};
    LSAPR_SID_INFORMATION si{badsid.data()};
    LSAPR_SID_ENUM_BUFFER in{1, &si};
    LSAPR_TRANSLATED_NAMES names{};
    EXPECT_EQ(VorSamrLookupSids(policy, &in, &refs, &names, 1, &mapped), 0xC000000Du);
    in.Entries = 20481;
    EXPECT_EQ(VorSamrLookupSids(policy, &in, &refs, &names, 1, &mapped), 0xC00000CDu);
    // The lookup right.
    LSAPR_HANDLE h = nullptr;
    ASSERT_EQ(VorSamrOpenPolicy(nullptr, POLICY_VIEW_LOCAL_INFORMATION, &h), 0u);
    EXPECT_EQ(VorSamrLookupNames(h, 1, &one, &refs, &sids, 1, &mapped), 0xC0000022u);
    VorSamrCloseHandle(&h);
}

} // namespace
