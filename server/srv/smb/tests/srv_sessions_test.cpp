#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/shmem.h"
#include "srvsmb/entry.h"
#include "srvsmb/sessions.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/nttrans.h"
#include "srvtrans/trans.h"
#include "srvfake.h"

// The tree layer as far as sessions see it.
struct TreeConnect {
    std::string share;
    uint8_t flags = 0;
};

namespace {
std::vector<std::vector<uint8_t>> dropavc;
std::vector<TreeConnect *> freed_trees;
bool fail_search;
int tsdu = 131071;
int fake_tsdu(int, int) {
    return tsdu;
}
} // namespace

TaskQueue *srv_smbq;

extern "C" {
int mcpsend(int type, const McpPiece *pieces, const uint32_t *) {
    std::vector<uint8_t> m;
    for (const McpPiece *p = pieces; p->data; p++)
        m.insert(m.end(), static_cast<const uint8_t *>(p->data),
                 static_cast<const uint8_t *>(p->data) + p->length);
    if (type == MCP_DROPAVC)
        dropavc.push_back(m);
    return 0;
}
SECURITY_TOKEN *anon_token(const char *) {
    return nullptr;
}
void *dirsearch_newtable(void) {
    return fail_search ? nullptr : lmcalloc(1, 16);
}
void dirsearch_freetable(void *t) {
    lmfree(t);
}
void tree_free(TreeConnect *tp, SmbSession *) {
    freed_trees.push_back(tp);
}
const char *tree_sharename(const TreeConnect *tp) {
    return tp->share.c_str();
}
uint8_t *tree_flagsp(TreeConnect *tp) {
    return &tp->flags;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
}

namespace {

struct SesFixture : ::testing::Test {
    FakeRequest f;
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);
    unsigned char *old = Scnts;
    SrvTransport saved = srv_transport;
    void SetUp() override {
        Scnts = sc.data();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        srv_transport.tsdusize = fake_tsdu;
        dropavc.clear();
        freed_trees.clear();
        fail_search = false;
        ses_reset_uids();
        f.req.session = nullptr;
    }
    void TearDown() override {
        SmbSession *s = nullptr;
        while (sesnext(&s)) {
            sesfree(&f.req, s);
            s = nullptr;
        }
        srv_transport = saved;
        Scnts = old;
    }
};

TEST_F(SesFixture, FirstLogonReusesAnonymousEntry) {
    SmbSession *s = sesalloc(1, 7, "CLIENT1", "/dev/nb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->maxmsg, 4356u);
    EXPECT_EQ(s->netidx[1], 0xFF);
    EXPECT_EQ(s->nusers, 1u);
    EXPECT_EQ(s->users[0].ctx.OwnerWord, 1);
    EXPECT_EQ(s->users[0].flags, SES_USER_ANON);
    EXPECT_EQ(ses_newuid(s), 0x8001);
    EXPECT_EQ(s->nusers, 1u);
    EXPECT_EQ(ses_newuid(s), 0x8002);
    EXPECT_EQ(s->nusers, 2u);
    EXPECT_EQ(s->curuser->ctx.OwnerWord, 0x8002);
    // UID 0: the current entry.
    EXPECT_EQ(ses_setuid(s, 0), 1);
    EXPECT_EQ(s->curuser->ctx.OwnerWord, 0x8002);
    EXPECT_EQ(ses_setuid(s, 0x8001), 1);
    EXPECT_EQ(s->curuser, &s->users[0]);
    // Unknown UID: the first entry becomes current, result 0.
    ses_setuid(s, 0x8002);
    EXPECT_EQ(ses_setuid(s, 0x9999), 0);
    EXPECT_EQ(s->curuser, &s->users[0]);
    ses_logoffuid(s);
    EXPECT_EQ(s->users[0].ctx.OwnerWord, 0);
    EXPECT_EQ(ses_setuid(s, 0), 0);
}

// A logoff's pending transactions go with it; those of other UIDs stay.
TEST_F(SesFixture, DropTransTakesOnlyThatUid) {
    SmbSession *s = sesalloc(1, 7, "ALPHA", "nb");
    ASSERT_NE(s, nullptr);
    for (uint16_t uid : {0x8001, 0x8002, 0x8001}) {
        PendingTrans *p = static_cast<PendingTrans *>(lmcalloc(1, sizeof(PendingTrans)));
        NtTransState *n = static_cast<NtTransState *>(lmcalloc(1, sizeof(NtTransState)));
        ASSERT_TRUE(p && n);
        p->uid = n->uid = uid;
        p->session = s;
        p->next = static_cast<PendingTrans *>(s->translist);
        s->translist = p;
        n->next = static_cast<NtTransState *>(s->nttranslist);
        s->nttranslist = n;
    }
    ses_droptrans(s, 0x8001);
    PendingTrans *p = static_cast<PendingTrans *>(s->translist);
    NtTransState *n = static_cast<NtTransState *>(s->nttranslist);
    ASSERT_TRUE(p && n);
    EXPECT_EQ(p->uid, 0x8002);
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(n->uid, 0x8002);
    EXPECT_EQ(n->next, nullptr);
    ses_drop(nullptr, s);
}

TEST_F(SesFixture, FindByNameAndPair) {
    SmbSession *a = sesalloc(1, 7, "ALPHA", "nb");
    SmbSession *b = sesalloc(2, 8, "BETA", "nb");
    ASSERT_TRUE(a && b);
    b->netidx[1] = 4;
    EXPECT_EQ(sesfind("BETA", -2, -2), b);
    EXPECT_EQ(sesfind("BETA", 2, 4), b);
    EXPECT_EQ(sesfind("BETA", 2, 5), nullptr);
    EXPECT_EQ(sesfind("BETA", 1, -2), nullptr);
    EXPECT_EQ(sesfind("ALPHA", 1, 0xFF), a);
    EXPECT_EQ(sesfind("GAMMA", -2, -2), nullptr);
    int n = 0;
    SmbSession *c = nullptr;
    while (sesnext(&c))
        n++;
    EXPECT_EQ(n, 2);
}

TEST_F(SesFixture, FreeCountsTreesOutsideIpcAndAdmin) {
    SmbSession *s = sesalloc(1, 7, "CLIENT", "nb");
    ASSERT_NE(s, nullptr);
    TreeConnect ipc{"IPC$"}, admin{"ADMIN$"}, data{"DATA"}, pub{"PUB"};
    for (TreeConnect *t : {&ipc, &admin, &data, &pub})
        PtrMap.putptr(s->treemap, t);
    f.req.session = s;
    ses_drop(&f.req, s);
    EXPECT_EQ(shm_get32(Scnts + SC_SESSERRORS), 2u);
    EXPECT_EQ(freed_trees.size(), 4u);
    EXPECT_EQ(f.req.session, nullptr);
    ASSERT_EQ(dropavc.size(), 1u);
    std::vector<uint8_t> want = {'C', 'L', 'I', 'E', 'N', 'T', 0, 1, 0xFF};
    EXPECT_EQ(dropavc[0], want);
    EXPECT_EQ(sesfind("CLIENT", -2, -2), nullptr);
}

TEST_F(SesFixture, OnlyIpcAndAdminTreesCountNothing) {
    SmbSession *s = sesalloc(1, 7, "CLIENT", "nb");
    TreeConnect ipc{"IPC$"}, admin{"ADMIN$"};
    PtrMap.putptr(s->treemap, &ipc);
    PtrMap.putptr(s->treemap, &admin);
    sesfree(&f.req, s);
    EXPECT_EQ(shm_get32(Scnts + SC_SESSERRORS), 0u);
}

TEST_F(SesFixture, FailedAllocReportsAndDropsVc) {
    FakeRequest g(1);
    fail_search = true;
    EXPECT_EQ(sesalloc(3, 7, "CLIENT", "nb"), nullptr);
    EXPECT_EQ(g.errclass(), 1);
    EXPECT_EQ(g.errcode(), 8);
    ASSERT_EQ(dropavc.size(), 1u);
    std::vector<uint8_t> want = {'C', 'L', 'I', 'E', 'N', 'T', 0, 3, 0xFF};
    EXPECT_EQ(dropavc[0], want);
    // A transport without a size fails too.
    fail_search = false;
    tsdu = -1;
    EXPECT_EQ(sesalloc(3, 7, "CLIENT", "nb"), nullptr);
    tsdu = 131071;
    EXPECT_EQ(dropavc.size(), 2u);
}

TEST_F(SesFixture, MaxMessageSizeRules) {
    tsdu = 131071;
    EXPECT_EQ(ses_maxmsg(0, 0, 9999), 4356u);
    tsdu = 1000;
    EXPECT_EQ(ses_maxmsg(0, 0, 9999), 1000u);
    tsdu = 0;
    EXPECT_EQ(ses_maxmsg(0, 0, 9999), 4356u);
    shm_put32(Scnts + SC_MAXMESSAGESIZE, 0);
    tsdu = 20000;
    EXPECT_EQ(ses_maxmsg(0, 0, 9999), 9999u);
    tsdu = 131071;
}

TEST_F(SesFixture, CloseMarkedTrees) {
    SmbSession *s = sesalloc(1, 7, "CLIENT", "nb");
    TreeConnect a{"A"}, b{"B"};
    int ida = PtrMap.putptr(s->treemap, &a);
    int idb = PtrMap.putptr(s->treemap, &b);
    a.flags = 0x01;
    b.flags = 0x02;
    s->flags |= SES_TREESMARKED | SES_FILESMARKED;
    f.req.session = s;
    ses_closemarked(&f.req);
    EXPECT_EQ(s->flags & (SES_TREESMARKED | SES_FILESMARKED), 0);
    EXPECT_EQ(PtrMap.getptr(s->treemap, ida), MAP_NONE);
    EXPECT_EQ(PtrMap.getptr(s->treemap, idb), &b);
    EXPECT_EQ(b.flags, 0);
    EXPECT_EQ(f.req.tree, nullptr);
    ASSERT_EQ(freed_trees.size(), 1u);
    EXPECT_EQ(freed_trees[0], &a);
}

} // namespace

namespace {
TEST(SrvName13, DotsAndPadding) {
    char out[14];
    make_srvname13(out, "A.B");
    EXPECT_STREQ(out, "A_B          ");
    EXPECT_EQ(strlen(out), 13u);
    make_srvname13(out, "FIFTEENCHARSXYZ");
    EXPECT_STREQ(out, "FIFTEENCHARSX");
}
} // namespace
