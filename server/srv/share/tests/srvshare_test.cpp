// Share administration over a scratch root: the real share database, ACL store and print model
// (over a print driver double), a request of the system's own subject, and control messages and
// mailslot announcements recorded instead of sent.
#include "srvshare/srvshare.h"
#include "prdriver_double.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/mailslot.h"
#include "core/ntstring.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "srvprint/print.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "svc/spipe.h"
#include "srvsmb/srvmain.h"
#include "svr5/stropts.h"
#include "tasks/task.h"
#include "testsupport/support.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

// Control messages go down a stream pipe whose far end the test reads. No task waits for an
// answer there, so a question to ozk.ctrl finds it silent.
int ctl = -1;
struct Sent {
    int type;
    std::string payload;
};
// The messages written since the last call.
std::vector<Sent> sent_messages() {
    std::vector<Sent> out;
    for (;;) {
        struct pollfd p = {ctl, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            break;
        unsigned char head[CTRLMSG_SIZE];
        if (spipereadall(ctl, head, CTRLMSG_SIZE) != 0)
            break;
        CtrlMessage m;
        CtrlMessage_unpack(head, &m);
        std::string payload(size_t(m.length), 0);
        if (m.length && spipereadall(ctl, payload.data(), m.length) != 0)
            break;
        out.push_back({m.type, payload});
    }
    return out;
}

} // namespace

namespace {

// The three objects of share administration, each granting World the mask.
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

// The ACE count of the descriptor stored for path, -1 when none is.
int ace_count(const std::string &path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0, type = 0;
    if (VapfFetchSD(path.c_str(), &sd, &len, &type) != 0 || !sd)
        return -1;
    BOOLEAN present = 0, dflt = 0;
    PACL acl = nullptr;
    int n = -1;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &acl, &dflt) == 0 && present && acl)
        n = acl->AceCount;
    lmfree(sd);
    return n;
}

class SrvShare : public ::testing::Test {
protected:
    static inline std::string msroot;

    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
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
        std::string none = ozktest::fresh_dir("fsaddon");
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n[psi]\npsaddonpath = " +
                                ozktest::root_path("addon/psaddon") + "\n");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        ASSERT_TRUE(SepVariableInitialization());
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(AclOpen(2), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
        static PSI_libinit_t inits[] = {fake_init, nullptr};
        PSI_init(inits);
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ctl = fds[0];
        srv_pipefd = fds[1];
        msroot = ozktest::root_path("mailslot");
        std::filesystem::create_directories(msroot);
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
        // An empty share database.
        SHAREENTRY e{};
        std::vector<std::string> names;
        while (Share_read_next(&e) == 1)
            names.push_back(e.sharename);
        for (auto &n : names)
            Share_delete_sharename(n.c_str());
        fake = Fake{};
        PrintModelReset();
        sent_messages();
        shm_put32(Scnts + SC_KEEPADMINISTRATIVESHARES, 1);
        shm_put32(Scnts + SC_MAKEUNIXDIRECTORIESONSHARE, 1);
        shm_put32(Scnts + SC_SERVERTYPE, 0x3);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        shm_put32(Scnts + SC_UNIXDIRECTORYPERMS, 0775);
        grant_admin(0x1F);
        ses.dialect = &row;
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
        task_SetSStructPtr(nullptr);
        PrintModelReset();
    }

    int add(const char *name, uint16_t type, const char *path, uint32_t *pe = nullptr,
            const char *remark = nullptr, uint16_t perm = 0x7F) {
        ShareAddRequest r{};
        memcpy(r.name, name, strnlen(name, sizeof r.name));
        r.type = type;
        r.path = const_cast<char *>(path);
        r.remark = const_cast<char *>(remark);
        r.perm = perm;
        r.maxuses = 0xFFFF;
        return srvshare_add(&req, &r, 2, pe, 0);
    }
    bool read(const char *name, SHAREENTRY *e) { return Share_read_sharename(name, e) == 1; }
    int count_shares() {
        SHAREENTRY e{};
        int n = 0;
        while (Share_read_next(&e) == 1)
            n++;
        return n;
    }
    // A disk share whose path is a scratch directory, as "C:" and its DOS form.
    std::string dospath(const std::string &unix) {
        std::string d = "C:" + unix;
        for (auto &c : d)
            if (c == '/')
                c = '\\';
        return d;
    }
};

TEST_F(SrvShare, AddChecksInOrderAndWritesNothingOnRefusal) {
    std::string dir = dospath(scratch);
    std::string long128(129, 'x'), long48(49, 'r');
    struct {
        const char *name;
        uint16_t type;
        const char *path;
        const char *remark;
        int want;
        uint32_t index;
    } cases[] = {
        {"DOCS", 0, nullptr, nullptr, 87, 8},              // disk share without a path
        {"ADMIN$", 0, dir.c_str(), nullptr, 87, 8},        // ADMIN$ takes no path
        {"IPC$", 0, "", nullptr, 87, 3},                   // IPC$ is no disk share
        {"OTHER", 3, nullptr, nullptr, 87, 1},             // only IPC$ is an IPC share
        {"IPC$", 3, "C:\\x", nullptr, 87, 8},              // IPC$ has no path
        {"DOCS", 0, long128.c_str(), nullptr, 87, 8},      // path too long
        {"DOCS", 0, dir.c_str(), long48.c_str(), 87, 4},   // remark too long
        {"ABCDEFGHIJKLM", 0, dir.c_str(), nullptr, 87, 1}, // 13 characters
        {".", 0, dir.c_str(), nullptr, 87, 1},
        {"..", 0, dir.c_str(), nullptr, 87, 1},
        {"A:B", 0, dir.c_str(), nullptr, 87, 1},
        {"A\\B", 0, dir.c_str(), nullptr, 87, 1},
        {"DOCS", 0, "D:\\x", nullptr, 2116, 0}, // no D$ share
        {"DOCS", 0, "\\x", nullptr, 2116, 0},   // not a drive path
        {"DOCS", 2, "COM1", nullptr, 2119, 0},
        {"DOCS", 7, "x", nullptr, 87, 0},
    };
    for (auto &c : cases) {
        uint32_t pe = 0;
        EXPECT_EQ(add(c.name, c.type, c.path, &pe, c.remark), c.want) << c.name << " " << c.type;
        EXPECT_EQ(pe, c.index) << c.name << " " << c.type;
    }
    EXPECT_EQ(count_shares(), 0);
    // Refused before anything else when the caller may not administer shares.
    grant_admin(0);
    EXPECT_EQ(add("ABCDEFGHIJKLM", 0, nullptr), 65);
    EXPECT_EQ(count_shares(), 0);
}

TEST_F(SrvShare, DiskSharesAndTheConnectDescriptor) {
    uint32_t pe = 0;
    ASSERT_EQ(add("admin$", 0, nullptr, &pe), 0);
    SHAREENTRY e{};
    ASSERT_TRUE(read("ADMIN$", &e));
    EXPECT_STREQ(e.physname, scratch.c_str());
    EXPECT_EQ(e.perm & 0x40, 0x40);
    EXPECT_EQ(ace_count("/$SHARE/connect/ADMIN$"), 4);

    ASSERT_EQ(add("Docs", 0, dospath(scratch).c_str(), nullptr, "the docs"), 0);
    ASSERT_TRUE(read("DOCS", &e));
    EXPECT_STREQ(e.sharename, "DOCS");
    EXPECT_STREQ(e.physname, scratch.c_str());
    EXPECT_STREQ(e.remark, "the docs");
    EXPECT_EQ(ace_count("/$SHARE/connect/DOCS"), 5);
    EXPECT_EQ(add("DOCS", 0, dospath(scratch).c_str()), 2118);

    // A drive share other than C carries the paths below it.
    std::string sub = scratch + "/sub";
    mkdir(sub.c_str(), 0755);
    ASSERT_EQ(add("D$", 0, dospath(scratch).c_str()), 0);
    ASSERT_EQ(add("SUB", 0, "d:\\sub"), 0);
    ASSERT_TRUE(read("SUB", &e));
    EXPECT_STREQ(e.physname, sub.c_str());
    EXPECT_EQ(ace_count("/$SHARE/connect/D$"), 4);

    // A file is no share path.
    ASSERT_TRUE(ozktest::write_file(scratch + "/file", "x"));
    EXPECT_EQ(add("FILE", 0, dospath(scratch + "/file").c_str()), 2116);
}

// A new disk share's name while the print driver answers the question whether a queue of that
// name exists: unless the driver says it has no such class, the name counts as a queue's, 2318
// while the spooler runs; with the spooler down the add goes on. Never the internal error 2140.
TEST_F(SrvShare, PrintDriverAnswersForADiskShareName) {
    std::string path = dospath(scratch);
    struct {
        int classinfo_errno;
        bool spooler_down;
        int want;
    } cases[] = {
        {20000, false, 2318}, // the scheduler could not be asked
        {0, false, 2318},     // a failure without a reason
        {20015, false, 0},    // no such class
        {20000, true, 0},     {0, true, 0}, {20015, true, 0},
    };
    int n = 0;
    for (auto &c : cases) {
        fake.classinfo_errno = c.classinfo_errno;
        fake.spooler_down = c.spooler_down;
        std::string name = "NEWDISK" + std::to_string(n++);
        EXPECT_EQ(add(name.c_str(), 0, path.c_str()), c.want)
            << c.classinfo_errno << (c.spooler_down ? " spooler down" : "");
        SHAREENTRY e{};
        EXPECT_EQ(read(name.c_str(), &e), c.want == 0) << name;
    }
}

TEST_F(SrvShare, MissingDirectoriesAreMadeOnlyWhenAllowed) {
    struct passwd *w = getpwnam("lmworld");
    ASSERT_NE(w, nullptr);
    uid_t lmworld = w->pw_uid;
    std::string missing = scratch + "/made";
    shm_put32(Scnts + SC_MAKEUNIXDIRECTORIESONSHARE, 0);
    EXPECT_EQ(add("MADE", 0, dospath(missing).c_str()), 2116);
    EXPECT_FALSE(std::filesystem::exists(missing));
    shm_put32(Scnts + SC_MAKEUNIXDIRECTORIESONSHARE, 1);
    ASSERT_EQ(add("MADE", 0, dospath(missing).c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(missing.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    // The group is the file system's (it carries the DOS attributes).
    EXPECT_EQ(st.st_uid, lmworld);
}

TEST_F(SrvShare, IpcShare) {
    ASSERT_EQ(add("IPC$", 3, nullptr), 0);
    SHAREENTRY e{};
    ASSERT_TRUE(read("IPC$", &e));
    EXPECT_EQ(e.type, 3);
    EXPECT_STREQ(e.physname, "");
    EXPECT_EQ(ace_count("/$SHARE/connect/IPC$"), 5);
}

TEST_F(SrvShare, PrinterSharesHideAndComeBack) {
    fake.classes["laserq"] = {"P1"};
    const std::string browse = "\\MAILSLOT\\BROWSE";
    int slot = -1;
    ASSERT_EQ(DosMakeMailslot(browse.c_str(), 400, 4096, &slot), 0);
    ASSERT_EQ(add("LASER", 1, "laserq", nullptr, "office"), 0);
    SHAREENTRY e{};
    ASSERT_TRUE(read("LASER", &e));
    EXPECT_EQ(e.type, 1);
    EXPECT_STREQ(e.physname, "laserq");
    EXPECT_EQ(e.priority, 20);
    EXPECT_EQ(e.stoptime, 1439);
    EXPECT_STREQ(e.parameters, "COPIES=1 EJECT=AUTO BANNER=YES");
    EXPECT_EQ(e.perm & 0x0106, 0x0006);
    // The first printer share makes this a print server and tells the browser.
    EXPECT_EQ(shm_get32(Scnts + SC_SERVERTYPE) & 0x200, 0x200u);
    char msg[16] = {};
    uint16_t got = 0, next = 0, prio = 0;
    ASSERT_EQ(DosReadMailslot(slot, msg, &got, &next, &prio, 0), 0);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(msg[0], 102);

    // The live queue takes no second share.
    EXPECT_EQ(add("LASER2", 1, "laserq"), 2117);

    // Settings the administrator changed survive a delete and a new share of the queue.
    strcpy(e.separator, "sep.txt");
    e.priority = 5;
    ASSERT_EQ(Share_write_entry(&e, 0), 1);
    sent_messages();
    ASSERT_EQ(srvshare_remove("laser", 0), 0);
    std::vector<Sent> mcp_log = sent_messages();
    ASSERT_FALSE(read("LASER", &e));
    ASSERT_TRUE(read("LASERQ", &e));
    EXPECT_EQ(e.perm & 0x0100, 0x0100);
    ASSERT_EQ(mcp_log.size(), 1u);
    EXPECT_EQ(mcp_log[0].type, _mcp_DELSHARE);
    EXPECT_EQ(mcp_log[0].payload, std::string("LASER", 6));
    // Deleted twice: not found.
    EXPECT_EQ(srvshare_remove("LASER", 0), 2310);
    EXPECT_EQ(srvshare_remove("LASERQ", 0), 2310);

    ASSERT_EQ(add("PRINTER", 1, "laserq"), 0);
    ASSERT_TRUE(read("PRINTER", &e));
    EXPECT_STREQ(e.separator, "sep.txt");
    EXPECT_EQ(e.priority, 5);
    EXPECT_EQ(e.perm & 0x0100, 0);
    EXPECT_FALSE(read("LASERQ", &e));
    // The bit was already set: nothing more announced.
    EXPECT_NE(DosReadMailslot(slot, msg, &got, &next, &prio, 0), 0);
    DosDeleteMailslot(slot);

    // A disk share may not take a queue's name; a queue that does not exist is no share.
    EXPECT_EQ(add("LASERQ", 0, dospath(scratch).c_str()), 2318);
    EXPECT_EQ(add("NOQ", 1, "noqueue"), 2150);
    fake.spooler_down = true;
    EXPECT_EQ(add("NOQ", 1, "noqueue"), 2161);
}

TEST_F(SrvShare, DeleteChecks) {
    ASSERT_EQ(add("IPC$", 3, nullptr), 0);
    ASSERT_EQ(add("ADMIN$", 0, nullptr), 0);
    char *copy = nullptr;
    EXPECT_EQ(srvshare_delcheck("ipc$", 0, &copy), 50);
    EXPECT_EQ(srvshare_delcheck("Admin$", 0, &copy), 50);
    EXPECT_EQ(srvshare_delcheck("", 0, &copy), 87);
    EXPECT_EQ(srvshare_delcheck("NOSUCH", 0, &copy), 2310);
    EXPECT_EQ(copy, nullptr);
    shm_put32(Scnts + SC_KEEPADMINISTRATIVESHARES, 0);
    grant_admin(0);
    EXPECT_EQ(srvshare_delcheck("IPC$", 0, &copy), 65);
    grant_admin(0x1F);
    ASSERT_EQ(srvshare_delcheck("ipc$", 0, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "IPC$");
    EXPECT_EQ(srvshare_delete(&copy), 0);
    EXPECT_EQ(copy, nullptr);
    SHAREENTRY e{};
    EXPECT_FALSE(read("IPC$", &e));
    EXPECT_EQ(ace_count("/$SHARE/connect/IPC$"), -1);
}

TEST_F(SrvShare, InformationAndLinks) {
    ASSERT_EQ(add("DOCS", 0, dospath(scratch).c_str(), nullptr, "r", 0x01), 0);
    SHAREENTRY *e = nullptr;
    ASSERT_EQ(srvshare_getentry("docs", 2, &e), 0);
    ASSERT_NE(e, nullptr);
    ShareInfoRecord rec;
    // ozk.ctrl silent: no uses reported.
    ASSERT_EQ(srvshare_info(&req, 2, &rec, e), 0);
    EXPECT_STREQ(rec.name, "DOCS");
    EXPECT_EQ(rec.type, 0u);
    EXPECT_STREQ(rec.remark, "r");
    EXPECT_EQ(rec.perm, 0x09u);
    EXPECT_EQ(rec.curuses, 0u);
    EXPECT_EQ(rec.path, dospath(scratch));
    EXPECT_EQ(rec.passwd, nullptr);
    srvshare_infofree(&rec);
    EXPECT_EQ(mcp_getlinks(&req, "DOCS"), 0xFFFF);
    std::vector<Sent> asked = sent_messages();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].type, _mcp_GETLINKS);
    EXPECT_EQ(asked[1].payload, std::string("DOCS", 5));
    ASSERT_EQ(srvshare_info(&req, 0, &rec, e), 0);
    EXPECT_EQ(rec.remark, nullptr);
    EXPECT_EQ(rec.path, nullptr);
    srvshare_infofree(&rec);
    Share_se_free(e);

    EXPECT_EQ(srvshare_getentry("DOCS", 3, &e), 124);
    EXPECT_EQ(srvshare_getentry("NOSUCH", 1, &e), 2310);
    grant_admin(0);
    EXPECT_EQ(srvshare_getentry("DOCS", 2, &e), 65);
    ASSERT_EQ(srvshare_getentry("DOCS", 1, &e), 0);
    Share_se_free(e);

    uint16_t type = 0xFF;
    EXPECT_EQ(srvshare_checkdevice(&req, dospath(scratch).c_str(), &type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(srvshare_checkdevice(&req, "C:\\nowhere", &type), 2311);
    EXPECT_EQ(srvshare_checkdevice(&req, "E:\\x", &type), 2311);
}

// A crash at any change of the store while a printer share is hidden leaves the share readable
// under its old name or its new one, never under neither.
TEST_F(SrvShare, HidingAPrinterShareNeverLosesIt) {
    fake.classes["laserq"] = {"P1"};
    ASSERT_EQ(add("LASER", 1, "laserq"), 0);
    SHAREENTRY first{};
    ASSERT_TRUE(read("LASER", &first));
    bool finished = false;
    for (long n = 1; n < 60 && !finished; n++) {
        Share_delete_sharename("LASERQ");
        ASSERT_EQ(Share_write_entry(&first, 0), 1);
        Share_close();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Share_open(0);
            BlobFaultSetLimit(n);
            _exit(srvshare_remove("LASER", 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(Share_open(0), 1);
        SHAREENTRY e{};
        bool old = read("LASER", &e), hidden = read("LASERQ", &e);
        EXPECT_TRUE(old || hidden) << "change " << n;
        if (WEXITSTATUS(status) == 0) {
            finished = true;
            EXPECT_FALSE(old);
            EXPECT_TRUE(hidden);
        } else {
            ASSERT_EQ(WEXITSTATUS(status), BLOB_FAULT_EXIT) << "change " << n;
        }
    }
    EXPECT_TRUE(finished);
}

} // namespace
