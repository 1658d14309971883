// Secrets and private data: clear values in-process, cipher values under a session key checked
// against impacket's LSA secret routines, the keyless session, names kept from sessions, values
// absent from the database files, the key file's rules, and bad cipher values.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lsa_fixture.h"

using namespace lsatest;
using ledger::text_of;

namespace {

std::string hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

Bytes unhex(const std::string &s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

// impacket's encryptSecret/decryptSecret under a 16-byte key of one repeated byte.
Bytes oracle(const char *fn, uint8_t key_byte, const Bytes &in) {
    std::string cmd = "/usr/bin/python3 -c \"import sys,binascii;from impacket import crypto;"
                      "k=bytes([" +
                      std::to_string(key_byte) +
                      "])*16;v=binascii.unhexlify(sys.argv[1]);"
                      "print('OUT='+binascii.hexlify(crypto." +
                      fn + "(k,v)).decode())\" " + hex(in.data(), in.size()) + " 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (f && fgets(buf, sizeof buf, f))
        out += buf;
    if (f)
        pclose(f);
    size_t at = out.rfind("OUT=");
    if (at == std::string::npos)
        return {};
    std::string h = out.substr(at + 4);
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
        h.pop_back();
    return unhex(h);
}

LSAPR_CR_CIPHER_VALUE value(Bytes &b) {
    return LSAPR_CR_CIPHER_VALUE{(uint32_t)b.size(), (uint32_t)b.size(), b.data()};
}

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes read_all(const std::string &path) {
    std::string d = ozktest::read_file(path);
    return Bytes(d.begin(), d.end());
}

bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct SecretFixture : Lsa {
    LSAPR_HANDLE make(const char *name, uint32_t access = 0xF0003) {
        MBSCHAR_STRING n = str(name);
        LSAPR_HANDLE h = nullptr;
        EXPECT_EQ(VorSamrCreateSecret(policy, &n, access, &h), 0u) << name;
        return h;
    }
};

TEST_F(SecretFixture, ClearInProcessAndAtRest) {
    LSAPR_HANDLE s = make("MySecret");
    MBSCHAR_STRING dup = str("mysecret");
    LSAPR_HANDLE d = nullptr;
    EXPECT_EQ(VorSamrCreateSecret(policy, &dup, 0xF0003, &d), 0xC0000035u);
    Bytes cur = bytes_of("Clear-Value-7391"), old = bytes_of("Older-Value-2288");
    LSAPR_CR_CIPHER_VALUE c = value(cur), o = value(old);
    time_t before = time(nullptr);
    ASSERT_EQ(LocalLsaSetSecret(s, &c, &o), 0u);
    LSAPR_CR_CIPHER_VALUE *qc = nullptr, *qo = nullptr;
    OLD_LARGE_INTEGER tc{}, to{};
    ASSERT_EQ(LocalLsaQuerySecret(s, &qc, &tc, &qo, &to), 0u);
    ASSERT_NE(qc, nullptr);
    ASSERT_NE(qo, nullptr);
    EXPECT_EQ(Bytes(qc->Buffer, qc->Buffer + qc->Length), cur);
    EXPECT_EQ(qc->MaximumLength, qc->Length);
    EXPECT_EQ(Bytes(qo->Buffer, qo->Buffer + qo->Length), old);
    EXPECT_GE((time_t)tc.LowPart, before);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qc);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qo);
    // The system's own calls give clear values too.
    ASSERT_EQ(VorSamrQuerySecret(s, &qc, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Bytes(qc->Buffer, qc->Buffer + qc->Length), cur);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qc);
    // Neither value lies in the clear in any database file.
    for (const char *f : {"datafiles/Builtin", "datafiles/lsa", "datafiles/chglog.ozk"}) {
        Bytes b = read_all(ozktest::root_path(f));
        EXPECT_FALSE(contains(b, cur)) << f;
        EXPECT_FALSE(contains(b, old)) << f;
    }
    Bytes acct = read_all(fixture::account_path(true));
    ASSERT_FALSE(acct.empty());
    EXPECT_FALSE(contains(acct, cur));
    EXPECT_FALSE(contains(acct, old));
    // The key file: root, 0600, 16 bytes.
    struct stat st;
    std::string key = ozktest::root_path("datafiles/.ledger.key");
    ASSERT_EQ(lstat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 16);
    // A key file open to others is refused; a missing one makes queries fail, nothing else.
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    EXPECT_EQ(LocalLsaQuerySecret(s, &qc, nullptr, nullptr, nullptr), 0xC0000001u);
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    // A link in its place is not followed.
    std::string moved = key + ".real";
    ASSERT_EQ(rename(key.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), key.c_str()), 0);
    EXPECT_EQ(LocalLsaQuerySecret(s, &qc, nullptr, nullptr, nullptr), 0xC0000001u);
    EXPECT_EQ(LocalLsaSetSecret(s, &c, nullptr), 0xC0000001u);
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), key.c_str()), 0);
    ASSERT_EQ(LocalLsaQuerySecret(s, &qc, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Bytes(qc->Buffer, qc->Buffer + qc->Length), cur);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qc);
    qc = nullptr;
    ASSERT_EQ(unlink(key.c_str()), 0);
    EXPECT_EQ(LocalLsaQuerySecret(s, &qc, nullptr, nullptr, nullptr), 0xC0000001u);
    EXPECT_EQ(qc, nullptr);
    VorSamrCloseHandle(&s);
    samtest::expect_clean_db();
}

TEST_F(SecretFixture, SessionCipherValues) {
    LSAPR_HANDLE s = make("SessionSecret");
    Caller keyed(samtest::account_sid(500), {world, admins}, 0x5A);
    Caller keyless(samtest::account_sid(500), {world, admins}, 0x00);
    Bytes clear = bytes_of("over-the-wire");
    Bytes enc = oracle("encryptSecret", 0x5A, clear);
    ASSERT_FALSE(enc.empty()) << "impacket not usable";
    LSAPR_CR_CIPHER_VALUE c = value(enc);
    // A keyless session is refused and changes nothing.
    EXPECT_EQ(samtest::as(&keyless, [&]() { return VorSamrSetSecret(s, &c, nullptr); }),
              0xC0000001u);
    LSAPR_CR_CIPHER_VALUE *q = nullptr;
    ASSERT_EQ(LocalLsaQuerySecret(s, &q, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(q, nullptr);
    ASSERT_EQ(samtest::as(&keyed, [&]() { return VorSamrSetSecret(s, &c, nullptr); }), 0u);
    ASSERT_EQ(LocalLsaQuerySecret(s, &q, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Bytes(q->Buffer, q->Buffer + q->Length), clear);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(q);
    // The session's query is a cipher value impacket opens.
    ASSERT_EQ(
        samtest::as(&keyed, [&]() { return VorSamrQuerySecret(s, &q, nullptr, nullptr, nullptr); }),
        0u);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(oracle("decryptSecret", 0x5A, Bytes(q->Buffer, q->Buffer + q->Length)), clear);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(q);
    EXPECT_EQ(samtest::as(&keyless,
                          [&]() { return VorSamrQuerySecret(s, &q, nullptr, nullptr, nullptr); }),
              0xC0000001u);
    // Cipher values that do not open under the key, or break the form.
    Bytes wrong = oracle("encryptSecret", 0x11, clear);
    LSAPR_CR_CIPHER_VALUE w = value(wrong);
    NTSTATUS ws = samtest::as(&keyed, [&]() { return VorSamrSetSecret(s, &w, nullptr); });
    EXPECT_TRUE(ws == 0xC0000058u || ws == 0xC00000F0u || ws == 0xC000000Du) << std::hex << ws;
    Bytes shortv = {1, 2, 3};
    LSAPR_CR_CIPHER_VALUE sv = value(shortv), over{20, 3, shortv.data()};
    EXPECT_NE(samtest::as(&keyed, [&]() { return VorSamrSetSecret(s, &sv, nullptr); }), 0u);
    EXPECT_EQ(samtest::as(&keyed, [&]() { return VorSamrSetSecret(s, &over, nullptr); }),
              0xC000000Du);
    ASSERT_EQ(LocalLsaQuerySecret(s, &q, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Bytes(q->Buffer, q->Buffer + q->Length), clear);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(q);
    VorSamrCloseHandle(&s);
    // Names kept from sessions: the machine account's secret and the service secrets.
    for (const char *name : {"$MACHINE.ACC", "L$Private", "_SC_Replicator"}) {
        LSAPR_HANDLE h = make(name);
        Bytes v = bytes_of("machine-pw");
        LSAPR_CR_CIPHER_VALUE mv = value(v);
        ASSERT_EQ(LocalLsaSetSecret(h, &mv, nullptr), 0u);
        EXPECT_EQ(
            samtest::as(&keyed,
                        [&]() { return VorSamrQuerySecret(h, &q, nullptr, nullptr, nullptr); }),
            0xC0000022u)
            << name;
        EXPECT_EQ(q, nullptr);
        VorSamrCloseHandle(&h);
    }
    samtest::expect_clean_db();
}

TEST_F(SecretFixture, PrivateData) {
    Caller keyed(samtest::account_sid(500), {world, admins}, 0x5A);
    MBSCHAR_STRING key = str("AppKey");
    Bytes clear = bytes_of("private-bytes");
    Bytes enc = oracle("encryptSecret", 0x5A, clear);
    ASSERT_FALSE(enc.empty());
    LSAPR_CR_CIPHER_VALUE c = value(enc);
    LSAPR_HANDLE admin_policy = nullptr;
    ASSERT_EQ(open_as(&keyed, 0xF0FFF, &admin_policy), 0u);
    ASSERT_EQ(
        samtest::as(&keyed, [&]() { return VorSamrStorePrivateData(admin_policy, &key, &c); }), 0u);
    // Stored as a secret of the key name, current and old alike.
    LSAPR_HANDLE s = nullptr;
    ASSERT_EQ(VorSamrOpenSecret(policy, &key, SECRET_QUERY_VALUE, &s), 0u);
    LSAPR_CR_CIPHER_VALUE *qc = nullptr, *qo = nullptr;
    ASSERT_EQ(LocalLsaQuerySecret(s, &qc, nullptr, &qo, nullptr), 0u);
    EXPECT_EQ(Bytes(qc->Buffer, qc->Buffer + qc->Length), clear);
    EXPECT_EQ(Bytes(qo->Buffer, qo->Buffer + qo->Length), clear);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qc);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(qo);
    VorSamrCloseHandle(&s);
    LSAPR_CR_CIPHER_VALUE *r = nullptr;
    ASSERT_EQ(
        samtest::as(&keyed, [&]() { return VorSamrRetrievePrivateData(admin_policy, &key, &r); }),
        0u);
    EXPECT_EQ(oracle("decryptSecret", 0x5A, Bytes(r->Buffer, r->Buffer + r->Length)), clear);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(r);
    // A plain user may not store.
    LSAPR_HANDLE user_policy = nullptr;
    ASSERT_EQ(open_as(tuser(), 0x801, &user_policy), 0u);
    EXPECT_EQ(
        samtest::as(tuser(), [&]() { return VorSamrStorePrivateData(user_policy, &key, &c); }),
        0xC0000022u);
    VorSamrCloseHandle(&user_policy);
    // Storing null deletes it.
    ASSERT_EQ(VorSamrStorePrivateData(policy, &key, nullptr), 0u);
    EXPECT_EQ(VorSamrOpenSecret(policy, &key, SECRET_QUERY_VALUE, &s), 0xC0000034u);
    EXPECT_EQ(VorSamrRetrievePrivateData(policy, &key, &r), 0xC0000034u);
    // Names: 1-128 characters.
    std::string long_name(129, 'k');
    MBSCHAR_STRING ln = str(long_name);
    EXPECT_EQ(VorSamrStorePrivateData(policy, &ln, nullptr), 0xC000000Du);
    MBSCHAR_STRING empty = str("");
    EXPECT_EQ(VorSamrCreateSecret(policy, &empty, 0, &s), 0xC000000Du);
    VorSamrCloseHandle(&admin_policy);
    samtest::expect_clean_db();
}

} // namespace
