// The namespace and copy commands' test context: a scratch share (and a second share for the
// target tree of COPY and MOVE) on a real open-file table, a real ACL store, a second file
// system mounted inside the share when the test runs as root, and requests parsed from wire
// bytes by the worker's parser and run through the command table.
// Include once per test program: it defines the tree unit's accessors.
#pragma once

#include "cmdbed.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/shmem.h"
#include "core/util.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "srvsmb/copymove.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/namespace.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

namespace nsbed {

using namespace cmdbed;

inline Bytes two(const std::string &a, const std::string &b) {
    Bytes x = ascii(a), y = ascii(b);
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

struct Smb {
    uint8_t cmd;
    std::vector<uint16_t> words = {};
    Bytes bytes = {};
    uint16_t flags2 = 0x0001;
    uint16_t pid = 0x1234;
};

// A descriptor with one ACE granting World mask, stored for path.
inline void store_sd(const std::string &path, ACCESS_MASK mask) {
    std::vector<uint8_t> dacl = sectest::acl({{0, 0, mask, SeWorldSid}});
    sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
    std::vector<uint8_t> rel = sectest::self_relative(abs.get());
    VapfDeleteSD(path.c_str());
    ASSERT_EQ(VapfStoreSD(path.c_str(), rel.data(), uint32_t(rel.size()), 0), 0u) << path;
}
// The mask of the first ACE of the descriptor stored for path, 0 when none is stored.
inline ACCESS_MASK stored_mask(const std::string &path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0, type = 0;
    if (VapfFetchSD(path.c_str(), &sd, &len, &type) != 0 || !sd)
        return 0;
    BOOLEAN present = 0, dflt = 0;
    PACL acl = nullptr;
    ACCESS_MASK m = 0xFFFFFFFF;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &acl, &dflt) == 0 && present && acl &&
        acl->AceCount > 0) {
        const uint8_t *ace = reinterpret_cast<const uint8_t *>(acl) + 8;
        memcpy(&m, ace + 4, 4);
    }
    lmfree(sd);
    return m;
}

struct Bed : BedBase {
    TreeConnect tree2;
    uint16_t tid2 = 0;
    std::string other; // a second file system inside the share, or empty
    std::vector<Bytes> sent;

    static SrvTransport &transport() { return srv_transport; }
    static inline std::vector<Bytes> *sink;
    static int record(int, int, char *data, int length, int) {
        sink->emplace_back(data, data + length);
        return length;
    }

    void SetUp() override {
        open_segment(2000);
        ASSERT_FALSE(HasFatalFailure());
        shm_put32(Scnts + SC_UNIXDIRECTORYPERMS, 0775);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        open_table();
        static bool security;
        if (!security) {
            ASSERT_TRUE(files::init_security());
            ASSERT_EQ(AclOpen(2), 0u);
            security = true;
        }
        new_request();
        // The system's own subject: a complete token owned by root.
        user.ctx = SeSystemSubject;
        f->ses.searchtab = dirsearch_newtable();
        tree2.root = ozktest::fresh_dir("share2");
        chmod(tree2.root.c_str(), 0777);
        tree2.serial = 2;
        tid2 = uint16_t(PtrMap.putptr(f->ses.treemap, &tree2));
        files::clear_share();
        sink = &sent;
        transport().send = record;
        transport().tsdusize = [](int, int) { return 131071; };
        unsetenv("OZKSRV_COPYFAULT");
    }
    void TearDown() override {
        unsetenv("OZKSRV_COPYFAULT");
        if (!other.empty()) {
            umount2(other.c_str(), MNT_DETACH);
            rmdir(other.c_str());
        }
        dirsearch_freetable(f->ses.searchtab);
        f->ses.searchtab = nullptr;
        finish();
    }
    // A second file system at rel inside the share; false when the test cannot mount one.
    bool mount_other(const std::string &rel = "xfs") {
        if (!files::share_is_tmpfs())
            return false;
        std::string dir = f->path(rel);
        if (mkdir(dir.c_str(), 0777) != 0 ||
            mount("ozkother", dir.c_str(), "tmpfs", 0, "size=64m,mode=0777") != 0)
            return false;
        other = dir;
        return true;
    }
    // Runs one command as the worker does: parse, handler, the reply's final form. A reply the
    // handler sent itself is returned as sent.
    // The dialect row of run's non-NT requests (FakeRequest's table; 2: DOS LANMAN2.1, which does
    // not keep the client's case).
    int dosrow = 1;
    Reply run(const Smb &s, bool nt = true) {
        f->use_row(nt ? 0 : dosrow);
        SmbRequest &req = f->req;
        load(s.cmd, 0x18, uint16_t(s.flags2 | (nt ? SMB_FLAGS2_NTSTATUS : 0)), req.tid, s.pid,
             s.words, s.bytes, 8192);
        req.fid = 0xFFFF;
        req.scratch = nullptr;
        sent.clear();
        f->ses.flags = 0;
        EXPECT_GT(smb_parse(&req, req.request, 0), 0) << "unparsable request";
        req.rwordcount = uint8_t(smb_commands[s.cmd].words);
        smb_commands[s.cmd].handler(&req);
        lmfree(req.scratch);
        req.scratch = nullptr;
        if (!req.wp) {
            EXPECT_EQ(sent.size(), 1u);
            Reply r{sent.empty() ? Bytes(35) : sent.back()};
            if (r.m.size() < 35)
                r.m.resize(35);
            return r;
        }
        bool failed = smb_get32(&reply[5]) != 0;
        if (req.wp == req.wordcount + 1) {
            req.wp[0] = req.wp[1] = 0;
            req.wp += 2;
        }
        if (failed) {
            req.wp = req.wordcount;
            memset(req.wp, 0, 3);
            req.wp += 3;
        } else {
            *req.wordcount = req.rwordcount;
        }
        Defer.run(&req);
        Reply r{Bytes(reply.begin(), reply.begin() + (req.wp - req.reply))};
        if (r.m.size() < 35)
            r.m.resize(35);
        return r;
    }
    std::string make(const std::string &rel, const std::string &data, mode_t mode = 0666) {
        std::string p = f->path(rel);
        std::string dir = p.substr(0, p.rfind('/'));
        EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        EXPECT_TRUE(ozktest::write_file(p, data, mode)) << p;
        chmod(p.c_str(), mode);
        return p;
    }
    void mkdirs(const std::string &rel) {
        std::string cmd = "mkdir -p '" + f->path(rel) + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    bool is_dir(const std::string &rel) {
        struct stat st;
        return lstat(f->path(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::vector<std::string> listing(const std::string &rel) {
        std::vector<std::string> out;
        std::string cmd = "cd '" + f->path(rel) + "' && find . | sort";
        FILE *p = popen(cmd.c_str(), "r");
        char line[1200];
        while (p && fgets(line, sizeof line, p))
            out.emplace_back(line, strcspn(line, "\n"));
        if (p)
            pclose(p);
        return out;
    }
    // Registers an open of rel by another client (tree key 99), as the open-file table sees it.
    void open_elsewhere(const std::string &rel, int mode = 0x42) {
        struct stat st;
        ASSERT_EQ(stat(f->path(rel).c_str(), &st), 0);
        int oplock = 0, nores = 0;
        ASSERT_GE(Filedata_add(st.st_dev, st.st_ino, 0, &st, 7, mode, 99, 0x4321, &oplock, nullptr,
                               &nores, 0),
                  0);
    }
    void close_elsewhere(const std::string &rel) {
        struct stat st;
        ASSERT_EQ(stat(f->path(rel).c_str(), &st), 0);
        int locks = 0;
        Filedata_delete(st.st_dev, st.st_ino, 0, 7, 99, &locks);
    }
    // The error of a routine called outside a command.
    void clear_error() { memset(&reply[5], 0, 4); }
    uint32_t error() const { return smb_get32(&reply[5]); }
};

} // namespace nsbed
