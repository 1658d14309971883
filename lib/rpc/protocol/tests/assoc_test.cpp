// Association groups and associations: the end of a group, busy associations, group ids, the
// protocol routines by binding kind and the internal errors that end the process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"

namespace {

bool fd_open(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int Rundowns;
void *RundownContext;

// An association on one end of a socket pair, in the group; the other end is returned.
RpcAssociation *add_assoc(RpcAssocGroup *g, int *peer, int *mine) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RpcAssociation *a = rpc__ncacn_new_assoc();
    EXPECT_EQ(a->signature, RPC_ASSOC_SIGNATURE);
    EXPECT_EQ(a->fd, -1);
    EXPECT_EQ(a->max_xmit, 1432);
    EXPECT_EQ(a->max_recv, 1432);
    a->fd = sv[0];
    a->xport = &rpc::tcp::ops;
    a->group = g;
    rpc::list_append(&g->assocs, a);
    *mine = sv[0];
    *peer = sv[1];
    return a;
}

TEST(AssocGroup, EndRunsDownOnceAndReleasesEverything) {
    RpcAssocGroup *g = rpc__ncacn_new_group();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->signature, RPC_GROUP_SIGNATURE);
    EXPECT_EQ(g->refcount, 1u);
    EXPECT_EQ(g->next_call_id, 1u);
    static int ctx;
    Rundowns = 0;
    g->assoc_context = &ctx;
    g->assoc_rundown = [](void *c) {
        Rundowns++;
        RundownContext = c;
    };
    int peer1, fd1, peer2, fd2;
    RpcAssociation *a1 = add_assoc(g, &peer1, &fd1);
    add_assoc(g, &peer2, &fd2);
    a1->sec_context = lmmalloc(32);
    a1->cur_frag = rpc__msg_alloc(100);
    rpc::list_append(&a1->frags, rpc__msg_alloc(10));
    for (int i = 0; i < 2; i++) {
        auto *p = static_cast<RpcPresContext *>(lmcalloc(1, sizeof(RpcPresContext)));
        rpc::list_append(&g->pcontexts, p);
    }
    EXPECT_EQ(rpc__ncacn_link_group(g), g);
    rpc__ncacn_unlink_group(g);
    EXPECT_EQ(Rundowns, 0);
    EXPECT_TRUE(fd_open(fd1));
    rpc__ncacn_unlink_group(g); // the last reference
    EXPECT_EQ(Rundowns, 1);
    EXPECT_EQ(RundownContext, &ctx);
    EXPECT_FALSE(fd_open(fd1));
    EXPECT_FALSE(fd_open(fd2));
    close(peer1);
    close(peer2);
    // (LeakSanitizer checks that the associations, buffers, security context and presentation
    // contexts went with the group.)
}

TEST(AssocGroup, BusyAssociationOutlivesItsGroup) {
    RpcAssocGroup *g = rpc__ncacn_new_group();
    int peer, fd;
    RpcAssociation *a = add_assoc(g, &peer, &fd);
    a->busy = 1;
    rpc__ncacn_unlink_assoc(a); // ignored while busy
    EXPECT_EQ(a->signature, RPC_ASSOC_SIGNATURE);
    rpc__ncacn_unlink_group(g);
    EXPECT_EQ(a->signature, RPC_ASSOC_SIGNATURE); // the call on it finishes first
    EXPECT_EQ(a->group, nullptr);
    EXPECT_TRUE(fd_open(fd));
    a->busy = 0;
    rpc__ncacn_unlink_assoc(a);
    EXPECT_FALSE(fd_open(fd));
    close(peer);
}

TEST(AssocGroup, IdsCountFromOne) {
    EXPECT_EQ(rpc__ncacn_new_group_id(), 1u);
    EXPECT_EQ(rpc__ncacn_new_group_id(), 2u);
    EXPECT_EQ(rpc__ncacn_new_group_id(), 3u);
}

TEST(AssocBinding, FreeingBindingAndCopyEndsTheGroup) {
    RPC_BINDING_HANDLE b = nullptr, c = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[135]", &b), 0);
    auto *g = static_cast<RpcAssocGroup *>(b->proto_object);
    EXPECT_FALSE(rpc__ncacn_is_dirty(b));
    int peer, fd;
    add_assoc(g, &peer, &fd);
    EXPECT_TRUE(rpc__ncacn_is_dirty(b));
    ASSERT_EQ(RpcBindingCopy(b, &c), 0);
    EXPECT_TRUE(rpc__ncacn_is_dirty(c));
    RpcBindingFree(&b);
    EXPECT_TRUE(fd_open(fd)); // the copy still holds the group
    RpcBindingFree(&c);
    EXPECT_FALSE(fd_open(fd));
    char byte;
    EXPECT_EQ(read(peer, &byte, 1), 0); // the peer sees the connection closed
    close(peer);
}

TEST(AssocBinding, AllocByKind) {
    RpcBindingRecord rec = {};
    rec.kind = RPC_BINDING_SERVER;
    auto *a = static_cast<RpcAssociation *>(rpc__ncacn_alloc(&rec));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->call_binding, &rec);
    rec.proto_object = a;
    rpc__ncacn_free(&rec);
    EXPECT_EQ(rec.proto_object, nullptr);
    rec.kind = RPC_BINDING_LISTEN;
    EXPECT_EQ(rpc__ncacn_alloc(&rec), RPC_LISTEN_MARKER);
    rpc__ncacn_free(&rec); // nothing to release
    EXPECT_FALSE(rpc__ncacn_is_dirty(&rec));
    rpc__check_group();
}

TEST(AssocDeathTest, InvalidKindsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RpcBindingRecord rec = {};
            rec.kind = 7;
            rpc__ncacn_alloc(&rec);
        },
        "not a valid binding type");
    EXPECT_DEATH(
        {
            RpcBindingRecord rec = {};
            rec.kind = 0;
            rpc__ncacn_free(&rec);
        },
        "not a valid binding type");
    EXPECT_DEATH(
        {
            RpcBindingRecord rec = {};
            rec.kind = RPC_BINDING_SERVER;
            rpc__ncacn_link(&rec);
        },
        "cannot link this binding CB");
}

} // namespace
