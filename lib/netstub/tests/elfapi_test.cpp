// The event-log client calls against fake event-log and registry wrappers and a fake message
// layer: the names each wrapper sees, the status mapping, the settings values and the keys
// released on every path, the message-library table, the message text of a record with its
// insertion table and bounds, and the expansion of description texts.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/ntbytes.h"
#include "core/ntstatus.h"
#include "netstub/elfapi.h"
#include "netstub/netapi32.h"
#include "netstub/winreg.h"

namespace {

// The fake libraries' texts and the calls made to them.
std::map<std::string, std::map<uint32_t, std::string>> libraries = {
    {"msobjs.dll", {{1537, "DELETE"}, {0x1234, "Object"}, {7, "seven"}}},
};
std::map<uint32_t, std::string> &msobjs = libraries["msobjs.dll"];
struct Call {
    uint32_t flags;
    std::string source;
    uint32_t id;
    uint32_t size;
};
std::vector<Call> calls;

} // namespace

// In place of the message layer: the texts above, "%%" a percent sign, %1 .. %99 taken from the
// argument array (an insertion is not read again, so a "%%n" in it stays for the expansion).
extern "C" uint32_t FormatMessage(uint32_t flags, const void *source, uint32_t msgid, uint32_t,
                                  char *buffer, uint32_t size, void *arguments) {
    calls.push_back({flags, static_cast<const char *>(source), msgid, size});
    auto lib = libraries.find(static_cast<const char *>(source));
    if (lib == libraries.end() || !lib->second.count(msgid)) {
        SetLastError(317);
        return 0;
    }
    const std::string &t = lib->second[msgid];
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '%') {
            out += t[++i]; // an escaped percent sign
        } else if (t[i] == '%' && (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) && i + 1 < t.size() &&
                   isdigit((unsigned char)t[i + 1])) {
            unsigned n = 0;
            while (i + 1 < t.size() && isdigit((unsigned char)t[i + 1]) && n < 10)
                n = n * 10 + (t[++i] - '0');
            out += static_cast<const char *const *>(arguments)[n - 1];
        } else {
            out += t[i];
        }
    }
    if (out.size() + 1 > size) {
        SetLastError(122);
        return 0;
    }
    memcpy(buffer, out.c_str(), out.size() + 1);
    return (uint32_t)out.size();
}

namespace {

std::string Expand(const char *text, uint32_t size = 2048) {
    std::vector<char> out(size + 8, '#');
    uint32_t n = ResolveDescriptionStr(text, out.data(), size);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(strlen(out.data()), n);
    EXPECT_EQ(out[size], '#'); // nothing written past the area
    return std::string(out.data(), n);
}

TEST(ResolveDescriptionStr, TokenForms) {
    struct Case {
        const char *text, *want;
    };
    const Case cases[] = {
        {"Logon%n%%1537%tdone", "Logon\nDELETE\tdone"},
        {"a\r\nb\r", "a\nb"},
        {"%%0x00000601 x", "DELETE x"}, // message 0x601 (1537): the last four digits
        {"%%0X1234", "Object"},
        {"%%0x7,", "seven,"},           // fewer than four digits: the digits there are
        {"%%0x12347", "%%0x12347"},     // the last four of five: 0x2347, which has no text
        {"%%9999 left", "%%9999 left"}, // a number without a text stays
        {"%%99999999999999 big", "%%99999999999999 big"}, // above 32 bits: left as it is
        {"%%0x", "%%0x"}, // no hex digits: the decimal number 0, which has no text
        {"%%x", "%x"},    // likewise before another character
        {"50%% off", "50% off"},
        {"%a%b", "ab"}, // a sign before another character is dropped
        {"%\rq", "q"},
        {"end%", "end"}, // a trailing sign is dropped
        {"%%7%%7", "sevenseven"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Expand(c.text), c.want) << c.text;
    EXPECT_EQ(Expand(nullptr), "");
}

TEST(ResolveDescriptionStr, AsksMsobjsForEachParameter) {
    calls.clear();
    Expand("%%1537 and %%0x0601");
    ASSERT_EQ(calls.size(), 2u);
    for (const Call &c : calls) {
        EXPECT_EQ(c.flags, 0x1AFFu);
        EXPECT_EQ(c.source, "msobjs.dll");
        EXPECT_EQ(c.size, 256u);
    }
    EXPECT_EQ(calls[0].id, 1537u);
    EXPECT_EQ(calls[1].id, 0x601u);
}

TEST(ResolveDescriptionStr, StopsAtTheWorkArea) {
    // A text reaching past the 2048-byte area: 2047 bytes and the terminator.
    std::string text(3000, 'x');
    EXPECT_EQ(Expand(text.c_str()).size(), 2047u);
    // Parameters expanding past the end are cut at the area too.
    std::string many;
    for (int i = 0; i < 400; i++)
        many += "%%1537";
    std::string got = Expand(many.c_str());
    EXPECT_EQ(got.size(), 2047u);
    EXPECT_EQ(got.substr(0, 12), "DELETEDELETE");
    // Small areas: one byte holds the terminator alone; none is not written.
    EXPECT_EQ(Expand("abc", 1), "");
    EXPECT_EQ(Expand("abc", 3), "ab");
    char none = '#';
    EXPECT_EQ(ResolveDescriptionStr("abc", &none, 0), 0u);
    EXPECT_EQ(none, '#');
}

} // namespace

// ---- Fakes in place of the frame's UNC routine and the event-log and registry wrappers -------

namespace {

struct Fake {
    std::vector<std::string> calls; // "name server-or-handle args..."
    NTSTATUS status = 0;            // what the event-log wrappers answer
    // The registry: values of the log keys by "log/value"; a step to fail with its error.
    std::map<std::string, std::vector<uint8_t>> values;
    std::map<std::string, uint32_t> types;
    std::map<std::string, uint32_t> fail;
    int open_keys = 0, imported = 0;
};
Fake fake;
ELF_HANDLE const kLog = reinterpret_cast<ELF_HANDLE>(0x1000);

std::string S(const char *text) {
    return text ? text : "(null)";
}
std::string N(uint32_t v) {
    return std::to_string(v);
}
// A counted string as the wrapper saw it: its bytes within Length (a NUL as "~"), and the two
// lengths.
std::string C(const MBSCHAR_STRING *s) {
    if (!s)
        return "(null)";
    std::string t(s->Buffer, s->Length);
    for (char &c : t)
        if (c == '\0')
            c = '~';
    return "[" + t + "]" + N(s->Length) + "/" + N(s->MaximumLength);
}

NTSTATUS Elf(const std::string &call) {
    fake.calls.push_back(call);
    return fake.status;
}

uint32_t Reg(const std::string &step) {
    fake.calls.push_back(step);
    auto it = fake.fail.find(step.substr(0, step.find(' ')));
    return it == fake.fail.end() ? 0 : it->second;
}

// Keys are the text of their path, so a call on one names it.
HKEY Key(const std::string &path) {
    return reinterpret_cast<HKEY>(lmstrdup(path.c_str()));
}
std::string Path(HKEY key) {
    return static_cast<const char *>(key);
}

} // namespace

extern "C" {

NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated) {
    *allocated = 0;
    *unc = nullptr;
    if (!server)
        return STATUS_SUCCESS;
    if (server[0] == '\\' && server[1] == '\\') {
        *unc = const_cast<char *>(server);
        return STATUS_SUCCESS;
    }
    size_t len = strlen(server);
    char *copy = static_cast<char *>(lmmalloc(len + 3));
    copy[0] = copy[1] = '\\';
    memcpy(copy + 2, server, len + 1);
    *unc = copy;
    *allocated = 1;
    return STATUS_SUCCESS;
}

void NtImpExpRecordInPlace(void *) {
    fake.imported++;
}

NTSTATUS C_ElfOpenEventLog(const char *server, const MBSCHAR_STRING *module, ELF_HANDLE *log) {
    *log = kLog;
    return Elf("Open " + S(server) + " " + C(module));
}
NTSTATUS C_ElfOpenBackupEventLog(const char *server, const MBSCHAR_STRING *file, ELF_HANDLE *log) {
    *log = kLog;
    return Elf("OpenBackup " + S(server) + " " + C(file));
}
NTSTATUS C_ElfRegisterEventSource(const char *server, const MBSCHAR_STRING *source,
                                  ELF_HANDLE *log) {
    *log = kLog;
    return Elf("Register " + S(server) + " " + C(source));
}
NTSTATUS C_ElfCloseEventLog(ELF_HANDLE log) {
    return Elf("Close " + N(log == kLog));
}
NTSTATUS C_ElfDeregisterEventSource(ELF_HANDLE log) {
    return Elf("Deregister " + N(log == kLog));
}
NTSTATUS C_ElfNumberOfRecords(ELF_HANDLE, uint32_t *count) {
    *count = 12;
    return Elf("Count");
}
NTSTATUS C_ElfOldestRecord(ELF_HANDLE, uint32_t *oldest) {
    *oldest = 3;
    return Elf("Oldest");
}
NTSTATUS C_ElfClearEventLogFile(ELF_HANDLE, const MBSCHAR_STRING *backup) {
    return Elf("Clear " + C(backup));
}
NTSTATUS C_ElfBackupEventLogFile(ELF_HANDLE, const MBSCHAR_STRING *backup) {
    return Elf("Backup " + C(backup));
}
NTSTATUS C_LogviewEventLog(ELF_HANDLE, uint32_t flags, uint32_t record, void *, uint32_t size,
                           uint32_t *read, uint32_t *needed) {
    *read = 100;
    *needed = 0;
    return Elf("Read " + N(flags) + " " + N(record) + " " + N(size));
}
NTSTATUS C_ElfReportEvent(ELF_HANDLE, uint16_t type, uint16_t category, uint32_t event_id, PSID sid,
                          uint16_t nstrings, uint32_t data_size,
                          const MBSCHAR_STRING *const *strings, void *data, uint16_t flags,
                          uint32_t *record_number, uint32_t *time_written) {
    std::string c = "Report " + N(type) + " " + N(category) + " " + N(event_id) + " " +
                    N(sid != nullptr) + " " + N(nstrings) + " " + N(data_size) + " " +
                    N(data != nullptr) + " " + N(flags) + " " + N(record_number != nullptr) +
                    N(time_written != nullptr);
    for (uint16_t i = 0; i < nstrings; i++)
        c += " " + C(strings[i]);
    return Elf(c);
}

uint32_t C_RegConnectRegistry(const char *server, HKEY predefined, HKEY *key) {
    uint32_t err =
        Reg("Connect " + S(server) + " " + N((uint32_t) reinterpret_cast<uintptr_t>(predefined)));
    if (err == 0) {
        *key = Key("HKLM");
        fake.open_keys++;
    }
    return err;
}
uint32_t C_RegOpenKeyEx(HKEY key, const char *subkey, uint32_t, uint32_t access, HKEY *out) {
    std::string step = Path(key) == "HKLM" ? "OpenEventlog" : "OpenLog";
    uint32_t err = Reg(step + " " + S(subkey) + " " + N(access));
    if (err == 0) {
        *out = Key(Path(key) == "HKLM" ? "Eventlog" : S(subkey));
        fake.open_keys++;
    }
    return err;
}
uint32_t C_RegCloseKey(HKEY key) {
    fake.calls.push_back("Close " + Path(key));
    lmfree(key);
    fake.open_keys--;
    return 0;
}
uint32_t C_RegQueryValueEx(HKEY key, const char *name, uint32_t, uint32_t *type, uint8_t *data,
                           uint32_t *size) {
    uint32_t err = Reg("Query " + S(name) + " " + N(*size));
    if (err)
        return err;
    auto it = fake.values.find(Path(key) + "/" + name);
    if (it == fake.values.end())
        return 2;
    *type = fake.types[it->first];
    if (it->second.size() > *size) {
        *size = (uint32_t)it->second.size();
        return 234;
    }
    memcpy(data, it->second.data(), it->second.size());
    *size = (uint32_t)it->second.size();
    return 0;
}
uint32_t C_RegSetValueEx(HKEY key, const char *name, uint32_t, uint32_t type, const uint8_t *data,
                         uint32_t size) {
    uint32_t err = Reg("Set " + S(name) + " " + N(type) + " " + N(size));
    if (err == 0) {
        fake.values[Path(key) + "/" + name] = std::vector<uint8_t>(data, data + size);
        fake.types[Path(key) + "/" + name] = type;
    }
    return err;
}
uint32_t C_RegFlushKey(HKEY key) {
    return Reg("Flush " + Path(key));
}

} // extern "C"

namespace {

void Reset() {
    fake = Fake();
    calls.clear();
}

std::vector<uint8_t> Dword(uint32_t v) {
    std::vector<uint8_t> b(4);
    ozkbytes::st32(b.data(), v);
    return b;
}

TEST(ElfLogCalls, NamesAndStatus) {
    Reset();
    ELF_HANDLE h = nullptr;
    EXPECT_EQ(NetElfOpenEventLog("SRV", "System", &h), 0u);
    EXPECT_EQ(h, kLog);
    EXPECT_EQ(NetElfOpenEventLog(nullptr, "Security", &h), 0u);
    EXPECT_EQ(NetElfOpenBackupEventLog("\\\\SRV", "c:\\b.evt", &h), 0u);
    // The source name of a registration goes without its NUL.
    EXPECT_EQ(NetElfRegisterEventSource("SRV", "OzkSrc", &h), 0u);
    EXPECT_EQ(NetElfCloseEventLog(kLog), 0u);
    EXPECT_EQ(NetElfDeregisterEventSource(kLog), 0u);
    const std::vector<std::string> want = {
        "Open \\\\SRV [System~]7/7",
        "Open (null) [Security~]9/9",
        "OpenBackup \\\\SRV [c:\\b.evt~]9/9",
        "Register \\\\SRV [OzkSrc]6/7",
        "Close 1",
        "Deregister 1",
    };
    EXPECT_EQ(fake.calls, want);
    uint32_t n = 0;
    EXPECT_EQ(NetElfGetNumberOfEventLogRecords(kLog, &n), 0u);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(NetElfGetOldestEventLogRecordNumber(kLog, &n), 0u);
    EXPECT_EQ(n, 3u);
    uint8_t buf[128];
    uint32_t read = 0, needed = 0;
    EXPECT_EQ(NetLogviewEventLog(kLog, 0x5, 9, buf, sizeof buf, &read, &needed), 0u);
    EXPECT_EQ(fake.calls.back(), "Read 5 9 128");
    EXPECT_EQ(read, 100u);

    // The wrappers' NT status comes back mapped; arguments that cannot be sent send nothing.
    struct Case {
        NTSTATUS status;
        uint32_t want;
    };
    for (Case c : {Case{0xC0000022u, 5u}, Case{0xC0000034u, 2u}, Case{0xC0000023u, 2123u}}) {
        fake.status = c.status;
        EXPECT_EQ(NetElfOpenEventLog("SRV", "System", &h), c.want) << std::hex << c.status;
        EXPECT_EQ(NetElfClearEventLog(kLog, nullptr), c.want);
        EXPECT_EQ(NetElfGetNumberOfEventLogRecords(kLog, &n), c.want);
    }
    fake.status = 0;
    size_t sent = fake.calls.size();
    EXPECT_EQ(NetElfOpenEventLog("SRV", "System", nullptr), 87u);
    EXPECT_EQ(NetElfOpenEventLog("SRV", nullptr, &h), 87u);
    EXPECT_EQ(h, nullptr);
    std::string huge(70000, 'x');
    EXPECT_EQ(NetElfOpenBackupEventLog("SRV", huge.c_str(), &h), 87u);
    EXPECT_EQ(NetElfBackupEventLog(kLog, nullptr), 87u);
    EXPECT_EQ(fake.calls.size(), sent);
}

TEST(ElfLogCalls, BackupClearAndReport) {
    Reset();
    EXPECT_EQ(NetElfBackupEventLog(kLog, "c:\\tmp\\x.evt"), 0u);
    fake.status = 0x40000000u; // the file exists
    EXPECT_EQ(NetElfBackupEventLog(kLog, "c:\\tmp\\x.evt"), 80u);
    fake.status = 0;
    EXPECT_EQ(NetElfClearEventLog(kLog, nullptr), 0u);
    EXPECT_EQ(NetElfClearEventLog(kLog, "c:\\k.evt"), 0u);
    const char *strings[] = {"one", "", "three"};
    int data = 5;
    EXPECT_EQ(NetElfReportEvent(kLog, 4, 2, 0x4000000A, nullptr, 3, 4, strings, &data), 0u);
    EXPECT_EQ(NetElfReportEvent(kLog, 1, 0, 7, nullptr, 0, 0, nullptr, nullptr), 0u);
    const std::vector<std::string> want = {
        "Backup [c:\\tmp\\x.evt~]13/13",
        "Backup [c:\\tmp\\x.evt~]13/13",
        "Clear (null)",
        "Clear [c:\\k.evt~]9/9",
        // Each string counted with its NUL; the flags and the two outputs are zero.
        "Report 4 2 1073741834 0 3 4 1 0 00 [one~]4/4 [~]1/1 [three~]6/6",
        "Report 1 0 7 0 0 0 0 0 00",
    };
    EXPECT_EQ(fake.calls, want);
    EXPECT_EQ(NetElfReportEvent(kLog, 4, 0, 7, nullptr, 2, 0, nullptr, nullptr), 87u);
    EXPECT_EQ(fake.calls.size(), want.size());
}

TEST(ElfSettings, GetReadsBothValues) {
    Reset();
    fake.values["System/Maxsize"] = Dword(0x80000);
    fake.values["System/Retention"] = Dword(604800);
    uint8_t *buf = nullptr;
    ASSERT_EQ(NetElfEventLogGetInfo("SRV", "System", 1, &buf), 0u);
    ASSERT_NE(buf, nullptr);
    auto *info = reinterpret_cast<EVENTLOG_INFO_1 *>(buf);
    EXPECT_EQ(info->MaxSize, 0x80000u);
    EXPECT_EQ(info->Retention, 604800u);
    lmfree(buf);
    const std::vector<std::string> want = {
        "Connect \\\\SRV 2147483650",
        "OpenEventlog System\\CurrentControlSet\\Services\\Eventlog 9",
        "OpenLog System 9",
        "Query Maxsize 4",
        "Query Retention 4",
        "Close System",
        "Close Eventlog",
        "Close HKLM",
    };
    EXPECT_EQ(fake.calls, want);
    EXPECT_EQ(fake.open_keys, 0);
}

TEST(ElfSettings, GetFailuresGiveNoRecord) {
    struct Case {
        const char *what;
        std::string fail;         // a step that fails with 5
        bool retention, oversize; // values present and their form
        uint32_t want;
    };
    const Case cases[] = {
        {"connect", "Connect", true, false, 5}, {"Eventlog key", "OpenEventlog", true, false, 5},
        {"log key", "OpenLog", true, false, 5}, {"query", "Query", true, false, 5},
        {"no Retention", "", false, false, 2},  {"an 8-byte Retention", "", true, true, 234},
    };
    for (const Case &c : cases) {
        Reset();
        if (!c.fail.empty())
            fake.fail[c.fail] = 5;
        fake.values["Security/Maxsize"] = Dword(1);
        if (c.retention)
            fake.values["Security/Retention"] = c.oversize ? std::vector<uint8_t>(8, 1) : Dword(2);
        uint8_t *buf = reinterpret_cast<uint8_t *>(&fake);
        EXPECT_EQ(NetElfEventLogGetInfo("SRV", "Security", 1, &buf), c.want) << c.what;
        EXPECT_EQ(buf, nullptr) << c.what;
        EXPECT_EQ(fake.open_keys, 0) << c.what;
    }
    // A 2-byte value is refused rather than half read.
    Reset();
    fake.values["System/Maxsize"] = {1, 2};
    fake.values["System/Retention"] = Dword(2);
    uint8_t *buf = nullptr;
    EXPECT_EQ(NetElfEventLogGetInfo(nullptr, "System", 1, &buf), 13u);
    EXPECT_EQ(buf, nullptr);
    // Level 0 is refused before any traffic.
    Reset();
    EXPECT_EQ(NetElfEventLogGetInfo("SRV", "System", 0, &buf), 124u);
    EXPECT_EQ(NetElfEventLogSetInfo("SRV", "System", 0, buf), 124u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(ElfSettings, SetWritesDwordsAndFlushes) {
    Reset();
    EVENTLOG_INFO_1 info{0x100000, 86400};
    ASSERT_EQ(NetElfEventLogSetInfo("SRV", "Application", 1, reinterpret_cast<uint8_t *>(&info)),
              0u);
    const std::vector<std::string> want = {
        "Connect \\\\SRV 2147483650",
        "OpenEventlog System\\CurrentControlSet\\Services\\Eventlog 8",
        "OpenLog Application 2",
        "Set Maxsize 4 4",
        "Set Retention 4 4",
        "Flush Application",
        "Close Application",
        "Close Eventlog",
        "Close HKLM",
    };
    EXPECT_EQ(fake.calls, want);
    EXPECT_EQ(fake.values["Application/Maxsize"], Dword(0x100000));
    EXPECT_EQ(fake.values["Application/Retention"], Dword(86400));
    for (const char *step : {"Connect", "OpenEventlog", "OpenLog", "Set", "Flush"}) {
        Reset();
        fake.fail[step] = 1018;
        EXPECT_EQ(
            NetElfEventLogSetInfo("SRV", "Application", 1, reinterpret_cast<uint8_t *>(&info)),
            1018u)
            << step;
        EXPECT_EQ(fake.open_keys, 0) << step;
    }
}

TEST(ElfDetail, LibraryTable) {
    struct Case {
        const char *log, *source, *want;
    };
    const Case cases[] = {
        {"Security", "Security", "msaudite.dll"},
        {"security", "anything", "msaudite.dll"},
        {"System", "SERVER", "netmsg.dll"},
        {"SYSTEM", "Workstation", "netmsg.dll"},
        {"System", "netlogon", "netmsg.dll"},
        {"System", "Alerter", "netmsg.dll"},
        {"System", "EventLog", "alertraise.dll"},
        {"System", "bRoWsEr", "alertraise.dll"},
        {"System", "Print", "localspl.dll"},
        {"System", "Rdr", nullptr},
        {"System", "", nullptr},
        {"Application", "Rdr", "netmsg.dll"},
        {"Other", "SERVER", "netmsg.dll"},
        {nullptr, "x", "netmsg.dll"},
    };
    for (const Case &c : cases) {
        void *detail = nullptr;
        ASSERT_EQ(NetElfOpenEventLogDetail(c.log, &detail), 0u);
        const char *got = ElfMessageLibrary(ozkbytes::ld16(detail), c.source);
        EXPECT_STREQ(got, c.want) << S(c.log) << " " << c.source;
        NetElfCloseEventLogDetail(&detail);
        EXPECT_EQ(detail, nullptr);
    }
}

// An event record in the read layout: the fixed part, the source, the computer, the strings.
std::vector<uint8_t> Record(uint32_t id, const char *source, std::vector<std::string> strings) {
    std::vector<uint8_t> r(56);
    auto put = [&](const std::string &t) { r.insert(r.end(), t.begin(), t.end()), r.push_back(0); };
    put(source);
    put("TESTSRV");
    uint32_t offset = (uint32_t)r.size();
    for (const std::string &s : strings)
        put(s);
    while (r.size() % 4)
        r.push_back(0);
    r.resize(r.size() + 4);
    ozkbytes::st32(r.data(), (uint32_t)r.size());
    ozkbytes::st32(r.data() + 20, id);
    ozkbytes::st16(r.data() + 26, (uint16_t)strings.size());
    ozkbytes::st32(r.data() + 36, offset);
    ozkbytes::st32(r.data() + r.size() - 4, (uint32_t)r.size());
    return r;
}

struct Detail {
    uint32_t rc, length, full;
    std::string text; // the bytes written, up to length
};

Detail Describe(const char *log, std::vector<uint8_t> record, uint32_t size = 512) {
    void *detail = nullptr;
    EXPECT_EQ(NetElfOpenEventLogDetail(log, &detail), 0u);
    std::vector<char> buf(size + 1, '#');
    Detail d{};
    d.length = d.full = 0xEEEE;
    d.rc = NetLogviewEventLogDetail(detail, record.data(), buf.data(), size, nullptr, &d.length,
                                    &d.full);
    EXPECT_EQ(buf[size], '#'); // nothing past the caller's size
    if (d.rc == 0)
        d.text.assign(buf.data(), d.length);
    else
        EXPECT_EQ(buf[0], '#'); // nothing written on a failure
    NetElfCloseEventLogDetail(&detail);
    return d;
}

TEST(ElfDetail, TextsByLogAndSource) {
    Reset();
    libraries["netmsg.dll"] = {{3100, "The server's %1 failed with %2."}};
    libraries["msaudite.dll"] = {{560, "Object Open:%n%tAccesses:%t%2 on %1"}};
    libraries["alertraise.dll"] = {{3, "The %1 program reported: %2"}};
    libraries["qvumsg.dll"] = {{9, "fallback %1"}};
    struct Case {
        const char *log, *source;
        uint32_t id;
        std::vector<std::string> strings;
        uint32_t rc;
        std::string text;
    };
    const Case cases[] = {
        {"System", "SERVER", 3100, {"pipe", "5"}, 0, "The server's pipe failed with 5."},
        {"Security",
         "Security",
         560,
         {"f.txt", "%%1537"},
         0,
         "Object Open:\n\tAccesses:\tDELETE on f.txt"},
        {"System", "Browser", 3, {"brw", "master"}, 0, "The brw program reported: master"},
        {"System", "BROWSER", 3, {"b", "m"}, 0, "The b program reported: m"},
        // The first library without the text: qvumsg.dll's.
        {"System", "Server", 9, {"x"}, 0, "fallback x"},
        // Application texts are not expanded.
        {"Application",
         "Replicator",
         3100,
         {"%%1537", "%n"},
         0,
         "The server's %%1537 failed with %n."},
        {"System", "Rdr", 3100, {}, 123, ""},
        {"System", "SERVER", 4444, {}, 317, ""}, // in neither library: the last error
    };
    for (const Case &c : cases) {
        calls.clear();
        Detail d = Describe(c.log, Record(c.id, c.source, c.strings));
        EXPECT_EQ(d.rc, c.rc) << c.log << " " << c.source;
        EXPECT_EQ(d.text, c.text) << c.log << " " << c.source;
        if (c.rc == 0) {
            EXPECT_EQ(d.length, c.text.size());
            EXPECT_EQ(d.full, c.text.size());
            EXPECT_EQ(calls[0].flags, 0x38FFu);
            EXPECT_EQ(calls[0].id, c.id);
        }
    }
    EXPECT_GT(fake.imported, 0);
}

TEST(ElfDetail, InsertionTable) {
    Reset();
    libraries["netmsg.dll"] = {{1, "[%1|%2|%5]"}, {2, "[%19|%20|%21|%99]"}};
    // Two strings and a text naming the fifth: an empty insertion, never a read past the table.
    EXPECT_EQ(Describe("System", Record(1, "SERVER", {"a", "b"})).text, "[a|b|]");
    // Twenty-five strings: the first twenty are used.
    std::vector<std::string> many;
    for (int i = 1; i <= 25; i++)
        many.push_back("s" + std::to_string(i));
    EXPECT_EQ(Describe("System", Record(2, "SERVER", many)).text, "[s19|s20||]");
}

TEST(ElfDetail, BufferSizes) {
    Reset();
    libraries["msaudite.dll"] = {{1, "%1%1%1%1 forty byte text"}};
    // 24 bytes of DELETE and 16 more: a 40-byte text.
    const std::vector<std::string> access = {"%%1537"};
    Detail d = Describe("Security", Record(1, "Security", access), 10);
    EXPECT_EQ(d.rc, 0u);
    EXPECT_EQ(d.length, 10u);
    EXPECT_EQ(d.full, 40u);
    EXPECT_EQ(d.text, "DELETEDELE");
    d = Describe("Security", Record(1, "Security", access), 40);
    EXPECT_EQ(d.length, 40u);
    EXPECT_EQ(d.full, 40u);
    d = Describe("Security", Record(1, "Security", access), 41);
    EXPECT_EQ(d.length, 40u);
    EXPECT_EQ(d.text, "DELETEDELETEDELETEDELETE forty byte text");
    // The formatting is not cut by a small buffer: the text's own library gives it, and the
    // fallback library is not asked.
    libraries["qvumsg.dll"] = {{1, "wrong"}};
    calls.clear();
    d = Describe("Security", Record(1, "Security", access), 4);
    EXPECT_EQ(d.text, "DELE");
    EXPECT_EQ(calls[0].source, "msaudite.dll");
    EXPECT_EQ(calls[0].size, 2048u);
    for (const Call &c : calls)
        EXPECT_NE(c.source, "qvumsg.dll");
}

TEST(ElfDetail, MalformedRecords) {
    Reset();
    libraries["netmsg.dll"] = {{1, "%1"}};
    std::vector<uint8_t> good = Record(1, "SERVER", {"a", "b"});
    ASSERT_EQ(Describe("System", good).rc, 0u);
    struct Case {
        const char *what;
        uint32_t at, value; // a 32-bit field changed
        bool word;          // or a 16-bit one
    };
    uint32_t len = (uint32_t)good.size();
    const Case cases[] = {
        {"length below the fixed part", 0, 55, false},
        {"length ending inside the source", 0, 58, false},
        {"string offset inside the fixed part", 36, 20, false},
        {"string offset past the length", 36, len + 1, false},
        {"more strings than the record holds", 26, 200, true},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> r = good;
        if (c.word)
            ozkbytes::st16(r.data() + c.at, (uint16_t)c.value);
        else
            ozkbytes::st32(r.data() + c.at, c.value);
        EXPECT_EQ(Describe("System", r).rc, 2140u) << c.what;
    }
    // The last string without its NUL inside the length.
    std::vector<uint8_t> r = Record(1, "SERVER", {"abc"});
    uint32_t offset = ozkbytes::ld32(r.data() + 36);
    ozkbytes::st32(r.data(), offset + 3);
    EXPECT_EQ(Describe("System", r).rc, 2140u);
}

} // namespace
