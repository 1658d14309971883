// The test bed for tests that run the real daemons. run() forks a child that gets mount,
// network, IPC, UTS and PID namespaces of its own (private propagation, a fresh /proc, lo up);
// inside it a Bed writes private /etc/passwd and /etc/group copies and binds them (and a file
// over /dev/console), installs the built programs under a private OZK_ROOT, writes lanman.ini,
// the registry, the accounts database and the ACL store, starts nbprovd and then ozk.ctrl, and
// stops them again. Raw NetBIOS/SMB client helpers, the control pipe, the segment and the event
// logs are read from inside. Needs root.
#pragma once

#include <functional>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "core/scnts.h"

namespace ozkbed {

// Built programs the bed installs; empty when that program is not part of the build.
struct Programs {
    std::string ctrl, srv, fakesrv, nbprovd, msgdata, psidrv, lpbridge, lpsched, pennox, permset,
        ud;
    std::string alerter, nvalert, netrun, repl, wins; // service daemons, under service/
    std::string svctest;                              // the test service, under service/ too
    std::string browser;                              // ozk.browser, under service/
    std::string dmn;                                  // the logon daemon, under service/
};
const Programs &programs();

// Fixed ids of the private account files.
constexpr uid_t kLanmanUid = 4001, kLmworldUid = 4002, kOtherUid = 4003;
constexpr gid_t kLanmanGid = 4001, kLmworldGid = 4002, kOtherGid = 4003, kOzkadminGid = 4100,
                kDosGid = 4110; // the eight DOS attribute groups follow from here

struct RegValue {
    std::string path; // under HKEY_LOCAL_MACHINE
    std::string name;
    bool is_dword;
    uint32_t dword;
    std::string text;
    bool is_multi = false; // text is a comma-separated multi-string
};

constexpr const char *kProcParams = "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\"
                                    "ProcessParameters";
constexpr const char *kUpsParams = "SYSTEM\\CurrentControlSet\\Services\\UPS\\Parameters";

struct Config {
    enum Server { FAKE, REAL, NONE };
    Server server = FAKE; // what is installed as bin/ozk.srv
    bool registry = true; // datafiles/registry made before start
    bool accounts = true; // accounts database provisioned
    bool acl = true;      // ACL store created
    bool start_nbprovd = true;
    std::vector<std::string> nbprovd_args = {"-v", "-a", "127.0.0.1"};
    // Where ready() calls the server, and by which name.
    std::string probe_addr = "127.0.0.1", probe_name = "TESTSRV";
    // The print driver lpbridge with the LP scheduler lpsched (started after nbprovd) instead of
    // the test driver.
    bool lp = false;
    // "@ROOT@" in an account line stands for the installation root.
    std::vector<std::string> passwd, group;
    // lanman.ini in order: {section, key, value}.
    std::vector<std::vector<std::string>> ini;
    std::vector<RegValue> reg;
    // Environment of ozk.ctrl (and so of the server processes it starts).
    std::vector<std::pair<std::string, std::string>> env;

    Config();
    // Sets (or adds) a lanman.ini key; an empty value with drop removes the line.
    Config &set_ini(const std::string &section, const std::string &key, const std::string &value);
    Config &drop_ini(const std::string &section, const std::string &key);
    Config &set_dword(const std::string &path, const std::string &name, uint32_t v);
    Config &set_env(const std::string &name, const std::string &value);
    // Removes the account line of a user (or group) by name; replaces one field of a user line.
    Config &drop_user(const std::string &name);
    Config &drop_group(const std::string &name);
    Config &set_user_field(const std::string &name, int field, const std::string &value);
};

// Moves the calling process itself into mount, network, IPC and UTS namespaces of its own (no
// PID namespace: that needs a fork) and makes it the reaper of its orphans; for programs that
// cannot run their work in a child, such as benchmarks. false when that is refused.
bool enter();

// Forks a child with namespaces of its own and runs fn there; the child's exit code (fn's
// result), 128 + signal when it was killed, or a code above 200 when the bed could not be
// entered. The child is PID 1 of its namespace: when it ends, everything started in it ends.
int run(const std::function<int()> &fn);

// A raw answer from the control pipe.
struct PipeAnswer {
    bool connected = false;
    int nbytes = -1;  // bytes of data received (0: closed without data, -1: nothing in time)
    std::string data; // the bytes
    int fd = -1;      // a passed descriptor, or -1
};

struct Event {
    uint32_t id; // low 16 bits of the event id: the message number
    uint16_t type;
    std::vector<std::string> strings;
    std::string source; // the event source, "ALERTER"
};

class Bed {
public:
    explicit Bed(const Config &c);
    ~Bed();
    Config cfg;

    std::string top;  // the bed's own directory
    std::string root; // OZK_ROOT
    std::string path(const std::string &rel) const { return root + "/" + rel; }

    // Writes and binds the account files and the console file, installs the programs, writes
    // lanman.ini and the stores, starts nbprovd. false with the reason.
    bool prepare(std::string *why);
    // Rewrites lanman.ini from cfg (also used between runs).
    bool write_ini();
    // Runs ozk.ctrl as uid (0: root) and waits for the process it started: its exit code, or
    // 128 + signal, or -1 when it did not end within ms.
    int run_ctrl(uid_t uid = 0, int ms = 20000);
    // prepare, run_ctrl == 0 and ready. false with the reason.
    bool start(std::string *why);
    // A session request for TESTSRV from BEDPROBE gets 0x82 within ms, and its VC has come and
    // gone again (Scnts: sessions counted, VCs and clients back at 0).
    bool ready(int ms = 10000);
    // The daemon's pid from the lock on .LCK.ctrl (F_GETLK), or -1.
    pid_t ctrl_pid() const;
    // SIGTERM to ozk.ctrl, waits for it and every server process, then stops nbprovd. "" or
    // what went wrong.
    std::string stop(int ms = 10000);

    // Processes reaped so far with their wait status and program name: this process is the
    // namespace's init, so every orphan (the daemon once its starter returned) ends here.
    struct Ended {
        pid_t pid;
        int status;
        std::string comm;
    };
    std::vector<Ended> ended;
    void reap();
    // Wait status of the background process of the last run_ctrl once it ended within ms; -1.
    int daemon_status(int ms);
    // Output of the ozk.ctrl runs (standard output and error).
    std::string ctrl_output();
    // Waits up to ms for pid to end; its wait status, or -1.
    int wait_status(pid_t pid, int ms);
    bool alive(pid_t pid);

    // Processes of this network namespace by program name (comm), zombies left out.
    std::vector<pid_t> pids_of(const std::string &comm);
    std::vector<pid_t> server_pids() { return pids_of("ozk.srv"); }
    std::vector<pid_t> zombies_of(pid_t parent);
    pid_t ppid_of(pid_t pid);
    std::string cmdline_of(pid_t pid);

    // The segment (attached on first use); false when it cannot be attached.
    bool attach();
    void detach();
    uint32_t scnts(uint32_t off);
    uint32_t procstat_pid(int slot);
    int procslots();

    // Event records of a log ("System", "Security", "Application") through the event-log
    // library, read in a child.
    std::vector<Event> events(const char *log = "System");
    bool has_event(uint32_t msgno, const char *log = "System");
    std::string console();
    std::string debug_text(); // every Debug-* file under debug/

    // Control pipe: connects as uid (0 root), writes code, reads the answer within ms.
    PipeAnswer ctrlpipe(unsigned char code, uid_t uid = 0, gid_t gid = 0, int ms = 2000);

    // Lines of fakesrv's log for a slot; slots that have a log.
    std::vector<std::string> fakesrv_log(int slot);
    std::vector<int> fakesrv_slots();

private:
    pid_t starter_ = -1;
    size_t mark_ = 0; // first entry of ended since the last run_ctrl
    bool attached_ = false;
    bool install();
    bool write_accounts();
    bool make_stores(std::string *why);
};

// ---- Raw NetBIOS and SMB clients --------------------------------------------------------------

// A TCP connection to 127.0.0.1:139, or -1.
int tcp139();
// Connects and sends a session request from calling to called (15-character names, suffix
// 0x20); the first answer byte (0x82 positive, 0x83 negative) within ms, or -1. *fd keeps the
// socket.
int session(const std::string &calling, int *fd, const std::string &called = "TESTSRV",
            int ms = 5000, const std::string &addr = "127.0.0.1");
// One NetBIOS session message carrying an SMB negotiate request with flags2 and the 8 bytes of
// tree, process, user and multiplex ids at 24-31; a length below 32 cuts the SMB there.
std::string negotiate_request(uint16_t flags2, const unsigned char ids[8], size_t cut = 0);
// Reads one whole session message (4-byte header and body) within ms; "" on close or time-out.
std::string read_message(int fd, int ms = 3000);
// True when the peer closed the connection within ms.
bool closed_within(int fd, int ms);

// A client that holds a session: connect + request + 0x82.
struct Client {
    int fd = -1;
    int answer = -1;
    Client() = default;
    explicit Client(const std::string &name, const std::string &called = "TESTSRV");
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    Client(Client &&o) noexcept : fd(o.fd), answer(o.answer) { o.fd = -1; }
    ~Client();
    void close();
};

// Waits up to ms for cond, polling every 10 ms.
bool wait_for(const std::function<bool()> &cond, int ms);
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &data, mode_t mode = 0644);
// Runs fn in a forked child and returns its exit code (128 + signal).
int in_child(const std::function<int()> &fn);

} // namespace ozkbed
