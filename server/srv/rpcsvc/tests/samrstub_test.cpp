// The samr server stubs on hand-built requests over a fake accounts library: handles that the
// stubs return run down through the library when the association ends, a handle the library
// nulled on delete comes back as 20 zero bytes and never runs down, classes without an arm are
// refused before the manager, opnums past 53 are refused, and the count of a name look-up is
// bounded by 1000.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/exception.h"
#include "rpc/rpcint.h"
#include "samr/samrsvc.h"
#include "tasks/task.h"

namespace {

struct Library {
    std::vector<std::string> calls;
    std::vector<uintptr_t> rundowns;
    uintptr_t next = 100;
    std::string name;
} Lib;

SAMPR_HANDLE fresh() {
    return reinterpret_cast<SAMPR_HANDLE>(Lib.next++);
}

} // namespace

extern "C" {

NTSTATUS VorSamrConnect(SAMPR_HANDLE *server, uint32_t) {
    Lib.calls.push_back("Connect");
    *server = fresh();
    return 0;
}
NTSTATUS VorSamrOpenUser(SAMPR_HANDLE, uint32_t, uint32_t, SAMPR_HANDLE *user) {
    Lib.calls.push_back("OpenUser");
    *user = fresh();
    return 0;
}
NTSTATUS VorSamrDeleteUser(SAMPR_HANDLE *user) {
    Lib.calls.push_back("DeleteUser");
    *user = nullptr;
    return 0;
}
NTSTATUS VorSamrQueryInformationUser(SAMPR_HANDLE, uint32_t, VOR_SAMPR_USER_INFO_BUFFER **b) {
    Lib.calls.push_back("QueryUser");
    *b = nullptr;
    return 0xC0000003;
}
NTSTATUS VorSamrLookupNamesInDomain(SAMPR_HANDLE, uint32_t count, const MBSCHAR_STRING *names,
                                    SAMPR_ULONG_ARRAY *, SAMPR_ULONG_ARRAY *) {
    Lib.calls.push_back("LookupNames");
    Lib.name = count ? std::string(names[0].Buffer, names[0].Length) : "";
    return 0xC0000073;
}
NTSTATUS VorSamrLookupDomainInSamServer(SAMPR_HANDLE, const MBSCHAR_STRING *name, PSID *sid) {
    Lib.calls.push_back("LookupDomain");
    Lib.name.assign(name->Buffer, name->Length);
    *sid = nullptr;
    return 0xC00000DF;
}
NTSTATUS VorSamrSetInformationUser(SAMPR_HANDLE, uint32_t, VOR_SAMPR_USER_INFO_BUFFER *) {
    Lib.calls.push_back("SetUser");
    return 0;
}
void VorSamLsaPR_HANDLE_rundown(SAMPR_HANDLE h) {
    Lib.rundowns.push_back(reinterpret_cast<uintptr_t>(h));
}

} // extern "C"

namespace {

// ---- Requests served in a task that stands for the call worker --------------------------------

RpcTaskContext Ctx;
std::function<void()> Body;

RPC_STATUS reply_buffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_BINDING_HANDLE binding() {
    static RpcProtocolOps loop = rpc__ncacn_info;
    static RPC_BINDING_HANDLE b = nullptr;
    if (!b) {
        loop.getbuffer = reply_buffer;
        RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b);
        b->proto = &loop;
    }
    return b;
}

// The reply stub of a call, or the status it raised.
struct Reply {
    RPC_STATUS fault = 0;
    std::vector<unsigned char> stub;
};

Reply call(uint32_t opnum, std::vector<unsigned char> request) {
    Reply r;
    RpcMessage m = {};
    m.binding = binding();
    m.data_rep = 0x10;
    m.buffer = request.data();
    m.buffer_length = (uint32_t)request.size();
    m.proc_num = opnum;
    m.interface_info = samr_server().record();
    r.fault = rpc_guarded([&] { ndrstub::serve(&m); });
    if (!r.fault) {
        auto *p = static_cast<unsigned char *>(m.buffer);
        r.stub.assign(p, p + m.buffer_length);
        rpc__msg_free(m.reserved);
    }
    return r;
}

// Runs body as one association, which then ends.
void association(std::function<void()> body) {
    static bool started = false;
    if (!started) {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        started = true;
    }
    static bool done;
    Body = std::move(body);
    done = false;
    Ctx = {};
    task_create(
        [] {
            task_SetRpcM(&Ctx);
            Body();
            if (Ctx.assoc_rundown)
                Ctx.assoc_rundown(Ctx.assoc_context);
            task_SetRpcM(nullptr);
            done = true;
        },
        nullptr, 0, 0);
    while (!done)
        task_swtch();
}

void put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}
void put16(std::vector<unsigned char> &v, uint16_t x) {
    v.push_back((unsigned char)x);
    v.push_back((unsigned char)(x >> 8));
}
uint32_t get32(const std::vector<unsigned char> &v, size_t at) {
    uint32_t x;
    memcpy(&x, v.data() + at, 4);
    return x;
}

// SamrConnect with a server name of one wide character: the handle's 20 bytes.
std::vector<unsigned char> connect() {
    std::vector<unsigned char> req;
    put32(req, 0x20000); // referent of the [unique] character
    put16(req, '\\');
    put16(req, 0);
    put32(req, 0x30);
    Reply r = call(samr::SamrConnect_op, req);
    EXPECT_EQ(r.fault, 0);
    EXPECT_EQ(r.stub.size(), 24u);
    EXPECT_EQ(get32(r.stub, 20), 0u);
    return std::vector<unsigned char>(r.stub.begin(), r.stub.begin() + 20);
}

class SamrStubs : public ::testing::Test {
protected:
    void SetUp() override { Lib = {}; }
};

TEST_F(SamrStubs, HandlesRunDownUnlessTheLibraryEndedThem) {
    association([] {
        std::vector<unsigned char> server = connect();
        std::vector<unsigned char> req = server;
        put32(req, 0x2000000);
        put32(req, 1000);
        Reply user = call(samr::SamrOpenUser_op, req);
        ASSERT_EQ(user.fault, 0);
        ASSERT_EQ(user.stub.size(), 24u);
        // Delete: the library nulls the handle; the reply's handle is 20 zero bytes.
        Reply del = call(samr::SamrDeleteUser_op,
                         std::vector<unsigned char>(user.stub.begin(), user.stub.begin() + 20));
        ASSERT_EQ(del.fault, 0);
        EXPECT_EQ(del.stub, std::vector<unsigned char>(24, 0));
    });
    EXPECT_EQ(Lib.calls, (std::vector<std::string>{"Connect", "OpenUser", "DeleteUser"}));
    // Only the server handle was still open when the association ended.
    EXPECT_EQ(Lib.rundowns, (std::vector<uintptr_t>{100}));
}

TEST_F(SamrStubs, RefusedBeforeTheManager) {
    association([] {
        std::vector<unsigned char> server = connect();
        struct Case {
            uint32_t opnum;
            uint16_t info_class;
            RPC_STATUS fault;
        } cases[] = {
            {samr::SamrQueryInformationUser_op, 15, 1733},
            {samr::SamrQueryInformationUser_op, 25, 1733},
            {samr::SamrQueryInformationUser_op, 26, 1733},
            {samr::SamrQueryInformationUser_op, 19, 0},
            {samr::SamrQueryInformationUser_op, 22, 0},
            {54, 0, 1745},
            {55, 0, 1745},
            {57, 0, 1745},
            {64, 0, 1745},
        };
        for (const Case &c : cases) {
            Lib.calls.clear();
            std::vector<unsigned char> req = server;
            put16(req, c.info_class);
            put16(req, 0);
            Reply r = call(c.opnum, req);
            EXPECT_EQ(r.fault, c.fault) << c.opnum << " class " << c.info_class;
            EXPECT_EQ(Lib.calls.size(), c.fault ? 0u : 1u) << c.opnum << " class " << c.info_class;
            if (!c.fault) {
                // The library's status, with a null record.
                ASSERT_EQ(r.stub.size(), 8u);
                EXPECT_EQ(get32(r.stub, 0), 0u);
                EXPECT_EQ(get32(r.stub, 4), 0xC0000003u);
            }
        }
    });
}

// SamrLookupNamesInDomain with [size_is(1000), length_is(count)]: a count of 1001 is refused by
// the engine; a count of 1 reaches the manager, which imports the name.
TEST_F(SamrStubs, LookupNamesBoundedBy1000) {
    association([] {
        std::vector<unsigned char> server = connect();
        for (uint32_t count : {1001u, 1u}) {
            Lib.calls.clear();
            std::vector<unsigned char> req = server;
            put32(req, count);
            put32(req, 1000);  // maximum
            put32(req, 0);     // offset
            put32(req, count); // actual
            for (uint32_t i = 0; i < count; i++) {
                put16(req, 6);
                put16(req, 6);
                put32(req, 0x20000 + 4 * i);
            }
            for (uint32_t i = 0; i < count; i++) {
                put32(req, 3);
                put32(req, 0);
                put32(req, 3);
                for (char ch : std::string("joe"))
                    put16(req, (uint16_t)ch);
                put16(req, 0);
            }
            Reply r = call(samr::SamrLookupNamesInDomain_op, req);
            if (count > 1000) {
                EXPECT_EQ(r.fault, 1734);
                EXPECT_TRUE(Lib.calls.empty());
            } else {
                EXPECT_EQ(r.fault, 0);
                EXPECT_EQ(Lib.calls.size(), 1u);
                EXPECT_EQ(Lib.name, "joe");
            }
        }
    });
}

// Counts that disagree with what they describe are refused while the request is unmarshalled.
TEST_F(SamrStubs, BadCountsRefusedByTheEngine) {
    association([] {
        std::vector<unsigned char> server = connect();
        // A name whose length (5 units) passes its maximum (3 units).
        for (uint16_t length : {10, 6}) {
            Lib.calls.clear();
            std::vector<unsigned char> req = server;
            put16(req, length);
            put16(req, 6);
            put32(req, 0x20000);
            put32(req, 3);
            put32(req, 0);
            put32(req, length / 2);
            for (int i = 0; i < length / 2; i++)
                put16(req, (uint16_t)('a' + i));
            if (length / 2 % 2)
                put16(req, 0);
            Reply r = call(samr::SamrLookupDomainInSamServer_op, req);
            EXPECT_EQ(r.fault, length > 6 ? 1734 : 0) << length;
            EXPECT_EQ(Lib.calls.size(), length > 6 ? 0u : 1u) << length;
        }
        // Logon hours (class 4) whose byte count passes the 1260 reserved.
        struct Hours {
            uint16_t units;
            uint32_t actual;
            RPC_STATUS fault;
        } hours[] = {{65535, 8192, 1734}, {168, 21, 0}, {0, 0, 0}};
        for (const Hours &h : hours) {
            Lib.calls.clear();
            std::vector<unsigned char> req = server;
            put16(req, 4); // class
            put16(req, 4); // the union's discriminant
            put16(req, h.units);
            put16(req, 0);
            put32(req, 0x20000);
            put32(req, 1260);
            put32(req, 0);
            put32(req, h.actual);
            for (uint32_t i = 0; i < h.actual; i++)
                req.push_back(0xFF);
            Reply r = call(samr::SamrSetInformationUser_op, req);
            EXPECT_EQ(r.fault, h.fault) << h.units;
            EXPECT_EQ(Lib.calls.size(), h.fault ? 0u : 1u) << h.units;
        }
    });
}

} // namespace
