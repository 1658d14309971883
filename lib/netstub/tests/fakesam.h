// An in-memory SAM and LSA behind the client wrappers the Net API calls: the tests link it in
// place of the real wrappers. It counts open handles, records the calls in order, and fails the
// n-th call of a named wrapper with a given status.
#pragma once

#include <stdint.h>
#include <strings.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/ntacl.h"

namespace fakesam {

struct Domain {
    std::string name;
    std::vector<uint8_t> sid; // the SID's bytes as the server hands them out
};

// An account of either domain; use 1 user, 2 group, 4 alias, 5 well-known group.
struct Account {
    std::string name;
    uint32_t rid;
    uint16_t use = 1;
    bool builtin = false;
    uint32_t control = 0x10; // users: the account control; groups: the attributes
    std::string comment, full_name;
    std::vector<std::vector<uint8_t>> members = {}; // aliases: member SIDs
    // Users: the texts of the all-information record other than the name, full name and
    // admin comment, by their which-field bit; the other fields as stored.
    std::map<uint32_t, std::string> text = {};
    uint32_t expires = 0, primary_group = 513, password_last_set = 0, must_change = 0x7FFFFFFF;
    uint16_t country = 0, code_page = 0, units = 0;
    std::vector<uint8_t> hours = {};
    uint8_t password_expired = 0;
    std::vector<uint8_t> nt_hash = {}, lm_hash = {};
    std::string password = {};      // a clear password the server took
    std::vector<uint8_t> dacl = {}; // the ACL's bytes; empty: no DACL
    // Groups: member relative ids and their attributes.
    std::vector<std::pair<uint32_t, uint32_t>> group_members = {};
    bool operator==(const Account &) const = default;
};

// The account domain's policy classes, as stored (SAM durations: negative seconds, 0x80000000
// never).
struct Policy {
    uint16_t min_length = 0, history = 0;
    uint32_t properties = 0;
    uint32_t max_age = 0x80000000, min_age = 0, force_logoff = 0x80000000;
    int32_t max_age_high = 0x7FFFFFFF; // a part of the record a set keeps
    uint32_t role = 3;
    std::string replica;
    uint32_t lockout_duration = 0x80000000, lockout_window = 0x80000000;
    uint16_t lockout_threshold = 0;
    bool operator==(const Policy &) const = default;
};

struct State {
    Domain account{"TESTSRV", {}};
    Domain builtin{"Builtin", {}};
    std::vector<Account> accounts;
    // Display answers hold at most this many entries, then 0x105.
    uint32_t display_cut = 0xFFFFFFFF;
    // Lookups answer with this domain index when set (a server's bad answer).
    int32_t bad_domain_index = 0;
    bool bad_index = false;
    // SIDs the LSA names as deleted accounts (use 6).
    std::vector<std::vector<uint8_t>> deleted;
    uint32_t next_rid = 3000;
    std::vector<std::string> calls;   // wrapper names in call order
    std::vector<std::string> servers; // server names the connects were given ("" for none)
    int open_handles = 0;
    Policy policy;
    uint32_t builtin_role = 3;
    uint16_t lsa_role = 3;
    // The account domain the LSA names, when not the account domain's own name.
    std::string lsa_domain_name;
    // The server has no display pages of groups (0xC0000003).
    bool no_group_display = false;
    // User, group and alias enumerations answer at most this many entries a batch.
    uint32_t enum_batch = 0xFFFFFFFF;
    // The all-information query reports only these fields.
    uint32_t which_returned = 0xFFFFFFFF;
    // Group member additions with these attributes are refused (0xC00000A4).
    uint32_t refused_attributes = 0;
    // Calls of C_SamEnumerateUsersInDomain with the SAM lengths asked.
    std::vector<uint32_t> enum_lengths;
    // Fault: the fail_nth call (1-based) of fail_call returns fail_status.
    std::string fail_call;
    int fail_nth = 0;
    uint32_t fail_status = 0;
    int fail_repeat = 0; // calls after that one that fail as well
    // The primary domain the LSA names (policy class 3); no name: the account domain.
    Domain primary{"", {}};
    // LSA secrets by name, in any case (their current and old values), and trusted-domain
    // objects.
    struct CaseLess {
        bool operator()(const std::string &a, const std::string &b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, std::pair<std::string, std::string>, CaseLess> secrets;
    std::vector<Domain> trusted;
    // Deleting a trusted-domain object deletes its secret G$$NAME too (as the server does).
    bool object_takes_secret = false;
    // The user of the process's network logon at each LsaOpenPolicy.
    std::vector<std::string> policy_logons;
};

// The state, reset by Reset to one account domain S-1-5-21-1-2-3 and Builtin S-1-5-32 with
// the accounts Administrator (500), Guest (501), tuser (1000), Domain Users (513, a group) and
// Administrators (544, a Builtin alias).
State &S();
void Reset();
void Fail(const std::string &call, int nth, uint32_t status);
std::vector<uint8_t> SidBytes(const char *text);
// The alias of a domain by name, or null.
Account *FindAlias(const std::string &name, bool builtin);
// The membership changes (adds and removals) the wrappers were asked for.
int MemberChanges();
// An account of a domain by name, or null.
Account *Find(const std::string &name, bool builtin = false);
// The ACL bytes of a DACL with one allowed ACE per (SID, mask).
std::vector<uint8_t> Dacl(const std::vector<std::pair<std::vector<uint8_t>, uint32_t>> &aces);

} // namespace fakesam
