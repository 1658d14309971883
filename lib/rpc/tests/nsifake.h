// A name-service server kept in memory, for rpctestsrv -N and the name-service tests: the server
// managers of the three NSI descriptions over exports, entries, groups and profiles, with the
// lookup and inquiry contexts they hand out. Every call is logged; a test can make the next call
// answer a status of its choice or raise.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "rpc/nsi.h"

namespace nsifake {

// Name-service statuses the fake answers.
enum : uint16_t {
    NSI_OK = 0,
    NSI_NO_MORE_BINDINGS = 1,
    NSI_INTERFACE_NOT_FOUND = 2,
    NSI_ENTRY_NOT_FOUND = 3,
    NSI_NOTHING_TO_EXPORT = 16,
    NSI_NO_MORE_MEMBERS = 19,
    NSI_ENTRY_ALREADY_EXISTS = 20,
};

struct Export {
    std::string entry;
    NSI_INTERFACE_ID_T iface;
    std::vector<std::string> bindings;
    std::vector<UUID> objects;
};

struct Element {
    RpcSyntaxId if_id;
    std::string member;
    uint32_t priority;
    std::string annotation;
};

// One call as a manager saw it: interface ('C', 'M', 'S'), operation, the first name's syntax
// and text (null_name when the pointer was null), and one number the operation carries (the
// binding maximum, an age, a priority ...).
struct Call {
    char iface;
    uint32_t opnum;
    uint32_t syntax;
    bool null_name;
    std::string name;
    uint32_t value;
};

extern std::vector<Export> Exports;
extern std::set<std::string> Entries;
extern std::map<std::string, std::vector<std::string>> Groups;
extern std::map<std::string, std::vector<Element>> Profiles;
extern uint32_t ExpAge;
extern std::vector<Call> Calls;
extern int LiveContexts;
// The next call answers this status without doing anything (when Force is set), or raises
// RaiseNext (when not 0).
extern bool Force;
extern uint16_t ForceStatus;
extern RPC_STATUS RaiseNext;

// Forgets everything (live contexts stay counted until their done or rundown).
void reset();

ndrstub::Server &client_server();
ndrstub::Server &mgmt_server();
ndrstub::Server &svr_server();
// The server of the interface a client record names, or null.
ndrstub::Server *server_for(const RpcInterfaceRecord *client_record);
// Registers the three interfaces with the run time.
RPC_STATUS register_all();

} // namespace nsifake
