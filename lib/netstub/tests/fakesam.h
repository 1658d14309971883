// An in-memory SAM and LSA behind the client wrappers the Net API calls: the tests link it in
// place of the real wrappers. It counts open handles, records the calls in order, and fails the
// n-th call of a named wrapper with a given status.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/ntacl.h"

namespace fakesam {

struct Domain {
    std::string name;
    std::vector<uint8_t> sid; // the SID's bytes as the server hands them out
};

struct State {
    Domain account{"TESTSRV", {}};
    Domain builtin{"Builtin", {}};
    std::vector<std::string> calls;   // wrapper names in call order
    std::vector<std::string> servers; // server names the connects were given ("" for none)
    int open_handles = 0;
    // Fault: the fail_nth call (1-based) of fail_call returns fail_status.
    std::string fail_call;
    int fail_nth = 0;
    uint32_t fail_status = 0;
};

// The state, reset by Reset to one account domain S-1-5-21-1-2-3 and Builtin S-1-5-32.
State &S();
void Reset();
void Fail(const std::string &call, int nth, uint32_t status);
std::vector<uint8_t> SidBytes(const char *text);

} // namespace fakesam
