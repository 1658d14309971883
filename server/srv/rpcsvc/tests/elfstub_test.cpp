// The eventlog stubs and managers on hand-built requests over a recording event-log engine:
// module names of opens cut to 16 characters and of event sources kept whole, A-form strings
// taken as exactly their Length bytes, odd UTF-16 lengths refused before the engine, the short
// read's reply with its whole buffer, reported strings and the echoed record number and time,
// handles left open running down through AdtCloseEL, opnums past 18 refused; and the table of
// backup file names mapped to UNIX paths.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "eventlog/elfsvc.h"
#include "rpc/exception.h"
#include "rpc/rpcint.h"
#include "tasks/task.h"

namespace {

struct Engine {
    std::vector<std::string> calls;
    std::vector<ELF_LOG_HANDLE *> closed;
    ELF_LOG_HANDLE handles[8] = {};
    int next = 0;
    NTSTATUS read_status = 0;
} Fake;

std::string counted_text(const MBSCHAR_STRING *s) {
    return s ? std::string(s->Buffer, s->Length) : "(null)";
}

} // namespace

// The engine's entry points the managers call, recorded.
extern "C" {

NTSTATUS AdtOpenEL(const char *, const char *module, const char *, uint32_t, uint32_t,
                   ELF_LOG_HANDLE **out, uint32_t desired) {
    Fake.calls.push_back("Open " + std::string(module) + " " + std::to_string(desired));
    *out = &Fake.handles[Fake.next++ % 8];
    return 0;
}
NTSTATUS AdtCloseEL(ELF_LOG_HANDLE **handle) {
    Fake.closed.push_back(*handle);
    *handle = nullptr;
    return 0;
}
NTSTATUS AdtClearELF(ELF_LOG_HANDLE *, const MBSCHAR_STRING *backup) {
    Fake.calls.push_back("Clear " + counted_text(backup));
    return 0;
}
NTSTATUS AdtBackupELF(ELF_LOG_HANDLE *, const MBSCHAR_STRING *backup) {
    Fake.calls.push_back("Backup " + counted_text(backup));
    return 0;
}
NTSTATUS read_event_log(uint32_t form, ELF_LOG_HANDLE *, uint32_t, uint32_t, uint32_t size,
                        void *buffer, uint32_t *bytes_read, uint32_t *bytes_needed) {
    Fake.calls.push_back("Read " + std::to_string(form) + " " + std::to_string(size));
    memset(buffer, 0, size);
    *bytes_read = 0;
    *bytes_needed = 120;
    return Fake.read_status;
}
NTSTATUS AdtReportEvent(ELF_LOG_HANDLE *, uint32_t time, uint16_t, uint16_t, uint32_t event_id,
                        uint16_t count, uint32_t data_size, const char *computer, PSID,
                        const MBSCHAR_STRING *const *strings, const void *, uint16_t) {
    std::string c = "Report " + std::to_string(time) + " " + std::to_string(event_id) + " " +
                    computer + " " + std::to_string(data_size);
    for (uint16_t i = 0; i < count; i++)
        c += " [" + counted_text(strings[i]) + "]";
    Fake.calls.push_back(c);
    return 0;
}

} // extern "C"

namespace {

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
    m.interface_info = eventlog_server().record();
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
void align4(std::vector<unsigned char> &v) {
    while (v.size() % 4)
        v.push_back(0);
}
uint32_t get32(const std::vector<unsigned char> &v, size_t at) {
    uint32_t x;
    memcpy(&x, v.data() + at, 4);
    return x;
}

// An RPC_UNICODE_STRING of text with the given length in bytes (a null one for nullptr).
void ustring(std::vector<unsigned char> &v, const char *text, int length = -1) {
    size_t n = text ? strlen(text) : 0;
    uint16_t bytes = length < 0 ? uint16_t(2 * n) : uint16_t(length);
    put16(v, bytes);
    put16(v, uint16_t(2 * n));
    put32(v, text ? 0x20000 : 0);
    if (!text)
        return;
    put32(v, (uint32_t)n);
    put32(v, 0);
    put32(v, bytes / 2u);
    for (size_t i = 0; i < bytes / 2u; i++)
        put16(v, (uint16_t)text[i]);
    align4(v);
}
// An RPC_STRING: Length bytes of text travel; the maximum length says more.
void astring(std::vector<unsigned char> &v, const char *text, uint16_t length, uint16_t max) {
    put16(v, length);
    put16(v, max);
    put32(v, 0x20004);
    put32(v, length);
    for (uint16_t i = 0; i < length; i++)
        v.push_back((unsigned char)text[i]);
    align4(v);
}

// An open (opnums 7, 8, 14, 15) of the module: the handle's 20 bytes, or the status.
uint32_t open(uint32_t opnum, const char *module, std::vector<unsigned char> *handle = nullptr,
              int length = -1) {
    std::vector<unsigned char> req;
    put32(req, 0); // no server name
    bool a = opnum >= eventlog::ElfrOpenELA_op;
    if (a)
        astring(req, module, (uint16_t)strlen(module), 100);
    else
        ustring(req, module, length);
    if (a)
        astring(req, "", 0, 0);
    else
        ustring(req, nullptr);
    put32(req, 1);
    put32(req, 1);
    Reply r = call(opnum, req);
    EXPECT_EQ(r.fault, 0);
    EXPECT_EQ(r.stub.size(), 24u);
    if (r.stub.size() != 24u)
        return 0xFFFFFFFF;
    if (handle)
        handle->assign(r.stub.begin(), r.stub.begin() + 20);
    return get32(r.stub, 20);
}

class ElfStubs : public ::testing::Test {
protected:
    void SetUp() override { Fake = {}; }
};

TEST_F(ElfStubs, ModuleNamesOfOpensAndSources) {
    association([] {
        const char *twenty = "ABCDEFGHIJKLMNOPQRST";
        EXPECT_EQ(open(eventlog::ElfrOpenELW_op, twenty), 0u);
        EXPECT_EQ(open(eventlog::ElfrRegisterEventSourceW_op, twenty), 0u);
        EXPECT_EQ(open(eventlog::ElfrOpenELA_op, "System"), 0u);
        EXPECT_EQ(open(eventlog::ElfrRegisterEventSourceA_op, "MySource"), 0u);
        // An odd byte length is refused before the engine; a null handle comes back.
        EXPECT_EQ(open(eventlog::ElfrOpenELW_op, "System", nullptr, 7), 0xC000000Du);
    });
    EXPECT_EQ(Fake.calls,
              (std::vector<std::string>{"Open ABCDEFGHIJKLMNOP 1", "Open ABCDEFGHIJKLMNOPQRST 2",
                                        "Open System 1", "Open MySource 2"}));
    // Every handle was still open when the association ended: each ran down.
    EXPECT_EQ(Fake.closed.size(), 4u);
}

TEST_F(ElfStubs, AStringsCarryExactlyTheirLength) {
    association([] {
        std::vector<unsigned char> h;
        ASSERT_EQ(open(eventlog::ElfrOpenELA_op, "System", &h), 0u);
        // Clear with "backup" sent as 6 bytes of a 100-byte maximum; then a name cut at 3.
        for (uint16_t length : {6, 3}) {
            std::vector<unsigned char> req = h;
            put32(req, 0x20000);
            astring(req, "backup.evt", length, 100);
            Reply r = call(eventlog::ElfrClearELFA_op, req);
            ASSERT_EQ(r.fault, 0);
            EXPECT_EQ(r.stub, std::vector<unsigned char>(4, 0));
        }
        std::vector<unsigned char> req = h;
        astring(req, "C:\\b.evt", 8, 8);
        EXPECT_EQ(call(eventlog::ElfrBackupELFA_op, req).fault, 0);
        // No name at all.
        req = h;
        put32(req, 0);
        EXPECT_EQ(call(eventlog::ElfrClearELFA_op, req).fault, 0);
    });
    EXPECT_EQ(Fake.calls, (std::vector<std::string>{"Open System 1", "Clear backup", "Clear bac",
                                                    "Backup C:\\b.evt", "Clear (null)"}));
}

TEST_F(ElfStubs, ShortReadSendsItsWholeBuffer) {
    Fake.read_status = 0xC0000023;
    association([] {
        std::vector<unsigned char> h;
        ASSERT_EQ(open(eventlog::ElfrOpenELW_op, "System", &h), 0u);
        for (uint32_t opnum : {eventlog::ElfrReadELW_op, eventlog::ElfrReadELA_op}) {
            std::vector<unsigned char> req = h;
            put32(req, 0x5);
            put32(req, 0);
            put32(req, 1);
            Reply r = call(opnum, req);
            ASSERT_EQ(r.fault, 0);
            // count 1, the byte, padding, bytes read 0, needed 120, the status.
            ASSERT_EQ(r.stub.size(), 20u);
            EXPECT_EQ(get32(r.stub, 0), 1u);
            EXPECT_EQ(get32(r.stub, 8), 0u);
            EXPECT_EQ(get32(r.stub, 12), 120u);
            EXPECT_EQ(get32(r.stub, 16), 0xC0000023u);
        }
    });
    EXPECT_EQ(Fake.calls, (std::vector<std::string>{"Open System 1", "Read 1 1", "Read 2 1"}));
}

TEST_F(ElfStubs, ReportedStringsAndTheEchoedNumbers) {
    association([] {
        std::vector<unsigned char> h;
        ASSERT_EQ(open(eventlog::ElfrRegisterEventSourceW_op, "Src", &h), 0u);
        std::vector<unsigned char> req = h;
        put32(req, 1700000000); // time
        put16(req, 4);          // type
        put16(req, 3);          // category
        put32(req, 4242);       // event id
        put16(req, 2);          // strings
        put16(req, 0);
        put32(req, 3); // data size
        ustring(req, "HOST");
        put32(req, 0);       // no SID
        put32(req, 0x20008); // the string array
        put32(req, 2);
        put32(req, 0x2000C);
        put32(req, 0x20010);
        // The first string stops at its NUL; the second is taken within its length.
        put16(req, 8);
        put16(req, 8);
        put32(req, 0x20014);
        put32(req, 4);
        put32(req, 0);
        put32(req, 4);
        for (char c : {'o', 'n', '\0', 'x'})
            put16(req, (uint16_t)c);
        ustring(req, "two");
        put32(req, 0x20018); // data
        put32(req, 3);
        for (int i = 0; i < 3; i++)
            req.push_back(uint8_t(i));
        align4(req);
        put16(req, 0); // flags
        put16(req, 0);
        put32(req, 0x2001C);
        put32(req, 77);
        put32(req, 0x20020);
        put32(req, 88);
        Reply r = call(eventlog::ElfrReportEventW_op, req);
        ASSERT_EQ(r.fault, 0);
        ASSERT_EQ(r.stub.size(), 20u);
        EXPECT_EQ(get32(r.stub, 4), 77u);
        EXPECT_EQ(get32(r.stub, 12), 88u);
        EXPECT_EQ(get32(r.stub, 16), 0u);
    });
    EXPECT_EQ(Fake.calls,
              (std::vector<std::string>{"Open Src 2", "Report 1700000000 4242 HOST 3 [on] [two]"}));
}

TEST_F(ElfStubs, ClosedHandlesEndAndOpenOnesRunDown) {
    association([] {
        std::vector<unsigned char> a, b;
        ASSERT_EQ(open(eventlog::ElfrOpenELW_op, "System", &a), 0u);
        ASSERT_EQ(open(eventlog::ElfrOpenELW_op, "Security", &b), 0u);
        Reply r = call(eventlog::ElfrCloseEL_op, a);
        ASSERT_EQ(r.fault, 0);
        EXPECT_EQ(r.stub, std::vector<unsigned char>(24, 0));
        EXPECT_EQ(Fake.closed.size(), 1u);
        // ElfrChangeNotify does nothing and answers 0.
        std::vector<unsigned char> req = b;
        put32(req, 1);
        put32(req, 2);
        put32(req, 3);
        r = call(eventlog::ElfrChangeNotify_op, req);
        ASSERT_EQ(r.fault, 0);
        EXPECT_EQ(r.stub, std::vector<unsigned char>(4, 0));
        for (uint32_t opnum : {19u, 22u, 30u})
            EXPECT_EQ(call(opnum, b).fault, 1745u) << opnum;
    });
    ASSERT_EQ(Fake.closed.size(), 2u);
    EXPECT_EQ(Fake.closed[0], &Fake.handles[0]);
    EXPECT_EQ(Fake.closed[1], &Fake.handles[1]);
}

TEST(ElfBackupPath, DosNamesToUnixPaths) {
    struct Row {
        const char *dos;
        const char *path; // null: refused
    } rows[] = {
        {"C:\\LOGS\\Old.EVT", "/logs/old.evt"},
        {"c:\\x.evt", "/x.evt"},
        {"C:/Mixed\\Seps.evt", "/mixed/seps.evt"},
        {"\\LOGS\\Old.EVT", nullptr}, // no drive
        {"C:LOGS\\Old.EVT", nullptr}, // not absolute
        {"D:\\a\\..\\b", nullptr},
        {"D:\\a\\.\\b", nullptr},
        {"D:\\a\\..", nullptr},
        {"C:\\a\\b..c\\.d", "/a/b..c/.d"},
        {"C:", nullptr},
    };
    for (const Row &r : rows) {
        std::string path;
        bool ok = elfmgr::backup_path(r.dos, &path);
        EXPECT_EQ(ok, r.path != nullptr) << r.dos;
        if (ok && r.path) {
            EXPECT_EQ(path, r.path) << r.dos;
        }
    }
}

} // namespace
