// Open registration over a real open-file table and a scratch share: compatibility modes, share
// conflicts and oplock waits against other processes, creation modes, and the undoing of every
// partial open.
#include "files_fixture.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "core/filedata.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/openreg.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "core/scnts.h"

// The tests call open_existing and open_new directly, with FSI_pathid values resolved beforehand,
// against shared memory that the Reg fixture creates for each test. The tree functions are stubs
// here: every tree gets the one global fid_map, and a tree's key is its serial. Most failure tests
// take a state() snapshot, provoke the failure and compare. Other clients are played by records
// added with Filedata_add, from a child process where the owner must differ. The current request
// is per-task state set with task_SetSStructPtr, so tests that switch it must put f->req back.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {
// Handed out by tree_filemap for any tree. The fault test swaps in a full map for one pass and
// restores this one afterwards.
void *fid_map;
}

// Must agree with the f->tree.serial that state() and registered_mode() search by, or they would
// miss the records made by an open.
uint32_t tree_key(const TreeConnect *tp) {
    return tp ? tp->serial : 0;
}
extern "C" {
void *tree_filemap(TreeConnect *) {
    return fid_map;
}
// The tree layer as far as the oplock and session units reach it.
void tree_free(TreeConnect *, SmbSession *) {}
const char *tree_sharename(const TreeConnect *) {
    return "";
}
uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
int ses_diskopens(SmbSession *) {
    return 0;
}
}

namespace {

using files::FileRequest;

// Goes into a copy of PtrMap in place of updptr: taking a slot still works, but updating one
// always fails.
int fail_upd(void *, int, void *) {
    return -1;
}
MapOps failing_upd;

struct Reg : testing::Test {
    FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};

    void SetUp() override { start(200); }
    // records sizes the open-file table; RegSmall passes 6 to run out early. The segment must be
    // created and attached before the settings can be stored in it.
    void start(int records) {
        // Otherwise created files would lose permission bits: 02664 under a umask of 022 becomes
        // 02644, and the exact mode checks would fail.
        umask(0); // as ozk.ctrl starts the server
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, records, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + SC_ENABLESOFTCOMPAT, 1);
        shm_put32(Scnts + SC_UNIXFILEPERMS, 02664);
        shm_put32(Scnts + SC_MEMORYMAPFILES, 1);
        shm_put32(Scnts + SC_MAXFILESIZEINKB, 200000);
        shm_put32(Scnts + SC_USEOPLOCKS, 1);
        // Two seconds keeps the oplock test short and well inside its eight-second limit.
        shm_put32(Scnts + SC_OPLOCKTIMEOUT, 2);
        Filedata_init();
        seterrfunc(seterror);
        open_mapops = &PtrMap;
        fid_map = PtrMap.newptrmap(100);
        f = new FileRequest();
        token.Uid = 0;
        token.Gid = 0;
        user.ctx.Token = &token;
        f->ses.curuser = &user;
        f->req.pid = 33;
        files::clear_share();
    }
    void TearDown() override {
        // Set again here because a fatal assertion can leave a test while the failing map is still
        // installed.
        open_mapops = &PtrMap;
        delete f;
        PtrMap.freeptrmap(fid_map);
        Shmem_detach();
        Shmem_destroy();
    }
    std::string make(const std::string &rel, const std::string &data, mode_t mode = 0666) {
        std::string p = f->path(rel);
        EXPECT_TRUE(ozktest::write_file(p, data, mode)) << p;
        // Sets the exact mode whatever the write did with it, for instance when the file already
        // existed.
        chmod(p.c_str(), mode);
        return p;
    }
    // Accepts both an existing and a free name; the result's xs.valid tells them apart. The device
    // and inode are those at the time of the call, so a file replaced later no longer matches
    // them.
    FSI_pathid pathid(const std::string &rel) {
        FSI_pathid p;
        // 1: the name is free.
        EXPECT_GE(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0) << rel;
        return p;
    }
    // The parts of the state every failure must leave as it was.
    struct State {
        int fids;
        uint32_t openfiles, totalopens;
        bool registered;
        // Compares all four members, total opens included, so a failed open may not even count as
        // one. After a successful open and close the states differ, and the counters must be
        // compared one by one.
        bool operator==(const State &) const = default;
    };
    // Looks for a record of this file under the fixture's tree with any FID below 0x400, and stops
    // at the first hit. Records with other keys don't show in registered.
    State state(const FSI_pathid &p) {
        uint32_t id = 0;
        uint16_t mode = 0;
        bool reg = false;
        for (uint16_t fid = 0; fid < 0x400 && !reg; fid++)
            reg = Filedata_infodevino(p.xs.st.st_dev, p.xs.st.st_ino, 0, f->tree.serial, fid, &id,
                                      &mode, nullptr) == 0;
        return {PtrMap.countptr(fid_map), shm_get32(Scnts + SC_OPENFILES),
                shm_get32(Scnts + SC_FILEOPENS), reg};
    }
    uint16_t registered_mode(const FSI_pathid &p, int fid) {
        uint32_t id = 0;
        // Starts from a value no test expects, so a failed lookup can't pass for a mode.
        uint16_t mode = 0xFFFF;
        EXPECT_EQ(Filedata_infodevino(p.xs.st.st_dev, p.xs.st.st_ino, 0, f->tree.serial,
                                      uint16_t(fid), &id, &mode, nullptr),
                  0);
        return mode;
    }
    // Hides the system's close inside the fixture, which is why the pipe ends below are closed
    // with ::close.
    void close(OpenFile *of) { EXPECT_EQ(fo_close(fo_handle(of, &f->tree)), 0); }
};

TEST_F(Reg, CompatmodeTable) {
    // Mode 255 becomes read with deny-write (0x20) for a read-only file and read-write (0x02)
    // otherwise. Mode 0 turns into 0x20 for a read-only file, for a name ending in .exe in either
    // case when soft is 1, and for x.txt too when soft is 2. Modes with access or sharing bits
    // keep them whatever the name, and 0xC3 only loses its top bit to give 0x43.
    struct Row {
        int mode, readonly;
        const char *name;
        uint32_t soft;
        int want_mode, want_access;
    } rows[] = {
        {255, 1, "x.txt", 1, 0x20, 0},  {255, 0, "x.txt", 1, 0x02, 2},
        {0, 0, "x.exe", 1, 0x20, 0},    {0, 0, "X.EXE", 1, 0x20, 0},
        {0, 0, "x.txt", 1, 0x00, 0},    {0, 0, "x.exee", 1, 0x00, 0},
        {0, 0, "exe", 1, 0x00, 0},      {0, 0, "x.txt", 2, 0x20, 0},
        {0, 0, "x.exe", 0, 0x00, 0},    {0, 1, "x.txt", 0, 0x20, 0},
        {0x12, 0, "x.exe", 1, 0x12, 2}, {0x01, 0, "x.exe", 1, 0x01, 1},
        {0xC3, 0, "x.exe", 1, 0x43, 3}, {0x40, 1, "x.exe", 1, 0x40, 0},
    };
    for (const Row &r : rows) {
        shm_put32(Scnts + SC_ENABLESOFTCOMPAT, r.soft);
        // A copy, because compatmode rewrites the mode through the pointer and returns the access
        // part.
        int m = r.mode;
        EXPECT_EQ(compatmode(&m, r.readonly, r.name), r.want_access) << r.mode << " " << r.name;
        EXPECT_EQ(m, r.want_mode) << r.mode << " " << r.name << " soft " << r.soft;
    }
}

TEST_F(Reg, OpenAndCloseKeepCounters) {
    make("a.txt", "hello");
    FSI_pathid p = pathid("a.txt");
    State before = state(p);
    OpenFile *of = nullptr;
    uint32_t id = 0;
    int oplock = 0;
    // 0x42 is read-write access (2) with deny-none sharing (0x40).
    int fid = open_existing(&p, 0x42, &of, &id, &oplock, 0);
    ASSERT_GE(fid, 0);
    EXPECT_EQ(of->owner, 33);
    EXPECT_EQ(PtrMap.getptr(fid_map, fid), of);
    EXPECT_EQ(shm_get32(Scnts + SC_OPENFILES), before.openfiles + 1);
    char buf[8];
    EXPECT_EQ(fo_read(of, buf, 5, 0, 0, nullptr), 5);
    close(of);
    State after = state(p);
    EXPECT_EQ(after.fids, before.fids);
    EXPECT_EQ(after.openfiles, before.openfiles);
    // The running total keeps the open after the close, unlike the count of files now open.
    EXPECT_EQ(after.totalopens, before.totalopens + 1);
    EXPECT_FALSE(after.registered);
}

// Another process holds the file deny-all: a sharing violation, nothing left behind.
TEST_F(Reg, ShareConflictWithOtherProcess) {
    make("held", "x");
    FSI_pathid p = pathid("held");
    // The record is added from a child so that it belongs to another process. It lives in shared
    // memory and still causes the conflict once the child has finished.
    ASSERT_EQ(ozktest::run_in_child([&] {
                  struct stat st {};
                  st.st_dev = p.xs.st.st_dev;
                  st.st_ino = p.xs.st.st_ino;
                  int cell = 0, nores = 0;
                  return Filedata_add(p.xs.st.st_dev, p.xs.st.st_ino, 0, &st, 1, 0x12, 99, 5, &cell,
                                      nullptr, &nores, 0) >= 0
                             ? 0
                             : 1;
              }),
              0);
    State before = state(p);
    // The same conflict is reported in two forms: dialect 0 gets the NT status, dialect 1 the DOS
    // code 32.
    for (int dialect : {0, 1}) {
        FileRequest g(dialect);
        g.ses.curuser = &user;
        OpenFile *of = nullptr;
        uint32_t id = 0;
        int oplock = 0;
        EXPECT_EQ(open_existing(&p, 0x40, &of, &id, &oplock, 0), -1);
        if (dialect == 0)
            EXPECT_EQ(g.status(), 0xC0000043u);
        else
            EXPECT_EQ(g.errcode(), 32);
        EXPECT_EQ(of, nullptr);
    }
    // Each g is destroyed at the end of its pass, so the fixture's own request is made current
    // again.
    task_SetSStructPtr(&f->req);
    EXPECT_EQ(state(p), before);
}

TEST_F(Reg, FcbOpenOfReadOnlyFileBecomesReadDenyWrite) {
    make("ro", "data", 0444);
    FSI_pathid p = pathid("ro");
    OpenFile *of = nullptr;
    uint32_t id = 0;
    int oplock = 0;
    // Clears any earlier error, so that the status checked below comes from this open.
    f->reset();
    int fid = open_existing(&p, 255, &of, &id, &oplock, 0);
    ASSERT_GE(fid, 0) << std::hex << f->status();
    EXPECT_EQ(f->status(), 0u);
    EXPECT_EQ(of->mode & 0x0F, 0u);
    // Leaves bit 0x80 out of the comparison; what remains is deny-write sharing with read access.
    EXPECT_EQ(registered_mode(p, fid) & 0x7F, 0x20);
    close(of);
    // A writable file opens read-write in compatibility mode.
    make("rw", "data", 0666);
    FSI_pathid q = pathid("rw");
    fid = open_existing(&q, 255, &of, &id, &oplock, 0);
    ASSERT_GE(fid, 0);
    EXPECT_EQ(of->mode & 0x0F, 2u);
    EXPECT_EQ(registered_mode(q, fid) & 0x7F, 0x02);
    close(of);
}

TEST_F(Reg, CreateModeAndGroup) {
    struct Row {
        int attrs;
        uint32_t unixgroups;
        // The read-only attribute takes the write bits out of the configured 02664 and leaves the
        // set-group-ID bit, giving 02444. With SC_UNIXGROUPS set the file gets the token's group,
        // otherwise that of atr_to_grp(0).
        mode_t want;
    } rows[] = {{0x01, 0, 02444}, {0x00, 0, 02664}, {0x01, 1, 02444}};
    int n = 0;
    for (const Row &r : rows) {
        shm_put32(Scnts + SC_UNIXGROUPS, r.unixgroups);
        token.Gid = 12345;
        std::string name = "new" + std::to_string(n++);
        FSI_pathid p = pathid(name);
        ASSERT_FALSE(p.xs.valid);
        OpenFile *of = nullptr;
        uint32_t id = 0;
        int oplock = 0;
        f->reset();
        int fid = open_new(&p, r.attrs, -1, 0, 0, &of, &id, &oplock, 0, 0);
        ASSERT_GE(fid, 0) << std::hex << f->status();
        struct stat st;
        ASSERT_EQ(stat(f->path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.want) << name;
        EXPECT_EQ(st.st_gid, r.unixgroups ? 12345u : atr_to_grp(0)) << name;
        // The creator holds the file read-write even where the file itself was made read-only.
        EXPECT_EQ(registered_mode(p, fid) & 0x0F, 2);
        close(of);
    }
}

// A file that appeared after its name was resolved as missing is neither truncated nor taken.
TEST_F(Reg, CreateMeetsFileMadeMeanwhile) {
    // The order is the point: p is resolved while the name is free, and only then does the file
    // appear. The snapshots resolve the name again because p has no inode of the new file.
    FSI_pathid p = pathid("race");
    ASSERT_FALSE(p.xs.valid);
    make("race", "someone else's data");
    State before = state(pathid("race"));
    OpenFile *of = nullptr;
    uint32_t id = 0;
    int oplock = 0;
    f->reset();
    // OPEN_EXISTS differs from the plain -1, so a caller can tell a lost race from other failures.
    EXPECT_EQ(open_new(&p, 0, 2, 0, 0, &of, &id, &oplock, 0, 0), OPEN_EXISTS);
    EXPECT_EQ(f->status(), 0xC0000035u);
    EXPECT_EQ(of, nullptr);
    EXPECT_EQ(ozktest::read_file(f->path("race")), "someone else's data");
    EXPECT_EQ(state(pathid("race")), before);
}

// Every step that can fail leaves FID map, open-file table, counters and files as they were.
TEST_F(Reg, FaultsLeaveNothingBehind) {
    failing_upd = PtrMap;
    failing_upd.updptr = fail_upd;
    enum Fault { MapFull, Conflict, OpenFails, UpdFails };
    for (Fault fault : {MapFull, Conflict, OpenFails, UpdFails}) {
        files::clear_share();
        make("f.txt", "contents");
        FSI_pathid p = pathid("f.txt");
        void *saved = fid_map;
        // A map of one slot, filled with a null pointer, leaves no FID to give out.
        if (fault == MapFull) {
            fid_map = PtrMap.newptrmap(1);
            PtrMap.putptr(fid_map, nullptr);
        }
        if (fault == Conflict) {
            struct stat st {};
            st.st_dev = p.xs.st.st_dev;
            st.st_ino = p.xs.st.st_ino;
            int cell = 0, nores = 0;
            ASSERT_GE(Filedata_add(p.xs.st.st_dev, p.xs.st.st_ino, 0, &st, 1, 0x12, 99, 5, &cell,
                                   nullptr, &nores, 0),
                      0);
        }
        if (fault == OpenFails) {
            // Replaced by a directory after the name was resolved: the file open fails.
            ASSERT_EQ(unlink(f->path("f.txt").c_str()), 0);
            ASSERT_EQ(mkdir(f->path("f.txt").c_str(), 0777), 0);
        }
        if (fault == UpdFails)
            open_mapops = &failing_upd;
        // Taken after the fault is in place, so the planted record or the full map counts as the
        // starting state and not as a leftover.
        State before = state(p);
        OpenFile *of = nullptr;
        uint32_t id = 0;
        int oplock = 0;
        f->reset();
        EXPECT_EQ(open_existing(&p, 0x42, &of, &id, &oplock, 0), -1) << fault;
        EXPECT_NE(f->status(), 0u) << fault;
        EXPECT_EQ(state(p), before) << fault;
        // In the OpenFails pass the name is a directory by now and has no contents to read.
        if (fault != OpenFails) {
            EXPECT_EQ(ozktest::read_file(f->path("f.txt")), "contents");
        }

        // The same for a create.
        FSI_pathid q = pathid("n.txt");
        State qbefore = state(q);
        f->reset();
        int r = open_new(&q, 0, 0x42, 0, 0, &of, &id, &oplock, 0, 0);
        // The full map and the failing update hit any open, so the create must fail too and remove
        // the file it made. The other two faults concern only f.txt, and n.txt is created
        // normally.
        if (fault == MapFull || fault == UpdFails) {
            EXPECT_EQ(r, -1) << fault;
            struct stat st;
            EXPECT_NE(stat(f->path("n.txt").c_str(), &st), 0) << fault;
            EXPECT_EQ(state(q), qbefore) << fault;
        } else {
            ASSERT_GE(r, 0);
            close(of);
        }
        open_mapops = &PtrMap;
        // The small map is freed while fid_map still points to it, and only then is the saved one
        // put back for the next pass.
        if (fault == MapFull) {
            PtrMap.freeptrmap(fid_map);
            fid_map = saved;
        }
    }
    // A name the file system refuses to create.
    FSI_pathid q = pathid(std::string(300, 'n'));
    OpenFile *of = nullptr;
    uint32_t id = 0;
    int oplock = 0;
    f->reset();
    // 300 characters exceed the usual 255-byte limit for a file name; the system's refusal is
    // reported as access denied.
    EXPECT_EQ(open_new(&q, 0, 0x42, 0, 0, &of, &id, &oplock, 0, 0), -1);
    EXPECT_EQ(f->status(), 0xC0000022u);
    // Covers the whole test: no pass may have kept a FID in the fixture's map.
    EXPECT_EQ(PtrMap.countptr(fid_map), 0);
}

// Out of open-file records: the open fails and the shortage is counted.
struct RegSmall : Reg {
    // Six records let two of the three opens below succeed and make the third run short.
    void SetUp() override { start(6); }
};
TEST_F(RegSmall, TableFull) {
    Reg &r = *this;
    r.make("a", "1");
    r.make("b", "2");
    r.make("c", "3");
    OpenFile *ofs[3] = {};
    uint32_t id = 0;
    int oplock = 0, ok = 0;
    int i = 0;
    for (const char *n : {"a", "b", "c"}) {
        FSI_pathid p = r.pathid(n);
        Reg::State before = r.state(p);
        // SC_NORESOURCE is an array of four-byte counters; this one has index 8.
        uint32_t nores = shm_get32(Scnts + SC_NORESOURCE + 8 * 4);
        int fid = open_existing(&p, 0x42, &ofs[i], &id, &oplock, 0);
        if (fid >= 0) {
            ok++;
            i++;
            continue;
        }
        EXPECT_EQ(r.state(p), before);
        // Checked before the create is tried, so the increase of exactly one belongs to
        // open_existing alone.
        EXPECT_EQ(shm_get32(Scnts + SC_NORESOURCE + 8 * 4), nores + 1);
        FSI_pathid q = r.pathid("d");
        before = r.state(q);
        OpenFile *of = nullptr;
        EXPECT_EQ(open_new(&q, 0, 0x42, 0, 0, &of, &id, &oplock, 0, 0), -1);
        EXPECT_EQ(r.state(q), before);
        struct stat st;
        // A create that finds no record must not leave its new file on disk.
        EXPECT_NE(stat(r.f->path("d").c_str(), &st), 0);
    }
    EXPECT_EQ(ok, 2);
    // i advances only on success, so the slots below it hold exactly the handles that need
    // closing.
    for (int k = 0; k < i; k++)
        r.close(ofs[k]);
}

struct Waiter {
    FSI_pathid p;
    // Neither a FID nor the failure value -1, so a task that never got through its open can be
    // recognised.
    int fid = -2;
    bool done = false;
    OpenFile *of = nullptr;
    uint32_t status = 0;
};
// The task function takes no arguments, so its input and result pass through these globals.
Waiter waiter;
SmbRequest *waiter_req;

void wait_task() {
    // open_existing takes no request argument, so the task has to name its request before the
    // call.
    task_SetSStructPtr(waiter_req);
    uint32_t id = 0;
    int oplock = 0;
    waiter.fid = open_existing(&waiter.p, 0x42, &waiter.of, &id, &oplock, 0);
    // Set last: once the main loop sees it, fid and of are final.
    waiter.done = true;
}

// Another client's batch oplock that is never released: the open waits OplockTimeout seconds,
// the oplock is taken away and the open succeeds.
TEST_F(Reg, OplockWaitEndsWithForcedRelease) {
    make("op", "x");
    FSI_pathid p = pathid("op");
    ASSERT_EQ(ozktest::run_in_child([&] {
                  struct stat st {};
                  st.st_dev = p.xs.st.st_dev;
                  st.st_ino = p.xs.st.st_ino;
                  // cell carries the wanted oplock in and the granted one out. A child result of 1
                  // means the record was not added, 2 that the oplock was not granted.
                  int cell = 2, nores = 0;
                  if (Filedata_add(p.xs.st.st_dev, p.xs.st.st_ino, 0, &st, 1, 0x42, 99, 5, &cell,
                                   nullptr, &nores, 0) < 0)
                      return 1;
                  return cell == 2 ? 0 : 2;
              }),
              0);
    waiter = Waiter{};
    waiter.p = p;
    waiter_req = &f->req;
    time_t start = time(nullptr);
    ASSERT_NE(task_create(wait_task, nullptr, 0, 0), nullptr);
    // The loop sleeps in poll only while it has a descriptor: one that never becomes ready.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fpoll_add(
                  fds[0], [](void *, intptr_t, intptr_t) { return 0; }, nullptr, 0, POLLIN),
              0);
    // Gives the task turns to run into its wait before the first poll.
    for (int i = 0; i < 20; i++)
        task_swtch();
    // The limit is well above the two-second timeout, so an open that never wakes ends in the
    // failed assertion below and not in a hang.
    while (!waiter.done && time(nullptr) - start < 8) {
        fpoll_poll();
        for (int i = 0; i < 20; i++)
            task_swtch();
    }
    // Taken out of the poll set before the descriptor is closed, so the loop never polls a closed
    // or reused number.
    fpoll_delete(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    task_SetSStructPtr(&f->req);
    ASSERT_TRUE(waiter.done);
    EXPECT_GE(waiter.fid, 0);
    // One second and not the configured two, since time() counts whole seconds and the measured
    // wait may be rounded.
    EXPECT_GE(time(nullptr) - start, 1);
    if (waiter.of)
        close(waiter.of);
}

TEST_F(Reg, CopyContents) {
    std::string data(200000, '\0');
    // The pattern repeats every 251 bytes, which divides no power-of-two block size, so a block
    // copied to the wrong place shows up. Byte 8 is 248 and byte 9 is 279 - 251 = 28.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 31 % 251);
    make("src", data);
    make("dst", "");
    FSI_pathid s = pathid("src"), d = pathid("dst");
    OpenFile *so = nullptr, *dof = nullptr;
    uint32_t id = 0;
    int oplock = 0;
    ASSERT_GE(open_existing(&s, 0x40, &so, &id, &oplock, 0), 0);
    ASSERT_GE(open_existing(&d, 0x42, &dof, &id, &oplock, 0), 0);
    EXPECT_EQ(copy_contents(so, dof, 0, 0, FO_WRITEBEHIND), 0);
    EXPECT_EQ(so->state & FO_COPYING, 0);
    // Read while both files are still open, so the data must have reached the file without a close
    // to flush it, even with write-behind asked for.
    EXPECT_EQ(ozktest::read_file(f->path("dst")), data);
    close(so);
    close(dof);
}

} // namespace
