// UNIX permission checks as the user "lmworld" on a scratch tree (as root, which may switch ids).
#include "smbroad_bed.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/fs.h"
#include "srvsmb/sesssetup.h"
#include "srvsmb/unixperm.h"
#include "testsupport/support.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

// Ties one request to one session and one reply buffer, so a refusal shows up both as the return
// value of unixaccess and as a status in that buffer. The users and modes are real, so the
// kernel's own rules apply to the scratch tree.
struct Perm : Bench {
    std::string top;
    unsigned char reply[128] = {};
    SmbRequest req{};
    SmbSession *s = nullptr;
    uid_t uid = 0;
    gid_t gid = 0;

    void SetUp() override {
        // Root is needed because make gives files to other owners and check expects to end with
        // effective ids of 0.
        OZK_REQUIRE_ROOT();
        Bench::SetUp();
        // Shared by all tests in the process; it turns true only after FSI_init, so a setup that
        // stops at an assertion above it is tried again by the next test.
        static bool fsi;
        if (!fsi) {
            // No file-system add-ons or libraries: the built-in UNIX file system.
            std::string none = ozktest::fresh_dir("fsaddon");
            ASSERT_GE(Ini_kadd(INI_FSADDONPATH, none.c_str()), 0);
            ASSERT_GE(Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str()), 0);
            FSI_init();
            fsi = true;
        }
        struct passwd *pw = getpwnam("lmworld");
        ASSERT_NE(pw, nullptr);
        // getpwnam returns static storage that a later lookup may overwrite, so the ids are copied
        // out at once.
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        // mkdtemp replaces the X's in place, hence a writable array and not a string literal.
        char tmpl[] = "/tmp/unixperm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        // mkdtemp creates the directory as 0700 for root; without search permission here lmworld
        // could reach nothing below, and rows expecting access would fail.
        chmod(top.c_str(), 0755);
        s = connect();
        ASSERT_NE(s->curuser->ctx.Token, nullptr); // the anonymous user: lmworld
        req.reply = reply;
        req.replysize = sizeof reply;
        req.session = s;
        // unixaccess takes only a path record and a type, so the request with its session and
        // reply buffer is registered here beforehand.
        task_SetSStructPtr(&req);
    }
    void TearDown() override {
        task_SetSStructPtr(nullptr);
        // top stays empty when SetUp stops before mkdtemp, and then there is no tree to remove.
        if (!top.empty()) {
            ASSERT_EQ(system(("rm -rf '" + top + "'").c_str()), 0);
        }
        Bench::TearDown();
    }
    // Creates a file, directory ('d') or FIFO ('p') and returns its full path; the parent
    // directory must already exist.
    std::string make(const std::string &rel, mode_t mode, uid_t owner, gid_t group,
                     char kind = 'f') {
        std::string p = top + "/" + rel;
        bool made = kind == 'd'   ? mkdir(p.c_str(), mode) == 0
                    : kind == 'p' ? mkfifo(p.c_str(), mode) == 0
                                  : ozktest::write_file(p, "data", mode);
        EXPECT_TRUE(made) << p;
        EXPECT_EQ(chown(p.c_str(), owner, group), 0);
        // The creation mode is cut by the umask: with 022 a FIFO asked for as 0666 would come out
        // as 0644 and lmworld could not write to it. Setting the mode again, after chown, makes it
        // exact.
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    }
    // The check as the server asks it; the status it set (0 when allowed).
    uint32_t check(const std::string &path, int type) {
        // Clears the status left by an earlier refusal, which would otherwise be read as this
        // call's result.
        memset(reply, 0, sizeof reply);
        FSI_pathid pid{};
        snprintf(pid.fullpath, sizeof pid.fullpath, "%s", path.c_str());
        // Runs as root, so it also succeeds for files under the 0700 directory that lmworld cannot
        // enter.
        EXPECT_EQ(svr5_stat(path.c_str(), &pid.xs.st), 0) << path;
        pid.xs.valid = 1;
        int r = unixaccess(&pid, type);
        // In an SMB header the status follows the 4-byte signature and the command byte, hence
        // offset 5.
        uint32_t st = smb_get32(reply + 5);
        EXPECT_EQ(r == 0, st == 0) << path << " type " << type;
        // Always back as root.
        EXPECT_EQ(geteuid(), 0u);
        EXPECT_EQ(getegid(), 0u);
        // A refusal that left no status comes back as 1, so it cannot pass for an allowed access.
        return r == 0 ? 0 : (st ? st : 1);
    }
    void set(uint32_t off, uint32_t v) { shm_put32(Scnts + off, v); }
};

TEST_F(Perm, Table) {
    s->caps = 0x40; // errors as NT status
    // These three must exist before the rows are built, since the initializers create files inside
    // them. As neither owner nor group, lmworld gets read and search on open, nothing on closed,
    // and search alone on searchonly.
    make("open", 0755, 0, 0, 'd');
    make("closed", 0700, 0, 0, 'd');
    make("searchonly", 0711, 0, 0, 'd');
    struct Row {
        const char *name;
        std::string path;
        int type;
        uint32_t ignore, unixlocks;
        // 0 for allowed, or 0xC0000022, the NT status for access denied.
        uint32_t want;
    };
    // Building the array creates every file before the first check runs. In "primary group bits",
    // mode 0060 gives owner and others nothing, so only lmworld's group can grant the access. The
    // ignore rows show that the mode still counts: a write to root's 0600 file passes, while one
    // to 0444, with no write bit at all, is refused.
    const Row rows[] = {
        {"other may read", make("open/a", 0644, 0, 0), UNIX_READ, 0, 0, 0},
        {"other may not write", make("open/b", 0644, 0, 0), UNIX_WRITE, 0, 0, 0xC0000022},
        {"primary group bits", make("open/c", 0060, 0, gid), UNIX_READWRITE, 0, 0, 0},
        {"owner without write", make("open/d", 0444, uid, gid), UNIX_WRITE, 0, 0, 0xC0000022},
        {"execute by the read bit", make("open/e", 0444, uid, gid), UNIX_EXECUTE, 0, 0, 0},
        {"execute by the read bit, bits only", make("open/e2", 0444, uid, gid), UNIX_EXECUTE, 0, 1,
         0},
        {"ignore: read of 0444", make("open/f", 0444, 0, 0), UNIX_READ, 1, 0, 0},
        {"ignore: write of 0444", make("open/g", 0444, 0, 0), UNIX_WRITE, 1, 0, 0xC0000022},
        {"ignore: write of 0600", make("open/h", 0600, 0, 0), UNIX_WRITE, 1, 0, 0},
        {"no search above", make("closed/i", 0644, 0, 0), UNIX_READ, 0, 0, 0xC0000022},
        {"no search above, bits only", make("closed/j", 0644, 0, 0), UNIX_READ, 0, 1, 0xC0000022},
        {"search without read above", make("searchonly/k", 0644, 0, 0), UNIX_READ, 0, 1, 0},
        {"bits only: other may not read", make("open/l", 0600, 0, 0), UNIX_READ, 0, 1, 0xC0000022},
        {"directory write by its bits", make("open/m", 0777, 0, 0, 'd'), UNIX_WRITE, 0, 0, 0},
        {"directory write refused", make("open/n", 0755, 0, 0, 'd'), UNIX_WRITE, 0, 0, 0xC0000022},
        {"fifo without a reader", make("open/p", 0666, 0, 0, 'p'), UNIX_WRITE, 0, 0, 0},
        {"fifo not writable", make("open/q", 0644, 0, 0, 'p'), UNIX_WRITE, 0, 0, 0xC0000022},
        {"/dev/null", "/dev/null", UNIX_READWRITE, 0, 0, 0},
        {"unknown type", make("open/r", 0644, 0, 0), 6, 0, 0, 0xC0000022},
    };
    // Both switches are written for each row, so no row depends on the settings of the one before
    // it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        set(SC_IGNOREUNIXPERMISSIONS, row.ignore);
        set(SC_USEUNIXLOCKS, row.unixlocks);
        // time counts whole seconds, so even a quick call can show a difference of 1 when it
        // crosses a tick.
        time_t start = time(nullptr);
        EXPECT_EQ(check(row.path, row.type), row.want);
        EXPECT_LE(time(nullptr) - start, 1); // nothing blocks (a FIFO open would)
    }
}

} // namespace
