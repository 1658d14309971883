// The names under which the tools show the server's counters and task states: the fourteen
// operation groups whose counter arrays live in Scnts (SMB commands, remote administration, NT
// transact, the RPC interfaces and the control messages), and the small tables of the task
// display, the shortage counters, the replication databases and the SSI flags. shmdump and
// actmon both link this one copy.
#pragma once

#include <stdint.h>

struct OpGroup {
    const char *title;        // printed as it stands
    int shown;                // counters shown: the words of the counter array
    uint32_t offset;          // the counter array's Scnts offset
    int places;               // places of the name table (at least shown)
    const char *const *names; // places entries; null where an index has no name
};

inline constexpr int OPGROUPS = 14;
// The groups in display order.
extern const OpGroup opgroups[OPGROUPS];

// The name of index in the group, or null when the index is outside the table or has no name.
const char *opname(const OpGroup &g, long index);
// The SMB command and remote-administration call tables by themselves (null: no name).
const char *smb_name(long code);
const char *rap_name(long call);

// Task display: the kind (low 4 bits of the kind byte), the wait reason (the kind byte of a
// waiting task, 16 to 143), the scheduling state (the state byte, up to 0x5F) and the system
// call (low 4 bits of a state byte below 16, not 0). Values outside give "Unknown".
const char *task_kind_name(unsigned kind);
const char *wait_reason_name(unsigned kindbyte);
const char *sched_state_name(unsigned statebyte);
const char *syscall_name(unsigned call);

inline constexpr int SHORTAGE_COUNTERS = 9;
extern const char *const shortage_names[SHORTAGE_COUNTERS];
inline constexpr int REPL_DATABASES = 3;
extern const char *const repl_db_names[REPL_DATABASES];
inline constexpr int SSI_FLAG_BITS = 7;
extern const char *const ssi_flag_names[SSI_FLAG_BITS];
