// Placeholders of the search table and the tree and file layers until those units are built.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/netbios.h"
#include "srvsmb/entry.h"
#include "srvsmb/sessions.h"
#include "srvsmb/srvmain.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern TaskQueue *srv_ipcq;

// The transaction unit's mailslot hook replaces this one; it keeps the start-up's reference to
// this unit, whose RPC pipe placeholders the core needs.
extern "C" __attribute__((weak)) int srv_mailslot_block(int, long) {
    return 0;
}

