// Interface registry: version matching, EPVs per type, unregistering, the debug data and the
// object-to-type table.
#include <gtest/gtest.h>
#include <string.h>

#include "rpc/rpcint.h"

namespace {

UUID uuid(const char *text) {
    UUID u;
    EXPECT_EQ(UuidFromString(text, &u), 0);
    return u;
}

const char kIf[] = "4B324FC8-1670-01D3-1278-5A47BF6EE188";
const char kNdr[] = "8A885D04-1CEB-11C9-9FE8-08002B104860";
const UUID kNil = {};

RpcInterfaceRecord record(uint16_t major, uint16_t minor) {
    RpcInterfaceRecord r = {};
    r.length = sizeof r;
    r.interface_id = {uuid(kIf), major, minor};
    r.transfer_syntax = {uuid(kNdr), 2, 0};
    return r;
}

// Every test starts and ends with an empty registry.
class IfRegistry : public ::testing::Test {
protected:
    void TearDown() override { RpcServerUnregisterIf(nullptr, nullptr); }
};

struct VersionCase {
    uint16_t major, minor;
    bool found;
    bool abstract_known;
};

TEST_F(IfRegistry, RegisteredVersionServesOlderMinorsOnly) {
    RpcInterfaceRecord r31 = record(3, 1);
    int epv;
    ASSERT_EQ(RpcServerRegisterIf(&r31, nullptr, &epv), 0);
    const VersionCase cases[] = {
        {3, 0, true, true},   {3, 1, true, true},   {3, 2, false, true},
        {4, 0, false, false}, {2, 1, false, false},
    };
    for (const VersionCase &c : cases) {
        RpcSyntaxId want = {uuid(kIf), c.major, c.minor};
        int known = -1;
        RpcInterfaceEntry *e = rpc__interface_lookup(&want, &r31.transfer_syntax, &known);
        EXPECT_EQ(e != nullptr, c.found) << c.major << "." << c.minor;
        EXPECT_EQ(known, c.abstract_known) << c.major << "." << c.minor;
    }
    // Right interface, unknown transfer syntax: known abstract syntax, no entry.
    RpcSyntaxId other = {uuid(kIf), 2, 0}; // a transfer syntax that is no NDR
    RpcSyntaxId want = {uuid(kIf), 3, 0};
    int known = 0;
    EXPECT_EQ(rpc__interface_lookup(&want, &other, &known), nullptr);
    EXPECT_EQ(known, 1);
}

TEST_F(IfRegistry, EpvStatuses) {
    RpcInterfaceRecord r = record(1, 0);
    UUID t1 = uuid("00000000-0000-0000-0000-0000000000A1");
    UUID t2 = uuid("00000000-0000-0000-0000-0000000000A2");
    int e0, e1;
    EXPECT_EQ(RpcServerRegisterIf(&r, nullptr, nullptr), 0);
    EXPECT_EQ(RpcServerRegisterIf(&r, nullptr, nullptr), 0); // a null EPV twice is fine
    EXPECT_EQ(RpcServerRegisterIf(&r, &kNil, &e0), 0);
    EXPECT_EQ(RpcServerRegisterIf(&r, nullptr, &e0), RPC_S_TYPE_ALREADY_REGISTERED);
    EXPECT_EQ(RpcServerRegisterIf(&r, &t1, &e1), 0);
    EXPECT_EQ(RpcServerRegisterIf(&r, &t1, &e0), RPC_S_TYPE_ALREADY_REGISTERED);
    void *epv = nullptr;
    EXPECT_EQ(RpcServerInqIf(&r, nullptr, &epv), 0);
    EXPECT_EQ(epv, &e0);
    EXPECT_EQ(RpcServerInqIf(&r, &t1, &epv), 0);
    EXPECT_EQ(epv, &e1);
    EXPECT_EQ(RpcServerInqIf(&r, &t2, &epv), RPC_S_UNKNOWN_MGR_TYPE);
    EXPECT_EQ(RpcServerUnregisterIf(&r, &t2), RPC_S_UNKNOWN_MGR_TYPE);
    RpcInterfaceRecord unknown = record(9, 0);
    EXPECT_EQ(RpcServerInqIf(&unknown, nullptr, &epv), RPC_S_UNKNOWN_IF);
    EXPECT_EQ(RpcServerUnregisterIf(&unknown, nullptr), RPC_S_UNKNOWN_IF);
}

TEST_F(IfRegistry, UnregisteringTheOnlyTypeRemovesTheInterface) {
    RpcInterfaceRecord r = record(1, 0);
    UUID t = uuid("00000000-0000-0000-0000-0000000000A1");
    int e;
    ASSERT_EQ(RpcServerRegisterIf(&r, &t, &e), 0);
    ASSERT_EQ(RpcServerUnregisterIf(&r, &t), 0);
    void *epv;
    EXPECT_EQ(RpcServerInqIf(&r, &t, &epv), RPC_S_UNKNOWN_IF);
    // The nil type clears the default and every type.
    ASSERT_EQ(RpcServerRegisterIf(&r, nullptr, &e), 0);
    ASSERT_EQ(RpcServerRegisterIf(&r, &t, &e), 0);
    EXPECT_EQ(RpcServerUnregisterIf(&r, nullptr), 0);
    EXPECT_EQ(RpcServerInqIf(&r, nullptr, &epv), RPC_S_UNKNOWN_IF);
    // With nothing registered anywhere, unregistering all finds nothing.
    EXPECT_EQ(RpcServerUnregisterIf(nullptr, &t), RPC_S_UNKNOWN_MGR_TYPE);
}

TEST_F(IfRegistry, DebugDataOnlyForRegisteredInterfaces) {
    RpcInterfaceRecord r = record(1, 0);
    const char *names[] = {"Op0", "Op1"};
    uint32_t counters[2] = {};
    EXPECT_EQ(RpcServerRegisterDebug(&r, "srvsvc", 2, names, counters), RPC_S_OBJECT_NOT_FOUND);
    EXPECT_EQ(r.name, nullptr);
    ASSERT_EQ(RpcServerRegisterIf(&r, nullptr, nullptr), 0);
    EXPECT_EQ(RpcServerRegisterDebug(&r, "srvsvc", 2, names, counters), 0);
    EXPECT_STREQ(r.name, "srvsvc");
    EXPECT_EQ(r.proc_count, 2u);
    EXPECT_EQ(r.proc_names, names);
    EXPECT_EQ(r.call_counters, counters);
    RpcSyntaxId id;
    EXPECT_EQ(RpcIfInqId(&r, &id), 0);
    EXPECT_EQ(memcmp(&id, &r.interface_id, sizeof id), 0);
}

UUID InqSeen;

TEST(ObjectTable, SetAndInquire) {
    UUID obj = uuid("11111111-0000-0000-0000-000000000001");
    UUID type = uuid("22222222-0000-0000-0000-000000000002");
    UUID other = uuid("22222222-0000-0000-0000-000000000003");
    UUID got;
    EXPECT_EQ(RpcObjectSetType(&kNil, &type), RPC_S_INVALID_OBJECT);
    EXPECT_EQ(RpcObjectSetType(nullptr, &type), RPC_S_INVALID_OBJECT);
    EXPECT_EQ(RpcObjectInqType(&obj, &got), 0); // unknown, default routine: nil type
    EXPECT_EQ(memcmp(&got, &kNil, sizeof got), 0);
    EXPECT_EQ(RpcObjectSetType(&obj, &type), 0);
    EXPECT_EQ(RpcObjectSetType(&obj, &other), RPC_S_ALREADY_REGISTERED);
    EXPECT_EQ(RpcObjectInqType(&obj, &got), 0);
    EXPECT_EQ(memcmp(&got, &type, sizeof got), 0);
    EXPECT_EQ(RpcObjectInqType(nullptr, &got), 0);
    EXPECT_EQ(memcmp(&got, &kNil, sizeof got), 0);
    EXPECT_EQ(RpcObjectSetType(&obj, nullptr), 0); // removes
    EXPECT_EQ(RpcObjectSetType(&obj, &kNil), 0);   // nothing to remove: still 0
    // An inquiry routine decides for objects not in the table.
    RpcObjectSetInqFn([](const UUID *object, UUID *t, RPC_STATUS *st) {
        InqSeen = *object;
        memset(t, 0xEE, sizeof *t);
        *st = 1900;
    });
    EXPECT_EQ(RpcObjectInqType(&obj, &got), 1900);
    EXPECT_EQ(memcmp(&InqSeen, &obj, sizeof obj), 0);
    EXPECT_EQ(got.time_low, 0xEEEEEEEEu);
    RpcObjectSetInqFn(nullptr);
    EXPECT_EQ(RpcObjectInqType(&obj, &got), 0);
    EXPECT_EQ(memcmp(&got, &kNil, sizeof got), 0);
}

} // namespace
