// ozk.ctrl's requests on this process's opens, sessions and shares and its part of a server-wide
// enumeration, through the IPC task's table against a fake ozk.ctrl on a stream pipe, on a
// private segment.
#include <gtest/gtest.h>

#include <algorithm>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

#include "core/alloc.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "svc/clientinfo.h"
#include "srvsmb/ctlmsgs.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "svc/spipe.h"
#include "srvsmb/trees.h"
#include "svr5/stropts.h"
#include "tasks/queue.h"
#include "tasks/task.h"
#include "testsupport/support.h"

// Globals that the test provides itself. SetUpTestSuite allocates the queue and links the task
// record into an empty ring before the first test uses them.
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<unsigned char>;

// The arguments of one call to file_adminclose, kept so that a test can see which tree was found,
// or that no call was made.
struct AdminClose {
    TreeConnect *tree;
    uint16_t fid;
};
std::vector<AdminClose> closes;
int close_result = 0;

// The enumeration answerers: the request seen, and a head and data of their own.
std::vector<SrvEnumRequest> enums;
// The qualifiers are turned into text during the call, because the stored request holds only
// pointers. A null becomes "-", which keeps an absent qualifier ("DOCS|-") apart from an empty one
// ("/docs|").
std::vector<std::string> quals;
int enum_fail = 0;
// Shared by the four answerers. The kind goes into the third field of the head and, as a digit,
// into the last data byte, so a reply shows which answerer produced each part. On enum_fail it
// returns before it sets the head or the data.
int answer(int kind, const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    enums.push_back(*rq);
    quals.push_back(std::string(rq->qual1 ? rq->qual1 : "-") + "|" + (rq->qual2 ? rq->qual2 : "-"));
    if (enum_fail)
        return -1;
    *rp = {3, 1, uint32_t(kind), 9, 1, 0};
    *data = static_cast<unsigned char *>(lmmalloc(3));
    // The buffer comes from lmmalloc and is not freed here, so it passes to the caller.
    memcpy(*data, "ab", 3);
    (*data)[2] = uint8_t('0' + kind);
    return 0;
}

// The same 4356 that SetUp stores as the largest message size. Change both together.
int fake_tsdu(int, int) {
    return 4356;
}
int fake_sync(int, int) {
    return 0;
}

} // namespace

// This and the four answerers below stand outside the unnamed namespace because they need external
// linkage to be found by the code under test.
int file_adminclose(TreeConnect *tree, uint16_t fid) {
    closes.push_back({tree, fid});
    return close_result;
}
int SsSessionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer(1, rq, rp, data);
}
int SsFileEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer(2, rq, rp, data);
}
int SsShareConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer(3, rq, rp, data);
}
int SsClientConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer(4, rq, rp, data);
}

namespace {

// Low byte first, whatever the byte order of the host: 2140 is 0x085C and becomes 5C 08.
void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void add32(Bytes &b, uint32_t v) {
    add16(b, uint16_t(v));
    add16(b, uint16_t(v >> 16));
}
// Each byte is widened to unsigned before the shift. Shifted as a plain int, a top byte of 0x80 or
// more would run into the sign bit.
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Msg {
    CtrlMessage h{};
    Bytes payload;
};

// The test plays ozk.ctrl on ctl while the code under test uses srv_pipefd, the other end of the
// same pipe. The vectors hold what the helpers made, and TearDown releases it from there.
struct CtlMsgs : ::testing::Test {
    int ctl = -1;
    IpcContext *ctx = nullptr;
    std::vector<SmbSession *> sessions;
    std::vector<TreeConnect *> trees;
    std::vector<SHAREENTRY *> shares;

    static void SetUpTestSuite() {
        // A namespace of its own keeps the segment away from others on the host. Without the right
        // to make one the tests still run, on the key in the ordinary namespace.
        if (unshare(CLONE_NEWIPC) != 0)
            fprintf(stderr, "no IPC namespace: using the root's key\n");
        // Writing to a pipe whose other end is closed then returns an error instead of ending the
        // whole test program.
        signal(SIGPIPE, SIG_IGN);
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        srv_smbq = queue_alloc("SMBQ");
        srv_ipcq = queue_alloc("IPCQ");
        // An empty ring points to itself in both directions.
        srv_tasks.next = srv_tasks.prev = &srv_tasks;
    }
    void SetUp() override {
        // Sessions get the anonymous token, whose account names come from the message files.
        std::string cmd = "cp -r '" MSGDATA_DIR "'/. '" + ozktest::root_path("") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(Shmem_create(10, 10, 6, 4, 8, 2, 2, 1, 1, 1, 4), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        // This writes into the shared segment, so it has to follow the attach.
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        srv_transport.tsdusize = fake_tsdu;
        srv_transport.sync = fake_sync;
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ctl = fds[0];
        srv_pipefd = fds[1];
        ctx = ipc_newcontext();
        ASSERT_NE(ctx, nullptr);
        // The task now points into ctx, so TearDown clears this pointer before it frees ctx.
        task_SetSStructPtr(&ctx->req);
        // These records are globals and would otherwise carry the calls of one test into the next.
        closes.clear();
        enums.clear();
        quals.clear();
        close_result = 0;
        enum_fail = 0;
    }
    void TearDown() override {
        for (SmbSession *s : sessions) {
            int cur = 0, next = 0;
            // The trees were made by this fixture and are deleted further down, so they are taken
            // out of the map before the session goes. The walk starts again from 0 after every
            // removal and so never continues from an id that is gone.
            while (PtrMap.nextptr(s->treemap, &cur, &next) != MAP_NONE) {
                PtrMap.delptr(s->treemap, cur);
                cur = next = 0;
            }
            // Queue entries hold the session as a bare pointer. They have to go before the session
            // is freed.
            queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
            sesfree(nullptr, s);
        }
        for (TreeConnect *t : trees)
            delete t;
        for (SHAREENTRY *e : shares)
            delete e;
        task_SetSStructPtr(nullptr);
        lmfree(ctx->payload);
        lmfree(ctx->rpayload);
        lmfree(ctx->req.name1);
        lmfree(ctx->req.name2);
        lmfree(ctx->req.reply);
        lmfree(ctx);
        close(ctl);
        close(srv_pipefd);
        Shmem_detach();
        Shmem_destroy();
        // Looks once more for a segment under the key and removes it if one is still there, so
        // that the next SetUp can create its own.
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }

    SmbSession *session(const char *name) {
        SmbSession *s = sesalloc(0, 1000 + int(sessions.size()), name, "tcp");
        EXPECT_NE(s, nullptr);
        s->busy = 0;
        sessions.push_back(s);
        return s;
    }
    // Puts a tree into the session's map under a serial chosen by the test. Both structures start
    // zeroed, so TREE_DISCONNECT is clear until the code under test sets it.
    TreeConnect *tree(SmbSession *s, uint32_t serial, const char *share = "DOCS") {
        SHAREENTRY *e = new SHAREENTRY{};
        strncpy(e->sharename, share, 12);
        shares.push_back(e);
        TreeConnect *t = new TreeConnect{};
        t->share = e;
        t->session = s;
        t->serial = serial;
        trees.push_back(t);
        EXPECT_GT(PtrMap.putptr(s->treemap, t), 0);
        return t;
    }
    // Sends head and payload as one message and then has the code under test take it in the same
    // thread. When send returns, the request has been handled and its effects can be checked.
    void send(int type, const Bytes &payload) {
        CtrlMessage h = {CTRLMSG_REQUEST, 41, 7, type, int32_t(payload.size()), 0, 0, 0};
        unsigned char head[CTRLMSG_SIZE];
        CtrlMessage_pack(&h, head);
        Bytes all(head, head + CTRLMSG_SIZE);
        all.insert(all.end(), payload.begin(), payload.end());
        int err = 0;
        ASSERT_EQ(pipe_send(ctl, all.data(), int(all.size()), nullptr, 0, 0, &err), 0);
        ipc_take(ctx);
    }
    // The next message the process wrote, if any (all of it is written before ipc_take returns).
    bool next(Msg *m) {
        // A timeout of 0 means no waiting: an empty pipe at this point proves that no message was
        // written.
        struct pollfd p = {ctl, POLLIN, 0};
        if (str_poll(&p, 1, 0) <= 0)
            return false;
        unsigned char head[CTRLMSG_SIZE];
        if (spipereadall(ctl, head, CTRLMSG_SIZE) != 0)
            return false;
        CtrlMessage_unpack(head, &m->h);
        m->payload.assign(size_t(m->h.length), 0);
        // A message without payload is complete after its head, so there is nothing more to read.
        return m->h.length == 0 || spipereadall(ctl, m->payload.data(), m->h.length) == 0;
    }
    // Entries are matched by the session pointer that they carry in value1.
    int queued(SmbSession *s) {
        int n = 0;
        for (QueueNode *e = srv_smbq->head; e; e = e->next)
            n += e->value1 == reinterpret_cast<intptr_t>(s);
        return n;
    }
};

// The fields take 4 + 4 + 4 + 4 + 2 = 18 bytes. Another size cuts the end off, so that 17 loses
// half of the fid, or fills up with zeros.
Bytes admclose(uint32_t serial, uint16_t fid, size_t size = ADMCLOSE_SIZE) {
    Bytes p;
    add32(p, uint32_t(getpid()));
    add32(p, 0);
    add32(p, serial);
    add32(p, 0);
    add16(p, fid);
    p.resize(size);
    return p;
}

TEST_F(CtlMsgs, AdminCloseFindsTheTreeBySerialOnly) {
    SmbSession *a = session("ALPHA"), *b = session("BETA");
    tree(a, 11);
    TreeConnect *t2 = tree(b, 22);
    TreeConnect *t3 = tree(b, 33);
    struct Row {
        const char *what;
        Bytes payload;
        bool answered;
        uint16_t status;
        TreeConnect *tree;
    };
    // A serial whose tree went away, and a random value: neither is ever dereferenced.
    const Row rows[] = {
        {"live tree of the second session", admclose(22, 0x4001), true, 0, t2},
        {"stale serial", admclose(44, 1), true, 2140, nullptr},
        {"random value", admclose(0xDEADBEEF, 1), true, 2140, nullptr},
        {"zero", admclose(0, 1), true, 2140, nullptr},
        {"17 bytes", admclose(22, 1, 17), false, 0, nullptr},
        {"19 bytes", admclose(22, 1, 19), false, 0, nullptr},
        {"empty", {}, false, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        closes.clear();
        send(_mcp_ADMCLOSE, row.payload);
        Msg m;
        // A payload of the wrong length gets no reply at all, while an unknown serial is answered
        // with 2140.
        ASSERT_EQ(next(&m), row.answered);
        if (!row.answered)
            continue;
        EXPECT_EQ(m.h.kind, CTRLMSG_REPLY);
        EXPECT_EQ(m.h.type, _mcp_ADMCLOSE);
        EXPECT_EQ(m.payload, (Bytes{uint8_t(row.status), uint8_t(row.status >> 8)}));
        if (row.tree) {
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(closes[0].tree, row.tree);
            EXPECT_EQ(closes[0].fid, 0x4001);
        } else {
            // For an unknown serial the 2140 must come from the failed lookup alone, without a
            // call to the file administration.
            EXPECT_TRUE(closes.empty());
        }
    }
    // The file administration's answer is passed on.
    close_result = 2140;
    // Serial 11 belongs to a live tree, so here the same 2140 can come only from file_adminclose.
    send(_mcp_ADMCLOSE, admclose(11, 5));
    Msg m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.payload, (Bytes{0x5C, 0x08}));
    // A tree disconnected since the enumeration: its serial names nothing now.
    int cur = 0, nxt = 0, id = 0;
    // Looks for the map id of t3. nextptr leaves the id of the tree it returns in cur and the
    // following one in nxt, where 0 means that this was the last.
    for (void *o; (o = PtrMap.nextptr(b->treemap, &cur, &nxt)) != MAP_NONE; cur = nxt) {
        if (o == t3)
            id = cur;
        if (!nxt)
            break;
    }
    ASSERT_GT(id, 0);
    // Only the map entry goes, the tree object itself still exists. The request below finds
    // nothing only if the lookup goes through the session's map.
    PtrMap.delptr(b->treemap, id);
    closes.clear();
    close_result = 0;
    send(_mcp_ADMCLOSE, admclose(33, 5));
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.payload, (Bytes{0x5C, 0x08}));
    EXPECT_TRUE(closes.empty());
}

TEST_F(CtlMsgs, DelShareMarksTheTreesOfThatShare) {
    SmbSession *a = session("ALPHA"), *b = session("BETA");
    TreeConnect *docs = tree(a, 1, "DOCS"), *other = tree(a, 2, "TMP"), *docs2 = tree(b, 3, "DOCS");
    send(_mcp_DELSHARE, Bytes{'D', 'O', 'C', 'S', 0});
    EXPECT_TRUE(docs->flags & TREE_DISCONNECT);
    EXPECT_TRUE(docs2->flags & TREE_DISCONNECT);
    EXPECT_FALSE(other->flags & TREE_DISCONNECT);
    // Session a has two trees but only one of them is marked, and each session is queued once.
    EXPECT_EQ(queued(a), 1);
    EXPECT_EQ(queued(b), 1);
    // Empty, without its NUL, or another name: nothing.
    for (Bytes p : {Bytes{}, Bytes{'T', 'M', 'P'}, Bytes{0}, Bytes{'X', 0}}) {
        // TMP without its NUL names a share that does have a tree here, so a handler that did not
        // insist on the terminator would mark it.
        send(_mcp_DELSHARE, p);
        EXPECT_FALSE(other->flags & TREE_DISCONNECT);
    }
    Msg m;
    EXPECT_FALSE(next(&m)) << "no reply";
}

// An operation followed by a name field of fixed length, filled up with zeros. A name as long as
// the field leaves no room for a NUL, so a reader must not count on one.
Bytes updclient(uint32_t op, const char *name, size_t size = UPDCLIENT_SIZE) {
    Bytes p;
    add32(p, op);
    Bytes n(UPDCLIENT_NAMELEN, 0);
    memcpy(n.data(), name, strnlen(name, UPDCLIENT_NAMELEN));
    p.insert(p.end(), n.begin(), n.end());
    p.resize(size);
    return p;
}

TEST_F(CtlMsgs, UpdClientCountsTheClientInfoEntry) {
    SmbSession *a = session("WATCHED");
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "WATCHED"));
    ASSERT_NE(a->activity, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(a->activity), "WATCHED");
    EXPECT_EQ(a->activity[CI_USECOUNT], 1);
    EXPECT_EQ(shm_get32(a->activity + CI_PID), uint32_t(getpid()));
    EXPECT_EQ(queued(a), 1) << "a new entry queues the session for its activity data";
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "WATCHED"));
    EXPECT_EQ(a->activity[CI_USECOUNT], 2);
    // The second watch raises the use count but adds no queue entry, since the client info entry
    // already exists.
    EXPECT_EQ(queued(a), 1);
    // ozk.ctrl lowers the watch count itself before each stop it reports.
    unsigned char *e = a->activity;
    e[CI_USECOUNT]--;
    send(_mcp_UPDCLIENT, updclient(AM_DELETE, "WATCHED"));
    // The message itself takes nothing off: the test lowered the count from 2 to 1, and it is
    // still 1 afterwards. Only a count already at 0 makes the handler free the entry.
    EXPECT_EQ(e[CI_USECOUNT], 1);
    EXPECT_EQ(a->activity, e) << "a use is left";
    e[CI_USECOUNT]--;
    send(_mcp_UPDCLIENT, updclient(AM_DELETE, "WATCHED"));
    EXPECT_EQ(a->activity, nullptr);
    EXPECT_EQ(shm_get32(e + CI_PID), 0u) << "the last use frees the entry";
    // A stop for a session without an entry must change nothing and must not bring the entry back.
    send(_mcp_UPDCLIENT, updclient(AM_DELETE, "WATCHED"));
    EXPECT_EQ(shm_get32(e + CI_PID), 0u);
    Msg m;
    EXPECT_FALSE(next(&m));

    // Not served here: ozk.ctrl is told to forget the name (only for a new watch).
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "ELSEWHERE"));
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.h.kind, CTRLMSG_REQUEST);
    EXPECT_EQ(m.h.type, _mcp_DROPAVC);
    // The name with its NUL, then two bytes of 254.
    Bytes want = {'E', 'L', 'S', 'E', 'W', 'H', 'E', 'R', 'E', 0, 254, 254};
    EXPECT_EQ(m.payload, want);
    send(_mcp_UPDCLIENT, updclient(AM_DELETE, "ELSEWHERE"));
    EXPECT_FALSE(next(&m));

    // A name filling its field is compared whole; lengths other than 20 are ignored.
    SmbSession *full = session("FIFTEENCHARSXYZ");
    // The session's name has 15 characters and the one sent has 16, which fills the field.
    // Comparing only the first 15 would wrongly match.
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "FIFTEENCHARSXYZW"));
    EXPECT_EQ(full->activity, nullptr);
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.h.type, _mcp_DROPAVC);
    // The name is the right one this time, so only the length can be the reason that no entry
    // appears.
    for (size_t n : {19, 21}) {
        send(_mcp_UPDCLIENT, updclient(AM_SHOW, "FIFTEENCHARSXYZ", n));
        EXPECT_EQ(full->activity, nullptr);
    }
    EXPECT_FALSE(next(&m));
}

TEST_F(CtlMsgs, EndedSessionFreesItsClientInfoEntry) {
    // Watched by two monitors: the session's end frees the entry whatever its use count, so the
    // name a monitor's panel is bound to goes empty.
    SmbSession *a = session("LEAVING");
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "LEAVING"));
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "LEAVING"));
    unsigned char *e = a->activity;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e[CI_USECOUNT], 2);
    queue_flush(srv_smbq, reinterpret_cast<intptr_t>(a));
    // The session is freed here by hand and must leave the list, or TearDown would free it a
    // second time.
    sessions.erase(std::find(sessions.begin(), sessions.end(), a));
    sesfree(nullptr, a);
    // The entry lies in the shared segment, not in the session, so e can still be read after
    // sesfree.
    EXPECT_EQ(shm_get32(e + CI_PID), 0u);
    EXPECT_EQ(e[CI_NAME], 0);
    EXPECT_EQ(e[CI_USECOUNT], 0);
    // The entry is free for the next client.
    SmbSession *b = session("ARRIVING");
    send(_mcp_UPDCLIENT, updclient(AM_SHOW, "ARRIVING"));
    // The same address shows that the slot was really given back, although its use count was still
    // 2 when the session ended.
    EXPECT_EQ(b->activity, e);
}

// Five numbers of 4 bytes, the qualifiers each with a NUL, then 4 spare bytes. Without qualifiers
// that is 24 bytes, so the row with 23 bytes is one short.
Bytes enumreq(uint32_t kind, std::vector<std::string> qual, bool spare = true) {
    Bytes p;
    add32(p, kind);
    add32(p, 1);
    add32(p, 4096);
    add32(p, 1);
    add32(p, 0);
    for (const auto &q : qual) {
        p.insert(p.end(), q.begin(), q.end());
        p.push_back(0);
    }
    // Without the spare bytes the request for DOCS has 20 + 5 = 25 bytes, which is long enough as
    // a whole. But the last 4 are then taken as the spare ones, and the 1 byte left for the text
    // is a D without its NUL.
    if (spare)
        add32(p, 0);
    return p;
}

// Kinds 1 and 2 take two qualifiers, kinds 3 and 4 take one and leave the second null.
TEST_F(CtlMsgs, RpcEnumCallsTheKindsAnswerer) {
    struct Row {
        Bytes req;
        int kind; // 0: none called
        const char *quals;
    };
    const Row rows[] = {
        {enumreq(1, {"\\\\PC1", "BOB"}), 1, "\\\\PC1|BOB"},
        {enumreq(2, {"/docs", ""}), 2, "/docs|"},
        {enumreq(3, {"DOCS"}), 3, "DOCS|-"},
        {enumreq(4, {"PC1"}), 4, "PC1|-"},
        {enumreq(5, {"X"}), 0, nullptr},
        {enumreq(0, {}), 0, nullptr},
        {enumreq(1, {"\\\\PC1"}), 0, nullptr},     // the user qualifier is missing
        {enumreq(3, {"DOCS"}, false), 0, nullptr}, // the text runs into the spare bytes
        {Bytes(23, 0), 0, nullptr},                // shorter than the request
    };
    for (const Row &row : rows) {
        enums.clear();
        quals.clear();
        send(_mcp_RPCENUM, row.req);
        Msg m;
        ASSERT_TRUE(next(&m));
        EXPECT_EQ(m.h.type, _mcp_RPCENUM);
        if (!row.kind) {
            EXPECT_TRUE(enums.empty());
            // A request that cannot be served is still answered, with a head of zeros and no data.
            EXPECT_EQ(m.payload, Bytes(ENUMREPLY_SIZE, 0));
            continue;
        }
        ASSERT_EQ(enums.size(), 1u);
        EXPECT_EQ(enums[0].kind, uint32_t(row.kind));
        EXPECT_EQ(enums[0].prefmax, 4096u);
        EXPECT_EQ(quals[0], row.quals);
        ASSERT_EQ(m.payload.size(), ENUMREPLY_SIZE + 3u);
        // The head that answer() fills in, field by field, as it must arrive in the reply.
        const uint32_t head[6] = {3, 1, uint32_t(row.kind), 9, 1, 0};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(get32(m.payload.data() + 4 * i), head[i]);
        EXPECT_EQ(m.payload[ENUMREPLY_SIZE + 2], '0' + row.kind);
    }
    // An answerer out of memory: no reply.
    enum_fail = 1;
    // Unlike a bad request, a failing answerer leads to silence and not to a head of zeros.
    send(_mcp_RPCENUM, enumreq(3, {"DOCS"}));
    Msg m;
    EXPECT_FALSE(next(&m));
}

} // namespace
