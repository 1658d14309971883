// The process of ozk.wins: the program entry with its single-instance lock and the start of
// ozk.ep, the service main that reports the service state and waits for the stop and for
// configuration changes, the name server's start-up, the re-read of the configuration and the
// stop sequence.
#include "wins/nms.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "nmsext.h"
#include "svc/svcreport.h"
#include "wins/winsevt.h"
#include "wins/winsque.h"

// Signalled, it makes the main loop wait NMS_RETRY_WAIT_MS instead of its present time.
UxEventObject *WinsMainQvuRetryEvt;

namespace {

// Wait of the main loop once running has been reported. Endless unless the security context still
// has to be retried.
int32_t main_timeout = UX_INFINITE;
// Set at the main loop's first timeout. It selects the loop's wait and decides which final status
// StopNameServer reports.
bool running_reported;
// Cleared by the first StopNameServer, which makes a second call return without effect.
bool stop_pending = true;
bool security_ready;
uint32_t database_buffers = 200;
// Makes counting the running loads and starting another one a single step for callers in different
// threads.
UxCriticalSection static_lock = UX_CRITICAL_SECTION_INIT;

// A non-waiting write lock from 0x7FFFFFFF to the end of the file; 0 when granted.
int lock_from_top(int fd, short type) {
    // A length of 0 reaches to the end of the file however far it grows, and the range may lie
    // beyond the file's contents. Such locks belong to the process: a fork does not inherit them,
    // and closing any descriptor of the file drops them.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl);
}

// Finds out whether the mapper runs by trying for its lock. A refusal means it is running; a lock
// file that cannot be opened counts as not running.
void start_endpoint_mapper() {
    std::string root = getozkpath();
    int fd = open((root + "/.LCK.ep").c_str(), O_RDWR);
    if (fd >= 0) {
        int held = lock_from_top(fd, F_WRLCK) != 0;
        // The trial lock is given back before the spawn, or the new process could find it taken.
        if (!held)
            lock_from_top(fd, F_UNLCK);
        close(fd);
        if (held)
            return;
    }
    std::string ep = root + "/bin/ozk.ep";
    char *argv[] = {const_cast<char *>("ozk.ep"), nullptr};
    UxSpawn(ep.c_str(), argv);
}

void make_event(UxEventObject **e, int manual) {
    if (!*e)
        MscCreateEvent(nullptr, manual, e);
}

// The static files of a block go to a load of their own; at most four run at once.
void start_static_load(CnfBlock *block) {
    UxLockHolder hold(&static_lock);
    uint32_t running;
    {
        UxLockHolder stats(&WinsStatisticsLock);
        running = PrsRunningLoads;
    }
    // A refused block keeps its files, so they stay in the caller's ownership.
    if (running >= NMS_MAX_STATIC_LOADS) {
        EvtLog(running, EVT_TYPE_ERROR, NMS_EVT_MAX_STATIC, __FILE__, __LINE__, nullptr);
        return;
    }
    prs_static_init(block->StaticFiles, block->StaticFileCount, 1);
    // Cleared whatever the call returned, so a later cnf_free of the block does not reach files
    // the load now owns.
    block->StaticFiles = nullptr; // the load frees them
    block->StaticFileCount = 0;
}

} // namespace

void ReportWinsStatus(uint32_t code, int status) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, "WINS", status, code, 0, nullptr);
    NetServiceStatus(rec, SVCSTATUS_SIZE);
}

// Unknown memory counts as 4 MiB and gives the smallest cache. For example 14,000,000 bytes give
// 400 buffers, and 16,000,000 or more give 500.
uint32_t SizeDatabaseCache(void) {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 4194304u;
    int cpus = lm_numcpus();
    if (WinsCnf.LogDetailedEvents) {
        std::string m = std::to_string(memory), c = std::to_string(cpus);
        EvtLogDetail(0, NMS_EVT_MEMORY, nullptr, __LINE__, "sss", m.c_str(), m.c_str(), c.c_str());
    }
    database_buffers = memory < 12000000u ? 200 : memory < 16000000u ? 400 : 500;
    return database_buffers;
}

// Runs in order of dependence: heaps and change events, configuration, database, then the threads
// that use them. Any exception ends it with WINS_EXC_FAILURE and nothing is undone here; the
// caller runs the stop sequence. The termination events come after the database, which is why
// SignalStop tests WinsTermEvt for null.
uint32_t StartNameServer(void) {
    uint32_t result = 0;
    // The configured worker count is raised to at least 2: 5 stays 5, 1 becomes 2, and 0 takes
    // NmsWorkerThreadsFor(0) plus one.
    ExcEnter {
        NmsDbSetVersionCounter(1);
        rpc_stop_pipe_create();
        version_pipe_create();
        security_ready = InitSecurityContext() != 0;
        MscGeneralHeap = MscHeapCreate(0, 1000);
        QueNameRequestHeap = MscHeapCreate(0, 10000);
        QueChallengeHeap = MscHeapCreate(0, 1000);
        {
            UxLockHolder hold(&WinsThreadCountLock);
            WinsCountedThreads = 1;
        }
        comm_init_device(&WinsLocalAddress);
        if (WinsLocalAddress.IpAddress == 0) {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMS_EVT_NO_ADDRESS, __FILE__, __LINE__,
                   nullptr);
            ExcRaise(WINS_EXC_FAILURE);
        }
        make_event(&WinsCnf.WinsKeyChangedEvt, 0);
        make_event(&WinsCnf.ParametersChangedEvt, 0);
        make_event(&WinsCnf.PartnersChangedEvt, 0);
        if (cnf_init())
            ExcRaise(WINS_EXC_FAILURE);
        SizeDatabaseCache();
        if (NameDbInit())
            ExcRaise(WINS_EXC_FAILURE);
        make_event(&WinsTermEvt, 1);
        make_event(&WinsMainTermEvt, 0);
        make_event(&WinsMainQvuRetryEvt, 0);
        if (WinsCnf.DoStaticDataInit && WinsCnf.StaticFileCount)
            start_static_load(&WinsCnf);
        uint32_t n = WinsCnf.NoOfWrkThds;
        if (CreateWorkerThreads(n >= 2 ? n : n == 1 ? 2 : NmsWorkerThreadsFor(0) + 1, WorkerThread))
            ExcRaise(WINS_EXC_FAILURE);
        InitChallengeManager();
        tmm_init();
        rpl_start_threads();
        comm_init();
        StartScavenger();
        NmsSetServerState(WINS_SERVER_STEADY);
        if (security_ready) {
            if (SetUpRpcEndpoints()) {
                EvtLog(WINS_EXC_FAILURE, EVT_TYPE_WARNING, NMS_EVT_RPC_SETUP, __FILE__, __LINE__,
                       nullptr);
                MscSignal(WinsMainTermEvt);
                ExcRaise(WINS_EXC_FAILURE);
            }
            UxCreateThread(nullptr, 150000, RpcListenerThread, nullptr, 0, nullptr);
        } else {
            // A finite wait makes the main loop wake up for the retry after it has reported
            // running.
            main_timeout = NMS_RETRY_WAIT_MS;
        }
        // The start-up thread's session ends here; the main thread keeps no tables open.
        if (NameDbCurrentSession())
            NameDbEndSession();
        intf_record_time(nullptr, WINS_TIME_START);
        if (WinsCnf.LogDetailedEvents)
            EvtLog(0, EVT_TYPE_INFORMATION, NMS_EVT_STARTED, __FILE__, __LINE__, nullptr);
    }
    ExcLeave {
        result = WINS_EXC_FAILURE;
    }
    return result;
}

// The index is the event's place in NameServerMain's array; 1 reopens the keys first. Partners and
// parameters are both read again whichever event came. The partners block goes to the replicator
// with the request and is not freed here, while the parameters block is freed after the static
// load has taken its files. An exception skips the remaining steps, the signal of ReReadDoneEvt
// included.
void ReloadConfiguration(uint32_t index) {
    ExcEnter {
        if (index == 1)
            cnf_open_keys();
        CnfBlock *partners = cnf_new_block();
        cnf_read_partners(partners);
        cnf_apply(NMS_CNF_APPLY_PARTNERS, partners);
        rpl_post_request(NMS_RPL_RECONFIGURE, nullptr, partners, 0, nullptr, nullptr);
        CnfBlock *parameters = cnf_new_block();
        cnf_read_parameters(parameters);
        cnf_apply(NMS_CNF_APPLY_PARAMETERS, parameters);
        NmsSetWorkerTarget(WinsCnf.NoOfWrkThds);
        if (parameters->DoStaticDataInit)
            start_static_load(parameters);
        cnf_free(parameters);
        if (WinsCnf.ReReadDoneEvt)
            MscSignal(WinsCnf.ReReadDoneEvt);
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMS_EVT_REREAD_FAILED, __FILE__, __LINE__, nullptr);
    }
}

// The state changes before anything closes, so threads woken by the closing sockets or the event
// already find the server terminating.
void SignalStop(void) {
    NmsSetServerState(WINS_SERVER_TERMINATING);
    comm_terminate();
    if (WinsTermEvt)
        MscSignal(WinsTermEvt);
    rpc_stop_request();
    int32_t others;
    {
        UxLockHolder hold(&WinsThreadCountLock);
        // The start-up counts the main thread as 1, so a count of 5 leaves four threads to wait
        // for.
        others = WinsCountedThreads - 1;
    }
    // A frozen database means the start-up or the main loop failed; the wait for the other threads
    // is then left out.
    if (others > 0 && !NmsDbIsFrozen()) {
        if (UxWaitForObject(WinsMainTermEvt, NMS_STOP_WAIT_MS) != 0) {
            // Threads still inside the database keep out of it from now on: this thread takes
            // the table store's lock for good.
            NmsDbSetFrozen(true);
            // Errors while taking the lock are swallowed, since the stop has to go on regardless.
            ExcEnter {
                if (!NameDbCurrentSession())
                    NameDbStartSession(NMSDB_KIND_STOPPING);
                NameDbOpenTables(NMSDB_KIND_STOPPING);
            }
            ExcLeave {}
        }
    }
    // A frozen database keeps its session, because ending it would give up the lock taken above.
    if (NmsDbIsOpened() && NameDbCurrentSession() && !NmsDbIsFrozen())
        NameDbEndSession();
}

void StopNameServer(void) {
    if (!stop_pending)
        return;
    stop_pending = false;
    // Read before SignalStop, which sets the state to terminating and would make a failed start-up
    // look like a finished one.
    bool started = NmsServerState() != WINS_SERVER_STARTING;
    SignalStop();
    cnf_close_keys();
    // The backup has to come before NameDbTerminate, and a failure in it does not hold up the
    // stop. A server that did not finish starting makes no backup.
    if (started && WinsCnf.BackupDirPath && *WinsCnf.BackupDirPath && WinsCnf.DoBackupOnTerm) {
        ExcEnter {
            mkdir(WinsCnf.BackupDirPath, 0755); // the first backup makes the directory
            NameDbBackup(WinsCnf.BackupDirPath, NMSDB_BACKUP_FULL);
        }
        ExcLeave {}
    }
    NameDbTerminate();
    if (running_reported)
        svc_report("WINS", 0);
    else
        ReportWinsStatus(NMS_CODE_FAILED, 0);
    StopEndpointMapper();
}

// The signal and control threads run before the start-up begins, so they exist while it is still
// at work. Whatever ends the main loop, the path leads through StopNameServer.
void NameServerMain(void) {
    ExcThreadInit();
    uint32_t id = 0;
    MscCreateThread(TermSignalThread, nullptr, &id);
    MscCreateThread(ControlMailslotThread, nullptr, &id);
    if (StartNameServer()) {
        // The stop sequence reports status 0 with code 0x0BF50000: running was never reported.
        NmsDbSetFrozen(true);
        StopNameServer();
        return;
    }
    ExcEnter {
        UxEventObject *objects[5] = {WinsMainTermEvt, WinsCnf.WinsKeyChangedEvt,
                                     WinsCnf.ParametersChangedEvt, WinsCnf.PartnersChangedEvt,
                                     WinsMainQvuRetryEvt};
        for (;;) {
            // Before running is reported, the first wait that passes without an event triggers the
            // report. A configuration change in that time starts the wait anew and so delays it.
            int32_t r = UxWaitForObjects(5, objects, 0,
                                         running_reported ? main_timeout : NMS_RUNNING_WAIT_MS);
            if (r == 0)
                break;
            if (r >= 1 && r <= 3) {
                // The number passed on is the position in the array above, so reordering the
                // events would change what ReloadConfiguration does.
                ReloadConfiguration(uint32_t(r));
            } else if (r == 4) {
                main_timeout = NMS_RETRY_WAIT_MS;
            } else if (r == UX_WAIT_TIMEOUT && !running_reported) {
                svc_report("WINS", NMS_STATUS_RUNNING);
                running_reported = true;
                RegisterOwnNames(1);
            } else if (r == UX_WAIT_TIMEOUT) {
                if (RetrySecurityAndRpc())
                    main_timeout = UX_INFINITE;
            } else {
                ExcRaise(WINS_EXC_WAIT_FAILED);
            }
        }
    }
    // Freezing the database first makes SignalStop skip its wait for the other threads.
    ExcLeave {
        NmsDbSetFrozen(true);
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMS_EVT_MAIN_FAILED, __FILE__, __LINE__, nullptr);
    }
    StopNameServer();
}

// The parent returns 0 as soon as the fork succeeds, so its exit status says nothing about the
// start-up. The lock is taken in the child because a lock held by the parent would not pass to it.
int nms_main(void) {
    DebugSetProgramName("OZK.WINS");
    if (geteuid() != 0) {
        printf("Can only be run as root!\n");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        printf("Fork failed!\n");
        return 1;
    }
    if (pid > 0)
        return 0;
    std::string root = getozkpath();
    // The directory of the lock and the database is made at the first start.
    mkdir((root + "/wins").c_str(), 0755);
    // The descriptor stays open for the life of the process; closing it would drop the
    // single-instance lock.
    int fd = open((root + "/wins/.LCK.wins").c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        return 1;
    if (lock_from_top(fd, F_WRLCK) != 0)
        return 0; // another ozk.wins runs
    ExcProcessInit();
    SignalSetUp();
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1;
    // Raises the soft limit on open files to the hard limit before sockets and database files are
    // opened.
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1;
    // Reached only with the lock held, so a second instance does not start a mapper.
    start_endpoint_mapper();
    SetServerLocale();
    SetUseThread(1);
    ExcThreadInit();
    ReportWinsStatus(NMS_CODE_STARTING, NMS_STATUS_INSTALL_PENDING);
    NameServerMain();
    return 0;
}
