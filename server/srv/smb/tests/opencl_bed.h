// The open and close commands' test context: a scratch share on a real open-file table, and a
// request parsed from wire bytes by the worker's parser and run through the command table.
// Include once per test program: it defines the tree accessors and, in place of the units nsmkdir
// and nsdelete, the routines the open and close code reaches.
#pragma once

#include "cmdbed.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

namespace ocbed {
using namespace cmdbed;
// delete_file calls: the path and the search attributes; fail makes the next one fail.
struct Deletion {
    std::string path;
    int attrs, wait;
};
inline std::vector<Deletion> deletions;
inline bool delete_fails;
} // namespace ocbed

extern "C" {
int make_dir(SmbRequest *, const char *, const char *, FSI_pathid *, FSI_eareq *,
             PSECURITY_DESCRIPTOR, int, uint32_t, uint32_t) {
    seterror(0xC0000001, 2, 1);
    return -1;
}
int delete_file(SmbRequest *, FSI_pathid *p, int attrs, int wait) {
    ocbed::deletions.push_back({p->fullpath, attrs, wait});
    if (ocbed::delete_fails) {
        seterror(0xC0000043, 1, 32);
        return -2;
    }
    return unlink(p->fullpath) == 0 ? 0 : -1;
}
int PrintJobOpen(int, int, void *, void *) {
    return -1;
}
// No pipe is served inside the process.
int rpcsrv_exists(const char *) {
    return 0;
}
int rpcsrv_connect(uint32_t *, const char *) {
    return 3;
}
int rpcpipe_write(uint32_t, const void *, int) {
    return -1;
}
int rpcpipe_read(uint32_t, void *, int *length, int *flags) {
    *length = 0;
    *flags = 0;
    return -1;
}
void rpcpipe_close(uint32_t) {}
}

namespace ocbed {

struct Smb {
    uint8_t cmd;
    std::vector<uint16_t> words = {};
    Bytes bytes = {};
    uint8_t flags = 0x18;
    uint16_t flags2 = 0x0001;
    uint16_t pid = 0x1234;
};

struct Bed : BedBase {

    void SetUp() override {
        open_segment(400);
        ASSERT_FALSE(HasFatalFailure());
        shm_put32(Scnts + SC_ENABLESOFTCOMPAT, 1);
        open_table();
        deletions.clear();
        delete_fails = false;
        new_request();
        token.Uid = 0;
        token.Gid = 0;
        user.ctx.Token = &token;
        files::clear_share();
    }
    void TearDown() override {
        open_mapops = &PtrMap;
        finish();
    }
    // Runs one command as the worker does: parse, handler, post-reply actions (unless postreply
    // is false: they then run after the next command's handler, or at Defer.run).
    Reply run(const Smb &s, bool nt = true, uint16_t chainfid = 0xFFFF, bool postreply = true) {
        f->use_row(nt ? 0 : 1);
        SmbRequest &req = f->req;
        load(s.cmd, s.flags, uint16_t(s.flags2 | (nt ? SMB_FLAGS2_NTSTATUS : 0)), 0, s.pid, s.words,
             s.bytes, 4096);
        req.fid = chainfid;
        req.scratch = nullptr;
        EXPECT_GT(smb_parse(&req, req.request, 0), 0) << "unparsable request";
        req.rwordcount = uint8_t(smb_commands[s.cmd].words);
        smb_commands[s.cmd].handler(&req);
        lmfree(req.scratch);
        req.scratch = nullptr;
        if (req.wp && !reply[5] && !smb_get32(&reply[5]))
            *req.wordcount = req.rwordcount;
        if (postreply)
            Defer.run(&req);
        Reply r{Bytes(reply.begin(), reply.begin() + (req.wp ? req.wp - req.reply : 35))};
        if (r.m.size() < 35)
            r.m.resize(35);
        return r;
    }
    // OPEN_ANDX words: flags, access, search attributes, file attributes, open function.
    static Smb openx(const std::string &name, uint16_t func, uint16_t access = 2,
                     uint16_t flags = 1, uint16_t attrs = 0, uint16_t search = 0x16) {
        Bytes b(name.begin(), name.end());
        b.push_back(0);
        // The pad byte that makes the byte count odd is skipped by the server.
        if (!(b.size() & 1))
            b.insert(b.begin(), 0);
        return Smb{0x2D, {0xFF, 0, flags, access, search, attrs, 0, 0, func, 0, 0, 0, 0, 0, 0}, b};
    }
    std::string make(const std::string &rel, const std::string &data, mode_t mode = 0666) {
        std::string p = f->path(rel);
        EXPECT_TRUE(ozktest::write_file(p, data, mode)) << p;
        chmod(p.c_str(), mode);
        return p;
    }
    OpenFile *object(uint16_t fid) {
        void *o = PtrMap.getptr(fid_map, fid);
        return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
    }
    int fids() { return PtrMap.countptr(fid_map); }
};

} // namespace ocbed
