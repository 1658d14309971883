// The open and close commands' test context: a scratch share on a real open-file table, and a
// request parsed from wire bytes by the worker's parser and run through the command table.
// Include once per test program: it defines the tree unit's accessors and the namespace unit's
// routines the open and close code reaches.
#pragma once

#include "files_fixture.h"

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
#include "srvcore/dosattr.h"
#include "srvcore/fileobj.h"
#include "srvcore/openreg.h"
#include "srvcore/opens.h"
#include "srvcore/smbwork.h"
#include "srvcore/srvmain.h"
#include "srvcore/srvparam.h"
#include "toolscommon/regparm.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace ocbed {
// The one file id map, handed out by tree_filemap for whichever tree is asked about. SetUp creates
// it, and TearDown frees it after closeall has walked it.
inline void *fid_map;
// delete_file calls: the path and the search attributes; fail makes the next one fail.
struct Deletion {
    std::string path;
    int attrs, wait;
};
inline std::vector<Deletion> deletions;
// Stays in force until a test or the next SetUp clears it. delete_file records the call before
// looking at this flag, so refused deletions are also found in the list.
inline bool delete_fails;
// The share type of the test tree (3: IPC).
inline int share_type;
// The ACL check: rights refused on paths that end in deny_suffix.
inline std::string deny_suffix;
// A request is refused when it wants at least one of these bits; 0 refuses nothing, even on a path
// that matches the suffix.
inline ACCESS_MASK deny_mask;
} // namespace ocbed

// A null tree has key 0, so callers without a tree still get a usable value.
uint32_t tree_key(const TreeConnect *tp) {
    return tp ? tp->serial : 0;
}
extern "C" {
void *tree_filemap(TreeConnect *) {
    return ocbed::fid_map;
}
void tree_free(TreeConnect *, SmbSession *) {}
int tree_sharetype(const TreeConnect *) {
    return ocbed::share_type;
}
const char *tree_sharename(const TreeConnect *) {
    return "disk";
}
uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
int ses_diskopens(SmbSession *) {
    return 0;
}
// Fails on purpose after setting an error, so a command that reaches directory creation gets an
// error answer and no directory appears.
int make_dir(SmbRequest *, const char *, const char *, FSI_pathid *, FSI_eareq *,
             PSECURITY_DESCRIPTOR, int, uint32_t, uint32_t) {
    seterror(0xC0000001, 2, 1);
    return -1;
}
// Returns -2 with an error set for the injected failure, and -1 without setting one when unlink
// itself fails. The file is really removed on success, so a test can check both the recorded call
// and the disk.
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
// The answer is all or nothing: either the whole desired mask is granted or 0 with status
// 0xC0000022. With suffix "/locked" and mask 1, a path ending in "/locked" is refused when bit 0
// is wanted, while "/locked/x.txt" passes because its end differs.
BOOLEAN AclAccessCheck(const char *path, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired,
                       BOOLEAN, const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted,
                       NTSTATUS *status, uint8_t audit[2]) {
    std::string p = path ? path : "";
    const std::string &d = ocbed::deny_suffix;
    // An empty suffix would match any path, so it has to switch the check off. The length test
    // comes before compare because the unsigned subtraction would wrap for a path shorter than the
    // suffix.
    bool refuse = !d.empty() && p.size() >= d.size() &&
                  p.compare(p.size() - d.size(), d.size(), d) == 0 && (desired & ocbed::deny_mask);
    *granted = refuse ? 0 : desired;
    *status = refuse ? 0xC0000022 : 0;
    audit[0] = audit[1] = 0;
    return !refuse;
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

using Bytes = std::vector<unsigned char>;

// The byte area of a core command's path.
inline Bytes ascii(const std::string &s, uint8_t format = 4) {
    Bytes b{format};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
}

// A reply as the client reads it.
struct Reply {
    Bytes m;
    // The four bytes at offset 5 are one field with two readings: a 32-bit status here, or a class
    // byte at 5 and a 16-bit code at 7 in errclass and errcode. Which reading makes sense depends
    // on the nt argument given to run.
    uint32_t status() const { return smb_get32(&m[5]); }
    int errclass() const { return m[5]; }
    int errcode() const { return smb_get16(&m[7]); }
    uint8_t flags() const { return m[9]; }
    uint16_t flags2() const { return smb_get16(&m[10]); }
    // Words start at 33, after the 32-byte header and the count byte. For a reply of one word,
    // word(0) is at 33, bc(1) at 35 and bytes(1) at 37. The caller passes the word count itself
    // and must know that the reply is long enough, as nothing here checks the range.
    uint16_t word(int i) const { return smb_get16(&m[33 + 2 * i]); }
    uint16_t bc(int words) const { return smb_get16(&m[33 + 2 * words]); }
    const unsigned char *bytes(int words) const { return &m[35 + 2 * words]; }
    bool ok() const { return status() == 0 && m[5] == 0; }
};

// Holds just what differs between requests; run adds the signature, the word count and the byte
// count, and writes the words low byte first. The defaults leave the NT status bit out of flags2,
// because run sets it from its own argument.
struct Smb {
    uint8_t cmd;
    std::vector<uint16_t> words = {};
    Bytes bytes = {};
    uint8_t flags = 0x18;
    uint16_t flags2 = 0x0001;
    uint16_t pid = 0x1234;
};

struct Bed : ::testing::Test {
    files::FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};
    Bytes request = Bytes(4096), reply = Bytes(8192);
    char *names[2] = {nullptr, nullptr};

    // The order matters: shared memory is created and attached before settings are written through
    // Scnts, and the settings are in place before the file data is initialised. The request is
    // built after the maps, since its tree is entered in one of them.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // With no mask, the mode given when a file or directory is created is the mode it gets,
        // whatever the environment of the test run.
        umask(0);
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 400, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + RP_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + RP_ENABLESOFTCOMPAT, 1);
        shm_put32(Scnts + RP_UNIXFILEPERMS, 02664);
        shm_put32(Scnts + RP_MEMORYMAPFILES, 0);
        shm_put32(Scnts + RP_MAXFILESIZEINKB, 0x7FFFFFFF);
        shm_put32(Scnts + SC_USEOPLOCKS, 1);
        shm_put32(Scnts + RP_OPLOCKTIMEOUT, 2);
        Filedata_init();
        seterrfunc(seterror);
        open_mapops = &PtrMap;
        fid_map = PtrMap.newptrmap(200);
        deletions.clear();
        delete_fails = false;
        share_type = 0;
        deny_suffix.clear();
        deny_mask = 0;
        f = new files::FileRequest();
        token.Uid = 0;
        token.Gid = 0;
        user.ctx.Token = &token;
        f->ses.curuser = &user;
        f->ses.treemap = PtrMap.newptrmap(10);
        // The request carries the id under which the tree was just stored, so the tree map and the
        // request agree on it.
        f->req.tid = uint16_t(PtrMap.putptr(f->ses.treemap, &f->tree));
        f->req.reply = reply.data();
        f->req.replysize = uint32_t(reply.size());
        // The fixture keeps its own pointers to the two name buffers and frees them through these,
        // so the release does not depend on what a handler leaves in name1 and name2.
        names[0] = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        names[1] = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        f->req.name1 = names[0];
        f->req.name2 = names[1];
        files::clear_share();
    }
    void TearDown() override {
        // Put back first because a test may have switched the map operations, and closing works on
        // a map made by PtrMap. The remaining files are then closed while the request, its tree,
        // the map and the shared memory still exist; shared memory goes last.
        open_mapops = &PtrMap;
        closeall();
        PtrMap.freeptrmap(f->ses.treemap);
        delete f;
        lmfree(names[0]);
        lmfree(names[1]);
        PtrMap.freeptrmap(fid_map);
        Shmem_detach();
        Shmem_destroy();
    }
    // Closes whatever the test left open.
    void closeall() {
        int cur = 0, next = 0;
        for (;;) {
            // The following position is fetched into next before the current file is closed, so
            // removing the entry does not lose the place in the map. Empty entries come back null
            // and are passed over; the walk ends at MAP_NONE or when next is 0.
            void *o = PtrMap.nextptr(fid_map, &cur, &next);
            if (o == MAP_NONE)
                break;
            if (o) {
                FileHandle *h = fo_handle(static_cast<OpenFile *>(o), &f->tree);
                if (h)
                    fo_close(h);
            }
            if (next == 0)
                break;
            cur = next;
        }
    }
    // Runs one command as the worker does: parse, handler, post-reply actions.
    Reply run(const Smb &s, bool nt = true, uint16_t chainfid = 0xFFFF) {
        // The nt argument selects the dialect row here and the NT status bit in flags2 below, so
        // the two agree and errors come back in the form the test is going to read.
        f->use_row(nt ? 0 : 1);
        SmbRequest &req = f->req;
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = s.cmd;
        m[9] = s.flags;
        smb_put16(&m[10], uint16_t(s.flags2 | (nt ? SMB_FLAGS2_NTSTATUS : 0)));
        smb_put16(&m[26], s.pid);
        m.push_back(uint8_t(s.words.size()));
        for (uint16_t w : s.words) {
            m.push_back(uint8_t(w));
            m.push_back(uint8_t(w >> 8));
        }
        m.push_back(uint8_t(s.bytes.size()));
        m.push_back(uint8_t(s.bytes.size() >> 8));
        m.insert(m.end(), s.bytes.begin(), s.bytes.end());
        // The buffer is padded with zeros to 4096 bytes, while recvlen and dataend mark where the
        // message really ends. A message built by a test therefore has to fit in 4096 bytes.
        request.assign(m.begin(), m.end());
        request.resize(4096);
        req.request = request.data();
        req.requestsize = uint32_t(request.size());
        req.recvlen = uint32_t(m.size());
        req.dataend = req.request + m.size();
        // The whole buffer is zeroed, beyond replysize too; tests that look for writes past the
        // allowed size rely on this.
        std::fill(reply.begin(), reply.end(), 0);
        memcpy(reply.data(), m.data(), 32);
        // The reply starts as a copy of the request header with the reply bit set, bits 0x60
        // cleared and no error: flags 0x18 become 0x98.
        reply[9] = uint8_t((reply[9] | 0x80) & ~0x60);
        memset(&reply[5], 0, 4);
        req.wordcount = req.reply + 32;
        req.wp = req.reply + 33;
        req.fid = chainfid;
        req.scratch = nullptr;
        // A non-fatal check, since the fatal kind cannot be used in a function that returns a
        // value. The handler still runs after a failed parse.
        EXPECT_GT(smb_parse(&req, req.request, 0), 0) << "unparsable request";
        req.rwordcount = uint8_t(smb_commands[s.cmd].words);
        smb_commands[s.cmd].handler(&req);
        // Released and set to null before the deferred actions run, so neither they nor the next
        // request see an old pointer.
        lmfree(req.scratch);
        req.scratch = nullptr;
        if (req.wp && !reply[5] && !smb_get32(&reply[5]))
            *req.wordcount = req.rwordcount;
        // Deferred work runs after the handler, as it would once the reply is sent, and before the
        // caller looks at the disk or at open files.
        Defer.run(&req);
        // The write pointer gives the reply's length. With no write pointer, or a very short
        // reply, 35 bytes are kept so that the header, the word count and an empty byte count can
        // still be read.
        Reply r{Bytes(reply.begin(), reply.begin() + (req.wp ? req.wp - req.reply : 35))};
        if (r.m.size() < 35)
            r.m.resize(35);
        return r;
    }
    // OPEN_ANDX words: flags, access, search attributes, file attributes, open function.
    static Smb openx(const std::string &name, uint16_t func, uint16_t access = 2,
                     uint16_t flags = 1, uint16_t attrs = 0, uint16_t search = 0x16) {
        // "\f.txt" is 6 characters and 7 bytes with its NUL, so it gets no pad; "\ab.txt" makes 8
        // and gets one in front.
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
        // Set again after writing because a file that already existed would otherwise keep its old
        // mode.
        chmod(p.c_str(), mode);
        return p;
    }
    bool exists(const std::string &rel) {
        struct stat st;
        // lstat looks at the name itself, so a symbolic link counts as existing even when its
        // target is gone.
        return lstat(f->path(rel).c_str(), &st) == 0;
    }
    std::string content(const std::string &rel) { return ozktest::read_file(f->path(rel)); }
    // Gives null for an id that is not in the map, which lets a test check that a file was closed.
    OpenFile *object(uint16_t fid) {
        void *o = PtrMap.getptr(fid_map, fid);
        return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
    }
    int fids() { return PtrMap.countptr(fid_map); }
    uint32_t scword(uint32_t off) { return shm_get32(Scnts + off); }
};

} // namespace ocbed
