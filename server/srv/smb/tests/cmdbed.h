// The part the file commands' test contexts share: the tree unit's accessors over a scratch
// share with a real open-file table, an ACL check that refuses chosen paths, requests built from
// wire bytes for the worker's parser, and the reply as the client reads it.
// Include once per test program (through one of the contexts built on it).
#pragma once

#include "files_fixture.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace cmdbed {
inline void *fid_map;
// The share type of the test tree (3: IPC).
inline int share_type;
// The ACL check: rights refused on paths that end in deny_suffix.
inline std::string deny_suffix;
inline ACCESS_MASK deny_mask;
} // namespace cmdbed

uint32_t tree_key(const TreeConnect *tp) {
    return tp ? tp->serial : 0;
}
extern "C" {
void *tree_filemap(TreeConnect *) {
    return cmdbed::fid_map;
}
void tree_free(TreeConnect *, SmbSession *) {}
int tree_sharetype(const TreeConnect *) {
    return cmdbed::share_type;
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
BOOLEAN AclAccessCheck(const char *path, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired,
                       BOOLEAN, const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted,
                       NTSTATUS *status, uint8_t audit[2]) {
    std::string p = path ? path : "";
    const std::string &d = cmdbed::deny_suffix;
    bool refuse = !d.empty() && p.size() >= d.size() &&
                  p.compare(p.size() - d.size(), d.size(), d) == 0 && (desired & cmdbed::deny_mask);
    *granted = refuse ? 0 : desired;
    *status = refuse ? 0xC0000022 : 0;
    audit[0] = audit[1] = 0;
    return !refuse;
}
}

namespace cmdbed {

using Bytes = std::vector<unsigned char>;

// A format-0x04 string of the byte area (the format byte given).
inline Bytes ascii(const std::string &s, uint8_t format = 4) {
    Bytes b(s.size() + 2, 0);
    b[0] = format;
    memcpy(b.data() + 1, s.data(), s.size());
    return b;
}

// A reply as the client reads it.
struct Reply {
    Bytes m;
    uint32_t status() const { return smb_get32(&m[5]); }
    int errclass() const { return m[5]; }
    int errcode() const { return smb_get16(&m[7]); }
    uint8_t flags() const { return m[9]; }
    uint16_t flags2() const { return smb_get16(&m[10]); }
    uint8_t wc() const { return m[32]; }
    uint16_t word(int i) const { return smb_get16(&m[33 + 2 * i]); }
    uint16_t bc() const { return smb_get16(&m[33 + 2 * wc()]); }
    uint16_t bc(int words) const { return smb_get16(&m[33 + 2 * words]); }
    const unsigned char *bytes(int words) const { return &m[35 + 2 * words]; }
    std::string text() const {
        size_t at = 35 + 2 * size_t(wc());
        return at < m.size() ? std::string(reinterpret_cast<const char *>(&m[at])) : "";
    }
    bool ok() const { return status() == 0 && m[5] == 0; }
};

struct BedBase : ::testing::Test {
    files::FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};
    Bytes request = Bytes(8192), reply = Bytes(8192);
    char *names[2] = {nullptr, nullptr};

    // The shared segment with room for `files` open files and the parameters every context
    // runs with (permissions ignored, oplocks on, no mapping, no file-size limit).
    void open_segment(int files) {
        setenv("TZ", "UTC", 1);
        tzset();
        umask(0);
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, files, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + SC_UNIXFILEPERMS, 02664);
        shm_put32(Scnts + SC_MEMORYMAPFILES, 0);
        shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x7FFFFFFF);
        shm_put32(Scnts + SC_USEOPLOCKS, 1);
        shm_put32(Scnts + SC_OPLOCKTIMEOUT, 2);
    }
    // The open-file table, the fid map and the tree's defaults.
    void open_table() {
        Filedata_init();
        seterrfunc(seterror);
        open_mapops = &PtrMap;
        fid_map = PtrMap.newptrmap(200);
        share_type = 0;
        deny_suffix.clear();
        deny_mask = 0;
    }
    // The request on the scratch share: session of user, tree map, reply and name buffers.
    void new_request() {
        f = new files::FileRequest();
        f->ses.curuser = &user;
        f->ses.treemap = PtrMap.newptrmap(10);
        f->req.tid = uint16_t(PtrMap.putptr(f->ses.treemap, &f->tree));
        f->req.reply = reply.data();
        f->req.replysize = uint32_t(reply.size());
        names[0] = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        names[1] = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        f->req.name1 = names[0];
        f->req.name2 = names[1];
    }
    // Closes what the test left open and undoes open_segment, open_table and new_request.
    void finish() {
        closeall();
        PtrMap.freeptrmap(f->ses.treemap);
        delete f;
        lmfree(names[0]);
        lmfree(names[1]);
        PtrMap.freeptrmap(fid_map);
        Shmem_detach();
        Shmem_destroy();
    }
    // Puts one message (header, words, byte area) in the request buffer of size reqsize and
    // readies the reply buffer as the worker does before the handler runs.
    void load(uint8_t cmd, uint8_t flags, uint16_t flags2, uint16_t tid, uint16_t pid,
              const std::vector<uint16_t> &words, const Bytes &bytes, size_t reqsize) {
        SmbRequest &req = f->req;
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = cmd;
        m[9] = flags;
        smb_put16(&m[10], flags2);
        smb_put16(&m[24], tid);
        smb_put16(&m[26], pid);
        m.push_back(uint8_t(words.size()));
        for (uint16_t w : words) {
            m.push_back(uint8_t(w));
            m.push_back(uint8_t(w >> 8));
        }
        m.push_back(uint8_t(bytes.size()));
        m.push_back(uint8_t(bytes.size() >> 8));
        m.insert(m.end(), bytes.begin(), bytes.end());
        request.assign(m.begin(), m.end());
        request.resize(reqsize);
        req.request = request.data();
        req.requestsize = uint32_t(request.size());
        req.recvlen = uint32_t(m.size());
        req.dataend = req.request + m.size();
        std::fill(reply.begin(), reply.end(), 0);
        memcpy(reply.data(), m.data(), 32);
        reply[9] = uint8_t((reply[9] | 0x80) & ~0x60);
        memset(&reply[5], 0, 4);
        req.wordcount = req.reply + 32;
        req.wp = req.reply + 33;
    }
    // Closes whatever the test left open.
    void closeall() {
        int cur = 0, next = 0;
        for (;;) {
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
    bool exists(const std::string &rel) {
        struct stat st;
        return lstat(f->path(rel).c_str(), &st) == 0;
    }
    std::string content(const std::string &rel) { return ozktest::read_file(f->path(rel)); }
    uint32_t scword(uint32_t off) { return shm_get32(Scnts + off); }
};

} // namespace cmdbed
