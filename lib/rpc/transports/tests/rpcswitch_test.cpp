// Transport switch and protocol table: lookups by protocol sequence, the cache of loaded
// transports and the protocol-sequence inquiry calls.
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "rpc/rpcint.h"
#include "rpcpriv.h"

namespace {

// Checks how a protocol sequence is resolved, first to its protocol table and then to its
// transport, and what the cache, the symbol tables and the inquiry calls report. The map of loaded
// transports lives as long as the process, and a successful lookup adds one to its entry's count,
// so tests compare counts with an earlier reading. This helper walks that map and gives 0 for a
// transport that has not been loaded.
int use_count(const char *name) {
    for (rpc::XportEntry *e = rpc::rpc_g_xport_map; e; e = e->next)
        if (strcmp(e->name, name) == 0)
            return e->use_count;
    return 0;
}

struct LookupCase {
    const char *protseq;
    RPC_STATUS protocol; // rpc__protocol_info
    RPC_STATUS xport;    // rpc__xport_info, when the protocol step passed
};

// The first step needs ncacn to be the whole name or to be followed by an underscore, so ncacnx_np
// already fails there. The second needs an exact transport name: ncacn_ip passes the first step
// but is not taken for ncacn_ip_tcp. Null and empty names get a status of their own.
const LookupCase kLookup[] = {
    {"ncacn_np", 0, 0},
    {"ncacn_ip_tcp", 0, 0},
    {"ncadg_ip_udp", RPC_S_PROTSEQ_NOT_SUPPORTED, 0},
    {"ncacn_spx", 0, RPC_S_PROTSEQ_NOT_SUPPORTED},
    {"ncacn_ip", 0, RPC_S_PROTSEQ_NOT_SUPPORTED},
    {"ncacn", 0, RPC_S_PROTSEQ_NOT_SUPPORTED},
    {"", RPC_S_INVALID_RPC_PROTSEQ, 0},
    {nullptr, RPC_S_INVALID_RPC_PROTSEQ, 0},
    {"ncacnx_np", RPC_S_PROTSEQ_NOT_SUPPORTED, 0},
};

TEST(TransportSwitch, LookupSteps) {
    for (const LookupCase &c : kLookup) {
        const char *label = c.protseq ? c.protseq : "(null)";
        // A non-null start shows that a failed lookup clears the output.
        RpcProtocolOps *proto = reinterpret_cast<RpcProtocolOps *>(1);
        EXPECT_EQ(rpc__protocol_info(c.protseq, &proto), c.protocol) << label;
        if (c.protocol != 0) {
            EXPECT_EQ(proto, nullptr);
            continue;
        }
        EXPECT_EQ(proto, &rpc__ncacn_info) << label;
        RpcTransportOps *x = reinterpret_cast<RpcTransportOps *>(1);
        EXPECT_EQ(rpc__xport_info(c.protseq, &x), c.xport) << label;
        if (c.xport != 0) {
            EXPECT_EQ(x, nullptr) << label;
        }
    }
    EXPECT_EQ(rpc__ncacn_info.protocol_id, 0x0B);
}

TEST(TransportSwitch, TablesAndTheirCache) {
    // An earlier test may have loaded the transport already, so only the increase is checked.
    int before = use_count("ip_tcp");
    RpcTransportOps *a = nullptr, *b = nullptr;
    ASSERT_EQ(rpc__xport_info("ncacn_ip_tcp", &a), 0);
    EXPECT_EQ(use_count("ip_tcp"), before + 1);
    ASSERT_EQ(rpc__xport_info("ncacn_ip_tcp", &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(use_count("ip_tcp"), before + 2);
    EXPECT_EQ(a->version, 1u);
    EXPECT_EQ(a->max_frag & 0xFFFF, 8192u);
    EXPECT_EQ(a->addr_size, 16u);
    // The two transports fill different slots. TCP has addresses of a fixed 16 bytes and no
    // createaddr; pipe addresses are strings of varying length, so that table has a size of 0, a
    // createaddr and no setaddr. Callers must test a slot before using it.
    EXPECT_EQ(a->createaddr, nullptr);
    EXPECT_EQ(a->sendreceive, nullptr);
    EXPECT_EQ(a->sec_hook, nullptr);
    EXPECT_EQ(a->nopoll, 0);
    RpcTransportOps *np = nullptr;
    ASSERT_EQ(rpc__xport_info("ncacn_np", &np), 0);
    EXPECT_EQ(np->max_frag & 0xFFFF, 4096u);
    EXPECT_EQ(np->addr_size, 0u);
    EXPECT_EQ(np->setaddr, nullptr);
    EXPECT_NE(np->createaddr, nullptr);
}

TEST(TransportSwitch, SymbolTablesAndEnumeration) {
    const rpc::Symbol *syms = nullptr;
    EXPECT_EQ(rpc::library_load("spx", &syms), RPC_S_NOT_FOUND);
    ASSERT_EQ(rpc::library_load("np", &syms), 0);
    void *routine = nullptr;
    EXPECT_EQ(rpc::library_resolve(syms, "Nothing", &routine), RPC_S_NOT_FOUND);
    ASSERT_EQ(rpc::library_resolve(syms, "TransportLoad", &routine), 0);
    // The symbol is handed out as a void pointer and has to be cast back to its exact function
    // type before the call.
    EXPECT_EQ(reinterpret_cast<RpcTransportOps *(*)()>(routine)(), &rpc::np::ops);
    intptr_t cursor = rpc::library_open();
    std::string names;
    while (const char *n = rpc::library_get(&cursor))
        names += std::string(n) + " ";
    rpc::library_close(cursor);
    EXPECT_EQ(names, "np ip_tcp ");
}

TEST(ProtseqApi, InquireAndValidate) {
    RPC_PROTSEQ_VECTOR *v = nullptr;
    ASSERT_EQ(RpcNetworkInqProtseqs(&v), 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, 2u);
    EXPECT_STREQ(v->protseq[0], "ncacn_np");
    EXPECT_STREQ(v->protseq[1], "ncacn_ip_tcp");
    EXPECT_EQ(RpcProtseqVectorFree(&v), 0);
    EXPECT_EQ(v, nullptr);
    // Freeing sets the pointer to null, and freeing null is a success, so a second call does no
    // harm.
    EXPECT_EQ(RpcProtseqVectorFree(&v), 0);
    const struct {
        const char *protseq;
        RPC_STATUS status;
    } cases[] = {{"ncacn_ip_tcp", 0},    {"ncacn_np", 0}, {"ncacn_ip", 1703}, {"ncacn_", 1703},
                 {"ncadg_ip_udp", 1703}, {"", 1703},      {nullptr, 1703}};
    // Here null and empty names get the same 1703 as unknown ones, unlike in rpc__protocol_info.
    for (auto &c : cases) {
        EXPECT_EQ(RpcNetworkIsProtseqValid(c.protseq), c.status)
            << (c.protseq ? c.protseq : "(null)");
    }
}

} // namespace
