/*
 * Swaps the network, print, message and sleep entry points that the net commands use for in-memory
 * doubles, so a test can run a command and then check what it called and printed. net_test_setup
 * comes first: it resets the shared state and points net_api at the table of doubles.
 * share_fake_install then writes the share and print doubles into that same table. A double
 * typically logs its call in fake.calls, returns a configured error if there is one, and otherwise
 * fills the caller's buffer from fake or sf. Doubles that add, set or delete change sf itself, so
 * a later query sees the result. Helpers run a command with its exit status, output or input under
 * control, and search the logs.
 */
#include "netfake.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"
#include "core/names.h"
#include "core/netapi.h"
#include "core/wksta.h"
#include "core/lmprint.h"
#include "core/redir.h"
#include "core/shmem.h"
#include "net/netsession.h"
#include "net/netshare.h"

#include <strings.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Reset by net_test_setup, so a test sets its fields after that call.
NetFake fake;
// Reset by share_fake_install and not by net_test_setup; whatever a test puts in it has to come
// after the install.
ShareFake sf;
std::vector<Printed> printed;
// Sum of the arguments given to net_sleep since the last setup. No time passes, so a wait loop
// finishes at once.
unsigned sleeps;

namespace {

// Owns the words that line_vec points into. Both live at file scope so that the argument pointers
// given to net_split_args outlast net_set_line; the next net_set_line replaces them.
std::vector<std::string> line_words;
std::vector<char *> line_vec;

// Packs a record at the start of buf and its texts after it.
struct Packer {
    char *buf;
    unsigned size;
    // Offset of the next free byte. It starts at the size of the fixed record, or at 0 when buf
    // already points past the records, so texts never land on a record.
    unsigned used;
    // Copies s with its NUL and returns its address inside the buffer, ready to be stored in a
    // record. With used at 40, "DOM" takes bytes 40 to 43 and used becomes 44. Precondition: the
    // buffer has room for the record and every text with its NUL.
    char *text(const std::string &s) {
        char *p = buf + used;
        memcpy(p, s.c_str(), s.size() + 1);
        used += (unsigned)s.size() + 1;
        return p;
    }
};

int f_logon() {
    fake.calls.push_back("OZKLogonContinue");
    return fake.logon;
}

// Nothing is released here: the enumeration doubles hand out memory that sf.blocks owns.
uint32_t f_free(void *) {
    return 0;
}

unsigned f_wksta(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetWkstaGetInfo " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (fake.wksta_err)
        return fake.wksta_err;
    // The record is built in a local and copied in last, which works whatever the alignment of
    // buf. The pointers it holds already point into buf, so they stay right after the copy.
    wksta_info_10 w = {};
    Packer p{buf, buflen, (unsigned)sizeof w};
    w.wki10_computername = p.text(fake.wk_computer);
    w.wki10_username = p.text(fake.wk_user);
    // One setting feeds both the langroup and the logon domain, so the two agree in a test that
    // uses this double.
    w.wki10_langroup = p.text(fake.wk_domain);
    w.wki10_logon_domain = p.text(fake.wk_domain);
    w.wki10_oth_domains = p.text("");
    memcpy(buf, &w, sizeof w);
    return 0;
}

unsigned f_modals(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetUserModalsGet " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (fake.modals_err)
        return fake.modals_err;
    // Role is the one value a test can choose here; the primary is an empty text rather than a
    // null pointer.
    user_modals_info_1 m = {};
    Packer p{buf, buflen, (unsigned)sizeof m};
    m.usrmod1_role = fake.role;
    m.usrmod1_primary = p.text("");
    memcpy(buf, &m, sizeof m);
    return 0;
}

unsigned f_dcname(const char *server, const char *domain, char *buf, unsigned buflen) {
    fake.calls.push_back("NetGetDCName " + std::string(server ? server : "-") + " " +
                         std::string(domain ? domain : "-"));
    if (fake.dc_err)
        return fake.dc_err;
    // The extra 1 is the NUL: a 5-character name needs a buflen of 6, and 5 gives the short-buffer
    // answer with buf untouched.
    if (fake.dc_name.size() + 1 > buflen)
        return 2123;
    strcpy(buf, fake.dc_name.c_str());
    return 0;
}

unsigned f_enum2(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                 uint16_t *total, uint32_t type, const char *) {
    fake.calls.push_back("NetServerEnum2 " + std::string(server ? server : "-") + " " +
                         std::to_string(level) + " " + std::to_string(type));
    *read = *total = 0;
    if (fake.enum_err)
        return fake.enum_err;
    unsigned n = (unsigned)fake.domains.size();
    // The records form an array at the front, so the texts may start only after the last one: with
    // 2 domains, at 2 * sizeof(server_info_1).
    Packer p{buf, buflen, n * (unsigned)sizeof(server_info_1)};
    for (unsigned i = 0; i < n; ++i) {
        server_info_1 e = {};
        // strncpy adds no NUL to a name of 15 or more characters; the zeroed record supplies it.
        strncpy(e.sv1_name, fake.domains[i].first.c_str(), 15);
        e.sv1_comment = p.text(fake.domains[i].second);
        memcpy(buf + i * sizeof e, &e, sizeof e);
    }
    *read = *total = (uint16_t)n;
    return 0;
}

unsigned f_srvinfo(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetServerGetInfo " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    // 234 is the one configured error that still delivers data: the record is filled in and 234 is
    // returned at the end, so a caller can be tested with both. Other errors return before buf is
    // touched.
    if (fake.srvinfo_err && fake.srvinfo_err != 234)
        return fake.srvinfo_err;
    server_info_1 s = {};
    Packer p{buf, buflen, (unsigned)sizeof s};
    strcpy(s.sv1_name, "TARGET");
    s.sv1_version_major = fake.major;
    s.sv1_type = fake.type;
    s.sv1_comment = p.text("");
    memcpy(buf, &s, sizeof s);
    return fake.srvinfo_err;
}

unsigned f_shareinfo(const char *server, const char *share, unsigned level, char *buf, unsigned,
                     uint16_t *) {
    fake.calls.push_back("NetShareGetInfo " + std::string(server ? server : "") + " " + share +
                         " " + std::to_string(level));
    if (fake.share_err)
        return fake.share_err;
    if (!fake.shares.count(share))
        return 2310;
    // Whatever the level, the answer is just the share name at the start of buf.
    // share_fake_install puts in a double that fills whole records.
    strcpy(buf, share);
    return 0;
}

int f_kill(int force) {
    fake.calls.push_back("uxkillconns " + std::to_string(force));
    // Keeps the latest force value, so a test can check it without parsing the call log.
    fake.killed = force;
    return 0;
}

// The third and fourth arguments are ignored: nothing is written through them on success or
// failure.
uint32_t f_lookup(const char *server, const char *account, void *, uint32_t *, char *domain,
                  uint32_t *domainsize, uint32_t *use) {
    fake.calls.push_back("NetLookupAccountName " + std::string(server ? server : "-") + " " +
                         account);
    if (fake.lookup_err)
        return fake.lookup_err;
    // As the real call: the name's bytes without a NUL, the needed size on a short buffer.
    if (*domainsize < fake.lookup_domain.size()) {
        *domainsize = (uint32_t)fake.lookup_domain.size();
        return 2123;
    }
    memcpy(domain, fake.lookup_domain.data(), fake.lookup_domain.size());
    *domainsize = (uint32_t)fake.lookup_domain.size();
    *use = 1;
    return 0;
}

// Paths listed in fake.path_types get the type chosen by the test; others go to the real
// classifier. The fallback names I_NetPathType directly, because going through net_api would lead
// straight back here. This call is not logged.
int f_pathtype(const char *server, const char *path, uint32_t *type, unsigned flags) {
    auto it = fake.path_types.find(path);
    if (it != fake.path_types.end()) {
        *type = it->second;
        return 0;
    }
    return I_NetPathType(server, path, type, flags);
}

// The calls every test shares; the others stay null until a test sets them.
NetApiSeam make_fake_seam() {
    // Value initialisation makes each entry null, so an entry left out below is null and not
    // garbage.
    NetApiSeam s{};
    s.OZKLogonContinue = f_logon;
    s.NetApiBufferFree = f_free;
    s.NetWkstaGetInfo = f_wksta;
    s.NetUserModalsGet = f_modals;
    s.NetGetDCName = f_dcname;
    s.NetServerEnum2 = f_enum2;
    s.NetServerGetInfo = f_srvinfo;
    s.NetShareGetInfo = f_shareinfo;
    s.uxkillconns = f_kill;
    s.NetLookupAccountName = f_lookup;
    s.I_NetPathType = f_pathtype;
    return s;
}
// Not const, because tests and share_fake_install replace entries through net_api, which points at
// this object.
NetApiSeam fake_seam = make_fake_seam();

// Installed as net_msg_hook, it keeps each message as data, so tests can check numbers and inserts
// instead of wording.
void record(unsigned msg, const char *const *ins, unsigned count, int fd) {
    Printed p{msg, {}, fd};
    // A null ins gives no inserts whatever count says. A null element is kept as "" so that later
    // inserts keep their index: {"A", null, "B"} becomes "A", "", "B".
    for (unsigned i = 0; i < count && ins; ++i)
        p.ins.push_back(ins[i] ? ins[i] : "");
    printed.push_back(p);
}

void count_sleep(unsigned s) {
    sleeps += s;
}

} // namespace

// Brings the globals that commands read and change back to a known start. Call it before each
// test's own settings, since it discards fake and printed, and before share_fake_install, which
// writes through the net_api set here.
void net_test_setup() {
    fake = NetFake();
    printed.clear();
    sleeps = 0;
    net_api = &fake_seam;
    net_msg_hook = record;
    net_sleep = count_sleep;
    Ini_kadd(INI_DLL_DIR, NET_MSG_DLL_DIR);
    Ini_kadd(INI_LISTENNAME, "SRV");
    Ini_kadd(INI_NETHELPFILE, NET_HELP_FILE);
    Ini_kadd(INI_DOMAIN, "DOM");
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    Ini_kadd(INI_LANG, "C");
    // In memory this is \\SRV, two backslashes and the name, matching the listen name configured
    // above.
    strcpy(Curr_server, "\\\\SRV");
    ParserError = 0;
    LastError = 0;
    YorN_Switch = 0;
    Recursive = 1;
    Main_longjumpset = Admin_longjumpset = Remshell_longjumpset = 0;
    for (auto &s : IStrings)
        s = nullptr;
    // The work buffers are static and hooked up once; later setups find MsgBuffer set and reuse
    // them, so old contents stay in them. BigBuffer and BigBuf share one array, so a write through
    // either shows in the other.
    if (!MsgBuffer) {
        static char mb[NET_MSGBUFSIZE], b[NET_MSGBUFSIZE], big[NET_BIGBUFSIZE];
        MsgBuffer = mb;
        Buffer = b;
        BigBuffer = BigBuf = big;
    }
    net_util_reset();
    // The last argument makes this replace any value inherited from the environment.
    setenv("QVNETHLP", "1", 1);
    xxaction_hook = nullptr;
}

// Runs a command that ends by throwing NetExit and turns that into its status. A return without
// NetExit gives -1, which tells "came back" apart from "exited with 0". Other exceptions pass
// through to the caller.
int net_status(const std::function<void()> &fn) {
    try {
        fn();
    } catch (NetExit &e) {
        return e.status;
    }
    return -1;
}

// Redirects descriptor 1 itself, so text written through stdio and text written straight to the
// descriptor are both caught. Returns the net_status result with the text. Standard error is not
// captured.
std::pair<int, std::string> captured(const std::function<void()> &fn) {
    // Text buffered before the redirect must go to the old output now, or it would turn up in the
    // captured text.
    fflush(stdout);
    char path[] = "/tmp/netfakeXXXXXX";
    int fd = mkstemp(path);
    // With its name removed, the file lives only as long as the descriptors on it, so nothing is
    // left in /tmp once they are closed.
    unlink(path);
    int saved = dup(1);
    dup2(fd, 1);
    int status = net_status(fn);
    // Has to come before descriptor 1 is restored; text still in the stdio buffer would otherwise
    // go to the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char b[4096];
    // Descriptor 1 was a duplicate of fd and shared its file offset, so the offset now stands at
    // the end of the output. Without the seek the first read would return nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;)
        out.append(b, size_t(n));
    close(fd);
    return {status, out};
}

int status_with_stdin(const std::string &data, const std::function<void()> &fn) {
    // The benches link this fake without GoogleTest: a pipe that cannot carry the input ends
    // the program rather than feeding the command an empty line.
    int p[2];
    // The whole input is written before anything reads it, so data has to fit in the pipe's own
    // buffer; a larger one would block here.
    if (pipe(p) != 0 || write(p[1], data.data(), data.size()) != (ssize_t)data.size()) {
        perror("status_with_stdin");
        abort();
    }
    // The write end must be closed before fn runs: a reader gets end of file only when no writer
    // is left, and would otherwise wait for ever after the last byte.
    close(p[1]);
    int saved = dup(0);
    dup2(p[0], 0);
    // Descriptor 0 now holds the read end, so this second handle is not needed.
    close(p[0]);
    int status = net_status(fn);
    dup2(saved, 0);
    close(saved);
    return status;
}

// Sets up the parsed command line as if it had been typed: {"share", "DATA"} becomes the words
// net, share, DATA with a count of 3.
void net_set_line(const std::vector<std::string> &args) {
    line_words.assign(args.begin(), args.end());
    line_words.insert(line_words.begin(), "net");
    // The pointers are collected only after the last change to line_words, since inserting at the
    // front moves the strings.
    line_vec.clear();
    for (auto &w : line_words)
        line_vec.push_back(w.data());
    // Ends the vector as argv ends, with a null that is not part of the count passed on.
    line_vec.push_back(nullptr);
    // Arguments left from an earlier line are dropped before the new ones are split.
    net_free_args();
    net_split_args((int)line_words.size(), line_vec.data());
    Recursive = 1;
}

std::vector<unsigned> printed_numbers() {
    std::vector<unsigned> n;
    for (auto &p : printed)
        n.push_back(p.msg);
    return n;
}

// ---- Shares, connections and print queues ------------------------------------------------------

namespace {

// Building a std::string from a null pointer is undefined, so optional texts and server names go
// through here and a null reads as "".
std::string str_of(const char *s) {
    return s ? s : "";
}

// Matches without regard to case, so "data" finds "DATA". The pointer goes into sf.shares and must
// not be used after a share is added or erased.
FakeShare *find_share(const char *name) {
    for (auto &s : sf.shares)
        if (strcasecmp(s.name.c_str(), name) == 0)
            return &s;
    return nullptr;
}

// Same matching and same lifetime rule as find_share, for sf.queues.
FakeQueue *find_queue(const char *name) {
    for (auto &q : sf.queues)
        if (strcasecmp(q.name.c_str(), name) == 0)
            return &q;
    return nullptr;
}

// Fixed records from the front, texts from the back of a buffer.
struct EndPacker {
    char *buf;
    unsigned size;
    // The free space is what lies between front and back, and front never passes back. A new
    // packer starts with front at 0 and back at the buffer size.
    unsigned front = 0, back;
    // Once false it stays false, so a caller can pack several texts and test it a single time.
    bool ok = true;
    EndPacker(char *b, unsigned n) : buf(b), size(n), back(n) {}
    // Copies one record to the front, or fails and leaves the buffer alone. With front 24 and back
    // 40, a 16-byte record just fits, while one of 17 bytes fails.
    bool fixed(const void *rec, unsigned n) {
        if (front + n > back)
            return ok = false;
        memcpy(buf + front, rec, n);
        front += n;
        return true;
    }
    // Places s and its NUL just below the texts already there and returns its address, or null
    // with ok cleared. From back 100, "DOM" goes to bytes 96 to 99 and back becomes 96.
    char *text(const std::string &s) {
        unsigned n = (unsigned)s.size() + 1;
        if (back < front + n) {
            ok = false;
            return nullptr;
        }
        back -= n;
        memcpy(buf + back, s.c_str(), n);
        return buf + back;
    }
};

// Packs only the texts of the job; the record is returned by value and the caller places it. Test
// p.ok first, because a text that did not fit leaves a null pointer in the record. Strings longer
// than the fixed fields are cut, always with a NUL.
prj_info_1 job_record(const FakeJob &j, EndPacker &p) {
    prj_info_1 r = {};
    r.prj1_id = j.id;
    snprintf(r.prj1_username, sizeof r.prj1_username, "%s", j.user.c_str());
    snprintf(r.prj1_notifyname, sizeof r.prj1_notifyname, "%s", j.notify.c_str());
    snprintf(r.prj1_datatype, sizeof r.prj1_datatype, "%s", j.datatype.c_str());
    r.prj1_parms = p.text(j.parms);
    r.prj1_position = j.position;
    r.prj1_status = j.status;
    r.prj1_statustext = p.text(j.statustext);
    r.prj1_submitted = j.submitted;
    r.prj1_size = j.size;
    r.prj1_comment = p.text(j.comment);
    return r;
}

// Appends one queue at level 3, or in the prq_info_1 layout for any other level. Texts go first,
// since the record holds their addresses. A false result can leave parts of the queue in the
// buffer, so the caller must not count it.
bool pack_queue(const FakeQueue &q, unsigned level, EndPacker &p) {
    if (level == 3) {
        prq_info_3 r = {};
        r.prq3_name = p.text(q.name);
        r.prq3_priority = q.priority;
        r.prq3_starttime = q.start;
        r.prq3_untiltime = q.until;
        r.prq3_sepfile = p.text(q.sepfile);
        r.prq3_prproc = p.text(q.prproc);
        r.prq3_parms = p.text(q.parms);
        r.prq3_comment = p.text(q.comment);
        r.prq3_status = q.status;
        r.prq3_jobcount = (uint16_t)q.jobs.size();
        // Level 3 lists the printers with commas, while the model and the other levels use spaces:
        // "LPT1 LPT2" is reported here as "LPT1,LPT2".
        std::string printers = q.dests;
        for (char &c : printers)
            if (c == ' ')
                c = ',';
        r.prq3_printers = p.text(printers);
        r.prq3_drivername = p.text(q.driver);
        return p.ok && p.fixed(&r, sizeof r);
    }
    prq_info_1 r = {};
    snprintf(r.prq1_name, sizeof r.prq1_name, "%s", q.name.c_str());
    r.prq1_priority = q.priority;
    r.prq1_starttime = q.start;
    r.prq1_untiltime = q.until;
    r.prq1_sepfile = p.text(q.sepfile);
    r.prq1_prproc = p.text(q.prproc);
    r.prq1_destinations = p.text(q.dests);
    r.prq1_parms = p.text(q.parms);
    r.prq1_comment = p.text(q.comment);
    r.prq1_status = q.status;
    // The job count is given at level 2 only, where the job records follow; at level 1 it is 0
    // even when the queue holds jobs.
    r.prq1_jobcount = level == 2 ? (uint16_t)q.jobs.size() : 0;
    if (!p.ok || !p.fixed(&r, sizeof r))
        return false;
    // Each queue record is followed directly by its own job records, so a queue with 2 jobs takes
    // three records before the next queue begins. A reader steps over them by the job count.
    if (level == 2)
        for (const auto &j : q.jobs) {
            prj_info_1 jr = job_record(j, p);
            if (!p.ok || !p.fixed(&jr, sizeof jr))
                return false;
        }
    return true;
}

unsigned f_srvinfo12(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetServerGetInfo " + str_of(server) + " " + std::to_string(level));
    if (fake.srvinfo_err && fake.srvinfo_err != 234)
        return fake.srvinfo_err;
    server_info_2 s = {};
    // Texts start after the full level 2 record even for a level 1 request, so one layout serves
    // both.
    Packer p{buf, buflen, (unsigned)sizeof s};
    strcpy(s.sv2_name, "TARGET");
    s.sv2_version_major = fake.major;
    s.sv2_type = fake.type;
    s.sv2_comment = p.text("");
    s.sv2_security = sf.security;
    s.sv2_numadmin = sf.numadmin;
    // Level 1 copies just the leading part, which relies on server_info_2 beginning with the
    // fields of server_info_1.
    memcpy(buf, &s, level == 1 ? sizeof(server_info_1) : sizeof s);
    return fake.srvinfo_err;
}

unsigned f_shareinfo2(const char *server, const char *share, unsigned level, char *buf,
                      unsigned buflen, uint16_t *) {
    fake.calls.push_back("NetShareGetInfo " + str_of(server) + " " + share + " " +
                         std::to_string(level));
    FakeShare *s = find_share(share);
    if (!s)
        return 2310;
    // Level 0 is answered before sf.info_err is consulted, so a test can have a share that exists
    // by name but fails when its details are asked for.
    if (level == 0) {
        if (buflen < 13)
            return 2123;
        // The level 0 answer is a 13-byte field: up to 12 characters and the NUL, with longer
        // names cut.
        snprintf(buf, 13, "%s", s->name.c_str());
        return 0;
    }
    // Looked up by the stored name and not by the caller's spelling, which find_share has already
    // matched without regard to case.
    if (auto it = sf.info_err.find(s->name); it != sf.info_err.end())
        return it->second;
    share_info_2 r = {};
    Packer p{buf, buflen, (unsigned)sizeof r};
    snprintf(r.shi2_netname, sizeof r.shi2_netname, "%s", s->name.c_str());
    r.shi2_type = s->type;
    r.shi2_remark = p.text(s->remark);
    r.shi2_permissions = s->perms;
    r.shi2_max_uses = s->max_uses;
    r.shi2_current_uses = s->current;
    r.shi2_path = p.text(s->path);
    memcpy(buf, &r, sizeof r);
    return 0;
}

// Storage for the calls that return their own buffer. It belongs to sf.blocks and lasts until sf
// is reset. A size of 0 is raised to 1 so that an empty list still comes with a real pointer.
char *block(size_t n) {
    sf.blocks.emplace_back(n ? n : 1);
    return sf.blocks.back().data();
}

uint32_t f_shareenum(const char *server, uint32_t level, void **buf, uint32_t, uint32_t *read,
                     uint32_t *total, uint32_t *) {
    fake.calls.push_back("NetShareEnum32 " + str_of(server) + " " + std::to_string(level));
    ++sf.share_enums;
    *buf = nullptr;
    *read = *total = 0;
    // As in the server query, 234 still delivers the list and is returned with it; other errors
    // leave a null buffer and zero counts.
    if (sf.enum_err && sf.enum_err != 234)
        return sf.enum_err;
    size_t n = sf.shares.size();
    size_t texts = 0;
    // The 4 is one NUL for each of the four texts. A share "DATA" with path "/srv" and no remark
    // or password needs 4 + 4 + 4 = 12 bytes.
    for (auto &s : sf.shares)
        texts += s.name.size() + s.remark.size() + s.path.size() + s.passwd.size() + 4;
    char *b = block(n * sizeof(share_info_2_32) + texts);
    // This packer covers only the text area behind the record array, so it starts at offset 0.
    Packer p{b + n * sizeof(share_info_2_32), (unsigned)texts, 0};
    for (size_t i = 0; i < n; ++i) {
        const FakeShare &s = sf.shares[i];
        share_info_2_32 r = {};
        r.shi2_netname = p.text(s.name);
        r.shi2_type = s.type;
        r.shi2_remark = p.text(s.remark);
        r.shi2_permissions = s.perms;
        // The model keeps the 16-bit value; all ones there must become all ones in 32 bits, so
        // 65535 turns into 0xFFFFFFFF while 10 stays 10.
        r.shi2_max_uses = s.max_uses == 65535 ? 0xFFFFFFFF : s.max_uses;
        r.shi2_current_uses = s.current;
        // An empty path is reported as a null pointer, which lets tests cover shares without one.
        // The byte counted for its NUL then goes unused.
        r.shi2_path = s.path.empty() ? nullptr : p.text(s.path);
        r.shi2_passwd = p.text(s.passwd);
        memcpy(b + i * sizeof r, &r, sizeof r);
    }
    *buf = b;
    *read = *total = (uint32_t)n;
    return sf.enum_err;
}

uint32_t f_connenum(const char *qualifier, uint32_t level, void **buf, uint32_t, uint32_t *read,
                    uint32_t *total, uint32_t *) {
    fake.calls.push_back("NetConnectionEnum32 " + str_of(qualifier) + " " + std::to_string(level));
    *buf = nullptr;
    *read = *total = 0;
    if (sf.conn_err && sf.conn_err != 234)
        return sf.conn_err;
    // The matches are gathered first because the block has to be sized before any text is placed
    // in it.
    std::vector<const FakeConn *> mine;
    for (auto &c : sf.conns)
        if (strcasecmp(c.share.c_str(), str_of(qualifier).c_str()) == 0)
            mine.push_back(&c);
    size_t texts = 0;
    for (auto *c : mine)
        texts += c->share.size() + c->user.size() + 2;
    char *b = block(mine.size() * sizeof(connection_info_1_32) + texts);
    Packer p{b + mine.size() * sizeof(connection_info_1_32), (unsigned)texts, 0};
    for (size_t i = 0; i < mine.size(); ++i) {
        connection_info_1_32 r = {};
        // Ids count from 1 within this answer, so they depend on the filter and do not name a
        // connection across calls.
        r.coni1_id = (uint32_t)i + 1;
        r.coni1_num_opens = mine[i]->opens;
        r.coni1_num_users = 1;
        r.coni1_username = mine[i]->user.empty() ? nullptr : p.text(mine[i]->user);
        r.coni1_netname = p.text(mine[i]->share);
        memcpy(b + i * sizeof r, &r, sizeof r);
    }
    *buf = b;
    *read = *total = (uint32_t)mine.size();
    return sf.conn_err;
}

unsigned f_shareadd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    share_info_2 r;
    // Wrong level or short buffer: refused before the call is logged, so such a call leaves no
    // trace in fake.calls.
    if (level != 2 || buflen < sizeof r)
        return 87;
    memcpy(&r, buf, sizeof r);
    FakeShare s;
    // The name may fill its whole field without a NUL, so the length is bounded by the field size.
    // The password below is read the same way.
    s.name = std::string(r.shi2_netname, strnlen(r.shi2_netname, sizeof r.shi2_netname));
    s.type = r.shi2_type;
    // Texts are copied out of the caller's record, so the stored share does not depend on that
    // buffer afterwards.
    s.remark = str_of(r.shi2_remark);
    s.perms = r.shi2_permissions;
    s.max_uses = r.shi2_max_uses;
    s.path = str_of(r.shi2_path);
    s.passwd = std::string(r.shi2_passwd, strnlen(r.shi2_passwd, sizeof r.shi2_passwd));
    // Logged before the error checks, so a failing add can be seen too. The log says only that a
    // password was given, not what it was.
    fake.calls.push_back(
        "NetShareAdd " + str_of(server) + " " + s.name + " type=" + std::to_string(s.type) +
        " path=" + s.path + " remark=" + s.remark + " perms=" + std::to_string(s.perms) +
        " max=" + std::to_string(s.max_uses) + (s.passwd.empty() ? "" : " password"));
    if (sf.add_err)
        return sf.add_err;
    // A name that differs only in case counts as a duplicate, because find_share ignores case.
    if (find_share(s.name.c_str()))
        return 2118;
    sf.shares.push_back(s);
    return 0;
}

unsigned f_shareset(const char *server, const char *share, unsigned level, const char *buf,
                    unsigned buflen, int parmnum) {
    share_info_2 r;
    // Only a whole level 2 record is taken; anything else is refused before it is logged.
    if (level != 2 || parmnum != 0 || buflen < sizeof r)
        return 87;
    memcpy(&r, buf, sizeof r);
    FakeShare *s = find_share(share);
    fake.calls.push_back(
        "NetShareSetInfo " + str_of(server) + " " + share + " remark=" + str_of(r.shi2_remark) +
        " perms=" + std::to_string(r.shi2_permissions) + " max=" + std::to_string(r.shi2_max_uses));
    // The configured error comes before the check for the share, so it is returned for an unknown
    // share too, and the model stays unchanged.
    if (sf.set_err)
        return sf.set_err;
    if (!s)
        return 2310;
    // Remark, permissions and limit are the fields taken over; name, type, path and password in
    // the record are ignored.
    s->remark = str_of(r.shi2_remark);
    s->perms = r.shi2_permissions;
    s->max_uses = r.shi2_max_uses;
    return 0;
}

unsigned f_sharedel(const char *server, const char *share, unsigned) {
    fake.calls.push_back("NetShareDel " + str_of(server) + " " + share);
    // A configured error wins whether or not the share exists, and the share is then kept.
    if (auto it = sf.del_err.find(share); it != sf.del_err.end())
        return it->second;
    for (size_t i = 0; i < sf.shares.size(); ++i)
        if (strcasecmp(sf.shares[i].name.c_str(), share) == 0) {
            // Returning at once matters: the erase shifts the later shares down and invalidates
            // pointers from find_share.
            sf.shares.erase(sf.shares.begin() + (long)i);
            return 0;
        }
    return 2310;
}

// A device listed in sf.check answers with its configured code and sets the type to 1 whatever
// that code is; an unlisted device gets 2311 and the type is left alone.
unsigned f_sharecheck(const char *server, const char *device, uint16_t *type) {
    fake.calls.push_back("NetShareCheck " + str_of(server) + " " + device);
    auto it = sf.check.find(device);
    if (it == sf.check.end())
        return 2311;
    *type = 1;
    return it->second;
}

unsigned f_qenum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                 uint16_t *total) {
    fake.calls.push_back("DosPrintQEnum " + str_of(server) + " " + std::to_string(level));
    *read = *total = 0;
    if (sf.qenum_err && sf.qenum_err != 234)
        return sf.qenum_err;
    unsigned n = fake_pack_queues(sf.queues, level, buf, buflen);
    *read = (uint16_t)n;
    *total = (uint16_t)sf.queues.size();
    // With 3 queues and room for 2, read is 2, total is 3 and the answer is 234. When everything
    // fits, the configured value is returned, which may itself be 234 to test a caller that gets
    // the full list with that code.
    return n < sf.queues.size() ? 234 : sf.qenum_err;
}

unsigned f_qinfo(const char *server, const char *queue, unsigned level, char *buf, unsigned buflen,
                 uint16_t *needed) {
    fake.calls.push_back("DosPrintQGetInfo " + str_of(server) + " " + queue + " " +
                         std::to_string(level));
    if (sf.qinfo_err)
        return sf.qinfo_err;
    FakeQueue *q = find_queue(queue);
    if (!q)
        return 2150;
    EndPacker p(buf, buflen);
    if (!pack_queue(*q, level, p)) {
        *needed = 0xFFFF;
        return 2123;
    }
    return 0;
}

// Stores name, priority and destinations; the new queue keeps the FakeQueue defaults for the rest,
// and the log shows the same three values.
unsigned f_qadd(const char *server, unsigned level, char *buf, unsigned buflen) {
    prq_info_1 r;
    if (level != 1 || buflen < sizeof r)
        return 87;
    memcpy(&r, buf, sizeof r);
    FakeQueue q;
    q.name = std::string(r.prq1_name, strnlen(r.prq1_name, sizeof r.prq1_name));
    q.priority = r.prq1_priority;
    q.dests = str_of(r.prq1_destinations);
    fake.calls.push_back("DosPrintQAdd " + str_of(server) + " " + q.name +
                         " priority=" + std::to_string(q.priority) + " dests=" + q.dests);
    if (find_queue(q.name.c_str()))
        return 2154;
    sf.queues.push_back(q);
    return 0;
}

// Searches the jobs of every queue and returns the first match, so tests should give each job its
// own id. The pointer is good only until a job or queue is added or removed.
FakeJob *find_job(unsigned id) {
    for (auto &q : sf.queues)
        for (auto &j : q.jobs)
            if (j.id == id)
                return &j;
    return nullptr;
}

unsigned f_destenum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                    uint16_t *total) {
    fake.calls.push_back("DosPrintDestEnum " + str_of(server) + " " + std::to_string(level));
    *read = *total = 0;
    if (sf.dest_err)
        return sf.dest_err;
    EndPacker p(buf, buflen);
    for (const auto &d : sf.dests) {
        prd_info_1 r = {};
        snprintf(r.prd1_name, sizeof r.prd1_name, "%s", d.name.c_str());
        snprintf(r.prd1_username, sizeof r.prd1_username, "%s", d.user.c_str());
        r.prd1_jobid = d.jobid;
        r.prd1_status = d.status;
        r.prd1_statustext = p.text("");
        // Stops at the first destination that does not fit; read then counts the complete records
        // before it.
        if (!p.ok || !p.fixed(&r, sizeof r))
            return 234;
        ++*read;
    }
    *total = *read;
    return 0;
}

unsigned f_destcontrol(const char *server, const char *name, unsigned control) {
    fake.calls.push_back("DosPrintDestControl " + str_of(server) + " " + name + " " +
                         std::to_string(control));
    return 0;
}

// The queue name is logged but does not filter: the jobs of all queues are returned, in queue
// order.
unsigned f_jobenum(const char *server, const char *queue, unsigned level, char *buf,
                   unsigned buflen, uint16_t *read, uint16_t *total) {
    fake.calls.push_back("DosPrintJobEnum " + str_of(server) + " [" + str_of(queue) + "] " +
                         std::to_string(level));
    *read = *total = 0;
    if (sf.jenum_err)
        return sf.jenum_err;
    EndPacker p(buf, buflen);
    for (const auto &q : sf.queues)
        for (const auto &j : q.jobs) {
            prj_info_1 r = job_record(j, p);
            if (!p.ok || !p.fixed(&r, sizeof r))
                return 234;
            ++*read;
        }
    *total = *read;
    return 0;
}

unsigned f_jobinfo(const char *server, unsigned id, unsigned level, char *buf, unsigned buflen,
                   uint16_t *) {
    fake.calls.push_back("DosPrintJobGetInfo " + str_of(server) + " " + std::to_string(id) + " " +
                         std::to_string(level));
    FakeJob *j = find_job(id);
    if (!j)
        return 2151;
    EndPacker p(buf, buflen);
    prj_info_1 r = job_record(*j, p);
    // The texts must have fitted as well as the record, hence the double test.
    return p.ok && p.fixed(&r, sizeof r) ? 0 : 2123;
}

unsigned f_jobset(const char *server, unsigned id, unsigned level, char *buf, unsigned buflen,
                  unsigned parmnum) {
    // The new value is read as 16 bits from the start of buf; a buffer shorter than 2 bytes is
    // logged as 0.
    uint16_t v = 0;
    if (buflen >= 2)
        memcpy(&v, buf, 2);
    fake.calls.push_back("DosPrintJobSetInfo " + str_of(server) + " " + std::to_string(id) + " " +
                         std::to_string(level) + " field " + std::to_string(parmnum) + " = " +
                         std::to_string(v) + " (" + std::to_string(buflen) + " bytes)");
    FakeJob *j = find_job(id);
    if (!j)
        return 2151;
    // Only a new position is stored, as a number: the job keeps its place in the queue's list.
    // Other fields are logged and accepted without changing the job.
    if (parmnum == PRJ_POSITION_PARMNUM)
        j->position = v;
    return 0;
}

// Shared body of the three job calls. The name in what is both the log text and the choice of
// action, and any name other than pause or continue deletes the job, so the wrappers below must
// spell it exactly.
unsigned job_call(const char *what, const char *server, unsigned id) {
    fake.calls.push_back(std::string(what) + " " + str_of(server) + " " + std::to_string(id));
    if (auto it = sf.job_err.find(id); it != sf.job_err.end())
        return it->second;
    FakeJob *j = find_job(id);
    if (!j)
        return 2151;
    // The low two bits are cleared and then set to 1 for a pause; higher bits are kept. A status
    // of 0x12 becomes 0x11 when paused and 0x10 when continued.
    if (strcmp(what, "DosPrintJobPause") == 0)
        j->status = (uint16_t)((j->status & ~3) | 1);
    else if (strcmp(what, "DosPrintJobContinue") == 0)
        j->status = (uint16_t)(j->status & ~3);
    else
        for (auto &q : sf.queues)
            for (size_t k = 0; k < q.jobs.size(); ++k)
                if (q.jobs[k].id == id) {
                    // Leaves straight after the erase, since j and the loop's position no longer
                    // point at this job.
                    q.jobs.erase(q.jobs.begin() + (long)k);
                    return 0;
                }
    return 0;
}

unsigned f_jobdel(const char *server, unsigned id) {
    return job_call("DosPrintJobDel", server, id);
}

unsigned f_jobpause(const char *server, unsigned id) {
    return job_call("DosPrintJobPause", server, id);
}

unsigned f_jobcont(const char *server, unsigned id) {
    return job_call("DosPrintJobContinue", server, id);
}

// Works like job_call for queues: what names the action as well as the log line, and a name that
// is not pause, continue or purge deletes the queue. Pausing replaces the whole status with 1,
// where a job keeps its higher bits.
unsigned queue_call(const char *what, const char *server, const char *queue) {
    fake.calls.push_back(std::string(what) + " " + str_of(server) + " " + queue);
    FakeQueue *q = find_queue(queue);
    if (!q)
        return 2150;
    if (strcmp(what, "DosPrintQPause") == 0)
        q->status = 1;
    else if (strcmp(what, "DosPrintQContinue") == 0)
        q->status = 0;
    else if (strcmp(what, "DosPrintQPurge") == 0)
        q->jobs.clear();
    else
        for (size_t k = 0; k < sf.queues.size(); ++k)
            if (&sf.queues[k] == q) {
                sf.queues.erase(sf.queues.begin() + (long)k);
                break;
            }
    return 0;
}

unsigned f_qdel(const char *server, const char *queue) {
    return queue_call("DosPrintQDel", server, queue);
}

unsigned f_qpause(const char *server, const char *queue) {
    return queue_call("DosPrintQPause", server, queue);
}

unsigned f_qcont(const char *server, const char *queue) {
    return queue_call("DosPrintQContinue", server, queue);
}

unsigned f_qpurge(const char *server, const char *queue) {
    return queue_call("DosPrintQPurge", server, queue);
}

unsigned f_qset(const char *server, const char *queue, unsigned level, char *buf, unsigned buflen,
                unsigned parmnum) {
    std::string what = "DosPrintQSetInfo " + str_of(server) + " " + queue + " " +
                       std::to_string(level) + " field " + std::to_string(parmnum);
    FakeQueue *q = find_queue(queue);
    if (level == 1 && parmnum == PRQ_DESTINATIONS_PARMNUM) {
        std::string v(buf, strnlen(buf, buflen));
        what += " = " + v + " (" + std::to_string(buflen) + " bytes)";
        if (q)
            q->dests = v;
    } else if (level == 3 && parmnum == 0 && buflen >= sizeof(prq_info_3)) {
        prq_info_3 r;
        memcpy(&r, buf, sizeof r);
        what += " priority=" + std::to_string(r.prq3_priority) +
                " start=" + std::to_string(r.prq3_starttime) +
                " until=" + std::to_string(r.prq3_untiltime) + " sep=" + str_of(r.prq3_sepfile) +
                " proc=" + str_of(r.prq3_prproc) + " comment=" + str_of(r.prq3_comment) +
                " parms=" + str_of(r.prq3_parms) + " driver=" + str_of(r.prq3_drivername);
        if (q) {
            q->priority = r.prq3_priority;
            q->start = r.prq3_starttime;
            q->until = r.prq3_untiltime;
            q->sepfile = str_of(r.prq3_sepfile);
            q->prproc = str_of(r.prq3_prproc);
            q->comment = str_of(r.prq3_comment);
            q->parms = str_of(r.prq3_parms);
            q->driver = str_of(r.prq3_drivername);
        }
    } else {
        what += " ?";
    }
    fake.calls.push_back(what);
    if (sf.qset_err)
        return sf.qset_err;
    return q ? 0 : 2150;
}

int f_useinfo(const char *server, const char *name, int level, char *buf, unsigned length,
              uint16_t *) {
    fake.calls.push_back("NetUseGetInfo " + str_of(server) + " " + name + " " +
                         std::to_string(level));
    auto it = sf.uses.find(name);
    if (it == sf.uses.end())
        return sf.use_err;
    use_info_0 u = {};
    Packer p{buf, length, (unsigned)sizeof u};
    snprintf(u.ui0_local, sizeof u.ui0_local, "%s", name);
    u.ui0_remote = p.text(it->second);
    memcpy(buf, &u, sizeof u);
    return 0;
}

alignas(8) unsigned char fake_segment[8192];

int f_shmem() {
    fake.calls.push_back("Shmem_attach");
    if (sf.shmem == 0) {
        memcpy(fake_segment + SC_DISABLEUPLEVELPRINTING, &sf.spooler_off, 4);
        Scnts = fake_segment;
    } else {
        Scnts = nullptr;
    }
    return sf.shmem;
}

} // namespace

unsigned fake_pack_queues(const std::vector<FakeQueue> &queues, unsigned level, char *buf,
                          unsigned buflen) {
    EndPacker p(buf, buflen);
    unsigned n = 0;
    for (const auto &q : queues) {
        if (!pack_queue(q, level, p))
            break;
        ++n;
    }
    return n;
}

void share_fake_install() {
    sf = ShareFake();
    net_api->NetServerGetInfo = f_srvinfo12;
    net_api->NetShareGetInfo = f_shareinfo2;
    net_api->NetShareEnum32 = f_shareenum;
    net_api->NetConnectionEnum32 = f_connenum;
    net_api->NetShareAdd = f_shareadd;
    net_api->NetShareSetInfo = f_shareset;
    net_api->NetShareDel = f_sharedel;
    net_api->NetShareCheck = f_sharecheck;
    net_api->DosPrintQEnum = f_qenum;
    net_api->DosPrintQGetInfo = f_qinfo;
    net_api->DosPrintQAdd = f_qadd;
    net_api->Shmem_attach = f_shmem;
    net_api->DosPrintDestEnum = f_destenum;
    net_api->DosPrintDestControl = f_destcontrol;
    net_api->DosPrintJobEnum = f_jobenum;
    net_api->DosPrintJobGetInfo = f_jobinfo;
    net_api->DosPrintJobSetInfo = f_jobset;
    net_api->DosPrintJobDel = f_jobdel;
    net_api->DosPrintJobPause = f_jobpause;
    net_api->DosPrintJobContinue = f_jobcont;
    net_api->DosPrintQDel = f_qdel;
    net_api->DosPrintQPause = f_qpause;
    net_api->DosPrintQContinue = f_qcont;
    net_api->DosPrintQPurge = f_qpurge;
    net_api->DosPrintQSetInfo = f_qset;
    net_api->NetUseGetInfo = f_useinfo;
}

std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        v.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

bool has_line(const std::string &out, const std::string &line) {
    for (const std::string &l : lines_of(out))
        if (l == line)
            return true;
    return false;
}

bool printed_msg(unsigned msg, const std::string &ins) {
    for (auto &p : printed)
        if (p.msg == msg && (ins.empty() || (!p.ins.empty() && p.ins[0] == ins)))
            return true;
    return false;
}

std::vector<std::string> calls_starting(const std::string &prefix) {
    std::vector<std::string> out;
    for (auto &c : fake.calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}
