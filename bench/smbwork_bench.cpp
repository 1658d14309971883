// The SMB worker's own cost per request over a fake transport: a tree disconnect with an unknown
// TID (no handler runs), a negotiate, and the parse of a client's dialect list.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <string.h>
#include <vector>

#include "core/alloc.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "tasks/task.h"

// Kept by the program's start-up, which this benchmark does not run.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

// The message that fake_recv delivers. A benchmark sets it before its loop, and it is not
// consumed, so each request served reads the same bytes.
std::vector<unsigned char> frame;
uint64_t sent;

int fake_send(int, int, char *, int length, int) {
    sent += uint64_t(length);
    return length;
}
int fake_recv(int, int, char *buf, int size, int *flags) {
    // Copies no more than the caller's buffer holds; a longer frame is cut to `size`.
    int n = int(frame.size()) < size ? int(frame.size()) : size;
    memcpy(buf, frame.data(), size_t(n));
    *flags = 0;
    return n;
}
int fake_tsdu(int, int) {
    return 131071;
}
int fake_sync(int, int) {
    return 0;
}

// Builds a request with no parameter words: a 32-byte header, a zero word count, a two-byte byte
// count and the data. Empty `bytes` gives 35 bytes; the dialect list below is 155 bytes long and
// gives 190.
std::vector<unsigned char> smb(uint8_t cmd, const std::vector<unsigned char> &bytes, uint16_t tid) {
    std::vector<unsigned char> m(32, 0);
    // The hex escape stops at S, which is no hex digit, so this copies the four bytes FF 'S' 'M'
    // 'B' without the terminator.
    memcpy(m.data(), "\xffSMB", 4);
    m[4] = cmd;
    m[9] = 0x18;
    smb_put16(&m[24], tid);
    smb_put16(&m[28], 1);
    m.push_back(0);
    // The byte count goes low byte first: 155 is stored as 9B 00.
    m.push_back(uint8_t(bytes.size()));
    m.push_back(uint8_t(bytes.size() >> 8));
    m.insert(m.end(), bytes.begin(), bytes.end());
    return m;
}

std::vector<unsigned char> dialects() {
    std::vector<unsigned char> b;
    for (const char *d : {"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03",
                          "MICROSOFT NETWORKS 3.0", "LANMAN1.0", "LM1.2X002", "DOS LANMAN2.1",
                          "LANMAN2.1", "Samba", "NT LANMAN 1.0", "NT LM 0.12"}) {
        b.push_back(2);
        // The + 1 takes in the terminating NUL, so "LM1.2X002" adds 11 bytes with its leading 2.
        b.insert(b.end(), d, d + strlen(d) + 1);
    }
    return b;
}

// A worker's request context and a logged-on session, made without the accounts database.
struct Rig {
    SmbRequest req{};
    SmbSession *s;
    Rig() {
        // Several Rigs are made in one process, but the task and the output buffers are set up
        // only for the first.
        static bool tasks;
        if (!tasks) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            outbuf_init();
            tasks = true;
        }
        srv_transport = {fake_send, fake_recv, fake_tsdu, fake_sync};
        req.reply = static_cast<unsigned char *>(lmcalloc(1, 4436));
        req.replysize = 4436;
        req.request = static_cast<unsigned char *>(lmmalloc(SMB_REQBUF_SIZE));
        req.requestsize = SMB_REQBUF_SIZE;
        req.name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        req.name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        // Outside the one-time block because each Rig has its own req; the pointer must not stay
        // on an earlier Rig's.
        task_SetSStructPtr(&req);
        // Zeroed memory, so only the members that need another value are set below.
        s = static_cast<SmbSession *>(lmcalloc(1, sizeof(SmbSession)));
        // Just a number: the fake transport ignores its descriptor arguments and nothing is
        // opened.
        s->fd = 1000;
        s->netidx[1] = 0xFF;
        s->maxmsg = 4356;
        s->forcedlogoff = -1;
        s->users = static_cast<SesUser *>(lmcalloc(1, sizeof(SesUser)));
        s->nusers = 1;
        s->users[0].ctx.OwnerWord = 1;
        s->users[0].ctx.Token = static_cast<SECURITY_TOKEN *>(lmcalloc(1, sizeof(SECURITY_TOKEN)));
        s->curuser = &s->users[0];
        s->treemap = PtrMap.newptrmap(0);
        strcpy(s->clientname, "BENCH");
        idle_workers_up(); // another worker stays idle: serving starts no new task
    }
    void serve() {
        idle_workers_up();
        smbwork_serve(&req, s, POLLIN);
    }
};

void TreeDisconnectUnknownTid(benchmark::State &state) {
    Rig rig;
    // The rig's tree map is new and empty, so TID 77 matches no tree.
    frame = smb(0x71, {}, 77);
    for (auto _ : state)
        rig.serve();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(TreeDisconnectUnknownTid);

void NegotiateNt(benchmark::State &state) {
    Rig rig;
    frame = smb(0x72, dialects(), 0);
    for (auto _ : state)
        rig.serve();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(NegotiateNt);

void ParseDialectList(benchmark::State &state) {
    std::vector<unsigned char> m = smb(0x72, dialects(), 0);
    SmbRequest req{};
    req.request = m.data();
    // One past the last byte of the message, which is the bound for the parse.
    req.dataend = m.data() + m.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(smb_parse(&req, m.data(), 0));
        // The parse leaves an allocation in scratch. Freeing it each round keeps memory flat, and
        // clearing the pointer keeps the next parse from seeing freed memory.
        lmfree(req.scratch);
        req.scratch = nullptr;
    }
}
BENCHMARK(ParseDialectList);

} // namespace
