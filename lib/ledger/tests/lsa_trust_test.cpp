// Trusted domains: create with unique name and SID and the POSIX offsets, the controller list
// stored sorted, the password pair in its secret, the by-SID calls, enumeration of all on the
// process's policy handle, delete with the secret, bad input, and a fault at the create's write.
#include <string.h>

#include "lsa_fixture.h"
#include "secstore/blob.h"

using namespace lsatest;
using ledger::text_of;

namespace {

struct TrustFixture : Lsa {
    Bytes sid1 = samtest::sid({21, 100, 200, 300}), sid2 = samtest::sid({21, 400, 500, 600});
    LSAPR_HANDLE create(const char *name, Bytes &sid, NTSTATUS want = 0) {
        LSAPR_TRUST_INFORMATION ti{str(name), sid.data()};
        LSAPR_HANDLE h = nullptr;
        EXPECT_EQ(VorSamrCreateTrustedDomain(policy, &ti, 0xF001F, &h), want) << name;
        return h;
    }
    bool secret_exists(const std::string &name) {
        MBSCHAR_STRING n = str(name);
        LSAPR_HANDLE h = nullptr;
        NTSTATUS s = VorSamrOpenSecret(policy, &n, SECRET_QUERY_VALUE, &h);
        VorSamrCloseHandle(&h);
        return s == 0;
    }
};

TEST_F(TrustFixture, CreateControllersPasswordsDelete) {
    LSAPR_HANDLE t = create("OTHERDOM", sid1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(create("otherdom", sid2, 0xC0000035), nullptr);
    EXPECT_EQ(create("THIRD", sid1, 0xC0000035), nullptr);
    // Three unsorted controllers come back in name order ignoring case.
    std::vector<MBSCHAR_STRING> dcs = {str("zeta"), str("Alpha"), str("beta")};
    VOR_LSAPR_TRUSTED_DOMAIN_INFO in{};
    in.TrustedControllersInfo = {3, dcs.data()};
    ASSERT_EQ(VorSamrSetInformationTrustedDomain(t, 2, &in), 0u);
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *out = nullptr;
    ASSERT_EQ(VorSamrQueryInfoTrustedDomain(t, 2, &out), 0u);
    ASSERT_EQ(out->TrustedControllersInfo.Entries, 3u);
    EXPECT_EQ(text_of(out->TrustedControllersInfo.Names[0]), "Alpha");
    EXPECT_EQ(text_of(out->TrustedControllersInfo.Names[1]), "beta");
    EXPECT_EQ(text_of(out->TrustedControllersInfo.Names[2]), "zeta");
    LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(2, out);
    // POSIX offsets: the first trust takes the policy's next offset, the next one 0x80000 on.
    ASSERT_EQ(VorSamrQueryInfoTrustedDomain(t, 3, &out), 0u);
    uint32_t first = out->TrustedPosixOffsetInfo.Offset;
    EXPECT_EQ(first, 0x200000u);
    LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(3, out);
    LSAPR_HANDLE t2 = create("SECOND", sid2);
    ASSERT_EQ(VorSamrQueryTrustedDomainInfo(policy, sid2.data(), 3, &out), 0u);
    EXPECT_EQ(out->TrustedPosixOffsetInfo.Offset, first + 0x80000u);
    LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(3, out);
    VorSamrCloseHandle(&t2);
    // Passwords: the secret G$$ + name holds both values.
    std::string cur = "current-pw", old = "old-pw";
    LSAPR_CR_CIPHER_VALUE c{(uint32_t)cur.size(), (uint32_t)cur.size(), (uint8_t *)cur.data()};
    LSAPR_CR_CIPHER_VALUE o{(uint32_t)old.size(), (uint32_t)old.size(), (uint8_t *)old.data()};
    in = {};
    in.TrustedPasswordInfo = {&c, &o};
    ASSERT_EQ(VorSamrSetInformationTrustedDomain(t, 4, &in), 0u);
    EXPECT_TRUE(secret_exists("G$$OTHERDOM"));
    ASSERT_EQ(VorSamrQueryInfoTrustedDomain(t, 4, &out), 0u);
    ASSERT_NE(out->TrustedPasswordInfo.Password, nullptr);
    ASSERT_NE(out->TrustedPasswordInfo.OldPassword, nullptr);
    EXPECT_EQ(std::string((char *)out->TrustedPasswordInfo.Password->Buffer,
                          out->TrustedPasswordInfo.Password->Length),
              cur);
    EXPECT_EQ(std::string((char *)out->TrustedPasswordInfo.OldPassword->Buffer,
                          out->TrustedPasswordInfo.OldPassword->Length),
              old);
    LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(4, out);
    // All trusts on the process's handle, in name order.
    LSAPR_TRUSTED_ENUM_BUFFER e{};
    uint32_t ctx = 0;
    ASSERT_EQ(VorSamrEnumerateTrustedDomains(SePolicyHandle, &ctx, &e, 0xFFFFFFFF), 0u);
    ASSERT_EQ(e.EntriesRead, 2u);
    EXPECT_EQ(text_of(e.Information[0].Name), "OTHERDOM");
    EXPECT_EQ(samtest::sid_of(e.Information[0].Sid), sid1);
    EXPECT_EQ(text_of(e.Information[1].Name), "SECOND");
    LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&e);
    EXPECT_EQ(VorSamrEnumerateTrustedDomains(SePolicyHandle, &ctx, &e, 0xFFFFFFFF), 0x8000001Au);
    ctx = 0;
    ASSERT_EQ(VorSamrEnumerateTrustedDomains(policy, &ctx, &e, 1), 0x105u);
    EXPECT_EQ(e.EntriesRead, 1u);
    LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&e);
    ASSERT_EQ(VorSamrEnumerateTrustedDomains(policy, &ctx, &e, 1), 0u);
    EXPECT_EQ(text_of(e.Information[0].Name), "SECOND");
    LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&e);
    // Delete by handle and by SID; each takes its secret along.
    ASSERT_EQ(VorSamrDeleteObject(&t), 0u);
    EXPECT_EQ(t, nullptr);
    EXPECT_FALSE(secret_exists("G$$OTHERDOM"));
    ASSERT_EQ(VorSamrDeleteTrustedDomain(policy, sid2.data()), 0u);
    EXPECT_EQ(VorSamrDeleteTrustedDomain(policy, sid2.data()), 0xC0000034u);
    ctx = 0;
    EXPECT_EQ(VorSamrEnumerateTrustedDomains(policy, &ctx, &e, 0xFFFFFFFF), 0x8000001Au);
    auto log = samtest::read_chglog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().type, (uint32_t)ledger::DELTA_DELETE_TRUST);
    EXPECT_EQ(log.back().sid, sid2);
    samtest::expect_clean_db();
}

TEST_F(TrustFixture, BadInputChangesNothing) {
    LSAPR_HANDLE t = create("OTHERDOM", sid1);
    Bytes bad = {1, 16, 0, 0, 0, 0, 0, 5};
    bad.resize(8 + 64);
    std::string nul("AB\0C", 4);
    struct Row {
        LSAPR_TRUST_INFORMATION ti;
    } creates[] = {
        {{str(""), sid2.data()}},
        {{MBSCHAR_STRING{4, 5, (char *)nul.data()}, sid2.data()}},
        {{str("FINE"), bad.data()}},
        {{str("FINE"), nullptr}},
    };
    for (Row &r : creates) {
        LSAPR_HANDLE h = nullptr;
        EXPECT_EQ(VorSamrCreateTrustedDomain(policy, &r.ti, 0, &h), 0xC000000Du);
        EXPECT_EQ(h, nullptr);
    }
    std::vector<MBSCHAR_STRING> dcs = {str("one"), MBSCHAR_STRING{4, 5, (char *)nul.data()}};
    VOR_LSAPR_TRUSTED_DOMAIN_INFO in{};
    in.TrustedControllersInfo = {2, dcs.data()};
    EXPECT_EQ(VorSamrSetInformationTrustedDomain(t, 2, &in), 0xC000000Du);
    in.TrustedControllersInfo = {5000, dcs.data()};
    EXPECT_EQ(VorSamrSetInformationTrustedDomain(t, 2, &in), 0xC000000Du);
    in.TrustedControllersInfo = {2, nullptr};
    EXPECT_EQ(VorSamrSetInformationTrustedDomain(t, 2, &in), 0xC000000Du);
    EXPECT_EQ(VorSamrSetInformationTrustedDomain(t, 5, &in), 0xC0000003u);
    LSAPR_CR_CIPHER_VALUE over{10, 4, (uint8_t *)"abcd"};
    in = {};
    in.TrustedPasswordInfo = {&over, nullptr};
    EXPECT_EQ(VorSamrSetInformationTrustedDomain(t, 4, &in), 0xC000000Du);
    EXPECT_FALSE(secret_exists("G$$OTHERDOM"));
    // A handle with only the name right.
    LSAPR_HANDLE view = nullptr;
    ASSERT_EQ(VorSamrOpenTrustedDomain(policy, sid1.data(), TRUSTED_QUERY_DOMAIN_NAME, &view), 0u);
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *out = nullptr;
    EXPECT_EQ(VorSamrQueryInfoTrustedDomain(view, 2, &out), 0xC0000022u);
    ASSERT_EQ(VorSamrQueryInfoTrustedDomain(view, 1, &out), 0u);
    EXPECT_EQ(text_of(out->TrustedDomainNameInfo.Name), "OTHERDOM");
    LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(1, out);
    VorSamrCloseHandle(&view);
    VorSamrCloseHandle(&t);
    samtest::expect_clean_db();
}

// A trust create and a secret set killed at every write: the reader finds no hard fault, and
// no clear value reaches a file.
TEST_F(TrustFixture, KilledCreateAndSecretSet) {
    auto hard = [&]() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = ozktest::start_child([&]() {
            close(fds[0]);
            reader::Report r = reader::check(fixture::account_path(true), true);
            std::string out = std::to_string(r.hard.size());
            for (const std::string &h : r.hard)
                out += " " + h;
            return write(fds[1], out.data(), out.size()) < 0 ? 2 : 0;
        });
        close(fds[1]);
        char buf[4096] = {};
        ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        EXPECT_EQ(ozktest::wait_child(pid), 0);
        return std::string(buf, got > 0 ? (size_t)got : 0);
    };
    std::string clear = "Killed-Secret-Value-5521";
    for (int pass = 0; pass < 2; pass++) {
        bool done = false;
        for (int n = 1; n < 200 && !done; n++) {
            int st = ozktest::run_in_child([&]() {
                if (pass == 0) {
                    Bytes sid = samtest::sid({21, 9, 9, (uint32_t)n});
                    std::string name = "KILL" + std::to_string(n);
                    LSAPR_TRUST_INFORMATION ti{str(name), sid.data()};
                    LSAPR_HANDLE h = nullptr;
                    BlobFaultSetLimit(n);
                    return VorSamrCreateTrustedDomain(policy, &ti, 0, &h) == 0 ? 0 : 1;
                }
                MBSCHAR_STRING k = str("KillKey");
                LSAPR_CR_CIPHER_VALUE v{(uint32_t)clear.size(), (uint32_t)clear.size(),
                                        (uint8_t *)clear.data()};
                BlobFaultSetLimit(n);
                return VorSamrStorePrivateData(policy, &k, &v) == 0 ? 0 : 1;
            });
            int code = ozktest::exit_code(st);
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT)
                << pass << " at " << n << ": " << code;
            EXPECT_EQ(hard(), "0") << pass << " at " << n;
            std::string acct = ozktest::read_file(fixture::account_path(true));
            EXPECT_EQ(acct.find(clear), std::string::npos) << n;
            done = code == 0;
        }
        EXPECT_TRUE(done) << "pass " << pass << " never completed";
    }
}

} // namespace
