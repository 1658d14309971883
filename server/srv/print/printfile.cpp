// The core print-file commands and the print IOCTL. A print job is an open of kind FO_PRINT on
// the tree whose data word is the job's request number; its close ends the job.
#include "srvprint/printfile.h"

#include <string.h>

#include "core/netbios.h"
#include "core/psi.h"
#include "core/util.h"
#include "srvprint/print.h"
#include "srvsmb/closes.h"
#include "srvsmb/reads.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/trees.h"
#include "srvsmb/upcalls.h"

namespace {

constexpr uint32_t kBadFormat = 0xC0982001;
constexpr uint32_t kUnsuccessful = 0xC0000001;
constexpr uint32_t kAccessDenied = 0xC0000022;
constexpr uint32_t kInvalidHandle = 0xC0000008;
constexpr uint32_t kNoSpooler = 0xC0000205;
constexpr uint32_t kNotSupported = 0xC00000BB;
constexpr uint16_t kJobFailed = 0x0002; // owner word of a job whose data was refused
constexpr uint32_t kPrintUse = 8;
constexpr int kSpoolerFailed = 4;

// Adapts fo_write to the write entry of printfile_calls, passing 0 for its last two arguments.
int job_write(OpenFile *of, const void *data, uint32_t len, uint64_t off) {
    return fo_write(of, data, len, off, 0, 0);
}

// Finishes a reply that has no parameter words; the two bytes stepped over are the ByteCount that
// follows the words.
void no_words(SmbRequest *req) {
    req->rwordcount = 0;
    smb_putwords();
    req->wp += 2;
}

// The print job open of FID on the request's tree, or null.
OpenFile *job_of(SmbRequest *req, uint16_t fid) {
    OpenFile *of = rw_object(req, fid);
    // The kind test keeps opens of other kinds out: their fids give null here just as unknown fids
    // do.
    return of && of->kind == FO_PRINT ? of : nullptr;
}

// The session user's account name, empty for none.
void user_name(const SmbRequest *req, char *out, size_t n) {
    // Cleared first, so that each early return below leaves a valid empty string.
    out[0] = 0;
    const SmbSession *s = req->session;
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || !t->AccountName.Buffer)
        return;
    // AccountName is a counted buffer, so its Length is used and the terminator is added here.
    // With the 257-byte buffer of smb_openprint, at most 256 bytes are copied.
    size_t l = t->AccountName.Length < n - 1 ? t->AccountName.Length : n - 1;
    memcpy(out, t->AccountName.Buffer, l);
    out[l] = 0;
}

} // namespace

// The handlers below reach the print system and file layer through this table, so replacing an
// entry changes what they call. The initialiser is positional and must follow the order of the
// fields.
PrintFileCalls printfile_calls = {
    PrintAccessCheck,     PrintJobOpen,    PrintJobSync,     PrintJobCount,
    PrintJobFind,         PrintJobGetInfo, PrintJobInfoFree, PrintSpoolerCheck,
    PSI_GetSpoolerStatus, job_write,       fid_close,
};

// Maps a job's status word to the status byte of a queue entry. The low two bits choose the case;
// the higher bits count only when both are set, with 0x40 tested before 0x18. So 0x03 gives 2,
// 0x0B gives 6 and 0x4B gives 1.
uint8_t printq_status(uint16_t s) {
    switch (s & 3) {
    case 0:
        return 3;
    case 1:
        return 1;
    case 2:
        return 4;
    default:
        if (s & 0x40)
            return 1;
        return (s & 0x18) ? 6 : 2;
    }
}

void smb_openprint(SmbRequest *req) {
    if (req->nwords < 2 || req->nelems < 1 || req->elems[0].format != 0x04) {
        seterror(kBadFormat, 2, 1);
        return;
    }
    const char *share = tree_sharename(req->tree);
    char path[32];
    snprintf(path, sizeof path, "/print/%s", share ? share : "");
    char user[257];
    user_name(req, user, sizeof user);
    if (!printfile_calls.access(1, kPrintUse, user, path, nullptr, nullptr)) {
        seterror(kAccessDenied, 1, 5);
        return;
    }
    // A null queue name makes PrintJobOpen use the queue of the request's share. A nonzero second
    // word becomes flag 0x1 on the open, which PrintJobSubmit reads at close.
    int fid = printfile_calls.open(req->words[1], 1, nullptr, nullptr);
    if (fid < 0) {
        seterror(kUnsuccessful, 2, 1);
        return;
    }
    req->rwordcount = 1;
    req->rwords[0] = uint16_t(fid);
    smb_putwords();
    req->wp += 2;
}

void smb_writeprint(SmbRequest *req) {
    OpenFile *of = req->nwords >= 1 ? job_of(req, req->words[0]) : nullptr;
    if (!of) {
        seterror(kInvalidHandle, 1, 6);
        return;
    }
    // A refused write marks the job for good: later writes stop here, and PrintJobSubmit abandons
    // the request when it finds the bit at close.
    if (fo_getflags(of) & kJobFailed) {
        seterror(kUnsuccessful, 2, 1);
        return;
    }
    const bool block = req->nelems >= 1 && req->elems[0].format == 0x01;
    PSI_libent *cell = nullptr;
    // The spooler is asked only when the data block is well formed. The next line relies on that
    // order to tell a malformed request from a failed spooler.
    if (!block || printfile_calls.spoolerstatus(0, &cell) == kSpoolerFailed) {
        seterror(block ? kUnsuccessful : kBadFormat, 2, 1);
        fo_setflags(of, uint16_t(fo_getflags(of) | kJobFailed));
        return;
    }
    uint32_t n = req->elems[0].length;
    // An empty block counts as written without a call. Other data goes to the open's current
    // position, which PrintJobOpen has moved past the share's preset bytes.
    int done = n ? printfile_calls.write(of, req->elems[0].data, n, fo_getpos(of)) : 0;
    // A short write is a failure too: 100 bytes of 512 mark the job as failed. The sign is tested
    // before the cast, which would turn -1 into a huge count.
    if (done < 0 || uint32_t(done) != n) {
        seterror(kUnsuccessful, 2, 1);
        fo_setflags(of, uint16_t(fo_getflags(of) | kJobFailed));
        return;
    }
    no_words(req);
}

void smb_closeprint(SmbRequest *req) {
    uint16_t fid = req->nwords >= 1 ? req->words[0] : 0xFFFF;
    if (req->nwords >= 1 && rw_object(req, fid)) {
        printfile_calls.close(req, fid);
        // Runs after the close, so the client gets a success status even when the request was
        // abandoned on the way. An unknown fid is also answered with an empty success reply.
        memset(req->reply + SMBH_STATUS, 0, 4);
    }
    no_words(req);
}

void smb_printqueue(SmbRequest *req) {
    if (req->nwords < 2) {
        seterror(kBadFormat, 2, 1);
        return;
    }
    const uint32_t maxcount = req->words[0], start = req->words[1];
    // Brings the job list up to date first; the count and the entries below then come from the
    // list without another synchronisation.
    if (printfile_calls.sync(nullptr, 4, 1, 1) < 0) {
        if (printfile_calls.spoolercheck(0) != 0)
            seterror(kNoSpooler, 2, 89);
        else
            seterror(kUnsuccessful, 2, 1);
        return;
    }
    // Header, two words, ByteCount, buffer format and data length come before the entries; no
    // more entries are listed than the client's buffer and the reply buffer hold.
    const uint32_t head = 32 + 1 + 4 + 2 + 3;
    uint32_t room = ses_replymax(req->session);
    if (room > req->replysize)
        room = req->replysize;
    // The test against head stops the unsigned subtraction from wrapping; a buffer with no space
    // past the 42 bytes of overhead gives no entries.
    const uint32_t fit = room > head ? (room - head) / PRINTQ_ENTRY : 0;
    const uint32_t limit = maxcount < fit ? maxcount : fit;
    const int jobs = printfile_calls.count(nullptr, 0, nullptr);
    // wp still points at the first parameter word here, so 4 bytes on is the ByteCount. The
    // entries are built before the words because their number is known only after the loop.
    unsigned char *bc = req->wp + 4;
    unsigned char *ent = bc + 5;
    uint32_t n = 0, passed = 0;
    PrintJob *job = nullptr;
    if (jobs >= 1 && uint32_t(jobs) >= start) {
        const uint32_t skip = start > 1 ? start - 1 : 0;
        // Indexes are 1-based and 0 means 1, so start 3 passes over two jobs. The guard above
        // matters: if this loop ran off the end, job would be null and the next find would begin
        // again at the head.
        while (passed < skip && (job = printfile_calls.find(0, nullptr, job)))
            passed++;
        while (n < limit && (job = printfile_calls.find(0, nullptr, job))) {
            PrintJobInfo rec{};
            if (printfile_calls.getinfo(job, &rec, 1) < 0)
                continue;
            unsigned char *e = ent + PRINTQ_ENTRY * n;
            // Zeroes the byte at offset 11, which nothing below sets, and pads a short user name.
            // A name of 16 or more bytes fills its field without a terminator.
            memset(e, 0, PRINTQ_ENTRY);
            uint16_t date = 0, time = 0;
            u_time_d(time_t(rec.submitted), &date, &time);
            smb_put16(e, date);
            smb_put16(e + 2, time);
            e[4] = printq_status(rec.status);
            smb_put16(e + 5, rec.jobid);
            smb_put32(e + 7, rec.size);
            if (rec.user)
                memcpy(e + 12, rec.user, strnlen(rec.user, 16));
            printfile_calls.infofree(&rec);
            n++;
        }
    }
    // The restart index counts from the jobs passed over and the entries sent, also when the
    // client's buffer cut the list short.
    bool more = n > 0 && n == maxcount
                    ? maxcount < uint32_t(jobs)
                    : n > 0 && n == limit && printfile_calls.find(0, nullptr, job);
    req->rwordcount = 2;
    req->rwords[0] = uint16_t(n);
    req->rwords[1] = uint16_t(more ? passed + n + 1 : 0);
    smb_putwords();
    smb_put16(bc, uint16_t(PRINTQ_ENTRY * n + 3));
    bc[2] = 0x01;
    smb_put16(bc + 3, uint16_t(PRINTQ_ENTRY * n));
    req->wp = ent + PRINTQ_ENTRY * n;
}

void smb_ioctl(SmbRequest *req) {
    OpenFile *of = req->nwords >= 3 && req->words[1] == 0x53 && req->words[2] == 0x60
                       ? rw_object(req, req->words[0])
                       : nullptr;
    if (!of) {
        seterror(kNotSupported, 1, 50);
        return;
    }
    const uint16_t jobid = uint16_t(intptr_t(fo_getdata(of)));
    // Header, word count, eight words, ByteCount, one pad byte and 32 data bytes make 84. The data
    // thus starts at offset 52, as the words state, and the ByteCount of 33 covers pad and data.
    unsigned char m[32 + 1 + 16 + 2 + 1 + 32] = {};
    // Starting from the request's header gives the reply the same command and identifiers; the
    // status and flags are then set for a reply.
    memcpy(m, req->request, 32);
    memset(m + SMBH_STATUS, 0, 4);
    m[9] = 0x88;
    m[32] = 8;
    const uint16_t words[8] = {0, 32, 0, 0, 0, 32, 52, 0};
    for (int i = 0; i < 8; i++)
        smb_put16(m + 33 + 2 * i, words[i]);
    smb_put16(m + 49, 33);
    unsigned char *d = m + 52;
    smb_put16(d, jobid);
    const char *me = getozkname();
    // The server name is padded with blanks to 15 bytes and ended with a zero, while the queue
    // name at offset 18 is padded with zeros.
    memset(d + 2, ' ', 15);
    if (me)
        memcpy(d + 2, me, strnlen(me, 15));
    d[17] = 0;
    const PrintJob *job = printfile_calls.find(jobid, nullptr, nullptr);
    const PrintNode *q = job && job->kind == PRJK_QUEUE ? job->queue : nullptr;
    if (q && q->name)
        memcpy(d + 18, q->name, strnlen(q->name, 12));
    // The reply goes out from m, not from the request's own buffer. If sending fails, wp is set
    // again just past the header and word count so that the error can be returned the usual way.
    req->wp = nullptr;
    if (sendreply(req, m, sizeof m, 0) != 0) {
        req->wp = req->reply + 33;
        seterror(kNotSupported, 1, 50);
    }
}

void smb_ioctlsecondary(SmbRequest *) {
    seterror(kNotSupported, 1, 50);
}

const SmbPrintCommands smb_printcommands = {
    smb_openprint, smb_writeprint,     smb_closeprint,   smb_printqueue,
    smb_ioctl,     smb_ioctlsecondary, PrintQueueHalted,
};
