// The logon state (set, read, refusals that change nothing, clearing), the byte rotation and the
// workstation name.
#include "core/wksta.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

struct Read {
    int rc;
    std::string user, pw, srv, dom, cname;
    uint32_t uid;
};

Read get() {
    char user[LOGON_USERLEN], pw[LOGON_PWLEN + 1] = {}, srv[LOGON_SRVLEN], dom[LOGON_DOMLEN],
                                               cname[LOGON_CNAMELEN];
    Read r;
    r.uid = 99;
    r.rc = logoninfo(user, &r.uid, pw, srv, dom, cname, LOGON_GET);
    r.user = user;
    r.pw = std::string(pw, r.rc == 1 ? LOGON_PWLEN : strlen(pw));
    r.srv = srv;
    r.dom = dom;
    r.cname = cname;
    return r;
}

int set(const char *user, uint32_t uid, const char *pw, const char *srv, const char *dom,
        const char *cname, int extra = 0) {
    return logoninfo(const_cast<char *>(user), &uid, const_cast<char *>(pw),
                     const_cast<char *>(srv), const_cast<char *>(dom), const_cast<char *>(cname),
                     LOGON_SET | extra);
}

void clear() {
    ASSERT_EQ(set("", 0, "", "", "", ""), 0);
}

TEST(LogonState, StartsEmptyAndKeepsWhatIsSet) {
    clear();
    Read e = get();
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.user, "");
    EXPECT_EQ(e.uid, 0u);
    EXPECT_EQ(e.pw, "");

    ASSERT_EQ(set("tuser", 4006, "Secret", "\\\\dc1", "dom", "WS1"), 0);
    Read r = get();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.user, "TUSER");
    EXPECT_EQ(r.uid, 4006u);
    EXPECT_EQ(r.pw, "Secret"); // the password keeps its case
    EXPECT_EQ(r.srv, "\\\\DC1");
    EXPECT_EQ(r.dom, "DOM");
    EXPECT_EQ(r.cname, "WS1");

    // The same user in another case may set again; the one-way form reads back as 16 bytes.
    std::string owf("\x01\x02\x00\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    ASSERT_EQ(set("TUser", 4006, owf.data(), "\\\\DC1", "DOM", "WS1", LOGON_OWF), 0);
    Read o = get();
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.pw, owf);

    // A hash with no zero byte in a buffer of exactly 16 bytes is read within them.
    std::unique_ptr<char[]> bare(new char[16]);
    memset(bare.get(), 0x5A, 16);
    ASSERT_EQ(set("tuser", 4006, bare.get(), "\\\\DC1", "DOM", "WS1", LOGON_OWF), 0);
    EXPECT_EQ(get().pw, std::string(16, '\x5A'));
    clear();
}

TEST(LogonState, RefusalsLeaveTheStateUnchanged) {
    clear();
    ASSERT_EQ(set("tuser", 7, "pw", "\\\\DC1", "DOM", "WS1"), 0);
    struct Row {
        const char *what, *user, *pw, *srv, *dom, *cname;
        int rc;
    } rows[] = {
        {"second user", "other", "pw", "", "", "", 1},
        {"user of 21", "tuseraaaaaaaaaaaaaaaa", "pw", "", "", "", 1},
        {"password of 15", "tuser", "123456789012345", "", "", "", 2203},
        {"logon server of 18", "tuser", "pw", "\\\\SRVAAAAAAAAAAAAA", "", "", 87},
        {"domain of 16", "tuser", "pw", "", "DOMAINAAAAAAAAAA", "", 87},
        {"workstation of 17", "tuser", "pw", "", "", "WSAAAAAAAAAAAAAAA", 87},
    };
    for (auto &r : rows) {
        EXPECT_EQ(set(r.user, 8, r.pw, r.srv, r.dom, r.cname), r.rc) << r.what;
        Read k = get();
        EXPECT_EQ(k.user, "TUSER") << r.what;
        EXPECT_EQ(k.uid, 7u) << r.what;
        EXPECT_EQ(k.pw, "pw") << r.what;
        EXPECT_EQ(k.srv, "\\\\DC1") << r.what;
    }
    clear();
    // Refusals that do not depend on another user being stored.
    EXPECT_EQ(set("tuseraaaaaaaaaaaaaaaa", 1, "pw", "", "", ""), 2202);
    EXPECT_EQ(get().user, "");
    // The longest accepted fields fit exactly.
    EXPECT_EQ(set("tuseraaaaaaaaaaaaaaa", 1, "12345678901234", "\\\\SRVAAAAAAAAAAAA",
                  "DOMAINAAAAAAAAA", "WSAAAAAAAAAAAAAA"),
              0);
    EXPECT_EQ(get().pw, "12345678901234");
    clear();
    EXPECT_EQ(logoninfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
}

TEST(LogonState, ChangeLoggedonPasswordOnlyForTheLoggedOnUser) {
    clear();
    ASSERT_EQ(set("tuser", 7, "old", "\\\\DC1", "DOM", "WS1"), 0);
    EXPECT_EQ(ChangeLoggedonPassword("other", "bad"), 0);
    EXPECT_EQ(get().pw, "old");
    EXPECT_EQ(ChangeLoggedonPassword("TUSER", "new"), 0);
    Read r = get();
    EXPECT_EQ(r.pw, "new");
    EXPECT_EQ(r.dom, "DOM");
    EXPECT_EQ(r.uid, 7u);
    clear();
}

TEST(RotateBits, RoundTripAndFixedPoints) {
    const char *texts[] = {"Secret1", "\x80\x01\xff", "a"};
    for (const char *t : texts) {
        std::string s(t);
        rotatebits(&s[0], 1);
        EXPECT_NE(s, t);
        for (char c : s)
            EXPECT_NE(c, 0);
        rotatebits(&s[0], 0);
        EXPECT_EQ(s, t);
    }
    std::string a = "A"; // 0x41 left: 0x82; right: 0xA0
    rotatebits(&a[0], 1);
    EXPECT_EQ((unsigned char)a[0], 0x82);
    a = "A";
    rotatebits(&a[0], 0);
    EXPECT_EQ((unsigned char)a[0], 0xA0);
    a = "A";
    rotatebits(&a[0], 2);
    EXPECT_EQ(a, "A");
}

TEST(WorkstationName, PreboundTakesThirteenOfTheServerName) {
    int rc = ozktest::run_in_child([] {
        Ini_kadd(INI_LISTENNAME, "ABCDEFGHIJKLMNO");
        Ini_kadd(INI_PREBINDUXREDIR, "yes");
        char buf[17];
        memset(buf, 'z', sizeof buf);
        getwkstaname(buf);
        if (memcmp(buf, "ABCDEFGHIJKLM~X", 15) != 0 || buf[15] || buf[16])
            return 1;
        Ini_kadd(INI_LISTENNAME, "SRV");
        return 0;
    });
    EXPECT_EQ(rc, 0);
    rc = ozktest::run_in_child([] {
        Ini_kadd(INI_LISTENNAME, "SRV");
        Ini_kadd(INI_PREBINDUXREDIR, "yes");
        char buf[17];
        getwkstaname(buf);
        return memcmp(buf, "SRV~X          ", 16) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(WorkstationName, NodeNameAndProcessIdOtherwise) {
    int rc = ozktest::run_in_child([] {
        Ini_kadd(INI_PREBINDUXREDIR, "no");
        char buf[17];
        getwkstaname(buf);
        char want[80];
        char host[64] = {};
        gethostname(host, sizeof host - 1);
        host[9] = 0;
        for (char *p = host; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        snprintf(want, sizeof want, "%s_%u", host, (unsigned)(getpid() % 100000));
        std::string w(want);
        w.resize(15, ' ');
        return std::string(buf, 15) == w && buf[15] == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
