// The spoolss server stubs on hand-built requests over a recording manager table: sized
// buffers reach the managers in place and go back whole, containers arrive with their level and
// no record for an unlisted level, a client container of another level is refused before the
// manager, a failed open returns a nil handle that never runs down, a held printer handle runs
// down when the association ends, the value-name buffer holds size / 2 characters, a buffer
// shorter than its size is refused (1734), and opnum 74 is a fault.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/exception.h"
#include "rpc/rpcint.h"
#include "spoolss/splsvc.h"
#include "srvsmb/srvmain.h"
#include "tasks/task.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

// What the recording managers saw.
struct Seen {
    std::vector<std::string> calls;
    std::vector<uintptr_t> rundowns;
    bool buffer_null = false;
    uint32_t size = 0, level = 0;
    bool info_null = false;
    char name0 = 0, server0 = 0;
    uint32_t value_size = 0;
    uint32_t open_status = 0;
} S;

SpoolerContextHandle *const Opened = reinterpret_cast<SpoolerContextHandle *>(0x5150);

uint32_t enum_printers(uint32_t, const char *, uint32_t, unsigned char *buffer, uint32_t size,
                       uint32_t *needed, uint32_t *returned) {
    S.calls.push_back("EnumPrinters");
    S.buffer_null = buffer == nullptr;
    S.size = size;
    *needed = 186;
    *returned = 1;
    return 122;
}
uint32_t get_printer(SpoolerContextHandle *, uint32_t, unsigned char *buffer, uint32_t size,
                     uint32_t *needed) {
    S.calls.push_back("GetPrinter");
    S.size = size;
    if (buffer && size)
        buffer[0] = 0xAB;
    *needed = 40;
    return 0;
}
uint32_t set_printer(SpoolerContextHandle *, const SpoolerPrinterContainer *info,
                     const SpoolerDevModeContainer *, const SpoolerSecurityContainer *, uint32_t) {
    S.calls.push_back("SetPrinter");
    S.level = info->level;
    S.info_null = info->info == nullptr;
    if (info->level == 0 && info->info) {
        auto *r = static_cast<const spoolss::PRINTER_INFO_STRESS *>(info->info);
        S.name0 = r->pPrinterName ? *r->pPrinterName : 0;
        S.server0 = r->pServerName ? *r->pServerName : 0;
    }
    return 0;
}
uint32_t open_printer(const char *, SpoolerContextHandle **handle, const char *,
                      const SpoolerDevModeContainer *, uint32_t) {
    S.calls.push_back("OpenPrinter");
    if (S.open_status)
        return S.open_status;
    *handle = Opened;
    return 0;
}
uint32_t open_printer_ex(const char *, SpoolerContextHandle **, const char *,
                         const SpoolerDevModeContainer *, uint32_t,
                         const SpoolerClientContainer *) {
    S.calls.push_back("OpenPrinterEx");
    return 0;
}
uint32_t enum_printer_data(SpoolerContextHandle *, uint32_t, char *value, uint32_t value_size,
                           uint32_t *value_needed, uint32_t *, unsigned char *, uint32_t,
                           uint32_t *) {
    S.calls.push_back("EnumPrinterData");
    S.value_size = value_size;
    memset(value, 'v', value_size);
    *value_needed = value_size;
    return 0;
}
void rundown(void *context) {
    S.rundowns.push_back(reinterpret_cast<uintptr_t>(context));
}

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
    m.interface_info = spoolss_server().record();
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
void put_bytes(std::vector<unsigned char> &v, size_t n, unsigned char c = 0) {
    v.insert(v.end(), n, c);
}
uint32_t get32(const std::vector<unsigned char> &v, size_t at) {
    uint32_t x = 0;
    if (at + 4 <= v.size())
        memcpy(&x, v.data() + at, 4);
    return x;
}
void align4(std::vector<unsigned char> &v) {
    while (v.size() % 4)
        v.push_back(0);
}
// A [unique, string] wide string of ASCII text.
void put_wstring(std::vector<unsigned char> &v, const char *s) {
    uint32_t n = (uint32_t)strlen(s) + 1;
    put32(v, 0x20000);
    put32(v, n);
    put32(v, 0);
    put32(v, n);
    for (uint32_t i = 0; i < n; i++) {
        v.push_back((unsigned char)s[i]);
        v.push_back(0);
    }
    align4(v);
}
// An empty DEVMODE container: count 0, null bytes.
void put_no_devmode(std::vector<unsigned char> &v) {
    put32(v, 0);
    put32(v, 0);
}
const std::vector<unsigned char> Nil(20, 0);

class SpoolssStubs : public ::testing::Test {
protected:
    void SetUp() override {
        S = {};
        spoolss_managers = spoolss_default_managers();
        spoolss_managers.RpcEnumPrinters = enum_printers;
        spoolss_managers.RpcGetPrinter = get_printer;
        spoolss_managers.RpcSetPrinter = set_printer;
        spoolss_managers.RpcOpenPrinter = open_printer;
        spoolss_managers.RpcOpenPrinterEx = open_printer_ex;
        spoolss_managers.RpcEnumPrinterData = enum_printer_data;
        spoolss_managers.PrinterRundown = rundown;
    }
    void TearDown() override { spoolss_managers = spoolss_default_managers(); }
};

TEST_F(SpoolssStubs, TableInOperationOrder) {
    ndrstub::Server &s = spoolss_server();
    EXPECT_EQ(s.record()->dispatch->count, 74u);
    EXPECT_EQ(s.stubs().count(), 74u);
}

TEST_F(SpoolssStubs, SizedBuffersReachTheManagerAndGoBackWhole) {
    association([] {
        // EnumPrinters with a null buffer and size 0.
        std::vector<unsigned char> req;
        put32(req, 2);
        put32(req, 0); // null name
        put32(req, 1);
        put32(req, 0); // null buffer
        put32(req, 0);
        Reply r = call(spoolss::RpcEnumPrinters_op, req);
        ASSERT_EQ(r.fault, 0);
        EXPECT_TRUE(S.buffer_null);
        EXPECT_EQ(S.size, 0u);
        ASSERT_EQ(r.stub.size(), 16u);
        EXPECT_EQ(get32(r.stub, 0), 0u); // null pointer
        EXPECT_EQ(get32(r.stub, 4), 186u);
        EXPECT_EQ(get32(r.stub, 8), 1u);
        EXPECT_EQ(get32(r.stub, 12), 122u);

        // GetPrinter with 4096 bytes: exactly 4096 come back, as the manager left them.
        req = Nil;
        put32(req, 2);
        put32(req, 0x20000);
        put32(req, 4096);
        put_bytes(req, 4096, 0x11);
        put32(req, 4096);
        r = call(spoolss::RpcGetPrinter_op, req);
        ASSERT_EQ(r.fault, 0);
        ASSERT_EQ(r.stub.size(), 8u + 4096 + 8);
        EXPECT_EQ(get32(r.stub, 4), 4096u);
        EXPECT_EQ(r.stub[8], 0xAB);
        EXPECT_EQ(r.stub[9], 0x11);
        EXPECT_EQ(get32(r.stub, 8 + 4096), 40u);
        EXPECT_EQ(get32(r.stub, 12 + 4096), 0u);

        // A buffer shorter than its size argument never reaches the manager.
        S.calls.clear();
        req = Nil;
        put32(req, 2);
        put32(req, 0x20000);
        put32(req, 16);
        put_bytes(req, 16);
        put32(req, 4096);
        r = call(spoolss::RpcGetPrinter_op, req);
        EXPECT_EQ(r.fault, (RPC_STATUS)RPC_X_INVALID_BOUND);
        EXPECT_TRUE(S.calls.empty());
    });
}

TEST_F(SpoolssStubs, PrinterContainerLevels) {
    association([] {
        // Level 7 has no arm: the manager sees the level and no record.
        std::vector<unsigned char> req = Nil;
        put32(req, 7);
        put32(req, 7);
        put_no_devmode(req);
        put_no_devmode(req);
        put32(req, 0);
        Reply r = call(spoolss::RpcSetPrinter_op, req);
        ASSERT_EQ(r.fault, 0);
        EXPECT_EQ(S.level, 7u);
        EXPECT_TRUE(S.info_null);

        // Level 0: the two names are single characters.
        req = Nil;
        put32(req, 0);
        put32(req, 0);
        put32(req, 0x20000); // the stress record, then what it points at
        put32(req, 0x20004);
        put32(req, 0x20008);
        put_bytes(req, 116);
        req.push_back('Q');
        req.push_back('S');
        align4(req);
        put_no_devmode(req);
        put_no_devmode(req);
        put32(req, 4);
        r = call(spoolss::RpcSetPrinter_op, req);
        ASSERT_EQ(r.fault, 0);
        EXPECT_EQ(S.level, 0u);
        EXPECT_FALSE(S.info_null);
        EXPECT_EQ(S.name0, 'Q');
        EXPECT_EQ(S.server0, 'S');
    });
}

TEST_F(SpoolssStubs, OpenHandlesAndTheirRundown) {
    association([] {
        // OpenPrinterEx with a client container of level 2: a fault, no manager, no handle.
        std::vector<unsigned char> req;
        put_wstring(req, "Q1");
        put32(req, 0); // datatype
        put_no_devmode(req);
        put32(req, 8);
        put32(req, 2);
        put32(req, 2);
        put32(req, 0x20000);
        Reply r = call(spoolss::RpcOpenPrinterEx_op, req);
        EXPECT_EQ(r.fault, (RPC_STATUS)RPC_S_INVALID_TAG);

        // A failing OpenPrinter: its status and a nil handle.
        S.open_status = 1801;
        req.clear();
        put_wstring(req, "Q9");
        put32(req, 0);
        put_no_devmode(req);
        put32(req, 8);
        r = call(spoolss::RpcOpenPrinter_op, req);
        ASSERT_EQ(r.fault, 0);
        ASSERT_EQ(r.stub.size(), 24u);
        EXPECT_EQ(std::vector<unsigned char>(r.stub.begin(), r.stub.begin() + 20), Nil);
        EXPECT_EQ(get32(r.stub, 20), 1801u);

        // A handle that is held when the association ends runs down.
        S.open_status = 0;
        r = call(spoolss::RpcOpenPrinter_op, req);
        ASSERT_EQ(r.fault, 0);
        ASSERT_EQ(r.stub.size(), 24u);
        EXPECT_NE(std::vector<unsigned char>(r.stub.begin(), r.stub.begin() + 20), Nil);
    });
    EXPECT_EQ(S.calls, (std::vector<std::string>{"OpenPrinter", "OpenPrinter"}));
    EXPECT_EQ(S.rundowns, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(Opened)}));
}

TEST_F(SpoolssStubs, ValueNameIsHalfItsSizeInCharacters) {
    association([] {
        std::vector<unsigned char> req = Nil;
        put32(req, 0); // index
        put32(req, 7); // value name size
        put32(req, 4); // data size
        Reply r = call(spoolss::RpcEnumPrinterData_op, req);
        ASSERT_EQ(r.fault, 0);
        EXPECT_EQ(S.value_size, 6u);
        // Three characters (6 bytes), then the value bytes, type, data and counts.
        EXPECT_EQ(get32(r.stub, 0), 3u);
        EXPECT_EQ(r.stub[4], 'v');
        EXPECT_EQ(r.stub[9], 'v');
        EXPECT_EQ(get32(r.stub, 12), 6u);
    });
}

TEST_F(SpoolssStubs, OpnumPastTheLastIsAFault) {
    association([] {
        std::vector<unsigned char> req = Nil;
        Reply r = call(74, req);
        EXPECT_EQ(r.fault, (RPC_STATUS)RPC_S_PROCNUM_OUT_OF_RANGE);
    });
}

} // namespace
