// ozk.srv: the SMB server process. Start-up in a fixed order (every failure is fatal with its
// message number), then the scheduler loop that drives the cooperative tasks until the pipe to
// ozk.ctrl and every connection are gone.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "core/psi.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/blob.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "srvsmb/entry.h"
#include "svc/lmaddon.h"
#include "srvsmb/nlwire.h"
#include "srvsmb/ownermap.h"
#include "svc/queue.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "svc/taskmark.h"
#include "srvsmb/upcalls.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern "C" {
int SpoolerInitialize(void);
int SrvRpcInit(void);
int PrintSpoolerClose(void);
int PrintQueueScheduleAll(void);
}

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;
REGISTRY_HANDLE *srv_hklm, *srv_hkusers;

namespace {

PSI_libinit_t psi_handle;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s [ -s server_slot_number | -g ]\n", "ozk.srv");
    exit(1);
}

// Test builds can make one start-up step fail: OZKSRV_FAULT names it.
bool injected(const char *step) {
#ifdef OZKSRV_FAULTS
    const char *f = getenv("OZKSRV_FAULT");
    return f && strcmp(f, step) == 0;
#else
    (void)step;
    return false;
#endif
}

[[noreturn]] void fatal(uint32_t msg) {
    LMerror(1, msg, (char *)nullptr);
    exit(1);
}

void srv_debugchange(IniKeyId, int) {
    Debug_chgstate(0);
    Debug_chgstate(Ini_yes_value(INI_DEBUG));
}

SmbRequest *new_request() {
    SmbRequest *req =
        injected("request") ? nullptr : static_cast<SmbRequest *>(lmcalloc(1, sizeof(SmbRequest)));
    if (!req)
        fatal(6008);
    req->name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    if (!req->name1)
        fatal(6009);
    req->name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    if (!req->name2)
        fatal(6009);
    return req;
}

// The subject of the session the running request serves: the structure every task of this
// process registers is its request context. A request without a logged-on user gets null, which
// the checks take as the anonymous subject; the server's own work names the system.
SUBJECT_CONTEXT *session_subject(void *sstruct) {
    SmbRequest *req = static_cast<SmbRequest *>(sstruct);
    if (req && req->serverwork)
        return &SeSystemSubject;
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : nullptr;
}

// Keeps descriptors 1 and 2 on /dev/null whatever the descriptor limit.
void null_stdio() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur > 255) {
        open("/dev/null", O_WRONLY);
        open("/dev/null", O_WRONLY);
    }
}

[[noreturn]] void srv_mainloop() {
    taskmark_kind(TK_MAINLOOP);
    task_set_name("T0");
    for (;;) {
        if (fpoll_poll() <= 0) {
            Shmem_detach();
            PrintSpoolerClose();
            exit(0);
        }
        if (Scnts)
            srvnow = shm_get32(Scnts + SC_CLOCK);
        task_swtch();
        if (unsigned char *lps = static_cast<unsigned char *>(task_QueryLPSPtr()))
            shm_put32(lps + SRV_LPS_LOOPS, shm_get32(lps + SRV_LPS_LOOPS) + 1);
    }
}

} // namespace

extern "C" int Put_error_nores_log(int kind) {
    LogNoResource(kind);
    return 0;
}

int srv_main(int argc, char **argv) {
    srvnow = uint32_t(time(nullptr));
    DebugSetProgramName("OZK.SRV");
    null_stdio();
    AdtInitialize(nullptr, 0);

    long slot = -1;
    int c;
    bool have_slot = false;
    opterr = 0;
    while ((c = getopt(argc, argv, "ps:?")) != -1) {
        switch (c) {
        case 's':
            slot = atoi(optarg);
            have_slot = true;
            break;
        case 'p': {
            Debug_chgstate(0);
            if (geteuid() != 0)
                fatal(6016);
            if (extinit() != 0)
                fatal(6001);
            if (Share_open(258) == -1)
                fatal(6014);
            // The pass reaches the print system and the shared counters like a serving process.
            FSI_init();
            PSI_init(&psi_handle);
            Shmem_attach();
            SmbRequest *req = new_request();
            task_SetSStructPtr(req);
            PrintQueueScheduleAll();
            PrintSpoolerClose();
            exit(0);
        }
        default:
            usage();
        }
    }
    if (!have_slot || static_cast<unsigned long>(slot) > 1000)
        usage();
    srv_tasks.next = srv_tasks.prev = &srv_tasks;

    if (Ini_kadd(0x7FFF, nullptr), geteuid() != 0)
        fatal(6016);
    Ini_set_func(INI_DEBUG, srv_debugchange);
    Ini_set_func(INI_DEBUGPAT, srv_debugchange);
    IniKeyId id;
    static char value[1024];
    while (ozkgtuple(0, &id, value) != -1)
        if (Ini_kadd(id, value) < 0)
            OZK_TRACE("ozk.srv: tuple with unknown key id %#x ignored\n", unsigned(id));
    Ini_set_all_funcs(srv_inichange);
    Ini_set_func(INI_DEBUG, srv_debugchange);
    Ini_set_func(INI_DEBUGPAT, srv_debugchange);

    if (extinit() != 0)
        fatal(6001);
    FSI_init();
    FSI_setlognores(LogNoResource);
    FSI_setlogbadea(LogBadExtendedAttribute);
    setfdfuncs(FSI_needfds);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPWR);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);

    const char *lang = Ini_str_value(INI_LANG);
    if (lang && *lang)
        setlocale(LC_CTYPE, lang);
    PSI_init(&psi_handle);

    srv_pipesem = injected("pipesem") ? nullptr : task_sem_new("PIPE", 0);
    if (!srv_pipesem)
        fatal(6003);
    if (Shmem_attach() != 0) {
        char err[16];
        snprintf(err, sizeof err, "%d", errno);
        // Without a segment the event log takes no record: the trace keeps the inserts.
        OZK_TRACE("ozk.srv: message 6013 (%s, %s, %s): no shared memory\n", "main.c", "272", err);
        LMerror(1, 6013, "main.c", "272", err, (char *)nullptr);
        exit(1);
    }
    setlimits(int(srv_param(SC_COREOK, 0)));
    if (Procstat) {
        unsigned char *rec = Procstat + size_t(slot) * PROCSTAT_SIZE;
        task_SetLPS(rec);
        shm_put32(rec + SRV_LPS_PID, uint32_t(getpid()));
    }
    BlobSetErrorFunction(SrvBlobWriteError);
    if (RegInit(1) != 0)
        fatal(6500);
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &srv_hklm) != 0)
        fatal(6500);
    if (T_RegConnectRegistry(nullptr, HKEY_USERS, &srv_hkusers) != 0)
        fatal(6500);
    if (int32_t(SampSrvInitialize()) < 0)
        fatal(6314);
    // Pass-through logons and replication pulls reach the controller over client-session entry 0
    // once netlogon has set it up.
    srv_netlogon_wire();
    if (srvreg_load() != 0)
        fatal(6500);
    srv_ipcq = injected("ipcq") ? nullptr : queue_alloc("IPCQ");
    srvenum_mcp = {mcpsend, mcpreply};
    if (!srv_ipcq)
        fatal(6004);
    srv_smbq = injected("smbq") ? nullptr : queue_alloc("SMBQ");
    if (!srv_smbq)
        fatal(6005);
    make_srvname13(srvname13, getozkname());
    fpoll_add(0, queue_put, srv_ipcq, 0, 0);
    if (!task_create(nullptr, nullptr, 0, 1))
        fatal(6006);

    SrvTaskRec *rec = injected("taskrec") ? nullptr : srv_taskrec_add(nullptr);
    if (!rec)
        fatal(6023);
    Task *ipc = task_create(ipc_task, nullptr, 0, 0);
    if (!ipc)
        fatal(6007);
    rec->task = ipc;

    uint32_t workers = srv_param(SC_MINSMBWORKERTASKS, 3);
    if (workers > 100)
        workers = 3;
    for (uint32_t i = 0; i < workers; i++)
        if (smbwork_start() != 0 && i == 0)
            fatal(6007);

    VapfUseSharedMemoryLocking = 1;
    if (AclOpen(0) != 0)
        fatal(6002);
    // The caller of an RPC or remote-administration call for the accounts library and the ACL
    // API alike.
    AdtSetSessionSubjectFunction(session_subject);
    // The start-up is the server's own work; no other task runs before task_start.
    AclSetSubjectOverride(&SeSystemSubject);
    ownermap_install();
    if (Share_open(258) == -1)
        fatal(6014);
    seterrfunc(seterror);
    setnrerrfunc(Put_error_nores_log);
    intptr_t addon_args[1] = {1}; // a server process
    lmaddon_call(LMADDON_START, addon_args);
    Mailslot_set_blockfunc(srv_mailslot_block);
    AdtInitialize(Scnts, 0);
    if (outbuf_init() != 0)
        fatal(6023);
    if (SrvRpcInit() != 0)
        fatal(6400);
    if (SpoolerInitialize() != 1)
        fatal(6547);
    SampLoadNotificationPackages();
    AclSetSubjectOverride(nullptr);
    task_start();
    srv_mainloop();
}
