// Process-wide state of ozk.srv set up at start-up.
#pragma once

#include <stdint.h>

#include "core/ini.h"
#include "secstore/registry.h"
#include "srvcore/queue.h"
#include "srvcore/smbsrv.h"
#include "tasks/queue.h"
#include "tasks/task.h"

// A task that may wait for a control-message reply; replyslot is -1 while it waits for none.
struct SrvTaskRec {
    SrvTaskRec *next, *prev;
    Task *task;
    int32_t replyslot;
};

// Words of the process's Procstat record written here.
#define SRV_LPS_PID 0
#define SRV_LPS_LOOPS 4

extern SrvTaskRec srv_tasks;
extern TaskQueue *srv_ipcq;
extern TaskSem *srv_pipesem;
extern REGISTRY_HANDLE *srv_hklm, *srv_hkusers;

int srv_main(int argc, char **argv);

extern "C" {
// Owner-account start-up of the net command library; 0 on success.
int srv_extinit(void);
// Forwards a lanman.ini key change to ozk.ctrl.
void srv_inichange(IniKeyId id, int arg);
// The transaction code's mailslot blocking hook.
int srv_mailslot_block(int fd, long timeout);
int Put_error_nores_log(int kind);
}
