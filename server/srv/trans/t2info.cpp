// TRANSACTION2 file-system, path and file information: the query and set levels over the
// file-system interface, the wire forms of extended-attribute lists and the writers the
// directory search and the core's opens reuse.
#include "srvsmb/smbwork.h"
#include "srvsmb/reqctx.h"
#include "srvtrans/t2info.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/netbios.h"
#include "core/name83.h"
#include "core/nttime.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/oplock.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "srvsmb/unixperm.h"
#include "srvsmb/wildcard.h"
#include "srvtrans/transreq.h"
#include "core/scnts.h"

// Answers TRANSACTION2 queries and changes of file-system, path and open-file information. The
// path and file handlers take the level through path_request or file_request, obtain an
// FSI_pathid, check access and call query_level or set_level, which handle the little-endian
// record of one level; t2_qfsinfo builds its records itself. Errors go out through seterror, reply
// lengths through req->tr_datalen and req->tr_paramlen. query_level expects the available room in
// tr_datalen and replaces it with the length written, so it must be set before the call. Extended
// attributes are read into one buffer shared by the process, so a list from ea_read lasts only
// until the next read.
T2StatvfsFn t2_statvfs = FSI_statvfs;

namespace {

// Status values for the first argument of seterror. The two numbers that follow in each call are
// the older class and code pair, such as 1, 5 for access denied.
constexpr uint32_t kUnsuccessful = 0xC0000001;
constexpr uint32_t kInvalidParam = 0xC000000D;
constexpr uint32_t kAccessDenied = 0xC0000022;
constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kBadTrans = 0xC0982001;
constexpr uint32_t kNotDisk = 0xC00000CB;
constexpr uint32_t kNotFound = 0xC0000034;
constexpr uint32_t kPathNotFound = 0xC000003A;
constexpr uint32_t kInvalidLevel = 0xC0000148;
constexpr uint32_t kOverflow = 0x80000005;
constexpr uint32_t kEaListBad = 0x80000014;
constexpr uint32_t kInvalidHandle = 0xC0000008;

// Access-right bits, picked per level by query_access and set_access, then compared with
// OpenFile::granted or passed to pathaccesscheck.
constexpr uint32_t kReadAttrs = 0x80;
constexpr uint32_t kWriteAttrs = 0x100;
constexpr uint32_t kReadEa = 0x08;
constexpr uint32_t kWriteEa = 0x10;
constexpr uint32_t kWriteData = 0x02;
constexpr uint32_t kDelete = 0x10000;
constexpr uint32_t kDirType = 0x4000;
constexpr uint32_t kTypeMask = 0xF000;

// Per-process EA buffer.
FSI_fealist ealist;
// Allocated on the first ea_read and enlarged there when a file needs more. ealist.buf points into
// it, so enlarging it invalidates lists handed out earlier.
unsigned char *eabuf;
// Always the allocated size of eabuf; the two must change together.
uint32_t eabufsize;

// Little-endian fields of the wire records.
constexpr auto get16 = smb_get16;
constexpr auto get32 = smb_get32;
// Low word first, read in two halves, so p needs no alignment.
uint64_t get64(const unsigned char *p) {
    return get32(p) | uint64_t(get32(p + 4)) << 32;
}
constexpr auto put16 = smb_put16;
constexpr auto put32 = smb_put32;
void put64(unsigned char *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// Saturates instead of wrapping: a size of 0x100000001 is reported as 0xFFFFFFFF, not as 1.
uint32_t clamp32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

// The whole type field is compared, because a single bit is not enough: a block device, 0x6000,
// also has the bit 0x4000 set.
bool is_dir(const FSI_pathid *p) {
    return (p->xs.st.st_mode & kTypeMask) == kDirType;
}

// For a disk open the size known to the open wins over the one in the path record. The record is
// used without an open, for other open types and when fo_size returns a negative value; a negative
// recorded size counts as 0.
uint64_t size_of(const FSI_pathid *p, OpenFile *of) {
    if (of && fo_gettype(of) == FO_DISK) {
        int64_t n = fo_size(of);
        if (n >= 0)
            return uint64_t(n);
    }
    return p->xs.st.st_size > 0 ? uint64_t(p->xs.st.st_size) : 0;
}

// A tree pointer of all ones marks the absence of a tree just as null does, so both are ruled out
// before tree_sharetype gets it.
bool disk_tree(const SmbRequest *req) {
    return req->tree && req->tree != reinterpret_cast<TreeConnect *>(-1) &&
           tree_sharetype(req->tree) == 0;
}

bool unicode(const SmbRequest *req) {
    return req->flags2 & SMB_FLAGS2_UNICODE;
}

// Reply parameter word 0 (the EA error offset) when the client asked for two bytes.
void ea_offset_word(SmbRequest *req) {
    // The word is written only when the client's maxparam leaves room for it; otherwise the
    // parameter part of the reply is made empty.
    if (req->tr_param && req->tr_req && req->tr_req->maxparam >= 2) {
        put16(req->tr_param, 0);
        req->tr_paramlen = 2;
    } else
        req->tr_paramlen = 0;
}

// A server text as UTF-16 without terminator at p (room bytes): the bytes, or -1 when it does
// not fit.
int put_utf16(const char *s, unsigned char *p, uint32_t room) {
    uint32_t need = UnicodeStrlenOfMbsString(s);
    if (need > room)
        return -1;
    // Converting into an aligned array of its own lets p be any address, such as the odd d + 5 of
    // the volume label. The length is tested again after conversion, since the first test used
    // only the predicted length.
    uint16_t tmp[2 * SMB_NAMEBUF_SIZE + 2];
    uint32_t out = 0;
    if (NtMbsBufferToUnicodeBuffer(s, tmp, sizeof tmp, &out, 0) != 0)
        return -1;
    if (out > room)
        return -1;
    memcpy(p, tmp, out);
    return int(out);
}

uint32_t utf16_bytes(const char *s) {
    return UnicodeStrlenOfMbsString(s);
}

// The status of a failed attribute or length change, by UNIX error.
void set_change_error(int err, bool utime) {
    // With no UNIX error to go by, the file-system interface's own code is translated, so that the
    // switch below has a single set of cases. Other codes leave err at 0 and end in the default
    // case.
    if (!err) {
        switch (FSI_errno) {
        case FSIE_ACCESS:
            err = EACCES;
            break;
        case FSIE_NOFILE:
            err = ENOENT;
            break;
        case FSIE_NOPATH:
            err = ENOTDIR;
            break;
        }
    }
    switch (err) {
    case EPERM:
    case EACCES:
    case EROFS:
        seterror(kAccessDenied, 1, 5);
        break;
    case ENOENT:
        seterror(kNotFound, 1, 2);
        break;
    case ENOTDIR:
        // A path component that is not a directory is reported as a missing file for a time
        // change, and as 0xC0000103 for an attribute or length change.
        if (utime)
            seterror(kNotFound, 1, 2);
        else
            seterror(0xC0000103, 1, 3);
        break;
    default:
        seterror(kUnsuccessful, 2, 1);
    }
}

// ---- Extended attributes ---------------------------------------------------------------------

uint32_t ea_readfail(uint32_t *st) {
    *st = kUnsuccessful;
    return *st;
}

} // namespace

// Both conversions return the seconds unchanged, so no time-zone shift is applied between file
// times and NT times.
extern "C" int32_t UnixFileTimeToNTFileTime(int32_t t) {
    return t;
}

extern "C" int32_t NTFileTimeToUnixFileTime(int32_t t) {
    return t;
}

// Gives 100-nanosecond units since 1601, so 0 becomes 116444736000000000 and not 0. A caller that
// wants an unset time in the reply has to write the zero itself.
uint64_t t2_nttime(int64_t unixtime) {
    LARGE_INTEGER li;
    li.QuadPart = 0;
    RtlSecondsSince1970ToTime(UnixFileTimeToNTFileTime(int32_t(unixtime)), &li);
    return uint64_t(li.QuadPart);
}

// Rounds up to whole 512-byte blocks: 0 stays 0, 1 gives 512, 512 stays and 513 gives 1024. The
// topmost 511 values come back as they are, because adding 511 would wrap them round to a small
// number.
uint64_t t2_allocsize(uint64_t size) {
    return size > UINT64_MAX - 511 ? size : (size + 511) & ~uint64_t(511);
}

// Collects the NT attribute bits: a hidden, read-only directory gives 0x10 + 0x02 + 0x01 = 0x13.
// Without attr only the directory bit can appear. 0x80 is returned only when no other bit is set,
// so the result is never 0.
uint32_t nt_attributes(FSI_pathid *path, const FSI_attrblk *attr) {
    uint32_t a = 0;
    if (is_dir(path))
        a |= 0x10;
    if (attr) {
        if (attr->attr & FSI_AT_RDONLY)
            a |= 0x01;
        if (attr->attr & FSI_AT_HIDDEN)
            a |= 0x02;
        if (attr->attr & FSI_AT_SYSTEM)
            a |= 0x04;
        if (attr->attr & FSI_AT_ARCHIVE)
            a |= 0x20;
    }
    return a ? a : 0x80;
}

// Returns a status and leaves the call of seterror to the caller. The cursor moves past the record
// only on success, so a caller writing several records can keep its position after a failure.
extern "C" uint32_t put_basicinfo(SmbRequest *, FSI_pathid *path, unsigned char **cursor, int room,
                                  FSI_attrblk *attr, OpenFile *of) {
    if (room < T2I_BASICSIZE)
        return kOverflow;
    unsigned char *p = *cursor;
    memset(p, 0, T2I_BASICSIZE);
    // An open that is not a disk file gets zero times and the plain attribute 0x80. This must come
    // before any use of path, since fid_path leaves the record zeroed for such opens.
    if (of && fo_gettype(of) != FO_DISK) {
        put32(p + 32, 0x80);
        *cursor = p + T2I_BASICSIZE;
        return 0;
    }
    FSI_attrblk blk;
    // A caller that already has the attribute block passes it in and saves the lookup; here,
    // unlike in the DOS levels, a failed lookup fails the whole record.
    if (!attr) {
        memset(&blk, 0, sizeof blk);
        if (FSI_getattr(path, 0x474, &blk) != 0)
            return kUnsuccessful;
        attr = &blk;
    }
    // The order is creation, access, write and change time. The creation time is kept in the mtime
    // of the attribute block, while the file's own st_mtime is the write time; set_basic stores
    // them the same way.
    put64(p, t2_nttime(attr->mtime));
    put64(p + 8, t2_nttime(path->xs.st.st_atime_));
    put64(p + 16, t2_nttime(path->xs.st.st_mtime_));
    put64(p + 24, t2_nttime(path->xs.st.st_ctime_));
    put32(p + 32, nt_attributes(path, attr));
    *cursor = p + T2I_BASICSIZE;
    return 0;
}

// Cannot fail: without attr the creation date stays 0 and only the directory attribute is
// reported. Directories keep both sizes at 0 from the clearing. The sizes come from the path
// record, so a caller with an open overwrites them afterwards, as query_level does.
void t2_putdosblock(unsigned char *p, FSI_pathid *path, const FSI_attrblk *attr) {
    memset(p, 0, T2I_DOSBLOCKSIZE);
    uint16_t d = 0, t = 0;
    if (attr) {
        u_time_d(time_t(attr->mtime), &d, &t);
        // The date word goes before the time word in each pair, the order in which set_standard
        // reads them.
        put16(p, d);
        put16(p + 2, t);
    }
    u_time_d(time_t(path->xs.st.st_atime_), &d, &t);
    put16(p + 4, d);
    put16(p + 6, t);
    u_time_d(time_t(path->xs.st.st_mtime_), &d, &t);
    put16(p + 8, d);
    put16(p + 10, t);
    if (!is_dir(path)) {
        uint64_t size = path->xs.st.st_size > 0 ? uint64_t(path->xs.st.st_size) : 0;
        put32(p + 12, clamp32(size));
        // Rounding comes before clamping: a size of 0xFFFFFFFF rounds to 0x100000000 and is then
        // clamped back to 0xFFFFFFFF.
        put32(p + 16, clamp32(t2_allocsize(size)));
    }
    uint16_t a = 0;
    if (attr) {
        if (attr->attr & FSI_AT_RDONLY)
            a |= DOSATTR_RDONLY;
        if (attr->attr & FSI_AT_HIDDEN)
            a |= DOSATTR_HIDDEN;
        if (attr->attr & FSI_AT_SYSTEM)
            a |= DOSATTR_SYSTEM;
        if (attr->attr & FSI_AT_ARCHIVE)
            a |= DOSATTR_ARCHIVE;
    }
    if (is_dir(path))
        a |= DOSATTR_DIR;
    put16(p + 20, a);
}

// Returns 0 with the converted name in out, which must hold SMB_NAMEBUF_SIZE bytes, or -1 with the
// reason in *status. It does not set the reply error; that is left to the caller. An offset at or
// past the end of the parameters is no error and yields an empty name.
int t2_name(SmbRequest *req, const unsigned char *params, uint32_t paramlen, uint32_t off,
            char *out, uint32_t *status) {
    *status = 0;
    out[0] = 0;
    if (off >= paramlen || !params)
        return 0;
    const unsigned char *s = params + off;
    uint32_t n = paramlen - off;
    if (unicode(req)) {
        uint16_t in[SMB_NAMEBUF_SIZE];
        uint32_t bytes = 0;
        // Stops at a zero unit, at the last whole unit of the request or at the buffer limit. With
        // 5 bytes left at most 4 are taken, the odd one being ignored.
        while (bytes + 1 < n && bytes < sizeof in - 2 && (s[bytes] || s[bytes + 1]))
            bytes += 2;
        // Reaching the limit means the name was not seen to end, so it is refused as too long
        // instead of being cut.
        if (bytes >= sizeof in - 2) {
            *status = 0xC0000106;
            return -1;
        }
        // Copied first because the name may begin at any byte offset, while the conversion is
        // given an array of 16-bit units.
        memcpy(in, s, bytes);
        uint32_t outbytes = 0;
        NTSTATUS st =
            NtFixedUnicodeBufferToMbsBuffer(in, bytes, out, SMB_NAMEBUF_SIZE - 1, &outbytes, 0);
        if (st != 0) {
            *status = st;
            return -1;
        }
        if (outbytes > SMB_NAMEBUF_SIZE - 1)
            outbytes = SMB_NAMEBUF_SIZE - 1;
        out[outbytes] = 0;
        return 0;
    }
    // The terminator is optional: without one the name runs to the end of the parameter block, and
    // the search never goes beyond it.
    const void *z = memchr(s, 0, n);
    uint32_t len = z ? uint32_t(static_cast<const unsigned char *>(z) - s) : n;
    if (len >= SMB_NAMEBUF_SIZE) {
        *status = 0xC0000106;
        return -1;
    }
    // The conversion may double some characters: done beside, then copied when it fits.
    char tmp[2 * SMB_NAMEBUF_SIZE + 1];
    memcpy(tmp, s, len);
    tmp[len] = 0;
    if (ClientToServerCodeSetConv(tmp, req->name2) != 0) {
        *status = 0xC0000162;
        return -1;
    }
    size_t conv = strlen(tmp);
    if (conv >= SMB_NAMEBUF_SIZE) {
        *status = 0xC0000106;
        return -1;
    }
    memcpy(out, tmp, conv + 1);
    return 0;
}

// ---- EA lists --------------------------------------------------------------------------------

// The length an EA list gives itself: 1 when it may hold entries, 0 when it is too short for
// any, -1 with the reply error set when it runs past the buffer.
static int ea_list_total(const unsigned char *buf, uint32_t len, uint32_t *total) {
    // The length field counts its own four bytes, so a value below 4 cannot describe a list and is
    // treated like an absent one.
    if (!buf || len < 4)
        return 0;
    *total = get32(buf);
    if (*total < 4)
        return 0;
    // Only a claim larger than the buffer is an error. A smaller one is accepted, and the parsers
    // then go by the claimed length and ignore what follows it.
    if (*total > len) {
        seterror(kEaListBad, 1, 255);
        return -1;
    }
    return 1;
}

// A list record and its count entries, zeroed; false with the reply error set.
template <typename List, typename Entry> static bool new_list(uint32_t count, List **l, Entry **e) {
    *l = static_cast<List *>(lmcalloc(1, sizeof(List)));
    *e = static_cast<Entry *>(lmcalloc(count, sizeof(Entry)));
    if (!*l || !*e) {
        lmfree(*l);
        lmfree(*e);
        seterror(kNoMemory, 2, 89);
        return false;
    }
    return true;
}

// A return of 0 has three outcomes: *out null when no attribute is named, the shared FSI_allfeas()
// list when all are wanted, or a new list. The names of a new list point into buf, which must
// outlive it; gea_free releases it.
int gea_parse(SmbRequest *, const unsigned char *buf, uint32_t len, FSI_gealist **out) {
    *out = nullptr;
    uint32_t total = 0;
    if (int rc = ea_list_total(buf, len, &total); rc <= 0)
        return rc;
    // First pass: count and check every entry.
    uint32_t count = 0, pos = 4;
    // The subtraction cannot wrap, because total is at least 4 and each entry was checked to end
    // within it. The smallest entry takes three bytes: length, one character and NUL. With total 7
    // such an entry moves pos from 4 to 7 and ends the loop.
    while (total - pos > 2) {
        uint32_t n = buf[pos];
        if (n == 0)
            break;
        // The bound is tested first, so the terminator is read only when it lies inside the list.
        if (uint64_t(pos) + 1 + n + 1 > total || buf[pos + 1 + n] != 0) {
            seterror(kEaListBad, 1, 255);
            return -1;
        }
        count++;
        pos += 1 + n + 1;
    }
    if (count == 0) {
        // A list without room for an entry asks for all; an empty first name for none.
        if (total <= 6)
            *out = FSI_allfeas();
        return 0;
    }
    FSI_gealist *g = nullptr;
    FSI_gea *list = nullptr;
    if (!new_list(count, &g, &list))
        return -1;
    // The second pass needs no checks of its own, since it repeats the steps of the first over the
    // same bytes and stops at the same count.
    pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        list[i].namelen = buf[pos];
        list[i].name = reinterpret_cast<const char *>(buf + pos + 1);
        pos += 1 + buf[pos] + 1;
    }
    g->cb = total;
    g->count = count;
    g->list = list;
    *out = g;
    return 0;
}

// The shared list is compared by address and left alone, since gea_parse hands it out without
// allocating it.
void gea_free(FSI_gealist *g) {
    if (!g || g == FSI_allfeas())
        return;
    lmfree(g->list);
    lmfree(g);
}

// Each entry holds a flag byte, the name length, a 16-bit value length, the name, a NUL and the
// value. Names and values stay in buf, so buf must live as long as the list. A return of 0 with
// *out null means that the list has no entries.
int fea_parse(SmbRequest *, const unsigned char *buf, uint32_t len, FSI_fealist **out) {
    *out = nullptr;
    uint32_t total = 0;
    if (int rc = ea_list_total(buf, len, &total); rc <= 0)
        return rc;
    uint32_t count = 0, pos = 4;
    uint64_t need = 0;
    while (total - pos > 4) {
        uint32_t n = buf[pos + 1];
        uint32_t v = get16(buf + pos + 2);
        if (n == 0)
            break;
        if (uint64_t(pos) + 4 + n + 1 + v > total || buf[pos + 4 + n] != 0) {
            seterror(kEaListBad, 1, 255);
            return -1;
        }
        count++;
        // The sum uses the same formula as reclen below, so f->size is the total of the record
        // lengths. A two-character name with a three-byte value takes 4 + 2 + 1 + 3 = 10 bytes on
        // the wire and counts 2 + 3 + 17 = 22 here.
        need += uint64_t(n) + v + 17;
        pos += 4 + n + 1 + v;
    }
    if (count == 0)
        return 0;
    FSI_fealist *f = nullptr;
    FSI_fea *list = nullptr;
    if (!new_list(count, &f, &list))
        return -1;
    pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        FSI_fea &a = list[i];
        a.flags = buf[pos];
        a.namelen = buf[pos + 1];
        a.valuelen = get16(buf + pos + 2);
        a.name = reinterpret_cast<char *>(const_cast<unsigned char *>(buf + pos + 4));
        a.value = a.name + a.namelen + 1;
        a.reclen = uint32_t(a.namelen) + a.valuelen + 17;
        pos += 4 + a.namelen + 1 + a.valuelen;
    }
    f->size = uint32_t(need);
    f->count = count;
    f->buf = list;
    *out = f;
    return 0;
}

// Frees the two blocks made by new_list and nothing else. The list returned by ea_read must not
// come here, as it is a static record over the process buffer.
void fea_free(FSI_fealist *f) {
    if (!f)
        return;
    lmfree(f->buf);
    lmfree(f);
}

// A null gea asks for all attributes. On success *out is the shared ealist, overwritten by the
// next call; on failure it is null and the status is returned without setting the reply error.
uint32_t ea_read(FSI_pathid *path, FSI_gealist *gea, FSI_fealist **out) {
    uint32_t st = 0;
    *out = nullptr;
    if (!eabuf) {
        uint32_t size = srv_param(SC_MAXEASIZE, 10240);
        // A configured size below 1024 is raised to 1024.
        if (size < 1024)
            size = 1024;
        eabuf = static_cast<unsigned char *>(lmmalloc(size));
        if (!eabuf)
            return ea_readfail(&st);
        eabufsize = size;
    }
    FSI_eareq r = {gea ? gea : FSI_allfeas(), &ealist};
    for (int tries = 0;; tries++) {
        // The list is set up afresh for each try, since the previous call may have changed its
        // size and the buffer may have moved.
        memset(&ealist, 0, sizeof ealist);
        ealist.size = eabufsize;
        ealist.buf = eabuf;
        if (FSI_getextattr(path, &r) == 0)
            break;
        // When the buffer is too small, the needed size is taken from ealist.size and the read is
        // tried once more. The test of tries limits this to a single retry, so an attribute list
        // that keeps growing cannot hold the loop.
        if (FSI_errno == FSIE_BUFSMALL && tries == 0 && ealist.size > eabufsize) {
            uint32_t want = ealist.size;
            unsigned char *nb = static_cast<unsigned char *>(lmrealloc(eabuf, want));
            if (!nb)
                return ea_readfail(&st);
            eabuf = nb;
            eabufsize = want;
            continue;
        }
        // A file without usable attributes, or a file system without support for them, counts as
        // having none. The cleared list has a null buf, which ea_wiresize and ea_put treat as
        // empty.
        if (FSI_errno == FSIE_BADEA || FSI_errno == FSIE_NOTSUP) {
            memset(&ealist, 0, sizeof ealist);
            break;
        }
        return ea_readfail(&st);
    }
    *out = &ealist;
    return 0;
}

// Four bytes for the total plus, for each entry, four header bytes, the name, its NUL and the
// value. One entry with a two-character name and a three-byte value gives 4 + 10 = 14. An empty
// list still takes 4.
uint32_t ea_wiresize(const FSI_fealist *l) {
    if (!l || !l->buf)
        return 4;
    uint64_t n = 4;
    const FSI_fea *d = static_cast<const FSI_fea *>(l->buf);
    for (uint32_t i = 0; i < l->count; i++)
        n += 4 + uint64_t(d[i].namelen) + 1 + d[i].valuelen;
    return clamp32(n);
}

// Returns the bytes written, or 0 when the list does not fit, in which case nothing is written.
// The 0 is unambiguous because even an empty list takes 4 bytes.
uint32_t ea_put(const FSI_fealist *l, unsigned char *p, uint32_t room) {
    uint32_t total = ea_wiresize(l);
    if (total > room)
        return 0;
    put32(p, total);
    uint32_t pos = 4;
    const FSI_fea *d = l && l->buf ? static_cast<const FSI_fea *>(l->buf) : nullptr;
    for (uint32_t i = 0; d && i < l->count; i++) {
        p[pos] = d[i].flags;
        p[pos + 1] = d[i].namelen;
        put16(p + pos + 2, d[i].valuelen);
        memcpy(p + pos + 4, d[i].name, d[i].namelen);
        p[pos + 4 + d[i].namelen] = 0;
        // An empty value is skipped, so its pointer is not used.
        if (d[i].valuelen)
            memcpy(p + pos + 5 + d[i].namelen, d[i].value, d[i].valuelen);
        pos += 5 + d[i].namelen + d[i].valuelen;
    }
    return total;
}

namespace {

// Size of all EAs of a path in wire form; 0 with the error set on failure.
bool ea_total(FSI_pathid *path, uint32_t *size) {
    // The whole list is read just to be measured, which replaces the contents of any list obtained
    // from ea_read before.
    FSI_fealist *l = nullptr;
    if (ea_read(path, nullptr, &l) != 0) {
        seterror(kUnsuccessful, 2, 1);
        return false;
    }
    *size = ea_wiresize(l);
    return true;
}

// The short (8.3) form of the last component of a path.
void short_name(const FSI_pathid *path, char out[13]) {
    memset(out, 0, 13);
    const char *slash = strrchr(path->fullpath, '/');
    const char *name = slash ? slash + 1 : path->fullpath;
    BOOLEAN blanks = 0;
    // Only a legal 8.3 name without blanks is its own short name; a legal one with blanks still
    // gets a generated alias.
    if (RtlIsNameLegalDOS8Dot3(name, &blanks) && !blanks) {
        // A legal 8.3 name has at most 12 characters; out keeps its NUL.
        memcpy(out, name, strnlen(name, 12));
        return;
    }
    // The configured suffix width is tried first, and 3 is the fallback when generation fails with
    // it. The inode number is an input, so the alias depends on the file as well as on its long
    // name.
    int width = int(srv_param(SC_UNIQUESUFFIXLENGTH, 3));
    // As the directory search makes its aliases, so that both name a file alike.
    if (RtlGenerate8dot3Name(name, path->xs.st.st_ino, 0, width, out) != 0)
        RtlGenerate8dot3Name(name, path->xs.st.st_ino, 0, 3, out);
}

// The path below the share root in SMB form: "\" for the root.
void share_name(SmbRequest *req, FSI_pathid *path, char out[SRV_PATHSIZE + 2]) {
    const char *rel = sharerelpath(req, path->fullpath);
    out[0] = '\\';
    strncpy(out + 1, rel ? rel : "", SRV_PATHSIZE);
    out[SRV_PATHSIZE + 1] = 0;
    todospath(req, out + 1);
}

// A name level (0x104, 0x108): length, UTF-16 name; the bytes written or -1 (room).
int put_namelevel(const char *name, unsigned char *p, uint32_t room) {
    // The record needs 4 bytes of length, the name and a two-byte terminator, and the length field
    // leaves the terminator out. For "AB" the field holds 4 and 10 is returned.
    uint32_t bytes = utf16_bytes(name);
    if (uint64_t(bytes) + 6 > room)
        return -1;
    if (put_utf16(name, p + 4, room - 6) < 0)
        return -1;
    put32(p, bytes);
    p[4 + bytes] = p[5 + bytes] = 0;
    return int(bytes + 6);
}

void put_standardnt(unsigned char *p, FSI_pathid *path, OpenFile *of) {
    memset(p, 0, 24);
    if (of && fo_gettype(of) != FO_DISK)
        return;
    uint64_t size = is_dir(path) ? 0 : size_of(path, of);
    put64(p, t2_allocsize(size));
    put64(p + 8, size);
    put32(p + 16, path->xs.st.st_nlink);
    // No deletion is ever reported as pending, in keeping with set_disposition, which deletes at
    // once.
    p[20] = 0;
    p[21] = is_dir(path) ? 1 : 0;
}

int level_fail(uint32_t status) {
    seterror(status, 2, 1);
    return -1;
}

} // namespace

// Returns -1 with the reply error set when a level fails. A missing data buffer is treated as no
// room at all, so the levels that write stop at their size test before using p.
int query_level(SmbRequest *req, int level, FSI_pathid *path, OpenFile *of) {
    unsigned char *p = req->tr_data;
    uint32_t room = p ? req->tr_datalen : 0;
    req->tr_datalen = 0;
    FSI_attrblk blk;
    memset(&blk, 0, sizeof blk);
    switch (level) {
    case T2I_STANDARD:
    case T2I_EASIZE: {
        uint32_t need = level == T2I_STANDARD ? 22 : 26;
        if (room < need)
            return level_fail(kOverflow);
        // A failed attribute lookup does not fail these levels; the creation date is then 0 and
        // the attribute word holds at most the directory bit.
        bool have = FSI_getattr(path, 0x474, &blk) == 0;
        t2_putdosblock(p, path, have ? &blk : nullptr);
        // The block was filled from the path record; for an open disk file the size known to the
        // open replaces it.
        if (!is_dir(path) && of && fo_gettype(of) == FO_DISK) {
            uint64_t size = size_of(path, of);
            put32(p + 12, clamp32(size));
            put32(p + 16, clamp32(t2_allocsize(size)));
        }
        if (level == T2I_EASIZE) {
            uint32_t ea = 0;
            if (!ea_total(path, &ea))
                return -1;
            put32(p + 22, ea);
            ea_offset_word(req);
        }
        req->tr_datalen = need;
        return 0;
    }
    case T2I_EASFROMLIST:
    case T2I_ALLEAS: {
        if (room < 4)
            return level_fail(kOverflow);
        ea_offset_word(req);
        FSI_gealist *gea = nullptr;
        TransRequest *tr = req->tr_req;
        if (level == T2I_EASFROMLIST) {
            if (gea_parse(req, tr ? tr->data : nullptr, tr ? tr->datalen : 0, &gea) != 0)
                return -1;
            // No attribute was asked for, so the answer is an empty list. This has to be settled
            // before ea_read, which takes a null list as a request for all.
            if (!gea) {
                put32(p, 4);
                req->tr_datalen = 4;
                return 0;
            }
        }
        FSI_fealist *l = nullptr;
        uint32_t st = ea_read(path, gea ? gea : nullptr, &l);
        // Released before the status is looked at, so success and failure both free it. Null and
        // the shared list are accepted by gea_free.
        gea_free(gea);
        if (st != 0)
            return level_fail(st);
        uint32_t n = ea_put(l, p, room);
        if (n == 0) {
            // The error is set although 0 is returned; the data length has been 0 since the start
            // of the function and stays so.
            seterror(kOverflow, 1, 111);
            return 0;
        }
        req->tr_datalen = n;
        return 0;
    }
    case T2I_BASIC: {
        unsigned char *c = p;
        // put_basicinfo takes its room as a signed int, so larger values are cut to the greatest
        // int and cannot turn negative.
        uint32_t st =
            put_basicinfo(req, path, &c, int(room > 0x7FFFFFFF ? 0x7FFFFFFF : room), nullptr, of);
        if (st != 0)
            return level_fail(st);
        req->tr_datalen = T2I_BASICSIZE;
        return 0;
    }
    case T2I_STANDARDNT:
        if (room < 24)
            return level_fail(kOverflow);
        put_standardnt(p, path, of);
        req->tr_datalen = 24;
        return 0;
    case T2I_EAINFO: {
        if (room < 4)
            return level_fail(kOverflow);
        uint32_t ea = 0;
        if (!ea_total(path, &ea))
            return -1;
        put32(p, ea);
        ea_offset_word(req);
        req->tr_datalen = 4;
        return 0;
    }
    case T2I_NAME: {
        char name[SRV_PATHSIZE + 2];
        share_name(req, path, name);
        int n = put_namelevel(name, p, room);
        if (n < 0)
            return level_fail(kOverflow);
        req->tr_datalen = uint32_t(n);
        return 0;
    }
    case T2I_ALL: {
        // Basic (36), 4 reserved, standard (24) at 40, EA size at 64, name at 68.
        char name[SRV_PATHSIZE + 2];
        share_name(req, path, name);
        uint32_t bytes = utf16_bytes(name);
        // The room for the whole record is checked before anything is written. For the path "\AB"
        // the name takes 6 bytes, so 78 are needed; the name has no terminator at this level.
        if (uint64_t(72) + bytes > room)
            return level_fail(kOverflow);
        // The buffer comes zero-filled; only what this level writes is cleared again.
        memset(p, 0, 72 + bytes);
        unsigned char *c = p;
        uint32_t st =
            put_basicinfo(req, path, &c, int(room > 0x7FFFFFFF ? 0x7FFFFFFF : room), nullptr, of);
        if (st != 0)
            return level_fail(st);
        put_standardnt(p + 40, path, of);
        uint32_t ea = 0;
        if (!ea_total(path, &ea))
            return -1;
        put32(p + 64, ea);
        put32(p + 68, bytes);
        if (put_utf16(name, p + 72, room - 72) < 0)
            return level_fail(kOverflow);
        req->tr_datalen = 72 + bytes;
        return 0;
    }
    case T2I_ALTNAME: {
        char sn[13];
        short_name(path, sn);
        int n = put_namelevel(sn, p, room);
        if (n < 0)
            return level_fail(kOverflow);
        req->tr_datalen = uint32_t(n);
        return 0;
    }
    case T2I_STREAM: {
        static const char kStream[] = "::$DATA";
        uint32_t bytes = utf16_bytes(kStream);
        // The name takes 14 bytes, so the record has 24 + 14 + 2 = 40, yet at least 48 bytes of
        // room are demanded before the 40 are sent.
        if (room < 48 || room < 24 + bytes + 2)
            return level_fail(kOverflow);
        memset(p, 0, 24 + bytes + 2);
        uint64_t size = is_dir(path) ? 0 : size_of(path, of);
        // A next-entry offset of 0 marks the record as the last; only the main data stream is
        // listed.
        put32(p, 0);
        put32(p + 4, bytes);
        put64(p + 8, size);
        put64(p + 16, t2_allocsize(size));
        put_utf16(kStream, p + 24, room - 24);
        req->tr_datalen = bytes + 26;
        return 0;
    }
    // query_access lets this level through, so the refusal is made here, with another status than
    // for an unknown level.
    case 0x10A:
        return level_fail(kInvalidParam);
    case T2I_COMPRESSION:
        if (room < 16)
            return level_fail(kOverflow);
        memset(p, 0, 16);
        put64(p, is_dir(path) ? 0 : size_of(path, of));
        req->tr_datalen = 16;
        return 0;
    default:
        seterror(kInvalidLevel, 1, 124);
        return -1;
    }
}

namespace {

// Set level 1: DOS dates and times.
int set_standard(SmbRequest *, OpenFile *of, FSI_pathid *path, const unsigned char *d) {
    // A date and time pair of zeros means that the value is to stay as it is. The caller has
    // already checked that d holds the full record.
    uint16_t cd = get16(d), ct = get16(d + 2);
    if (cd || ct) {
        long c = dos2unixtime(cd, ct);
        FSI_attrblk blk;
        memset(&blk, 0, sizeof blk);
        if (c < 0 || FSI_getattr(path, FSI_AM_MTIME, &blk) != 0) {
            seterror(kUnsuccessful, 2, 1);
            return -1;
        }
        // The attribute is written only when the creation time really changes; the comparison uses
        // the value just read.
        if (uint32_t(c) != blk.mtime) {
            memset(&blk, 0, sizeof blk);
            blk.mask = FSI_AM_MTIME;
            blk.mtime = uint32_t(c);
            if (FSI_setattr(path, &blk) != 0) {
                seterror(kUnsuccessful, 2, 1);
                return -1;
            }
        }
    }
    // FSI_utime sets both times together, so the array starts from the current ones and a time the
    // client left out is written back unchanged.
    time_t times[2] = {time_t(path->xs.st.st_atime_), time_t(path->xs.st.st_mtime_)};
    bool changed = false;
    for (int i = 0; i < 2; i++) {
        // The access time pair is at offset 4 and the write time pair at offset 8.
        uint16_t dd = get16(d + 4 + 4 * i), tt = get16(d + 6 + 4 * i);
        if (!dd && !tt)
            continue;
        long t = dos2unixtime(dd, tt);
        if (t < 0) {
            seterror(kUnsuccessful, 2, 1);
            return -1;
        }
        if (time_t(t) != times[i]) {
            times[i] = time_t(t);
            changed = true;
        }
        // The open records the write time the client gave, even when it equals the present one and
        // changes nothing on disk.
        if (i == 1 && of)
            of->closetime = uint32_t(t);
    }
    if (changed && FSI_utime(path, times) != 0) {
        seterror(kUnsuccessful, 2, 1);
        return -1;
    }
    return 0;
}

// Set level 0x101: NT times and attributes.
int set_basic(SmbRequest *, OpenFile *of, FSI_pathid *path, const unsigned char *d) {
    // A zero creation time means no change, and the same holds for the two times and the
    // attributes that follow.
    uint64_t ct = get64(d);
    if (ct) {
        LARGE_INTEGER li;
        li.QuadPart = int64_t(ct);
        uint32_t c = uint32_t(NTFileTimeToUnixFileTime(RtlTimeToSecondsSince1970(&li)));
        FSI_attrblk blk;
        memset(&blk, 0, sizeof blk);
        // Unlike in set_standard, a failed read does not end the request here; it leads to an
        // attempt to store the new time.
        if (FSI_getattr(path, FSI_AM_MTIME, &blk) != 0 || blk.mtime != c) {
            memset(&blk, 0, sizeof blk);
            blk.mask = FSI_AM_MTIME;
            blk.mtime = c;
            if (FSI_setattr(path, &blk) != 0) {
                set_change_error(errno, false);
                return -1;
            }
        }
    }
    time_t times[2] = {time_t(path->xs.st.st_atime_), time_t(path->xs.st.st_mtime_)};
    bool changed = false;
    for (int i = 0; i < 2; i++) {
        // The access time is at offset 8 and the write time at 16. The change time at 24 is not
        // read.
        uint64_t v = get64(d + 8 + 8 * i);
        if (!v)
            continue;
        LARGE_INTEGER li;
        li.QuadPart = int64_t(v);
        time_t t = time_t(NTFileTimeToUnixFileTime(RtlTimeToSecondsSince1970(&li)));
        if (t != times[i]) {
            times[i] = t;
            changed = true;
        }
        if (i == 1 && of)
            of->closetime = uint32_t(t);
    }
    if (changed && FSI_utime(path, times) != 0) {
        set_change_error(errno, true);
        return -1;
    }
    uint32_t attrs = get32(d + 32);
    // An attribute word of 0 changes nothing, whereas 0x80 clears all four flags: the mask then
    // names them while no flag is set in attr.
    if (attrs) {
        FSI_attrblk blk;
        memset(&blk, 0, sizeof blk);
        blk.mask = FSI_AM_RDONLY | FSI_AM_HIDDEN | FSI_AM_SYSTEM | FSI_AM_ARCHIVE;
        // The mask is narrowed to what setmask of the path's entry permits. If nothing remains, no
        // call is made and the request still succeeds.
        if (path->entry)
            blk.mask &= path->entry->setmask;
        if (attrs & 0x01)
            blk.attr |= FSI_AT_RDONLY;
        if (attrs & 0x02)
            blk.attr |= FSI_AT_HIDDEN;
        if (attrs & 0x04)
            blk.attr |= FSI_AT_SYSTEM;
        if (attrs & 0x20)
            blk.attr |= FSI_AT_ARCHIVE;
        if (blk.mask && FSI_setattr(path, &blk) != 0) {
            set_change_error(errno, false);
            return -1;
        }
    }
    return 0;
}

// Set level 0x102: delete at once.
int set_disposition(SmbRequest *req, FSI_pathid *path, const unsigned char *d) {
    // A zero flag asks for no deletion and succeeds without any check.
    if (!d[0])
        return 0;
    uint8_t audit[2] = {0, 0};
    SUBJECT_CONTEXT *subj = subject_of(req);
    // The share's own root is never removed by a client.
    const char *rel = sharerelpath(req, path->fullpath);
    // The tests run in this order so that the audit gets a subject that exists. An empty relative
    // path is the share root itself. The later failures too, such as a directory that cannot be
    // removed, are answered with access denied.
    if (!subj || !rel || !*rel || !audit_fileaccess(path, subj, UNIX_WRITE, audit)) {
        seterror(kAccessDenied, 1, 5);
        return -1;
    }
    if (is_dir(path)) {
        if (FSI_rmdir(path) != 0) {
            seterror(kAccessDenied, 1, 5);
            return -1;
        }
        return 0;
    }
    if (delete_file(req, path, 55, 0) != 0) {
        seterror(kAccessDenied, 1, 5);
        return -1;
    }
    return 0;
}

// Set levels 0x103 and 0x104: allocation (only ever shrinks) and end of file.
int set_length(OpenFile *of, FSI_pathid *path, int level, const unsigned char *d) {
    uint64_t want = get64(d);
    // Larger values would become negative when converted to the signed file offset below.
    if (want > uint64_t(INT64_MAX)) {
        seterror(kInvalidParam, 2, 1);
        return -1;
    }
    uint64_t cur = size_of(path, of);
    // An allocation of 4096 for a 1000-byte file succeeds without doing anything, while one of 500
    // cuts the file to 500 bytes. The end-of-file level goes on in both directions.
    if (level == T2I_ALLOCATION && want >= cur)
        return 0;
    if (of && fo_gettype(of) == FO_DISK) {
        // Written out before the cut, so that data still held for the open cannot be stored beyond
        // the new end afterwards.
        fo_flushwrite(of);
        if (fo_truncate(of, want) != 0) {
            set_change_error(errno, false);
            return -1;
        }
        return 0;
    }
    // Without a disk open, the file is opened for writing just for this change and closed again
    // whatever the outcome.
    FSI_fid *fh = nullptr;
    if (FSI_open(path, nullptr, O_WRONLY, FSI_MAINDATA, 0, &fh) != 0 || !fh) {
        set_change_error(errno, false);
        return -1;
    }
    int rc = FSI_ftruncate(fh, off_t(want));
    // Saved at once, because closing the file may change errno.
    int err = errno;
    FSI_close(fh);
    if (rc != 0) {
        set_change_error(err, false);
        return -1;
    }
    // Keeps the path record in step with the file, since size_of reads the size from there when no
    // open is given.
    path->xs.st.st_size = int64_t(want);
    return 0;
}

// Set level 2: store an FEA list.
int set_eas(SmbRequest *req, FSI_pathid *path) {
    TransRequest *tr = req->tr_req;
    FSI_fealist *fea = nullptr;
    if (fea_parse(req, tr ? tr->data : nullptr, tr ? tr->datalen : 0, &fea) != 0)
        return -1;
    ea_offset_word(req);
    // A list without entries is a successful request that leaves the file alone.
    if (!fea)
        return 0;
    FSI_eareq r = {nullptr, fea};
    int rc = FSI_setextattr(path, &r);
    // Taken directly after the call it belongs to, before the list is released.
    int e = FSI_errno;
    fea_free(fea);
    if (rc == 0)
        return 0;
    if (e == FSIE_NOMEM)
        seterror(kNoMemory, 2, 89);
    else if (e == FSIE_BADEA)
        seterror(0xC0000053, 1, 276);
    else if (e == FSIE_NOTSUP)
        seterror(0xC00000BB, 1, 282);
    else
        seterror(kUnsuccessful, 2, 1);
    return -1;
}

} // namespace

// The first switch refuses unknown levels and fixes the least data each known one needs, so the
// setters can read their fixed fields without bounds checks. A new level must be added to both
// switches.
int set_level(SmbRequest *req, OpenFile *of, int level, FSI_pathid *path) {
    TransRequest *tr = req->tr_req;
    const unsigned char *d = tr ? tr->data : nullptr;
    uint32_t have = tr && d ? tr->datalen : 0;
    uint32_t need;
    switch (level) {
    case T2I_STANDARD:
        need = 22;
        break;
    case T2I_EASIZE:
        // Only the length field of the list is guaranteed here; fea_parse checks the entries
        // against the real data length.
        need = 4;
        break;
    case T2I_BASIC:
        need = 36;
        break;
    case T2I_DISPOSITION:
        need = 1;
        break;
    case T2I_ALLOCATION:
    case T2I_ENDOFFILE:
        need = 8;
        break;
    default:
        seterror(kInvalidLevel, 1, 124);
        return -1;
    }
    if (have < need) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    switch (level) {
    case T2I_STANDARD:
        return set_standard(req, of, path, d);
    case T2I_EASIZE:
        return set_eas(req, path);
    case T2I_BASIC:
        return set_basic(req, of, path, d);
    case T2I_DISPOSITION:
        return set_disposition(req, path, d);
    // Unknown levels have already been refused, so only allocation and end of file arrive here.
    default:
        return set_length(of, path, level, d);
    }
}

// ---- Subcommand handlers ---------------------------------------------------------------------

namespace {

constexpr uint32_t kReadDir = 0x01;

// The parameter block and its length; null with 0xC0982001 (2, 1) when shorter than need.
const unsigned char *params_of(SmbRequest *req, uint32_t need, uint32_t *len) {
    TransRequest *tr = req->tr_req;
    // A missing block counts as length 0 and fails the test below, since the callers ask for at
    // least two bytes.
    uint32_t n = tr && tr->params ? tr->paramlen : 0;
    if (n < need) {
        seterror(kBadTrans, 2, 1);
        return nullptr;
    }
    *len = n;
    return tr->params;
}

// The prologue of the information handlers: an empty reply so far, a disk tree, and at least
// need parameter bytes; null when the request ends here.
const unsigned char *info_params(SmbRequest *req, uint32_t need, uint32_t *len) {
    // Both lengths are cleared before the first test, so a request that ends early leaves no reply
    // data or parameters behind.
    req->tr_paramlen = 0;
    req->tr_datalen = 0;
    if (!disk_tree(req)) {
        seterror(kNotDisk, 2, 7);
        return nullptr;
    }
    return params_of(req, need, len);
}

// Access needed by a query level; -1 for a level that is refused.
long query_access(int level) {
    // A result of 0 means the level exists but needs no particular right, which callers must keep
    // apart from -1. t2_qfileinfo has its own table, which differs for levels 2 and 0x103.
    switch (level) {
    case 1:
    case 0x101:
    case 0x107:
    case 0x10A:
    case 0x10C:
        return kReadAttrs;
    case 2:
    case 3:
    case 4:
    case 0x103:
        return kReadEa;
    case 0x102:
    case 0x104:
    case 0x108:
    case 0x109:
    case 0x10B:
        return 0;
    default:
        return -1;
    }
}

// A right returned here does not mean the level can be set: 0x105, for one, passes this table and
// is then refused by set_level as invalid.
long set_access(int level) {
    switch (level) {
    case 1:
    case 0x101:
    case 0x105:
    case 0x106:
    case 0x107:
    case 0x108:
    case 0x109:
    case 0x10A:
        return kWriteAttrs;
    case 2:
    case 4:
        return kWriteEa;
    case 0x102:
        return kDelete;
    case 0x103:
    case 0x104:
        return kWriteData;
    default:
        return -1;
    }
}

// The path of a path-information request resolved below the share root.
bool resolve_path(SmbRequest *req, const char *client, FSI_pathid *p) {
    char buf[SRV_PATHSIZE];
    const char *root = tree_root(req->tree);
    if (buildpath(req, client, buf, root) != 0) {
        seterror(kPathNotFound, 1, 3);
        return false;
    }
    size_t n = strlen(buf);
    // Trailing slashes are dropped, but a path that is only "/" keeps its one character.
    while (n > 1 && buf[n - 1] == '/')
        buf[--n] = 0;
    size_t r = root ? strlen(root) : 0;
    // Points behind the share root: for root "/srv" and path "/srv/a" it is "/a". If trimming made
    // the path shorter than the root, the start of the path is used, so the pointer stays inside
    // the string.
    const char *mapstart = buf + (r <= n ? r : 0);
    int rc = FSI_getpathid(buf, mapstart, name_mode(req), p);
    // Success with a valid stat record means the file exists. Any other result from 0 up is
    // reported as a missing file, and a negative one as a missing path.
    if (rc == 0 && p->xs.valid)
        return true;
    if (rc >= 0)
        seterror(kNotFound, 1, 2);
    else
        seterror(kPathNotFound, 1, 3);
    return false;
}

// The share and ACL checks of a path request, and the read (and write) audit of its parent.
bool path_access(SmbRequest *req, FSI_pathid *p, uint32_t desired, bool write) {
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!subj) {
        seterror(kAccessDenied, 1, 5);
        return false;
    }
    // Levels that need no right skip the check of the file itself, but the parent directory below
    // is still audited.
    if (desired) {
        ACCESS_MASK granted = 0;
        uint8_t audit[2] = {0, 0};
        if (!pathaccesscheck(req, p->fullpath, p, subj, desired, is_dir(p), &granted, audit, 1, 5))
            return false;
    }
    char parent[SRV_PATHSIZE];
    strncpy(parent, p->fullpath, sizeof parent - 1);
    parent[sizeof parent - 1] = 0;
    // "/srv/a" gives "/srv"; "/a", or a name without any slash, gives "/".
    char *slash = strrchr(parent, '/');
    if (!slash || slash == parent)
        strcpy(parent, "/");
    else
        *slash = 0;
    FSI_pathid *dp = static_cast<FSI_pathid *>(lmmalloc(sizeof(FSI_pathid)));
    if (!dp) {
        seterror(kNoMemory, 2, 89);
        return false;
    }
    bool ok = FSI_getpathid(parent, FSI_nullstr, 0, dp) == 0;
    if (!ok)
        seterror(kPathNotFound, 1, 3);
    uint8_t audit[2] = {0, 0};
    // A change needs write access to the parent directory as well as read access, a query only the
    // latter. No return occurs between here and lmfree, so the record is released on each outcome.
    if (ok && (!audit_fileaccess(dp, subj, UNIX_READ, audit) ||
               (write && !audit_fileaccess(dp, subj, UNIX_WRITE, audit)))) {
        seterror(kAccessDenied, 1, 4);
        ok = false;
    }
    lmfree(dp);
    return ok;
}

// Level 6: the name's validity only.
void name_valid(SmbRequest *req, char *name) {
    // The outcome is only whether an error is set: no reply data is written and the file need not
    // exist.
    tounixpath(req, name);
    char *last = strrchr(name, '/');
    last = last ? last + 1 : name;
    if (!*last) {
        seterror(0xC0000039, 1, 123);
        return;
    }
    // Wildcard characters are taken out of the last component in place, so "a*b?" is tested as
    // "ab". The test for an empty name came earlier, so a name of "*" alone still passes.
    char *w = last;
    for (char *r = last; *r; r++)
        if (*r != '?' && *r != '*')
            *w++ = *r;
    *w = 0;
    if (strlen(last) > 256) {
        seterror(0xC0000106, 1, 206);
        return;
    }
    for (char *c = name; *c;) {
        while (*c == '/')
            c++;
        char *e = c;
        while (*e && *e != '/')
            e++;
        size_t n = size_t(e - c);
        // This limit also keeps the copy within comp, which has room for 256 bytes and the NUL.
        if (n > 256) {
            seterror(0xC0000106, 1, 206);
            return;
        }
        if (n) {
            char comp[260];
            memcpy(comp, c, n);
            comp[n] = 0;
            if (!dosmatch(comp, "*")) {
                seterror(kNotFound, 1, 123);
                return;
            }
        }
        c = e;
    }
}

// The open of a file-information request; null with the error set.
OpenFile *fid_open(SmbRequest *req, uint16_t fid) {
    void *map = req->tree ? tree_filemap(req->tree) : nullptr;
    void *o = map ? open_mapops->getptr(map, fid) : nullptr;
    if (!o || o == MAP_NONE) {
        seterror(kInvalidHandle, 1, 6);
        return nullptr;
    }
    OpenFile *of = static_cast<OpenFile *>(o);
    // An earlier write on this open has failed. fo_writeerror is left to deal with it, and the
    // present request ends with a null result.
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return nullptr;
    }
    return of;
}

bool fid_path(OpenFile *of, FSI_pathid *p) {
    const char *name = fo_name(of);
    // For other open types the record is zeroed apart from the name, so whoever gets it must test
    // the type of the open before trusting its stat fields.
    if (fo_gettype(of) != FO_DISK) {
        memset(p, 0, sizeof *p);
        if (name)
            strncpy(p->fullpath, name, sizeof p->fullpath - 1);
        return true;
    }
    // The stored name is looked up again, so the stat data is current. A disk open whose name can
    // no longer be found is reported as an invalid handle.
    if (!name || FSI_getpathid(name, FSI_nullstr, 0, p) != 0) {
        seterror(kInvalidHandle, 1, 6);
        return false;
    }
    return true;
}

// The caller owns the zeroed record and releases it with lmfree.
FSI_pathid *new_pathid() {
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p)
        seterror(kNoMemory, 2, 89);
    return p;
}

// The level and path name of a path information request (level word, reserved long, name);
// false with the reply error set.
bool path_request(SmbRequest *req, int *level, char *name) {
    uint32_t plen = 0;
    const unsigned char *pp = info_params(req, 6, &plen);
    if (!pp)
        return false;
    *level = get16(pp);
    uint32_t st = 0;
    // The name follows the level word and the reserved four bytes. A block of exactly 6 bytes has
    // no name and gives an empty one.
    if (t2_name(req, pp, plen, 6, name, &st) != 0) {
        seterror(st, 1, 123);
        return false;
    }
    return true;
}

// The open and level of a file information request (FID word, level word); null with the reply
// error set.
OpenFile *file_request(SmbRequest *req, int *level) {
    uint32_t plen = 0;
    const unsigned char *pp = info_params(req, 4, &plen);
    if (!pp)
        return nullptr;
    OpenFile *of = fid_open(req, get16(pp));
    if (of)
        *level = get16(pp + 2);
    return of;
}

// The data of a query level, with the EA error offset word for the levels that carry no EAs.
void query_reply(SmbRequest *req, int level, FSI_pathid *p, OpenFile *of, uint32_t room) {
    req->tr_datalen = room;
    if (query_level(req, level, p, of) != 0)
        req->tr_datalen = 0;
    if (level != T2I_EASIZE && level != T2I_EASFROMLIST && level != T2I_ALLEAS &&
        level != T2I_EAINFO)
        ea_offset_word(req);
}

// The path record of `name` for a level needing `access` (negative: a level that does not exist)
// once the caller may use it; null with the reply error set.
FSI_pathid *level_path(SmbRequest *req, const char *name, long access, bool write) {
    // The level is judged first, so an unknown one is refused whether or not the file exists. The
    // caller frees the returned record.
    if (access < 0) {
        seterror(kInvalidLevel, 1, 124);
        return nullptr;
    }
    FSI_pathid *p = new_pathid();
    if (!p)
        return nullptr;
    if (!resolve_path(req, name, p) || !path_access(req, p, uint32_t(access), write)) {
        lmfree(p);
        return nullptr;
    }
    return p;
}

} // namespace

extern "C" void t2_qpathinfo(SmbRequest *req) {
    int level = 0;
    char name[SMB_NAMEBUF_SIZE];
    if (!path_request(req, &level, name))
        return;
    uint32_t room = req->tr_data ? req->tr_req->maxdata : 0;
    // Must come before level_path: query_access does not know this level and would have it
    // refused, and the name need not belong to an existing file.
    if (level == T2I_ISNAMEVALID) {
        name_valid(req, name);
        return;
    }
    FSI_pathid *p = level_path(req, name, query_access(level), false);
    if (!p)
        return;
    // Without an open the sizes come from the path record.
    query_reply(req, level, p, nullptr, room);
    lmfree(p);
}

extern "C" void t2_qfileinfo(SmbRequest *req) {
    // Cleared here as well, because the refusal below returns before info_params is reached.
    req->tr_paramlen = 0;
    req->tr_datalen = 0;
    if (req->tr_req && req->tr_req->api == 15) {
        seterror(kBadTrans, 2, 65);
        return;
    }
    int level = 0;
    OpenFile *of = file_request(req, &level);
    if (!of)
        return;
    uint32_t room = req->tr_data ? req->tr_req->maxdata : 0;
    long access;
    // Levels 2 and 0x103 need no right on an open file, whereas query_access demands the right to
    // read extended attributes for them on a path.
    switch (level) {
    case 1:
    case 0x101:
    case 0x107:
    case 0x10A:
    case 0x10C:
        access = kReadAttrs;
        break;
    case 3:
    case 4:
        access = kReadEa;
        break;
    case 2:
    case 0x102:
    case 0x103:
    case 0x104:
    case 0x108:
    case 0x109:
    case 0x10B:
        access = 0;
        break;
    default:
        seterror(kInvalidLevel, 1, 124);
        return;
    }
    // The rights granted to this open decide; the file's access list is not consulted again.
    if (access && (of->granted & uint32_t(access)) != uint32_t(access)) {
        seterror(kAccessDenied, 1, 5);
        return;
    }
    FSI_pathid *p = new_pathid();
    if (!p)
        return;
    if (fid_path(of, p))
        query_reply(req, level, p, of, room);
    lmfree(p);
}

extern "C" void t2_setpathinfo(SmbRequest *req) {
    int level = 0;
    char name[SMB_NAMEBUF_SIZE];
    if (!path_request(req, &level, name))
        return;
    FSI_pathid *p = level_path(req, name, set_access(level), true);
    if (!p)
        return;
    struct stat sst = pathid_stat(p);
    uint32_t key = tree_key(req->tree);
    int oplock = 0, nores = 0;
    // The file is entered as an open numbered 0xFFFF, so that a clash with existing opens shows as
    // a negative result and holders of oplocks are called through oplock_breakcb. The entry is
    // only a probe and is removed again before the change.
    int id = Filedata_add(p->xs.st.st_dev, p->xs.st.st_ino, 0, &sst, 0xFFFF, 18, key, req->pid,
                          &oplock, oplock_breakcb, &nores, 0);
    oplock_flush();
    if (id < 0) {
        // A lack of resources is logged separately, but the client gets the same answer as for a
        // sharing conflict.
        if (nores)
            LogNoResource(8);
        seterror(kAccessDenied, 1, 5);
    } else {
        int locks = 0;
        // The file, number and key must match those given to Filedata_add, or the temporary entry
        // would stay behind.
        Filedata_delete(p->xs.st.st_dev, p->xs.st.st_ino, 0, 0xFFFF, key, &locks);
        // The change comes only after this wait, so that it does not overtake a client giving up
        // its oplock.
        waitoplockbreak(p->xs.st.st_dev, p->xs.st.st_ino, &sst);
        // The result is not needed, as set_level sets the reply error itself.
        set_level(req, nullptr, level, p);
    }
    lmfree(p);
}

extern "C" void t2_setfileinfo(SmbRequest *req) {
    int level = 0;
    OpenFile *of = file_request(req, &level);
    if (!of)
        return;
    long access = set_access(level);
    if (access < 0) {
        seterror(kInvalidLevel, 1, 124);
        return;
    }
    if ((of->granted & uint32_t(access)) != uint32_t(access)) {
        if (level == T2I_STANDARD || level == T2I_BASIC)
            req->denialcounted = 1;
        seterror(kAccessDenied, 1, 5);
        return;
    }
    FSI_pathid *p = new_pathid();
    if (!p)
        return;
    // No temporary entry is registered as in t2_setpathinfo, because the client works through an
    // open it already holds.
    if (fid_path(of, p))
        set_level(req, of, level, p);
    lmfree(p);
}

extern "C" void t2_qfsinfo(SmbRequest *req) {
    uint32_t plen = 0;
    const unsigned char *pp = info_params(req, 2, &plen);
    if (!pp)
        return;
    int level = get16(pp);
    uint32_t room = req->tr_data ? req->tr_req->maxdata : 0;
    unsigned char *d = req->tr_data;
    const char *root = tree_root(req->tree);
    // The current directory when it lies inside the share, else the share's root.
    const char *dir = root;
    size_t r = root ? strlen(root) : 0;
    // The match has to end at a component boundary: root "/srv" accepts "/srv/a" but not "/srv2".
    // Root "/" is exempt, since the character after it already belongs to a name.
    if (root && FSI_curdirlen > 0 && strncmp(FSI_curdir, root, r) == 0 &&
        (FSI_curdir[r] == 0 || FSI_curdir[r] == '/' || (r == 1 && root[0] == '/')))
        dir = FSI_curdir;
    FSI_pathid *p = new_pathid();
    if (!p)
        return;
    struct svr5_statvfs vfs;
    memset(&vfs, 0, sizeof vfs);
    if (!dir || FSI_getpathid(dir, FSI_nullstr, 0, p) != 0 || t2_statvfs(p, &vfs) != 0) {
        lmfree(p);
        seterror(kUnsuccessful, 2, 1);
        return;
    }
    // The type name is terminated by force before strcmp and the later conversion read it.
    vfs.f_basetype[SVR5_FSTYPSZ - 1] = 0;
    bool unknown = strcmp(vfs.f_basetype, "unknown") == 0;
    uint64_t bsize = unknown ? 512 : vfs.f_bsize;
    uint64_t frsize = unknown ? 512 : vfs.f_frsize;
    // Zero sizes are replaced here so that the division below is defined: each takes the other's
    // value, and 512 serves when both are 0.
    if (frsize == 0)
        frsize = bsize;
    if (frsize == 0)
        frsize = bsize = 512;
    if (bsize == 0)
        bsize = frsize;
    // Fragments per block: 8192 / 1024 gives 8. A block smaller than a fragment would give 0 and
    // is counted as 1, as spu is a divisor later.
    uint64_t spu = bsize / frsize;
    if (spu == 0)
        spu = 1;
    uint32_t uid = 0;
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (subj && subj->Token)
        uid = uint32_t(subj->Token->Uid);
    // With quotas switched on, callers other than uid 0 see the blocks available to ordinary
    // users; otherwise all free blocks are reported. A request without a token counts as uid 0.
    uint64_t avail = srv_param(SC_UNIXQUOTAS, 0) && uid != 0 ? vfs.f_bavail : vfs.f_bfree;
    char label[14];
    make_srvname13(label, getozkname());
    const char *vol = GetVolumeName(p, label, &vfs, 0);
    uint32_t serial = uint32_t(vfs.f_fsid);
    // Each known level sets need, and when the room is short it breaks without writing. The test
    // after the switch turns that into the error, so a new level has to set need before its size
    // check.
    uint32_t need = 0;
    switch (level) {
    case 1:
        need = 18;
        if (room < need)
            break;
        memset(d, 0, 18);
        put32(d, 0);
        // Each allocation unit is given as one sector, so the block counts below can stay in
        // fragments.
        put32(d + 4, 1);
        put32(d + 8, clamp32(vfs.f_blocks));
        put32(d + 12, clamp32(avail));
        put16(d + 16, uint16_t(frsize > 0xFFFF ? 0xFFFF : frsize));
        req->tr_datalen = 18;
        break;
    case 2: {
        size_t len = strlen(vol) + 1;
        uint32_t dl = req->session && req->session->dialect ? req->session->dialect->level : 0;
        // The length includes the NUL, so these dialects get a label of at most 11 characters.
        if (dl < 5 && len > 12)
            len = 12;
        char text[SVR5_FSTRSZ + 2];
        memcpy(text, vol, len - 1);
        text[len - 1] = 0;
        if (unicode(req)) {
            uint32_t bytes = utf16_bytes(text);
            need = bytes + 2 + 5;
            if (room < need)
                break;
            memset(d, 0, need);
            put32(d, 0);
            d[4] = uint8_t(bytes + 2);
            put_utf16(text, d + 5, room - 5);
            req->tr_datalen = need;
        } else {
            // In the client's code set, which may take more bytes than the server's.
            char conv[2 * sizeof text + 1];
            memcpy(conv, text, strlen(text) + 1);
            stocconv(req, conv);
            size_t cl = strnlen(conv, 255);
            need = uint32_t(cl + 1 + 5);
            if (room < need)
                break;
            memset(d, 0, need);
            put32(d, 0);
            d[4] = uint8_t(cl + 1);
            memcpy(d + 5, conv, cl);
            req->tr_datalen = need;
        }
        break;
    }
    case 0x101: {
        uint32_t bytes = utf16_bytes(vol);
        need = bytes + 4;
        if (room < need)
            break;
        put32(d, bytes);
        put_utf16(vol, d + 4, room - 4);
        req->tr_datalen = need;
        break;
    }
    case 0x102: {
        uint32_t bytes = utf16_bytes(vol);
        // Two bytes more than the 18 + bytes sent are demanded as room; they are cleared but not
        // counted in the reply length.
        need = bytes + 20;
        if (room < need)
            break;
        memset(d, 0, need);
        struct stat vst;
        // The modification time of /dev/video serves as the volume's creation time, and 0 is sent
        // when that file cannot be examined.
        uint64_t ct = stat("/dev/video", &vst) == 0 ? t2_nttime(vst.st_mtime) : 0;
        put64(d, ct);
        put32(d + 8, serial);
        put32(d + 12, bytes);
        d[16] = 0;
        put_utf16(vol, d + 18, room - 18);
        req->tr_datalen = 18 + bytes;
        break;
    }
    case 0x103:
        need = 24;
        if (room < need)
            break;
        // The counts are converted from fragments to allocation units: with spu 8, 1000 fragments
        // are sent as 125 units of 8 sectors each. A remainder is dropped.
        put64(d, vfs.f_blocks / spu);
        put64(d + 8, avail / spu);
        put32(d + 16, uint32_t(spu));
        put32(d + 20, clamp32(frsize));
        req->tr_datalen = 24;
        break;
    case 0x104:
        need = 8;
        if (room < need)
            break;
        put32(d, 7);
        put32(d + 4, 0x10);
        req->tr_datalen = 8;
        break;
    case 0x105: {
        // Unless the parameter is switched off, clients are told NTFS whatever the real
        // file-system type is.
        const char *fs = srv_param(SC_REPORTNTFS, 1) ? "NTFS" : vfs.f_basetype;
        uint32_t bytes = utf16_bytes(fs);
        need = bytes + 14;
        if (room < need)
            break;
        memset(d, 0, need);
        put32(d, 8);
        uint64_t nm = vfs.f_namemax;
        // A name limit of 0, or one that does not fit in 32 bits, is replaced by 255.
        put32(d + 4, nm == 0 || nm > 0xFFFFFFFFu ? 255 : uint32_t(nm));
        put32(d + 8, bytes);
        put_utf16(fs, d + 12, room - 12);
        req->tr_datalen = 12 + bytes + 2;
        break;
    }
    case 0x301:
        need = 88;
        if (room < need)
            break;
        memset(d, 0, 88);
        put32(d + 84, 256);
        req->tr_datalen = 88;
        break;
    default:
        // This case returns directly and so has to free the path record itself; the others share
        // the release after the switch, once vol is no longer used.
        lmfree(p);
        seterror(kInvalidLevel, 1, 124);
        return;
    }
    lmfree(p);
    if (room < need) {
        req->tr_datalen = 0;
        seterror(kOverflow, 1, 111);
    }
}
