// Byte-range locks over a scratch share and a real open-file table: conflicts between FIDs, PIDs
// and trees, the UNIX record locks a local program sees, the all-or-nothing rule of LOCKING_ANDX,
// 64-bit ranges, records outside the byte area, and the oplock release.
#include "opencl_bed.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "srvsmb/closes.h"
#include "srvsmb/locks.h"

namespace {

using ocbed::Bed;
using ocbed::Bytes;
using ocbed::Reply;
using ocbed::Smb;

// Default owner of a lock. The same value goes into the request header and into the records, so a
// lock taken with core() can be released with a lockx() record that carries kPid.
constexpr uint16_t kPid = 0x1234;

// One lock record. Both numbers are 64 bits wide here, but only the large record format sends them
// whole.
struct Range {
    uint16_t pid;
    uint64_t off, len;
};

// Requests built by core() and lockx() go through run(), and the outcome is then checked in three
// places: the reply status, the count of table locks, and what fcntl reports on the file itself.
struct Locks : Bed {
    void SetUp() override {
        Bed::SetUp();
        // This switch is set before a test opens a file or takes a lock, because the unix_locked()
        // checks expect table locks to show up on the file.
        shm_put32(Scnts + SC_USEUNIXLOCKS, 1);
    }

    // Returns the FID from word 2 of the reply. A refused open is only recorded by EXPECT and does
    // not stop the test, so a later failure on the FID may have its cause here.
    uint16_t open(const std::string &name, uint16_t access = 0x42, uint16_t pid = kPid,
                  uint16_t flags = 1) {
        Smb s = openx("\\" + name, 0x11, access, flags);
        s.pid = pid;
        Reply r = run(s);
        EXPECT_TRUE(r.ok()) << std::hex << r.status();
        // The bed's ACL check hands back the generic rights it was asked for; the real one maps
        // them.
        if (OpenFile *of = object(r.word(2)))
            of->granted = GenericMaskToSpecificMask(of->granted, &SepFileMapping);
        return r.word(2);
    }
    // Builds the plain lock (0x0C) or unlock (0x0D) request. The length comes before the offset
    // and each is split low word first, so offset 0x80001000 becomes the words 0x1000, 0x8000.
    // There is no record, so the owner is the PID of the header.
    static Smb core(uint8_t cmd, uint16_t fid, uint32_t off, uint32_t len, uint16_t pid = kPid) {
        Smb s{cmd, {fid, uint16_t(len), uint16_t(len >> 16), uint16_t(off), uint16_t(off >> 16)}};
        s.pid = pid;
        return s;
    }
    // Appends one record: 10 bytes in the small format (PID, offset, length), 20 in the large one
    // (PID, two bytes of padding, offset, length).
    static void put_rec(Bytes &b, const Range &r, bool large) {
        auto put16 = [&](uint16_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        auto put32 = [&](uint32_t v) {
            put16(uint16_t(v));
            put16(uint16_t(v >> 16));
        };
        put16(r.pid);
        if (large) {
            put16(0);
            // In the large format the high half goes first although each half is little-endian.
            // Offset 2^32 + 100 is sent as 01 00 00 00 64 00 00 00.
            put32(uint32_t(r.off >> 32));
            put32(uint32_t(r.off));
            put32(uint32_t(r.len >> 32));
            put32(uint32_t(r.len));
        } else {
            // The casts drop everything above 32 bits, so a range beyond 4 GiB needs the large
            // format.
            put32(uint32_t(r.off));
            put32(uint32_t(r.len));
        }
    }
    // Builds a LOCKING_ANDX request. The header PID and the PIDs in the records are independent,
    // which lets a test lock on behalf of another process.
    static Smb lockx(uint16_t fid, uint8_t type, const std::vector<Range> &unlocks,
                     const std::vector<Range> &locks, uint8_t level = 0, uint32_t timeout = 0,
                     uint16_t pid = kPid) {
        // Bit 0x10 of the type selects the record format, so the flag the server reads and the
        // layout of the bytes cannot disagree.
        bool large = type & 0x10;
        Bytes b;
        // All unlock records precede the lock records. The two counts in words 6 and 7 are what
        // tells them apart.
        for (const Range &r : unlocks)
            put_rec(b, r, large);
        for (const Range &r : locks)
            put_rec(b, r, large);
        // Type and level share one word, type in the low byte: type 0x02 with level 1 gives
        // 0x0102. The shift binds tighter than the or.
        Smb s{0x24,
              {0xFF, 0, fid, uint16_t(type | level << 8), uint16_t(timeout),
               uint16_t(timeout >> 16), uint16_t(unlocks.size()), uint16_t(locks.size())},
              b};
        s.pid = pid;
        return s;
    }
    // A local program's question: would a lock of this type on the range conflict?
    bool unix_locked(const std::string &name, uint64_t off, uint64_t len, short type = F_WRLCK) {
        // A separate open gives a separate open file description, and OFD locks conflict between
        // descriptions even inside one process. That is how the test can play the local program.
        // Reading is enough for a query, and it also works on a read-only mount.
        int fd = ::open(f->path(name).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // The zeroed structure matters: the OFD commands demand l_pid == 0 and fail with EINVAL
        // otherwise.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(off);
        fl.l_len = off_t(len);
        // The query places no lock. It sets l_type to F_UNLCK when nothing conflicts, and
        // otherwise overwrites fl with a lock that stands in the way.
        EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &fl), 0);
        close(fd);
        return fl.l_type != F_UNLCK;
    }
    uint32_t locks() { return scword(SC_LOCKS); }
    // Refers to the latest run(), so ask before sending another request.
    bool noreply() const { return f->req.wp == nullptr; }
};

// One step of a lock sequence on one file: two FIDs of tree 1 (0, 1) and one of tree 2 (2).
struct Step {
    const char *what;
    int op; // 0x0C lock, 0x0D unlock, 0x24 LOCKING_ANDX (type below)
    int fid;
    // Used for the request header and, with LOCKING_ANDX, for the record too.
    uint16_t pid;
    uint32_t off, len;
    // Type and timeout reach the server only in steps with op 0x24; core() has no place for them.
    uint8_t type;
    uint32_t timeout;
    uint32_t status;
    uint32_t count; // SC_LOCKS afterwards
};

TEST_F(Locks, ConflictTable) {
    make("t.dat", std::string(4096, 'x'));
    uint16_t fids[3];
    fids[0] = open("t.dat");
    fids[1] = open("t.dat");
    // The second tree has the same root, so "t.dat" is the same file, and a serial of its own, so
    // its opens are told apart from those of tree 1.
    TreeConnect other;
    other.root = f->tree.root;
    other.serial = 2;
    // The tree of a request is whatever req.tree points to, so it is switched for this open and
    // put back right after.
    f->req.tree = &other;
    fids[2] = open("t.dat");
    f->req.tree = &f->tree;
    // The steps build on each other and cannot be reordered: each count includes the locks that
    // earlier steps left. For example 0-9 is held from the first step, so 5-14 is refused while
    // 10-19 is granted.
    const Step steps[] = {
        {"exclusive lock", 0x0C, 0, 1, 0, 10, 0, 0, 0, 1},
        {"overlap, other FID", 0x0C, 1, 1, 5, 10, 0, 0, 0xC0000055, 1},
        {"overlap, other tree", 0x0C, 2, 1, 9, 1, 0, 0, 0xC0000055, 1},
        {"overlap, same FID, other PID", 0x0C, 0, 2, 0, 10, 0, 0, 0xC0000055, 1},
        {"overlap, same FID and PID", 0x0C, 0, 1, 0, 5, 0, 0, 0xC0000055, 1},
        {"waiting forever changes nothing", 0x24, 1, 1, 0, 1, 0, 0xFFFFFFFF, 0xC0000055, 1},
        {"adjacent after", 0x0C, 1, 1, 10, 10, 0, 0, 0, 2},
        {"length 0", 0x0C, 1, 1, 100, 0, 0, 0, 0xC000001E, 2},
        {"shared", 0x24, 0, 1, 200, 10, 1, 0, 0, 3},
        {"the same shared range, other FID", 0x24, 1, 2, 200, 10, 1, 0, 0, 4},
        {"exclusive over shared", 0x24, 2, 3, 205, 1, 0, 0, 0xC0000055, 4},
        {"unlock by another PID", 0x0D, 0, 2, 0, 10, 0, 0, 0xC000001E, 4},
        {"unlock by another FID", 0x0D, 1, 1, 0, 10, 0, 0, 0xC000001E, 4},
        {"unlock of a part", 0x0D, 0, 1, 0, 5, 0, 0, 0xC000001E, 4},
        {"unlock", 0x0D, 0, 1, 0, 10, 0, 0, 0, 3},
        {"unlock again", 0x0D, 0, 1, 0, 10, 0, 0, 0xC000001E, 3},
        {"the range is free", 0x0C, 2, 7, 0, 10, 0, 0, 0, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        Smb m = s.op == 0x24
                    ? lockx(fids[s.fid], s.type, {}, {{s.pid, s.off, s.len}}, 0, s.timeout, s.pid)
                    : core(uint8_t(s.op), fids[s.fid], s.off, s.len, s.pid);
        // A FID is used with the tree it was opened on, and the pointer is restored before the
        // checks so that the next step starts on tree 1.
        if (s.fid == 2)
            f->req.tree = &other;
        Reply r = run(m);
        f->req.tree = &f->tree;
        EXPECT_EQ(r.status(), s.status);
        EXPECT_EQ(locks(), s.count);
    }
    // DOS classes of the same refusals.
    Reply d = run(core(0x0C, fids[1], 0, 20), false);
    // In DOS form a conflict and an unlock of a range that is not held give the same pair,
    // although their NT statuses differ (0xC0000055 and 0xC000001E).
    EXPECT_EQ(d.errclass(), 1);
    EXPECT_EQ(d.errcode(), 33);
    d = run(core(0x0D, fids[1], 500, 1), false);
    EXPECT_EQ(d.errclass(), 1);
    EXPECT_EQ(d.errcode(), 33);
    // A close takes the open's locks with it.
    EXPECT_TRUE(run(Smb{0x04, {fids[0], 0, 0}}).ok());
    // Four locks were held: 0-9 by FID 2, 10-19 by FID 1, and the shared 200-209 by FIDs 0 and 1.
    // Only the last one of FID 0 goes.
    EXPECT_EQ(locks(), 3u);
}

TEST_F(Locks, UnixLocksFollowTheTable) {
    make("u.dat", std::string(100, 'u'));
    uint16_t fid = open("u.dat");
    ASSERT_TRUE(run(core(0x0C, fid, 10, 20)).ok());
    // A read-lock query conflicts only with a write lock, so this shows that the lock is exclusive
    // and not merely present.
    EXPECT_TRUE(unix_locked("u.dat", 15, 1, F_RDLCK));
    // The lock covers 10-29, so byte 30 is the first free one.
    EXPECT_FALSE(unix_locked("u.dat", 30, 10));
    ASSERT_TRUE(run(lockx(fid, 0x01, {}, {{kPid, 50, 10}})).ok());
    EXPECT_TRUE(unix_locked("u.dat", 50, 10, F_WRLCK));
    EXPECT_FALSE(unix_locked("u.dat", 50, 10, F_RDLCK)) << "a shared lock lets readers in";
    // Another open and close of the same file in this process leaves the locks in place.
    uint16_t other = open("u.dat");
    EXPECT_TRUE(run(Smb{0x04, {other, 0, 0}}).ok());
    EXPECT_TRUE(unix_locked("u.dat", 15, 1));
    ASSERT_TRUE(run(core(0x0D, fid, 10, 20)).ok());
    EXPECT_FALSE(unix_locked("u.dat", 10, 20));
    EXPECT_TRUE(unix_locked("u.dat", 50, 10));
}

TEST_F(Locks, ExclusiveLockOnAReadOnlyOpen) {
    // A file on a read-only mount is opened for reading only: its descriptor cannot carry a
    // write lock.
    OZK_REQUIRE_ROOT();
    std::string dir = f->path("ro");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    // The file has to exist before the remount below, since nothing can be created there
    // afterwards.
    make("ro/r.dat", std::string(100, 'r'));
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // The destructor also runs when a later ASSERT returns early. The lazy unmount is needed
    // because the server side may still hold the file open. It is declared after the bind mount,
    // so there is always a mount to undo.
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } unmount{dir};
    // A bind mount takes the read-only flag in a second step, the remount; on the first call the
    // flag would have no effect.
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    uint16_t fid = open("ro\\r.dat", 0x40);
    OpenFile *of = object(fid);
    ASSERT_TRUE(of && of->fh);
    EXPECT_EQ(of->fh->oflags & O_ACCMODE, unsigned(O_RDONLY));
    Reply r = run(core(0x0C, fid, 0, 10));
    EXPECT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(locks(), 1u);
    // The query is for a write lock, so a mere read lock on the descriptor is enough to make it
    // true.
    EXPECT_TRUE(unix_locked("ro/r.dat", 0, 10));
    // Still exclusive for the other SMB opens.
    uint16_t second = open("ro\\r.dat", 0x40);
    // The refusal of a shared lock on byte 5 comes from the lock table, which keeps the lock
    // exclusive whatever the descriptor can carry.
    EXPECT_EQ(run(lockx(second, 0x01, {}, {{kPid, 5, 1}})).status(), 0xC0000055u);
    EXPECT_TRUE(run(core(0x0D, fid, 0, 10)).ok());
    EXPECT_FALSE(unix_locked("ro/r.dat", 0, 10));
}

TEST_F(Locks, LockingAndxIsAllOrNothing) {
    make("a.dat", std::string(1000, 'a'));
    uint16_t fid = open("a.dat"), other = open("a.dat");
    // This lock on 500-509 is the single one that every refused case must leave behind.
    ASSERT_TRUE(run(core(0x0C, other, 500, 10)).ok());
    // The status depends on the position of the bad record: a conflict in the first gives
    // 0xC0000055, in a later one 0xC000001E. Length 0 gives 0xC000001E in either place. In the
    // last case 5-14 collides with 0-9 from the same request, although the PIDs differ.
    struct Case {
        const char *what;
        std::vector<Range> locks;
        uint32_t status;
    } cases[] = {
        {"third conflicts", {{kPid, 0, 10}, {kPid, 100, 10}, {kPid, 505, 1}}, 0xC000001E},
        {"second has length 0", {{kPid, 0, 10}, {kPid, 100, 0}}, 0xC000001E},
        {"first conflicts", {{kPid, 500, 1}, {kPid, 0, 10}}, 0xC0000055},
        {"first has length 0", {{kPid, 0, 0}, {kPid, 100, 10}}, 0xC000001E},
        {"two records of the request overlap", {{kPid, 0, 10}, {9, 5, 10}}, 0xC000001E},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = run(lockx(fid, 0, {}, c.locks));
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(locks(), 1u);
        // Bytes 0-199 cover each range that was granted before the failure, such as 0-9 and
        // 100-109 in the first case.
        EXPECT_FALSE(unix_locked("a.dat", 0, 200));
    }
    // Nothing was left behind: the other open locks the same ranges.
    EXPECT_TRUE(run(lockx(other, 0, {}, {{kPid, 0, 10}, {kPid, 100, 10}})).ok());
    EXPECT_EQ(locks(), 3u);
}

TEST_F(Locks, FailedUnixLockUndoesTheWholeRequest) {
    make("x.dat", std::string(1000, 'x'));
    uint16_t fid = open("x.dat");
    // A local program holds bytes 50-59.
    int local = ::open(f->path("x.dat").c_str(), O_RDWR);
    ASSERT_GE(local, 0);
    // Zeroed, so l_whence is SEEK_SET and l_pid has the 0 that OFD locks require.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_start = 50;
    fl.l_len = 10;
    ASSERT_EQ(fcntl(local, F_OFD_SETLK, &fl), 0);
    // Here the lock table has no objection and the refusal comes from the file. The third case
    // asks for 59-60 and meets the local lock in byte 59 alone.
    struct Case {
        const char *what;
        std::vector<Range> locks;
        uint32_t status;
    } cases[] = {
        {"middle record refused", {{kPid, 0, 10}, {0x77, 55, 1}, {0x78, 70, 10}}, 0xC000001E},
        {"first record refused", {{0x77, 50, 10}, {kPid, 0, 10}}, 0xC0000055},
        {"single record of another PID", {{0x77, 59, 2}}, 0xC0000055},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(lockx(fid, 0, {}, c.locks)).status(), c.status);
        EXPECT_EQ(locks(), 0u);
        EXPECT_FALSE(unix_locked("x.dat", 0, 10));
        EXPECT_FALSE(unix_locked("x.dat", 70, 10));
        // No table lock remains either: every record's range can be locked again.
        for (const Range &r : c.locks) {
            // These ranges are still held by the local program and would be refused again.
            if (r.off >= 50 && r.off < 60)
                continue;
            // Each lock is released at once, so the count is back at 0 for the next case.
            EXPECT_TRUE(run(lockx(fid, 0, {}, {r})).ok());
            EXPECT_TRUE(run(lockx(fid, 0, {r}, {})).ok());
        }
        EXPECT_EQ(locks(), 0u);
    }
    // Closing the last descriptor of this open drops the local program's lock.
    close(local);
}

TEST_F(Locks, UnlocksComeFirstAndStopAtTheFirstFailure) {
    make("s.dat", std::string(100, 's'));
    uint16_t fid = open("s.dat");
    ASSERT_TRUE(run(lockx(fid, 0, {}, {{kPid, 0, 10}, {kPid, 20, 10}})).ok());
    // Moving a lock: the unlock of 0-9 makes room for a lock of 5-14 in the same request.
    EXPECT_TRUE(run(lockx(fid, 0, {{kPid, 0, 10}}, {{kPid, 5, 10}})).ok());
    // Now 5-14 and 20-29 are held.
    EXPECT_EQ(locks(), 2u);
    // The second unlock fails: the first is done, the lock record is not applied.
    Reply r = run(lockx(fid, 0, {{kPid, 20, 10}, {kPid, 60, 1}}, {{kPid, 80, 1}}));
    EXPECT_EQ(r.status(), 0xC000001Eu);
    // Completed unlocks are not rolled back, unlike locks: 20-29 is gone for good and only 5-14
    // remains.
    EXPECT_EQ(locks(), 1u);
    EXPECT_FALSE(unix_locked("s.dat", 20, 10));
    EXPECT_FALSE(unix_locked("s.dat", 80, 1));
    EXPECT_TRUE(unix_locked("s.dat", 5, 10));
}

TEST_F(Locks, RefusedRequests) {
    make("e.dat", std::string(100, 'e'));
    uint16_t fid = open("e.dat");
    // Each request is expected to fail in two forms: as an NT status, and as a DOS class and code.
    // The ranges in the large cases pass 2^63; the first ends at 2^62 + 2^62 + 1.
    struct Case {
        const char *what;
        Smb m;
        uint32_t status;
        int cls, code;
    } cases[] = {
        {"unknown FID, lock", core(0x0C, 0x4321, 0, 1), 0xC0000008, 1, 6},
        {"unknown FID, unlock", core(0x0D, 0x4321, 0, 1), 0xC0000008, 1, 6},
        {"unknown FID, LOCKING_ANDX", lockx(0x4321, 0, {}, {{kPid, 0, 1}}), 0xC0000008, 1, 6},
        {"cancel", lockx(fid, 0x08, {}, {{kPid, 0, 1}}), 0x000000AD, 1, 50},
        {"change type", lockx(fid, 0x04, {}, {{kPid, 0, 1}}), 0xC00000BB, 1, 50},
        {"large range past the top",
         lockx(fid, 0x10, {}, {{kPid, uint64_t(1) << 62, (uint64_t(1) << 62) + 1}}), 0xC00001A1, 1,
         33},
        {"large range from beyond the top", lockx(fid, 0x10, {}, {{kPid, ~uint64_t(0), 1}}),
         0xC00001A1, 1, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A refused request leaves no lock, so the same message can be sent twice.
        for (bool nt : {true, false}) {
            Reply r = run(c.m, nt);
            if (nt) {
                EXPECT_EQ(r.status(), c.status);
            } else {
                EXPECT_EQ(r.errclass(), c.cls);
                EXPECT_EQ(r.errcode(), c.code);
            }
        }
        EXPECT_EQ(locks(), 0u);
    }
    // The last byte of the largest range is still lockable.
    EXPECT_TRUE(run(lockx(fid, 0x10, {}, {{kPid, (uint64_t(1) << 63) - 1, 1}})).ok());
    EXPECT_EQ(locks(), 1u);
}

TEST_F(Locks, AccessAndPendingWriteError) {
    make("w.dat", std::string(100, 'w'));
    uint16_t fid = open("w.dat");
    OpenFile *of = object(fid);
    ASSERT_NE(of, nullptr);
    // Kept to be restored below, because the write error must be met by an open that has its lock
    // rights again.
    uint32_t granted = of->granted;
    of->granted = 0x20; // execute only
    Reply r = run(core(0x0C, fid, 0, 1), false);
    EXPECT_EQ(r.errclass(), 2);
    EXPECT_EQ(r.errcode(), 1);
    EXPECT_EQ(run(core(0x0D, fid, 0, 1)).status(), 0xC0000022u);
    EXPECT_TRUE(run(lockx(fid, 0, {}, {{kPid, 0, 1}})).ok()) << "LOCKING_ANDX accepts execute";
    of->granted = 0x80;
    EXPECT_EQ(run(lockx(fid, 0, {}, {{kPid, 2, 1}})).status(), 0xC0000022u);
    of->granted = granted;
    // The pending error is planted by hand. The next lock request returns it and takes nothing, so
    // the count stays at the one lock LOCKING_ANDX took above; the repeat then succeeds.
    of->state |= FO_WERROR | FO_WEFULL;
    EXPECT_EQ(run(core(0x0C, fid, 10, 1)).status(), 0xC000007Fu);
    EXPECT_EQ(locks(), 1u);
    EXPECT_TRUE(run(core(0x0C, fid, 10, 1)).ok()) << "the error is reported once";
}

TEST_F(Locks, RangesAreNotMasked) {
    make("big.dat", "");
    uint16_t fid = open("big.dat");
    ASSERT_TRUE(run(core(0x0C, fid, 0x80001000, 16)).ok());
    EXPECT_TRUE(unix_locked("big.dat", 0x80001000, 16));
    // This is where the lock would land if the top bit of the offset were stripped.
    EXPECT_FALSE(unix_locked("big.dat", 0x1000, 16));
    // Cut to 32 bits this offset would be 100, so the checks at 100 below would notice a lost high
    // half.
    uint64_t high = (uint64_t(1) << 32) + 100;
    ASSERT_TRUE(run(lockx(fid, 0x10, {}, {{kPid, high, 50}})).ok());
    EXPECT_TRUE(unix_locked("big.dat", high, 1));
    EXPECT_TRUE(unix_locked("big.dat", high + 49, 1));
    EXPECT_FALSE(unix_locked("big.dat", 100, 50));
    // A length above 4 GiB.
    ASSERT_TRUE(run(lockx(fid, 0x10, {}, {{kPid, uint64_t(1) << 40, (uint64_t(1) << 33)}})).ok());
    EXPECT_TRUE(unix_locked("big.dat", (uint64_t(1) << 40) + (uint64_t(1) << 33) - 1, 1));
    // The small format cannot reach the large range.
    EXPECT_EQ(run(lockx(fid, 0, {{kPid, 100, 50}}, {})).status(), 0xC000001Eu);
    EXPECT_TRUE(run(lockx(fid, 0x10, {{kPid, high, 50}}, {})).ok());
    EXPECT_FALSE(unix_locked("big.dat", high, 50));
}

TEST_F(Locks, RecordsMustLieInTheByteArea) {
    make("m.dat", std::string(100, 'm'));
    uint16_t fid = open("m.dat");
    ASSERT_TRUE(run(core(0x0C, fid, 0, 10)).ok());
    for (uint8_t type : {uint8_t(0), uint8_t(0x10)}) {
        SCOPED_TRACE(int(type));
        // One unlock of the held range and one lock, but the byte area holds only the first.
        Smb m = lockx(fid, type, {{kPid, 0, 10}}, {{kPid, 20, 10}});
        // One byte less, 19 instead of 20 (39 instead of 40 in the large format), leaves the
        // unlock record whole and the lock record incomplete.
        m.bytes.resize(m.bytes.size() - 1);
        Reply r = run(m, false);
        EXPECT_EQ(r.errclass(), 2);
        EXPECT_EQ(r.errcode(), 1);
        EXPECT_EQ(run(m).status(), 0xC000000Du);
        // Counts far beyond what was sent.
        Smb huge = lockx(fid, type, {{kPid, 0, 10}}, {});
        // Words 6 and 7 are the unlock and lock counts. Even in the small format they now claim
        // 1,310,700 bytes of records, while one record was sent.
        huge.words[6] = 0xFFFF;
        huge.words[7] = 0xFFFF;
        EXPECT_EQ(run(huge).status(), 0xC000000Du);
        // The size has to be checked before the first record is applied; otherwise the valid
        // unlock would already have released 0-9.
        EXPECT_EQ(locks(), 1u);
        EXPECT_TRUE(unix_locked("m.dat", 0, 10)) << "the unlock record was not applied";
        EXPECT_FALSE(unix_locked("m.dat", 20, 10));
    }
}

TEST_F(Locks, ChainFidIsUsed) {
    make("c.dat", std::string(100, 'c'));
    uint16_t fid = open("c.dat");
    // The FID in the request is unknown and would be refused by itself. The last argument supplies
    // the FID of the chain, which takes precedence.
    Reply r = run(lockx(0x4321, 0, {}, {{kPid, 0, 10}}), true, fid);
    EXPECT_TRUE(r.ok()) << std::hex << r.status();
    // The word count follows the 32-byte SMB header.
    EXPECT_EQ(r.m[32], 2);
    EXPECT_EQ(r.bc(2), 0);
    EXPECT_TRUE(unix_locked("c.dat", 0, 10));
}

TEST_F(Locks, OplockRelease) {
    struct Case {
        const char *what;
        uint8_t level;
        std::vector<Range> locks;
        bool reply;
    } cases[] = {
        {"release, no records", 0, {}, false},
        {"to level II, no records", 1, {}, false},
        {"release with a lock record", 0, {{kPid, 40, 5}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        files::clear_share();
        make("o.dat", std::string(100, 'o'));
        // Flags 0x03 in place of the default 1 make the open obtain the oplock that is asserted
        // below.
        uint16_t fid = open("o.dat", 0x42, kPid, 0x03);
        OpenFile *of = object(fid);
        ASSERT_NE(of, nullptr);
        uint64_t dev = 0, ino = 0;
        // The oplock is looked up by device and inode, not by FID.
        fo_fileid(of, &dev, &ino, nullptr);
        int cell = 0;
        ASSERT_EQ(Filedata_checkoplock(dev, ino, 0, nullptr, &cell, nullptr), -1)
            << "the open holds an exclusive oplock";
        // Locks of the PID and of another PID on the FID.
        ASSERT_TRUE(run(core(0x0C, fid, 0, 10)).ok());
        ASSERT_TRUE(run(core(0x0C, fid, 20, 10, 9)).ok());
        // Pretends that one break is outstanding; the release must count it down to 0.
        f->ses.oplockbreaks = 1;
        Reply r = run(lockx(fid, 0x02, {}, c.locks, c.level));
        // A request that only releases the oplock gets no answer; one that also carries records
        // does.
        EXPECT_EQ(!noreply(), c.reply);
        if (c.reply) {
            EXPECT_TRUE(r.ok()) << std::hex << r.status();
        }
        EXPECT_EQ(f->ses.oplockbreaks, 0);
        // Both levels end here with 0 instead of -1: the exclusive oplock is gone after a full
        // release and after a step down to level II.
        EXPECT_EQ(Filedata_checkoplock(dev, ino, 0, nullptr, &cell, nullptr), 0);
        // The PID's own lock went, the other PID's stays, the record's lock is new.
        EXPECT_FALSE(unix_locked("o.dat", 0, 10));
        EXPECT_TRUE(unix_locked("o.dat", 20, 10));
        EXPECT_EQ(unix_locked("o.dat", 40, 5), !c.locks.empty());
        // The one is the lock of PID 9; the rest are the records of the request.
        EXPECT_EQ(locks(), 1u + c.locks.size());
        // Resets the state for the next round: the opens are closed, the FID map is replaced by an
        // empty one, and the lock counter is zeroed by hand.
        closeall();
        PtrMap.freeptrmap(ocbed::fid_map);
        ocbed::fid_map = PtrMap.newptrmap(200);
        shm_put32(Scnts + SC_LOCKS, 0);
    }
}

TEST_F(Locks, OplockReleaseOfAnUnregisteredOpen) {
    make("n.dat", std::string(100, 'n'));
    uint16_t fid = open("n.dat");
    OpenFile *of = object(fid);
    ASSERT_NE(of, nullptr);
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    int locks = 0;
    // Removes the open from the file table while its FID still resolves to an object. The release
    // then finds no entry and answers with the status of an unknown FID.
    ASSERT_GE(Filedata_delete(dev, ino, 0, fid, tree_key(&f->tree), &locks), 0);
    EXPECT_EQ(run(lockx(fid, 0x02, {}, {{kPid, 0, 1}})).status(), 0xC0000008u);
}

// Every open of a file in one process shares one descriptor: a closed FID's UNIX locks must go
// from it while another FID keeps the file open, and the other FIDs' locks must stay.
TEST_F(Locks, CloseReleasesOnlyTheUnixLocksOfTheFid) {
    make("q.dat", std::string(100, 'q'));
    // The third FID takes no lock. It keeps the file open to the end, so that closing the other
    // two cannot free the descriptor and its locks as a side effect.
    uint16_t one = open("q.dat"), two = open("q.dat"), three = open("q.dat");
    ASSERT_TRUE(run(core(0x0C, one, 0, 10)).ok());
    ASSERT_TRUE(run(lockx(one, 0x01, {}, {{kPid, 50, 10}})).ok());
    ASSERT_TRUE(run(lockx(two, 0x01, {}, {{9, 50, 10}})).ok());
    ASSERT_TRUE(run(core(0x0C, two, 10, 10)).ok());
    EXPECT_TRUE(run(Smb{0x04, {one, 0, 0}}).ok());
    // Left are 10-19 and the shared 50-59, both of the second FID.
    EXPECT_EQ(locks(), 2u);
    EXPECT_FALSE(unix_locked("q.dat", 0, 10)) << "the closed FID's lock stays on the descriptor";
    EXPECT_TRUE(unix_locked("q.dat", 10, 10));
    EXPECT_TRUE(unix_locked("q.dat", 50, 10)) << "the same shared range of the other FID went";
    // A local program may take the freed range.
    int fd = ::open(f->path("q.dat").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_len = 10;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    // Ends the local lock too, so that the check of 0-99 below sees only what the server holds.
    close(fd);
    EXPECT_TRUE(run(Smb{0x04, {two, 0, 0}}).ok());
    EXPECT_EQ(locks(), 0u);
    EXPECT_FALSE(unix_locked("q.dat", 0, 100));
    OpenFile *of = object(three);
    ASSERT_TRUE(of && of->fh);
    // With all locks gone nothing may keep the descriptor pinned, even though the third FID still
    // has the file open.
    EXPECT_EQ(of->fh->pincnt, 0) << "the descriptor stays pinned";
}

} // namespace
