// Process-wide state of ozk.srv set up at start-up.
#pragma once

#include <stdint.h>

#include "core/ini.h"
#include "secstore/registry.h"
#include "svc/queue.h"
#include "srvsmb/smbsrv.h"
#include "tasks/queue.h"
#include "tasks/task.h"

struct SrvTaskRec;
// A control-message reply handed to the task that waited for it; the payload belongs to the
// task's record until its next wait.
struct McpReply {
    int32_t taskid, seq, type, length, param;
    unsigned char *payload;
};

// A task that may wait for a control-message reply; replyslot holds the sequence it expects, -1
// while it waits for none. index and gen make up the cookie the reply slot of its requests
// carries (0 index: not given out yet).
struct SrvTaskRec {
    SrvTaskRec *next, *prev;
    Task *task;
    int32_t replyslot;
    uint16_t index;
    uint16_t gen;
    uint8_t waiting;
    uint8_t delivered;
    McpReply reply;
};

// Words of the process's Procstat record written here.
#define SRV_LPS_PID 0
#define SRV_LPS_LOOPS 4

extern SrvTaskRec srv_tasks;
extern TaskQueue *srv_ipcq;
extern TaskSem *srv_pipesem;
extern REGISTRY_HANDLE *srv_hklm, *srv_hkusers;

int srv_main(int argc, char **argv);

// Puts a zeroed record for task on srv_tasks (reply slot -1); null when out of memory.
SrvTaskRec *srv_taskrec_add(Task *task);
// The running task's record, or null.
SrvTaskRec *srv_taskrec_self(void);
// The reply the running task received last, or null.
const McpReply *mcpreply(void);

extern "C" {
// Forwards a lanman.ini key change to ozk.ctrl.
void srv_inichange(IniKeyId id, int arg);
// The transaction code's mailslot blocking hook.
int srv_mailslot_block(int fd, long timeout);
int Put_error_nores_log(int kind);
}
