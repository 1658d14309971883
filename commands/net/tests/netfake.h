// A scripted Net API for the net units' tests: answers set by the test, every call recorded,
// and every numbered message net prints recorded with its insertions.
#pragma once

#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Printed {
    unsigned msg;
    std::vector<std::string> ins;
    int fd;
};

struct NetFake {
    std::vector<std::string> calls;
    int logon = 0;
    unsigned wksta_err = 0;
    std::string wk_computer = "SRV", wk_user, wk_domain = "DOM";
    unsigned modals_err = 0;
    uint16_t role = 0;
    unsigned dc_err = 0;
    std::string dc_name = "\\\\PDC";
    unsigned enum_err = 0;
    std::vector<std::pair<std::string, std::string>> domains; // name, comment
    unsigned srvinfo_err = 0;
    uint8_t major = 0x10;
    uint32_t type = 0;
    std::set<std::string> shares;
    unsigned share_err = 0;
    uint32_t lookup_err = 0;
    std::string lookup_domain = "REMOTEDOM";
    std::map<std::string, uint32_t> path_types; // else the real classification
    int killed = -1;
};

extern NetFake fake;

// Shares, connections and print queues for net share and net print: share_fake_install puts
// calls over these lists into the seam (NetServerGetInfo levels 1 and 2 and NetShareGetInfo
// levels 0 and 2 among them) and clears them.
struct FakeShare {
    std::string name;
    uint16_t type = 0;
    std::string remark, path;
    uint16_t perms = 63, max_uses = 65535, current = 0;
    std::string passwd;
};
struct FakeConn {
    std::string share, user;
    uint32_t opens = 0;
};
struct FakeJob {
    uint16_t id = 0;
    std::string user = "TUSER", notify = "TUSER", datatype = "PM_Q_RAW", parms, statustext, comment,
                document;
    uint16_t position = 1, status = 0;
    uint32_t submitted = 0, size = 0;
};
struct FakeQueue {
    std::string name;
    uint16_t priority = 5, start = 0, until = 0, status = 0;
    std::string sepfile, prproc, dests, parms, comment, driver;
    std::vector<FakeJob> jobs;
};
struct FakeDest {
    std::string name, user;
    uint16_t jobid = 0, status = 0;
};
struct ShareFake {
    std::vector<FakeShare> shares;
    std::vector<FakeConn> conns;
    std::vector<FakeQueue> queues;
    std::vector<FakeDest> dests;
    uint16_t security = 1, numadmin = 4;
    uint32_t enum_err = 0, conn_err = 0;
    unsigned add_err = 0, set_err = 0, qenum_err = 0, qinfo_err = 0;
    std::map<std::string, unsigned> del_err;  // share name -> NetShareDel error
    std::map<std::string, unsigned> info_err; // share name -> NetShareGetInfo level 2 error
    std::map<std::string, unsigned> check;    // device -> NetShareCheck answer (else 2311)
    int shmem = -1;                           // Shmem_attach's answer
    uint32_t spooler_off = 0;                 // the spooler word of the segment
    unsigned share_enums = 0;                 // NetShareEnum32 calls
    unsigned jenum_err = 0, qset_err = 0, dest_err = 0;
    std::map<unsigned, unsigned> job_err;    // job id -> pause, continue or delete error
    std::map<std::string, std::string> uses; // local device -> remote name
    int use_err = 2250;                      // NetUseGetInfo of other devices
    std::vector<std::vector<char>> blocks;   // the buffers handed out
};
extern ShareFake sf;
void share_fake_install();
// A packed level-2 queue list (the queues in order, each followed by its jobs) in buf: the
// number of queues that fit; strings are packed from the buffer's end.
unsigned fake_pack_queues(const std::vector<FakeQueue> &queues, unsigned level, char *buf,
                          unsigned buflen);
extern std::vector<Printed> printed;
extern unsigned sleeps;

// Installs a fresh fake, the message libraries, the help file and the server name SRV; clears
// the front end's state.
void net_test_setup();
// Runs fn as a command would run: the status it ended with (NetExit), or -1 when it returned.
int net_status(const std::function<void()> &fn);
// net_status with fn's standard output caught: the status and the output.
std::pair<int, std::string> captured(const std::function<void()> &fn);
// net_status with data as fn's standard input.
int status_with_stdin(const std::string &data, const std::function<void()> &fn);
// Sets ArgList and SwitchList from a command line as the front end splits it; the words stay
// alive until the next call.
void net_set_line(const std::vector<std::string> &args);
// The numbers of the printed messages in order.
std::vector<unsigned> printed_numbers();
// The lines of a command's output, without their line ends.
std::vector<std::string> lines_of(const std::string &out);
// Whether one line of out is exactly line.
bool has_line(const std::string &out, const std::string &line);
// Whether message msg was printed (with ins as its first insertion, when given).
bool printed_msg(unsigned msg, const std::string &ins = "");
// The fake's recorded calls that begin with prefix, in order.
std::vector<std::string> calls_starting(const std::string &prefix);
