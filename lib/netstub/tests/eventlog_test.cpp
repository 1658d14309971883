// The event log client against a fake eventlog server on the loopback: the registry module of an
// open, the read flags refused before anything is sent, the strings and the computer name of a
// report, an empty source name, and the mapped status of an unreachable server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/netbios.h"
#include "netloop.h"
#include "netstub/eventlog.h"
#include "netstub/netstub.h"
#include "rpcifs/eventlog.h"

namespace {

using namespace eventlog;

// ---- The fake server ---------------------------------------------------------------------------

int Log;
std::string SentModule, SentRegModule, SentComputer;
std::vector<std::string> SentStrings;
bool SentNullStrings, SentSourceBuffer;
uint32_t SentSourceLength, SentFlags, SentTime, ReadReply;

std::string narrow(const UNICODE_STRING *s) {
    std::string out;
    for (uint32_t i = 0; s && s->Buffer && i < s->Length / 2u; i++)
        out.push_back((char)s->Buffer[i]);
    return out;
}
std::string text(const MBSCHAR_STRING *s) {
    return s && s->Buffer ? std::string(s->Buffer, s->Length) : std::string();
}

uint32_t m_open(char *, MBSCHAR_STRING *module, MBSCHAR_STRING *reg_module, uint32_t major,
                uint32_t minor, void **log) {
    SentModule = text(module);
    SentRegModule = text(reg_module);
    *log = &Log;
    return major == 1 && minor == 1 ? 0 : 0xC000000D;
}
uint32_t m_register(uint16_t *, UNICODE_STRING *module, UNICODE_STRING *, uint32_t, uint32_t,
                    void **log) {
    SentSourceLength = module->Length;
    SentSourceBuffer = module->Buffer != nullptr;
    *log = &Log;
    return 0;
}
uint32_t m_close(void **log) {
    *log = nullptr;
    return 0;
}
uint32_t m_read(void *, uint32_t flags, uint32_t, uint32_t size, unsigned char *buffer,
                uint32_t *read, uint32_t *needed) {
    SentFlags = flags;
    if (size < 8) {
        *read = 0;
        *needed = 8;
        return 0xC0000023;
    }
    memcpy(buffer, "RECORD!", 8);
    *read = ReadReply;
    *needed = 0;
    return 0;
}
uint32_t m_report(void *, uint32_t time, uint16_t, uint16_t, uint32_t, uint16_t nstrings, uint32_t,
                  UNICODE_STRING *computer, SID *, UNICODE_STRING **strings, unsigned char *,
                  uint16_t, uint32_t *, uint32_t *) {
    SentTime = time;
    SentComputer = narrow(computer);
    SentNullStrings = strings == nullptr;
    SentStrings.clear();
    for (uint16_t i = 0; strings && i < nstrings; i++)
        SentStrings.push_back(narrow(strings[i]));
    return 0;
}

ndrstub::Server &server() {
    using ndrstub::manager;
    static ndrstub::Server s(eventlog::stubs(), eventlog::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(OperationCount);
        m[ElfrOpenELA_op] = manager<m_open>;
        m[ElfrRegisterEventSourceW_op] = manager<m_register>;
        m[ElfrCloseEL_op] = manager<m_close>;
        m[ElfrDeregisterEventSource_op] = manager<m_close>;
        m[ElfrReadELA_op] = manager<m_read>;
        m[ElfrReportEventW_op] = manager<m_report>;
        return m;
    }());
    return s;
}

MBSCHAR_STRING counted(const char *t) {
    return {(uint16_t)strlen(t), (uint16_t)(strlen(t) + 1), const_cast<char *>(t)};
}

struct EventlogClient : ::testing::Test {
    void SetUp() override {
        netstub_test_binding("eventlog", "ncacn_ip_tcp:127.0.0.1[1]");
        ReadReply = 8;
    }
    void TearDown() override { netstub_test_binding("eventlog", nullptr); }
};

TEST_F(EventlogClient, OpenNamesApplicationAndReadChecksItsFlags) {
    netloop::Use use(server());
    netloop::in_task([] {
        MBSCHAR_STRING module = counted("System");
        ELF_HANDLE log = nullptr;
        ASSERT_EQ(C_ElfOpenEventLog("\\\\TESTSRV", &module, &log), 0u);
        EXPECT_EQ(SentModule, "System");
        EXPECT_EQ(SentRegModule, "Application");
        ASSERT_NE(log, nullptr);

        char buf[16];
        uint32_t read = 0, needed = 0;
        ASSERT_EQ(C_LogviewEventLog(log, 0x5, 0, buf, sizeof buf, &read, &needed), 0u);
        EXPECT_EQ(SentFlags, 0x5u);
        EXPECT_EQ(read, 8u);
        EXPECT_STREQ(buf, "RECORD!");
        // Too small: the server's status and minimum come back unchanged.
        EXPECT_EQ(C_LogviewEventLog(log, 0xA, 3, buf, 4, &read, &needed), 0xC0000023u);
        EXPECT_EQ(needed, 8u);

        int before = netloop::total_calls();
        for (uint32_t flags : {0x3u, 0x4u, 0xCu, 0x1u, 0x0u, 0xFu})
            EXPECT_EQ(C_LogviewEventLog(log, flags, 0, buf, sizeof buf, &read, &needed),
                      0xC000000Du)
                << flags;
        EXPECT_EQ(C_LogviewEventLog(log, 0x5, 0, nullptr, sizeof buf, &read, &needed), 0xC000000Du);
        EXPECT_EQ(C_LogviewEventLog(log, 0x5, 0, buf, sizeof buf, nullptr, &needed), 0xC000000Du);
        EXPECT_EQ(C_ElfOpenEventLog("\\\\TESTSRV", &module, nullptr), 0xC000000Du);
        EXPECT_EQ(C_ElfNumberOfRecords(log, nullptr), 0xC000000Du);
        EXPECT_EQ(netloop::total_calls(), before);

        // A reply claiming more bytes than the buffer holds is not passed on.
        ReadReply = 200;
        EXPECT_NE(C_LogviewEventLog(log, 0x5, 0, buf, sizeof buf, &read, &needed), 0u);
        EXPECT_EQ(read, 0u);

        ELF_HANDLE copy = log;
        EXPECT_EQ(C_ElfCloseEventLog(log), 0u);
        EXPECT_EQ(log, copy);
    });
}

TEST_F(EventlogClient, ReportSendsItsStringsAndThisMachinesName) {
    netloop::Use use(server());
    netloop::in_task([] {
        MBSCHAR_STRING source = counted("Spooler");
        ELF_HANDLE log = nullptr;
        ASSERT_EQ(C_ElfRegisterEventSource("\\\\OTHER", &source, &log), 0u);
        EXPECT_EQ(SentSourceLength, 14u);

        uint32_t record = 0, written = 0;
        ASSERT_EQ(C_ElfReportEvent(log, 1, 0, 3001, nullptr, 0, 0, nullptr, nullptr, 0, &record,
                                   &written),
                  0u);
        EXPECT_TRUE(SentNullStrings);
        EXPECT_EQ(SentComputer, getozkname());
        EXPECT_NE(SentTime, 0u);

        MBSCHAR_STRING a = counted("first"), b = counted("second");
        const MBSCHAR_STRING *strings[] = {&a, &b};
        ASSERT_EQ(C_ElfReportEvent(log, 1, 0, 3001, nullptr, 2, 0, strings, nullptr, 0, &record,
                                   &written),
                  0u);
        EXPECT_FALSE(SentNullStrings);
        EXPECT_EQ(SentStrings, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(C_ElfDeregisterEventSource(log), 0u);

        // An empty source: length 0 and no buffer.
        MBSCHAR_STRING empty = counted("");
        ASSERT_EQ(C_ElfRegisterEventSource("\\\\OTHER", &empty, &log), 0u);
        EXPECT_EQ(SentSourceLength, 0u);
        EXPECT_FALSE(SentSourceBuffer);
        C_ElfDeregisterEventSource(log);
    });
}

TEST_F(EventlogClient, UnreachableServerLeavesTheHandleNull) {
    MBSCHAR_STRING module = counted("System");
    ELF_HANDLE log = &Log;
    EXPECT_EQ(C_ElfOpenEventLog("\\\\TESTSRV", &module, &log), 0xC0020017u);
    EXPECT_EQ(log, nullptr);
}

} // namespace
