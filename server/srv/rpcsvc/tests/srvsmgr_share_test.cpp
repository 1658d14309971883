// srvsvc share managers over a real share database and ACL store: the reply records of
// NetrShareGetInfo, the checks and changes of NetrShareSetInfo, and adding and deleting shares,
// directly, through a deletion handle and through the handle's rundown.
#include "prdriver_double.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/ntsd.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvshare/ssenum.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "srvsvc/srvsvc.h"
#include "srvshare/srvshare.h"
#include "tasks/task.h"
#include "testsupport/support.h"

// The server main's task records, which the share core refers to.
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using namespace srvsvc;

// The share-administration objects, each granting World the mask.
void grant_admin(ACCESS_MASK mask) {
    // Rewrites all three objects together, so a test can take rights away midway with a smaller
    // mask. SetUp puts 0x1F back before the next test.
    for (const char *obj : {"SrvsvcFile", "SrvsvcShareAdminInfo", "SrvsvcSharePrintInfo"}) {
        char path[300];
        RtlCreateApiPathBuffer(path, "Server", obj);
        std::vector<uint8_t> dacl = sectest::acl({{0, 0, mask, SeWorldSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        std::vector<uint8_t> rel = sectest::self_relative(abs.get());
        // The old descriptor goes first, so that the new one replaces it. The result is not
        // checked, since there may be nothing stored yet.
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0), 0u) << path;
    }
}

// The segment, the share database and the ACL store are opened once and shared by all tests of the
// suite. SetUp therefore has to bring back every piece of that state a test may have changed:
// shares, print double, switches and rights.
class ShareManagers : public ::testing::Test {
protected:
    static inline int ctl = -1;

    static void SetUpTestSuite() {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        std::string dir = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dir);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        std::filesystem::create_directories(ozktest::root_path("addon/psaddon"));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n[psi]\npsaddonpath = " +
                                ozktest::root_path("addon/psaddon") + "\n");
        // An empty add-on directory and a library path that does not exist. Both keys are set
        // before FSI_init, so it finds no outside file system to load.
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        ASSERT_TRUE(SepVariableInitialization());
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(AclOpen(2), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
        static PSI_libinit_t inits[] = {fake_init, nullptr}; // a print system without printers
        PSI_init(inits);
        // Control messages go down a pipe nobody answers: questions to ozk.ctrl find it silent.
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        // This end stays open for the whole suite although no test reads it. If it were closed,
        // writing a control message to the other end would fail instead of going unanswered.
        ctl = fds[0];
        srv_pipefd = fds[1];
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }

    unsigned char replybuf[256] = {};
    SmbSession ses{};
    SmbRequest req{};
    DialectRow row{"NT LM 0.12", 5, 0x39, 0, "NT LANMAN 1.0"};
    SesUser user{};
    std::string scratch;

    void SetUp() override {
        SHAREENTRY e{};
        std::vector<std::string> names;
        // The names are collected first and deleted in a second loop, so the database does not
        // change under the running Share_read_next scan.
        while (Share_read_next(&e) == 1)
            names.push_back(e.sharename);
        for (auto &n : names)
            Share_delete_sharename(n.c_str());
        fake = Fake{};
        PrintModelReset();
        // Written before every test because the segment outlives them: GetInfoRecords, for one,
        // turns mixed case off.
        shm_put32(Scnts + SC_KEEPADMINISTRATIVESHARES, 1);
        shm_put32(Scnts + SC_MAKEUNIXDIRECTORIESONSHARE, 1);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        grant_admin(0x1F);
        ses.dialect = &row;
        // The managers get no caller as an argument. They find it through the running task: the
        // request leads to the session, the session to its current user, and user.ctx decides the
        // access checks. Changing user.ctx is enough to act as someone else.
        user.ctx = SeSystemSubject;
        ses.curuser = &user;
        req.reply = replybuf;
        req.replysize = sizeof replybuf;
        req.session = &ses;
        req.flags2 = 0x0001;
        task_SetSStructPtr(&req);
        scratch = ozktest::fresh_dir("shared");
        srvshare_sethome(scratch.c_str());
    }
    void TearDown() override {
        // The request is a member of the fixture, so the task must drop its pointer before the
        // fixture is destroyed.
        task_SetSStructPtr(nullptr);
        PrintModelReset();
    }

    // A disk share added through the manager at level 2.
    uint32_t add(const char *name, const std::string &unix, const char *remark = "") {
        // The manager expects a DOS path, so "/tmp/pub" is passed as "C:\tmp\pub".
        std::string dos = "C:" + unix;
        for (auto &c : dos)
            if (c == '/')
                c = '\\';
        SHARE_INFO_2 r{};
        r.shi2_netname = const_cast<char *>(name);
        r.shi2_type = 0;
        r.shi2_remark = const_cast<char *>(remark);
        // All bits set means no limit. The database holds it as 0xFFFF, the value
        // SetInfoChecksAndChanges reads back.
        r.shi2_max_uses = 0xFFFFFFFF;
        r.shi2_path = dos.data();
        SHARE_INFO info{};
        info.ShareInfo2 = &r;
        uint32_t pe = 0;
        return srvsmgr::NetrShareAdd(nullptr, 2, &info, &pe);
    }
    // Asks the share database itself, past the managers and their access checks, so the answer
    // does not depend on the rights granted at that point.
    bool exists(const char *name) {
        SHAREENTRY *e = Share_se_alloc();
        bool found = Share_read_sharename(name, e) == 1;
        Share_se_free(e);
        return found;
    }
};

TEST_F(ShareManagers, GetInfoRecords) {
    std::string dir = scratch + "/pub";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(add("PUB", dir, "the public files"), 0u);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 0); // paths come back upper case
    std::string up = "C:" + dir;
    // Builds the expected reply path with the same rule, backslashes and upper case. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (auto &c : up)
        c = c == '/' ? '\\' : (char)toupper((unsigned char)c);

    SHARE_INFO info{};
    // Looked up in lower case: the name matches in any case, and the reply carries the stored
    // spelling.
    ASSERT_EQ(srvsmgr::NetrShareGetInfo(nullptr, (char *)"pub", 2, &info), 0u);
    SHARE_INFO_2 *r = info.ShareInfo2;
    EXPECT_STREQ(r->shi2_netname, "PUB");
    EXPECT_STREQ(r->shi2_remark, "the public files");
    EXPECT_STREQ(r->shi2_path, up.c_str()) << "disk paths in DOS form";
    // The stored 0xFFFF is widened to 32 bits here. NetrShareEnum does not do this and returns
    // 0xFFFF for the same share.
    EXPECT_EQ(r->shi2_max_uses, 0xFFFFFFFFu) << "no limit";
    EXPECT_EQ(r->shi2_current_uses, 0xFFFFu) << "ozk.ctrl could not be asked";
    EXPECT_EQ(r->shi2_permissions, 0u);
    EXPECT_EQ(r->shi2_passwd, nullptr);
    lmfree(r);

    info = {};
    ASSERT_EQ(srvsmgr::NetrShareGetInfo(nullptr, (char *)"PUB", 502, &info), 0u);
    SHARE_INFO_502 *s = info.ShareInfo502;
    ASSERT_NE(s->shi502_security_descriptor, nullptr);
    // The reserved field carries the length of the descriptor. A self-relative descriptor starts
    // with a 20-byte header, so anything smaller could not be one.
    ASSERT_GE(s->shi502_reserved, 20u);
    auto *b = reinterpret_cast<unsigned char *>(s);
    // The descriptor must lie behind the fixed record in the same allocation, because the caller
    // releases everything with the single lmfree below.
    EXPECT_GE(s->shi502_security_descriptor, b + sizeof(SHARE_INFO_502)) << "one block";
    uint16_t control;
    // The control word is at offset 2 of the descriptor, behind the revision byte and a filler
    // byte. It is copied out because the address need not be aligned. The mask 0x800C is 0x8000
    // for self-relative plus 4 and 8 for a DACL that is present or defaulted.
    memcpy(&control, s->shi502_security_descriptor + 2, 2);
    EXPECT_EQ(control & ~0x800C, 0) << "no bits outside self-relative and the DACL's";
    lmfree(s);

    // Level 3 is unknown, a wildcard makes the name itself invalid, and level 1005 succeeds
    // without returning a record. So a caller must test the pointer and not only the status.
    struct Row {
        const char *name;
        uint32_t level, want;
    } rows[] = {{"PUB", 3, 124}, {"NOSUCH", 1, 2310}, {"a*b", 1, 87}, {"PUB", 1005, 0}};
    for (const Row &w : rows) {
        info = {};
        EXPECT_EQ(srvsmgr::NetrShareGetInfo(nullptr, (char *)w.name, w.level, &info), w.want)
            << w.name << " " << w.level;
        EXPECT_EQ(info.ShareInfo0, nullptr) << w.name << " " << w.level;
    }
    grant_admin(0x1); // level 2 needs the right to read share details, level 1 does not
    info = {};
    // The refusal is 65 here, while NetrShareEnum answers 5 for the same missing right at level 2.
    EXPECT_EQ(srvsmgr::NetrShareGetInfo(nullptr, (char *)"PUB", 2, &info), 65u);
    ASSERT_EQ(srvsmgr::NetrShareGetInfo(nullptr, (char *)"PUB", 1, &info), 0u);
    EXPECT_EQ(info.ShareInfo1->shi1_type, 0u);
    lmfree(info.ShareInfo1);
}

TEST_F(ShareManagers, SetInfoChecksAndChanges) {
    ASSERT_EQ(add("PUB", scratch, "old"), 0u);
    ASSERT_EQ(add("C$", scratch), 0u);
    SHARE_INFO_1006 none = {0};
    SHARE_INFO_1006 ten = {10};
    // One character more than the longest remark allowed, 256.
    std::string long_remark(257, 'r');
    SHARE_INFO_1004 remark = {(char *)"new"}, too_long = {long_remark.data()};
    std::vector<uint8_t> dacl = sectest::acl({{0, 0, 0x1F01FF, SeWorldSid}});
    sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
    std::vector<uint8_t> sd = sectest::self_relative(abs.get());
    SHARE_INFO_1501 on_admin = {uint32_t(sd.size()), sd.data()};
    // A complete copy of the valid descriptor. Only the length given with it, 8, is wrong, so the
    // refusal can come from nothing but that length.
    std::vector<uint8_t> bad(sd);
    SHARE_INFO_1501 short_sd = {8, bad.data()};
    // The index is the parameter-error value after the call. It is set to 77 beforehand, so 77 in
    // a row means that the manager left it alone. A refused setting reports its level less 1000: 4
    // for 1004 and 501 for 1501. Missing info reports 0xFFFFFFFF.
    struct Row {
        const char *what, *name;
        uint32_t level;
        SHARE_INFO info;
        uint32_t status, index;
    } rows[] = {
        {"max uses 0 changes nothing", "PUB", 1006, {.ShareInfo1006 = &none}, 0, 77},
        {"null info", "PUB", 1004, {}, 87, 0xFFFFFFFF},
        {"level without a setting", "PUB", 0, {.ShareInfo1004 = &remark}, 124, 0},
        {"remark past 256", "PUB", 1004, {.ShareInfo1004 = &too_long}, 87, 4},
        {"descriptor on C$", "C$", 1501, {.ShareInfo1501 = &on_admin}, 87, 501},
        {"descriptor shorter than its length", "PUB", 1501, {.ShareInfo1501 = &short_sd}, 87, 501},
        {"no such share", "NOSUCH", 1004, {.ShareInfo1004 = &remark}, 2310, 77},
        {"empty name", "", 1004, {.ShareInfo1004 = &remark}, 87, 77},
    };
    for (Row &w : rows) {
        uint32_t pe = 77;
        EXPECT_EQ(srvsmgr::NetrShareSetInfo(nullptr, (char *)w.name, w.level, &w.info, &pe),
                  w.status)
            << w.what;
        EXPECT_EQ(pe, w.index) << w.what;
    }
    SHAREENTRY *e = nullptr;
    // The statuses alone would not show a half-applied change, so the stored entry is read: the
    // remark and the limit are still those from the add, also after the accepted request for 0
    // uses.
    ASSERT_EQ(srvshare_getentry("PUB", 0, &e), 0);
    EXPECT_STREQ(e->remark, "old");
    EXPECT_EQ(e->maxusers, 0xFFFF);
    Share_se_free(e);

    SHARE_INFO info{.ShareInfo1004 = &remark};
    // The error index is optional: a null pointer is accepted.
    EXPECT_EQ(srvsmgr::NetrShareSetInfo(nullptr, (char *)"pub", 1004, &info, nullptr), 0u);
    info.ShareInfo1006 = &ten;
    EXPECT_EQ(srvsmgr::NetrShareSetInfo(nullptr, (char *)"pub", 1006, &info, nullptr), 0u);
    ASSERT_EQ(srvshare_getentry("PUB", 0, &e), 0);
    EXPECT_STREQ(e->remark, "new");
    EXPECT_EQ(e->maxusers, 10);
    Share_se_free(e);

    grant_admin(0x1); // no right to change shares
    // The info still holds the limit of 10 that was accepted a moment ago, so the missing right is
    // the only difference between the two calls.
    EXPECT_EQ(srvsmgr::NetrShareSetInfo(nullptr, (char *)"pub", 1006, &info, nullptr), 65u);
}

TEST_F(ShareManagers, AddAndDelete) {
    ASSERT_EQ(add("ONE", scratch), 0u);
    EXPECT_TRUE(exists("ONE"));
    SHARE_INFO null_info{};
    EXPECT_EQ(srvsmgr::NetrShareAdd(nullptr, 2, &null_info, nullptr), 87u);
    SHARE_INFO_1 one = {(char *)"ONE1", 0, (char *)""};
    SHARE_INFO level1{.ShareInfo1 = &one};
    EXPECT_EQ(srvsmgr::NetrShareAdd(nullptr, 1, &level1, nullptr), 124u)
        << "only levels 2 and 502 carry what a share needs";
    unsigned char junk[8] = {1, 0, 4, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string dos = "C:" + scratch;
    SHARE_INFO_502 r502{};
    r502.shi502_netname = (char *)"BADSD";
    r502.shi502_path = dos.data();
    // Eight bytes cannot hold even the 20-byte header of a descriptor. The add must fail as a
    // whole, with the index of the descriptor setting and without leaving a share behind.
    r502.shi502_reserved = sizeof junk;
    r502.shi502_security_descriptor = junk;
    SHARE_INFO level502{.ShareInfo502 = &r502};
    uint32_t pe = 0;
    EXPECT_EQ(srvsmgr::NetrShareAdd(nullptr, 502, &level502, &pe), 87u);
    EXPECT_EQ(pe, 501u);
    EXPECT_FALSE(exists("BADSD"));
    // Deleting also matches the name in any case. The second call finds nothing and answers 2310,
    // so a repeated delete is an error and not a silent success.
    EXPECT_EQ(srvsmgr::NetrShareDel(nullptr, (char *)"one", 0), 0u);
    EXPECT_FALSE(exists("ONE"));
    EXPECT_EQ(srvsmgr::NetrShareDel(nullptr, (char *)"one", 0), 2310u);

    // Start and commit: the handle comes back null.
    ASSERT_EQ(add("TWO", scratch), 0u);
    void *handle = nullptr;
    ASSERT_EQ(srvsmgr::NetrShareDelStart(nullptr, (char *)"two", 0, &handle), 0u);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(exists("TWO")) << "nothing is deleted before the commit";
    // The commit takes the address of the handle so that it can set it to null once the share is
    // gone.
    EXPECT_EQ(srvsmgr::NetrShareDelCommit(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(exists("TWO"));

    // A started deletion that is never committed is carried out by the rundown.
    ASSERT_EQ(add("THREE", scratch), 0u);
    ASSERT_EQ(srvsmgr::NetrShareDelStart(nullptr, (char *)"three", 0, &handle), 0u);
    // The rundown gets the handle by value and cannot clear the variable, which keeps an old value
    // until the next step overwrites it.
    srvsmgr::ShareDelRundown(handle);
    EXPECT_FALSE(exists("THREE"));

    // Any non-null value will do: the null found afterwards must then have been written by the
    // refused start.
    handle = &handle;
    EXPECT_EQ(srvsmgr::NetrShareDelStart(nullptr, (char *)"nosuch", 0, &handle), 2310u);
    EXPECT_EQ(handle, nullptr) << "a refused start gives no handle";
    EXPECT_EQ(srvsmgr::NetrShareDelStart(nullptr, (char *)"IPC$", 0, &handle), 50u);
}

// ozk.ctrl's connection counts: PUB has two trees, a record with a name too long is dropped.
const McpReply *links_ask(int type, const McpPiece *) {
    // Both objects are static because the caller reads the reply after this function has returned,
    // and the payload points at the records.
    static unsigned char recs[48];
    static McpReply r;
    if (type != _mcp_GETALLLINKS)
        return nullptr;
    memset(recs, 0, sizeof recs);
    // Each record is 24 bytes: the count at 0, the name length at 4 and 16 bytes of name at 8. The
    // first says two trees for PUB. The second starts at 24 and also names PUB, with count 9 and
    // length 17; if it were not dropped, PUB would not show 2.
    recs[0] = 2;
    recs[4] = 3;
    memcpy(recs + 8, "PUB", 3);
    recs[24] = 9;
    recs[28] = 17; // longer than a name can be
    memcpy(recs + 32, "PUB", 3);
    r = McpReply{};
    r.length = sizeof recs;
    r.payload = recs;
    return &r;
}

TEST_F(ShareManagers, EnumLevelsTypesAndParts) {
    // The hook table is shared by the whole program, so a copy is kept and put back at the end of
    // the test.
    SsEnumMcp saved = ssenum_mcp;
    ssenum_mcp.ask = links_ask;
    ASSERT_EQ(add("PUB", scratch, "the public files"), 0u);
    ASSERT_EQ(add("DATA$", scratch), 0u);
    ASSERT_EQ(add("ZED", scratch), 0u);
    // The level 502 container is used for every level, since the containers differ only in the
    // type Buffer points to. A caller asking for another level has to cast Buffer to that level's
    // record.
    auto enumerate = [](uint32_t level, uint32_t prefmax, uint32_t *resume, uint32_t *total,
                        SHARE_INFO_502_CONTAINER *c) {
        SHARE_ENUM_STRUCT info{};
        info.Level = level;
        info.ShareInfo.Level502 = c;
        return srvsmgr::NetrShareEnum(nullptr, &info, prefmax, total, resume);
    };
    SHARE_INFO_502_CONTAINER c{};
    uint32_t total = 0, resume = 0;
    ASSERT_EQ(enumerate(502, 0xFFFFFFFF, &resume, &total, &c), 0u);
    ASSERT_EQ(c.EntriesRead, 3u);
    EXPECT_EQ(total, 3u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < c.EntriesRead; i++) {
        const SHARE_INFO_502 &r = c.Buffer[i];
        names.push_back(r.shi502_netname);
        EXPECT_EQ(r.shi502_max_uses, 0xFFFFu) << "no limit stays 65535 in the list";
        EXPECT_EQ(r.shi502_passwd, nullptr);
        ASSERT_NE(r.shi502_security_descriptor, nullptr) << r.shi502_netname;
        uint16_t control;
        memcpy(&control, r.shi502_security_descriptor + 2, 2);
        EXPECT_EQ(control & ~0x800C, 0);
        EXPECT_EQ(RtlLengthSecurityDescriptor(r.shi502_security_descriptor), r.shi502_reserved);
        // The trailing "$" makes a share hidden, which shows as the top bit of its type: DATA$
        // gives 0x80000000, the two others 0.
        std::string want = std::string(r.shi502_netname) == "DATA$" ? "hidden" : "plain";
        EXPECT_EQ(r.shi502_type, want == "hidden" ? 0x80000000u : 0u) << r.shi502_netname;
        // A share that the reply does not mention counts as 0. That differs from NetrShareGetInfo
        // with no reply at all, which gives 0xFFFF.
        EXPECT_EQ(r.shi502_current_uses, std::string(r.shi502_netname) == "PUB" ? 2u : 0u);
        EXPECT_EQ(strncmp(r.shi502_path, "C:", 2), 0);
    }
    // The managers promise no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DATA$", "PUB", "ZED"}));
    lmfree(c.Buffer);

    // Level 1 in parts: a preferred length that PUB's record (12 bytes, name and remark in
    // UTF-16) just fills, resumed to the end.
    std::vector<std::string> parts;
    resume = 0;
    uint32_t st = 0;
    // The bound of 5 ends the loop even if the resume handle stops advancing. Three shares need at
    // most three calls when each call returns at least one record.
    for (int i = 0; i < 5; i++) {
        c = {};
        // 54 bytes: the record takes 12, "PUB" with its null 8, and the 16-character remark with
        // its null 34. DATA$ needs 26 and ZED 22, so all three never fit together and at least two
        // calls are needed, whatever the order.
        st = enumerate(1, 12 + 2 * 4 + 2 * 17, &resume, &total, &c);
        for (uint32_t k = 0; k < c.EntriesRead; k++)
            parts.push_back(reinterpret_cast<SHARE_INFO_1 *>(c.Buffer)[k].shi1_netname);
        lmfree(c.Buffer);
        // 234 means that more entries follow and that resume holds the place to go on from. Any
        // other status ends the list.
        if (st != 234)
            break;
    }
    EXPECT_EQ(st, 0u);
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, names);
    c = {};
    resume = 0;
    // One byte cannot hold even the first record. The call fails with 2123 and an empty container,
    // yet total still reports all three shares.
    EXPECT_EQ(enumerate(1, 1, &resume, &total, &c), 2123u);
    EXPECT_EQ(c.EntriesRead, 0u);
    EXPECT_EQ(c.Buffer, nullptr);
    EXPECT_EQ(total, 3u);

    // No container: one of its own, nothing written through null.
    SHARE_ENUM_STRUCT bare{};
    bare.Level = 0;
    ASSERT_EQ(srvsmgr::NetrShareEnum(nullptr, &bare, 0xFFFFFFFF, &total, nullptr), 0u);
    ASSERT_NE(bare.ShareInfo.Level0, nullptr);
    EXPECT_EQ(bare.ShareInfo.Level0->EntriesRead, 3u);
    // Two allocations here: the manager made the container as well. The buffer goes first, because
    // its address is stored in the container.
    lmfree(bare.ShareInfo.Level0->Buffer);
    lmfree(bare.ShareInfo.Level0);

    EXPECT_EQ(enumerate(3, 0xFFFFFFFF, &resume, &total, &c), 124u);
    grant_admin(0x1); // the details of levels 2 and 502 need the right to read them
    EXPECT_EQ(enumerate(2, 0xFFFFFFFF, &resume, &total, &c), 5u);
    ssenum_mcp = saved;
}

// Reading and changing a file's auditing list (the system ACL) through the file-security
// managers: the security privilege alone grants it, whatever the DACL says; without the
// privilege it is refused with 5 while the DACL stays readable by whom the DACL lets.
class FileSecurity : public ShareManagers {
protected:
    // Two users who differ only in the last number of their SID. The file's DACL names the first
    // and not the second.
    std::vector<uint8_t> reader = sectest::sid(5, {21, 1, 2, 3, 1001});
    std::vector<uint8_t> auditor = sectest::sid(5, {21, 1, 2, 3, 1002});
    std::string dacl_text, sacl_text;

    // The file's descriptor: the reader may read it, the auditor is granted nothing.
    void SetUp() override {
        // Has to come first: it removes old shares, creates the scratch directory and makes the
        // system the caller, under whose rights the share and the descriptor below are set up.
        ShareManagers::SetUp();
        std::string dir = scratch + "/aud";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(ozktest::write_file(dir + "/f", "data\n"));
        ASSERT_EQ(add("AUD", dir), 0u);
        std::vector<uint8_t> dacl = sectest::acl({{0, 0, 0x1200A9, reader.data()}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        std::vector<uint8_t> rel = sectest::self_relative(abs.get());
        ASSERT_EQ(put(DACL_SECURITY_INFORMATION, rel), 0u);
        // Keeps the text of the DACL as written, for a test to compare with later. The first call
        // of get overwrites it, so the test takes its own copy before that.
        dacl_text = ozktest::acl_text(reinterpret_cast<PACL>(dacl.data()));
    }
    // Copies the subject into the session's user, so every manager call from here on is checked
    // against it.
    void as(SUBJECT_CONTEXT *subject) { user.ctx = *subject; }
    uint32_t put(uint32_t info, std::vector<uint8_t> sd) {
        // The descriptor is turned into its wire form in place. It is passed by value for that
        // reason: the caller's bytes stay as they were and can be sent again.
        EXPECT_EQ(NtExportSecurityDescriptorInPlace(sd.data()), 0u);
        ADT_SECURITY_DESCRIPTOR r{uint32_t(sd.size()), sd.data()};
        return srvsmgr::NetrpSetFileSecurity(nullptr, (char *)"AUD", (char *)"f", info, &r);
    }
    // The status of a read of info; on success dacl_text and sacl_text hold what came back
    // ("-" for a part that is absent).
    uint32_t get(uint32_t info) {
        ADT_SECURITY_DESCRIPTOR *r = nullptr;
        uint32_t st = srvsmgr::NetrpGetFileSecurity(nullptr, (char *)"AUD", (char *)"f", info, &r);
        // Reset to "?", which matches neither an ACL's text nor "-", so after a refused read a
        // comparison cannot succeed on text left from an earlier one.
        dacl_text = sacl_text = "?";
        if (st != 0) {
            EXPECT_EQ(r, nullptr);
            return st;
        }
        EXPECT_EQ(NtImportSecurityDescriptorInPlace(r->Buffer), 0u);
        BOOLEAN present = 0, defaulted = 0;
        PACL acl = nullptr;
        RtlGetDaclSecurityDescriptor(r->Buffer, &present, &acl, &defaulted);
        // The ACL pointer leads into the reply's buffer, so both texts are made before the buffer
        // is freed.
        dacl_text = present ? ozktest::acl_text(acl) : "-";
        RtlGetSaclSecurityDescriptor(r->Buffer, &present, &acl, &defaulted);
        sacl_text = present ? ozktest::acl_text(acl) : "-";
        lmfree(r->Buffer);
        lmfree(r);
        return st;
    }
};

TEST_F(FileSecurity, TheAuditingListNeedsTheSecurityPrivilege) {
    const std::string dacl = dacl_text;
    std::vector<uint8_t> sacl =
        sectest::acl({{2, 0x40, 0x1, SeWorldSid}, {2, 0x80, 0x2, SeWorldSid}});
    // Holds a system ACL and nothing else: no owner, no group and no DACL. A write of it must
    // leave those parts of the file alone.
    sectest::AbsSD with(nullptr, nullptr, nullptr, false, &sacl);
    std::vector<uint8_t> audit = sectest::self_relative(with.get());
    const std::string want = ozktest::acl_text(reinterpret_cast<PACL>(sacl.data()));

    // The system holds the privilege: the list alone is written and read back.
    ASSERT_EQ(put(SACL_SECURITY_INFORMATION, audit), 0u);
    ASSERT_EQ(get(SACL_SECURITY_INFORMATION), 0u);
    EXPECT_EQ(sacl_text, want);
    EXPECT_EQ(dacl_text, "-") << "only the part asked for";
    ASSERT_EQ(get(DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION), 0u);
    EXPECT_EQ(dacl_text, dacl) << "the DACL kept";
    EXPECT_EQ(sacl_text, want);

    sectest::User plain(reader, {{ozktest::sid(1, {0}), 7}});
    sectest::User priv(auditor, {{ozktest::sid(1, {0}), 7}});
    // Only this user gets the security privilege. Since the DACL does not name it, each user can
    // read exactly one of the two lists.
    priv.token->Privileges[SE_LM_SECURITY] = 3;
    // A request for both lists is all or nothing. It fails for the first user because of the
    // auditing list and for the second because of the DACL, with 5 both times, and no partial
    // reply comes back.
    struct Row {
        const char *who;
        SUBJECT_CONTEXT *subject;
        uint32_t info, status;
    } rows[] = {
        {"no privilege, the list", &plain.subject, SACL_SECURITY_INFORMATION, 5},
        {"no privilege, DACL and list", &plain.subject,
         DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION, 5},
        {"no privilege, the DACL it may read", &plain.subject, DACL_SECURITY_INFORMATION, 0},
        {"the privilege, the list", &priv.subject, SACL_SECURITY_INFORMATION, 0},
        {"the privilege, a DACL it may not read", &priv.subject,
         DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION, 5},
    };
    for (const Row &r : rows) {
        as(r.subject);
        EXPECT_EQ(get(r.info), r.status) << r.who;
        if (r.status == 0 && (r.info & SACL_SECURITY_INFORMATION)) {
            EXPECT_EQ(sacl_text, want) << r.who;
        }
    }

    // Writing: refused without the privilege and nothing changes; granted with it.
    std::vector<uint8_t> other = sectest::acl({{2, 0xC0, 0x1F01FF, SeWorldSid}});
    sectest::AbsSD next(nullptr, nullptr, nullptr, false, &other);
    std::vector<uint8_t> replaced = sectest::self_relative(next.get());
    as(&plain.subject);
    EXPECT_EQ(put(SACL_SECURITY_INFORMATION, replaced), 5u);
    as(&priv.subject);
    EXPECT_EQ(get(SACL_SECURITY_INFORMATION), 0u);
    EXPECT_EQ(sacl_text, want) << "unchanged after the refusal";
    EXPECT_EQ(put(SACL_SECURITY_INFORMATION, replaced), 0u);
    // The descriptor sent has no DACL. If the call were accepted, or carried out in part, the
    // file's DACL could be lost; the final read checks that it is still there.
    EXPECT_EQ(put(DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION, replaced), 5u)
        << "the DACL needs its own right";
    // Back to the system, the one caller here that may read both parts, to compare the final state
    // in a single call.
    as(&SeSystemSubject);
    ASSERT_EQ(get(DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION), 0u);
    EXPECT_EQ(sacl_text, ozktest::acl_text(reinterpret_cast<PACL>(other.data())));
    EXPECT_EQ(dacl_text, dacl);
}

} // namespace
