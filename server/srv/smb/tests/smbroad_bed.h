// A bench for the SMB main road: real worker tasks over a fake NetBIOS transport (a queue of
// incoming pieces, a recorder of sent messages), a private control block and a socket pair in
// place of the pipe to ozk.ctrl.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ipc.h"
#include "ledger/ledger.h"
#include "ledger_fixture.h"
#include "core/shmem.h"
#include "fakewire.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "tasks/queue.h"
#include "svr5/stropts.h"
#include "tasks/task.h"

using Bytes = std::vector<unsigned char>;

// The program's pipe semaphore (made by the start-up code, which these tests do not run).

namespace bed {

// A request: header, words, byte area.
struct Smb {
    uint8_t cmd;
    std::vector<uint16_t> words = {};
    Bytes bytes = {};
    uint16_t flags2 = 0;
    uint16_t tid = 0, uid = 0, pid = 0x1234, mid = 7;
    Bytes build() const {
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = cmd;
        m[9] = 0x18;
        smb_put16(&m[10], flags2);
        smb_put16(&m[24], tid);
        smb_put16(&m[26], pid);
        smb_put16(&m[28], uid);
        smb_put16(&m[30], mid);
        m.push_back(uint8_t(words.size()));
        for (uint16_t w : words) {
            m.push_back(uint8_t(w));
            m.push_back(uint8_t(w >> 8));
        }
        m.push_back(uint8_t(bytes.size()));
        m.push_back(uint8_t(bytes.size() >> 8));
        m.insert(m.end(), bytes.begin(), bytes.end());
        return m;
    }
};

// The dialect elements of a negotiate.
inline Bytes dialect_list(const std::vector<std::string> &names) {
    Bytes b;
    for (const std::string &n : names) {
        b.push_back(2);
        b.insert(b.end(), n.begin(), n.end());
        b.push_back(0);
    }
    return b;
}

// A reply as the client reads it.
struct Reply {
    Bytes m;
    bool ok() const { return m.size() >= 35; }
    uint8_t cmd() const { return m[4]; }
    uint32_t status() const { return smb_get32(&m[5]); }
    int errclass() const { return m[5]; }
    int errcode() const { return smb_get16(&m[7]); }
    uint16_t flags2() const { return smb_get16(&m[10]); }
    uint16_t tid() const { return smb_get16(&m[24]); }
    uint16_t uid() const { return smb_get16(&m[28]); }
    uint16_t mid() const { return smb_get16(&m[30]); }
    uint8_t wc() const { return m[32]; }
    uint16_t word(int i) const { return smb_get16(&m[33 + 2 * i]); }
    uint16_t bc() const { return smb_get16(&m[33 + 2 * wc()]); }
    const unsigned char *bytes() const { return &m[35 + 2 * wc()]; }
};

// A control message ozk.ctrl would have received.
struct CtrlMsg {
    int type;
    Bytes payload;
};

struct Bench : ::testing::Test {
    Bytes sc = Bytes(SCNTS_SIZE);
    unsigned char *oldsc = Scnts;
    SrvTransport saved = srv_transport;
    // One wire for the program: a worker left waiting by a test may send on it later.
    static inline Wire w;
    // The pipe to ozk.ctrl stays for the whole program: the IPC unit ends its use on a failure.
    static inline int ctl[2] = {-1, -1};
    int fds[2] = {-1, -1};
    std::vector<SmbSession *> sessions;

    void SetUp() override {
        static bool tasks;
        if (!tasks) {
            // The accounts database of the controller of domain TESTDOM.
            fixture::provision(true);
            ASSERT_EQ(SamIInitialize(0), 0u);
            srv_tasks.next = srv_tasks.prev = &srv_tasks;
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            srv_smbq = queue_alloc("SMBQ");
            tasks = true;
            ASSERT_EQ(smbwork_start(), 0);
            run();
        }
        Scnts = sc.data();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        w = Wire{};
        wire = &w;
        srv_transport = {fake_send, fake_recv, fake_tsdu, fake_sync};
        if (ctl[0] < 0) {
            ASSERT_EQ(str_pipe(ctl), 0);
        }
        srv_pipefd = ctl[0];
        ctrl();
        ASSERT_EQ(pipe(fds), 0);
        ses_reset_uids();
    }
    void TearDown() override {
        // The sessions end as the server ends them: marked, and dropped by a worker once no other
        // worker holds them. A worker may still be on one (an echo of many replies); one that
        // waits for what this bench never sends (a reply of ozk.ctrl) keeps its session, which is
        // never freed under it.
        for (SmbSession *s : sessions) {
            if (!alive(s))
                continue;
            s->flags |= SES_DISCONNECT;
            if (s->busy == 0)
                queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
        }
        for (int i = 0, still = 0; i < 100000 && still < 3 && any_alive(); i++) {
            long before = held();
            run();
            still = task_yielded == 0 && held() == before ? still + 1 : 0;
        }
        srv_transport = saved;
        Scnts = oldsc;
        close(fds[0]);
        close(fds[1]);
    }
    static void run() {
        for (int i = 0; i < 20; i++)
            task_swtch();
    }
    // What the alive sessions of the test are held by: themselves and their workers.
    long held() const {
        long n = 0;
        for (SmbSession *s : sessions)
            if (alive(s))
                n += 1 + s->busy;
        return n;
    }
    bool any_alive() const {
        for (SmbSession *s : sessions)
            if (alive(s))
                return true;
        return false;
    }
    static bool alive(SmbSession *s) {
        SmbSession *c = nullptr;
        while (sesnext(&c))
            if (c == s)
                return true;
        return false;
    }
    SmbSession *connect(const char *client = "CLIENT01") {
        SmbSession *s = sesalloc(0, fds[0], client, "");
        EXPECT_NE(s, nullptr);
        if (s)
            s->busy = 0;
        sessions.push_back(s);
        return s;
    }
    // Hands the session to a worker as readable and runs the tasks until they wait.
    void wake(SmbSession *s) {
        queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), POLLIN);
        run();
    }
    // Sends one whole message and returns the replies it caused.
    std::vector<Reply> exchange(SmbSession *s, const Bytes &m) {
        w.out.clear();
        w.in.push_back(Piece{m, false});
        wake(s);
        std::vector<Reply> r;
        for (const Bytes &b : w.out)
            r.push_back(Reply{b});
        return r;
    }
    Reply one(SmbSession *s, const Smb &m) {
        auto r = exchange(s, m.build());
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Reply{Bytes(40)} : r[0];
    }
    Reply negotiate(SmbSession *s, const std::vector<std::string> &names) {
        return one(s, Smb{0x72, {}, dialect_list(names)});
    }
    std::vector<CtrlMsg> ctrl() {
        std::vector<CtrlMsg> v;
        // Header and payload come as one pipe message.
        static unsigned char h[CTRLMSG_SIZE + CTRLMSG_MAXPAYLOAD];
        int err = 0;
        for (;;) {
            struct pollfd p = {ctl[1], POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                break;
            int n = pipe_recvmax(ctl[1], h, int(sizeof h), &err);
            if (n < CTRLMSG_SIZE)
                break;
            uint32_t len = smb_get32(h + 16);
            if (uint32_t(n) != CTRLMSG_SIZE + len)
                break;
            v.push_back(
                CtrlMsg{int(smb_get32(h + 12)), Bytes(h + CTRLMSG_SIZE, h + CTRLMSG_SIZE + len)});
        }
        return v;
    }
    uint32_t scword(uint32_t off) const { return smb_get32(&sc[off]); }
};

} // namespace bed
