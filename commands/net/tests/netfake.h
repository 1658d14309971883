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
extern std::vector<Printed> printed;
extern unsigned sleeps;

// Installs a fresh fake, the message libraries, the help file and the server name SRV; clears
// the front end's state.
void net_test_setup();
// Runs fn as a command would run: the status it ended with (NetExit), or -1 when it returned.
int net_status(const std::function<void()> &fn);
// Sets ArgList and SwitchList from a command line as the front end splits it; the words stay
// alive until the next call.
void net_set_line(const std::vector<std::string> &args);
// The numbers of the printed messages in order.
std::vector<unsigned> printed_numbers();
