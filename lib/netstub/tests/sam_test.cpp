// The SAM client against a fake samr server on the loopback: what is refused before anything
// is sent, the completion map, the password settings and changes as they reach the server (the
// forms decrypted with the test's session key), the id lookup in pieces, the fallbacks of user
// creation and display queries, and the clear-password buffer's padding.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <string>

#include "core/alloc.h"
#include "core/crypto.h"
#include "netloop.h"
#include "netstub/netstub.h"
#include "netstub/sam.h"
#include "rpc/exception.h"

namespace {

const uint8_t Key[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct Obj {
    int kind; // 0 server, 1 domain, 2 user
    uint32_t rid;
};
std::deque<Obj> Objects;

uint16_t MinPasswordLength;
NTSTATUS OpenDomainAnswer;
// The last class 18 record the server was given, decrypted.
struct Set18 {
    bool seen = false;
    uint8_t nt_present = 0, lm_present = 0;
    uint8_t nt[16] = {}, lm[16] = {};
};
Set18 Last18;
uint32_t LastControl;
VOR_SAMPR_USER_ALL_INFORMATION Last21;
std::vector<uint32_t> IdPieces;                  // the id count of each lookup
std::vector<NTSTATUS> IdAnswers;                 // per piece; 0 maps all
std::vector<NTSTATUS> ChangeAnswers;             // per change call
std::vector<std::array<uint8_t, 4>> ChangeFlags; // lm, nt, nt cross, lm cross present
uint32_t DisplayClassSeen;

Obj *make(int kind, uint32_t rid = 0) {
    Objects.push_back({kind, rid});
    return &Objects.back();
}

uint32_t m_connect(uint16_t *, SAMPR_HANDLE *h, uint32_t) {
    *h = make(0);
    return 0;
}
uint32_t m_close(SAMPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}
uint32_t m_open_domain(SAMPR_HANDLE, uint32_t, PSID, SAMPR_HANDLE *h) {
    if (OpenDomainAnswer)
        return OpenDomainAnswer;
    *h = make(1);
    return 0;
}
uint32_t m_create_user(SAMPR_HANDLE, RPC_UNICODE_STRING *, uint32_t, SAMPR_HANDLE *h,
                       uint32_t *rid) {
    *h = make(2, 1001);
    *rid = 1001;
    return 0;
}
uint32_t m_open_user(SAMPR_HANDLE, uint32_t, uint32_t rid, SAMPR_HANDLE *h) {
    *h = make(2, rid);
    return 0;
}
uint32_t m_delete_user(SAMPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}
uint32_t m_password_info(SAMPR_HANDLE, USER_DOMAIN_PASSWORD_INFORMATION *info) {
    info->MinPasswordLength = MinPasswordLength;
    return 0;
}

void decrypt_forms(uint8_t ntp, const uint8_t *nt, uint8_t lmp, const uint8_t *lm) {
    Last18 = {};
    Last18.seen = true;
    Last18.nt_present = ntp;
    Last18.lm_present = lmp;
    if (ntp)
        SystemFunction023(nt, Key, Last18.nt);
    if (lmp)
        SystemFunction021(lm, Key, Last18.lm);
}

uint32_t m_set_user(SAMPR_HANDLE, uint32_t info_class, VOR_SAMPR_USER_INFO_BUFFER *b) {
    if (info_class == 18) {
        const SAMPR_USER_INTERNAL1_INFORMATION &r = b->Internal1;
        decrypt_forms(r.NtPasswordPresent, r.EncryptedNtOwfPassword, r.LmPasswordPresent,
                      r.EncryptedLmOwfPassword);
    }
    if (info_class == 16)
        LastControl = b->Control;
    if (info_class == 21) {
        Last21 = b->All;
        decrypt_forms(
            b->All.NtPasswordPresent, reinterpret_cast<uint8_t *>(b->All.NtOwfPassword.Buffer),
            b->All.LmPasswordPresent, reinterpret_cast<uint8_t *>(b->All.LmOwfPassword.Buffer));
    }
    return 0;
}

uint32_t m_change(SAMPR_HANDLE, uint8_t lmp, uint8_t *, uint8_t *, uint8_t ntp, uint8_t *,
                  uint8_t *, uint8_t ntc, uint8_t *, uint8_t lmc, uint8_t *) {
    ChangeFlags.push_back({lmp, ntp, ntc, lmc});
    if (ChangeAnswers.empty())
        return 0;
    NTSTATUS st = ChangeAnswers.front();
    ChangeAnswers.erase(ChangeAnswers.begin());
    return st;
}

uint32_t m_lookup_ids(SAMPR_HANDLE, uint32_t count, uint32_t *rids,
                      SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use) {
    size_t piece = IdPieces.size();
    IdPieces.push_back(count);
    NTSTATUS st = piece < IdAnswers.size() ? IdAnswers[piece] : 0;
    names->Count = use->Count = count;
    names->Element = static_cast<MBSCHAR_STRING *>(lmcalloc(count, sizeof(MBSCHAR_STRING)));
    use->Element = static_cast<uint32_t *>(lmcalloc(count, sizeof(uint32_t)));
    for (uint32_t i = 0; i < count; i++) {
        use->Element[i] = st == 0xC0000073 ? 8 : 1;
        if (st == 0xC0000073)
            continue;
        std::string t = "u" + std::to_string(rids[i]);
        MBSCHAR_STRING &e = names->Element[i];
        e.Length = e.MaximumLength = (uint16_t)(2 * t.size());
        e.Buffer = static_cast<char *>(lmcalloc(1, e.MaximumLength));
        for (size_t k = 0; k < t.size(); k++)
            e.Buffer[2 * k] = t[k];
    }
    return st;
}

uint32_t m_display(SAMPR_HANDLE, uint32_t info_class, uint32_t, uint32_t, uint32_t,
                   uint32_t *available, uint32_t *returned, SAMPR_DISPLAY_INFO_BUFFER *b) {
    DisplayClassSeen = info_class;
    *available = 7;
    *returned = 0;
    b->EntriesRead = 0;
    b->Buffer = nullptr;
    return 0;
}

std::vector<ndrstub::Manager> managers(bool with_create2) {
    using ndrstub::manager;
    using namespace samr;
    std::vector<ndrstub::Manager> m(54);
    m[0] = manager<m_connect>;
    m[1] = manager<m_close>;
    m[7] = manager<m_open_domain>;
    m[12] = manager<m_create_user>;
    m[18] = manager<m_lookup_ids>;
    m[34] = manager<m_open_user>;
    m[35] = manager<m_delete_user>;
    m[37] = manager<m_set_user>;
    m[38] = manager<m_change>;
    m[40] = manager<m_display>;
    m[44] = manager<m_password_info>;
    m[48] = manager<m_display>;
    m[51] = manager<m_display>;
    if (!with_create2)
        m[50] = nullptr;
    return m;
}

ndrstub::Server &server() {
    static ndrstub::Server s(samr::stubs(), samr::ClientRecord, managers(false));
    return s;
}

struct SamClient : ::testing::Test {
    void SetUp() override {
        netstub_test_binding("samr", "ncacn_ip_tcp:127.0.0.1[1]");
        netstub_test_session_key(Key);
        MinPasswordLength = 0;
        OpenDomainAnswer = 0;
        Last18 = {};
        IdPieces.clear();
        IdAnswers.clear();
        ChangeAnswers.clear();
        ChangeFlags.clear();
    }
    void TearDown() override {
        netstub_test_binding("samr", nullptr);
        netstub_test_session_key(nullptr);
    }
};

MBSCHAR_STRING text(const char *t) {
    return {(uint16_t)strlen(t), (uint16_t)(strlen(t) + 1), const_cast<char *>(t)};
}

uint8_t DomainSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};

// The handles a test opened, closed at its end.
struct Opened {
    SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
    Opened() {
        MBSCHAR_STRING name = text("\\\\srv");
        EXPECT_EQ(C_SamConnect(&name, &server, 0x20, nullptr), 0u);
        EXPECT_EQ(C_SamOpenDomain(server, 0x200, DomainSid, &domain), 0u);
        EXPECT_EQ(C_SamOpenUser(domain, 0xF, 1001, &user), 0u);
    }
    ~Opened() {
        for (SAMPR_HANDLE h : {user, domain, server})
            if (h)
                C_SamCloseHandle(h);
    }
};

// The forms the client should send for a password.
void forms(const char *password, uint8_t nt[16], uint8_t lm[16]) {
    std::u16string w;
    for (const char *p = password; *p; p++)
        w.push_back((char16_t)*p);
    UNICODE_STRING u{(uint16_t)(2 * w.size()), (uint16_t)(2 * w.size()),
                     reinterpret_cast<uint16_t *>(w.data())};
    SystemFunction007(&u, nt);
    std::string upper(password);
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    SystemFunction006(upper.c_str(), lm);
}

TEST_F(SamClient, NullHandlesAndTheCompletionMap) {
    netloop::Use use(server());
    netloop::in_task([] {
        EXPECT_EQ(C_SamCloseHandle(nullptr), 0xC0000008u);
        EXPECT_EQ(C_SamDeleteUser(nullptr), 0xC0000008u);
        EXPECT_EQ(C_SamDeleteGroup(nullptr), 0xC0000008u);
        EXPECT_EQ(C_SamDeleteAlias(nullptr), 0xC0000008u);
        EXPECT_EQ(netloop::total_calls(), 0);
        SAMPR_HANDLE server = nullptr, domain = nullptr;
        ASSERT_EQ(C_SamConnect(nullptr, &server, 0x20, nullptr), 0u);
        OpenDomainAnswer = 0xC0020003;
        EXPECT_EQ(C_SamOpenDomain(server, 0x200, DomainSid, &domain), 0xC0000008u);
        OpenDomainAnswer = 0xC0000022;
        EXPECT_EQ(C_SamOpenDomain(server, 0x200, DomainSid, &domain), 0xC0000022u);
        EXPECT_EQ(domain, nullptr);
        PSID *members = nullptr;
        EXPECT_EQ(C_SamGetMembersInAlias(server, &members, nullptr), 0xC00000F1u);
        uint32_t count = 0;
        EXPECT_EQ(C_SamGetMembersInAlias(server, nullptr, &count), 0xC00000F0u);
        // The handle is closed through a copy: the caller's variable stays.
        SAMPR_HANDLE copy = server;
        EXPECT_EQ(C_SamCloseHandle(server), 0u);
        EXPECT_EQ(server, copy);
    });
}

TEST_F(SamClient, ObjectCallsRefuseBadArgumentsWithoutACall) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        int before = netloop::total_calls();
        SAMPR_GROUP_INFO_BUFFER g{};
        SAMPR_ALIAS_INFO_BUFFER a{};
        EXPECT_EQ(C_SamSetInformationGroup(o.domain, 5, &g), 0xC0000003u);
        EXPECT_EQ(C_SamSetInformationGroup(o.domain, 0, &g), 0xC0000003u);
        EXPECT_EQ(C_SamSetInformationAlias(o.domain, 4, &a), 0xC0000003u);
        uint32_t n = 0, *aliases = nullptr, index = 0;
        EXPECT_EQ(C_SamGetAliasMembership(o.domain, 1, nullptr, &n, &aliases), 0xC000000Du);
        EXPECT_EQ(C_SamGetDisplayEnumerationIndex(o.domain, 1, nullptr, &index), 0xC000000Du);
        SAMPR_RID_ENUMERATION *e = nullptr;
        EXPECT_EQ(C_SamEnumerateUsersInDomain(o.domain, nullptr, 0, &e, 100, &n), 0xC000000Du);
        EXPECT_EQ(C_SamLookupNamesInDomain(o.domain, 0, nullptr, &aliases, &aliases), 0xC000000Du);
        EXPECT_EQ(netloop::total_calls(), before);
    });
}

TEST_F(SamClient, SetPasswordClasses) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        SAMPR_HANDLE user = o.user;
        MinPasswordLength = 8;
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.SetPassword.Password = text("short");
        int before = netloop::calls(37);
        EXPECT_EQ(C_SamSetInformationUser(user, 15, &b), 0xC000006Cu);
        EXPECT_EQ(netloop::calls(37), before);
        // Class 25 skips the length check and goes out as class 18.
        ASSERT_EQ(C_SamSetInformationUser(user, 25, &b), 0u);
        ASSERT_TRUE(Last18.seen);
        uint8_t nt[16], lm[16];
        forms("short", nt, lm);
        EXPECT_EQ(memcmp(Last18.nt, nt, 16), 0);
        EXPECT_EQ(Last18.lm_present, 1);
        EXPECT_EQ(memcmp(Last18.lm, lm, 16), 0);
        EXPECT_EQ(std::string(b.SetPassword.Password.Buffer), "short"); // the caller's record

        // No LM form above 14 bytes, in sets and in class 21 records.
        MinPasswordLength = 0;
        struct Row {
            const char *password;
            uint8_t lm_present;
        } rows[] = {{"abcdefghijklmn", 1}, {"abcdefghijklmno", 0}, {"abcdefghijklmnop", 0}};
        for (const Row &r : rows) {
            b.SetPassword.Password = text(r.password);
            ASSERT_EQ(C_SamSetInformationUser(user, 15, &b), 0u) << r.password;
            EXPECT_EQ(Last18.nt_present, 1) << r.password;
            EXPECT_EQ(Last18.lm_present, r.lm_present) << r.password;
            forms(r.password, nt, lm);
            EXPECT_EQ(memcmp(Last18.nt, nt, 16), 0);
            if (r.lm_present) {
                EXPECT_EQ(memcmp(Last18.lm, lm, 16), 0);
            }

            VOR_SAMPR_USER_INFO_BUFFER all{};
            all.All.WhichFields = USER_ALL_NTPASSWORDPRESENT;
            all.All.NtOwfPassword = text(r.password);
            ASSERT_EQ(C_SamSetInformationUser(user, 21, &all), 0u) << r.password;
            EXPECT_EQ(Last21.WhichFields,
                      (uint32_t)(USER_ALL_NTPASSWORDPRESENT | USER_ALL_LMPASSWORDPRESENT));
            EXPECT_EQ(Last18.lm_present, r.lm_present) << r.password;
            EXPECT_EQ(memcmp(Last18.nt, nt, 16), 0);
        }
    });
}

TEST_F(SamClient, AllInformationPasswordChecks) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        SAMPR_HANDLE user = o.user;
        int before = netloop::calls(37);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.All.WhichFields = USER_ALL_LMPASSWORDPRESENT;
        b.All.NtOwfPassword = text("pw");
        EXPECT_EQ(C_SamSetInformationUser(user, 21, &b), 0xC000000Du);
        uint8_t fifteen[15] = {};
        b.All.WhichFields = USER_ALL_NTPASSWORDPRESENT | USER_ALL_OWFPASSWORD;
        b.All.NtPasswordPresent = 1;
        b.All.NtOwfPassword = {15, 15, reinterpret_cast<char *>(fifteen)};
        EXPECT_EQ(C_SamSetInformationUser(user, 21, &b), 0xC000000Du);
        EXPECT_EQ(netloop::calls(37), before);
        // Given one-way forms go out encrypted, without the one-way bit.
        uint8_t nt[16], lm[16];
        forms("given", nt, lm);
        b.All.NtOwfPassword = {16, 16, reinterpret_cast<char *>(nt)};
        ASSERT_EQ(C_SamSetInformationUser(user, 21, &b), 0u);
        EXPECT_EQ(Last21.WhichFields, (uint32_t)USER_ALL_NTPASSWORDPRESENT);
        EXPECT_EQ(memcmp(Last18.nt, nt, 16), 0);
        EXPECT_EQ(Last18.lm_present, 0);
    });
}

TEST_F(SamClient, PasswordChange) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        SAMPR_HANDLE user = o.user;
        MBSCHAR_STRING old_pw = text("oldpass"), new_pw = text("newpass");
        ASSERT_EQ(C_SamChangePasswordUser(user, &old_pw, &new_pw), 0u);
        ASSERT_EQ(ChangeFlags.size(), 1u);
        EXPECT_EQ(ChangeFlags[0], (std::array<uint8_t, 4>{1, 1, 0, 0}));
        // An old or new password without an LM form sends no LM forms.
        MBSCHAR_STRING long_pw = text("abcdefghijklmnop");
        ASSERT_EQ(C_SamChangePasswordUser(user, &long_pw, &new_pw), 0u);
        EXPECT_EQ(ChangeFlags[1], (std::array<uint8_t, 4>{0, 1, 0, 0}));
        ASSERT_EQ(C_SamChangePasswordUser(user, &old_pw, &long_pw), 0u);
        EXPECT_EQ(ChangeFlags[2], (std::array<uint8_t, 4>{0, 1, 0, 0}));
        // The cross-encryption the server asks for is added on a second call.
        ChangeFlags.clear();
        ChangeAnswers = {0xC000015D};
        ASSERT_EQ(C_SamChangePasswordUser(user, &old_pw, &new_pw), 0u);
        ASSERT_EQ(ChangeFlags.size(), 2u);
        EXPECT_EQ(ChangeFlags[1], (std::array<uint8_t, 4>{1, 1, 1, 0}));
        ChangeFlags.clear();
        ChangeAnswers = {0xC000017F};
        ASSERT_EQ(C_SamChangePasswordUser(user, &old_pw, &new_pw), 0u);
        EXPECT_EQ(ChangeFlags[1], (std::array<uint8_t, 4>{1, 1, 0, 1}));
        uint8_t f[16] = {};
        EXPECT_EQ(C_SamiChangePasswordUser(user, 0, f, f, 0, f, f), 0xC0000030u);
        EXPECT_EQ(C_SamiLmChangePasswordUser(user, nullptr, f), 0xC00000EFu);
        EXPECT_EQ(C_SamiLmChangePasswordUser(user, f, nullptr), 0xC00000F0u);
        MinPasswordLength = 20;
        ChangeFlags.clear();
        EXPECT_EQ(C_SamChangePasswordUser(user, &old_pw, &new_pw), 0xC000006Cu);
        EXPECT_TRUE(ChangeFlags.empty());
    });
}

TEST_F(SamClient, IdLookupInPieces) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        SAMPR_HANDLE user = o.user;
        std::vector<uint32_t> ids(1001);
        for (uint32_t i = 0; i < ids.size(); i++)
            ids[i] = 2000 + i;
        MBSCHAR_STRING *names = nullptr;
        uint32_t *uses = nullptr;
        ASSERT_EQ(C_SamLookupIdsInDomain(user, 1000, ids.data(), &names, &uses), 0u);
        EXPECT_EQ(IdPieces, std::vector<uint32_t>{1000});
        for (uint32_t i = 0; i < 1000; i++)
            lmfree(names[i].Buffer);
        lmfree(names);
        lmfree(uses);
        IdPieces.clear();
        ASSERT_EQ(C_SamLookupIdsInDomain(user, 1001, ids.data(), &names, &uses), 0u);
        EXPECT_EQ(IdPieces, (std::vector<uint32_t>{512, 489}));
        EXPECT_EQ(std::string(names[1000].Buffer, names[1000].Length), "u3000");
        EXPECT_EQ(std::string(names[511].Buffer, names[511].Length), "u2511");
        EXPECT_EQ(uses[1000], 1u);
        C_SamFreeMemory(names);
        C_SamFreeMemory(uses);
        IdPieces.clear();
        IdAnswers = {0xC0000073, 0};
        EXPECT_EQ(C_SamLookupIdsInDomain(user, 1001, ids.data(), &names, &uses), 0x107u);
        EXPECT_EQ(names[0].Length, 0u);
        EXPECT_EQ(uses[0], 8u);
        C_SamFreeMemory(names);
        C_SamFreeMemory(uses);
        IdPieces.clear();
        IdAnswers = {0xC0000073, 0xC0000073};
        EXPECT_EQ(C_SamLookupIdsInDomain(user, 1001, ids.data(), &names, &uses), 0xC0000073u);
        C_SamFreeMemory(names);
        C_SamFreeMemory(uses);
        IdPieces.clear();
        IdAnswers = {0, 0xC0000022};
        EXPECT_EQ(C_SamLookupIdsInDomain(user, 1001, ids.data(), &names, &uses), 0xC0000022u);
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(uses, nullptr);
    });
}

TEST_F(SamClient, CreateUser2FallsBackAndDisplayClassesPickTheirOperation) {
    netloop::Use use(server());
    netloop::in_task([] {
        SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
        ASSERT_EQ(C_SamConnect(nullptr, &server, 0x20, nullptr), 0u);
        ASSERT_EQ(C_SamOpenDomain(server, 0x200, DomainSid, &domain), 0u);
        MBSCHAR_STRING name = text("ws1$");
        uint32_t granted = 5, rid = 0;
        ASSERT_EQ(C_SamCreateUser2InDomain(domain, &name, 0x80, 0xF, &user, &granted, &rid), 0u);
        EXPECT_EQ(netloop::calls(50), 1);
        EXPECT_EQ(netloop::calls(12), 1);
        EXPECT_EQ(LastControl, 0x85u);
        EXPECT_EQ(granted, 0u);
        EXPECT_EQ(rid, 1001u);
        EXPECT_EQ(C_SamCloseHandle(user), 0u);

        uint32_t available = 0, returned = 0, entries = 0;
        void *buffer = nullptr;
        EXPECT_EQ(C_SamQueryDisplayInformation(domain, 1, 0, 10, 100, nullptr, &returned, &entries,
                                               &buffer),
                  0xC000000Du);
        struct Row {
            uint32_t info_class, opnum;
        } rows[] = {{1, 40}, {2, 40}, {3, 48}, {4, 51}};
        for (const Row &r : rows) {
            int before = netloop::calls(r.opnum);
            uint32_t *total = r.info_class == 4 ? nullptr : &available;
            EXPECT_EQ(C_SamQueryDisplayInformation(domain, r.info_class, 0, 10, 100, total,
                                                   &returned, &entries, &buffer),
                      0u)
                << r.info_class;
            EXPECT_EQ(netloop::calls(r.opnum), before + 1) << r.info_class;
        }
        EXPECT_EQ(available, 7u);
        C_SamCloseHandle(domain);
        C_SamCloseHandle(server);
    });
}

TEST_F(SamClient, ClearPasswordPaddingIsRandom) {
    netloop::Use use(server());
    netloop::in_task([] {
        Opened o;
        SAMPR_HANDLE user = o.user;
        std::u16string pw = u"secret";
        UNICODE_STRING u{12, 12, reinterpret_cast<uint16_t *>(pw.data())};
        SAMPR_ENCRYPTED_USER_PASSWORD a, b;
        ASSERT_EQ(SampEncryptClearPassword(user, &u, &a), 0u);
        ASSERT_EQ(SampEncryptClearPassword(user, &u, &b), 0u);
        for (auto *e : {&a, &b}) {
            RC4_KEYSTRUCT rc4;
            SystemFunction033(&rc4, 16, Key);
            SystemFunction032(&rc4, 516, e->Buffer);
            EXPECT_EQ(memcmp(e->Buffer + 500, pw.data(), 12), 0);
            EXPECT_EQ(e->Buffer[512], 12);
        }
        // Every 32-bit word of padding differs between the two.
        int same = 0;
        for (int w = 0; w < 500 / 4; w++)
            same += memcmp(a.Buffer + 4 * w, b.Buffer + 4 * w, 4) == 0;
        EXPECT_EQ(same, 0);
        std::vector<uint16_t> big(257, 'x');
        UNICODE_STRING too_long{514, 514, big.data()};
        EXPECT_EQ(SampEncryptClearPassword(user, &too_long, &a), 0xC000006Cu);
        netstub_test_session_key(nullptr);
        EXPECT_EQ(SampEncryptClearPassword(user, &u, &a), 0xC0000001u);
    });
}

} // namespace
