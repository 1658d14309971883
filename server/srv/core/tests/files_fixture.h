// The file layer's test context: a request of a chosen dialect on a tree connection whose share is
// a scratch directory (a tmpfs mounted in a private mount namespace when the test runs as root,
// else a directory under the test root), and the built-in UNIX file system.
// Include once per test program: it defines the tree unit's accessors.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "secstore/security.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbsrv.h"
#include "srvfake.h"
#include "testsupport/support.h"

// The tree connection as the file layer sees it.
struct TreeConnect {
    std::string root;
    uint32_t granted = 0x001F01FF;
    uint32_t serial = 1;
};

extern "C" {
const char *tree_root(const TreeConnect *tp) {
    return tp ? tp->root.c_str() : nullptr;
}
uint32_t tree_granted(const TreeConnect *tp) {
    return tp ? tp->granted : 0;
}
}

namespace files {

// The built-in UNIX file system, without add-ons or libraries; once per process.
inline void fsi_init() {
    static bool done;
    if (done)
        return;
    std::string none = ozktest::fresh_dir("fsaddon");
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    done = true;
}

#ifdef MSGDATA_DIR
// The message libraries the SID names come from, under the test root, and the security globals.
inline bool init_security() {
    std::string dir = ozktest::root_path("shares/qvu/system32");
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"}) {
        std::string data =
            ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name);
        if (data.empty() || !ozktest::write_file(dir + "/" + name, data))
            return false;
    }
    ozktest::write_file(ozktest::root_path("lanman.ini"), "[ozkserver]\ndll_dir = " + dir + "\n");
    return SepVariableInitialization();
}
#endif

// 1 when the scratch share is a tmpfs of its own.
inline bool &share_is_tmpfs() {
    static bool t;
    return t;
}

// Takes the scratch share's tmpfs away before the test root is removed.
struct ShareUnmount : ::testing::Environment {
    std::string dir;
    explicit ShareUnmount(std::string d) : dir(std::move(d)) {}
    void TearDown() override { umount2(dir.c_str(), MNT_DETACH); }
};

// The scratch share of this process (made on first use below the test root, mode 0777 so other
// users may work in it).
inline const std::string &scratch_share() {
    static std::string dir;
    if (!dir.empty())
        return dir;
    dir = ozktest::fresh_dir("share");
    if (ozktest::is_root() && unshare(CLONE_NEWNS) == 0 &&
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("ozkshare", dir.c_str(), "tmpfs", 0, "size=256m,mode=0777") == 0) {
        share_is_tmpfs() = true;
        ::testing::AddGlobalTestEnvironment(new ShareUnmount(dir));
    }
    chmod(dir.c_str(), 0777);
    return dir;
}

// Empties the scratch share.
inline void clear_share() {
    const std::string &d = scratch_share();
    std::string cmd = "find '" + d + "' -mindepth 1 -delete";
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << cmd;
}

// A request on a tree connection of the scratch share. Flags2 0x0001 (long names) is set unless
// long_names is false.
struct FileRequest : FakeRequest {
    TreeConnect tree;
    explicit FileRequest(int dialect = 0, bool long_names = true) : FakeRequest(dialect) {
        fsi_init();
        tree.root = scratch_share();
        req.tree = &tree;
        req.flags2 = long_names ? 0x0001 : 0;
    }
    // Clears the reply's error so that the next seterror shows.
    void reset() { clear(); }
    std::string share() const { return tree.root; }
    std::string path(const std::string &rel) const { return tree.root + "/" + rel; }
};

} // namespace files
