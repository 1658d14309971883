// The server API: listening states and their statuses, endpoints from interface records,
// communication time-outs, statistics and the question who called outside a call.
#include <gtest/gtest.h>

#include "rpcpriv.h"

namespace {

RpcProtseqEndpoint MapperPairs[] = {
    {"ncacn_ip_tcp", "0"},   {"ncadg_ip_udp", "135"}, {"ncacn_np", "\\PIPE\\ozkepm"},
    {"ncalrpc", "epmapper"}, {"ncacn_nb_nb", "135"},  {"ncacn_spx", "34280"},
    {"ncadg_ipx", "34280"},  {"ncacn_http", "593"},
};

RpcInterfaceRecord record(uint32_t n, RpcProtseqEndpoint *pairs) {
    RpcInterfaceRecord r = {};
    r.length = sizeof r;
    r.endpoint_count = n;
    r.endpoints = pairs;
    return r;
}

bool has_tcp_endpoint() {
    RPC_BINDING_VECTOR *v = nullptr;
    if (RpcServerInqBindings(&v) != RPC_S_OK)
        return false;
    bool tcp = false;
    for (uint32_t i = 0; i < v->count; i++)
        tcp = tcp || strcmp(v->binding[i]->protseq, "ncacn_ip_tcp") == 0;
    RpcBindingVectorFree(&v);
    return tcp;
}

TEST(ServerApi, ListeningStatesAndEndpoints) {
    EXPECT_EQ(RpcMgmtIsServerListening(), RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcMgmtStopServerListening(), RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcServerListen(1, 0, 0), RPC_S_MAX_CALLS_TOO_SMALL);
    EXPECT_EQ(RpcServerListen(3, 2, 0), RPC_S_MAX_CALLS_TOO_SMALL);
    EXPECT_EQ(RpcServerListen(1, 5, 1), RPC_S_NO_PROTSEQS_REGISTERED);
    RPC_BINDING_VECTOR *v = nullptr;
    EXPECT_EQ(RpcServerInqBindings(&v), RPC_S_NO_BINDINGS);

    RpcInterfaceRecord none = record(0, nullptr);
    RpcInterfaceRecord mapper = record(8, MapperPairs);
    EXPECT_EQ(RpcServerUseProtseqIf("ncadg_ip_udp", 5, &none, nullptr), RPC_S_PROTSEQ_NOT_FOUND);
    EXPECT_EQ(RpcServerUseProtseqIf("ncacn_http", 5, &none, nullptr), RPC_S_PROTSEQ_NOT_FOUND);
    EXPECT_EQ(RpcServerUseAllProtseqsIf(5, &none, nullptr), RPC_S_NO_PROTSEQS);
    EXPECT_EQ(RpcServerUseAllProtseqsIf(5, &mapper, nullptr), RPC_S_OK)
        << "the available pairs are made, the others skipped";
    EXPECT_TRUE(has_tcp_endpoint());

    EXPECT_EQ(RpcServerListen(1, 5, 1), RPC_S_OK);
    EXPECT_EQ(RpcMgmtIsServerListening(), RPC_S_OK);
    EXPECT_EQ(RpcServerListen(1, 5, 1), RPC_S_ALREADY_LISTENING);
    EXPECT_EQ(RpcMgmtStopServerListening(), RPC_S_OK);
    EXPECT_EQ(RpcMgmtIsServerListening(), RPC_S_NOT_LISTENING);
    EXPECT_TRUE(has_tcp_endpoint()) << "stopped endpoints stay in the list";
}

TEST(ServerApi, TimeoutsStatisticsAndCaller) {
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[2000]", &b), RPC_S_OK);
    uint32_t t = 0;
    EXPECT_EQ(RpcMgmtSetComTimeout(b, 11), RPC_S_INVALID_TIMEOUT);
    EXPECT_EQ(RpcMgmtInqComTimeout(b, &t), RPC_S_OK);
    EXPECT_EQ(t, 5u) << "unchanged";
    EXPECT_EQ(RpcMgmtSetComTimeout(b, 10), RPC_S_OK);
    EXPECT_EQ(RpcMgmtInqComTimeout(b, &t), RPC_S_OK);
    EXPECT_EQ(t, 10u);
    EXPECT_EQ(RpcMgmtSetComTimeout(nullptr, 1), RPC_S_INVALID_BINDING);

    RPC_STATS_VECTOR *s = nullptr;
    EXPECT_EQ(RpcMgmtInqStats(b, &s), RPC_S_INVALID_BINDING);
    rpc_g_server_calls_in = 3;
    ASSERT_EQ(RpcMgmtInqStats(nullptr, &s), RPC_S_OK);
    EXPECT_EQ(s->count, 4u);
    EXPECT_EQ(s->stats[0], 3u);
    EXPECT_EQ(RpcMgmtStatsVectorFree(&s), RPC_S_OK);
    EXPECT_EQ(s, nullptr);

    void *priv = nullptr;
    EXPECT_EQ(RpcBindingInqAuthClient(nullptr, &priv, nullptr, nullptr, nullptr, nullptr),
              RPC_S_NO_CALL_ACTIVE)
        << "outside a call";
    EXPECT_EQ(RpcBindingInqAuthClient(b, &priv, nullptr, nullptr, nullptr, nullptr),
              RPC_S_WRONG_KIND_OF_BINDING);
    RpcBindingFree(&b);
}

} // namespace
