// SMB worker tasks: take a ready connection from SMBQ, receive one message, check signature,
// header and ids, run the command handlers of an AndX chain, sign and send the reply. Every read
// of the request stays inside the received message.
#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <string.h>
#include <sys/timerfd.h>
#include <sys/times.h>
#include <unistd.h>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "core/ntlm.h"
#include "ledger/netlogon.h"
#include "secstore/eventlog.h"
#include "svc/clientinfo.h"
#include "srvsmb/closes.h"
#include "srvsmb/copymove.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/fileinfo.h"
#include "svc/lmaddon.h"
#include "srvsmb/locks.h"
#include "srvsmb/namespace.h"
#include "srvsmb/negotiate.h"
#include "srvsmb/oplock.h"
#include "srvsmb/opens.h"
#include "svc/queue.h"
#include "srvsmb/search.h"
#include "srvsmb/reads.h"
#include "srvsmb/sesssetup.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "svc/taskmark.h"
#include "srvsmb/trees.h"
#include "srvsmb/upcalls.h"
#include "srvsmb/writes.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

TaskQueue *srv_smbq;

namespace {

constexpr uint32_t kBadParse = 0xC0982001;
constexpr uint32_t kBadTid = 0xC0982005;
constexpr uint32_t kBadUid = 0xC098205B;
constexpr uint32_t kBadSignature = 0xC0000022;
constexpr uint32_t kLogEvent = 6280;
constexpr uint32_t kLogBytes = 52;

int idle_count;
TaskSem *adminsem;
int dumpmax = 512;

// Activity-monitor record fields.
constexpr int kActLastCmd = 16, kActDisk = 17, kActPrint = 18, kActCmdWord = 24, kActUser = 28,
              kActSys = 32, kActCount = 36;

bool debugging() {
    return __atomic_load_n(&_lgstate, __ATOMIC_RELAXED) > 0;
}

const char *client_of(const SmbRequest *req) {
    return req->session && req->session->clientname[0] ? req->session->clientname : "UNKNOWN";
}

// The offending message, at most n bytes of what was received.
void log_message(SmbRequest *req, uint32_t n) {
    if (n > req->recvlen)
        n = req->recvlen;
    SrvErrorLogWrite(kLogEvent, req->request, n, client_of(req), 1);
}

void act_put32(unsigned char *a, int off, uint32_t v) {
    smb_put32(a + off, v);
}

// Commands 0-254 have a counter each; 0xFF, the UNIX clients' command, has none (its word would
// be the first remote-administration counter).
void count_command(uint8_t cmd) {
    if (4u * cmd < SC_SMBCOUNTS_SIZE)
        srv_count(SC_SMBCOUNTS + 4u * cmd, 1);
}

bool deferred_pending(const SmbRequest *req) {
    for (const DeferEntry &e : req->defer)
        if (e.fn)
            return true;
    return false;
}

void free_scratch(SmbRequest *req) {
    lmfree(req->scratch);
    req->scratch = nullptr;
}

// The DOS or NT status of the reply being built says it failed.
bool reply_failed(const SmbRequest *req) {
    const unsigned char *h = req->reply;
    if (smb_get16(h + SMBH_FLAGS2) & SMB_FLAGS2_NTSTATUS) {
        uint32_t st = smb_get32(h + SMBH_STATUS);
        // The buffer-overflow warning of a pipe read or transaction cut short carries data.
        return st != 0 && st != 0x80000005;
    }
    return h[SMBH_STATUS] != 0 && !(h[SMBH_STATUS] == 1 && smb_get16(h + 7) == 234);
}

// The fixed negotiate response that refuses every dialect.
void send_refusal(SmbRequest *req, SmbSession *s) {
    unsigned char r[37] = {0xFF, 'S', 'M', 'B', 0x72};
    r[32] = 1;
    r[33] = 0xFF;
    r[34] = 0xFF;
    srv_transport.send(s->netidx[0], s->fd, reinterpret_cast<char *>(r), 37, 0);
    if (srv_transport.send(s->netidx[0], s->fd, reinterpret_cast<char *>(r), 37, 0) != 37) {
        OZK_TRACE("%s nb_send error!\n", client_of(req));
        s->flags |= SES_DISCONNECT;
    }
}

// Counts an access denial the reply reports.
void count_denial(SmbRequest *req) {
    const unsigned char *h = req->reply;
    if (smb_get16(h + SMBH_FLAGS2) & SMB_FLAGS2_NTSTATUS) {
        if (smb_get32(h + SMBH_STATUS) == 0xC0000022)
            erroralert_count();
        return;
    }
    int cls = h[SMBH_STATUS], code = smb_get16(h + 7);
    if (cls == 2 && code == 4)
        erroralert_count();
    else if (cls == 1 && code == 5) {
        if (req->denialcounted)
            req->denialcounted = 0;
        else
            erroralert_count();
    }
}

// In sanitizer builds the request buffer past the received bytes stays poisoned until the next
// receive, so a handler reading beyond the message is caught at the read.
void tail_unpoison(SmbRequest *req) {
#if defined(__SANITIZE_ADDRESS__)
    if (req->request && req->requestsize)
        __asan_unpoison_memory_region(req->request, req->requestsize);
#else
    (void)req;
#endif
}

void tail_poison(SmbRequest *req) {
#if defined(__SANITIZE_ADDRESS__)
    if (req->request && req->recvlen < req->requestsize)
        __asan_poison_memory_region(req->request + req->recvlen, req->requestsize - req->recvlen);
#else
    (void)req;
#endif
}

// The reply buffer is all zeros past what the last request may have written, so only that much
// is cleared for the next one. Sanitizer builds check the rest: a handler that wrote past what was
// noted would leave its bytes in a later reply (a pad or reserved field it skips).
void reply_clear(SmbRequest *req) {
    uint32_t n = req->replydirty < req->replysize ? req->replydirty : req->replysize;
    memset(req->reply, 0, n);
    req->replydirty = 0;
#if defined(__SANITIZE_ADDRESS__)
    for (uint32_t i = n; i < req->replysize; i++)
        if (req->reply[i]) {
            fprintf(stderr, "smbwork: reply byte %u written past the %u noted\n", i, n);
            abort();
        }
#endif
}

// The user name the add-on modules are told.
const char *addon_user(const SmbSession *s) {
    if (s && s->curuser && s->curuser->ctx.Token && s->curuser->ctx.Token->AccountName.Buffer)
        return s->curuser->ctx.Token->AccountName.Buffer;
    return nullptr;
}

// An add-on module took the request over (0); a non-empty buffer it left is its reply.
bool addon_event(SmbRequest *req, SmbSession *s, int event, const char *what) {
    int32_t len = int32_t(req->recvlen);
    intptr_t args[] = {reinterpret_cast<intptr_t>(req->request),
                       reinterpret_cast<intptr_t>(&len),
                       SMB_REQBUF_SIZE,
                       reinterpret_cast<intptr_t>(s->clientname),
                       reinterpret_cast<intptr_t>(addon_user(s)),
                       s->fd};
    tail_unpoison(req); // the module may leave its reply anywhere in the buffer
    int rc = lmaddon_call(event, args);
    tail_poison(req);
    if (rc != 0)
        return false;
    OZK_TRACE("lmaddon(%s) failed\n", what);
    tail_unpoison(req);
    if (len > 0 && len <= SMB_REQBUF_SIZE) {
        if (s->signstate == 1 && !req->nosign && s->signkey && len >= 32)
            reply_sign(req, req->request, uint32_t(len));
        srv_transport.send(s->netidx[0], s->fd, reinterpret_cast<char *>(req->request), len, 0);
    }
    return true;
}

struct CpuMark {
    struct tms t {};
    void take() { times(&t); }
    void account(unsigned char *act) const {
        if (!act)
            return;
        struct tms now;
        times(&now);
        act_put32(act, kActUser, smb_get32(act + kActUser) + uint32_t(now.tms_utime - t.tms_utime));
        act_put32(act, kActSys, smb_get32(act + kActSys) + uint32_t(now.tms_stime - t.tms_stime));
    }
};

// Receives one whole message into the request buffer; false when the session is to be dropped
// or nothing arrived.
bool receive(SmbRequest *req, SmbSession *s) {
    taskmark_wait(TW_RUNNING);
    tail_unpoison(req);
    req->recvlen = 0;
    int flags = 0;
    int n = recv_raw(req, req->request, SMB_REQBUF_SIZE, &flags);
    if (n < 0)
        return false;
    uint32_t total = uint32_t(n);
    if (flags & 1) {
        fpoll_push(s->fd, smbwork_wake, task_get_taskid(), s->fd, POLLIN);
        while (flags & 1) {
            uint32_t room = SMB_REQBUF_SIZE - total;
            if (room == 0) {
                OZK_TRACE("roomleft = 0!\n");
                req->recvlen = total;
                log_message(req, kLogBytes);
                s->flags |= SES_DISCONNECT;
                fpoll_pop(s->fd);
                return false;
            }
            if (task_pause() != 0 || (s->flags & SES_DISCONNECT)) {
                s->flags |= SES_DISCONNECT;
                fpoll_pop(s->fd);
                return false;
            }
            flags = 0;
            n = recv_raw(req, req->request + total, int(room), &flags);
            if (n < 0) {
                fpoll_pop(s->fd);
                return false;
            }
            total += uint32_t(n);
        }
        fpoll_pop(s->fd);
    }
    req->recvlen = total;
    req->dataend = req->request + total;
    tail_poison(req);
    return total > 0;
}

// Housekeeping asked for by queueing the session without data. True when the session is gone.
bool housekeeping(SmbRequest *req, SmbSession *s) {
    task_sem_P(adminsem);
    if (s->busy == 1) {
        if (s->flags & SES_DISCONNECT) {
            fpoll_delete(s->fd);
            nb_close(s->netidx[0], s->fd);
            queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
            ses_drop(req, s);
            req->session = nullptr;
            task_sem_V(adminsem);
            FSI_chdir(FSI_rootid());
            return true;
        }
        if (s->flags & (SES_TREESMARKED | SES_FILESMARKED)) {
            ses_closemarked(req);
            task_sem_V(adminsem);
            if (s->activity) {
                smb_put16(s->activity + kActCmdWord, 0);
                s->activity[kActLastCmd] = 0;
            }
            return false;
        }
    }
    task_sem_V(adminsem);
    return false;
}

// An AndX offset must lead past the block just parsed and stay inside the message.
bool andx_target_ok(const SmbRequest *req, const unsigned char *blockend, uint16_t off) {
    const unsigned char *p = req->request + off;
    return p >= blockend && p < req->dataend;
}

// The reply of a request that could not be parsed; true when the session is to be dropped once
// the reply is sent.
bool bad_parse(SmbRequest *req, SmbSession *s) {
    OZK_TRACE("\tBad parse\n");
    reply_init(req);
    seterror(kBadParse, 2, 1);
    log_message(req, 512);
    if (s->dialect)
        return false;
    OZK_TRACE("Bad VC from client %s!\n", s->clientname);
    return true;
}

// The rows of the commands the transaction layer and the print-file commands serve, through the
// tables those layers define.
void cmd_trans(SmbRequest *req) {
    smb_transcommands.trans(req);
}
void cmd_transs(SmbRequest *req) {
    smb_transcommands.transsecondary(req);
}
void cmd_trans2(SmbRequest *req) {
    smb_transcommands.trans2(req);
}
void cmd_trans2s(SmbRequest *req) {
    smb_transcommands.trans2secondary(req);
}
void cmd_nttrans(SmbRequest *req) {
    smb_transcommands.nttrans(req);
}
void cmd_nttranss(SmbRequest *req) {
    smb_transcommands.nttranssecondary(req);
}
void cmd_ntcreate(SmbRequest *req) {
    smb_transcommands.ntcreate(req);
}
void cmd_ntcancel(SmbRequest *req) {
    smb_transcommands.ntcancel(req);
}
void cmd_extended(SmbRequest *req) {
    smb_transcommands.extended(req);
}
void cmd_openprint(SmbRequest *req) {
    smb_printcommands.openprint(req);
}
void cmd_writeprint(SmbRequest *req) {
    smb_printcommands.writeprint(req);
}
void cmd_closeprint(SmbRequest *req) {
    smb_printcommands.closeprint(req);
}
void cmd_printqueue(SmbRequest *req) {
    smb_printcommands.printqueue(req);
}
void cmd_ioctl(SmbRequest *req) {
    smb_printcommands.ioctl(req);
}
void cmd_ioctls(SmbRequest *req) {
    smb_printcommands.ioctlsecondary(req);
}

} // namespace

// Handlers of the commands served so far; every other row points at the default handler until
// its unit is built.
const SmbCommandEntry smb_commands[256] = {
    {smb_mkdir, 0x10, 0},          // 0x00
    {smb_rmdir, 0x10, 0},          // 0x01
    {smb_open, 0x00, 7},           // 0x02
    {smb_create, 0x00, 1},         // 0x03
    {smb_close, 0x08, 0},          // 0x04
    {smb_flush, 0x10, 0},          // 0x05
    {smb_delete, 0x10, 0},         // 0x06
    {smb_rename, 0x10, 0},         // 0x07
    {smb_getattr, 0x10, 10},       // 0x08
    {smb_setattr, 0x10, 0},        // 0x09
    {smb_read, 0x18, 5},           // 0x0A
    {smb_write, 0x18, 1},          // 0x0B
    {smb_lock, 0x00, 0},           // 0x0C
    {smb_unlock, 0x00, 0},         // 0x0D
    {smb_mktemp, 0x00, 1},         // 0x0E
    {smb_mknew, 0x00, 1},          // 0x0F
    {smb_checkdir, 0x10, 0},       // 0x10
    {smb_processexit, 0x08, 0},    // 0x11
    {smb_seek, 0x10, 2},           // 0x12
    {smb_lockread, 0x00, 5},       // 0x13
    {smb_writeunlock, 0x00, 1},    // 0x14
    {smb_notdone, 0x04, 0},        // 0x15
    {smb_notdone, 0x04, 0},        // 0x16
    {smb_notdone, 0x04, 0},        // 0x17
    {smb_notdone, 0x04, 0},        // 0x18
    {smb_notdone, 0x04, 0},        // 0x19
    {smb_readraw, 0x10, 0},        // 0x1A
    {smb_readmpx, 0x10, 8},        // 0x1B
    {smb_notdone, 0x10, 0},        // 0x1C
    {smb_writeraw, 0x12, 1},       // 0x1D
    {smb_writempx, 0x12, 1},       // 0x1E
    {smb_writempxs, 0x12, 1},      // 0x1F
    {smb_notdone, 0x10, 1},        // 0x20
    {smb_srvinfo, 0x14, 24},       // 0x21
    {smb_setattrx, 0x12, 0},       // 0x22
    {smb_getattrx, 0x10, 11},      // 0x23
    {smb_lockingx, 0x03, 2},       // 0x24
    {cmd_trans, 0x06, 0},          // 0x25
    {cmd_transs, 0x06, 0},         // 0x26
    {cmd_ioctl, 0x12, 8},          // 0x27
    {cmd_ioctls, 0x10, 8},         // 0x28
    {smb_copy, 0x12, 1},           // 0x29
    {smb_move, 0x12, 1},           // 0x2A
    {smb_echo, 0x16, 1},           // 0x2B
    {smb_writeclose, 0x0A, 1},     // 0x2C
    {smb_openx, 0x03, 15},         // 0x2D
    {smb_readx, 0x19, 12},         // 0x2E
    {smb_writex, 0x1B, 6},         // 0x2F
    {smb_newsize, 0x10, 0},        // 0x30
    {smb_closetreedisc, 0x08, 0},  // 0x31
    {cmd_trans2, 0x02, 0},         // 0x32
    {cmd_trans2s, 0x02, 0},        // 0x33
    {smb_findclose2, 0x10, 0},     // 0x34
    {smb_notdone, 0x04, 0},        // 0x35
    {smb_notdone, 0x04, 0},        // 0x36
    {smb_notdone, 0x04, 0},        // 0x37
    {smb_notdone, 0x04, 0},        // 0x38
    {smb_notdone, 0x04, 0},        // 0x39
    {smb_notdone, 0x04, 0},        // 0x3A
    {smb_notdone, 0x04, 0},        // 0x3B
    {smb_notdone, 0x04, 0},        // 0x3C
    {smb_notdone, 0x04, 0},        // 0x3D
    {smb_notdone, 0x04, 0},        // 0x3E
    {smb_notdone, 0x04, 0},        // 0x3F
    {smb_notdone, 0x04, 0},        // 0x40
    {smb_notdone, 0x04, 0},        // 0x41
    {smb_notdone, 0x04, 0},        // 0x42
    {smb_notdone, 0x04, 0},        // 0x43
    {smb_notdone, 0x04, 0},        // 0x44
    {smb_notdone, 0x04, 0},        // 0x45
    {smb_notdone, 0x04, 0},        // 0x46
    {smb_notdone, 0x04, 0},        // 0x47
    {smb_notdone, 0x04, 0},        // 0x48
    {smb_notdone, 0x04, 0},        // 0x49
    {smb_notdone, 0x04, 0},        // 0x4A
    {smb_notdone, 0x04, 0},        // 0x4B
    {smb_notdone, 0x04, 0},        // 0x4C
    {smb_notdone, 0x04, 0},        // 0x4D
    {smb_notdone, 0x04, 0},        // 0x4E
    {smb_notdone, 0x04, 0},        // 0x4F
    {smb_notdone, 0x04, 0},        // 0x50
    {smb_notdone, 0x04, 0},        // 0x51
    {smb_notdone, 0x04, 0},        // 0x52
    {smb_notdone, 0x04, 0},        // 0x53
    {smb_notdone, 0x04, 0},        // 0x54
    {smb_notdone, 0x04, 0},        // 0x55
    {smb_notdone, 0x04, 0},        // 0x56
    {smb_notdone, 0x04, 0},        // 0x57
    {smb_notdone, 0x04, 0},        // 0x58
    {smb_notdone, 0x04, 0},        // 0x59
    {smb_notdone, 0x04, 0},        // 0x5A
    {smb_notdone, 0x04, 0},        // 0x5B
    {smb_notdone, 0x04, 0},        // 0x5C
    {smb_notdone, 0x04, 0},        // 0x5D
    {smb_notdone, 0x04, 0},        // 0x5E
    {smb_notdone, 0x04, 0},        // 0x5F
    {smb_notdone, 0x04, 0},        // 0x60
    {smb_notdone, 0x04, 0},        // 0x61
    {smb_notdone, 0x04, 0},        // 0x62
    {smb_notdone, 0x04, 0},        // 0x63
    {smb_notdone, 0x04, 0},        // 0x64
    {smb_notdone, 0x04, 0},        // 0x65
    {smb_notdone, 0x04, 0},        // 0x66
    {smb_notdone, 0x04, 0},        // 0x67
    {smb_notdone, 0x04, 0},        // 0x68
    {smb_notdone, 0x04, 0},        // 0x69
    {smb_notdone, 0x04, 0},        // 0x6A
    {smb_notdone, 0x04, 0},        // 0x6B
    {smb_notdone, 0x04, 0},        // 0x6C
    {smb_notdone, 0x04, 0},        // 0x6D
    {smb_notdone, 0x04, 0},        // 0x6E
    {smb_notdone, 0x04, 0},        // 0x6F
    {smb_treeconnect, 0x04, 2},    // 0x70
    {smb_treedisconnect, 0x08, 0}, // 0x71
    {smb_negotiate, 0x04, 8},      // 0x72
    {smb_sesssetup, 0x17, 3},      // 0x73
    {smb_logoff, 0x05, 2},         // 0x74
    {smb_treeconnectx, 0x07, 3},   // 0x75
    {smb_notdone, 0x04, 0},        // 0x76
    {smb_notdone, 0x04, 0},        // 0x77
    {smb_notdone, 0x04, 0},        // 0x78
    {smb_notdone, 0x04, 0},        // 0x79
    {smb_notdone, 0x04, 0},        // 0x7A
    {smb_notdone, 0x04, 0},        // 0x7B
    {smb_notdone, 0x04, 0},        // 0x7C
    {smb_notdone, 0x04, 0},        // 0x7D
    {smb_notdone, 0x04, 0},        // 0x7E
    {smb_notdone, 0x04, 0},        // 0x7F
    {smb_diskinfo, 0x10, 5},       // 0x80
    {smb_search, 0x10, 1},         // 0x81
    {smb_search, 0x10, 1},         // 0x82
    {smb_search, 0x10, 1},         // 0x83
    {smb_findclose, 0x10, 1},      // 0x84
    {smb_notdone, 0x04, 0},        // 0x85
    {smb_notdone, 0x04, 0},        // 0x86
    {smb_notdone, 0x04, 0},        // 0x87
    {smb_notdone, 0x04, 0},        // 0x88
    {smb_notdone, 0x04, 0},        // 0x89
    {smb_notdone, 0x04, 0},        // 0x8A
    {smb_notdone, 0x04, 0},        // 0x8B
    {smb_notdone, 0x04, 0},        // 0x8C
    {smb_notdone, 0x04, 0},        // 0x8D
    {smb_notdone, 0x04, 0},        // 0x8E
    {smb_notdone, 0x04, 0},        // 0x8F
    {smb_notdone, 0x04, 0},        // 0x90
    {smb_notdone, 0x04, 0},        // 0x91
    {smb_notdone, 0x04, 0},        // 0x92
    {smb_notdone, 0x04, 0},        // 0x93
    {smb_notdone, 0x04, 0},        // 0x94
    {smb_notdone, 0x04, 0},        // 0x95
    {smb_notdone, 0x04, 0},        // 0x96
    {smb_notdone, 0x04, 0},        // 0x97
    {smb_notdone, 0x04, 0},        // 0x98
    {smb_notdone, 0x04, 0},        // 0x99
    {smb_notdone, 0x04, 0},        // 0x9A
    {smb_notdone, 0x04, 0},        // 0x9B
    {smb_notdone, 0x04, 0},        // 0x9C
    {smb_notdone, 0x04, 0},        // 0x9D
    {smb_notdone, 0x04, 0},        // 0x9E
    {smb_notdone, 0x04, 0},        // 0x9F
    {cmd_nttrans, 0x06, 0},        // 0xA0
    {cmd_nttranss, 0x06, 0},       // 0xA1
    {cmd_ntcreate, 0x03, 0},       // 0xA2
    {smb_notdone, 0x04, 0},        // 0xA3
    {cmd_ntcancel, 0x02, 0},       // 0xA4
    {smb_ntrename, 0x10, 4},       // 0xA5
    {smb_notdone, 0x04, 0},        // 0xA6
    {smb_notdone, 0x04, 0},        // 0xA7
    {smb_notdone, 0x04, 0},        // 0xA8
    {smb_notdone, 0x04, 0},        // 0xA9
    {smb_notdone, 0x04, 0},        // 0xAA
    {smb_notdone, 0x04, 0},        // 0xAB
    {smb_notdone, 0x04, 0},        // 0xAC
    {smb_notdone, 0x04, 0},        // 0xAD
    {smb_notdone, 0x04, 0},        // 0xAE
    {smb_notdone, 0x04, 0},        // 0xAF
    {smb_notdone, 0x04, 0},        // 0xB0
    {smb_notdone, 0x04, 0},        // 0xB1
    {smb_notdone, 0x04, 0},        // 0xB2
    {smb_notdone, 0x04, 0},        // 0xB3
    {smb_notdone, 0x04, 0},        // 0xB4
    {smb_notdone, 0x04, 0},        // 0xB5
    {smb_notdone, 0x04, 0},        // 0xB6
    {smb_notdone, 0x04, 0},        // 0xB7
    {smb_notdone, 0x04, 0},        // 0xB8
    {smb_notdone, 0x04, 0},        // 0xB9
    {smb_notdone, 0x04, 0},        // 0xBA
    {smb_notdone, 0x04, 0},        // 0xBB
    {smb_notdone, 0x04, 0},        // 0xBC
    {smb_notdone, 0x04, 0},        // 0xBD
    {smb_notdone, 0x04, 0},        // 0xBE
    {smb_notdone, 0x04, 0},        // 0xBF
    {cmd_openprint, 0x00, 1},      // 0xC0
    {cmd_writeprint, 0x10, 0},     // 0xC1
    {cmd_closeprint, 0x00, 0},     // 0xC2
    {cmd_printqueue, 0x14, 2},     // 0xC3
    {smb_notdone, 0x04, 0},        // 0xC4
    {smb_notdone, 0x04, 0},        // 0xC5
    {smb_notdone, 0x04, 0},        // 0xC6
    {smb_notdone, 0x04, 0},        // 0xC7
    {smb_notdone, 0x04, 0},        // 0xC8
    {smb_notdone, 0x04, 0},        // 0xC9
    {smb_notdone, 0x04, 0},        // 0xCA
    {smb_notdone, 0x04, 0},        // 0xCB
    {smb_notdone, 0x04, 0},        // 0xCC
    {smb_notdone, 0x04, 0},        // 0xCD
    {smb_notdone, 0x04, 0},        // 0xCE
    {smb_notdone, 0x04, 0},        // 0xCF
    {smb_notdone, 0x10, 99},       // 0xD0
    {smb_notdone, 0x10, 99},       // 0xD1
    {smb_notdone, 0x10, 99},       // 0xD2
    {smb_notdone, 0x10, 99},       // 0xD3
    {smb_notdone, 0x10, 99},       // 0xD4
    {smb_notdone, 0x10, 99},       // 0xD5
    {smb_notdone, 0x10, 99},       // 0xD6
    {smb_notdone, 0x10, 99},       // 0xD7
    {smb_notdone, 0x04, 0},        // 0xD8
    {smb_notdone, 0x04, 0},        // 0xD9
    {smb_notdone, 0x04, 0},        // 0xDA
    {smb_notdone, 0x04, 0},        // 0xDB
    {smb_notdone, 0x04, 0},        // 0xDC
    {smb_notdone, 0x04, 0},        // 0xDD
    {smb_notdone, 0x04, 0},        // 0xDE
    {smb_notdone, 0x04, 0},        // 0xDF
    {smb_notdone, 0x04, 0},        // 0xE0
    {smb_notdone, 0x04, 0},        // 0xE1
    {smb_notdone, 0x04, 0},        // 0xE2
    {smb_notdone, 0x04, 0},        // 0xE3
    {smb_notdone, 0x04, 0},        // 0xE4
    {smb_notdone, 0x04, 0},        // 0xE5
    {smb_notdone, 0x04, 0},        // 0xE6
    {smb_notdone, 0x04, 0},        // 0xE7
    {smb_notdone, 0x04, 0},        // 0xE8
    {smb_notdone, 0x04, 0},        // 0xE9
    {smb_notdone, 0x04, 0},        // 0xEA
    {smb_notdone, 0x04, 0},        // 0xEB
    {smb_notdone, 0x04, 0},        // 0xEC
    {smb_notdone, 0x04, 0},        // 0xED
    {smb_notdone, 0x04, 0},        // 0xEE
    {smb_notdone, 0x04, 0},        // 0xEF
    {smb_notdone, 0x04, 0},        // 0xF0
    {smb_notdone, 0x04, 0},        // 0xF1
    {smb_notdone, 0x04, 0},        // 0xF2
    {smb_notdone, 0x04, 0},        // 0xF3
    {smb_notdone, 0x04, 0},        // 0xF4
    {smb_notdone, 0x04, 0},        // 0xF5
    {smb_notdone, 0x04, 0},        // 0xF6
    {smb_notdone, 0x04, 0},        // 0xF7
    {smb_notdone, 0x04, 0},        // 0xF8
    {smb_notdone, 0x04, 0},        // 0xF9
    {smb_notdone, 0x04, 0},        // 0xFA
    {smb_notdone, 0x04, 0},        // 0xFB
    {smb_notdone, 0x04, 0},        // 0xFC
    {smb_notdone, 0x04, 0},        // 0xFD
    {smb_notdone, 0x04, 0},        // 0xFE
    {cmd_extended, 0x14, 0},       // 0xFF
};

const char *const smb_comnames[256] = {
    "mkdir",              // 0x00
    "rmdir",              // 0x01
    "open file",          // 0x02
    "create file",        // 0x03
    "close file",         // 0x04
    "flush file data",    // 0x05
    "del file",           // 0x06
    "rename file",        // 0x07
    "get file attr",      // 0x08
    "set file attr",      // 0x09
    "read from file",     // 0x0A
    "write to file",      // 0x0B
    "lock bytes",         // 0x0C
    "unlock bytes",       // 0x0D
    "make temp file",     // 0x0E
    "make new file",      // 0x0F
    "check dir path",     // 0x10
    "process exit",       // 0x11
    "seek in file",       // 0x12
    "lock and read",      // 0x13
    "write and unlock",   // 0x14
    nullptr,              // 0x15
    nullptr,              // 0x16
    nullptr,              // 0x17
    nullptr,              // 0x18
    nullptr,              // 0x19
    "read block raw",     // 0x1A
    "read block mpx",     // 0x1B
    "read block sec",     // 0x1C
    "write block raw",    // 0x1D
    "write block mpx",    // 0x1E
    "write block sec",    // 0x1F
    "write complete",     // 0x20
    "query server info",  // 0x21
    "set expnd attr",     // 0x22
    "get expnd attr",     // 0x23
    "locking and X",      // 0x24
    "transaction",        // 0x25
    "trans secondary",    // 0x26
    "ioctl",              // 0x27
    "ioctl secondary",    // 0x28
    "copy file",          // 0x29
    "move file",          // 0x2A
    "echo test",          // 0x2B
    "write and close",    // 0x2C
    "open and X",         // 0x2D
    "read and X",         // 0x2E
    "write and X",        // 0x2F
    "change file size",   // 0x30
    "close and unuse",    // 0x31
    "transaction II",     // 0x32
    "trans II secondary", // 0x33
    "find close",         // 0x34
    "find notify close",  // 0x35
    nullptr,              // 0x36
    nullptr,              // 0x37
    nullptr,              // 0x38
    nullptr,              // 0x39
    nullptr,              // 0x3A
    nullptr,              // 0x3B
    nullptr,              // 0x3C
    nullptr,              // 0x3D
    nullptr,              // 0x3E
    nullptr,              // 0x3F
    nullptr,              // 0x40
    nullptr,              // 0x41
    nullptr,              // 0x42
    nullptr,              // 0x43
    nullptr,              // 0x44
    nullptr,              // 0x45
    nullptr,              // 0x46
    nullptr,              // 0x47
    nullptr,              // 0x48
    nullptr,              // 0x49
    nullptr,              // 0x4A
    nullptr,              // 0x4B
    nullptr,              // 0x4C
    nullptr,              // 0x4D
    nullptr,              // 0x4E
    nullptr,              // 0x4F
    nullptr,              // 0x50
    nullptr,              // 0x51
    nullptr,              // 0x52
    nullptr,              // 0x53
    nullptr,              // 0x54
    nullptr,              // 0x55
    nullptr,              // 0x56
    nullptr,              // 0x57
    nullptr,              // 0x58
    nullptr,              // 0x59
    nullptr,              // 0x5A
    nullptr,              // 0x5B
    nullptr,              // 0x5C
    nullptr,              // 0x5D
    nullptr,              // 0x5E
    nullptr,              // 0x5F
    nullptr,              // 0x60
    nullptr,              // 0x61
    nullptr,              // 0x62
    nullptr,              // 0x63
    nullptr,              // 0x64
    nullptr,              // 0x65
    nullptr,              // 0x66
    nullptr,              // 0x67
    nullptr,              // 0x68
    nullptr,              // 0x69
    nullptr,              // 0x6A
    nullptr,              // 0x6B
    nullptr,              // 0x6C
    nullptr,              // 0x6D
    nullptr,              // 0x6E
    nullptr,              // 0x6F
    "net use",            // 0x70
    "net use /delete",    // 0x71
    "negotiate protocol", // 0x72
    "session setup",      // 0x73
    "user log off",       // 0x74
    "net use and X",      // 0x75
    nullptr,              // 0x76
    nullptr,              // 0x77
    nullptr,              // 0x78
    nullptr,              // 0x79
    nullptr,              // 0x7A
    nullptr,              // 0x7B
    nullptr,              // 0x7C
    nullptr,              // 0x7D
    nullptr,              // 0x7E
    nullptr,              // 0x7F
    "disk attribute",     // 0x80
    "search directory",   // 0x81
    "find first file",    // 0x82
    "find unique file",   // 0x83
    "find close",         // 0x84
    nullptr,              // 0x85
    nullptr,              // 0x86
    nullptr,              // 0x87
    nullptr,              // 0x88
    nullptr,              // 0x89
    nullptr,              // 0x8A
    nullptr,              // 0x8B
    nullptr,              // 0x8C
    nullptr,              // 0x8D
    nullptr,              // 0x8E
    nullptr,              // 0x8F
    nullptr,              // 0x90
    nullptr,              // 0x91
    nullptr,              // 0x92
    nullptr,              // 0x93
    nullptr,              // 0x94
    nullptr,              // 0x95
    nullptr,              // 0x96
    nullptr,              // 0x97
    nullptr,              // 0x98
    nullptr,              // 0x99
    nullptr,              // 0x9A
    nullptr,              // 0x9B
    nullptr,              // 0x9C
    nullptr,              // 0x9D
    nullptr,              // 0x9E
    nullptr,              // 0x9F
    "Nt transaction",     // 0xA0
    "Nt transaction 2",   // 0xA1
    "Nt Create and X",    // 0xA2
    nullptr,              // 0xA3
    "Nt cancel",          // 0xA4
    "Nt rename SMB",      // 0xA5
    nullptr,              // 0xA6
    nullptr,              // 0xA7
    nullptr,              // 0xA8
    nullptr,              // 0xA9
    nullptr,              // 0xAA
    nullptr,              // 0xAB
    nullptr,              // 0xAC
    nullptr,              // 0xAD
    nullptr,              // 0xAE
    nullptr,              // 0xAF
    nullptr,              // 0xB0
    nullptr,              // 0xB1
    nullptr,              // 0xB2
    nullptr,              // 0xB3
    nullptr,              // 0xB4
    nullptr,              // 0xB5
    nullptr,              // 0xB6
    nullptr,              // 0xB7
    nullptr,              // 0xB8
    nullptr,              // 0xB9
    nullptr,              // 0xBA
    nullptr,              // 0xBB
    nullptr,              // 0xBC
    nullptr,              // 0xBD
    nullptr,              // 0xBE
    nullptr,              // 0xBF
    "open print file",    // 0xC0
    "write print file",   // 0xC1
    "close print file",   // 0xC2
    "print queue info",   // 0xC3
    nullptr,              // 0xC4
    nullptr,              // 0xC5
    nullptr,              // 0xC6
    nullptr,              // 0xC7
    nullptr,              // 0xC8
    nullptr,              // 0xC9
    nullptr,              // 0xCA
    nullptr,              // 0xCB
    nullptr,              // 0xCC
    nullptr,              // 0xCD
    nullptr,              // 0xCE
    nullptr,              // 0xCF
    "send one msg",       // 0xD0
    "send bcast msg",     // 0xD1
    "fwd user name",      // 0xD2
    "cancel fwd name",    // 0xD3
    "machine name",       // 0xD4
    "send start msg",     // 0xD5
    "send end msg",       // 0xD6
    "send msg txt",       // 0xD7
    nullptr,              // 0xD8
    nullptr,              // 0xD9
    nullptr,              // 0xDA
    nullptr,              // 0xDB
    nullptr,              // 0xDC
    nullptr,              // 0xDD
    nullptr,              // 0xDE
    nullptr,              // 0xDF
    nullptr,              // 0xE0
    nullptr,              // 0xE1
    nullptr,              // 0xE2
    nullptr,              // 0xE3
    nullptr,              // 0xE4
    nullptr,              // 0xE5
    nullptr,              // 0xE6
    nullptr,              // 0xE7
    nullptr,              // 0xE8
    nullptr,              // 0xE9
    nullptr,              // 0xEA
    nullptr,              // 0xEB
    nullptr,              // 0xEC
    nullptr,              // 0xED
    nullptr,              // 0xEE
    nullptr,              // 0xEF
    nullptr,              // 0xF0
    nullptr,              // 0xF1
    nullptr,              // 0xF2
    nullptr,              // 0xF3
    nullptr,              // 0xF4
    nullptr,              // 0xF5
    nullptr,              // 0xF6
    nullptr,              // 0xF7
    nullptr,              // 0xF8
    nullptr,              // 0xF9
    nullptr,              // 0xFA
    nullptr,              // 0xFB
    nullptr,              // 0xFC
    nullptr,              // 0xFD
    nullptr,              // 0xFE
    "extended smb",       // 0xFF
};

// ---- Parsing and reply helpers ------------------------------------------------------------

int smb_parse(SmbRequest *req, unsigned char *pos, int chained) {
    unsigned char *start = pos;
    unsigned char *end = req->dataend;
    if (!end || pos < req->request || pos >= end)
        return 0;
    if (!chained) {
        if (end - pos < 33)
            return 0;
        req->command = pos[4];
        req->flags = pos[9];
        req->flags2 = req->command == 0xFF ? 0 : smb_get16(pos + 10);
        req->tid = smb_get16(pos + 24);
        req->pid = smb_get16(pos + 26);
        req->uid = smb_get16(pos + 28);
        pos += 32;
    }
    req->cmdpos = pos;
    uint8_t wc = *pos++;
    if (wc > SMB_MAXWORDS || end - pos < 2 * wc)
        return 0;
    memset(req->words, 0, sizeof req->words);
    for (int i = 0; i < wc; i++, pos += 2)
        req->words[i] = smb_get16(pos);
    req->nwords = wc;
    req->nelems = 0;
    if (end - pos < 2)
        return 0;
    uint16_t bc = smb_get16(pos);
    pos += 2;
    // The byte area must lie in the message, but a negotiate may claim one byte more.
    long avail = end - pos;
    uint8_t cmd = req->command;
    if (long(bc) > avail && !(cmd == 0x72 && long(bc) == avail + 1))
        return 0;
    if (smb_commands[cmd].flags & SMBF_RAWBYTES)
        return int(pos - start);
    unsigned char *bend = pos + (long(bc) > avail ? avail : long(bc));
    char *scratch = nullptr;
    if (bc) {
        scratch = static_cast<char *>(lmmalloc(size_t(bc) * 2 + 2));
        if (!scratch)
            return 0;
    }
    req->scratch = scratch;
    char *sp = scratch;
    bool unicode = req->flags2 & SMB_FLAGS2_UNICODE;
    while (pos < bend) {
        if (req->nelems >= SMB_MAXELEMS)
            return 0;
        SmbElement &e = req->elems[req->nelems];
        // NUL bytes after the last element are padding (impacket ends a DELETE name with two).
        if (*pos == 0 && req->nelems > 0 &&
            std::all_of(pos, bend, [](unsigned char c) { return c == 0; })) {
            pos = bend;
            break;
        }
        uint8_t fmt = *pos++;
        e.format = fmt;
        if (fmt == 2 || fmt == 3) {
            unsigned char *z = static_cast<unsigned char *>(memchr(pos, 0, size_t(bend - pos)));
            if (!z)
                return 0;
            e.data = reinterpret_cast<char *>(pos);
            e.length = uint16_t(z - pos);
            pos = z + 1;
        } else if (fmt == 4) {
            bool ascii = !unicode || cmd == 0x72 || (cmd == 0x70 && req->nelems != 2);
            if (ascii) {
                unsigned char *z = static_cast<unsigned char *>(memchr(pos, 0, size_t(bend - pos)));
                if (!z)
                    return 0;
                size_t n = size_t(z - pos);
                memcpy(sp, pos, n + 1);
                if (!(cmd == 0x72 || (cmd == 0x70 && req->nelems < 2)) &&
                    ClientToServerCodeSetConv(sp, req->name2) != 0)
                    return 0;
                e.data = sp;
                e.length = uint16_t(strlen(sp));
                sp += strlen(sp) + 1;
                pos = z + 1;
            } else {
                if ((pos - req->request) & 1)
                    pos++;
                unsigned char *q = pos;
                while (q + 1 < bend && (q[0] || q[1]))
                    q += 2;
                if (q + 1 >= bend)
                    return 0;
                uint32_t used = 0;
                if (InplaceUnicodeToMbsChar(reinterpret_cast<uint16_t *>(pos), &used) != 0)
                    return 0;
                e.data = reinterpret_cast<char *>(pos);
                e.length = uint16_t(strnlen(e.data, size_t(q - pos)));
                pos = q + 2;
            }
        } else if (fmt == 1 || fmt == 5) {
            if (bend - pos < 2)
                return 0;
            uint16_t n = smb_get16(pos);
            pos += 2;
            if (bend - pos < n)
                return 0;
            e.data = reinterpret_cast<char *>(pos);
            e.length = n;
            pos += n;
        } else
            return 0;
        req->nelems++;
    }
    return int(pos - start);
}

unsigned char *smb_bytes(const SmbRequest *req, uint16_t *count) {
    unsigned char *bc = req->cmdpos + 1 + 2 * req->nwords;
    uint16_t n = smb_get16(bc);
    long avail = req->dataend - (bc + 2);
    *count = long(n) > avail ? uint16_t(avail < 0 ? 0 : avail) : n;
    return bc + 2;
}

void smb_putwords(void) {
    SmbRequest *req = srv_curreq();
    if (!req || !req->wp)
        return;
    uint8_t n = req->rwordcount > SMB_MAXWORDS ? SMB_MAXWORDS : req->rwordcount;
    for (int i = 0; i < n; i++, req->wp += 2)
        smb_put16(req->wp, req->rwords[i]);
    req->wp[0] = req->wp[1] = 0;
}

void reply_init(SmbRequest *req) {
    uint32_t n = req->recvlen < 32 ? req->recvlen : 32;
    memset(req->reply, 0, 32);
    memcpy(req->reply, req->request, n);
    // Whatever the request began with, the answer is an SMB.
    memcpy(req->reply, "\xffSMB", 4);
    req->wordcount = req->reply + 32;
    req->wp = req->reply + 33;
    req->reply[9] |= 0x80;
}

int checkuid(SmbRequest *req) {
    uint8_t c = req->command;
    if (c == 0x73 || c == 0x72 || c == 0xFF || (c == 0x2B && req->tid == 0xFFFF))
        return 0;
    SmbSession *s = req->session;
    // A UID without a token (logged off, or a refused logon) names nobody.
    if (s && ses_setuid(s, req->uid) == 1 && s->curuser->ctx.Token)
        return 0;
    // A tree connect with UID 0 on a session without a logged-on user logs on with its own
    // password before it does anything else.
    if ((c == 0x70 || c == 0x75) && req->uid == 0 && s &&
        (!s->curuser || (!s->curuser->ctx.Token && s->curuser->ctx.OwnerWord == 0)))
        return 0;
    reply_init(req);
    seterror(kBadUid, 2, 4);
    return -1;
}

int smbwork_wake(void *task, intptr_t fd, intptr_t events) {
    if (events & (POLLERR | POLLHUP | POLLNVAL))
        task_signal(int(fd), 1);
    else
        task_enable(static_cast<Task *>(task));
    return 0;
}

void idle_workers_up(void) {
    if (!adminsem)
        adminsem = task_sem_new("adminsem", 1);
    idle_count++;
}

int idle_workers_down(void) {
    if (idle_count > 0)
        idle_count--;
    return idle_count;
}

void actmon_update(SmbRequest *req) {
    SmbSession *s = req->session;
    if (!s || !s->activity) {
        OZK_TRACE("actmondata!\n");
        return;
    }
    unsigned char *a = s->activity;
    int disk = 0, print = 0;
    std::vector<CiUse> uses;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        int type = tree_sharetype(tp);
        disk += type == 0;
        print += type == 1;
        const char *name = tree_sharename(tp);
        if (name && (type == 0 || type == 1))
            uses.push_back(CiUse{type == 1 ? CI_KIND_PRINT : CI_KIND_DISK, name, nullptr, 0, 0,
                                 type == 1 && smb_printcommands.queuehalted(tree_root(tp))});
        // The tree's open files with their modes and whether they hold byte-range locks, from
        // the open-file table's record of each open.
        void *map = type == 0 ? tree_filemap(tp) : nullptr;
        for (int fc = 0, fn = 0; map && map != MAP_NONE;) {
            void *f = PtrMap.nextptr(map, &fc, &fn);
            if (f == MAP_NONE)
                break;
            OpenFile *of = static_cast<OpenFile *>(f);
            if (of && fo_gettype(of) == FO_DISK && fo_name(of)) {
                uint64_t dev = 0, ino = 0;
                uint32_t tableid = 0, enumid = 0;
                uint16_t mode = 0, locks = 0;
                fo_fileid(of, &dev, &ino, &tableid);
                if (Filedata_infodevino(dev, ino, 0, tp->serial, uint16_t(fc), &enumid, &mode,
                                        &locks) != 0)
                    mode = uint16_t(fo_mode(of));
                uses.push_back(CiUse{CI_KIND_FILE, name, fo_name(of), mode, locks != 0, 0});
            }
            if (fn == 0)
                break;
            fc = fn;
        }
        if (next == 0)
            break;
        cur = next;
    }
    Clientinfo_fillentries(a, uses.data(), int(uses.size()));
    a[kActDisk] = uint8_t(disk);
    a[kActPrint] = uint8_t(print);
}

// ---- The worker -----------------------------------------------------------------------------

int smbwork_serve(SmbRequest *req, SmbSession *s, intptr_t readable) {
    reply_clear(req);
    // Everything below the header's end may be written by the error paths.
    req->replydirty = 64;
    req->wordcount = req->reply + 32;
    req->wp = req->reply + 33;
    req->nosign = 0;
    req->session = s;
    req->tree = nullptr;
    req->recvlen = 0;
    req->dataend = req->request;
    if (idle_workers_down() == 0 && !(s->flags & SES_DISCONNECT))
        smbwork_start();
    s->busy++;
    if (s->activity)
        act_put32(s->activity, kActCount, smb_get32(s->activity + kActCount) + 1);
    s->atime = srvnow;
    task_set_gid(s->fd);

    bool debugsw = false;
    bool dropafter = false;
    uint8_t lastflags = 0;
    CpuMark cpu;
    if (!readable) {
        if (housekeeping(req, s))
            return 0;
        goto end;
    }
    if (readable == SMBQ_RESUME) {
        if (xti_resume(s->fd) != 0)
            s->flags |= SES_DISCONNECT;
        goto end;
    }
    if (s->flags & SES_DISCONNECT)
        goto end;
    taskmark_wait(TW_RUNNING);
    if (!receive(req, s))
        goto end;
    if (req->recvlen > 4 && Scnts && Scnts[SC_SMBTRACE + req->request[4]]) {
        Debug_chgstate(1);
        debugsw = true;
    }
    if (debugging()) {
        char label[48];
        snprintf(label, sizeof label, "SMBRCVD %lu bytes", (unsigned long)req->recvlen);
        Debug_hexdump(__FILE_NAME__, __LINE__, label, req->request,
                      int(smb_dumplen(req->request, req->recvlen, uint32_t(dumpmax))));
    }
    {
        unsigned char *pos = req->request;
        int chained = 0;
        if (s->signstate) {
            req->recvseq = s->signseq++;
            if (req->recvlen > 4 && req->request[4] == 0xA4)
                req->replyseq = req->recvseq - 1;
            else
                req->replyseq = s->signseq++;
            if (s->signstate && (!s->signkey || !SystemFunction036(req->recvseq, s->signkey,
                                                                   req->request, req->recvlen))) {
                reply_init(req);
                seterror(kBadSignature, 2, 4);
                log_message(req, kLogBytes);
                goto reply;
            }
        }
        for (;;) {
            free_scratch(req);
            int parsed = smb_parse(req, pos, chained);
            if (parsed == 0) {
                dropafter = bad_parse(req, s);
                goto reply;
            }
            uint8_t cmd = req->command;
            const SmbCommandEntry &ent = smb_commands[cmd];
            OZK_TRACE("%s --SMB--> %s\n", s->clientname,
                      smb_comnames[cmd] ? smb_comnames[cmd] : "unknown");
            req->rwordcount = uint8_t(ent.words);
            if (!chained) {
                if (checkuid(req) != 0)
                    goto reply;
                if (s->forcedlogoff != -1 && uint32_t(s->forcedlogoff) < srvnow) {
                    s->flags |= SES_DISCONNECT;
                    goto end;
                }
                if (addon_event(req, s, LMADDON_NEWSMB, "NEWSMB"))
                    goto end;
            }
            count_command(cmd);
            if (!chained) {
                memcpy(req->reply, req->request, 32);
                req->wordcount = req->reply + 32;
                req->wp = req->reply + 33;
                memset(req->reply + SMBH_STATUS, 0, 4);
                req->reply[9] = uint8_t((req->reply[9] | 0x80) & ~0x20);
                if (memcmp(req->request, "\xffSMB", 4) != 0) {
                    OZK_TRACE("\tBad preamble\n");
                    memcpy(req->reply, "\xffSMB", 4);
                    seterror(kBadParse, 2, 1);
                    log_message(req, kLogBytes);
                    goto reply;
                }
                void *tp = PtrMap.getptr(s->treemap, req->tid);
                req->tree = tp == MAP_NONE ? nullptr : static_cast<TreeConnect *>(tp);
                if (!(ent.flags & SMBF_NOTREE) && !req->tree) {
                    if (cmd != 0x71)
                        seterror(kBadTid, 2, 5);
                    goto reply;
                }
            }
            s->lastcmd = cmd;
            lastflags = uint8_t(ent.flags);
            if (s->activity) {
                smb_put16(s->activity + kActCmdWord, 0xFFFF);
                s->activity[kActLastCmd] = cmd;
            }
            cpu.take();
            req->denialcounted = 0;
            taskmark_wait(TW_HANDLER);
            if (cmd == 0x1A || cmd == 0x1D)
                tail_unpoison(req); // the raw commands use the buffer for file data
            ent.handler(req);
            if (req->wp)
                reply_note(req, req->wp);
            oplock_flush();
            taskmark_wait(TW_RUNNING);
            free_scratch(req);
            cpu.account(s->activity);
            if (s->spoolcache && s->spoolexpiry < srvnow)
                enumcache_free(s);
            if (addon_event(req, s, LMADDON_ENDSMB, "ENDSMB"))
                goto end;
            if (!req->wp && !req->wordcount) {
                send_refusal(req, s);
                if (s->busy > 0)
                    s->busy--;
                return 1;
            }
            if (!req->wp)
                goto deferred;
            if (req->wp == req->wordcount + 1) {
                req->wp[0] = req->wp[1] = 0;
                req->wp += 2;
            }
            if (reply_failed(req) || !(ent.flags & SMBF_ANDX))
                goto reply;
            // Follow the chain.
            uint8_t next = req->nwords >= 2 ? req->cmdpos[1] : 0xFF;
            if (next == 0xFF) {
                unsigned char *w = req->wordcount;
                w[0] = req->rwordcount;
                w[1] = 0xFF;
                w[2] = w[3] = w[4] = 0;
                goto send;
            }
            unsigned char *blockend = req->request + (req->cmdpos - req->request) + 1 +
                                      2 * req->nwords + 2 +
                                      smb_get16(req->cmdpos + 1 + 2 * req->nwords);
            if (!andx_target_ok(req, blockend, req->words[1])) {
                dropafter = bad_parse(req, s);
                goto reply;
            }
            pos = req->request + req->words[1];
            unsigned char *w = req->wordcount;
            w[0] = req->rwordcount;
            w[1] = next;
            w[2] = 0;
            smb_put16(w + 3, uint16_t(req->wp - req->reply));
            req->wordcount = req->wp;
            req->wp++;
            if (uint32_t(req->wp - req->reply) + 2 > req->replysize) {
                dropafter = bad_parse(req, s);
                goto reply;
            }
            if (deferred_pending(req) && (smb_commands[next].flags & SMBF_DROPDEFER))
                Defer.drop(req);
            if (s->activity && !(lastflags & SMBF_NOACTMON))
                actmon_update(req);
            req->command = next;
            chained = 1;
        }
    }
reply:
    if (req->wp == req->wordcount + 1) {
        req->wp[0] = req->wp[1] = 0;
        req->wp += 2;
    }
    if (reply_failed(req)) {
        req->wp = req->wordcount;
        memset(req->wp, 0, 3);
        req->wp += 3;
    } else if (!(smb_commands[req->command].flags & SMBF_ANDX))
        *req->wordcount = req->rwordcount;
send:
    smb_put16(req->reply + 24, req->tid);
    req->replylen = uint32_t(req->wp - req->reply);
    reply_note(req, req->wp);
    if (debugging()) {
        char label[48];
        snprintf(label, sizeof label, "SMBSND %lu bytes", (unsigned long)req->replylen);
        Debug_hexdump(__FILE_NAME__, __LINE__, label, req->reply,
                      int(smb_dumplen(req->reply, req->replylen, uint32_t(dumpmax))));
    }
    if (sendreply(req, req->reply, req->replylen, 0) != 0) {
        OZK_TRACE("%s nb_send error!\n", s->clientname);
        s->flags |= SES_DISCONNECT;
        Defer.drop(req);
        goto end;
    }
deferred:
    if (dropafter)
        s->flags |= SES_DISCONNECT;
    if (deferred_pending(req)) {
        cpu.take();
        Defer.run(req);
        cpu.account(s->activity);
    }
    s->atime = srvnow;
end:
    if (debugsw)
        Debug_chgstate(2);
    if (s->activity && (!readable || !(lastflags & SMBF_NOACTMON)))
        actmon_update(req);
    if (s->busy > 0)
        s->busy--;
    if (s->busy == 0 && (s->flags & (SES_DISCONNECT | SES_TREESMARKED | SES_FILESMARKED)))
        queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    else if (s->busy > 0 && (s->flags & SES_DISCONNECT)) {
        // Other workers still hold the session, perhaps in a wait nothing else ends (a pipe
        // read no answer comes to): the hang-up ends their waits, and the last one out drops
        // the session.
        task_set_gid(-1);
        task_signal(s->fd, 1);
    }
    if (readable && req->recvlen && reply_failed(req) && !(s->flags & SES_DISCONNECT))
        count_denial(req);
    return 0;
}

uint32_t smb_dumplen(const unsigned char *msg, uint32_t len, uint32_t max) {
    uint32_t n = len;
    if (len > 32)
        n = 32 + 1 + 2u * msg[32] + 2; // header, word count, words, byte count
    if (n > len)
        n = len;
    return n < max ? n : max;
}

void smbwork_task(void) {
    int n = Ini_int_value(INI_SMBDUMPMAX);
    dumpmax = n < 48 ? 48 : n;
    uint32_t mm = srv_param(SC_MAXMESSAGESIZE, 4356);
    uint32_t replysize = (mm < 1 ? 4156 : mm) + 80;
    if (replysize > SMB_REQBUF_SIZE)
        replysize = SMB_REQBUF_SIZE;
    SrvTaskRec *rec = srv_taskrec_add(task_get_taskid());
    SmbRequest *req = static_cast<SmbRequest *>(lmcalloc(1, sizeof(SmbRequest)));
    if (req) {
        req->name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        req->name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        req->reply = static_cast<unsigned char *>(lmcalloc(1, replysize));
        req->request = static_cast<unsigned char *>(lmmalloc(SMB_REQBUF_SIZE));
    }
    if (!rec || !req || !req->name1 || !req->name2 || !req->reply || !req->request) {
        if (req) {
            lmfree(req->name1);
            lmfree(req->name2);
            lmfree(req->reply);
            lmfree(req->request);
        }
        lmfree(req);
        if (rec)
            lmfree(dequeue(rec));
        LMerror(0, 6023, (char *)nullptr);
        return;
    }
    req->replysize = replysize;
    req->requestsize = SMB_REQBUF_SIZE;
    idle_workers_up();
    task_SetSStructPtr(req);
    idle_workers_down();
    task_set_name("smbwork");
    taskmark_kind(TK_SMBWORKER);
    for (;;) {
        req->fid = 0xFFFF;
        req->denialcounted = 0;
        task_set_gid(-1);
        idle_workers_up();
        taskmark_wait(TW_TASKQUEUE);
        intptr_t a = 0, b = 0;
        queue_get(srv_smbq, &a, &b);
        SmbSession *s = reinterpret_cast<SmbSession *>(a);
        if (!s) {
            idle_workers_down();
            continue;
        }
        if (smbwork_serve(req, s, b) != 0)
            break;
    }
    lmfree(dequeue(rec));
    task_SetSStructPtr(nullptr);
    tail_unpoison(req);
    lmfree(req->name1);
    lmfree(req->name2);
    lmfree(req->reply);
    lmfree(req->request);
    lmfree(req);
}

namespace {

// Workers waiting for another worker's half-sent message on a connection to finish.
struct TurnWait {
    int fd;
    Task *task;
    TurnWait *next;
};
TurnWait *turnwaits;

int wake_task(void *task, intptr_t, intptr_t) {
    task_enable(static_cast<Task *>(task));
    return 0;
}

// The running task sleeps until fd is writable (or hung up: the send that follows finds out).
// A copy of the descriptor is polled, so that the connection's own poll entry (its requests)
// stays as it is.
int wait_room(int fd) {
    int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0 || d > FPOLL_MAX_FD || fpoll_add(d, wake_task, CurTask, 0, POLLOUT) != 0) {
        if (d >= 0)
            close(d);
        return -1;
    }
    int signalled = task_pause();
    fpoll_delete(d);
    close(d);
    return signalled ? -1 : 0;
}

// A blocking receive with nothing there yet, on a connection this process made (the
// redirector's session to a domain controller): the task sleeps in the event loop until the
// descriptor is readable, so the process goes on serving its other sessions while the controller
// is slow or stopped. A descriptor the loop watches already (a client's connection, whose
// requests its handler reads) and the scheduler itself wait in the layer's own poll, as before.
int recv_wait(int fd) {
    Task *me = CurTask;
    if (!me || me == TaskZero)
        return 1;
    if (fpoll_push(fd, wake_task, me, 0, POLLIN) == 0) {
        fpoll_pop(fd);
        return 1;
    }
    if (fd > FPOLL_MAX_FD || fpoll_add(fd, wake_task, me, 0, POLLIN) != 0)
        return 1;
    int signalled = task_pause();
    fpoll_delete(fd);
    return signalled ? 1 : 0;
}

// A wait of the netlogon client (a controller's answer on fd, or a turn on a secure channel's
// lock, fd -1): the task sleeps in the event loop until fd is readable or ms have passed, so the
// process goes on serving its other sessions. A timer descriptor keeps the milliseconds, which
// the loop's own timeouts count in seconds. The scheduler, and a descriptor the loop watches
// already, wait in the library as before.
int dc_wait(int fd, uint32_t ms) {
    Task *me = CurTask;
    if (!me || me == TaskZero || fd > FPOLL_MAX_FD)
        return -1;
    if (fd >= 0 && fpoll_push(fd, wake_task, me, 0, POLLIN) == 0) {
        fpoll_pop(fd);
        return -1;
    }
    int t = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    struct itimerspec due = {};
    due.it_value.tv_sec = ms / 1000;
    due.it_value.tv_nsec = (long)(ms % 1000) * 1000000L;
    if (ms == 0)
        due.it_value.tv_nsec = 1; // a zero value would disarm the timer
    if (t < 0 || t > FPOLL_MAX_FD || timerfd_settime(t, 0, &due, nullptr) != 0 ||
        fpoll_add(t, wake_task, me, 0, POLLIN) != 0) {
        if (t >= 0)
            close(t);
        return -1;
    }
    if (fd >= 0 && fpoll_add(fd, wake_task, me, 0, POLLIN) != 0) {
        fpoll_delete(t);
        close(t);
        return -1;
    }
    task_pause();
    if (fd >= 0)
        fpoll_delete(fd);
    fpoll_delete(t);
    close(t);
    if (fd < 0)
        return 0;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 ? 1 : 0;
}

// The running task sleeps until the half-sent message on fd is finished.
int wait_turn(int fd) {
    TurnWait w = {fd, CurTask, turnwaits};
    turnwaits = &w;
    int signalled = task_pause();
    for (TurnWait **p = &turnwaits; *p; p = &(*p)->next)
        if (*p == &w) {
            *p = w.next;
            break;
        }
    return signalled ? -1 : 0;
}

void turn_done(int fd) {
    for (TurnWait *w = turnwaits; w; w = w->next)
        if (w->fd == fd)
            task_enable(w->task);
}

// The rest of a message the scheduler could not wait for goes out from a worker, which holds
// the session meanwhile.
int resume_later(int fd) {
    SmbSession *s = nullptr;
    while (sesnext(&s))
        if (s->fd == fd)
            return queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), SMBQ_RESUME) ? 0 : -1;
    return -1;
}

} // namespace

// A send to a client that does not take its data yet: the task sleeps in the event loop until
// the socket is writable, or until another task's half-sent message on it is finished, so the
// process goes on serving its other sessions. The scheduler never waits: its message is queued
// behind a half-sent one, or its rest is left with the connection for a worker to finish.
int send_wait(int fd, int turn) {
    Task *me = CurTask;
    bool task = me && me != TaskZero;
    switch (turn) {
    case XTI_WAIT_ROOM:
        return task ? wait_room(fd) : 1;
    case XTI_WAIT_TURN:
        return task ? wait_turn(fd) : 1;
    case XTI_TURN_DONE:
        turn_done(fd);
        return 0;
    case XTI_RESUME:
        return resume_later(fd);
    }
    return -1;
}

int smbwork_start(void) {
    static bool hooks;
    if (!hooks) {
        // The breaks the workers' opens cause are sent through these.
        oplock_init();
        xti_set_sendwait(send_wait);
        xti_set_recvwait(recv_wait);
        NlSetWaitHook(dc_wait);
        hooks = true;
    }
    if (task_create(smbwork_task, nullptr, 0, 0))
        return 0;
    LMerror(0, 6023, (char *)nullptr);
    return -1;
}
