// NT CREATE ANDX, the create subcommand of NT TRANSACT and NT CANCEL. The NT fields become the
// core's open request and open_file does the opening; the replies carry the open's 64-bit sizes
// and NT times. Every name, descriptor and attribute list is taken only from received bytes.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "core/nttime.h"
#include "srvsmb/closes.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvtrans/ntcreate.h"
#include "srvtrans/nttrans.h"

namespace {

constexpr uint32_t kBadParse = 0xC0982001;
constexpr uint32_t kBadTid = 0xC0982005;
constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kInvalidParameter = 0xC000000D;
constexpr uint32_t kInvalidHandle = 0xC0000008;
constexpr uint32_t kBadDescriptor = 0xC0000079;
constexpr uint32_t kNameInvalid = 0xC0000033;
constexpr uint32_t kNameTooLong = 0xC0000106;
constexpr uint32_t kUnmappable = 0xC0000162;
constexpr uint32_t kCancelled = 0xC0000120;

// NT CREATE ANDX words after the word count: offsets of the fields.
constexpr int kWords = 24;
constexpr int kNameLength = 5, kFlags = 7, kRootFid = 11, kAccess = 15, kAlloc = 19, kAttrs = 27,
              kShare = 31, kDisposition = 35, kOptions = 39, kImpersonation = 43, kSecFlags = 47;
// NT transact create parameters.
constexpr uint32_t kTxFixed = 53, kTxName = 54, kTxSdLength = 36, kTxEaLength = 40,
                   kTxNameLength = 44, kTxImpersonation = 48, kTxSecFlags = 52;
constexpr uint32_t kTxReply = 69;

uint64_t get64(const unsigned char *p) {
    return uint64_t(smb_get32(p)) | uint64_t(smb_get32(p + 4)) << 32;
}

void put64(unsigned char *p, uint64_t v) {
    smb_put32(p, uint32_t(v));
    smb_put32(p + 4, uint32_t(v >> 32));
}

// The name of an NT create in server form. p and len lie inside received bytes; a trailing NUL
// is dropped, an embedded one refused. 0 or the status of the failure.
uint32_t convert_name(SmbRequest *req, const unsigned char *p, uint32_t len, bool unicode,
                      char *out, size_t outsize) {
    out[0] = 0;
    if (unicode) {
        len &= ~1u;
        if (len >= 2 && p[len - 2] == 0 && p[len - 1] == 0)
            len -= 2;
        if (len == 0)
            return 0;
        if (len / 2 >= outsize)
            return kNameTooLong;
        uint16_t in[SRV_PATHSIZE];
        for (uint32_t i = 0; i < len / 2; i++) {
            in[i] = smb_get16(p + 2 * i);
            if (in[i] == 0)
                return kNameInvalid;
        }
        uint32_t n = 0;
        NTSTATUS st = NtFixedUnicodeBufferToMbsBuffer(in, len, out, uint32_t(outsize - 1), &n, 0);
        if (st != 0)
            return uint32_t(st);
        if (n >= outsize)
            return kNameTooLong;
        out[n] = 0;
        return 0;
    }
    if (len && p[len - 1] == 0)
        len--;
    if (len == 0)
        return 0;
    if (len >= outsize)
        return kNameTooLong;
    if (memchr(p, 0, len))
        return kNameInvalid;
    memcpy(out, p, len);
    out[len] = 0;
    if (ClientToServerCodeSetConv(out, req->name2) != 0)
        return kUnmappable;
    return 0;
}

// NT creates name a pipe on the IPC share without the "\PIPE" prefix the core's open expects:
// "\srvsvc" and "srvsvc" both mean "\PIPE\srvsvc". 0 or the status of a name too long.
uint32_t pipe_name(SmbRequest *req, char *name, size_t size) {
    if (!req->tree || tree_sharetype(req->tree) != 3)
        return 0;
    if ((name[0] == '\\' || name[0] == '/') && strncasecmp(name + 1, "pipe", 4) == 0 &&
        (name[5] == '\\' || name[5] == '/'))
        return 0;
    const char *sep = name[0] == '\\' || name[0] == '/' ? "" : "\\";
    char out[SRV_PATHSIZE];
    if (size_t(snprintf(out, sizeof out, "\\PIPE%s%s", sep, name)) >= size)
        return kNameTooLong;
    strcpy(name, out);
    return 0;
}

uint64_t nttime_of(int64_t t) {
    if (t < 0)
        t = 0;
    if (t > 0x7FFFFFFF)
        t = 0x7FFFFFFF;
    LARGE_INTEGER li;
    RtlSecondsSince1970ToTime(int32_t(t), &li);
    return uint64_t(li.QuadPart);
}

// The NT information of an open: times, attributes and the 64-bit file size.
struct NtInfo {
    uint64_t created = 0, accessed = 0, written = 0, changed = 0;
    uint32_t attrs = 0x80;
    uint64_t size = 0;
};

NtInfo open_info(SmbRequest *req, const OpenResult &q) {
    NtInfo in;
    uint32_t attrs = q.attrs;
    if (q.isdir)
        attrs |= 0x10;
    in.attrs = attrs ? attrs : 0x80;
    void *map = req->tree ? tree_filemap(req->tree) : nullptr;
    void *o = map ? open_mapops->getptr(map, q.fid) : MAP_NONE;
    OpenFile *of = o != MAP_NONE ? static_cast<OpenFile *>(o) : nullptr;
    if (!of || fo_gettype(of) == 3 || of->pipe)
        return in;
    const struct svr5_stat *st = nullptr;
    FSI_pathid p;
    if (of->fh && of->fh->xs.valid)
        st = &of->fh->xs.st;
    else if (const char *name = fo_name(of))
        if (FSI_getpathid(name, FSI_nullstr, 0, &p) == 0 && p.xs.valid)
            st = &p.xs.st;
    if (st) {
        // UNIX keeps no creation time: the older of the last write and the last change stands in.
        int64_t born = st->st_mtime_ < st->st_ctime_ ? st->st_mtime_ : st->st_ctime_;
        in.created = nttime_of(born);
        in.accessed = nttime_of(st->st_atime_);
        in.written = nttime_of(st->st_mtime_);
        in.changed = nttime_of(st->st_ctime_);
    }
    if (!q.isdir) {
        if (q.datasize != 0xFFFFFFFFu) {
            in.size = q.datasize;
        } else {
            int64_t n = fo_size(of);
            in.size = n > 0 ? uint64_t(n) : 0;
        }
    }
    return in;
}

// The four times, the attributes and the two sizes, then file type, device state and directory
// flag: laid out alike in both replies, after their oplock level, FID and action.
unsigned char *put_times(unsigned char *p, const NtInfo &in) {
    put64(p, in.created);
    put64(p + 8, in.accessed);
    put64(p + 16, in.written);
    put64(p + 24, in.changed);
    smb_put32(p + 32, in.attrs);
    return ntsize_put(p + 36, in.size);
}

unsigned char *put_tail(unsigned char *p, const OpenResult &q) {
    smb_put16(p, q.filetype);
    smb_put16(p + 2, q.devstate);
    p[4] = q.isdir ? 1 : 0;
    return p + 5;
}

} // namespace

uint16_t ntcreate_mode(uint32_t shareaccess, uint32_t desiredaccess) {
    static const uint16_t sharing[8] = {0x10, 0x20, 0x30, 0x40, 0x40, 0x40, 0x40, 0x40};
    ACCESS_MASK m = desiredaccess;
    // Generic rights first: a generic write or all must open for writing.
    RtlMapGenericMask(&m, &SepFileMapping);
    uint16_t access;
    if (m & 0x46)
        access = m & 0x01 ? 2 : 1;
    else if (m & 0x20)
        access = 3;
    else if (m & 0x01)
        access = 0;
    else
        access = 4;
    return uint16_t(sharing[shareaccess & 7] | access);
}

uint16_t ntcreate_openfunc(uint32_t disposition, uint32_t *supersede) {
    static const uint16_t funcs[6] = {0x11, 0x01, 0x10, 0x11, 0x02, 0x12};
    *supersede = disposition == 0 ? 1 : 0;
    return disposition <= 5 ? funcs[disposition] : 0;
}

int ntcreate_levelii(uint32_t flags, uint32_t dialectcaps) {
    return (flags & 0x06) && (dialectcaps & 0x80) ? 1 : 0;
}

uint32_t ntcreate_fill(const NtCreateArgs *a, OpenRequest *b, int levelii) {
    memset(b, 0, sizeof *b);
    if (a->disposition > 5)
        return kInvalidParameter;
    if (a->flags & 0x04)
        b->flags = OPENF_INFO | OPENF_BATCH;
    else if (a->flags & 0x02)
        b->flags = OPENF_INFO | OPENF_EXCLUSIVE;
    else
        b->flags = OPENF_INFO;
    b->openmode = ntcreate_mode(a->shareaccess, a->desiredaccess);
    if (a->createoptions & 0x0002)
        b->openmode |= 0x4000;
    b->searchattrs = 0;
    b->fileattrs = uint16_t(a->extattrs & 0x3F);
    b->openfunc = ntcreate_openfunc(a->disposition, &b->supersede);
    b->allocsize = uint32_t(a->allocsize);
    b->path = "";
    b->directory = (a->createoptions & 0x0001) || (a->flags & 0x08) ? 1 : 0;
    b->ntcreate = 1;
    b->deleteonclose = a->createoptions & 0x1000 ? 1 : 0;
    b->ntaccess = a->desiredaccess;
    b->rootfid = uint16_t(a->rootfid);
    b->createopts = a->createoptions;
    b->shareaccess = a->shareaccess;
    b->levelii = levelii ? 1 : 0;
    return 0;
}

uint32_t ealist_parse(const unsigned char *bytes, uint32_t length, FSI_fealist *out) {
    memset(out, 0, sizeof *out);
    uint32_t count = 0;
    for (uint32_t off = 0; length - off > 4;) {
        const unsigned char *e = bytes + off;
        uint32_t namelen = e[1], valuelen = smb_get16(e + 2);
        uint64_t need = 4ull + namelen + 1 + valuelen;
        if (namelen == 0 || need > length - off || e[4 + namelen] != 0)
            break;
        count++;
        off += uint32_t(need);
    }
    if (count == 0)
        return 0;
    FSI_fea *list = static_cast<FSI_fea *>(lmcalloc(count, sizeof(FSI_fea)));
    if (!list)
        return kNoMemory;
    uint32_t off = 0, total = 0;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *e = bytes + off;
        FSI_fea &a = list[i];
        a.flags = e[0];
        a.namelen = e[1];
        a.valuelen = smb_get16(e + 2);
        a.name = reinterpret_cast<char *>(const_cast<unsigned char *>(e + 4));
        a.value = a.valuelen ? a.name + a.namelen + 1 : nullptr;
        a.reclen = uint32_t(a.namelen) + a.valuelen + 17;
        total += a.reclen;
        off += 4u + a.namelen + 1 + a.valuelen;
    }
    out->size = total;
    out->count = count;
    out->buf = list;
    return 0;
}

void ealist_release(FSI_fealist *list) {
    if (!list)
        return;
    lmfree(list->buf);
    list->buf = nullptr;
    list->count = 0;
    list->size = 0;
}

void ntsize_widen(unsigned char *field, uint32_t value) {
    smb_put32(field, value);
    smb_put32(field + 4, 0);
}

uint32_t ntsize_narrow(const unsigned char *field) {
    return smb_get32(field + 4) ? 0xFFFFFFFFu : smb_get32(field);
}

uint64_t ntsize_alloc(uint64_t size) {
    return size > UINT64_MAX - 511 ? UINT64_MAX & ~uint64_t(511) : (size + 511) & ~uint64_t(511);
}

unsigned char *ntsize_put(unsigned char *p, uint64_t size) {
    put64(p, ntsize_alloc(size));
    put64(p + 8, size);
    return p + 16;
}

void ntcreate_andx(SmbRequest *req) {
    if (req->nwords < kWords) {
        seterror(kBadParse, 2, 1);
        return;
    }
    const unsigned char *w = req->cmdpos + 1;
    NtCreateArgs a{};
    uint16_t namelen = smb_get16(w + kNameLength);
    a.flags = smb_get32(w + kFlags);
    a.rootfid = smb_get32(w + kRootFid);
    a.desiredaccess = smb_get32(w + kAccess);
    a.allocsize = get64(w + kAlloc);
    a.extattrs = smb_get32(w + kAttrs);
    a.shareaccess = smb_get32(w + kShare);
    a.disposition = smb_get32(w + kDisposition);
    a.createoptions = smb_get32(w + kOptions);
    a.impersonation = smb_get32(w + kImpersonation);
    a.securityflags = w[kSecFlags];
    if (a.allocsize >> 32) {
        seterror(kNoMemory, 2, 89);
        return;
    }

    // The name: a Unicode one after the pad byte that brings it to an even offset from the
    // header, an ASCII one from the first byte unless that is a NUL pad. Name and pad lie inside
    // the byte count and the received message.
    uint16_t count = 0;
    unsigned char *bytes = smb_bytes(req, &count);
    bool unicode = req->flags2 & SMB_FLAGS2_UNICODE;
    const unsigned char *pos = bytes;
    if (unicode ? ((bytes - req->request) & 1) != 0 : namelen && count && bytes[0] == 0)
        pos++;
    if (namelen && uint32_t(pos - bytes) + namelen > count) {
        seterror(kBadParse, 2, 1);
        return;
    }
    char name[SRV_PATHSIZE];
    uint32_t st = namelen ? convert_name(req, pos, namelen, unicode, name, sizeof name) : 0;
    if (!namelen)
        name[0] = 0;
    if (!st)
        st = pipe_name(req, name, sizeof name);
    if (st) {
        seterror(st, 2, 1);
        return;
    }
    if (a.rootfid > 0xFFFF) {
        seterror(kInvalidHandle, 1, 6);
        return;
    }
    OpenRequest b;
    SmbSession *s = req->session;
    uint32_t caps = s && s->dialect ? s->dialect->caps : 0;
    if (ntcreate_fill(&a, &b, ntcreate_levelii(a.flags, caps)) != 0) {
        seterror(kInvalidParameter, 2, 1);
        return;
    }
    b.path = name;
    OZK_TRACE("NT create \"%s\" access %#x share %#x disposition %u options %#x\n", name,
              a.desiredaccess, a.shareaccess, a.disposition, a.createoptions);
    OpenResult q;
    if (open_file(req, &b, &q, nullptr, nullptr, 0) != 0)
        return;

    unsigned char *p = req->wp;
    if (!p || uint32_t(p - req->reply) + 2 * 34 + 2 > req->replysize) {
        fid_close(req, q.fid);
        seterror(kNoMemory, 2, 89);
        return;
    }
    NtInfo in = open_info(req, q);
    memset(p, 0, 4); // the AndX block, the worker's
    p[4] = uint8_t(q.oplock);
    smb_put16(p + 5, q.fid);
    smb_put32(p + 7, q.extra);
    p = put_tail(put_times(p + 11, in), q);
    req->rwordcount = 34;
    p[0] = p[1] = 0;
    req->wp = p + 2;
    req->fid = q.fid;
}

uint32_t nttrans_create(SmbRequest *req, NtTransState *st) {
    if (!req->tree)
        return kBadTid;
    const unsigned char *pa = st->param;
    if (!pa || st->totalparam < kTxName)
        return kBadParse;
    NtCreateArgs a{};
    a.flags = smb_get32(pa);
    a.rootfid = smb_get32(pa + 4);
    a.desiredaccess = smb_get32(pa + 8);
    a.allocsize = get64(pa + 12);
    a.extattrs = smb_get32(pa + 20);
    a.shareaccess = smb_get32(pa + 24);
    a.disposition = smb_get32(pa + 28);
    a.createoptions = smb_get32(pa + 32);
    uint32_t sdlen = smb_get32(pa + kTxSdLength);
    uint32_t ealen = smb_get32(pa + kTxEaLength);
    uint32_t namelen = smb_get32(pa + kTxNameLength);
    a.impersonation = smb_get32(pa + kTxImpersonation);
    a.securityflags = pa[kTxSecFlags];
    bool unicode = req->flags2 & SMB_FLAGS2_UNICODE;
    // A Unicode name after its pad byte; an ASCII one right after the fixed fields unless that
    // byte is a NUL pad.
    uint32_t at = unicode || pa[kTxFixed] == 0 ? kTxName : kTxFixed;
    if (uint64_t(at) + namelen > st->totalparam)
        return kBadParse;
    if (a.allocsize >> 32)
        return kNoMemory;
    if (a.rootfid > 0xFFFF)
        return kInvalidHandle;
    char name[SRV_PATHSIZE];
    name[0] = 0;
    if (namelen) {
        uint32_t cs = convert_name(req, pa + at, namelen, unicode, name, sizeof name);
        if (!cs)
            cs = pipe_name(req, name, sizeof name);
        if (cs) {
            seterror(cs, 2, 1);
            return cs;
        }
    }
    OpenRequest b;
    if (ntcreate_fill(&a, &b, 0) != 0)
        return kInvalidParameter;
    b.path = name;

    // The descriptor from data offset 0, the EA list at the next multiple of 4 after it.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sdlen) {
        if (sdlen > st->totaldata || !st->data ||
            !RtlValidSelfRelativeSDLength(st->data, st->totaldata) ||
            NtImportSecurityDescriptorInPlace(st->data) != 0)
            return kBadDescriptor;
        sd = st->data;
    }
    FSI_fealist fl{};
    FSI_eareq eareq{nullptr, &fl};
    if (ealen) {
        uint64_t eaoff = (uint64_t(sdlen) + 3) & ~uint64_t(3);
        if (!st->data || eaoff + ealen > st->totaldata)
            return kBadParse;
        if (ealist_parse(st->data + eaoff, ealen, &fl) != 0)
            return kNoMemory;
    }
    OZK_TRACE("NT transact create \"%s\" access %#x sd %u ea %u\n", name, a.desiredaccess, sdlen,
              ealen);
    OpenResult q;
    int rc = open_file(req, &b, &q, fl.count ? &eareq : nullptr, sd, 0);
    ealist_release(&fl);
    if (rc != 0) {
        // open_file's error stands: the status below is only the engine's cue.
        return 0xC0000001;
    }
    unsigned char *r = static_cast<unsigned char *>(lmcalloc(1, kTxReply));
    if (!r) {
        fid_close(req, q.fid);
        return kNoMemory;
    }
    NtInfo in = open_info(req, q);
    // Oplock level 0 whatever the open granted, a reserved byte, then the EA error offset 0.
    smb_put16(r + 2, q.fid);
    smb_put32(r + 4, q.extra);
    put_tail(put_times(r + 12, in), q);
    lmfree(st->rparam);
    st->rparam = r;
    st->rtotalparam = kTxReply;
    return 0;
}

void ntcancel(SmbRequest *req) {
    if (NtTransState *st = nttrans_find(req)) {
        nttrans_unlink(req->session, st);
        nttrans_free(st);
    }
    req->rwordcount = 0;
    req->reply[4] = 0xA0;
    seterror(kCancelled, 2, 1);
}
