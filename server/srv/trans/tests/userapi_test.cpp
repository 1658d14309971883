#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ntstatus.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "rapcall.h"
#include "secstore/security.h"
#include "srvtrans/accounts.h"
#include "srvtrans/userapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}
void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void addtext(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
// "zWrL..." parameters: a name, the level, the receive length.
Bytes named(const std::string &name, uint16_t level, uint16_t buflen) {
    Bytes p;
    addtext(p, name);
    add16(p, level);
    add16(p, buflen);
    return p;
}
Bytes leveled(uint16_t level, uint16_t buflen) {
    Bytes p;
    add16(p, level);
    add16(p, buflen);
    return p;
}

const char *const kUserDesc[12] = {
    "B21", "B21BB16DWzzWz", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", "", "", "", "", "", "",
    "",    "B21Bzzz",       "B21BzzzWDDzzDDWWzWzDWb21W"};

// The accounts database of controller TESTDOM with user "uapi" (home directory, comment and
// script given), the caller a session of no particular user: the library's own subject decides.
class UserApi : public ::testing::Test {
protected:
    // Once for the process: the suites of this file share the database.
    static void SetUpTestSuite() {
        static bool done = false;
        if (done)
            return;
        done = true;
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
    }
    SesUser user{};
    void SetUp() override {
        UserRecord r{};
        r.name = "uapi";
        r.password = "Uapi-pw1";
        r.priv = 1;
        r.flags = 0x201;
        r.home_dir = "c:/users/uapi";
        r.comment = "a comment";
        r.script_path = "go.cmd";
        r.acct_expires = 0xFFFFFFFF;
        r.max_storage = 0xFFFFFFFF;
        ASSERT_EQ(acc_useradd(2, &r), 0);
    }
    void TearDown() override { acc_userdel("uapi"); }
    RapCall getinfo(const std::string &name, uint16_t level, uint16_t buflen = 1000) {
        return RapCall(&user, 56, "zWrLh", level < 12 ? kUserDesc[level] : "B21",
                       named(name, level, buflen), user_getinfo, 1000);
    }
};

TEST_F(UserApi, GetInfoLevelsAndSizes) {
    for (uint16_t level : {0, 1, 2, 10, 11}) {
        RapCall c = getinfo("uapi", level);
        ASSERT_EQ(c.status, 0) << level;
        Bytes s = c.stream();
        EXPECT_STREQ(reinterpret_cast<const char *>(s.data()), "uapi") << level;
        // h is the whole record: what the data holds, fixed part and strings.
        EXPECT_EQ(c.total(), c.datalen()) << level;
        RapCall none = getinfo("uapi", level, 0);
        EXPECT_EQ(none.status, 0) << level;
        EXPECT_EQ(none.total(), c.total()) << level;
        EXPECT_EQ(none.datalen(), 0u) << level;
    }
    RapCall c = getinfo("uapi", 2);
    Bytes s = c.stream();
    ASSERT_EQ(s.size(), c.datalen());
    for (int i = 22; i < 38; i++)
        EXPECT_EQ(s[i], 0) << "password byte " << i;
    EXPECT_LT(get32(s.data() + 38), 86400u); // password age: just set
    EXPECT_EQ(get16(s.data() + 42), 1);      // priv
    EXPECT_EQ(c.text(s, 44), "C:\\USERS\\UAPI");
    EXPECT_EQ(c.text(s, 48), "a comment");
    EXPECT_EQ(get16(s.data() + 52), 0x201);
    EXPECT_EQ(c.text(s, 54), "GO.CMD");
    EXPECT_EQ(get32(s.data() + 86), 0xFFFFFFFFu); // never expires
    EXPECT_EQ(get32(s.data() + 90), 0xFFFFFFFFu); // max storage
    EXPECT_EQ(get16(s.data() + 94), 168);
    uint32_t hours = get32(s.data() + 96) - c.req.rwords[TRW_CONVERTER];
    ASSERT_LE(hours + 21, s.size());
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(s[hours + i], 0xFF) << "logon hours byte " << i;
    EXPECT_EQ(c.text(s, 104), "\\\\*");
}

TEST_F(UserApi, GetInfoRefusals) {
    struct Case {
        std::string name;
        uint16_t level;
        int status;
    } cases[] = {
        {"", 0, 87},       {std::string(21, 'u'), 0, 87}, {"nosuchuser", 0, 2221}, {"uapi", 3, 124},
        {"uapi", 12, 124},
    };
    for (const Case &k : cases) {
        RapCall c = getinfo(k.name, k.level);
        EXPECT_EQ(c.status, k.status) << k.name << " " << k.level;
        EXPECT_EQ(c.datalen(), 0u) << k.name;
    }
}

TEST_F(UserApi, EnumListsNormalAccounts) {
    RapCall c(&user, 53, "WrLeh", "B21", leveled(0, 4000), user_enum, 4000);
    ASSERT_EQ(c.status, 0);
    Bytes s = c.stream();
    std::set<std::string> names;
    for (uint32_t i = 0; i < c.req.rap_entries; i++)
        names.insert(reinterpret_cast<const char *>(s.data() + 21 * i));
    EXPECT_TRUE(names.count("Administrator"));
    EXPECT_TRUE(names.count("Guest"));
    EXPECT_TRUE(names.count("uapi"));
    EXPECT_EQ(get16(c.req.tr_param + 6), c.req.rap_entries); // h: the total
    EXPECT_EQ(RapCall(&user, 53, "WrLeh", "B21", leveled(11, 4000), user_enum).status, 124);
    // Room for two names only: 234, two entries, the total of all.
    RapCall small(&user, 53, "WrLeh", "B21", leveled(0, 42), user_enum, 42);
    EXPECT_EQ(small.status, 234);
    EXPECT_EQ(get16(small.req.tr_param + 4), 2);
    EXPECT_EQ(get16(small.req.tr_param + 6), c.req.rap_entries);
}

TEST_F(UserApi, DeleteRemovesTheAccount) {
    Bytes p;
    addtext(p, "uapi");
    EXPECT_EQ(RapCall(&user, 55, "z", "", p, user_del).status, 0);
    EXPECT_EQ(getinfo("uapi", 0).status, 2221);
    EXPECT_EQ(RapCall(&user, 55, "z", "", p, user_del).status, 2221);
}

TEST_F(UserApi, GroupsOfAUser) {
    RapCall c(&user, 59, "zWrLeh", "B21", named("uapi", 0, 400), user_getgroups);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.req.rap_entries, 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(c.stream().data()), "Domain Users");
    EXPECT_EQ(RapCall(&user, 59, "zWrLeh", "B21", named("uapi", 1, 400), user_getgroups).status,
              124);
    EXPECT_EQ(
        RapCall(&user, 59, "zWrLeh", "B21", named(std::string(21, 'u'), 0, 400), user_getgroups)
            .status,
        87);
}

TEST_F(UserApi, ModalsGet) {
    RapCall m0(&user, 110, "WrLh", "WDDDWW", leveled(0, 100), user_modalsget);
    ASSERT_EQ(m0.status, 0);
    EXPECT_EQ(m0.total(), 18);
    EXPECT_EQ(m0.datalen(), 18u);
    RapCall m1(&user, 110, "WrLh", "Wz", leveled(1, 100), user_modalsget);
    ASSERT_EQ(m1.status, 0);
    Bytes s = m1.stream();
    EXPECT_EQ(get16(s.data()), 3); // the controller is primary
    EXPECT_EQ(RapCall(&user, 110, "WrLh", "Wz", leveled(2, 100), user_modalsget).status, 124);
}

// ---- Add and change -----------------------------------------------------------------------

// A network logon of the user with an NTLM (or, lm_only, an LM) response for the password.
NTSTATUS logon(const char *user, const char *pw, bool lm_only) {
    uint8_t nt[16], lm[16], r[24];
    fixture::owfs(pw, nt, lm);
    uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str(user);
    l.LogonDomainName = fixture::str("TESTDOM");
    memcpy(l.Challenge, challenge, 8);
    if (lm_only) {
        SystemFunction008(challenge, lm, r);
        l.LmResponse = r;
        l.LmResponseLength = 24;
    } else {
        SystemFunction009(challenge, nt, r);
        l.NtResponse = r;
        l.NtResponseLength = 24;
    }
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                               SeAccountDomainSid, 2, &ui);
    lmfree(ui);
    return s;
}

void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A user record as the client sends it: the fixed part of level 1 (58 bytes) or 2 (112), texts
// and the logon hours after it, pointers as offsets into the data; an absent text is null.
struct Sent {
    std::string name = "bob";
    Bytes password = Bytes(16, 0); // the 16-byte field
    uint16_t priv = 1;
    const char *home = nullptr, *comment = nullptr;
    uint16_t flags = 0x201;
    const char *script = nullptr;
    uint32_t auth = 0;
    const char *full = nullptr, *ucomment = nullptr, *parms = nullptr, *wksta = nullptr;
    uint32_t expires = 0xFFFFFFFF, storage = 0xFFFFFFFF;
    Bytes hours; // 21 bytes, or empty for absent
    const char *lserver = nullptr;
    uint16_t country = 0, codepage = 0;

    void clear(const std::string &pw) {
        password.assign(16, 0);
        memcpy(password.data(), pw.data(), pw.size() < 16 ? pw.size() : 16);
    }
    Bytes pack(int level) const {
        Bytes b(level == 1 ? 58 : 112, 0);
        memcpy(b.data(), name.data(), name.size() < 21 ? name.size() : 21);
        memcpy(b.data() + 22, password.data(), 16);
        auto z = [&](size_t at, const char *t) {
            if (!t)
                return;
            put32(b, at, uint32_t(b.size()));
            addtext(b, t);
        };
        put16(b, 42, priv);
        z(44, home);
        z(48, comment);
        put16(b, 52, flags);
        z(54, script);
        if (level == 1)
            return b;
        put32(b, 58, auth);
        z(62, full);
        z(66, ucomment);
        z(70, parms);
        z(74, wksta);
        put32(b, 86, expires);
        put32(b, 90, storage);
        put16(b, 94, 168);
        if (!hours.empty()) {
            put32(b, 96, uint32_t(b.size()));
            b.insert(b.end(), hours.begin(), hours.end());
        }
        z(104, lserver);
        put16(b, 108, country);
        put16(b, 110, codepage);
        return b;
    }
};

const char *const kSendDesc[3] = {"", "B21BB16DWzzWz", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW"};

// The record's words in the accounts layer's form, read back.
struct Stored {
    int status;
    std::string comment, home, full, wksta, script;
    uint32_t flags = 0, priv = 0, units = 0;
    std::vector<unsigned char> hours;
};
Stored stored(const char *name) {
    Stored r{};
    UserInfoBuffer b{};
    r.status = acc_userget(name, 2, &b);
    if (r.status)
        return r;
    auto str = [&](int w) {
        const char *t = acc_recstr(&b, b.base, w);
        return std::string(t ? t : "");
    };
    r.comment = str(UR_COMMENT);
    r.home = str(UR_HOME_DIR);
    r.full = str(UR_FULL_NAME);
    r.wksta = str(UR_WORKSTATIONS);
    r.script = str(UR_SCRIPT_PATH);
    r.flags = acc_recword(b.base, UR_FLAGS);
    r.priv = acc_recword(b.base, UR_PRIV);
    r.units = acc_recword(b.base, UR_UNITS_PER_WEEK);
    if (const char *h = acc_recstr(&b, b.base, UR_LOGON_HOURS))
        r.hours.assign(h, h + 21);
    acc_buffree(&b);
    return r;
}

// Adds and changes over the "uapi" fixture; "bob" is removed after each test.
class UserWrite : public UserApi {
protected:
    UserModals0 policy{};
    void SetUp() override {
        UserApi::SetUp();
        ASSERT_EQ(acc_modalsget(0, &policy), 0);
    }
    void TearDown() override {
        acc_userdel("bob");
        acc_modalsset(0, &policy);
        UserApi::TearDown();
    }
    void min_length(uint32_t n) {
        UserModals0 m = policy;
        m.min_passwd_len = n;
        ASSERT_EQ(acc_modalsset(0, &m), 0);
    }
    // API 54 (with_length false) or 113.
    int add(const Sent &r, int level, uint16_t encrypt = 0, bool with_length = true,
            uint16_t pwlen = 0) {
        Bytes p;
        add16(p, uint16_t(level));
        add16(p, encrypt);
        if (with_length)
            add16(p, pwlen);
        RapCall c(&user, with_length ? 113 : 54, with_length ? "WsTWW" : "WsTW",
                  level == 1 || level == 2 ? kSendDesc[level] : kSendDesc[2], p,
                  with_length ? user_add2 : user_add, 0, r.pack(level == 1 ? 1 : 2));
        return c.status;
    }
    // API 57 (with_length false) or 114: the whole record (field 0) or one field's data.
    int set(const std::string &name, int level, int field, const Bytes &data, uint16_t encrypt = 0,
            bool with_length = true, uint16_t pwlen = 0) {
        Bytes p;
        addtext(p, name);
        add16(p, uint16_t(level));
        add16(p, uint16_t(field));
        add16(p, encrypt);
        if (with_length)
            add16(p, pwlen);
        RapCall c(&user, with_length ? 114 : 57, with_length ? "zWsTPWW" : "zWsTPW",
                  level == 1 ? kSendDesc[1] : kSendDesc[2], p,
                  with_length ? user_setinfo2 : user_setinfo, 0, data);
        return c.status;
    }
    static Bytes text(const std::string &s) {
        Bytes b;
        addtext(b, s);
        return b;
    }
    static Bytes word(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
};

// The password field an encrypted request carries: the LM one-way form encrypted with the
// session key (none here: zeros).
Bytes encrypted(const char *pw) {
    uint8_t nt[16], lm[16], key[16] = {};
    fixture::owfs(pw, nt, lm);
    Bytes out(16);
    SystemFunction016(lm, key, out.data());
    return out;
}

TEST_F(UserWrite, AddClearPasswordKeepsBothForms) {
    for (bool with_length : {false, true}) {
        for (int level : {1, 2}) {
            Sent r;
            r.clear("Bob-pw12");
            r.comment = "comm";
            r.home = "C:\\HOME\\BOB";
            r.full = "Bob Full";
            ASSERT_EQ(add(r, level, 0, with_length), 0) << level << with_length;
            Stored s = stored("bob");
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(s.comment, "comm");
            EXPECT_EQ(s.home, "C:\\HOME\\BOB");
            EXPECT_EQ(s.flags, 0x201u);
            // A level 1 record has no full name of its own.
            EXPECT_EQ(s.full, level == 2 ? "Bob Full" : "bob");
            // An absent logon-hours bitmap allows every hour.
            EXPECT_EQ(s.hours, std::vector<unsigned char>(21, 0xFF));
            EXPECT_EQ(logon("bob", "Bob-pw12", false), 0u) << level << with_length;
            EXPECT_EQ(logon("bob", "Bob-pw12", true), 0u) << level << with_length;
            EXPECT_EQ(acc_userdel("bob"), 0);
        }
    }
    // An encrypted password carries only the LM form.
    Sent r;
    r.password = encrypted("Bob-pw12");
    ASSERT_EQ(add(r, 2, 1, true, 8), 0);
    EXPECT_EQ(logon("bob", "Bob-pw12", true), 0u);
    EXPECT_NE(logon("bob", "Bob-pw12", false), 0u);
}

TEST_F(UserWrite, AddRefusalsLeaveNoAccount) {
    min_length(4);
    struct Case {
        const char *what;
        int level;
        Sent rec;
        int status;
    };
    auto rec = [](auto change) {
        Sent r;
        r.clear("Bob-pw12");
        change(r);
        return r;
    };
    const Case cases[] = {
        {"level 3", 3, rec([](Sent &) {}), 124},
        {"level 0", 0, rec([](Sent &) {}), 124},
        {"priv 2", 1, rec([](Sent &r) { r.priv = 2; }), 87},
        {"priv 3", 1, rec([](Sent &r) { r.priv = 3; }), 87},
        {"15-character password", 1, rec([](Sent &r) { r.clear("Abcdefghijklmn5"); }), 87},
        {"16 bytes without a NUL", 1, rec([](Sent &r) { r.clear("Abcdefghijklmno6"); }), 87},
        {"short password", 1, rec([](Sent &r) { r.clear("abc"); }), 2245},
        {"empty password", 1, rec([](Sent &r) { r.clear(""); }), 2245},
        {"no script bit", 1, rec([](Sent &r) { r.flags = 0x200; }), 87},
        {"locked", 1, rec([](Sent &r) { r.flags = 0x211; }), 87},
        {"home required, none", 1, rec([](Sent &r) { r.flags = 0x209; }), 87},
        {"bad name", 1, rec([](Sent &r) { r.name = "a*b"; }), 2202},
        {"empty name", 1, rec([](Sent &r) { r.name = ""; }), 2202},
        {"comment 257", 1, rec([](Sent &r) { r.comment = "x"; }), 0},
        {"home on D:", 1, rec([](Sent &r) { r.home = "D:\\HOME"; }), 87},
        {"relative home", 1, rec([](Sent &r) { r.home = "home"; }), 87},
        {"auth flags 0x80", 2, rec([](Sent &r) { r.auth = 0x80; }), 87},
        {"guest with operator bit", 2, rec([](Sent &r) {
             r.priv = 0;
             r.auth = 1;
         }),
         87},
        {"full name 49", 2, rec([](Sent &) {}), 0},
        {"nine workstations", 2, rec([](Sent &r) { r.wksta = "W1 W2 W3 W4 W5 W6 W7 W8 W9"; }), 87},
        {"bad workstation", 2, rec([](Sent &r) { r.wksta = "W1 W*2"; }), 87},
        {"bad logon server", 2, rec([](Sent &r) { r.lserver = "SERVER"; }), 87},
    };
    std::string c257(257, 'c'), f49(49, 'f'), w128(128, 'w');
    for (const Case &k : cases) {
        Sent r = k.rec;
        int want = k.status;
        if (strcmp(k.what, "comment 257") == 0) {
            r.comment = c257.c_str();
            want = 87;
        } else if (strcmp(k.what, "full name 49") == 0) {
            r.full = f49.c_str();
            want = 87;
        }
        EXPECT_EQ(add(r, k.level), want) << k.what;
        EXPECT_EQ(stored(r.name.empty() ? "bob" : r.name.c_str()).status, 2221) << k.what;
    }
    Sent r = rec([](Sent &) {});
    r.wksta = w128.c_str();
    EXPECT_EQ(add(r, 2), 87);
    EXPECT_EQ(stored("bob").status, 2221);
    // An empty clear password passes the handler only with "password not required"; the
    // library then applies the policy's minimum itself.
    r = rec([](Sent &x) {
        x.clear("");
        x.flags = 0x221;
    });
    EXPECT_EQ(add(r, 1), 2244);
    min_length(0);
    EXPECT_EQ(add(r, 1), 0);
    EXPECT_EQ(stored("bob").status, 0);
}

TEST_F(UserWrite, AddFieldsOfLevel2) {
    Sent r;
    r.clear("Bob-pw12");
    r.script = "logon.cmd";
    r.wksta = " wks01,WKS02\tWKS03 ";
    r.lserver = "\\\\*";
    r.hours = Bytes(21, 0);
    r.hours[0] = 0x0F;
    ASSERT_EQ(add(r, 2), 0);
    Stored s = stored("bob");
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.wksta, "wks01,WKS02,WKS03");
    EXPECT_EQ(s.script, "LOGON.CMD"); // the canonical form
    Bytes want = r.hours;
    ImportLogonHours(want.data());
    EXPECT_EQ(s.hours, std::vector<unsigned char>(want.begin(), want.end()));
}

TEST_F(UserWrite, SetSingleFields) {
    EXPECT_EQ(set("uapi", 2, 7, text("new comment")), 0);
    EXPECT_EQ(stored("uapi").comment, "new comment");
    EXPECT_EQ(set("uapi", 1, 6, text("C:\\ELSEWHERE")), 0);
    EXPECT_EQ(stored("uapi").home, "C:\\ELSEWHERE");
    EXPECT_EQ(set("uapi", 2, 14, text("A,B")), 0);
    EXPECT_EQ(stored("uapi").wksta, "A,B");
    EXPECT_EQ(set("uapi", 2, 8, word(0x221)), 0);
    EXPECT_EQ(stored("uapi").flags, 0x221u);
    Bytes hours(21, 0xF0);
    EXPECT_EQ(set("uapi", 2, 20, hours), 0);
    Stored s = stored("uapi");
    EXPECT_EQ(s.units, 168u);
    ImportLogonHours(hours.data());
    EXPECT_EQ(s.hours, std::vector<unsigned char>(hours.begin(), hours.end()));

    // Refused fields change nothing.
    struct Case {
        std::string name;
        int level, field;
        Bytes data;
        int status;
    } cases[] = {
        {std::string(21, 'u'), 2, 7, text("x"), 2221},
        {"", 2, 7, text("x"), 2221},
        {"uapi", 3, 7, text("x"), 124},
        {"uapi", 2, 1, text("x"), 87},  // the name is not changed
        {"uapi", 2, 4, text("x"), 87},  // nor the password age
        {"uapi", 1, 11, text("x"), 87}, // a level 2 field at level 1
        {"uapi", 2, 8, word(0x211), 87},
        {"uapi", 2, 8, word(0x220), 87},
        {"uapi", 2, 10, Bytes{1, 0, 0, 0}, 87}, // operator bits never by one field
        {"uapi", 2, 5, word(2), 87},            // another privilege than the account's
        {"uapi", 2, 7, text(std::string(257, 'c')), 87},
        {"uapi", 2, 14, text("W1 W2 W3 W4 W5 W6 W7 W8 W9"), 87},
        {"uapi", 2, 20, Bytes(20, 0), 87}, // logon hours cut short
        {"nosuchuser", 2, 7, text("x"), 2221},
    };
    for (const Case &k : cases)
        EXPECT_EQ(set(k.name, k.level, k.field, k.data), k.status)
            << k.name << " " << k.level << " " << k.field;
    s = stored("uapi");
    EXPECT_EQ(s.comment, "new comment");
    EXPECT_EQ(s.flags, 0x221u);
    EXPECT_EQ(s.wksta, "A,B");
}

// The limits of a workstation list and of the logon-hours bitmap, on both sides of each.
TEST_F(UserWrite, WorkstationListAndHoursLimits) {
    // Eight names of 15 characters with single blanks: 127 characters, the longest list.
    std::string eight;
    for (int i = 0; i < 8; i++)
        eight +=
            (i ? " " : "") + std::string("WKSTATION0000") + char('0' + i / 10) + char('0' + i % 10);
    ASSERT_EQ(eight.size(), 127u);
    std::string joined = eight;
    std::replace(joined.begin(), joined.end(), ' ', ',');
    struct Case {
        std::string list;
        int status;
        std::string stored;
    } cases[] = {
        {eight, 0, joined},
        {" " + eight, 87, joined},                      // 128 characters
        {eight.substr(0, 111) + " W9 W10", 87, joined}, // nine names within 127
        {"A,,B", 0, "A,B"},
        {"WKSTATIONLONG016", 87, "A,B"}, // a 16-character name
        {"", 0, ""},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(set("uapi", 2, 14, text(k.list)), k.status) << k.list;
        EXPECT_EQ(stored("uapi").wksta, k.stored) << k.list;
    }
    // Logon hours: exactly 21 bytes; fewer are refused and change nothing.
    Bytes none(21, 0);
    EXPECT_EQ(set("uapi", 2, 20, none), 0);
    EXPECT_EQ(stored("uapi").hours, std::vector<unsigned char>(21, 0));
    for (size_t n : {1u, 8u, 20u})
        EXPECT_EQ(set("uapi", 2, 20, Bytes(n, 0xFF)), 87) << n;
    EXPECT_EQ(stored("uapi").hours, std::vector<unsigned char>(21, 0));
    Bytes all(21, 0xFF);
    EXPECT_EQ(set("uapi", 2, 20, all), 0);
    EXPECT_EQ(stored("uapi").hours, std::vector<unsigned char>(21, 0xFF));
}

TEST_F(UserWrite, SetPassword) {
    // Fourteen blanks: nothing changes.
    EXPECT_EQ(set("uapi", 1, 3, text(std::string(14, ' '))), 0);
    EXPECT_EQ(logon("uapi", "Uapi-pw1", false), 0u);
    // A clear change keeps both forms, by one field and in a whole record.
    EXPECT_EQ(set("uapi", 1, 3, text("Uapi-pw2"), 0, false), 0);
    EXPECT_EQ(logon("uapi", "Uapi-pw2", false), 0u);
    EXPECT_EQ(logon("uapi", "Uapi-pw2", true), 0u);
    EXPECT_NE(logon("uapi", "Uapi-pw1", false), 0u);
    Sent r;
    r.name = "uapi";
    r.clear("Uapi-pw3");
    r.comment = "whole";
    r.home = "C:\\USERS\\UAPI";
    r.script = "go.cmd";
    EXPECT_EQ(set("uapi", 1, 0, r.pack(1)), 0);
    EXPECT_EQ(stored("uapi").comment, "whole");
    EXPECT_EQ(logon("uapi", "Uapi-pw3", false), 0u);
    EXPECT_EQ(logon("uapi", "Uapi-pw3", true), 0u);
    // An encrypted change writes the LM form; the encrypted no-change marker writes nothing.
    EXPECT_EQ(set("uapi", 2, 3, encrypted("UAPI-PW4"), 1, true, 8), 0);
    EXPECT_EQ(logon("uapi", "UAPI-PW4", true), 0u);
    EXPECT_EQ(set("uapi", 2, 3, encrypted(std::string(14, ' ').c_str()), 1, true, 14), 0);
    EXPECT_EQ(logon("uapi", "UAPI-PW4", true), 0u);
    // Too short for the policy: a clear one, and an encrypted one by its given length.
    min_length(6);
    EXPECT_EQ(set("uapi", 2, 3, text("abc")), 2245);
    EXPECT_EQ(set("uapi", 2, 3, encrypted("ABCDEFG"), 1, true, 3), 2245);
    EXPECT_EQ(set("uapi", 2, 3, text("Uapi-pw1234567")), 0);
    EXPECT_EQ(set("uapi", 2, 3, text("Uapi-pw12345678")), 87);
    EXPECT_EQ(logon("uapi", "Uapi-pw1234567", false), 0u);
}

TEST_F(UserWrite, SetWholeRecordKeepsPrivilege) {
    Sent r;
    r.name = "uapi";
    r.clear(std::string(14, ' ')); // no change
    r.comment = "changed";
    r.priv = 2; // the account is a user: refused, nothing written
    EXPECT_EQ(set("uapi", 2, 0, r.pack(2)), 87);
    EXPECT_EQ(stored("uapi").comment, "a comment");
    r.priv = 1;
    r.full = "Full Name";
    EXPECT_EQ(set("uapi", 2, 0, r.pack(2)), 0);
    Stored s = stored("uapi");
    EXPECT_EQ(s.comment, "changed");
    EXPECT_EQ(s.full, "Full Name");
    EXPECT_EQ(logon("uapi", "Uapi-pw1", false), 0u); // the marker kept the password
}

// "zb16b16W(W)": the user, the old and the new 16-byte field, the encrypted flag.
Bytes pwparams(const std::string &name, const Bytes &old, const Bytes &now, uint16_t encrypted,
               bool extra) {
    Bytes p;
    addtext(p, name);
    p.insert(p.end(), old.begin(), old.end());
    p.insert(p.end(), now.begin(), now.end());
    add16(p, encrypted);
    if (extra)
        add16(p, 0);
    return p;
}
Bytes field16(const char *s) {
    Bytes b(16, 0);
    memcpy(b.data(), s, strnlen(s, 16));
    return b;
}

TEST_F(UserWrite, PasswordChange) {
    auto change = [&](const std::string &name, const Bytes &old, const Bytes &now, uint16_t enc,
                      bool ii) {
        return RapCall(&user, ii ? 115 : 58, ii ? "zb16b16WW" : "zb16b16W", "",
                       pwparams(name, old, now, enc, ii), ii ? user_passwordset2 : user_passwordset,
                       0)
            .status;
    };
    // A clear change stores both forms of the new password.
    EXPECT_EQ(change("uapi", field16("Uapi-pw1"), field16("Uapi-pw2"), 0, true), 0);
    EXPECT_EQ(logon("uapi", "Uapi-pw2", false), 0u);
    EXPECT_EQ(logon("uapi", "Uapi-pw2", true), 0u);
    EXPECT_NE(logon("uapi", "Uapi-pw1", false), 0u);
    // Refusals change nothing.
    min_length(6);
    struct Case {
        std::string name;
        const char *old, *now;
        int status;
    } cases[] = {
        {std::string(21, 'u'), "Uapi-pw2", "Uapi-pw3", 87},
        {"", "Uapi-pw2", "Uapi-pw3", 87},
        {"nosuchuser", "Uapi-pw2", "Uapi-pw3", 2221},
        {"uapi", "Uapi-pw2", "abc", 2245},
        {"uapi", "Wrong-pw", "Uapi-pw3", 86},
    };
    for (const Case &k : cases)
        EXPECT_EQ(change(k.name, field16(k.old), field16(k.now), 0, false), k.status) << k.name;
    EXPECT_EQ(logon("uapi", "Uapi-pw2", false), 0u);
    // Encrypted: each LM form encrypted with the other; only the LM form is stored.
    uint8_t ont[16], olm[16], nnt[16], nlm[16];
    fixture::owfs("Uapi-pw2", ont, olm);
    fixture::owfs("Uapi-pw3", nnt, nlm);
    Bytes a(16), c(16);
    SystemFunction012(olm, nlm, a.data());
    SystemFunction012(nlm, olm, c.data());
    EXPECT_EQ(change("uapi", a, c, 1, false), 0);
    EXPECT_EQ(logon("uapi", "Uapi-pw3", true), 0u);
    EXPECT_NE(logon("uapi", "Uapi-pw3", false), 0u);
}

TEST_F(UserWrite, ModalsSet) {
    auto setm = [&](uint16_t level, uint16_t field, const Bytes &data) {
        Bytes p;
        add16(p, level);
        add16(p, field);
        return RapCall(&user, 111, "WsTP", level == 1 ? "Wz" : "WDDDWW", p, user_modalsset, 0, data)
            .status;
    };
    auto rec0 = [](uint16_t minlen, uint32_t maxage, uint32_t minage) {
        Bytes b(18, 0);
        put16(b, 0, minlen);
        put32(b, 2, maxage);
        put32(b, 6, minage);
        put32(b, 10, 0xFFFFFFFF);
        put16(b, 14, 3);
        return b;
    };
    EXPECT_EQ(setm(0, 0, rec0(5, 10 * 86400, 86400)), 0);
    UserModals0 m{};
    ASSERT_EQ(acc_modalsget(0, &m), 0);
    EXPECT_EQ(m.min_passwd_len, 5u);
    EXPECT_EQ(m.max_passwd_age, 10u * 86400);
    EXPECT_EQ(m.min_passwd_age, 86400u);
    EXPECT_EQ(m.password_hist_len, 3u);
    // One field: the rest stays.
    EXPECT_EQ(setm(0, 1, word(7)), 0);
    EXPECT_EQ(setm(0, 5, word(2)), 0);
    ASSERT_EQ(acc_modalsget(0, &m), 0);
    EXPECT_EQ(m.min_passwd_len, 7u);
    EXPECT_EQ(m.password_hist_len, 2u);
    EXPECT_EQ(m.max_passwd_age, 10u * 86400);
    struct Case {
        uint16_t level, field;
        Bytes data;
        int status;
    } cases[] = {
        {0, 0, rec0(5, 86400, 2 * 86400), 87}, // max age below min age
        {0, 0, rec0(5, 3600, 0), 87},          // max age below a day
        {0, 2, Bytes{0x10, 0x0E, 0, 0}, 87},   // one field, the same rule
        {0, 6, word(1), 87},
        {1, 3, word(3), 87},
        {1, 1, word(1), 87}, // no such role
        {2, 0, rec0(5, 10 * 86400, 86400), 124},
    };
    for (const Case &k : cases)
        EXPECT_EQ(setm(k.level, k.field, k.data), k.status) << k.level << " " << k.field;
    ASSERT_EQ(acc_modalsget(0, &m), 0);
    EXPECT_EQ(m.min_passwd_len, 7u);
    EXPECT_EQ(m.max_passwd_age, 10u * 86400);
    // The controller stays primary.
    EXPECT_EQ(setm(1, 1, word(3)), 0);
    UserModals1 r{};
    ASSERT_EQ(acc_modalsget(1, &r), 0);
    EXPECT_EQ(r.role, 3u);
    lmfree(r.primary);
}

// The global groups of a user by name, as the accounts layer lists them.
std::set<std::string> groups_of(const char *name) {
    UserInfoBuffer b{};
    uint32_t count = 0, total = 0;
    std::set<std::string> out;
    if (acc_usergroups(name, 0, 4000, &b, &count, &total) != 0)
        return out;
    for (uint32_t i = 0; i < count; i++)
        out.insert(reinterpret_cast<const char *>(b.base + get32(b.base + 4 * i)));
    acc_buffree(&b);
    return out;
}

TEST_F(UserWrite, SetGroups) {
    // "zWsTW" with the "B21BN" header and N "B21" names; count is the parameter's entry count.
    auto setg = [&](const std::string &name, uint16_t level, uint16_t count,
                    const std::vector<std::string> &groups) {
        Bytes p;
        addtext(p, name);
        add16(p, level);
        add16(p, count);
        Bytes d(24, 0);
        memcpy(d.data(), name.data(), name.size() < 20 ? name.size() : 20);
        put16(d, 22, uint16_t(groups.size()));
        for (const std::string &g : groups) {
            Bytes e(21, 0);
            memcpy(e.data(), g.data(), g.size() < 21 ? g.size() : 21);
            d.insert(d.end(), e.begin(), e.end());
        }
        return RapCall(&user, 109, "zWsTW", "B21BN", p, user_setgroups, 0, d, 8, "B21").status;
    };
    const std::set<std::string> start = groups_of("uapi");
    ASSERT_EQ(start, (std::set<std::string>{"Domain Users"}));
    EXPECT_EQ(setg("uapi", 0, 2, {"Domain Users", "Domain Admins"}), 0);
    EXPECT_EQ(groups_of("uapi"), (std::set<std::string>{"Domain Users", "Domain Admins"}));
    struct Case {
        std::string name;
        uint16_t level, count;
        std::vector<std::string> groups;
        int status;
    } cases[] = {
        {"uapi", 1, 1, {"Domain Users"}, 124},
        {"uapi", 0, 2, {"Domain Users"}, 87}, // N differs from the entry count
        {"uapi", 0, 1, {"Domain Users", "Domain Admins"}, 87},
        {"uapi", 0, 1, {std::string(21, 'g')}, 2220},
        {"uapi", 0, 1, {""}, 2220},
        {"uapi", 0, 1, {"nosuchgroup"}, 2220},
        {"uapi", 0, 1, {"Guest"}, 2220}, // a user, not a group
        {"nosuchuser", 0, 1, {"Domain Users"}, 2221},
    };
    for (const Case &k : cases)
        EXPECT_EQ(setg(k.name, k.level, k.count, k.groups), k.status)
            << k.name << " " << k.level << " " << k.count;
    EXPECT_EQ(groups_of("uapi"), (std::set<std::string>{"Domain Users", "Domain Admins"}));
    EXPECT_EQ(setg("uapi", 0, 1, {"Domain Users"}), 0);
    EXPECT_EQ(groups_of("uapi"), start);
}

// ---- Password and challenge checks ------------------------------------------------------

// API 146: the 62-byte block holds the name at 0, the clear password at 22 and the workstation
// at 46.
RapCall validate(SesUser *u, const std::string &name, const std::string &pw, const char *ws,
                 uint16_t buflen = 400, uint16_t level = 1, uint16_t w5 = 1) {
    Bytes p;
    add16(p, level);
    Bytes block(62, 0);
    memcpy(block.data(), name.data(), name.size() < 21 ? name.size() : 21);
    memcpy(block.data() + 22, pw.data(), pw.size() < 24 ? pw.size() : 24);
    memcpy(block.data() + 46, ws, strnlen(ws, 16));
    p.insert(p.end(), block.begin(), block.end());
    add16(p, 0);
    add16(p, w5);
    add16(p, buflen);
    add16(p, 0);
    add16(p, 0);
    return RapCall(u, 146, "Wb62WWrLhWW", "WB21BWDWWDDDDDDDzzzD", p, user_validate2, 400);
}

TEST_F(UserWrite, ValidatePassword) {
    RapCall c = validate(&user, "uapi", "Uapi-pw1", "WKS01");
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.req.rap_entries, 1u);
    Bytes s = c.stream();
    ASSERT_GE(s.size(), 78u);
    EXPECT_EQ(get16(s.data()), 0);                                      // code
    EXPECT_STREQ(reinterpret_cast<const char *>(s.data() + 2), "uapi"); // eff_name
    EXPECT_EQ(get16(s.data() + 24), 1);                                 // priv
    EXPECT_LT(get32(s.data() + 50), 86400u);                            // password age
    std::string computer = c.text(s, 62), domain = c.text(s, 66);
    EXPECT_EQ(computer.substr(0, 2), "\\\\");
    EXPECT_EQ(domain, std::string(SeAccountDomainName.Buffer, SeAccountDomainName.Length));
    EXPECT_EQ(c.text(s, 70), "go.cmd");
    EXPECT_EQ(get32(s.data() + 74), 0u); // the status
    EXPECT_EQ(c.total(), 78 + computer.size() + domain.size() + 6 + 3);
    // The size alone for a receive length of 0.
    RapCall none = validate(&user, "uapi", "Uapi-pw1", "WKS01", 0);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.total(), c.total());
    EXPECT_EQ(none.datalen(), 0u);

    // A wrong password: 5, every field zero, the strings empty.
    RapCall bad = validate(&user, "uapi", "Wrong-pw", "WKS01");
    EXPECT_EQ(bad.status, 5);
    ASSERT_EQ(bad.req.rap_entries, 1u);
    Bytes b = bad.stream();
    EXPECT_EQ(get16(b.data()), 5);
    for (size_t at : {24, 26, 34, 38, 42, 46, 50, 54, 58})
        EXPECT_EQ(get16(b.data() + at), 0) << at;
    EXPECT_EQ(bad.text(b, 62), "");
    EXPECT_EQ(bad.text(b, 70), "");
    EXPECT_NE(get32(b.data() + 74), 0u);
    EXPECT_EQ(bad.total(), 81);

    EXPECT_EQ(validate(&user, "uapi", "Uapi-pw1", "W*1").status, 5);
    EXPECT_EQ(validate(&user, "uapi", "Uapi-pw1", "WKS01", 400, 2).status, 124);
    EXPECT_EQ(validate(&user, "uapi", "Uapi-pw1", "WKS01", 400, 1, 0).status, 124);
}

TEST_F(UserWrite, ChallengeResponse) {
    uint8_t nt[16], lm[16], chal[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    fixture::owfs("Uapi-pw1", nt, lm);
    Bytes resp(24);
    SystemFunction008(chal, lm, resp.data());
    auto check = [&](const std::string &name, const Bytes &r) {
        Bytes p;
        addtext(p, name);
        p.insert(p.end(), r.begin(), r.end());
        p.insert(p.end(), chal, chal + 8);
        return RapCall(&user, 159, "zb24b8", "", p, user_checkresponse, 0).status;
    };
    EXPECT_EQ(check("uapi", resp), 0);
    Bytes wrong = resp;
    wrong[0] ^= 1;
    EXPECT_EQ(check("uapi", wrong), rap_downlevelerror(int(NtStatusToApiStatus(0xC000006A))));
    EXPECT_EQ(check(std::string(21, 'u'), resp), 87);
    EXPECT_EQ(check("", resp), 87);
}

} // namespace
