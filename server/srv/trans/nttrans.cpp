// NT TRANSACT and NT TRANSACT SECONDARY: the pieces of a transaction are gathered on the session
// in the order they were sent, the complete transaction runs its subcommand, and the reply goes
// out in as many responses as the client's buffer takes. The subcommands ioctl, security
// descriptors, notify change and rename live here too; create is beside NT CREATE ANDX.
#include "srvsmb/smbwork.h"
#include "srvsmb/reqctx.h"
#include "srvtrans/nttrans.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "core/scnts.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/namespace.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "srvtrans/ntcreate.h"

namespace {

constexpr uint32_t kBadTrans = 0xC0982001;
constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kNoPending = 0xC0000212;
constexpr uint32_t kTooSmall = 0xC0000023;
constexpr uint32_t kInvalidHandle = 0xC0000008;
constexpr uint32_t kAccessDenied = 0xC0000022;
constexpr uint32_t kBadDescriptor = 0xC0000079;
constexpr uint32_t kNameNotFound = 0xC0000034;
// Unlike the error codes above, its two top bits are 01, which NTSTATUS uses for an informational
// status.
constexpr uint32_t kNameExists = 0x40000000;
constexpr uint32_t kDiskFull = 0xC000007F;
constexpr uint32_t kLockConflict = 0xC0000054;

// Sizes of the fixed parts: primary words, secondary words, reply up to its setup words.
constexpr uint32_t kPrimaryWords = 19;
constexpr uint32_t kSecondaryWords = 18;
// 36 bytes are the 18 fixed words of a reply, the same number as kSecondaryWords, which is why
// that constant also serves for the reply's word count.
constexpr uint32_t kReplyFixed = 36;
// 32 bytes of header, 1 of word count and 36 of fixed words: 69.
constexpr uint32_t kReplyHead = 32 + 1 + kReplyFixed;      // before the setup words
// 69 for the head, 2 for the byte count and up to 3 of padding before the parameters. Setup words
// are not in it; nttrans_reply subtracts them for the first message.
constexpr int32_t kReplyOverhead = 74;                     // header, words, byte count and pad
// 255 - 18 = 237 setup words, the most that can be added before the word count byte overflows.
constexpr uint32_t kMaxReplySetup = 255 - kSecondaryWords; // the word count is one byte

// Little-endian fields of the wire records.
constexpr auto get16 = smb_get16;
constexpr auto get32 = smb_get32;
constexpr auto put16 = smb_put16;
constexpr auto put32 = smb_put32;

// Rounds up to a multiple of 4: 71 becomes 72, and 72 stays 72.
uint32_t align4(uint32_t v) {
    return (v + 3) & ~3u;
}

uint16_t request_mid(const SmbRequest *req) {
    return get16(req->request + 30);
}

// Bytes of the message as received; pieces must lie inside them.
uint64_t received(const SmbRequest *req) {
    // The guard keeps a negative difference from turning into a huge unsigned length. With 0
    // returned, a piece that has bytes fails nttrans_check.
    return req->dataend > req->request ? uint64_t(req->dataend - req->request) : 0;
}

void nomem() {
    puterror("nttrans.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
    seterror(kNoMemory, 1, 8);
}

// Expects a nonzero status. The two codes picked out here are set with an explicit class and code
// pair; the others go through setntstatus.
void answer(uint32_t status) {
    if (status == kBadTrans)
        seterror(kBadTrans, 2, 1);
    else if (status == kNoMemory)
        nomem();
    else
        setntstatus(status);
}

// The setting is read on the first call and kept for the life of the process. -1 marks it as
// unread, so a zero or negative setting is stored as 0 and not read again.
int dumpmax() {
    static int value = -1;
    if (value < 0) {
        int n = Ini_int_value(INI_SMBDUMPMAX);
        value = n > 0 ? n : 0;
    }
    return value;
}

// The log state is tested first, so with logging off the setting isn't even read. The output is
// cut to the limit: 5000 bytes with a limit of 256 give a dump of 256.
void dump(const char *label, const unsigned char *p, uint32_t n) {
    if (__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) <= 0 || !p || !n)
        return;
    uint32_t lim = uint32_t(dumpmax());
    Debug_hexdump(__FILE_NAME__, __LINE__, label, p, int(n < lim ? n : lim));
}

// ---- Pending list ----------------------------------------------------------------------

NtTransState **list_head(SmbSession *s) {
    // Returns the address of the session's list field, not its value, so append and nttrans_unlink
    // can change the head in the same way as a next field.
    return reinterpret_cast<NtTransState **>(&s->nttranslist);
}

// Walks to the last link so that the list keeps the order of arrival. The session then refers to
// st until nttrans_unlink takes it off.
void append(SmbSession *s, NtTransState *st) {
    NtTransState **pp = list_head(s);
    while (*pp)
        pp = &(*pp)->next;
    st->next = nullptr;
    *pp = st;
}

// ---- Dispatch and reply ----------------------------------------------------------------

// Runs a complete transaction; the state is released here unless the handler took it.
void dispatch(SmbRequest *req, NtTransState *st) {
    // The index relies on nttrans_primary having refused a function of NTT_NFUNCTIONS or more
    // before the state was made. A state still on the session's list must be unlinked before it
    // comes here.
    const NtTransEntry &e = NtTransTable[st->function];
    dump("NT PARMS", st->param, st->totalparam);
    dump("NT DATA", st->data, st->totaldata);
    OZK_TRACE("%s --SMB NT Transaction--API-> %s\n", req->session ? req->session->clientname : "",
              e.name);
    // The counters lie 4 apart, so function 2 counts at SC_NTTRANSCOUNTS + 8.
    srv_count(SC_NTTRANSCOUNTS + 4u * st->function, 1);
    uint32_t status = e.handler(req, st);
    if (status == NTT_NOREPLY) {
        // The handler owns the state now and may have freed it, as nttrans_notify does, so st must
        // not be touched on this path.
        req->wp = nullptr;
        return;
    }
    if (status == NTT_NOTSUPPORTED) {
        // Only the error is set here: no message goes out through nttrans_reply, and wp is left as
        // it was.
        seterror(NTT_NOTSUPPORTED, 2, 0xFFFF);
        nttrans_free(st);
        return;
    }
    // The reply reads rparam, rdata and rsetup straight from the state, so the state can be freed
    // only afterwards.
    nttrans_reply(req, st, status);
    req->wp = nullptr;
    nttrans_free(st);
}

// ---- Subcommand helpers ----------------------------------------------------------------

OpenFile *lookup_fid(SmbRequest *req, uint16_t fid) {
    // A tree can be missing in two ways, null or MAP_NONE, and both must be caught before its file
    // map is asked for.
    if (!req->tree || req->tree == static_cast<TreeConnect *>(MAP_NONE))
        return nullptr;
    void *map = tree_filemap(req->tree);
    void *o = map ? open_mapops->getptr(map, fid) : MAP_NONE;
    // A missing map and an unknown FID both arrive here as MAP_NONE and become null, so callers
    // have a single case to test.
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

// A deferred-write failure of the open is answered once: its status, or 0 when none is pending.
uint32_t pending_writeerror(OpenFile *of) {
    if (!(of->state & FO_WERROR))
        return 0;
    // Disk full is the default and also wins when several reason flags are set, then the lock
    // conflict, then denied access. With FO_WEFULL and FO_WEDENIED both set the answer is
    // kDiskFull.
    uint32_t st = kDiskFull;
    if (of->state & FO_WEFULL)
        ;
    else if (of->state & FO_WELOCK)
        st = kLockConflict;
    else if (of->state & FO_WEDENIED)
        st = kAccessDenied;
    // Called only after the status has been chosen from the flags in state.
    fo_writeerror(of);
    return st;
}

bool is_dirmode(uint32_t mode) {
    return S_ISDIR(mode);
}

// The descriptor of a disk open of a directory is stored as a directory's.
BOOLEAN descriptor_isdir(OpenFile *of) {
    return fo_gettype(of) == FO_DISK && is_dirmode(fo_mode(of)) ? TRUE : FALSE;
}

// The open's path as a path id in the request's name mode.
FSI_pathid *open_pathid(SmbRequest *req, OpenFile *of, const char *name) {
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p)
        return nullptr;
    FSI_getpathid(name, sharerelpath(req, name), name_mode(req), p);
    (void)of;
    return p;
}

// The common start of set and query: access needed on the tree and on the open, and the path id.
uint32_t security_access(SmbRequest *req, OpenFile *of, ACCESS_MASK needed, const char *name,
                         FSI_pathid **pid) {
    // The tree is tested before the path id is allocated, so on this refusal *pid keeps the
    // caller's value.
    if (!treeaccess(req, needed))
        return kAccessDenied;
    *pid = open_pathid(req, of, name);
    if (!*pid)
        return kNoMemory;
    // The path id exists by now even when this test refuses. The caller owns it and must free it
    // whatever the result, which is why nttrans_setsd and nttrans_querysd start from null and free
    // on one common path.
    if (!(of->granted & needed))
        return kAccessDenied;
    return 0;
}

// The client's name text (count bytes of the parameters) in the server code set, into out
// (SMB_NAMEBUF_SIZE bytes).
uint32_t client_name(SmbRequest *req, const unsigned char *p, uint32_t count, char *out) {
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        // An odd last byte can't be half a character, so a count of 9 is taken as 8.
        count &= ~1u;
        // Only zeros at the end are dropped: 41 00 42 00 00 00 00 00 goes from 8 bytes to 4. Both
        // bytes must be zero, since a plain Latin letter has one zero byte of its own.
        while (count >= 2 && p[count - 2] == 0 && p[count - 1] == 0)
            count -= 2;
        uint16_t in[SMB_NAMEBUF_SIZE];
        // Checked before the copy, because count comes from the client and in is a fixed array on
        // the stack.
        if (count > sizeof in - 2)
            return kBadTrans;
        memcpy(in, p, count);
        uint32_t outbytes = 0;
        NTSTATUS st =
            NtFixedUnicodeBufferToMbsBuffer(in, count, out, SMB_NAMEBUF_SIZE - 1, &outbytes, 0);
        if (st != 0)
            return st;
        // Keeps the index of the closing zero inside out, which holds SMB_NAMEBUF_SIZE bytes.
        if (outbytes > SMB_NAMEBUF_SIZE - 1)
            outbytes = SMB_NAMEBUF_SIZE - 1;
        out[outbytes] = 0;
        return 0;
    }
    // Here the name ends at its first zero byte, unlike the Unicode branch, which strips zeros
    // only from the end.
    const void *z = memchr(p, 0, count);
    if (z)
        count = uint32_t(static_cast<const unsigned char *>(z) - p);
    if (count > SMB_NAMEBUF_SIZE - 1)
        return kBadTrans;
    memcpy(out, p, count);
    out[count] = 0;
    // The text is already in out when the conversion runs on it; work is twice the size of the
    // name buffer.
    char work[2 * SMB_NAMEBUF_SIZE];
    if (ClientToServerCodeSetConv(out, work) != 0)
        return 0xC0000162;
    return 0;
}

} // namespace

// ---- Table ---------------------------------------------------------------------------------

const NtTransEntry NtTransTable[NTT_NFUNCTIONS] = {
    {nttrans_notsupported, ""},
    {nttrans_create, "NT Create with SD or EA"},
    {nttrans_ioctl, "NT Ioctl"},
    {nttrans_setsd, "NT Set Security Descriptor"},
    {nttrans_notify, "NT Notify Change"},
    {nttrans_rename, "NT Rename"},
    {nttrans_querysd, "NT Query Security Descriptor"},
};

// ---- Pending list ------------------------------------------------------------------------

NtTransState *nttrans_find(SmbRequest *req) {
    // request_mid reads the message header, so a request without one has to be turned away first.
    if (!req->session || !req->request)
        return nullptr;
    uint16_t mid = request_mid(req);
    // The four ids together are the key, the same ones nttrans_primary stores. If two pending
    // states match, the one that came first is found.
    for (NtTransState *st = *list_head(req->session); st; st = st->next)
        if (st->uid == req->uid && st->tid == req->tid && st->mid == mid && st->pid == req->pid)
            return st;
    return nullptr;
}

// Takes the state off the list without freeing it. A state that isn't on the list only has its
// next pointer cleared.
void nttrans_unlink(SmbSession *s, NtTransState *st) {
    if (!s || !st)
        return;
    for (NtTransState **pp = list_head(s); *pp; pp = &(*pp)->next)
        if (*pp == st) {
            *pp = st->next;
            // Needed for more than speed: after the last entry is removed *pp is null, and the
            // loop step would dereference it.
            break;
        }
    st->next = nullptr;
}

int nttrans_pending_count(const SmbSession *s) {
    int n = 0;
    for (const NtTransState *st = static_cast<const NtTransState *>(s->nttranslist); st;
         st = st->next)
        n++;
    return n;
}

// ---- Pieces ------------------------------------------------------------------------------

uint32_t nttrans_check(SmbRequest *req, NtTransPiece *pc) {
    // Must run before nttrans_gather, which copies from the pointers set here. An empty piece
    // leaves its pointer null, and its offset and displacement are ignored.
    uint64_t end = received(req);
    pc->parambytes = pc->databytes = nullptr;
    if (pc->paramcount) {
        // The sums are made in 64 bits. Offset 0xFFFFFFF0 with count 0x20 gives 0x100000010 and is
        // refused; in 32 bits it would wrap to 0x10 and pass.
        if (uint64_t(pc->paramoffset) + pc->paramcount > end ||
            uint64_t(pc->paramdisp) + pc->paramcount > pc->totalparam)
            return kBadTrans;
        pc->parambytes = req->request + pc->paramoffset;
    }
    if (pc->datacount) {
        if (uint64_t(pc->dataoffset) + pc->datacount > end ||
            uint64_t(pc->datadisp) + pc->datacount > pc->totaldata)
            return kBadTrans;
        pc->databytes = req->request + pc->dataoffset;
    }
    return 0;
}

// The state is changed only after each test has passed, so a refused piece leaves it as it was.
// For example, with 40 of 100 parameter bytes in, a piece with total 60, displacement 40 and count
// 20 is accepted and completes the parameters; displacement 50 is refused.
uint32_t nttrans_gather(NtTransState *st, NtTransPiece *pc) {
    // A total may only come down, and never below what has arrived; a piece continues exactly
    // where the bytes received so far end.
    if (pc->totalparam > st->totalparam || pc->totalparam < st->gotparam ||
        pc->totaldata > st->totaldata || pc->totaldata < st->gotdata)
        return kBadTrans;
    if (pc->paramcount &&
        (pc->paramdisp != st->gotparam || uint64_t(st->gotparam) + pc->paramcount > pc->totalparam))
        return kBadTrans;
    if (pc->datacount &&
        (pc->datadisp != st->gotdata || uint64_t(st->gotdata) + pc->datacount > pc->totaldata))
        return kBadTrans;
    // The buffers keep the size of the first total. As totals only shrink, a copy that stays
    // within the new total also stays within the allocation.
    st->totalparam = pc->totalparam;
    st->totaldata = pc->totaldata;
    // A total can reach 0 only while nothing has arrived, so no received byte is lost. Handlers
    // then see a null pointer with a zero length.
    if (st->totalparam == 0) {
        lmfree(st->param);
        st->param = nullptr;
    }
    if (st->totaldata == 0) {
        lmfree(st->data);
        st->data = nullptr;
    }
    if (pc->paramcount) {
        memcpy(st->param + st->gotparam, pc->parambytes, pc->paramcount);
        st->gotparam += pc->paramcount;
    }
    if (pc->datacount) {
        memcpy(st->data + st->gotdata, pc->databytes, pc->datacount);
        st->gotdata += pc->datacount;
    }
    return 0;
}

// ---- Reply -------------------------------------------------------------------------------

int nttrans_reply(SmbRequest *req, NtTransState *st, uint32_t status) {
    // Sends one message or more and returns 0, or -1 when a send fails. The state stays with the
    // caller. Even an empty result goes through the loop once, so a bare status still produces a
    // message.
    SmbSession *s = req->session;
    int64_t maxbuf = int64_t(ses_replymax(s));
    if (status)
        answer(status);
    st->sentparam = st->sentdata = 0;
    static const unsigned char pad[4] = {0x0B, 0x0B, 0x0B, 0x0B};
    for (bool first = true;; first = false) {
        uint32_t nsetup = 0, totparam = st->rtotalparam, totdata = st->rtotaldata;
        uint32_t pcount = 0, dcount = 0;
        bool stop = false;
        // What is still to send, counted from the totals the handler left in the state.
        uint32_t leftp = st->rtotalparam - st->sentparam;
        uint32_t leftd = st->rtotaldata - st->sentdata;
        // Room for parameters and data in this message.
        int64_t room = maxbuf - kReplyOverhead - (first ? 2 * int64_t(st->maxsetup) : 0);
        // Setup words go only into the first message, so they are checked only there. Oversized
        // setup or parameters stop the reply with zero totals and neither parameters nor data.
        if ((first && (st->rsetuplen / 2 > st->maxsetup || st->rsetuplen / 2 > kMaxReplySetup)) ||
            st->rtotalparam > st->maxparam) {
            seterror(kTooSmall, 2, 83);
            totparam = totdata = 0;
            leftp = leftd = 0;
            stop = true;
        } else {
            if (first)
                nsetup = st->rsetuplen / 2;
            // Parameters have first claim on the room. With 100 bytes left and room for 60, 60 go
            // now and 40 in the next message.
            if (leftp && room > 0) {
                pcount = int64_t(leftp) < room ? leftp : uint32_t(room);
                room -= pcount;
            }
            if (st->rtotaldata > st->maxdata) {
                // The parameters still go out: they tell the client the size it needs.
                seterror(kTooSmall, 2, 83);
                totdata = 0;
                leftd = 0;
                stop = true;
            }
        }
        // With no setup words, 69 + 2 = 71 is aligned to 72 and pad1 is 1. With one setup word, 73
        // becomes 76 and pad1 is 3.
        uint32_t poff = align4(kReplyHead + 2 * nsetup + 2);
        uint32_t pad1 = poff - (kReplyHead + 2 * nsetup + 2);
        uint32_t pend = poff + pcount;
        uint32_t doff = pend, pad2 = 0;
        // Data starts only in a message that carries the last of the parameters, or when none are
        // left.
        if (leftd && pcount == leftp) {
            uint32_t a = align4(pend);
            // The padding must leave space for at least one data byte, otherwise the data waits
            // for the next message. With pend at 77 the data would start at 80, so more than 3
            // bytes of room are needed.
            if (room > int64_t(a - pend)) {
                pad2 = a - pend;
                doff = a;
                room -= pad2;
                dcount = int64_t(leftd) < room ? leftd : uint32_t(room);
            }
        }
        if (!dcount) {
            pad2 = 0;
            doff = pend;
        }
        // Without this the loop would never end, since neither sent count would move.
        if (!stop && !pcount && !dcount && (leftp || leftd)) {
            // Nothing fits: the reply ends here instead of sending empty messages.
            seterror(kTooSmall, 2, 83);
            totparam = totdata = 0;
            nsetup = 0;
            stop = true;
            poff = align4(kReplyHead + 2);
            pad1 = poff - (kReplyHead + 2);
            doff = poff;
        }
        unsigned char head[kReplyHead + 2 * 255 + 2];
        // The head is built anew for each message, after the size checks above have set their
        // errors.
        memcpy(head, req->reply, 32);
        unsigned char *w = head + 32;
        *w++ = uint8_t(kSecondaryWords + nsetup);
        memset(w, 0, 3);
        put32(w + 3, totparam);
        put32(w + 7, totdata);
        put32(w + 11, pcount);
        // An offset is given as 0 when its part is empty.
        put32(w + 15, pcount ? poff : 0);
        // The displacement is what earlier messages carried, so it must be written before
        // sentparam is advanced below.
        put32(w + 19, st->sentparam);
        put32(w + 23, dcount);
        put32(w + 27, dcount ? doff : 0);
        put32(w + 31, st->sentdata);
        w[35] = uint8_t(nsetup);
        w += kReplyFixed;
        if (nsetup) {
            memcpy(w, st->rsetup, 2 * nsetup);
            w += 2 * nsetup;
        }
        put16(w, uint16_t(pad1 + pcount + pad2 + dcount));
        w += 2;
        uint32_t hlen = uint32_t(w - head);
        // The last argument of each sendreply tells whether more bytes of the same message follow,
        // so it has to match the pieces sent after it. Parameters and data are sent directly from
        // the state's buffers.
        bool more = pad1 || pcount || dcount;
        if (sendreply(req, head, hlen, more) != 0 ||
            (pad1 && sendreply(req, pad, pad1, pcount || dcount) != 0) ||
            (pcount && sendreply(req, st->rparam + st->sentparam, pcount, pad2 || dcount) != 0) ||
            (pad2 && sendreply(req, pad, pad2, 1) != 0) ||
            (dcount && sendreply(req, st->rdata + st->sentdata, dcount, 0) != 0)) {
            req->wp = nullptr;
            return -1;
        }
        st->sentparam += pcount;
        st->sentdata += dcount;
        // A stopped reply ends after this message even though the state's totals have not been
        // reached.
        if (stop || (st->sentparam == st->rtotalparam && st->sentdata == st->rtotaldata))
            break;
    }
    req->wp = nullptr;
    return 0;
}

// ---- Intake ------------------------------------------------------------------------------

extern "C" void nttrans_primary(SmbRequest *req) {
    const unsigned char *w = req->cmdpos + 1;
    // The minimum is tested first because w[35], the setup count, exists only if the fixed words
    // do. Four setup words require 19 + 4 = 23 words.
    if (req->nwords < kPrimaryWords || req->nwords != kPrimaryWords + w[35]) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    uint16_t function = get16(w + 36);
    if (function >= NTT_NFUNCTIONS) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    NtTransPiece pc{};
    pc.totalparam = get32(w + 3);
    pc.totaldata = get32(w + 7);
    pc.paramcount = get32(w + 19);
    pc.paramoffset = get32(w + 23);
    pc.datacount = get32(w + 27);
    pc.dataoffset = get32(w + 31);
    // The totals are the client's own claim and decide the size of the allocations below, so they
    // are bounded first.
    if (pc.totalparam > NTT_MAXTOTAL || pc.totaldata > NTT_MAXTOTAL) {
        seterror(kNoMemory, 1, 8);
        return;
    }
    if (uint32_t st = nttrans_check(req, &pc)) {
        answer(st);
        return;
    }
    NtTransState *st = static_cast<NtTransState *>(lmcalloc(1, sizeof(NtTransState)));
    if (!st) {
        nomem();
        return;
    }
    // These four ids are what nttrans_find compares when the secondaries come in.
    st->uid = req->uid;
    st->tid = req->tid;
    st->mid = request_mid(req);
    st->pid = req->pid;
    st->function = function;
    st->maxsetup = w[0];
    st->maxparam = get32(w + 11);
    st->maxdata = get32(w + 15);
    st->totalparam = pc.totalparam;
    st->totaldata = pc.totaldata;
    // The client counts setup in words, the state in bytes.
    st->setuplen = 2u * w[35];
    if (st->setuplen)
        st->setup = static_cast<unsigned char *>(lmmalloc(st->setuplen));
    if (st->totalparam)
        st->param = static_cast<unsigned char *>(lmcalloc(1, st->totalparam));
    if (st->totaldata)
        st->data = static_cast<unsigned char *>(lmcalloc(1, st->totaldata));
    if ((st->setuplen && !st->setup) || (st->totalparam && !st->param) ||
        (st->totaldata && !st->data)) {
        nttrans_free(st);
        nomem();
        return;
    }
    // The setup starts right after the 19 fixed words, at byte 38. Only the primary carries it, so
    // it must be kept for a dispatch that may come with a secondary.
    if (st->setuplen)
        memcpy(st->setup, w + 38, st->setuplen);
    if (uint32_t rc = nttrans_gather(st, &pc)) {
        nttrans_free(st);
        answer(rc);
        return;
    }
    // A transaction that fits in one message runs at once and never goes on the session's list.
    if (st->gotparam == st->totalparam && st->gotdata == st->totaldata) {
        dispatch(req, st);
        return;
    }
    SmbSession *s = req->session;
    // The count is taken before the append: with a limit of 50, 49 pending states let this one in
    // and 50 refuse it.
    if (!s || nttrans_pending_count(s) >= int(srv_param(SC_MAXMPXCT, 50))) {
        nttrans_free(st);
        seterror(kNoMemory, 1, 8);
        return;
    }
    append(s, st);
    // The interim response: no words, no bytes.
    req->rwordcount = 0;
}

extern "C" void nttrans_secondary(SmbRequest *req) {
    NtTransState *st = nttrans_find(req);
    if (!st) {
        setntstatus(kNoPending);
        return;
    }
    const unsigned char *w = req->cmdpos + 1;
    uint32_t rc = kBadTrans;
    NtTransPiece pc{};
    // rc starts as kBadTrans, so too few words end in the same cleanup as a bad piece.
    if (req->nwords >= kSecondaryWords) {
        pc.totalparam = get32(w + 3);
        pc.totaldata = get32(w + 7);
        pc.paramcount = get32(w + 11);
        pc.paramoffset = get32(w + 15);
        pc.paramdisp = get32(w + 19);
        pc.datacount = get32(w + 23);
        pc.dataoffset = get32(w + 27);
        pc.datadisp = get32(w + 31);
        rc = nttrans_check(req, &pc);
        if (rc == 0)
            rc = nttrans_gather(st, &pc);
    }
    // One bad piece gives up the whole transaction. Pieces sent after it find no state and are
    // answered with kNoPending.
    if (rc) {
        nttrans_unlink(req->session, st);
        nttrans_free(st);
        answer(rc);
        return;
    }
    if (st->gotparam == st->totalparam && st->gotdata == st->totaldata) {
        // Unlinking comes first because dispatch frees the state or leaves it to the handler, and
        // the list would then point at freed memory.
        nttrans_unlink(req->session, st);
        dispatch(req, st);
        return;
    }
    req->rwordcount = 0;
}

// ---- Subcommands -------------------------------------------------------------------------

uint32_t nttrans_notsupported(SmbRequest *, NtTransState *) {
    return NTT_NOTSUPPORTED;
}

uint32_t nttrans_ioctl(SmbRequest *req, NtTransState *st) {
    // The FID sits in setup bytes 4 and 5, so 6 bytes are needed. A bad FID gets its own status,
    // while a good one is still answered as not supported.
    if (st->setuplen < 6)
        return kBadTrans;
    if (!lookup_fid(req, get16(st->setup + 4)))
        return kInvalidHandle;
    return NTT_NOTSUPPORTED;
}

// The open and the information flags of a security descriptor request; nofile is the status
// for an unknown FID.
static uint32_t sd_request(SmbRequest *req, NtTransState *st, uint32_t nofile, OpenFile **of,
                           uint32_t *info) {
    // The FID is in bytes 0 and 1 and the flags are in bytes 4 to 7. Only the low four flag bits
    // are kept, so 0x80000005 becomes 5.
    if (st->totalparam < 8)
        return kBadTrans;
    *of = lookup_fid(req, get16(st->param));
    if (!*of)
        return nofile;
    if (uint32_t e = pending_writeerror(*of))
        return e;
    *info = get32(st->param + 4) & 0xF;
    return 0;
}

uint32_t nttrans_setsd(SmbRequest *req, NtTransState *st) {
    OpenFile *of = nullptr;
    uint32_t info = 0;
    if (uint32_t e = sd_request(req, st, kInvalidHandle, &of, &info))
        return e;
    // The length is checked against the bytes received before the import, which works through the
    // descriptor and rewrites it in st->data.
    if (!st->data || !RtlValidSelfRelativeSDLength(st->data, st->gotdata) ||
        NtImportSecurityDescriptorInPlace(st->data) != 0)
        return kBadDescriptor;
    const char *name = fo_name(of);
    if (!name)
        return kInvalidHandle;
    ACCESS_MASK needed = 0;
    SeSetSecurityAccessMask(info, &needed);
    FSI_pathid *pid = nullptr;
    uint32_t status = security_access(req, of, needed, name, &pid);
    if (status == 0)
        status = AclSetSD(name, pid, of->fh, subject_of(req), info, st->data, descriptor_isdir(of),
                          &SepFileMapping);
    // Reached on success and on failure alike, so the path id is freed on each path that could
    // have set it.
    lmfree(pid);
    return status;
}

uint32_t nttrans_querysd(SmbRequest *req, NtTransState *st) {
    OpenFile *of = nullptr;
    uint32_t info = 0;
    if (uint32_t e = sd_request(req, st, kBadTrans, &of, &info))
        return e;
    // The request's parameters become the reply's; nothing goes out until the query succeeds.
    st->rparam = st->param;
    // Clearing param leaves the buffer with one owner, rparam. With rtotalparam at 0, an error
    // from here on is answered without parameters.
    st->param = nullptr;
    st->totalparam = st->gotparam = 0;
    st->rtotalparam = 0;
    const char *name = fo_name(of);
    if (!name)
        return kBadTrans;
    ACCESS_MASK needed = 0;
    SeQuerySecurityAccessMask(info, &needed);
    FSI_pathid *pid = nullptr;
    uint32_t status = security_access(req, of, needed, name, &pid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (status == 0)
        status = AclQuerySD(name, pid, of->fh, subject_of(req), info, &sd, descriptor_isdir(of),
                            &SepFileMapping);
    lmfree(pid);
    if (status != 0) {
        lmfree(sd);
        return status;
    }
    // Measured while the descriptor is still in the server's form, before the export changes it in
    // place.
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    status = NtExportSecurityDescriptorInPlace(sd);
    if (status != 0) {
        lmfree(sd);
        return status;
    }
    // The buffer has at least the 8 bytes that sd_request insisted on, so 4 fit. With a 300-byte
    // descriptor and a client limit of 200, nttrans_reply sends just these 4 bytes, holding 300,
    // with kTooSmall.
    put32(st->rparam, len);
    st->rtotalparam = 4;
    // The state owns the descriptor from here, so it must not be freed in this method any more.
    st->rdata = static_cast<unsigned char *>(sd);
    st->rtotaldata = len;
    return 0;
}

uint32_t nttrans_notify(SmbRequest *req, NtTransState *st) {
    // Eight setup bytes: the filter in 0 to 3, the FID in 4 and 5, the tree flag in 6, and a last
    // byte that must be 0.
    if (st->setuplen < 8 || st->setup[7] != 0)
        return kBadTrans;
    st->filter = get32(st->setup);
    st->nfid = get16(st->setup + 4);
    st->watchtree = st->setup[6];
    OpenFile *of = lookup_fid(req, st->nfid);
    if (!of || !of->fh || !is_dirmode(fo_mode(of)))
        return kInvalidHandle;
    if (!(of->granted & 0x0001))
        return kAccessDenied;
    // The fields needed were copied out above, so the raw setup can go.
    lmfree(st->setup);
    st->setup = nullptr;
    st->setuplen = 0;
    SmbSession *s = req->session;
    // A second request on the same open at the same srvnow turns on nonotify for the session. At
    // time 100 the first request is answered as not supported; a repeat, still at 100, sets the
    // flag and is itself left without a reply.
    if (of->lastnotify == srvnow) {
        if (s)
            s->nonotify = 1;
    } else
        of->lastnotify = srvnow;
    if (!s || !s->nonotify)
        return NTT_NOTSUPPORTED;
    // Left outstanding until the client cancels it; nothing of it is kept.
    nttrans_free(st);
    // The state is already freed, and this value is what keeps dispatch from replying with it or
    // freeing it again.
    return NTT_NOREPLY;
}

uint32_t nttrans_rename(SmbRequest *req, NtTransState *st) {
    // The FID and the flags take 4 bytes and the name is the rest, so this also keeps totalparam -
    // 4 from wrapping below zero.
    if (st->totalparam < 4)
        return kBadTrans;
    OpenFile *of = lookup_fid(req, get16(st->param));
    if (!of)
        return kInvalidHandle;
    if (uint32_t e = pending_writeerror(of))
        return e;
    uint16_t flags = get16(st->param + 2);
    const char *source = fo_name(of);
    if (!source)
        return kInvalidHandle;
    char name[SMB_NAMEBUF_SIZE];
    if (uint32_t e = client_name(req, st->param + 4, st->totalparam - 4, name))
        return e;
    const char *root = tree_root(req->tree);
    if (!root)
        return kInvalidHandle;
    char target[SRV_PATHSIZE];
    if (uint32_t e = buildpath(req, name, target, root))
        return e;
    FSI_pathid *tp = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    FSI_pathid *sp = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!tp || !sp) {
        lmfree(tp);
        lmfree(sp);
        return kNoMemory;
    }
    int mode = name_mode(req);
    uint32_t status = 0;
    // The source is looked up in mode 0, by the name the open holds, while the target follows the
    // name mode of the request.
    bool sourceok = FSI_getpathid(source, FSI_nullstr, 0, sp) == 0;
    bool exists = FSI_getpathid(target, sharerelpath(req, target), mode, tp) == 0;
    // A target that names the open file itself (another case of its name) is no other file to
    // keep or to delete: replacing it would delete the file being renamed.
    if (exists && sourceok && tp->xs.valid && sp->xs.valid &&
        tp->xs.st.st_dev == sp->xs.st.st_dev && tp->xs.st.st_ino == sp->xs.st.st_ino)
        exists = false;
    if (exists) {
        // Bit 0 of the flags allows an existing target to be replaced. The source is checked
        // before the delete, so a rename whose source is gone doesn't cost the client the target.
        if (!(flags & 0x1))
            status = kNameExists;
        else if (!sourceok)
            status = kNameNotFound;
        else if (delete_file(req, tp, 0x37, 1) != 0) {
            // Resets the error state after the failed delete, so that the status returned here
            // decides the answer.
            seterror(0, 0, 0);
            status = kAccessDenied;
        }
    }
    if (status == 0) {
        // The target as built; rename_file resolves it in the name mode itself.
        memset(tp, 0, sizeof *tp);
        // The result of the earlier lookup, possibly of a file just deleted, is wiped so that only
        // the path is handed on.
        snprintf(tp->fullpath, sizeof tp->fullpath, "%s", target);
        status = rename_file(req, sp, tp, 0, mode, 0x104);
    }
    lmfree(tp);
    lmfree(sp);
    return status;
}
