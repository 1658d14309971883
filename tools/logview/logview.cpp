// logview: shows the records of the System, Security or Application event log, newest or oldest
// first, as one summary line each or as a detailed block with the expanded message text, and
// clears a log. Records come from the log file through the event-log calls and are untrusted:
// every length and offset is checked against the record before it is used.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/messages.h"
#include "core/ntbytes.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "netstub/elfapi.h"
#include "netstub/netapibuf.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/regparm.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

#include "logfmt.h"

namespace {

enum LogKind { kSystem, kSecurity, kApplication };

struct LogName {
    const char *name, *file;
};
const LogName kLogs[3] = {
    {"System", "sysevent.evt"}, {"Security", "secevent.evt"}, {"Application", "appevent.evt"}};

constexpr uint32_t kBufferSize = 16384;
constexpr uint32_t kDescLimit = 2044; // insertion strings past this are left off
constexpr uint32_t kPolicyAccess = 0x800;

const char *prog = "logview";
LogKind kind = kSystem;
const char *logname = nullptr; // as typed
bool detailed = false;
LSAPR_HANDLE policy = nullptr;
// The event identifier's text: five digits (identifiers up to 65535) and the NUL.
constexpr size_t kEventTextSize = 6;
char *event_text = nullptr;

[[noreturn]] void usage() {
    fprintf(stderr, "\nusage: %s [ -od | -cy ] logname\n", prog);
    fputs("\t-o\tdisplay oldest record first\n"
          "\t-d\tdisplay detailed information for each record\n"
          "\t-c\tclear the selected logfile \n"
          "\t-y\tuse with -c to clear a logfile without prompting\n"
          "\t\tthe user for confirmation\n"
          "where logname is one of system, security or application\n"
          "and 'display' and 'clear' are mutually exclusive.\n"
          "\n",
          stderr);
    exit(1);
}

// ---- Clearing -------------------------------------------------------------------------------

// The running server's log is cleared through its event-log service, as the caller's saved
// network logon. No backup name is passed: a name such as "c:\dev\null" names a file that
// exists, which the service refuses, and the log would stay as it was.
int clear_running() {
    OZKLogonContinue();
    ELF_HANDLE log = nullptr;
    if (NetElfOpenEventLog(nullptr, kLogs[kind].name, &log) != 0) {
        fprintf(stderr, "Failed to open the %s logfile\n", logname);
        return 1;
    }
    uint32_t cleared = NetElfClearEventLog(log, nullptr);
    if (NetElfCloseEventLog(log) != 0) {
        fprintf(stderr, "Failed to close the %s logfile\n", logname);
        return 1;
    }
    if (cleared != 0) {
        fprintf(stderr, "Failed to clear the %s logfile\n", logname);
        return 1;
    }
    fprintf(stderr, "Cleared the %s logfile successfully.\n", logname);
    return 0;
}

int clear_log(bool ask) {
    if (ask) {
        printf("This operation is irreversible. Clear the %s logfile (yes/no)? ", logname);
        fflush(stdout);
        int ch = getchar();
        for (int c = ch; c != '\n' && c != EOF;)
            c = getchar();
        if (ch != 'y' && ch != 'Y') {
            printf("The %s logfile is not cleared\n", logname);
            return 1;
        }
    }
    printf("Clearing the %s logfile....\n", logname);
    fflush(stdout);
    hold_signals(1); // to the end
    if (Shmem_attach() == 0)
        return clear_running();
    std::string path = std::string(getozkpath()) + "/logs/" + kLogs[kind].file;
    if (access(path.c_str(), F_OK) != 0) {
        fprintf(stderr, "The %s logfile has been cleared already.\n", logname);
        return 0;
    }
    if (unlink(path.c_str()) != 0) {
        fprintf(stderr, "Failed to clear the %s logfile.\n", logname);
        return 1;
    }
    fprintf(stderr, "Cleared the %s logfile successfully.\n", logname);
    return 0;
}

// ---- One record -----------------------------------------------------------------------------

const char *type_text(uint16_t type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
        return "Audit Failure";
    default:
        return "Unknown";
    }
}

const char *category_text(uint16_t category) {
    static const char *const names[8] = {"",
                                         "System Event",
                                         "Logon/Logoff",
                                         "Object Access",
                                         "Privilege use",
                                         "Detailed Tracking",
                                         "Policy Change",
                                         "Account Management"};
    if (kind != kSecurity)
        return "None";
    return category < 8 ? names[category] : "";
}

// The SID as the security library writes it ("S-1-5-21-...").
std::string sid_text(const uint8_t *sid) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f)
        return "?";
    DisplaySid(f, (PSID)sid);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

// The account name of the record's SID; a SID that is not translated (a deleted or foreign
// account) shows as its text, so that its records stay in the listing.
std::string user_text(const EventRecord &rec) {
    if (kind != kSecurity || !policy || !rec.sid)
        return "N/A";
    LSAPR_SID_INFORMATION si{(PSID)rec.sid};
    LSAPR_SID_ENUM_BUFFER in{1, &si};
    LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
    LSAPR_TRANSLATED_NAMES out{0, nullptr};
    uint32_t mapped = 0;
    hold_signals(1);
    NTSTATUS st = VorSamrLookupSids(policy, &in, &refs, &out, 1, &mapped);
    hold_signals(0);
    std::string name;
    if (st == 0 && mapped == 1 && out.Names && out.Entries == 1) {
        const LSAPR_TRANSLATED_NAME &t = out.Names[0];
        if (t.Use != 8 && t.Use != 6 && t.Name.Buffer && t.Name.Length)
            name.assign(t.Name.Buffer, t.Name.Length);
    }
    if (out.Names) {
        for (uint32_t i = 0; i < out.Entries; i++)
            lmfree(out.Names[i].Name.Buffer);
        lmfree(out.Names);
    }
    if (refs) {
        for (uint32_t i = 0; i < refs->Entries; i++) {
            lmfree(refs->Domains[i].Name.Buffer);
            lmfree(refs->Domains[i].Sid);
        }
        lmfree(refs->Domains);
        lmfree(refs);
    }
    return name.empty() ? sid_text(rec.sid) : name;
}

// The message library of a record by its log and source, or null.
const char *library(const EventRecord &rec) {
    const char *s = rec.source.c_str();
    switch (kind) {
    case kApplication:
        return strcasecmp(s, "Replicator") == 0 ? "netmsg.dll" : "qvumsg.dll";
    case kSecurity:
        return strcasecmp(s, "Security") == 0 ? "msaudite.dll" : nullptr;
    case kSystem:
        for (const char *n : {"SERVER", "WORKSTATION", "NETLOGON", "ALERTER"})
            if (strcasecmp(s, n) == 0)
                return "netmsg.dll";
        if (strcasecmp(s, "Wins") == 0)
            return "winsevnt.dll";
        if (strcasecmp(s, "Print") == 0)
            return "localspl.dll";
        if (strcasecmp(s, "SAM") == 0)
            return "qvumsg.dll";
        return "alertraise.dll";
    }
    return nullptr;
}

std::string description(const EventRecord &rec, const std::string &event) {
    std::string d = logfmt_message(library(rec), rec.event_id, rec.strings);
    if (d.empty() && kind == kSystem && strcasecmp(rec.source.c_str(), "Browser") == 0)
        d = logfmt_message("netmsg.dll", rec.event_id, rec.strings);
    if (d.empty())
        d = logfmt_message("qvumsg.dll", rec.event_id, rec.strings);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r' || d.back() == ' '))
        d.pop_back();
    if (!d.empty())
        return kind == kApplication ? d : logfmt_expand(d);
    d = "The description for Event ID (" + event + ") in Source (" + rec.source +
        ") could not be found. It contains the following insertion string(s):";
    for (const std::string &s : rec.strings) {
        if (d.size() + 1 + s.size() + 1 > kDescLimit)
            break;
        d += " " + s + ",";
    }
    if (!d.empty() && d.back() == ',')
        d.back() = '.';
    return d;
}

// "DESCRIPTION: " and the text, a line longer than 80 columns (the first counting the label)
// joined with the next and broken at its last blank within the limit.
void print_description(std::string d) {
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r'))
        d.pop_back();
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t nl = d.find('\n', start);
        lines.push_back(d.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    fputs("DESCRIPTION: ", stdout);
    size_t next = 1;
    std::string cur = lines[0];
    size_t limit = 80 - 13;
    for (;;) {
        size_t blank = cur.size() > limit ? cur.rfind(' ', limit) : std::string::npos;
        if (cur.size() > limit && blank != std::string::npos) {
            printf("%s\n", cur.substr(0, blank).c_str());
            cur = cur.substr(blank + 1);
            if (next < lines.size() && !lines[next].empty())
                cur += " " + lines[next++];
        } else {
            printf("%s\n", cur.c_str());
            if (next >= lines.size())
                break;
            cur = lines[next++];
        }
        limit = 80;
    }
}

void print_data(const EventRecord &rec) {
    fputs("DATA:\t", stdout);
    for (uint32_t at = 0; at < rec.data_length; at += 16) {
        uint32_t n = rec.data_length - at < 16 ? rec.data_length - at : 16;
        for (uint32_t i = 0; i < n; i++)
            printf("%02X ", rec.data[at + i]);
        for (uint32_t i = n; i < 16; i++)
            fputs("   ", stdout);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t c = rec.data[at + i];
            putchar(c >= ' ' && c <= '~' ? c : '.');
        }
        fputs("\n\t", stdout);
    }
    putchar('\n');
}

void show(const uint8_t *r, uint32_t len) {
    EventRecord rec;
    logfmt_parse(r, len, &rec);
    time_t t = (time_t)rec.written;
    struct tm lt;
    localtime_r(&t, &lt);
    char date[64] = "", clock[64] = "", ampm[16] = "";
    strftime(date, sizeof date, "%x", &lt);
    strftime(clock, sizeof clock - sizeof ampm, "%I:%M:%S", &lt);
    strftime(ampm, sizeof ampm, "%p", &lt);
    strcat(clock, ampm);
    snprintf(event_text, kEventTextSize, "%u", (unsigned)(rec.event_id & 0xFFFF));
    std::string event = event_text;
    std::string user = user_text(rec);
    const char *type = type_text(rec.type);
    if (!detailed) {
        printf("%-10.8s%-12.10s%-17.15s%-20.18s%-7.5s%-14s\n", date, clock, rec.source.c_str(),
               type, event.c_str(), user.c_str());
        return;
    }
    const char *f = "\t%-10.9s%-20.19s%-10.9s%-20.19s\n";
    printf("%s\n", std::string(80, '-').c_str());
    printf(f, "DATE:", date, "EVENT ID:", event.c_str());
    printf(f, "TIME:", clock, "SOURCE:", rec.source.c_str());
    printf(f, "USER:", user.c_str(), "TYPE:", type);
    printf(f, "COMPUTER:", rec.computer.c_str(), "CATEGORY:", category_text(rec.category));
    putchar('\n');
    print_description(description(rec, event));
    print_data(rec);
}

// ---- Display --------------------------------------------------------------------------------

int display(bool oldest) {
    event_text = (char *)lmmalloc(kEventTextSize);
    if (!event_text) {
        printf("Fail to allocate memory for Event ID!\n");
        return 0;
    }
    bool private_block = false;
    hold_signals(1);
    bool shared = Shmem_attach() == 0;
    hold_signals(0);
    VapfUseSharedMemoryLocking = shared ? 1 : 0;
    hold_signals(1);
    NTSTATUS st;
    if (!shared) {
        if (regparm_private_init() != 0)
            printf("Both Attach Memory and Init Registry Failed!\n");
        else
            private_block = true;
        st = SamIInitialize(0);
    } else {
        st = SamIInitialize(1);
    }
    hold_signals(0);
    if ((int32_t)st < 0) {
        printf(shared ? "Fail on SamInitialize(TRUE)\n" : "Fail on SamInitialize(FALSE)\n");
        return 0;
    }
    hold_signals(1);
    AdtInitialize(shared ? Scnts : nullptr, 0);
    st = AclOpen(0);
    hold_signals(0);
    if (st != 0)
        return 1;
    ELF_LOG_HANDLE *h = nullptr;
    uint32_t count = 0;
    hold_signals(1);
    st = AdtOpenEL(nullptr, kLogs[kind].name, nullptr, 1, 1, &h, 1);
    if (st == 0)
        AdtNumberOfRecords(h, &count);
    hold_signals(0);
    if (st != 0) {
        fprintf(stderr, "Failed to open the %s logfile: 0x%08X\n", logname, (unsigned)st);
        return 1;
    }
    uint8_t *buf = (uint8_t *)lmmalloc(kBufferSize);
    if (!buf) {
        printf("Fail to allocate memory for records!\n");
        return 0;
    }
    if (!detailed) {
        std::string dashes(80, '-');
        printf("\n%s\n", dashes.c_str());
        printf("%-10.8s%-12.10s%-17.15s%-20.18s%-7.5s%-14s\n", "DATE", "TIME", "SOURCE", "TYPE",
               "EVENT", "USER");
        printf("%s\n", dashes.c_str());
    }
    uint32_t flags =
        EVENTLOG_SEQUENTIAL_READ | (oldest ? EVENTLOG_FORWARDS_READ : EVENTLOG_BACKWARDS_READ);
    for (;;) {
        if (kind == kSecurity) {
            hold_signals(1);
            st = VorSamrOpenPolicy(nullptr, kPolicyAccess, &policy);
            hold_signals(0);
            if (st != 0) {
                printf("Fail on VorSamrOpenPolicy\n");
                policy = nullptr;
                break;
            }
        }
        uint32_t got = 0, need = 0;
        hold_signals(1);
        st = read_event_log(2, h, flags, 0, kBufferSize, buf, &got, &need);
        hold_signals(0);
        bool more = (int32_t)st >= 0 && got != 0;
        for (uint32_t at = 0; more && got - at >= ELF_RECORD_FIXED_SIZE;) {
            uint32_t len = ozkbytes::ld32(buf + at);
            if (len < ELF_RECORD_FIXED_SIZE || len > got - at)
                break;
            NtImpExpRecordInPlace(buf + at);
            show(buf + at, len);
            at += len;
        }
        if (policy) {
            hold_signals(1);
            VorSamrCloseHandle(&policy);
            hold_signals(0);
            policy = nullptr;
        }
        if (!more)
            break;
    }
    putchar('\n');
    hold_signals(1);
    AdtCloseEL(&h);
    AclClose();
    hold_signals(0);
    lmfree(buf);
    lmfree(event_text);
    if (private_block)
        regparm_private_free();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0])
        prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    DebugSetProgramName("logview");
    bool oldest = false, clear = false, yes = false, trace = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "Ddocy?")) != -1) {
        switch (c) {
        case 'D':
            trace = true;
            Debug_chgstate(1);
            break;
        case 'd':
            detailed = true;
            break;
        case 'o':
            oldest = true;
            break;
        case 'c':
            clear = true;
            break;
        case 'y':
            yes = true;
            break;
        default:
            usage();
        }
    }
    if (clear && (oldest || detailed || trace)) {
        fprintf(stderr, "Display and clear are mutually exclusive.\n");
        usage();
    }
    if (yes && !clear)
        usage();
    if (optind >= argc)
        usage();
    logname = argv[optind];
    int found = -1;
    for (int i = 0; i < 3; i++)
        if (strcasecmp(logname, kLogs[i].name) == 0)
            found = i;
    if (found < 0) {
        fprintf(stderr, "Unknown module <%s>\n", logname);
        usage();
    }
    kind = (LogKind)found;
    return clear ? clear_log(!yes) : display(oldest);
}
