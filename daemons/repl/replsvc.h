// ozk.repl: the daemon's table on the service frame, its queues, tasks and mailslots, and the
// role switch that REPL_REG asks for.
#pragma once

#include "svc/svcdaemon.h"

#include <stdint.h>

#define REPL_REG_MSGSIZE 4096
#define REPL_REG_SLOTSIZE 16384
#define REPL_MAS_MSGSIZE 294
#define REPL_MAS_SLOTSIZE 1764
#define REPL_CLI_MSGSIZE 357
#define REPL_CLI_SLOTSIZE 3570

extern const SvcDaemon repl_daemon;

// The role in force (1 export, 2 import, 3 both).
uint32_t repl_role(void);
// Switches from the role in force to role: the polls, the export configuration and the scan
// timer that replcnf_role_switch names.
void repl_switch_role(uint32_t role);
