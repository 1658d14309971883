// shmdump as a program. Most tests craft a memory image in the test root (header counts, lock
// records, clients, tasks, open-file records and lists) and read it with -i; the live tests
// make a segment of the root and compare the live dump with an image saved by -o. Times print
// in UTC.
#include "core/filedata.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/version.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result run(const std::string &args) {
    std::string out = ozktest::root_path("out"), err = ozktest::root_path("err");
    std::string cmd = "TZ=UTC " SHMDUMP " " + args + " </dev/null >" + out + " 2>" + err;
    int st = system(cmd.c_str());
    return Result{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ozktest::read_file(out),
                  ozktest::read_file(err)};
}

// The text after the first line (the input-file line of -i).
std::string body(const std::string &s) {
    size_t nl = s.find('\n');
    return nl == std::string::npos ? "" : s.substr(nl + 1);
}

// A pid that is not running: a child that has ended and been reaped.
pid_t dead_pid() {
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

// A memory image of small counts: three process slots, four client records, five client names,
// four hash buckets and sixteen open-file records, all free in one list 0..15.
struct Image {
    static constexpr uint32_t kProcs = 3, kInfos = 4, kNames = 5, kBuckets = 4, kUstructs = 16;
    std::vector<uint64_t> mem;
    unsigned char *h;
    size_t size;

    Image() {
        size = SCNTS_SIZE + PROCSTAT_SIZE * kProcs + ACNTS_SIZE + CLIENTINFO_SIZE * kInfos +
               CLIENTNAME_SIZE * kNames + HASHBUCKET_SIZE * kBuckets + 4 +
               USTRUCT_SIZE * kUstructs + SERVERSESSION_SIZE + CLIENTSESSION_SIZE;
        mem.assign(size / 8 + 1, 0);
        h = reinterpret_cast<unsigned char *>(mem.data());
        put(SC_NUMPROCSLOTS, kProcs);
        put(SC_NUMCISTRUCTS, kInfos);
        put(SC_NUMCLIENTNAMES, kNames);
        put(SC_NUMHASHTABLES, kBuckets);
        put(SC_NUMUSTRUCTS, kUstructs);
        put(SC_NUMSERVERSESSION, 1);
        put(SC_NUMCLIENTSESSION, 1);
        put(SC_LOCKNAPMS, 10);
        put(SC_MAXCLIENTS, 20);
        put(SC_MAXVCS, 4);
        put(SC_VCSPERPROC, 2);
        put(SC_CTIME, 1799020800);
        put(SC_CLOCK, 1799020860);
        put(SC_STATSTIME, 1799020800);
        Shmem_initptrs(h);
        for (uint32_t off :
             {SC_CLIENTINFO_LOCK, SC_USTRUCT_LOCK, SC_SERVERSESSION_LOCK, SC_CLIENTSESSION_LOCK})
            h[off + 2] = 'L';
        for (uint32_t b = 0; b < kBuckets; b++) {
            shm_put32(bucket(b), uint32_t(-1));
            bucket(b)[8 + 2] = 'L';
        }
        free_list(0, kUstructs);
    }
    void put(uint32_t off, uint32_t v) { shm_put32(h + off, v); }
    unsigned char *bucket(uint32_t b) { return HashTable + b * HASHBUCKET_SIZE; }
    Ustruct *U(int i) { return reinterpret_cast<Ustruct *>(Ustructs + i * USTRUCT_SIZE); }
    // Records from..to-1 free, in order.
    void free_list(int from, int to) {
        for (int i = from; i < to; i++) {
            U(i)->next = i + 1 < to ? i + 1 : -1;
            U(i)->type = LM_U_FREE;
            U(i)->ownid = uint32_t(i);
        }
        put(SC_USTRUCT_HEAD, uint32_t(from < to ? from : -1));
        put(SC_USTRUCT_TAIL, uint32_t(from < to ? to - 1 : -1));
    }
    std::string save(const char *name = "image") {
        std::string p = ozktest::root_path(name);
        EXPECT_TRUE(ozktest::write_file(p, std::string(reinterpret_cast<char *>(h), size)));
        return p;
    }
    Result dump(const std::string &args) { return run("-i " + save() + " " + args); }
};

TEST(ShmdumpImage, CalledAndNeverCalledCountsWithoutHeaderLines) {
    Image im;
    im.put(SC_SMBCOUNTS + 4 * 0x72, 1);
    im.put(SC_SMBCOUNTS + 4 * 0x73, 2);
    im.put(SC_SMBCOUNTS + 4 * 0x2D, 3);
    im.put(SC_SMBCOUNTS + 4 * 0xE0, 9); // no name: never shown
    im.put(SC_SAMCOUNTS + 4 * 46, 7);
    im.put(SC_MCPCOUNTS + 4 * 12, 300);
    Result r = im.dump("-C");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(r.out), "\n"
                           "SMBs Received\n"
                           "    2D\t\topen and X          \t3\n"
                           "    72\t\tnegotiate protocol  \t1\n"
                           "    73\t\tsession setup       \t2\n"
                           "\n"
                           "SAM Rpcs\n"
                           "    2E\t\tSamrQueryInformation\t7\n"
                           "\n"
                           "Messages Received by MCP\n"
                           "    0C\t\t_mcp_UPDCLIENT      \t300\n"
                           "\n");
    r = im.dump("-N");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Shared memory initialization"), std::string::npos);
    EXPECT_NE(r.out.find("    71\t\tnet use /delete     \t0\n"), std::string::npos);
    EXPECT_EQ(r.out.find("negotiate protocol"), std::string::npos);
    EXPECT_EQ(r.out.find("    E0\t"), std::string::npos);
    EXPECT_NE(r.out.find("NT Transactions Processed\n    01\t\tNT Create with SD or"),
              std::string::npos);
    // The remote-administration table's 214 lies past the 213 counters.
    EXPECT_EQ(r.out.find("SamOEMChg"), std::string::npos);
    EXPECT_NE(r.out.find("    D4\t\tAccountsReplicate   \t0\n\n"), std::string::npos);
}

TEST(ShmdumpImage, IdleCountersShowClientsAndSessionsOnly) {
    Image im;
    Result r = im.dump("-n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(r.out), "Shared memory initialization time: Mon Jan  4 00:00:00 2027\n"
                           "Ozk.ctrl's current time:           Mon Jan  4 00:01:00 2027\n"
                           "Server statistics last cleared:    Mon Jan  4 00:00:00 2027\n"
                           "Shared memory size:                " +
                               std::to_string(im.size - 0) +
                               " bytes\n"
                               "\n"
                               "\nLimits:\n"
                               "     max clients:         20\n"
                               "     max sessions:        4\n"
                               "     NumCLIENT_SESSION:   1\n"
                               "     NumSERVER_SESSION:   1\n"
                               "     client info structs: 4\n"
                               "     client name structs: 5\n"
                               "     open files + locks:  16\n"
                               "     procstat structs:    3\n"
                               "     hash table size:     4\n\n"
                               "     max ozk.srv processes:        2\n"
                               "     max sessions per processes:   2\n\n"
                               "Current:\n"
                               "  clients                    0\n"
                               "  sessions                   0\n"
                               "\n\n\n"
                               "Resource shortages:\n"
                               "\n");
}

TEST(ShmdumpImage, CountersShowWhatIsNotZeroInTheirPlaces) {
    Image im;
    im.put(SC_CLIENTS, 2);
    im.put(SC_TOTALVCS, 3);
    im.put(SC_JOBSPAUSED, 4);
    im.put(SC_PRINTCHANGE, 1);
    im.put(SC_SMBS, 55);
    im.put(SC_DIRREUSES, 6);
    im.put(SC_NORESOURCE + 4 * 8, 2);
    im.put(SC_MAILSLOTTRANS, 5);
    im.put(SC_SMBCOUNTS + 4 * 0x72, 1);
    Result r = im.dump("-n");
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("Current:\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.out.substr(at), "Current:\n"
                                "  clients                    2\n"
                                "  sessions                   3\n"
                                "  jobs paused                    4\n"
                                "  print cache count              1\n"
                                "\n"
                                "  SMBs received                  55\n"
                                "\n"
                                "  directory re-use               6\n"
                                "\n"
                                "Resource shortages:\n"
                                "  ustructs exceeded              2\n"
                                "\n"
                                "Mail slot transactions:     5\n"
                                "SMBs Received\n"
                                "    72\t\tnegotiate protocol  \t1\n"
                                "\n");
}

TEST(ShmdumpImage, ClientsAndTheProcessFilter) {
    Image im;
    im.put(SC_TOTALVCS, 2);
    auto name = [&](int i, const char *n, int nw, int vc, uint32_t pid) {
        unsigned char *r = Clientname + i * CLIENTNAME_SIZE;
        memcpy(r, n, strlen(n));
        r[16] = uint8_t(nw);
        r[17] = uint8_t(vc);
        shm_put32(r + 20, pid);
    };
    name(1, "IMPCLI01", 0, 1, 4001);
    name(3, "ABCDEFGHIJKLMNOP", 1, 2, 4002); // a full field without its NUL
    unsigned char *ci = Clientinfo + 2 * CLIENTINFO_SIZE;
    memcpy(ci, "IMPCLI01", 8);
    shm_put32(ci + 20, 4001);
    shm_put32(ci + 28, 5);
    shm_put32(ci + 32, 6);
    shm_put32(ci + 36, 17);
    Result r = im.dump("-c");
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("Clients:");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), "Clients:\n"
                                "     IMPCLI01 (nwnum=0, vcnum=1) on 4001\n"
                                "     ABCDEFGHIJKLMNOP (nwnum=1, vcnum=2) on 4002\n"
                                "\nActivity Monitor clients:\n"
                                "             IMPCLI01 on 4001: 5 utime, 6 stime, 17 SMBs\n");
    r = im.dump("-c -p 4002");
    EXPECT_NE(r.out.find("Only Server Processes:             4002 \n\n"), std::string::npos);
    EXPECT_EQ(r.out.find("IMPCLI01"), std::string::npos);
    EXPECT_NE(r.out.find("ABCDEFGHIJKLMNOP (nwnum"), std::string::npos);
    EXPECT_EQ(r.out.find("Activity Monitor"), std::string::npos);
    // Without sessions there is no client section at all.
    im.put(SC_TOTALVCS, 0);
    EXPECT_EQ(im.dump("-c").out.find("Clients:"), std::string::npos);
}

TEST(ShmdumpImage, LocksWithAWrongSafetyByteAndADeadHolder) {
    Image im;
    pid_t dead = dead_pid();
    ShmemLock *srv = reinterpret_cast<ShmemLock *>(Scnts + SC_SERVERSESSION_LOCK);
    srv->marker = 'X';
    srv->holder = 77;
    ShmemLock *ci = reinterpret_cast<ShmemLock *>(Scnts + SC_CLIENTINFO_LOCK);
    ci->holder = uint32_t(dead) | 0x80000000u;
    ci->lockcnt = 12;
    ci->napcnt = 3;
    ci->readcnt = 2;
    ci->rbusy = 1;
    ci->rholder = uint32_t(getpid());
    Result r = im.dump("-l");
    ASSERT_EQ(r.status, 0);
    std::string d = std::to_string(dead), me = std::to_string(getpid());
    EXPECT_NE(r.out.find("RAM Semaphore Srvsesslock's safety value is wrong!\n"
                         "\tSafety value is 0x58, should be 0x4c\n"
                         "\tlast pid in the lock is 77\n"
                         "Clisesslock RAMsem statistics:\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cilock RAMsem statistics:\n"
                         "\thas been exclusively locked 12 times\n"
                         "\tblocked 3 times (blocked minimum 30 mSec)\n"
                         "\thas 2 current readers\n"
                         "\tlocked by pid " +
                         d + "\n\t*** Process " + d +
                         " not running\n"
                         "RAMsem cilock's 'readcnt' field is locked by pid " +
                         me + "\n\nustructs RAMsem"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("HashTable[ 3 ] RAMsem statistics:\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tnot currently locked\n"), std::string::npos);
    // Under a process filter only the locks its processes hold are shown.
    r = im.dump("-l " + d);
    EXPECT_NE(r.out.find("cilock RAMsem"), std::string::npos);
    EXPECT_EQ(r.out.find("ustructs RAMsem"), std::string::npos);
    EXPECT_EQ(r.out.find("Srvsesslock"), std::string::npos);
}

TEST(ShmdumpImage, TasksOfTheProcessesAndTheFiftySixthTask) {
    Image im;
    pid_t dead = dead_pid();
    unsigned char *p0 = Procstat;
    shm_put32(p0, uint32_t(getpid()));
    shm_put32(p0 + 4, 1234);
    p0[8] = 3 * 2;
    auto task = [](unsigned char *rec, int t, const char *tag, int kind, int locks, int state) {
        unsigned char *s = rec + 12 + 8 * t;
        memcpy(s, tag, 4);
        s[4] = uint8_t(kind);
        s[5] = uint8_t(locks);
        s[6] = uint8_t(state);
    };
    task(p0, 0, "    ", 1, 0, 0x01);
    task(p0, 1, "mcpq", 0x15, 0x21, 0x11); // in Queue.get with its tag; not in a call (>= 16)
    task(p0, 2, "xxxx", 0x83, 0, 0x08);    // waiting for an oplock, in a record lock
    unsigned char *p2 = Procstat + 2 * PROCSTAT_SIZE;
    shm_put32(p2, uint32_t(dead));
    p2[8] = 56 * 2;
    for (int t = 0; t < 55; t++)
        task(p2, t, "smbq", 3, 0, 0x40);
    Result r = im.dump("");
    ASSERT_EQ(r.status, 0);
    std::string b = body(r.out);
    std::string want0 =
        "ozk.ctrl  " + std::to_string(getpid()) +
        " 1234 cycles, 3 tasks\n"
        "     Idle Task, in poll()\n"
        "     Mcpwork is waiting for a semaphore in Queue.get <mcpq>, 1 read locks, "
        "2 write locks\n"
        "     Smbwork is running waiting for opportunistic lock to clear, setting or "
        "clearing a record lock\n";
    EXPECT_NE(b.find(want0), std::string::npos) << b;
    std::string want2 = "ozk.srv  " + std::to_string(dead) +
                        " (not running) 0 cycles, 56 tasks, 1 tasks not displayed\n";
    ASSERT_NE(b.find(want2), std::string::npos) << b;
    std::string rest = b.substr(b.find(want2) + want2.size());
    size_t lines = 0;
    for (char c : rest)
        lines += c == '\n';
    EXPECT_EQ(lines, 55u);
    EXPECT_NE(rest.find("     Smbwork is ready to run\n"), std::string::npos);
    // The filter keeps the one process.
    r = im.dump("-t -p " + std::to_string(dead));
    EXPECT_EQ(r.out.find("ozk.ctrl"), std::string::npos);
    EXPECT_NE(r.out.find("ozk.srv"), std::string::npos);
}

// A file (record 10, inode 500) with a stream (11) that has two opens (12, 13) and two locks
// (14, 15); a second file (9, inode 600) in another bucket. Free: 0..8.
void open_files(Image &im) {
    im.free_list(0, 9);
    Ustruct *f = im.U(10);
    f->next = 11;
    f->type = LM_U_FILE;
    f->u.file.dev = 0x10000000002ull;
    f->u.file.ino = 500;
    f->u.file.streams = 11;
    f->u.file.locks = -1;
    f->u.file.oplock = 1;
    Ustruct *s = im.U(11);
    s->next = -1;
    s->type = LM_U_STREAM;
    s->u.stream.dev = 0x10000000002ull;
    s->u.stream.ino = 500;
    s->u.stream.streamno = 0;
    s->u.stream.cnt = 4;
    s->u.stream.omodes = 12;
    s->u.stream.locks = 14;
    s->u.stream.file = 10;
    s->u.stream.nextstream = -1;
    shm_put32(im.bucket(1), 10);
    Ustruct *o1 = im.U(12), *o2 = im.U(13);
    o1->next = 13;
    o1->type = LM_U_OMODE;
    o1->ownid = 0x4000000C;
    o1->u.omode.pid = 4001;
    o1->u.omode.treekey = 0x1234;
    o1->u.omode.hndl = 7;
    o1->u.omode.streamndx = 11;
    o1->u.omode.mode = 0x42; // deny none, read/write
    o2->next = -1;
    o2->type = LM_U_OMODE;
    o2->ownid = 13;
    o2->u.omode.pid = 4002;
    o2->u.omode.treekey = 0x99;
    o2->u.omode.hndl = 8;
    o2->u.omode.streamndx = 11;
    o2->u.omode.mode = 0x20; // deny write, read only
    Ustruct *l1 = im.U(14), *l2 = im.U(15);
    l1->next = 15;
    l1->type = LM_U_LOCK;
    l1->u.lock.pid = 4001;
    l1->u.lock.treekey = 0x1234;
    l1->u.lock.hndl = 7;
    l1->u.lock.type = 0;
    l1->u.lock.offset = 0x100000000ull; // past 32 bits
    l1->u.lock.end = 0x100000010ull;
    l2->next = -1;
    l2->type = LM_U_LOCK;
    l2->u.lock.pid = 4002;
    l2->u.lock.treekey = 0x99;
    l2->u.lock.hndl = 8;
    l2->u.lock.type = 1;
    l2->u.lock.offset = 10;
    l2->u.lock.end = 20;
    Ustruct *g = im.U(9);
    g->next = -1;
    g->type = LM_U_FILE;
    g->u.file.dev = 3;
    g->u.file.ino = 600;
    g->u.file.streams = -1;
    g->u.file.locks = -1;
    shm_put32(im.bucket(2), 9);
    im.free_list(0, 9);
}

TEST(ShmdumpImage, FilesStreamsOpensAndLocks) {
    Image im;
    open_files(im);
    Result r = im.dump("-f");
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("Open files/streams");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at),
              "Open files/streams:\n"
              "\nFile: dev 1099511627778, ino 500 Opportunistic lock\n"
              "\nStream: dev 1099511627778, ino 500, stream 0, cnt 4, file: dev 1099511627778, "
              "ino 500\n"
              "   tree        pid         hndl        mode       streamndx    enumid\n"
              "   0x1234      4001        7           0x42        11          0x4000000c\n"
              "\tDENY_NONE READWRITE\n"
              "   0x99        4002        8           0x20        11          0xd\n"
              "\tDENY_WRITE READONLY\n"
              "        R E C O R D    L O C K S       type        offset      endpt\n"
              "   0x1234      4001        7           0           4294967296  4294967312\n"
              "   0x99        4002        8           1           10          20\n"
              "\nFile: dev 3, ino 600 \n");
    // The inode filter hides the other file; the process filter the other process's entries.
    r = im.dump("-f -I 600");
    EXPECT_NE(r.out.find("Open files/streams (only inodes 600):\n\nFile: dev 3, ino 600 \n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("ino 500"), std::string::npos);
    r = im.dump("-f -p 4002");
    EXPECT_EQ(r.out.find("4001"), std::string::npos);
    EXPECT_NE(r.out.find("   0x99        4002        8           1"), std::string::npos);
}

TEST(ShmdumpImage, FreeListTenToALine) {
    Image im;
    im.free_list(2, 14);
    Result r = im.dump("-u");
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("\nFree list");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.out.substr(at), "\nFree list of Ustructs (files, omodes, and lock structs):\n"
                                "2     3     4     5     6     7     8     9     10    11    \n"
                                "12    13    \n");
    im.put(SC_USTRUCT_TAIL, 5);
    r = im.dump("-u");
    EXPECT_NE(r.out.find("12    13    \nScnts->ustructs.tail does not point to end of list\n"
                         "\tIts value is 5, should be 13\n"),
              std::string::npos);
    im.free_list(0, 0);
    EXPECT_NE(im.dump("-u").out.find("No free Ustructs\n"), std::string::npos);
    im.put(SC_USTRUCT_HEAD, 16);
    im.put(SC_USTRUCT_TAIL, 99);
    r = im.dump("-u");
    EXPECT_NE(r.out.find("Scnts->ustructs.head for the free list is bad!\n"
                         "\t         Its value is 16. ( 0 to 15)\n"
                         "Scnts->ustructs.tail for the free list is bad!\n"
                         "\t         Its value is 99. ( 0 to 15)\n"),
              std::string::npos)
        << r.out;
}

TEST(ShmdumpImage, CorruptListsAreReportedAndTheDumpGoesOn) {
    Image im;
    open_files(im);
    Procstat[8] = 0;
    shm_put32(Procstat, uint32_t(getpid()));
    // A bucket whose head is past the table, a bad next in the lock list, and cycles in the free
    // list, a hash chain and an open list.
    shm_put32(im.bucket(0), 40);
    im.U(14)->next = 77;
    im.U(8)->next = 7; // the free list 0..8 turns back on itself
    im.U(9)->next = 9; // the second file's chain
    im.U(13)->next = 12;
    Result r = im.dump("-f -u -t");
    ASSERT_EQ(r.status, 0);
    const char *want[] = {
        "\tWARNING: Ustructs free list loops\n",
        "\tWARNING: HashTable[ 0 ].nextstruct is bad\n\t         Its value is 40. ( 0 to 15)\n",
        "\tWARNING: Ustructs[ 11 ].u.stream.omodes list loops\n",
        "\tWARNING: Ustructs[ 14 ].next is bad\n\t         Its value is 77. ( 0 to 15)\n",
        "\tWARNING: HashTable[ 2 ] list loops\n",
        "ozk.ctrl  ",
    };
    size_t from = 0;
    for (const char *w : want) {
        size_t at = r.out.find(w, from);
        ASSERT_NE(at, std::string::npos) << w << "\n" << r.out;
        from = at;
    }
    // A two-record cycle in a lock list.
    open_files(im);
    im.U(15)->next = 14;
    r = im.dump("-f -t");
    EXPECT_NE(r.out.find("\tWARNING: Ustructs[ 11 ].u.stream.locks list loops\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nFile: dev 3, ino 600 \n"), std::string::npos) << "the dump goes on";
    // A head outside the table for a lock list.
    open_files(im);
    im.U(11)->u.stream.locks = -5;
    r = im.dump("-f");
    EXPECT_NE(r.out.find("\tWARNING: Ustruct[ 11 ].u.stream.locks is bad\n"
                         "\t         Its value is -5. ( 0 to 15)\n"),
              std::string::npos);
}

TEST(ShmdumpImage, ReplicationAndAudit) {
    Image im;
    unsigned char *e = Scnts + SC_REPLCONTROL;
    e[0] = 1;      // SAM: sync required
    e[16 + 1] = 1; // BUILTIN: an update only
    shm_put32(e + 16 + 4, 1799020800);
    shm_put32(e + 16 + 8, 42);
    im.put(SC_SSIFLAGS, 0x49);
    im.put(SC_AUDITPOLICY, 1);
    Result r = im.dump("-R");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("NlReplicationControl:\n"
                         "         SAM: SyncReq'd=1, UpdateReq'd=0\n"
                         "     BUILTIN: SyncReq'd=0, UpdateReq'd=1, LocalModCnt=42, "
                         "CreationTime=Mon Jan  4 00:00:00 2027\n"
                         "         LSA: SyncReq'd=0, UpdateReq'd=0\n"
                         "    SsiFlags=0x49 ( NEWACC SYNCNEEDED Undefined(?))\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Auditing"), std::string::npos);
    r = im.dump("-a");
    EXPECT_NE(r.out.find("Auditing information:\n\tAuditing Mode: 0x1\n"), std::string::npos);
}

TEST(ShmdumpImage, UntrustedImagesAreRefused) {
    Image im;
    std::string p = im.save();
    // Cut short of its areas, shorter than the header, counts that run past the file.
    std::string data = ozktest::read_file(p);
    ASSERT_TRUE(ozktest::write_file(p, data.substr(0, data.size() - 1)));
    Result r = run("-i " + p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read all " + std::to_string(im.size) + " bytes\n");
    ASSERT_TRUE(ozktest::write_file(p, data.substr(0, 100)));
    r = run("-i " + p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read all " + std::to_string(SCNTS_SIZE) + " bytes\n");
    im.put(SC_NUMUSTRUCTS, 0xFFFFFFFFu);
    r = run("-i " + im.save());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Can't read all ", 0), 0u);
    r = run("-i " + ozktest::root_path("none"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file"), std::string::npos);
}

TEST(ShmdumpCommand, UsageVersionAndOptionErrors) {
    Result r = run("-?");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(SHMDUMP " [-aCcflnNrRtuv] [-o file] [-i file] [-p pid] [-I inode]\n"
                                  "\t[-w pid [-m size] [-d count]]\n   -a:       show everything\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("   -d size:  display count (optional: used with -w)\n"),
              std::string::npos);
    EXPECT_EQ(run("-x").status, 1);
    EXPECT_EQ(run("-p abc").status, 1);
    r = run("-v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(OZKID).substr(6) + "\n");
    Image im;
    r = im.dump("-g -w 5 -m 10 -d 3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r.out), "20\n");
}

// ---- Live segment --------------------------------------------------------------------------

struct ShmdumpLive : ::testing::Test {
    void TearDown() override { Shmem_destroy(); }
};

TEST_F(ShmdumpLive, NoSegmentIsAnError) {
    Result r = run("-t");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't attach to shared memory.\n");
}

TEST_F(ShmdumpLive, SavedImageDumpsAsTheLiveSegment) {
    ASSERT_EQ(Shmem_create(20, 10, 8, 8, 40, 2, 2, 5, 1, 1, 5), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    shm_put32(Scnts + SC_SMBS, 12);
    shm_put32(Scnts + SC_SMBCOUNTS + 4 * 0x73, 2);
    shm_put32(Procstat, uint32_t(getpid()));
    Procstat[8] = 2;
    Result live = run("-a");
    ASSERT_EQ(live.status, 0) << live.err;
    // Over a longer file of another mode: cut to the segment and made private.
    std::string img = ozktest::root_path("saved");
    ASSERT_TRUE(ozktest::write_file(img, std::string(1 << 20, 'x'), 0644));
    Result o = run("-o " + img);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Shared memory output file:         " + img + "\n");
    struct stat st;
    ASSERT_EQ(stat(img.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(size_t(st.st_size), size_t(End_of_Shared_Memory - Scnts));
    Result in = run("-i " + img + " -a");
    ASSERT_EQ(in.status, 0);
    EXPECT_EQ(in.out, "Shared memory input file:          " + img + "\n" + live.out);
    EXPECT_NE(live.out.find("  SMBs received                  12\n"), std::string::npos);
    // Never through a symbolic link.
    std::string link = ozktest::root_path("link");
    ASSERT_EQ(symlink(ozktest::root_path("elsewhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(run("-o " + link).status, 1);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("elsewhere")));
    // -o with a display option goes on to the dump.
    Result both = run("-o " + img + " -n");
    EXPECT_EQ(both.status, 0);
    EXPECT_NE(both.out.find("\nLimits:\n"), std::string::npos);
    Shmem_detach();
}

} // namespace
