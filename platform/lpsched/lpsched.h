// State of lpsched shared by its units: the listening socket and the client connections, the
// loaded printers and classes with their status, and the requests it holds.
#pragma once

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <deque>
#include <map>
#include <vector>

namespace lpsched {

// A request whose interface program is stopped by a disable is queued again or cancelled.
enum { STOP_NONE, STOP_REQUEUE, STOP_CANCEL };

// Handling of a request as its request file gives it.
enum Handling { H_NONE, H_HOLD, H_RESUME, H_IMMEDIATE };

struct Request {
    int num = 0;
    std::string id;   // "<destination>-<num>"
    std::string dest; // printer or class it was queued on
    std::string user;
    std::string title;
    std::string options;
    std::string ctype; // content type; empty means "simple"
    std::string alert; // command run once when the request has printed
    std::vector<std::string> files;
    int copies = 1;
    int priority = 20;
    Handling handling = H_NONE;
    unsigned state = 0;   // RS_* bits of lp.h
    long size = 0;        // bytes of its files
    time_t submitted = 0; // when the print request came
    uint64_t order = 0;   // queue position; immediate requests go first
    uid_t owner = 0;      // the submitting process's user
    gid_t group = 0;
    std::string printer; // printing on
    pid_t child = 0;     // its interface program while it runs
    int stop = 0;        // what its interface's end means: STOP_* below
};

struct Printer {
    std::string name;
    std::string interface; // program, empty: copy into the out directory
    std::string device;
    std::string type;                // printer type, the interface's TERM
    std::vector<std::string> ctypes; // content types accepted; empty: "simple"
    bool remote = false;
    bool rejecting = true;
    bool disabled = true;
    std::string reject_reason, disable_reason;
    time_t reject_time = 0, disable_time = 0;
    int printing = 0; // number of the request it prints, 0 idle
};

struct Class {
    std::string name;
    std::vector<std::string> members;
    bool rejecting = true;
    std::string reject_reason;
    time_t reject_time = 0;
};

// One client connection. Replies not yet taken by the client wait in out; while any wait, the
// connection's next message is not read.
struct Conn {
    int fd = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    std::deque<std::string> out;
    bool closing = false;
};

struct Daemon {
    bool foreground = false;
    int logfd = -1;
    int lockfd = -1;
    int listenfd = -1;
    bool bound = false;
    std::string sock_path; // mapped path of the scheduler's socket
    std::string node;      // host node name
    std::string tmpdir;    // LP temporary directory (system name)
    std::vector<Conn> conns;
    std::map<std::string, Printer> printers;
    std::map<std::string, Class> classes;
    std::map<int, Request> requests;
    int next_number = 1;
    uint64_t next_order = 1;
    std::deque<int> finished; // numbers of requests lately done, newest last
};

extern Daemon D;

constexpr size_t kMsgMax = 2048;
constexpr size_t kMaxConns = 1000;
constexpr size_t kFinishedKept = 256;

void logmsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Mapped path of an LP system path; "" when it does not fit.
std::string mapped(const std::string &path);
// Creates a directory and its parents (mapped path); true when it exists afterwards.
bool make_dirs(const std::string &path, mode_t mode);
// Writes data to a file through a temporary file and rename.
bool write_whole(const std::string &path, const std::string &data, mode_t mode);

// Message handling (lpserve.cpp): one received record of a connection; false when it was
// malformed (the connection is then closed).
bool serve(Conn &c, char *buf, size_t len);
// Queues one encoded reply on the connection.
void reply(Conn &c, const char *buf, size_t len);

// Destinations (lpdests.cpp).
bool load_printer(const std::string &name);
bool load_class(const std::string &name);
void load_all_destinations();
void save_printer_status();
void save_class_status(); // rewrites /var/spool/lp/system/cstatus
Printer *find_printer(const std::string &name);
Class *find_class(const std::string &name);
bool accepts_type(const Printer &p, const std::string &ctype);

// Requests (lprequests.cpp).
int allocate_number();
void reset_numbering();
void reload_requests();
Request *find_request(const std::string &id);
Request *find_request(int num);
// Number of a request file name "<n>-0", or -1.
int request_file_number(const char *name);
// True when num belongs to a request lately done.
bool lately_finished(int num);
// Number after the last hyphen of a request id, or -1.
int id_number(const std::string &id);
// Reads the request file of num into r (the fields the scheduler keeps); false with errno.
bool read_request_file(int num, Request &r);
bool write_request_copy(const Request &r);
void compute_size(Request &r);
void finish_request(int num, bool cancelled);
// The queue's order: a request printing first, then immediate ones, then by priority (0
// highest), then first come. Printing follows it and so does the request inquiry's listing.
bool queue_before(const Request &a, const Request &b);
void schedule();
void child_ended(pid_t pid, int status);
// Ends an interface program with its process group.
void stop_interface(pid_t pid);
void stop_children();

} // namespace lpsched
