// The service table: packed service records, newest first, one per service name (stored upper
// case). Status reports arrive on the service mailslot; server processes read the table with
// _mcp_GETSVC (which may wait for a change) and write it with _mcp_SETSVC.
//
// A status report names a process that root signals later (SIGTERM at shutdown, SIGPWR on power
// events), and any local program can write the mailslot. So a reported process id is kept only
// when it is ozk.ctrl's own or a live process running the service's program, and it is checked
// again before each signal.
#include "mcpservice.h"

#include "core/ntbytes.h"
#include "core/alloc.h"
#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "core/scnts.h"
#include "core/util.h"
#include "ctrlmain.h"
#include "mcpwork.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "slist.h"
#include "svc/svcrec.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <ctype.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Gives kill the plain int signature that svc_kill needs, because its own first parameter is a
// pid_t.
int default_kill(int pid, int sig) {
    return kill(pid, sig);
}

} // namespace

int (*svc_kill)(int, int) = default_kill;
// Above 0 this overrides the wait limit that wait_time otherwise takes from the shared counts.
int svc_wait_seconds = 0;

namespace {

const char kReplKey[] = "SYSTEM\\CurrentControlSet\\Services\\Replicator";
const char kLocalSystem[] = "LocalSystem";

struct Row {
    const char *name;
    const char *display;
    // False means the row only supplies a display name: svc_table_init makes no record for it, and
    // one appears once a report or _mcp_SETSVC stores it.
    bool initial;
};
const Row kRows[] = {
    {"SERVER", "Server", true},
    {"NETRUN", "Netrun", true},
    {"ALERTER", "Alerter", true},
    {"NETLOGON", "Net Logon", true},
    {"REPLICATOR", "Directory Replicator", true},
    {"TIMESOURCE", "Time Source", true},
    {"EVENTLOG", "EventLog", true},
    {"NVALERT", "NvAlert", true},
    {"REMOTEBOOT", "Remote Boot", false},
    {"SNMP", "SNMP", false},
    {"REMOTEACCESS", "Remote Access", false},
    {"BROWSER", "Computer Browser", true},
    {"WINS", "Windows Internet Name Service", true},
};

// The list owns both the node and rec, each freed with lmfree. The first 32-bit word of rec is the
// length of the whole block, which svc_size and svc_pack_all rely on.
struct Node {
    Node *next;
    unsigned char *rec;
};
Node *table = nullptr;
int nrecords = 0;

// One task waiting in svc_getsvc. The callout and the waiting task both hold a pointer to the
// slot, so slots live in a static array and are never moved.
struct Slot {
    bool used;
    char name[SVCSTATUS_NAMELEN];
    Task *task;
    Callout *callout;
    unsigned char *answer; // lmmalloc'd
    int done;              // 0 waiting, 1 answered by a report, -1 timed out
};
Slot slots[SVC_WAITSLOTS];

int mailslot = -1;
char repl_account[256] = "LocalSystem";
bool repl_read = false;

// The name string of a packed block that svc_unpack accepted.
char *name_of(unsigned char *rec) {
    // The name is kept as an offset from the start of the block, not as a pointer, so a block
    // copied with memcpy stays valid.
    return reinterpret_cast<char *>(rec + ozkbytes::ld32(rec + SVC_NAME));
}
const char *name_of(const unsigned char *rec) {
    return reinterpret_cast<const char *>(rec + ozkbytes::ld32(rec + SVC_NAME));
}

const Row *row_of(const char *name) {
    for (const Row &r : kRows)
        if (strcasecmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

void read_repl_account() {
    // Set before the registry is tried, so a failed read is not repeated for each record built.
    // The default goes in first, and any failure below leaves the account at LocalSystem.
    repl_read = true;
    snprintf(repl_account, sizeof repl_account, "%s", kLocalSystem);
    REGISTRY_HANDLE *root = nullptr, *key = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &root) != 0)
        return;
    if (T_RegOpenKeyEx(root, kReplKey, 0, 0x20019, &key) == 0) {
        char buf[sizeof repl_account];
        if (QvuRegQueryString(key, kReplKey, "ObjectName", kLocalSystem, buf, sizeof buf) == 0) {
            buf[sizeof buf - 1] = '\0';
            // An empty ObjectName does not replace the default.
            if (buf[0] != '\0')
                snprintf(repl_account, sizeof repl_account, "%s", buf);
        }
        T_RegCloseKey(key);
    }
    T_RegCloseKey(root);
}

const char *account_of(const char *name) {
    if (strcasecmp(name, "REPLICATOR") != 0)
        return kLocalSystem;
    if (!repl_read)
        read_repl_account();
    return repl_account;
}

// A packed record of a service; null when memory runs out.
unsigned char *build(const char *name, uint32_t status, uint32_t code, uint32_t pid, int start,
                     const char *text) {
    // r only borrows its strings, upper among them, so svc_pack has to run before this function
    // returns. The packed block is the caller's to free or to hand to svc_store.
    ServiceRecord r;
    svc_init(&r);
    char upper[SVCSTATUS_NAMELEN];
    snprintf(upper, sizeof upper, "%s", name);
    for (char *p = upper; *p != '\0'; p++)
        *p = (char)toupper((unsigned char)*p);
    const Row *row = row_of(upper);
    r.name = upper;
    r.status = status;
    r.code = code;
    r.pid = pid;
    bool repl = strcmp(upper, "REPLICATOR") == 0;
    r.type = repl ? SVC_TYPE_REPLICATOR : SVC_TYPE_SERVICE;
    r.start_type = (uint32_t)start;
    r.account = account_of(upper);
    r.text = text != nullptr ? text : "";
    if (row != nullptr)
        r.display = row->display;
    unsigned char *packed = nullptr;
    if (svc_pack(&r, &packed) != 0)
        return nullptr;
    return packed;
}

// Start type of a reported service: always automatic for SERVER and EVENTLOG, else automatic
// when srvservices names it.
int start_of(const char *name) {
    if (strcasecmp(name, "SERVER") == 0 || strcasecmp(name, "EVENTLOG") == 0)
        return SVC_START_AUTO;
    const char *list = Ini_str_value(INI_SRVSERVICES);
    if (list != nullptr && strcasestr(list, name) != nullptr)
        return SVC_START_AUTO;
    return SVC_START_DEMAND;
}

void bump_change() {
    // Scnts is null while the shared counts are not attached. The addition is done unsigned so
    // that the counter wraps: 0x7FFFFFFF goes on to 0x80000000 instead of overflowing a signed
    // int.
    if (Scnts != nullptr)
        scnts_set(SC_SVCCHANGE, (int32_t)((uint32_t)scnts_get(SC_SVCCHANGE) + 1));
}

void set_dialin(bool on) {
    if (Scnts == nullptr)
        return;
    // Read, change and write back, so that the other server type bits keep their values.
    uint32_t t = (uint32_t)scnts_get(SC_SERVERTYPE);
    t = on ? t | SVC_DIALIN_BIT : t & ~(uint32_t)SVC_DIALIN_BIT;
    scnts_set(SC_SERVERTYPE, (int32_t)t);
}

// ---- process checks ------------------------------------------------------------------------

std::string real(const std::string &path) {
    char buf[PATH_MAX];
    // An empty result means the path could not be resolved. Callers depend on that: svc_pid_ok
    // refuses the process, and under matches nothing for an empty directory.
    if (realpath(path.c_str(), buf) == nullptr)
        return std::string();
    return buf;
}

bool under(const std::string &path, const std::string &dir) {
    // The slash test keeps a mere common prefix from matching: with dir /x/bin, /x/bin/a passes
    // but /x/binary/a does not, because the character after the prefix is "a". At least one
    // character must follow the slash.
    return !dir.empty() && path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// The program of a service named in lanman.ini [services], relative to the service directory.
std::string program_of(const char *name) {
    char lower[SVCSTATUS_NAMELEN];
    snprintf(lower, sizeof lower, "%s", name);
    for (char *p = lower; *p != '\0'; p++)
        *p = (char)tolower((unsigned char)*p);
    // Keys are looked up in lower case although the table stores names in upper case. An empty
    // result means that no program is configured, and svc_pid_ok then falls back to the two
    // program directories.
    IniKeyId id = Ini_mkey("services", lower);
    if (id == 0 || id == INI_NOKEY)
        return std::string();
    const char *v = Ini_str_value(id);
    if (v == nullptr || *v == '\0')
        return std::string();
    std::string prog = v;
    if (prog[0] != '/')
        prog = std::string(getozkpath()) + "/service/" + prog;
    return prog;
}

} // namespace

// Returns 1 when pid may be kept for the service and signalled later. The answer holds only for
// the moment of the call, which is why svc_signal_all asks again.
extern "C" int svc_pid_ok(const char *name, uint32_t pid) {
    if (pid == (uint32_t)getpid())
        return 1;
    // The range matters because the id ends up in kill as an int: 0 would address our own process
    // group, and 0xFFFFFFFF would turn into -1, which addresses every process we may signal.
    if (pid <= 1 || pid > (uint32_t)INT_MAX || name == nullptr)
        return 0;
    // realpath follows the exe link to the running program. It fails for a process that has ended,
    // and the empty string then refuses the id.
    std::string exe = real("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty())
        return 0;
    std::string prog = program_of(name);
    // A configured program must match exactly, and the directories below are not tried. If the
    // configured path does not resolve, real gives an empty string, which cannot equal the
    // non-empty exe.
    if (!prog.empty())
        return exe == real(prog) ? 1 : 0;
    std::string root = getozkpath();
    return under(exe, real(root + "/bin")) || under(exe, real(root + "/service")) ? 1 : 0;
}

extern "C" void svc_table_clear(void) {
    while (table != nullptr) {
        Node *n = table;
        table = n->next;
        lmfree(n->rec);
        lmfree(n);
    }
    nrecords = 0;
    for (Slot &s : slots) {
        // A pending callout holds a pointer to this slot, so it is removed before the slot is
        // cleared.
        if (s.callout != nullptr)
            callout_deleteid(s.callout);
        lmfree(s.answer);
        s = Slot{};
    }
    repl_read = false;
}

// The record returned still belongs to the table. The pointer is good only until svc_store
// replaces that service or the table is cleared, so copy it before anything that can pause.
extern "C" const unsigned char *svc_find(const char *name) {
    if (name == nullptr)
        return nullptr;
    for (Node *n = table; n != nullptr; n = n->next)
        if (strcasecmp(name_of(n->rec), name) == 0)
            return n->rec;
    return nullptr;
}

extern "C" int svc_count(void) {
    return nrecords;
}

// Takes ownership of packed in every case: the table keeps it on 0, and it is freed on -1. The
// caller must not touch or free it after a failure. The block's length is taken from its own first
// word, so whoever builds it from received bytes must compare that word with the received size
// first.
extern "C" int svc_store(unsigned char *packed) {
    ServiceRecord r;
    if (packed == nullptr || svc_unpack(packed, ozkbytes::ld32(packed), &r) != 0) {
        lmfree(packed);
        return -1;
    }
    // Folding in place comes before the strcmp tests below, which match upper case only.
    for (char *p = name_of(packed); *p != '\0'; p++)
        *p = (char)toupper((unsigned char)*p);
    const char *name = name_of(packed);
    Node *found = nullptr;
    for (Node *n = table; n != nullptr; n = n->next)
        if (strcasecmp(name_of(n->rec), name) == 0) {
            found = n;
            break;
        }
    if (found != nullptr) {
        // A replaced record keeps its place in the list and nrecords stays the same; only a new
        // name goes to the head.
        lmfree(found->rec);
        found->rec = packed;
    } else {
        Node *n = static_cast<Node *>(lmmalloc(sizeof(Node)));
        if (n == nullptr) {
            lmfree(packed);
            return -1;
        }
        n->rec = packed;
        n->next = table;
        table = n;
        nrecords++;
    }
    // The account may have been changed along with the service, so it is read again for the
    // records built from now on.
    if (strcmp(name, "REPLICATOR") == 0)
        read_repl_account();
    // Dial-in counts as on only when both low status bits are set: 3 or 7 turns it on, 1 or 2
    // turns it off.
    if (strcmp(name, "REMOTEACCESS") == 0)
        set_dialin((ozkbytes::ld32(packed + SVC_STATUS) & 3) == 3);
    bump_change();
    return 0;
}

extern "C" uint32_t svc_size(void) {
    uint32_t total = 0;
    for (Node *n = table; n != nullptr; n = n->next)
        total += ozkbytes::ld32(n->rec);
    return total;
}

// out must have room for svc_size() bytes, and the table must not change between the two calls.
extern "C" void svc_pack_all(unsigned char *out) {
    for (Node *n = table; n != nullptr; n = n->next) {
        uint32_t len = ozkbytes::ld32(n->rec);
        memcpy(out, n->rec, len);
        out += len;
    }
}

extern "C" void svc_table_init(void) {
    mcpservice_install();
    // Each new record goes to the head of the list, so the table ends up in the reverse order of
    // kRows, WINS first.
    for (const Row &r : kRows) {
        if (!r.initial)
            continue;
        unsigned char *rec = build(r.name, 0, 0, 0, SVC_START_DEMAND, nullptr);
        if (rec == nullptr || svc_store(rec) != 0)
            OZK_TRACE("mcpservice: no record for %s\n", r.name);
    }
}

namespace {

// A waiting query of name gets the new record.
void wake(const unsigned char *rec) {
    const char *name = name_of(rec);
    for (Slot &s : slots) {
        if (!s.used || s.done != 0 || strcasecmp(s.name, name) != 0)
            continue;
        uint32_t len = ozkbytes::ld32(rec);
        // Every waiter gets a copy of its own, since the table may replace rec before the woken
        // task runs. Without memory the waiter stays as it is and its timeout still ends the wait.
        unsigned char *copy = static_cast<unsigned char *>(lmmalloc(len));
        if (copy == nullptr)
            continue;
        memcpy(copy, rec, len);
        // Until now answer held the copy of the query that svc_getsvc put there for the timeout
        // case.
        lmfree(s.answer);
        s.answer = copy;
        if (s.callout != nullptr)
            callout_deleteid(s.callout);
        s.callout = nullptr;
        s.done = 1;
        task_enable(s.task);
    }
}

void wait_expired(void *arg) {
    Slot *s = static_cast<Slot *>(arg);
    // The callout has fired, so its id is forgotten before anyone can delete it again.
    s->callout = nullptr;
    if (!s->used || s->done != 0)
        return;
    // The query comes back with an empty name.
    unsigned char *a = s->answer;
    uint32_t off = ozkbytes::ld32(a + SVC_NAME);
    // The offset comes from the query's bytes, so the write is made only when it lands behind the
    // fixed part and inside the block.
    if (off >= SVC_FIXED && off < ozkbytes::ld32(a))
        a[off] = '\0';
    s->done = -1;
    task_enable(s->task);
}

int wait_time() {
    // The order is the local override, then the shared count, then 60. With the override at 0 and
    // a shared count of 0 or less, the wait is 60 seconds.
    if (svc_wait_seconds > 0)
        return svc_wait_seconds;
    int32_t v = Scnts != nullptr ? scnts_get(SC_MAXSERVICEWAITTIME) : 0;
    return v > 0 ? v : 60;
}

unsigned char *copy_of(const unsigned char *rec, uint32_t len, uint32_t room) {
    // The block has at least room bytes and the rest is zero: len 100 with room 300 gives 300
    // bytes, while len 400 with room 300 gives 400.
    unsigned char *b = static_cast<unsigned char *>(lmcalloc(1, room > len ? room : len));
    if (b != nullptr)
        memcpy(b, rec, len);
    return b;
}

} // namespace

extern "C" void svc_status_message(const unsigned char *msg, int len) {
    if (msg == nullptr || len != SVCSTATUS_SIZE) {
        OZK_TRACE("mcpservice: status message of %d bytes dropped\n", len);
        return;
    }
    size_t nlen = strnlen((const char *)msg, SVCSTATUS_NAMELEN);
    // A length equal to the field size means there is no terminator. Refusing it here guarantees
    // that the nlen + 1 bytes copied below fit and end in a zero.
    if (nlen == SVCSTATUS_NAMELEN || nlen == 0) {
        OZK_TRACE("mcpservice: status message without a service name dropped\n");
        return;
    }
    char name[SVCSTATUS_NAMELEN];
    memcpy(name, msg, nlen + 1);
    // Unlike the name, the text may fill its field without a terminator, hence the extra byte.
    char text[SVCSTATUS_TEXTLEN + 1];
    memcpy(text, msg + SVCSTATUS_TEXT, SVCSTATUS_TEXTLEN);
    text[SVCSTATUS_TEXTLEN] = '\0';
    uint32_t status = ozkbytes::ld16(msg + SVCSTATUS_STATUS);
    uint32_t code = ozkbytes::ld32(msg + SVCSTATUS_CODE);
    // The process id travels as two 16-bit halves: low 0x86A0 and high 1 give 0x186A0, which is
    // 100000.
    uint32_t pid = (uint32_t)ozkbytes::ld16(msg + SVCSTATUS_PID) |
                   (uint32_t)ozkbytes::ld16(msg + SVCSTATUS_PIDHIGH) << 16;
    if (pid != 0 && !svc_pid_ok(name, pid)) {
        OZK_TRACE("mcpservice: %s reported pid %u, which does not run the service: kept as 0\n",
                  name, pid);
        // The report itself is still stored, so the status stays current; svc_signal_all skips
        // records whose pid is 0.
        pid = 0;
    }
    unsigned char *rec = build(name, status, code, pid, start_of(name), text);
    if (rec == nullptr) {
        OZK_TRACE("mcpservice: no memory for the report of %s\n", name);
        return;
    }
    if (svc_store(rec) != 0)
        return;
    if (const unsigned char *stored = svc_find(name))
        wake(stored);
}

// Returns the length of *answer, which the caller must free with lmfree, or 0 with *answer null.
// An empty query gets the whole table. A named query is answered at once if the stored status or
// code differs from the one it carries, and otherwise waits for a report: asking with status 3
// while 0 is stored returns immediately, asking with 0 waits.
extern "C" int svc_getsvc(const unsigned char *query, int len, unsigned char **answer) {
    *answer = nullptr;
    if (query == nullptr || len <= 0) {
        uint32_t size = svc_size();
        if (size == 0)
            return 0;
        unsigned char *all = static_cast<unsigned char *>(lmmalloc(size));
        if (all == nullptr)
            return 0;
        svc_pack_all(all);
        *answer = all;
        return (int)size;
    }
    ServiceRecord q;
    if (len < SVC_FIXED || svc_unpack(query, (uint32_t)len, &q) != 0) {
        OZK_TRACE("mcpservice: _mcp_GETSVC query of %d bytes refused\n", len);
        return 0;
    }
    uint32_t qlen = q.length;
    // These two are reported as installed under our own process id, whatever the table holds, and
    // never wait.
    if (strcasecmp(q.name, "TIMESOURCE") == 0 || strcasecmp(q.name, "EVENTLOG") == 0) {
        unsigned char *a = copy_of(query, qlen, SVC_ANSWERMIN);
        if (a == nullptr)
            return 0;
        ozkbytes::st32(a + SVC_STATUS, SVC_STATUS_INSTALLED);
        ozkbytes::st32(a + SVC_PID, (uint32_t)getpid());
        // svc_store takes over the block it is given, so the table gets a second copy and a stays
        // with the caller.
        if (unsigned char *keep = copy_of(a, qlen, 0))
            svc_store(keep);
        *answer = a;
        return (int)qlen;
    }
    const unsigned char *stored = svc_find(q.name);
    if (stored != nullptr && (ozkbytes::ld32(stored + SVC_STATUS) != q.status ||
                              ozkbytes::ld32(stored + SVC_CODE) != q.code)) {
        // Sized to the record, however long it is.
        uint32_t slen = ozkbytes::ld32(stored);
        *answer = copy_of(stored, slen, 0);
        return *answer != nullptr ? (int)slen : 0;
    }
    Slot *slot = nullptr;
    for (Slot &s : slots)
        if (!s.used) {
            slot = &s;
            break;
        }
    unsigned char *a = copy_of(query, qlen, SVC_ANSWERMIN);
    if (a == nullptr)
        return 0;
    // With all slots taken, or outside a task that can be paused, the query comes back unchanged
    // instead of waiting.
    if (slot == nullptr || CurTask == nullptr || CurTask == TaskZero) {
        *answer = a;
        return (int)qlen;
    }
    *slot = Slot{};
    slot->used = true;
    snprintf(slot->name, sizeof slot->name, "%s", q.name);
    slot->task = CurTask;
    slot->answer = a;
    slot->callout = callout_add(wait_expired, slot, wait_time(), 0);
    // Only wake and wait_expired give done another value, so a task resumed for any other reason
    // goes back to waiting.
    while (slot->done == 0)
        task_pause();
    *answer = slot->answer;
    // wake may have put a record of a different length in place of the query, so the length is
    // read from the block and qlen no longer applies. Clearing the slot then drops its pointer,
    // leaving the caller as sole owner.
    int alen = (int)ozkbytes::ld32(slot->answer);
    *slot = Slot{};
    return alen;
}

extern "C" int svc_mailslot_open(void) {
    // Opening twice returns the existing handle.
    if (mailslot >= 0)
        return mailslot;
    int h = -1;
    if (DosMakeMailslot(SERVICE_MAILSLOT, 256, 2048, &h) != 0) {
        LMerror(0, 6041, (char *)nullptr);
        return -1;
    }
    mailslot = h;
    return h;
}

extern "C" int svc_mailslot_handle(void) {
    return mailslot;
}

extern "C" void svc_mailslot_read(void) {
    if (mailslot < 0)
        return;
    // The size matches the 256 given to DosMakeMailslot as the largest message; the two must be
    // changed together.
    char buf[256];
    uint16_t got = 0, nextsize = 0, nextprio = 0;
    int rc = DosReadMailslot(mailslot, buf, &got, &nextsize, &nextprio, 0);
    if (rc != 0) {
        if (rc != 121)
            OZK_TRACE("mcpservice: service mailslot read %d\n", rc);
        return;
    }
    svc_status_message(reinterpret_cast<unsigned char *>(buf), got);
}

extern "C" void svc_mailslot_delete(void) {
    if (mailslot < 0)
        return;
    DosDeleteMailslot(mailslot);
    // Back to -1, so that later reads do nothing and svc_mailslot_open can create the slot anew.
    mailslot = -1;
}

extern "C" void svc_signal_all(int sig) {
    uint32_t self = (uint32_t)getpid();
    for (Node *n = table; n != nullptr; n = n->next) {
        uint32_t pid = ozkbytes::ld32(n->rec + SVC_PID);
        // 0 means no process is known, and our own id is skipped so that ozk.ctrl does not signal
        // itself.
        if (pid == 0 || pid == self)
            continue;
        // The process may have ended and its id been reused since the report.
        if (!svc_pid_ok(name_of(n->rec), pid)) {
            OZK_TRACE_TRY("mcpservice: %s pid %u no longer runs the service: not signalled\n",
                          name_of(n->rec), pid);
            continue;
        }
        svc_kill((int)pid, sig);
    }
}

namespace {

void h_getsvc() {
    McpRequest *r = mcp_current();
    unsigned char *answer = nullptr;
    // This call can pause the task for the whole wait. The block it returns is handed to the
    // request as its reply payload.
    int len = svc_getsvc(r->payload, r->req.length, &answer);
    r->rpayload = answer;
    r->reply.length = answer != nullptr ? len : 0;
}

void h_setsvc() {
    McpRequest *r = mcp_current();
    // svc_store goes by the length word inside the record, so it must equal the bytes received: a
    // 200-byte payload claiming 4000 would otherwise be read past its end.
    if (r->payload == nullptr || r->req.length < SVC_FIXED ||
        ozkbytes::ld32(r->payload) != (uint32_t)r->req.length) {
        OZK_TRACE("mcpservice: _mcp_SETSVC of %d bytes ignored\n", r->req.length);
        return;
    }
    // The payload belongs to the request, while svc_store keeps or frees what it gets, so it is
    // given a copy.
    unsigned char *copy = static_cast<unsigned char *>(lmmalloc((size_t)r->req.length));
    if (copy == nullptr)
        return;
    memcpy(copy, r->payload, (size_t)r->req.length);
    if (svc_store(copy) != 0)
        OZK_TRACE("mcpservice: _mcp_SETSVC record refused\n");
}

} // namespace

extern "C" void mcpservice_install(void) {
    // Plain assignments, so running this again from svc_table_init changes nothing.
    ctrl_svc_init = svc_table_init;
    ctrl_svc_report = svc_report;
    ctrl_svc_signal_all = svc_signal_all;
    ctrl_svc_mailslot_delete = svc_mailslot_delete;
    mcp_handlers[_mcp_GETSVC] = h_getsvc;
    mcp_handlers[_mcp_SETSVC] = h_setsvc;
}
