// The SMB command loop under a fuzzer: real worker tasks over a fake NetBIOS transport, a session
// that is (as the input's first byte asks) fresh, negotiated, logged on, or connected to a
// scratch disk share on a real open-file table, and then the input's messages run through the
// parser and the whole command table. The session's descriptor is in the task library's event
// loop as the server's own connections are (fuzz/harness.h drives it on a virtual clock): a
// worker that waits for the rest of a message is woken by the loop, and the input ends with the
// client hanging up, which the workers see and clean up after as they would on a real network.
//
// Input: one mode byte, then records of {flags, u16 length, message}. Flags bit 0: the header's
// TID and UID are replaced by the session's (the latest a reply gave); bit 1: the message arrives
// in pieces with pauses (a second of virtual time each); bit 2: 64 KiB of zeros follow the
// message (a frame past the limit); bit 3: the record is no message but ozk.ctrl's answer to
// the questions the server waits on (a relayed remote-administration call, say).
#include "harness.h"
#include "smbroad_bed.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "secstore/share.h"
#define SEC_MSG_DLL_DIR LEDGER_MSG_DLL_DIR
#include "sectest.h"
#include "srvsmb/access.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/ipc.h"
#include "srvsmb/openreg.h"
#include "srvsmb/sesssetup.h"
#include "svc/spipe.h"
#include "testsupport/support.h"
#include "core/scnts.h"
#include "rpcsvc/srvrpc.h"
#include "secstore/registry.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;
REGISTRY_HANDLE *srv_hklm, *srv_hkusers; // the program's; left null here

namespace {

using namespace bed;

constexpr const char *kPassword = "Secret-1";
constexpr size_t kMaxRecords = 64;
// Virtual seconds between the pieces of a message, and the longest time the end of an input
// lets pass for the waits that are still armed.
constexpr int kPieceGap = 1;
constexpr int kSettleLimit = 3600;

struct FuzzBed : Bench {
    unsigned char ntowf[16], lmowf[16];
    std::string share;
    // OZK_FUZZ_SHOW: each reply's command, status and first words on standard error.
    bool show = getenv("OZK_FUZZ_SHOW") != nullptr;

    void TestBody() override {}

    static void store(const char *path, const std::vector<uint8_t> &dacl) {
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0);
    }

    // The lines of the group file a token's refresh uses: "other" and the DOS attribute groups,
    // and groups with members. Every token reads the file through; the rest only costs time.
    static void small_group_file() {
        std::ifstream in("/etc/group");
        std::string out, line;
        while (std::getline(in, line)) {
            size_t c1 = line.find(':'), c3 = line.rfind(':');
            std::string name = line.substr(0, c1);
            if (name == "other" || name.compare(0, 3, "DOS") == 0 ||
                (c3 != std::string::npos && c3 + 1 < line.size()))
                out += line + "\n";
        }
        std::string path = std::string(getenv("OZK_ROOT")) + "/group";
        std::ofstream(path) << out;
        SepGroupFile = strdup(path.c_str());
    }

    // Everything that outlives one input: tasks, accounts, shares, ACLs, the open-file table.
    void init() {
        small_group_file();
        Bench::SetUp();
        struct stat st;
        if (fstat(fds[0], &st) != 0)
            abort();
        pipe_ino = st.st_ino;
        bool has_lm = false;
        fixture::owfs(kPassword, ntowf, lmowf, &has_lm);
        LedgerAddUser("tuser", "lmworld", nullptr);
        LedgerSetPassword("tuser", ntowf, has_lm ? lmowf : nullptr);
        Share_open(SHARE_OPEN_CREATE_ON_FAIL);
        share = ozktest::fresh_dir("disk");
        char real[PATH_MAX];
        if (!realpath(share.c_str(), real))
            abort();
        share = real;
        for (auto [name, type] : {std::pair<const char *, uint16_t>{"disk", 0}, {"IPC$", 3}}) {
            SHAREENTRY e;
            memset(&e, 0, sizeof e);
            strcpy(e.sharename, name);
            strcpy(e.physname, share.c_str());
            e.type = type;
            e.maxusers = 0xFFFF;
            Share_write_new(&e, 0);
        }
        AclOpen(2);
        store("/$SHARE/file/disk", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
        store("/$SHARE/file/IPC$", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
        store(share.c_str(), sectest::acl({{0, 0x3, 0x001F01FF, SeWorldSid}}));
        // The IPC share's pipes, as the installation's registry gives them: opens pass and the
        // requests reach the pipes and the interfaces behind them.
        for (const char *pipe : {"lanman", "srvsvc", "samr", "lsarpc", "winreg", "svcctl", "wkssvc",
                                 "eventlog", "netlogon", "browser", "spoolss"})
            store((std::string("/$IPC/") + pipe).c_str(),
                  sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
        if (Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10) != 0 || Shmem_attach() != 0)
            abort();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        shm_put32(Scnts + SC_REPORTNTFS, 1);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        // A break would leave a worker waiting for the client past the end of the input.
        shm_put32(Scnts + SC_USEOPLOCKS, 0);
        Filedata_init();
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        tree_resetfsname();
        // The interfaces ozk.srv serves on its own pipes, with their call workers.
        if (SrvRpcInit() != 0)
            abort();
        fuzz::Loop::run();
    }

    // ---- ozk.ctrl's side of the control pipe.
    IpcContext *ipc = nullptr; // reads the answers and hands them to their tasks; made once

    // Answers each question a task of the server waits on (a message of a type that waits for
    // its reply) with the payload given, as ozk.ctrl would, and runs the tasks it wakes; other
    // messages are read and dropped. The number of questions answered.
    int answer(const uint8_t *payload, size_t n) {
        static unsigned char h[CTRLMSG_SIZE + CTRLMSG_MAXPAYLOAD];
        if (!ipc && !(ipc = ipc_newcontext()))
            abort();
        if (n > CTRLMSG_MAXPAYLOAD)
            n = CTRLMSG_MAXPAYLOAD;
        int answered = 0;
        for (;;) {
            struct pollfd p = {ctl[1], POLLIN, 0};
            int err = 0;
            if (poll(&p, 1, 0) != 1 || pipe_recvmax(ctl[1], h, int(sizeof h), &err) < CTRLMSG_SIZE)
                break;
            CtrlMessage m;
            CtrlMessage_unpack(h, &m);
            if (m.kind != CTRLMSG_REQUEST || !srv_mcp_wait(m.type) || m.taskid == CTRLMSG_NOREPLY)
                continue;
            CtrlMessage r = {CTRLMSG_REPLY, m.taskid, m.seq,       m.type,
                             int32_t(n),    0,        m.replyslot, ctl[1]};
            CtrlMessage_pack(&r, h);
            if (n)
                memcpy(h + CTRLMSG_SIZE, payload, n);
            if (spipewrite(ctl[1], h, int(CTRLMSG_SIZE + n)) != 0)
                abort();
            ipc_take(ipc);
            answered++;
        }
        if (answered)
            fuzz::Loop::run();
        return answered;
    }

    // ---- The wire: the client's pieces of the current message, and its view of the replies.
    // Nothing here allocates once the buffers have grown, so an input frees what it allocated.

    struct Cut {
        size_t at, len;
        bool more;
    };
    Bytes msg;   // the message being delivered
    Cut cuts[4]; // its pieces not yet read, in order
    int ncuts = 0;
    bool hungup = false;
    Bytes partial;          // a reply whose pieces are still coming
    unsigned char last[64]; // the start of the latest whole reply
    size_t lastlen = 0;
    int replies = 0;
    uint16_t uid = 0, tid = 0; // the latest a reply gave

    static FuzzBed *self;
    static int wire_send(int, int, char *data, int length, int flags) {
        FuzzBed *b = self;
        b->partial.insert(b->partial.end(), data, data + length);
        if (!(flags & 1)) {
            b->replied(b->partial.data(), b->partial.size());
            b->partial.clear();
        }
        return length;
    }
    static int wire_recv(int, int, char *buf, int size, int *flags) {
        FuzzBed *b = self;
        if (!b->ncuts)
            return -1; // the client hung up
        Cut &c = b->cuts[0];
        size_t n = c.len < size_t(size) ? c.len : size_t(size);
        if (n)
            memcpy(buf, b->msg.data() + c.at, n);
        c.at += n;
        c.len -= n;
        *flags = c.len || c.more ? 1 : 0;
        if (!c.len) {
            b->ncuts--;
            memmove(b->cuts, b->cuts + 1, sizeof(Cut) * size_t(b->ncuts));
        }
        return int(n);
    }
    static int wire_tsdu(int, int) { return 131071; }
    static int wire_sync(int, int) { return 0; }

    // The session's descriptor is readable while the client has sent something not yet read,
    // and hung up once the input is over.
    static short ready(void *arg) {
        FuzzBed *b = static_cast<FuzzBed *>(arg);
        return short((b->ncuts ? POLLIN : 0) | (b->hungup ? POLLHUP : 0));
    }

    void replied(const unsigned char *m, size_t n) {
        replies++;
        lastlen = n < sizeof last ? n : sizeof last;
        memcpy(last, m, lastlen);
        if (n < 35)
            return;
        uint8_t cmd = m[4], wc = m[32];
        uint32_t status = smb_get32(m + 5);
        // Later messages use the tree or logon a message of the input made.
        if (status == 0 && cmd == 0x73)
            uid = smb_get16(m + 28);
        if (status == 0 && cmd == 0x75 && smb_get16(m + 24) != 0)
            tid = smb_get16(m + 24);
        if (show) {
            fprintf(stderr, "reply %02x status %08x wc %d words", cmd, status, wc);
            for (int i = 0; i < wc && i < 3 && 35 + 2 * i < int(n); i++)
                fprintf(stderr, " %04x", smb_get16(m + 33 + 2 * i));
            fprintf(stderr, "\n");
        }
    }

    void send(Cut c) {
        if (ncuts < int(sizeof cuts / sizeof cuts[0]))
            cuts[ncuts++] = c;
    }
    // Sends msg (whole, or in pieces with pauses) and runs the loop until every task waits again.
    void deliver(bool pieces) {
        srvnow = uint32_t(fuzz::Loop::now);
        replies = 0;
        if (pieces && msg.size() > 2) {
            // A keepalive, the first part, then the rest.
            size_t cut = msg.size() / 2;
            send(Cut{0, 0, true});
            fuzz::Loop::run();
            fuzz::Loop::pause(kPieceGap);
            send(Cut{0, cut, true});
            fuzz::Loop::run();
            fuzz::Loop::pause(kPieceGap);
            send(Cut{cut, msg.size() - cut, false});
        } else
            send(Cut{0, msg.size(), false});
        fuzz::Loop::run();
        // What no worker took (all of them wait elsewhere) is not left for the next message.
        ncuts = 0;
    }
    // One request of the set-up; the reply when exactly one came.
    const unsigned char *ask(const Smb &m) {
        Bytes b = m.build();
        msg.assign(b.begin(), b.end());
        deliver(false);
        return replies == 1 && lastlen >= 35 ? last : nullptr;
    }
    static void append(Bytes &b, const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }

    // Brings a fresh session to the mode's state; false when a step was refused.
    bool prepare(SmbSession *s, int mode) {
        uid = tid = 0;
        if (mode == 0)
            return true;
        const unsigned char *r =
            ask(Smb{0x72, {}, dialect_list({"PC NETWORK PROGRAM 1.0", "LANMAN2.1", "NT LM 0.12"})});
        if (!r || r[32] < 1 || smb_get16(r + 33) != 2 || !alive(s) || !s->dialect)
            return false;
        if (mode == 1)
            return true;
        Bytes b(24);
        SystemFunction008(s->challenge, ntowf, b.data());
        b.insert(b.end(), b.begin(), b.end());
        append(b, "tuser");
        append(b, "TESTDOM");
        append(b, "Unix");
        append(b, "fuzz");
        r = ask(Smb{0x73, {0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0}, b, 0x4000});
        if (!r || smb_get32(r + 5) != 0)
            return false;
        if (mode == 2)
            return true;
        Bytes c{0};
        append(c, "\\\\TESTSRV\\DISK");
        append(c, "?????");
        r = ask(Smb{0x75, {0xFF, 0, 0, 1}, c, 0x4000, 0, uid});
        return r && smb_get32(r + 5) == 0 && tid != 0;
    }

    // The session's descriptor is a pipe of the bed's; should the server have closed it (and the
    // number gone to another file), the next session gets a new one.
    ino_t pipe_ino = 0;
    void own_descriptor() {
        struct stat st;
        if (fstat(fds[0], &st) == 0 && st.st_ino == pipe_ino)
            return;
        if (pipe(fds) != 0 || fstat(fds[0], &st) != 0)
            abort();
        pipe_ino = st.st_ino;
    }

    // A worker keeps the byte-area scratch of its last request until it parses the next one;
    // idle workers give it back here, so an input frees what it allocated.
    static void drop_scratch() {
        for (SrvTaskRec *r = srv_tasks.next; r && r != &srv_tasks; r = r->next) {
            if (!r->task || r->task->state != TASK_SEMWAIT || !r->task->sstruct)
                continue;
            SmbRequest *req = static_cast<SmbRequest *>(r->task->sstruct);
            lmfree(req->scratch);
            req->scratch = nullptr;
        }
    }

    void clear_share() {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(share, ec))
            std::filesystem::remove_all(e.path(), ec);
    }

    void one_input(const uint8_t *data, size_t size) {
        fuzz::Input in{data, size};
        if (!in.left())
            return;
        int mode = in.byte() & 3;
        self = this;
        srv_transport = {wire_send, wire_recv, wire_tsdu, wire_sync};
        own_descriptor();
        ses_reset_uids();
        hungup = false;
        SmbSession *s = sesalloc(0, fds[0], "FUZZCLI", "");
        if (!s)
            return;
        // As the IPC unit hands a connection over: the workers count themselves from here on.
        s->busy = 0;
        fuzz::Loop::fake(fds[0], ready, this);
        if (fpoll_add(fds[0], queue_put, srv_smbq, reinterpret_cast<intptr_t>(s), 0) != 0)
            abort();
        if (prepare(s, mode)) {
            uint8_t flags;
            for (size_t n = 0; n < kMaxRecords && alive(s) && in.record(&flags, &msg); n++) {
                if ((flags & 1) && msg.size() >= 32) {
                    smb_put16(&msg[24], tid);
                    smb_put16(&msg[28], uid);
                }
                if (flags & 8) {
                    answer(msg.data(), msg.size());
                    continue;
                }
                if (flags & 4)
                    msg.resize(msg.size() + 0x10000);
                deliver(flags & 2);
            }
        }
        // The client hangs up; every wait still armed runs out.
        hungup = true;
        fuzz::Loop::run();
        fuzz::Loop::expire(kSettleLimit);
        if (alive(s) && s->busy != 0) {
            // A worker still holds the session with every wait run out (it waits for good, say
            // for a pipe's association to end): a hang of the server, reported as a finding.
            fprintf(stderr, "smb_fuzz: a worker still holds the session after the input\n");
            abort();
        }
        if (alive(s)) {
            // Nothing noticed the hang-up (no worker holds the session): it goes anyway, so
            // the next input starts clean.
            fpoll_delete(fds[0]);
            queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
            ses_drop(nullptr, s);
            fuzz::Loop::run();
        }
        fuzz::Loop::unfake(fds[0]);
        drop_scratch();
        ctrl();
        partial.clear();
        clear_share();
    }
};

FuzzBed *FuzzBed::self;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::entry<FuzzBed>(data, size);
}
