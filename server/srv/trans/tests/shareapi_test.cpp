// The share handlers of remote administration over a scratch root: the real share database and
// ACL store, each call unpacked, handled and packed as the engine runs it.
#include "srvtrans/shareapi.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "rapcall.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "secstore/share.h"
#include "srvsmb/srvmain.h"
#include "srvshare/srvshare.h"
#include "testsupport/support.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<unsigned char>;

void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void addz(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Grants World the mask on the share-administration objects.
void grant_admin(ACCESS_MASK mask) {
    for (const char *obj : {"SrvsvcFile", "SrvsvcShareAdminInfo", "SrvsvcSharePrintInfo"}) {
        char path[300];
        RtlCreateApiPathBuffer(path, "Server", obj);
        std::vector<uint8_t> dacl = sectest::acl({{0, 0, mask, SeWorldSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        std::vector<uint8_t> rel = sectest::self_relative(abs.get());
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0), 0u) << path;
    }
}

class ShareApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        std::string dir = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dir);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n");
        ASSERT_TRUE(SepVariableInitialization());
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(AclOpen(2), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }

    SesUser user{};

    void SetUp() override {
        SHAREENTRY e{};
        std::vector<std::string> names;
        while (Share_read_next(&e) == 1)
            names.push_back(e.sharename);
        for (auto &n : names)
            Share_delete_sharename(n.c_str());
        grant_admin(0x1F);
        user.ctx = SeSystemSubject;
    }

    // A stored share written directly, as the share core or the print model left it.
    void store(const char *name, uint16_t type, uint16_t perm, const char *remark = "old",
               const char *passwd = "") {
        SHAREENTRY e{};
        snprintf(e.sharename, sizeof e.sharename, "%s", name);
        e.type = type;
        e.perm = perm;
        e.maxusers = 0xFFFF;
        snprintf(e.remark, sizeof e.remark, "%s", remark);
        snprintf(e.physname, sizeof e.physname, "%s", type == 0 ? "/tmp" : "LPT1");
        snprintf(e.passwd, sizeof e.passwd, "%s", passwd);
        ASSERT_EQ(Share_write_new(&e, 0), 1);
    }
    SHAREENTRY stored(const char *name) {
        SHAREENTRY e{};
        EXPECT_EQ(Share_read_sharename(name, &e), 1) << name;
        return e;
    }
    // NetShareSetInfo with a send buffer: a whole record (parmnum 0) or one field's value.
    int setinfo(const char *name, uint16_t level, uint16_t parmnum, Bytes data) {
        Bytes p;
        addz(p, name);
        add16(p, level);
        add16(p, parmnum);
        RapCall c(&user, 2, "zWsTP", level == 1 ? "B13BWz" : "B13BWzWWWzB9B", p, rap_sharesetinfo,
                  0, data);
        return c.status;
    }
    // The level-2 record "B13BWzWWWzB9B": name, pad, type, remark, perm, max uses, current uses,
    // path, password, pad; texts after the fixed 40 bytes.
    static Bytes record2(const char *name, const char *remark, uint16_t perm, uint16_t maxuses) {
        Bytes b(40, 0);
        memcpy(b.data(), name, strnlen(name, 12));
        uint32_t at = 40;
        b[16] = uint8_t(at); // remark pointer
        b[20] = uint8_t(perm);
        b[21] = uint8_t(perm >> 8);
        b[22] = uint8_t(maxuses);
        b[23] = uint8_t(maxuses >> 8);
        addz(b, remark);
        return b;
    }
    static Bytes record1(const char *name, const char *remark) {
        Bytes b(20, 0);
        memcpy(b.data(), name, strnlen(name, 12));
        b[16] = 20;
        addz(b, remark);
        return b;
    }
    static Bytes word(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
    static Bytes text(const std::string &s) {
        Bytes b;
        addz(b, s);
        return b;
    }
};

// The checks before the share is read, and the statuses of a missing or refused share.
TEST_F(ShareApi, SetInfoRefusals) {
    store("DOCS", 0, 0x7F);
    struct {
        const char *name;
        uint16_t level, parmnum;
        Bytes data;
        int want;
    } cases[] = {
        {"DOCS", 3, 0, record2("DOCS", "x", 1, 1), 124},
        {"DOCS", 0, 4, text("x"), 124},
        {"DOCS", 1, 5, word(1), 87}, // level 1 sets only the remark
        {"DOCS", 2, 11, word(1), 87},
        {"DOCS", 2, 1, text("NEWNAME"), 87}, // the name is not changed
        {"DOCS", 2, 3, word(1), 87},
        {"DOCS", 2, 8, text("C:\\x"), 87}, // nor the path
        {"NOSUCH", 2, 4, text("x"), 2310},
        {"DOCS", 2, 4, text(std::string(49, 'r')), 87},
        {"DOCS", 2, 9, text("123456789"), 87},
        {"DOCS", 2, 0, record2("", "x", 1, 1), 87},
        {"DOCS", 2, 0, record2("DOCS", std::string(49, 'r').c_str(), 1, 1), 87},
    };
    for (auto &c : cases)
        EXPECT_EQ(setinfo(c.name, c.level, c.parmnum, c.data), c.want)
            << c.name << " level " << c.level << " parmnum " << c.parmnum;
    SHAREENTRY e = stored("DOCS");
    EXPECT_STREQ(e.remark, "old");
    EXPECT_EQ(e.perm, 0x7F);
    // A share marked deleted is not found; a caller who may not administer shares is refused.
    store("GONE", 0, 0x0101);
    EXPECT_EQ(setinfo("GONE", 2, 4, text("x")), 2310);
    grant_admin(0);
    EXPECT_EQ(setinfo("DOCS", 2, 4, text("new")), 65);
    EXPECT_STREQ(stored("DOCS").remark, "old");
}

TEST_F(ShareApi, SetInfoFields) {
    store("DOCS", 0, 0x7F, "old", "secret");
    // The remark alone; an empty one clears it.
    EXPECT_EQ(setinfo("docs", 2, 4, text("new remark")), 0);
    EXPECT_STREQ(stored("DOCS").remark, "new remark");
    EXPECT_EQ(setinfo("DOCS", 1, 4, text("")), 0);
    EXPECT_STREQ(stored("DOCS").remark, "");
    // Maximum uses; a value shorter than a word changes nothing.
    EXPECT_EQ(setinfo("DOCS", 2, 6, word(5)), 0);
    EXPECT_EQ(stored("DOCS").maxusers, 5);
    EXPECT_EQ(setinfo("DOCS", 2, 6, Bytes{7}), 0);
    EXPECT_EQ(stored("DOCS").maxusers, 5);
    // The password: empty changes nothing, eight blanks clear it, anything else is stored hashed.
    EXPECT_EQ(setinfo("DOCS", 2, 9, text("")), 0);
    EXPECT_STREQ(stored("DOCS").passwd, "secret");
    EXPECT_EQ(setinfo("DOCS", 2, 9, text("        ")), 0);
    EXPECT_STREQ(stored("DOCS").passwd, "");
    EXPECT_EQ(setinfo("DOCS", 2, 9, text("pass")), 0);
    SHAREENTRY e = stored("DOCS");
    EXPECT_EQ(e.passwd_encrypted, 1);
    EXPECT_STRNE(e.passwd, "pass");
    EXPECT_NE(e.passwd[0], 0);
    // The whole record at level 1 changes the remark only; at level 2 also the permissions and
    // the maximum uses (bit 0x08 follows bit 0x01).
    EXPECT_EQ(setinfo("DOCS", 1, 0, record1("DOCS", "one")), 0);
    e = stored("DOCS");
    EXPECT_STREQ(e.remark, "one");
    EXPECT_EQ(e.perm, 0x7F);
    EXPECT_EQ(setinfo("DOCS", 2, 0, record2("DOCS", "two", 0x03, 9)), 0);
    e = stored("DOCS");
    EXPECT_STREQ(e.remark, "two");
    EXPECT_EQ(e.perm, 0x0B);
    EXPECT_EQ(e.maxusers, 9);
    // ADMIN$ keeps its administrative bit.
    store("ADMIN$", 0, 0x7F);
    EXPECT_EQ(setinfo("ADMIN$", 2, 5, word(0x02)), 0);
    EXPECT_EQ(stored("ADMIN$").perm, 0x42);
}

// The client sets the permission bits only: the state byte of a printer share (deletion
// pending, paused) stays as the print model stored it, and a client cannot mark a share deleted.
TEST_F(ShareApi, SetInfoKeepsTheShareState) {
    store("PRN", 1, 0x4000 | 0x7F);
    EXPECT_EQ(setinfo("PRN", 2, 5, word(0x4101)), 0);
    EXPECT_EQ(stored("PRN").perm, 0x4009);
    EXPECT_EQ(setinfo("PRN", 2, 0, record2("PRN", "r", 0x0102, 3)), 0);
    EXPECT_EQ(stored("PRN").perm, 0x4002);
    store("PAUSED", 1, 0x0400 | 0x01);
    EXPECT_EQ(setinfo("PAUSED", 2, 5, word(0x0003)), 0);
    EXPECT_EQ(stored("PAUSED").perm, 0x040B);
    store("DOCS", 0, 0x01);
    EXPECT_EQ(setinfo("DOCS", 2, 5, word(0x0102)), 0);
    EXPECT_EQ(stored("DOCS").perm, 0x0002);
    EXPECT_EQ(setinfo("DOCS", 2, 4, text("still here")), 0);
}

} // namespace

// NetShareEnum over the server-wide share builder: the available count always, records by
// level while the buffer takes them, 234 for part of the list (a buffer of 0: the count alone),
// 124 above level 2, 65 for level 2 without the print-share right.
class ShareEnum : public ShareApi {
protected:
    int call(uint16_t level, uint16_t buflen, RapCall **out) {
        Bytes p;
        add16(p, level);
        add16(p, buflen);
        static const char *desc[] = {"B13", "B13BWz", "B13BWzWWWzB9B", "B13"};
        *out =
            new RapCall(&user, 0, "WrLeh", desc[level > 2 ? 3 : level], p, rap_shareenum, buflen);
        return (*out)->status;
    }
    static uint16_t entries(const RapCall &c) { return RapCall::get16(c.req.tr_param + 4); }
    static uint16_t available(const RapCall &c) { return RapCall::get16(c.req.tr_param + 6); }
};

TEST_F(ShareEnum, LevelsBuffersAndRights) {
    store("DISK", 0, 0x7F, "the disk");
    store("PUB", 0, 0x7F, "public");
    RapCall *c = nullptr;
    ASSERT_EQ(call(1, 400, &c), 0);
    EXPECT_EQ(entries(*c), 2);
    EXPECT_EQ(available(*c), 2);
    Bytes s = c->stream();
    ASSERT_GE(s.size(), 40u);
    std::vector<std::string> names, remarks;
    for (size_t at = 0; at < 40; at += 20) {
        names.emplace_back(reinterpret_cast<const char *>(s.data() + at));
        remarks.push_back(c->text(s, at + 16));
    }
    std::sort(names.begin(), names.end());
    std::sort(remarks.begin(), remarks.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DISK", "PUB"}));
    EXPECT_EQ(remarks, (std::vector<std::string>{"public", "the disk"}));
    delete c;

    ASSERT_EQ(call(0, 0, &c), 234);
    EXPECT_EQ(entries(*c), 0);
    EXPECT_EQ(available(*c), 2);
    delete c;

    EXPECT_EQ(call(3, 400, &c), 124);
    delete c;
    grant_admin(0x1);
    EXPECT_EQ(call(2, 400, &c), 65);
    delete c;
    EXPECT_EQ(call(1, 400, &c), 0) << "levels 0 and 1 need no right";
    delete c;
}
