// ozk.srv started by a fake ozk.ctrl: a stream pipe on descriptor 0 carrying the configuration
// tuples and the end record, over a segment this test creates in a private IPC namespace.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "svr5/stropts.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "tasks/task.h"
#include "testsupport/support.h"

namespace {

constexpr int kSlot = 2;

void prepare_root() {
    std::string cmd = "cp -r '" MSGDATA_DIR "'/. '" + ozktest::root_path("") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string addon = ozktest::root_path("fsaddon"), psaddon = ozktest::root_path("psaddon");
    mkdir(addon.c_str(), 0755);
    mkdir(psaddon.c_str(), 0755);
    ozktest::write_file(psaddon + "/drv.so", ozktest::read_file(PSIDRV_PATH));
    chmod((psaddon + "/drv.so").c_str(), 0755);
    ozktest::write_file(
        ozktest::root_path("lanman.ini"),
        "[ozkserver]\nlang = C.UTF-8\n[server]\nProductType=ServerNT\nlistenname=TESTSRV\n"
        "[workstation]\ndomain=TESTDOM\n[fsi]\nfsaddonpath = " +
            addon + "\nfslibpath = " + ozktest::root_path("nofslib") +
            "\n[psi]\npsaddonpath = " + psaddon + "\n");
    chmod(ozktest::root_path("").c_str(), 0755);
    mkdir(ozktest::root_path("logs").c_str(), 0755);
    mkdir(ozktest::root_path("trace").c_str(), 0755);
}

// The spooler's Print tree (one environment) and the share print$, which the server process
// needs to start; the registry must exist.
void lay_print_tree() {
    REGISTRY_HANDLE *hklm = nullptr;
    ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
    ASSERT_EQ(QvuRegSetString(hklm,
                              "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\"
                              "Windows NT x86",
                              "Directory", "W32X86"),
              0u);
    ASSERT_EQ(QvuRegSetString(hklm, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
                              "DefaultSpoolDirectory", "/var/opt/lanman/spool"),
              0u);
    T_RegCloseKey(hklm);
    std::string dir = ozktest::root_path("shares/print");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/W32X86'").c_str()), 0);
    ASSERT_EQ(Share_open(SHARE_OPEN_CREATE_ON_FAIL), 1);
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strcpy(e.sharename, "print$");
    snprintf(e.physname, sizeof e.physname, "%s", dir.c_str());
    e.maxusers = 0xFFFF;
    ASSERT_EQ(Share_write_new(&e, 0), 1);
    Share_close();
}

// Waits up to ms milliseconds for cond.
template <class F> bool wait_for(F cond, int ms) {
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// Wait status of pid within ms milliseconds; -1 when it is still running.
int wait_exit(pid_t pid, int ms) {
    int status = -1;
    if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
        return -1;
    return status;
}

class FakeCtrl : public ::testing::Test {
protected:
    int ctl = -1; // the fake ozk.ctrl's end of the pipe
    pid_t srv = -1;
    std::string errfile;

    static void SetUpTestSuite() {
        // A namespace of our own keeps the segment private; without one the fresh root's key
        // keeps it apart.
        if (unshare(CLONE_NEWIPC) != 0)
            fprintf(stderr, "no IPC namespace: using the root's key\n");
    }
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        prepare_root();
        errfile = ozktest::root_path("stderr.txt");
        ASSERT_EQ(Shmem_create(10, 10, 16, 4, 8, 2, 2, 1, 1, 1, 4), 0);
        ASSERT_EQ(Shmem_attach(), 0);
    }
    void TearDown() override {
        if (ctl >= 0)
            close(ctl);
        if (srv > 0 && wait_exit(srv, 0) == -1) {
            kill(srv, SIGKILL);
            waitpid(srv, nullptr, 0);
        }
        if (shared_memory_attached) {
            Shmem_detach();
            Shmem_destroy();
        }
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }

    // Starts ozk.srv -s kSlot with the other end of a fresh stream pipe on descriptor 0; fault
    // names a start-up step the test build makes fail.
    void start_srv(const char *fault = nullptr) {
        int fds[2];
        ASSERT_EQ(str_pipe(fds), 0);
        srv = fork();
        ASSERT_GE(srv, 0);
        if (srv == 0) {
            dup2(fds[1], 0);
            int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(fd, 2);
            if (fault)
                setenv("OZKSRV_FAULT", fault, 1);
            std::string slot = std::to_string(kSlot);
            char *argv[] = {const_cast<char *>("ozk.srv"), const_cast<char *>("-s"), slot.data(),
                            nullptr};
            execv(OZKSRV_PATH, argv);
            _exit(98);
        }
        close(fds[1]);
        ctl = fds[0];
    }

    unsigned char *lps() { return Procstat + size_t(kSlot) * PROCSTAT_SIZE; }

    std::string failure() {
        int status = wait_exit(srv, 0);
        std::string why = ozktest::read_file(errfile);
        std::string trace =
            ozktest::read_file(ozktest::root_path("trace") + "/Debug-" + std::to_string(srv));
        why += trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
        if (status != -1) {
            srv = -1;
            why += WIFEXITED(status) ? " exit " + std::to_string(WEXITSTATUS(status))
                                     : " signal " + std::to_string(WTERMSIG(status));
        }
        return why;
    }
};

// Tasks of the process waiting on the queue whose semaphore name begins with name.
int waiting_on(unsigned char *lps, const char *name) {
    int n = 0;
    for (int i = 0; i < TASK_LPS_NSLOTS; i++) {
        const unsigned char *slot = lps + TASK_LPS_SLOTS + TASK_LPS_SLOTSIZE * i;
        if ((slot[TASK_LPS_STATE] & 0xF0) == TASK_SLOT_SEMWAIT && memcmp(slot, name, 4) == 0)
            n++;
    }
    return n;
}

// The tuples land in the server's configuration (tracing switched on and directed by them
// alone, a tuple with an unknown key id skipped); its pid is in its Procstat slot;
// the IPC task and MinSmbWorkerTasks workers wait on their queues; requests on the pipe are
// answered and turn the main loop; closing the pipe ends the process with status 1.
TEST_F(FakeCtrl, TuplesPidTasksLoopCounterAndExitOnClose) {
    std::string tracedir = ozktest::root_path("trace");
    ASSERT_EQ(Ini_kadd(INI_DEBUG, "yes"), 0);
    ASSERT_EQ(Ini_kadd(INI_DEBUGDIR, tracedir.c_str()), 0);
    ASSERT_EQ(RegInit(0), 0u);
    const uint8_t nt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(LedgerProvision(LEDGER_ROLE_MEMBER, nt), 0u);
    ASSERT_EQ(AclOpen(2), 0u);
    AclClose();
    lay_print_tree();
    for (uint32_t workers : {3u, 0u, 5u}) {
        SCOPED_TRACE("MinSmbWorkerTasks " + std::to_string(workers));
        memset(lps(), 0, PROCSTAT_SIZE);
        shm_put32(Scnts + SC_MINSMBWORKERTASKS, workers);
        start_srv();
        ASSERT_EQ(ozkstuple(ctl, INI_DEBUGDIR), 0);
        ASSERT_EQ(ozkstuple(ctl, INI_DEBUG), 0);
        unsigned char rec[INITUPLE_SIZE] = {};
        snprintf(reinterpret_cast<char *>(rec + INITUPLE_ID), INITUPLE_IDLEN, "%u", 0x7EEEu);
        snprintf(reinterpret_cast<char *>(rec + INITUPLE_VALUE), INITUPLE_VALUELEN, "junk");
        int err = 0;
        ASSERT_EQ(pipe_send(ctl, rec, INITUPLE_SIZE, nullptr, 0, 0, &err), 0);
        ASSERT_EQ(ozkstuple(ctl, IniKeyId(INITUPLE_END)), 0);

        ASSERT_TRUE(
            wait_for([&] { return shm_get32(lps() + SRV_LPS_PID) == uint32_t(srv); }, 10000))
            << failure();
        ASSERT_TRUE(wait_for(
            [&] {
                return waiting_on(lps(), "IPCQ") == 1 && waiting_on(lps(), "SMBQ") == int(workers);
            },
            10000))
            << "IPC task " << waiting_on(lps(), "IPCQ") << ", workers " << waiting_on(lps(), "SMBQ")
            << failure();

        // An unknown id pushed later after _mcp_TUNABLES is traced and skipped the same way.
        CtrlMessage tun = {CTRLMSG_REQUEST, 0, 0, _mcp_TUNABLES, 0, 0, 0, 0};
        unsigned char thead[CTRLMSG_SIZE];
        CtrlMessage_pack(&tun, thead);
        ASSERT_EQ(pipe_send(ctl, thead, CTRLMSG_SIZE, nullptr, 0, 0, &err), 0);
        ASSERT_EQ(pipe_send(ctl, rec, INITUPLE_SIZE, nullptr, 0, 0, &err), 0);
        ASSERT_EQ(ozkstuple(ctl, IniKeyId(INITUPLE_END)), 0);

        uint32_t loops = shm_get32(lps() + SRV_LPS_LOOPS);
        // Requests on the pipe turn the loop; the IPC task answers each echo.
        for (int i = 0; i < 3; i++) {
            CtrlMessage echo = {CTRLMSG_REQUEST, 40 + i, 0, _mcp_ECHO, 0, 0, 0, 0};
            unsigned char head[CTRLMSG_SIZE];
            CtrlMessage_pack(&echo, head);
            ASSERT_EQ(pipe_send(ctl, head, CTRLMSG_SIZE, nullptr, 0, 0, &err), 0);
            ASSERT_EQ(pipe_recvmax(ctl, head, CTRLMSG_SIZE, &err), CTRLMSG_SIZE) << failure();
            CtrlMessage_unpack(head, &echo);
            EXPECT_EQ(echo.kind, CTRLMSG_REPLY);
            EXPECT_EQ(echo.taskid, 40 + i);
        }
        EXPECT_TRUE(wait_for([&] { return shm_get32(lps() + SRV_LPS_LOOPS) > loops; }, 5000))
            << "the loop counter stays at " << loops;
        ASSERT_EQ(wait_exit(srv, 0), -1) << failure();

        std::string trace = ozktest::read_file(tracedir + "/Debug-" + std::to_string(srv));
        EXPECT_NE(trace.find("unknown key id 0x7eee"), std::string::npos) << trace.substr(0, 2000);

        close(ctl);
        ctl = -1;
        int status = wait_exit(srv, 10000);
        ASSERT_NE(status, -1) << "still running after its pipe closed";
        srv = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

// Event ids (message numbers) of the records in the system event log, with their strings.
std::vector<std::pair<uint32_t, std::string>> system_events() {
    std::string f = ozktest::read_file(ozktest::root_path("logs/sysevent.evt"));
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, f.data() + at, 4);
        return v;
    };
    std::vector<std::pair<uint32_t, std::string>> out;
    // The header record comes first; the end-of-file record has no "LfLe" signature.
    for (size_t at = 0; at + 8 <= f.size();) {
        uint32_t len = u32(at);
        if (len < 8 || at + len > f.size())
            break;
        if (at > 0 && len >= 56 && memcmp(f.data() + at + 4, "LfLe", 4) == 0) {
            uint16_t nstr = 0;
            memcpy(&nstr, f.data() + at + 26, 2);
            std::string text;
            for (size_t p = at + u32(at + 36); nstr > 0 && p + 1 < at + len; p += 2) {
                char c = f[p];
                if (c == 0 && f[p + 1] == 0)
                    nstr--;
                text += c == 0 ? '|' : c;
            }
            out.push_back({u32(at + 20) & 0xFFFF, text});
        }
        at += len;
    }
    return out;
}

// Each fatal start-up failure leaves its message number in the system event log and exit 1.
// The rows add one component of an installation at a time, in the order the start-up needs them,
// or make one step fail; the last takes the segment away, and then only the trace can hold the
// inserts of message 6013.
TEST_F(FakeCtrl, FatalStartupFailures) {
    struct Row {
        const char *what;
        void (*provide)(); // the component this row adds before the server starts
        uint32_t msg;      // 0: no event log without a segment, only the exit status
        const char *fault = nullptr;
    };
    const Row rows[] = {
        {"registry absent", [] {}, 6500},
        {"accounts database missing", [] { ASSERT_EQ(RegInit(0), 0u); }, 6314},
        {"access-control store missing",
         [] {
             const uint8_t nt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             ASSERT_EQ(LedgerProvision(LEDGER_ROLE_MEMBER, nt), 0u);
         },
         6002},
        {"IPCQ queue not made", [] {}, 6004, "ipcq"},
        {"SMBQ queue not made", [] {}, 6005, "smbq"},
        {"IPC task record not allocated", [] {}, 6023, "taskrec"},
        {"no Print tree for the spooler",
         [] {
             ASSERT_EQ(AclOpen(2), 0u);
             AclClose();
         },
         6547},
        {"no segment",
         [] {
             Shmem_detach();
             Shmem_destroy();
         },
         0},
    };
    std::string tracedir = ozktest::root_path("trace");
    ASSERT_EQ(Ini_kadd(INI_DEBUG, "yes"), 0);
    ASSERT_EQ(Ini_kadd(INI_DEBUGDIR, tracedir.c_str()), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        row.provide();
        size_t before = system_events().size();
        start_srv(row.fault);
        ASSERT_EQ(ozkstuple(ctl, INI_DEBUGDIR), 0);
        ASSERT_EQ(ozkstuple(ctl, INI_DEBUG), 0);
        ASSERT_EQ(ozkstuple(ctl, IniKeyId(INITUPLE_END)), 0);
        pid_t pid = srv;
        int status = wait_exit(srv, 10000);
        ASSERT_NE(status, -1) << "still running";
        srv = -1;
        close(ctl);
        ctl = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        auto events = system_events();
        if (row.msg == 0) {
            std::string trace = ozktest::read_file(tracedir + "/Debug-" + std::to_string(pid));
            size_t at = trace.find("message 6013 (main.c, 272, ");
            ASSERT_NE(at, std::string::npos) << trace.substr(0, 2000);
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(trace[at + 27]))) << trace.substr(at);
            continue;
        }
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events.back().first, row.msg) << events.back().second;
    }
}

// The add-on start event tells a module that a server process calls it: its first argument word
// is 1 (a module reading it must not be handed a bare number as the argument array).
TEST_F(FakeCtrl, AddonStartGetsTheServerProcessArgument) {
    ASSERT_EQ(RegInit(0), 0u);
    const uint8_t nt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(LedgerProvision(LEDGER_ROLE_MEMBER, nt), 0u);
    ASSERT_EQ(AclOpen(2), 0u);
    AclClose();
    std::string dir = ozktest::fresh_dir("addon");
    ASSERT_TRUE(ozktest::write_file(dir + "/start.so", ozktest::read_file(ADDONSTART_PATH), 0755));
    ASSERT_EQ(Ini_kadd(INI_LMADDONPATH, dir.c_str()), 0);
    start_srv();
    ASSERT_EQ(ozkstuple(ctl, INI_LMADDONPATH), 0);
    ASSERT_EQ(ozkstuple(ctl, IniKeyId(INITUPLE_END)), 0);
    std::string note = ozktest::root_path("addon.start");
    // Its text, not the file: the module creates the file before it writes to it.
    ASSERT_TRUE(wait_for([&] { return !ozktest::read_file(note).empty(); }, 10000)) << failure();
    EXPECT_EQ(ozktest::read_file(note), "1\n");
    EXPECT_EQ(wait_exit(srv, 0), -1) << failure();
}

} // namespace
