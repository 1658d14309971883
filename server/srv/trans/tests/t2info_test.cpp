// TRANSACTION2 file-system, path and file information over a scratch share: every query level
// and file-system level byte by byte on a fixture file with fixed times, the set levels, the EA
// list bounds and the requests that must be refused.
#include "t2bed.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/name83.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/t2info.h"
#include "srvtrans/transreq.h"
#include "core/scnts.h"

// Both objects stand outside the unnamed namespace, so they have external linkage and other
// objects of the test program can link to them.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {
// What tree_sharetype answers for any tree. SetUp puts it back to 0, and 3 makes the five
// subcommands tested in IpcTreeIsRefused answer with an error.
int share_type;
// Map from the 16-bit file ids in a request to OpenFile pointers. It is made anew in SetUp, filled
// by openfid and handed to the handlers by tree_filemap.
void *fid_map;
// Full paths passed to delete_file since the last clear, in call order.
std::vector<std::string> deleted;
} // namespace

// A null tree has key 0.
uint32_t tree_key(const TreeConnect *tp) {
    return tp ? tp->serial : 0;
}
extern "C" {
int tree_sharetype(const TreeConnect *) {
    return share_type;
}
void *tree_filemap(TreeConnect *) {
    return fid_map;
}
// Grants whatever is asked, so an access error in these tests has another source, such as the
// granted mask that openfid puts on an open.
BOOLEAN AclAccessCheck(const char *, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired, BOOLEAN,
                       const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted, NTSTATUS *status,
                       uint8_t audit[2]) {
    *granted = desired;
    *status = 0;
    audit[0] = audit[1] = 0;
    return 1;
}
// Records the path before the unlink, so a removal that fails is still seen by the tests. Returns
// 0 on success and -1 on failure.
int delete_file(SmbRequest *, FSI_pathid *p, int, int) {
    deleted.push_back(p->fullpath);
    return unlink(p->fullpath) == 0 ? 0 : -1;
}
}

namespace {

using namespace t2bed;
using files::FileRequest;

// Two bytes a character without a terminator. Callers append {0, 0} themselves where a reply
// carries one.
Bytes u16(const std::string &s) {
    return wire(s, true, false);
}

// 2020-03-04 05:06:08 UTC and 2021-01-02 03:04:06 UTC, with their DOS date and time words.
constexpr time_t kWrite = 1583298368;
// DOS words: years since 1980, month and day in bits 9, 5 and 0; hours, minutes and two-second
// units in bits 11, 5 and 0. The year 2020 gives 40 and 8 seconds give 4, so the words are 0x5064
// and 0x28C4. The seconds are even in both fixture times, so a time survives the trip through DOS
// words exactly.
constexpr uint16_t kWriteDate = (40 << 9) | (3 << 5) | 4, kWriteTime = (5 << 11) | (6 << 5) | 4;
constexpr time_t kAccess = 1609556646;
constexpr uint16_t kAccessDate = (41 << 9) | (1 << 5) | 2, kAccessTime = (3 << 11) | (4 << 5) | 3;

// Each test gets its own shared memory, file-id map, request and empty share. The helpers build
// the parameter bytes of a subcommand and pass them to its handler through run.
struct T2Info : ::testing::Test {
    FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};
    std::vector<OpenFile *> opens;

    void SetUp() override {
        // DOS date and time words hold local time, so the zone is fixed to make the word constants
        // above hold on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // The segment has to be created and attached before the shm_put32 calls below store the
        // server options.
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        Filedata_init();
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        shm_put32(Scnts + SC_MAXEASIZE, 10240);
        // With this on, file-system level 0x105 names the file system "NTFS";
        // FileSystemSizesOfOddFileSystems turns it off to see the real type.
        shm_put32(Scnts + SC_REPORTNTFS, 1);
        shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 1);
        shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x7FFFFFFF);
        share_type = 0;
        deleted.clear();
        fid_map = PtrMap.newptrmap(50);
        f = new FileRequest();
        // Uid 0 makes the free space come from f_bfree even with quotas on. The quota cases
        // overwrite it.
        token.Uid = 0;
        // The request only points at token and user. Both are members of the fixture, so they
        // outlive the request that TearDown deletes.
        user.ctx.Token = &token;
        f->ses.curuser = &user;
        files::clear_share();
        // A global hook, which the file-system tests point at fake_statvfs. It is reset here and
        // in TearDown so that no test inherits the fake.
        t2_statvfs = FSI_statvfs;
    }
    // The order matters: handles are closed while the request's tree still exists, then the map
    // and the request go, and the shared memory is detached and destroyed last.
    void TearDown() override {
        for (OpenFile *of : opens) {
            FileHandle *h = fo_handle(of, &f->tree);
            // An open without a handle for this tree has nothing to close.
            if (h)
                fo_close(h);
        }
        PtrMap.freeptrmap(fid_map);
        delete f;
        t2_statvfs = FSI_statvfs;
        Shmem_detach();
        Shmem_destroy();
    }

    // The fixture file: 1000 bytes, fixed access and write times.
    void fixture(const std::string &rel = "f1.txt", size_t size = 1000) {
        ASSERT_TRUE(ozktest::write_file(f->path(rel), std::string(size, 'x'))) << rel;
        // The explicit mode overrides the umask. Without it the write bits, and with them the
        // read-only attribute, would depend on the environment.
        chmod(f->path(rel).c_str(), 0666);
        // The access time is the first member and the modification time the second. They are set
        // last, because writing the content would move the modification time again.
        struct utimbuf u = {kAccess, kWrite};
        ASSERT_EQ(utime(f->path(rel).c_str(), &u), 0);
    }
    // Also the source of the change time: utime cannot set that one, so expected blocks must take
    // it from the file after its last change.
    struct stat st(const std::string &rel) {
        struct stat s;
        EXPECT_EQ(stat(f->path(rel).c_str(), &s), 0) << rel;
        return s;
    }
    // Opens a file and returns the id under which a request can name it. The same file may be
    // opened more than once, with a different mask each time.
    uint16_t openfid(const std::string &rel, uint32_t granted = 0x1F01FF) {
        FSI_pathid p;
        EXPECT_EQ(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0);
        OpenFile *of = fo_open(&p, 2, nullptr, 0, 0);
        EXPECT_NE(of, nullptr);
        // Replaces the access that the open was given, so a test can have an open with fewer
        // rights than the file would allow.
        of->granted = granted;
        // TearDown closes the files listed here; the map itself only holds the pointers.
        opens.push_back(of);
        return uint16_t(PtrMap.putptr(fid_map, of));
    }

    // Runs one request through the handler of its subcommand and returns the decoded reply.
    // maxparam defaults to 2 because the path and file levels answer with one parameter word; the
    // file-system tests that check the parameters pass 0.
    Result run(uint16_t sub, const Bytes &params, uint16_t maxdata = 4096, bool unicode = false,
               const Bytes &data = {}, uint16_t maxparam = 2) {
        void (*handler)(SmbRequest *) = nullptr;
        switch (sub) {
        case 3:
            handler = t2_qfsinfo;
            break;
        case 5:
            handler = t2_qpathinfo;
            break;
        case 6:
            handler = t2_setpathinfo;
            break;
        case 7:
        // Subcommand 15 goes to the same handler as 7, which is expected to turn it down by
        // itself.
        case 15:
            handler = t2_qfileinfo;
            break;
        case 8:
            handler = t2_setfileinfo;
            break;
        default:
            // Other subcommands get a handler that does nothing, so that no null pointer is
            // called.
            handler = [](SmbRequest *) {};
        }
        // Bit 0x8000 of the second flags word says that strings in the request are Unicode. It has
        // to agree with the form in which pathparams wrote the name.
        return call(f, handler, sub, params, maxparam, maxdata,
                    uint16_t((unicode ? 0x8000 : 0) | 0x0001), data, false);
    }
    // Parameters of a path request: level word, four reserved bytes, then the name with its NUL.
    // Level 0x101 with "f1.txt" in ASCII takes 2 + 4 + 7 = 13 bytes.
    static Bytes pathparams(uint16_t level, const std::string &name, bool unicode = false) {
        Bytes p;
        p16(p, level);
        p32(p, 0);
        Bytes n = wire(name, unicode);
        p.insert(p.end(), n.begin(), n.end());
        return p;
    }
    // The data block is only of use to level 3, where it carries the list of wanted EA names.
    Result qpath(uint16_t level, const std::string &name, uint16_t maxdata = 4096,
                 bool unicode = false, const Bytes &data = {}) {
        return run(5, pathparams(level, name, unicode), maxdata, unicode, data);
    }
    // A set request returns no data, hence the data room of 0; the result is in the status and the
    // parameter word.
    Result setpath(uint16_t level, const std::string &name, const Bytes &data) {
        return run(6, pathparams(level, name), 0, false, data);
    }
    // File requests carry the file id first and then the level, four bytes in all. sub is 7, or 15
    // for the subcommand that must be refused.
    Result qfile(uint16_t fid, uint16_t level, uint16_t maxdata = 4096, uint16_t sub = 7) {
        Bytes p;
        p16(p, fid);
        p16(p, level);
        return run(sub, p, maxdata);
    }
    Result setfile(uint16_t fid, uint16_t level, const Bytes &data) {
        Bytes p;
        p16(p, fid);
        p16(p, level);
        return run(8, p, 0, false, data);
    }
};

// The basic information of the fixture file as a client reads it (change time from stat).
Bytes basic(const struct stat &s, uint32_t attrs) {
    Bytes b;
    p64(b, nttime(kWrite)); // creation: the attribute block's time, the modification time here
    p64(b, nttime(kAccess));
    p64(b, nttime(kWrite));
    p64(b, nttime(s.st_ctime));
    // The block ends after 36 bytes. Where it stands inside level 0x107, the caller adds four
    // bytes of padding to reach 40.
    p32(b, attrs);
    return b;
}
// Standard information, 24 bytes. The allocation is the size rounded up to 512, so 1000 gives
// 1024; a directory reports 0 for both numbers.
Bytes standard(uint64_t size, uint32_t links, bool dir) {
    Bytes b;
    p64(b, dir ? 0 : (size + 511) / 512 * 512);
    p64(b, dir ? 0 : size);
    p32(b, links);
    // First the delete-pending byte, then the directory byte, then two bytes that fill the block
    // up to 24.
    b.push_back(0);
    b.push_back(dir ? 1 : 0);
    p16(b, 0);
    return b;
}
// The 22-byte block of level 1: six date and time words, two 32-bit sizes and the attribute word.
// In each pair the date comes before the time.
Bytes dosblock(uint32_t size, uint16_t attrs) {
    Bytes b;
    p16(b, kWriteDate); // creation (the attribute block's time)
    p16(b, kWriteTime);
    p16(b, kAccessDate);
    p16(b, kAccessTime);
    p16(b, kWriteDate);
    p16(b, kWriteTime);
    p32(b, size);
    p32(b, size ? (size + 511) / 512 * 512 : 0);
    p16(b, attrs);
    return b;
}
// The list holds copies of its parts, so a caller may name the variable it assigns to, as in
// stream = cat({stream, ...}).
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
// A name reply: byte length, name, two zero bytes that the length leaves out. "f1.txt" has length
// 12 and takes 4 + 12 + 2 = 18 bytes.
Bytes namelevel(const std::string &name) {
    Bytes b;
    p32(b, uint32_t(2 * name.size()));
    Bytes n = u16(name);
    b.insert(b.end(), n.begin(), n.end());
    p16(b, 0);
    return b;
}

TEST_F(T2Info, QueryLevelsGoldenBytes) {
    fixture();
    // This directory stays without subdirectories, which is why level 0x102 is expected to report
    // two links for it.
    ASSERT_EQ(mkdir(f->path("sub").c_str(), 0777), 0);
    fixture("sub/inner.dat", 70000);
    struct stat s = st("f1.txt"), si = st("sub/inner.dat");
    // With EAs not switched on the size is 4, the length of a list that holds nothing but its own
    // length field.
    Bytes easz = {4, 0, 0, 0};
    // Level 0x107 is made of the other levels: 36 bytes basic, 4 padding, 24 standard, 4 EA size,
    // then the name length at offset 68 and the name at 72.
    Bytes allinfo = cat({basic(s, 0x20), Bytes(4), standard(1000, 1, false), easz});
    Bytes nm;
    // "\\f1.txt" has 7 characters. Unlike in levels 0x104 and 0x108, no terminator follows the
    // name here.
    p32(nm, 2 * 7);
    allinfo = cat({allinfo, nm, u16("\\f1.txt")});
    // The one stream entry: next offset 0, name length 14 for the 7 characters of "::$DATA", size,
    // allocation, name and two zero bytes, 40 bytes together.
    Bytes stream;
    p32(stream, 0);
    p32(stream, 14);
    p64(stream, 1000);
    p64(stream, 1024);
    stream = cat({stream, u16("::$DATA"), {0, 0}});
    Bytes compressed;
    p64(compressed, 1000);
    p64(compressed, 0);
    struct Case {
        uint16_t level;
        std::string name;
        bool unicode;
        Bytes want;
        bool eaword; // reply parameter word 0 written
    } cases[] = {
        {1, "f1.txt", false, dosblock(1000, 0x20), true},
        {1, "f1.txt", true, dosblock(1000, 0x20), true},
        {2, "f1.txt", false, cat({dosblock(1000, 0x20), easz}), true},
        {3, "f1.txt", false, easz, true},
        {4, "f1.txt", false, easz, true},
        {0x101, "f1.txt", false, basic(s, 0x20), true},
        {0x102, "f1.txt", true, standard(1000, 1, false), true},
        {0x102, "sub", false, standard(0, 2, true), true},
        {0x103, "f1.txt", false, easz, true},
        {0x104, "f1.txt", false, namelevel("\\f1.txt"), true},
        {0x104, "sub\\inner.dat", true, namelevel("\\sub\\inner.dat"), true},
        {0x104, "", false, namelevel("\\"), true},
        {0x107, "f1.txt", false, allinfo, true},
        {0x108, "f1.txt", false, namelevel("f1.txt"), true},
        {0x109, "f1.txt", false, stream, true},
        {0x10B, "f1.txt", false, compressed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.level << " " << c.name << " " << c.unicode);
        Result r = qpath(c.level, c.name, 4096, c.unicode);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.data, c.want);
        // Path queries answer with a parameter word of 0 next to the data.
        EXPECT_EQ(r.param, Bytes({0, 0}));
    }
    // DOS attributes kept in the file's group.
    fixture("h.txt");
    FSI_pathid hp;
    ASSERT_EQ(FSI_getpathid(f->path("h.txt").c_str(), FSI_nullstr, 0, &hp), 0);
    ASSERT_EQ(setdosattr(&hp, DOSATTR_HIDDEN | DOSATTR_SYSTEM | DOSATTR_ARCHIVE), 0);
    // The times are put back after the attribute change, so the expected blocks hold whatever
    // setdosattr does to them. The change time still moves, so the basic block below stats the
    // file again.
    struct utimbuf u = {kAccess, kWrite};
    ASSERT_EQ(utime(f->path("h.txt").c_str(), &u), 0);
    // 0x26 is archive 0x20, system 0x04 and hidden 0x02 together.
    EXPECT_EQ(qpath(1, "h.txt").data, dosblock(1000, 0x26));
    EXPECT_EQ(qpath(0x101, "h.txt").data, basic(st("h.txt"), 0x26));
    // 64-bit sizes in the NT levels, 32-bit ones in level 1.
    Result big = qpath(0x102, "sub\\inner.dat");
    // The end of file is the second 64-bit number, after the allocation; 70000 would not fit in 16
    // bits.
    EXPECT_EQ(g64(big.data.data() + 8), uint64_t(si.st_size));
}

TEST_F(T2Info, AltNameOfALongNameIsALegalShortName) {
    fixture("a rather long name.text", 5);
    Result r = qpath(0x108, "a rather long name.text");
    ASSERT_EQ(r.status, 0u);
    // Guards the reads below: the length field and the terminator alone take 6 bytes.
    ASSERT_GE(r.data.size(), 6u);
    uint32_t n = g32(r.data.data());
    ASSERT_EQ(r.data.size(), n + 6u);
    std::string alias;
    // Takes the low byte of each two-byte character, which is enough for a short name in ASCII.
    for (uint32_t i = 0; i < n; i += 2)
        alias.push_back(char(r.data[4 + i]));
    BOOLEAN blanks = 0;
    EXPECT_TRUE(RtlIsNameLegalDOS8Dot3(alias.c_str(), &blanks)) << alias;
    EXPECT_FALSE(blanks);
    EXPECT_NE(alias.find('~'), std::string::npos) << alias;
    // The blanks are dropped and the letters raised, so "a rather" begins ARAT. What comes after
    // these four is left to the checks above.
    EXPECT_EQ(alias.substr(0, 4), "ARAT") << alias;
}

TEST_F(T2Info, AllInformationLayoutAsClientsParseIt) {
    fixture("a.txt", 12);
    Result r = qpath(0x107, "a.txt");
    ASSERT_EQ(r.status, 0u);
    // The fixed part is 72 bytes and "\\a.txt" has 6 characters of two bytes, 84 in all. The room
    // of 80 further down is therefore enough for the fixed part but not for the name.
    ASSERT_EQ(r.data.size(), 72u + 2 * 6);
    const unsigned char *d = r.data.data();
    EXPECT_EQ(g32(d + 32), 0x20u); // attributes
    EXPECT_EQ(g64(d + 40), 512u);  // allocation
    EXPECT_EQ(g64(d + 48), 12u);   // end of file
    EXPECT_EQ(g32(d + 56), 1u);    // links
    EXPECT_EQ(d[63 - 1], 0);       // directory
    EXPECT_EQ(g32(d + 64), 4u);    // EA size
    EXPECT_EQ(g32(d + 68), 12u);   // name length
    EXPECT_EQ(Bytes(d + 72, d + 84), u16("\\a.txt"));
    // Too little room for the name: an error, no data.
    Result small = qpath(0x107, "a.txt", 80);
    EXPECT_EQ(small.status, 0x80000005u);
    EXPECT_TRUE(small.data.empty());
}

TEST_F(T2Info, QueryFileInformationUsesTheOpen) {
    fixture();
    uint16_t fid = openfid("f1.txt");
    struct stat s = st("f1.txt");
    Result r = qfile(fid, 0x101);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.data, basic(s, 0x20));
    r = qfile(fid, 0x107);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(g64(r.data.data() + 48), 1000u);
    // The open's granted access decides.
    uint16_t ro = openfid("f1.txt", 0x01);
    EXPECT_EQ(qfile(ro, 0x101).status, 0xC0000022u);
    EXPECT_EQ(qfile(ro, 0x102).status, 0u);
    EXPECT_EQ(qfile(ro, 3).status, 0xC0000022u);
    // Unknown file id, refused levels and subcommand 15.
    EXPECT_EQ(qfile(999, 0x101).status, 0xC0000008u);
    EXPECT_EQ(qfile(fid, 0x105).status, 0xC0000148u);
    // From here on errors come back as class and code instead of a 32-bit status, so the checks on
    // status have to stand before this call.
    f->use_row(1); // DOS errors
    Result q = qfile(fid, 0x101, 4096, 15);
    EXPECT_EQ(q.cls, 2);
    EXPECT_EQ(q.code, 65);
}

TEST_F(T2Info, PendingWriteFailureIsReportedOnce) {
    fixture();
    uint16_t fid = openfid("f1.txt");
    OpenFile *of = static_cast<OpenFile *>(PtrMap.getptr(fid_map, fid));
    // Puts the open in the state that a failed, access-denied write leaves behind. The first query
    // reports that error and clears it, so the second one succeeds.
    of->state |= FO_WERROR | FO_WEDENIED;
    EXPECT_EQ(qfile(fid, 0x101).status, 0xC0000022u);
    EXPECT_EQ(qfile(fid, 0x101).status, 0u);
}

TEST_F(T2Info, RefusedQueries) {
    fixture();
    // 300 characters are too many for one path component, whether it stands last or in front of
    // another.
    std::string longname(300, 'a');
    struct Case {
        const char *what;
        uint16_t level;
        std::string name;
        // A missing last component gives 0xC0000034, a missing directory before it 0xC000003A.
        // Level 6 only judges the form of the name: "dir\\name.txt" passes though nothing of that
        // name was created.
        uint32_t status;
    } cases[] = {
        {"0x105", 0x105, "f1.txt", 0xC0000148},
        {"0x106", 0x106, "f1.txt", 0xC0000148},
        {"0x10A", 0x10A, "f1.txt", 0xC000000D},
        {"0x10C", 0x10C, "f1.txt", 0xC0000148},
        {"0x3FE", 0x3FE, "f1.txt", 0xC0000148},
        {"missing", 0x101, "nosuch", 0xC0000034},
        {"missing directory", 0x101, "nodir\\x", 0xC000003A},
        {"above the root", 0x101, "..\\..\\etc", 0xC000003B},
        {"valid name", 6, "dir\\name.txt", 0},
        {"long component", 6, longname, 0xC0000106},
        {"long inner component", 6, longname + "\\x", 0xC0000106},
        {"trailing separator", 6, "dir\\", 0xC0000039},
        {"wildcards removed", 6, "dir\\a*?", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = qpath(c.level, c.name);
        EXPECT_EQ(r.status, c.status);
        // Level 6 returns no data on success either, so this holds for its accepted names as well.
        EXPECT_TRUE(r.data.empty());
    }
    // The same refusals as DOS errors: an unsupported level is (1, 124), a name that is too long
    // (1, 206).
    f->use_row(1);
    Result r = qpath(0x105, "f1.txt");
    EXPECT_EQ(r.cls, 1);
    EXPECT_EQ(r.code, 124);
    r = qpath(6, longname);
    EXPECT_EQ(r.cls, 1);
    EXPECT_EQ(r.code, 206);
}

TEST_F(T2Info, RoomBelowTheLevelIsAnError) {
    fixture();
    struct Case {
        // room is the largest data room that is still too small. Level 1 needs 22 bytes, level 2
        // the same plus 4 for the EA size, and 0x104 needs 4 + 14 + 2 = 20 for "\\f1.txt". Level
        // 0x109 wants room for 48 bytes although its reply has 40.
        uint16_t level, room;
    } cases[] = {{1, 21},     {2, 25},     {0x101, 35}, {0x102, 23}, {0x103, 3},
                 {0x104, 19}, {0x108, 17}, {0x109, 47}, {0x10B, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        Result r = qpath(c.level, "f1.txt", c.room);
        EXPECT_EQ(r.status, 0x80000005u);
        EXPECT_TRUE(r.data.empty());
        // One byte more must succeed, which pins the limit from both sides.
        EXPECT_EQ(qpath(c.level, "f1.txt", uint16_t(c.room + 1)).status, 0u);
    }
}

TEST_F(T2Info, IpcTreeIsRefused) {
    // Set after SetUp chose 0, so it holds for this test only.
    share_type = 3;
    f->use_row(1);
    for (uint16_t sub : {3, 5, 6, 7, 8}) {
        SCOPED_TRACE(sub);
        // The parameters are long enough for any of the subcommands, so the refusal cannot come
        // from the length check, and (2, 7) differs from a missing file.
        Result r = run(sub, pathparams(1, "x"));
        EXPECT_EQ(r.cls, 2);
        EXPECT_EQ(r.code, 7);
    }
}

TEST_F(T2Info, ShortParametersAreRefused) {
    fixture();
    f->use_row(1);
    struct Case {
        uint16_t sub;
        // One byte less than the fixed part: a level word for 3, level and reserved bytes for 5
        // and 6, file id and level for 7 and 8.
        size_t len;
    } cases[] = {{3, 1}, {5, 5}, {6, 5}, {7, 3}, {8, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        Result r = run(c.sub, Bytes(c.len, 0));
        EXPECT_EQ(r.cls, 2);
        EXPECT_EQ(r.code, 1);
    }
    // A name without its NUL ends at the end of the parameters.
    Bytes p = pathparams(0x101, "f1.txt");
    // Drops the NUL that pathparams put at the end.
    p.pop_back();
    EXPECT_EQ(run(5, p).status, 0u);
}

// ---- File-system information ---------------------------------------------------------------

struct svr5_statvfs fakevfs;
// Stands in for the real call through t2_statvfs. It ignores the path, so a test fills fakevfs
// first and then sees its numbers in the reply.
int fake_statvfs(FSI_pathid *, struct svr5_statvfs *b) {
    *b = fakevfs;
    return 0;
}

TEST_F(T2Info, FileSystemLevelsGoldenBytes) {
    memset(&fakevfs, 0, sizeof fakevfs);
    // Block and fragment size differ on purpose: level 1 counts in fragments of 1024, level 0x103
    // in blocks of 4096.
    fakevfs.f_bsize = 4096;
    fakevfs.f_frsize = 1024;
    fakevfs.f_blocks = 1000;
    fakevfs.f_bfree = 600;
    fakevfs.f_bavail = 500;
    fakevfs.f_fsid = 0x1234567890ull;
    fakevfs.f_namemax = 255;
    strcpy(fakevfs.f_basetype, "ufs");
    t2_statvfs = fake_statvfs;
    char label[14];
    make_srvname13(label, getozkname());
    std::string vol(label);
    Bytes l1;
    p32(l1, 0);
    p32(l1, 1);
    p32(l1, 1000);
    // The free count is f_bfree and not the smaller f_bavail, because quotas are not in force for
    // this user.
    p32(l1, 600);
    p16(l1, 1024);
    // The length byte counts the terminator: size + 1 in ASCII, 2 * size + 2 in Unicode. The four
    // bytes before it are zero.
    Bytes l2 = {0, 0, 0, 0, uint8_t(vol.size() + 1)};
    l2.insert(l2.end(), vol.begin(), vol.end());
    l2.push_back(0);
    Bytes l2u = {0, 0, 0, 0, uint8_t(2 * vol.size() + 2)};
    l2u = cat({l2u, u16(vol), {0, 0}});
    Bytes l101;
    // Levels from 0x101 up carry their names in two-byte characters even when the request is not
    // Unicode, and this length leaves out any terminator.
    p32(l101, uint32_t(2 * vol.size()));
    l101 = cat({l101, u16(vol)});
    Bytes l102;
    p64(l102, 0);
    // The serial number is the low 32 bits of f_fsid, so 0x1234567890 becomes 0x34567890.
    p32(l102, 0x34567890);
    p32(l102, uint32_t(2 * vol.size()));
    l102.push_back(0);
    l102.push_back(0);
    l102 = cat({l102, u16(vol)});
    Bytes l103;
    // 1000 fragments of 1024 bytes are 250 blocks of 4096, and 600 free ones are 150. Each block
    // is then given as 4 sectors of 1024.
    p64(l103, 250);
    p64(l103, 150);
    p32(l103, 4);
    p32(l103, 1024);
    Bytes l104;
    p32(l104, 7);
    p32(l104, 0x10);
    Bytes l105;
    p32(l105, 8);
    // The longest component comes from f_namemax. The 8 after it is the byte length of "NTFS"
    // without the two zero bytes that follow.
    p32(l105, 255);
    p32(l105, 8);
    l105 = cat({l105, u16("NTFS"), {0, 0}});
    Bytes l301(88, 0);
    l301[85] = 1;
    struct Case {
        uint16_t level;
        bool unicode;
        Bytes want;
    } cases[] = {
        {1, false, l1},       {2, false, l2},       {2, true, l2u},
        {0x101, false, l101}, {0x102, false, l102}, {0x103, false, l103},
        {0x104, false, l104}, {0x105, false, l105}, {0x301, false, l301},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.level << " " << c.unicode);
        Bytes p;
        p16(p, c.level);
        // File-system queries return no parameters, so the room for them is 0.
        Result r = run(3, p, 4096, c.unicode, {}, 0);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.data, c.want);
        EXPECT_TRUE(r.param.empty());
        // One byte less than the level needs: the warning and no data.
        Result s = run(3, p, uint16_t(c.want.size() - 1), c.unicode, {}, 0);
        EXPECT_EQ(s.status, 0x80000005u);
        EXPECT_TRUE(s.data.empty());
    }
    Bytes p;
    p16(p, 0x3EF);
    EXPECT_EQ(run(3, p).status, 0xC0000148u);
}

TEST_F(T2Info, FileSystemSizesOfOddFileSystems) {
    struct Case {
        const char *what;
        const char *type;
        uint64_t bsize, frsize, blocks, bfree, bavail;
        uint32_t quotas, uid;
        // Level 1 has 32-bit counts. 5 << 30 units do not fit and are reported as 0xFFFFFFFF,
        // while 3 << 30 still fits as 0xC0000000.
        uint32_t w_units, w_free, w_bps; // level 1
        // Level 0x103 has 64-bit counts and shows the same numbers uncut.
        uint64_t n_units, n_free;        // level 0x103
        // Sectors per unit never fall below 1: a block of 512 on fragments of 4096 gives one
        // sector of 4096. A fragment size of 0 falls back to the block size, and an unknown type
        // is reported with 512-byte sectors.
        uint32_t n_spu, n_bps;
    } cases[] = {
        {"unknown type", "unknown", 8192, 8192, 100, 50, 40, 0, 0, 100, 50, 512, 100, 50, 1, 512},
        {"fragment size 0", "ufs", 4096, 0, 100, 50, 40, 0, 0, 100, 50, 4096, 100, 50, 1, 4096},
        {"block size below fragment", "ufs", 512, 4096, 100, 50, 40, 0, 0, 100, 50, 4096, 100, 50,
         1, 4096},
        {"5 TiB", "ufs", 4096, 4096, 5ull << 30, 3ull << 30, 1ull << 30, 0, 0, 0xFFFFFFFF,
         0xC0000000, 4096, 5ull << 30, 3ull << 30, 1, 4096},
        {"quotas, uid 0", "ufs", 1024, 1024, 100, 50, 40, 1, 0, 100, 50, 1024, 100, 50, 1, 1024},
        {"quotas, uid 1000", "ufs", 1024, 1024, 100, 50, 40, 1, 1000, 100, 40, 1024, 100, 40, 1,
         1024},
        {"no quotas, uid 1000", "ufs", 1024, 1024, 100, 50, 40, 0, 1000, 100, 50, 1024, 100, 50, 1,
         1024},
    };
    t2_statvfs = fake_statvfs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(&fakevfs, 0, sizeof fakevfs);
        strcpy(fakevfs.f_basetype, c.type);
        fakevfs.f_bsize = c.bsize;
        fakevfs.f_frsize = c.frsize;
        fakevfs.f_blocks = c.blocks;
        fakevfs.f_bfree = c.bfree;
        fakevfs.f_bavail = c.bavail;
        // f_bavail is used only when quotas are on and the user is not uid 0: the case with both
        // reports 40 free units, the others of that group 50.
        shm_put32(Scnts + SC_UNIXQUOTAS, c.quotas);
        token.Uid = c.uid;
        Bytes p;
        p16(p, 1);
        Result r = run(3, p, 100, false, {}, 0);
        // Stops the test before the fixed offsets below are read from a shorter reply.
        ASSERT_EQ(r.data.size(), 18u);
        EXPECT_EQ(g32(r.data.data() + 4), 1u);
        EXPECT_EQ(g32(r.data.data() + 8), c.w_units);
        EXPECT_EQ(g32(r.data.data() + 12), c.w_free);
        EXPECT_EQ(g16(r.data.data() + 16), c.w_bps);
        p.clear();
        p16(p, 0x103);
        r = run(3, p, 100, false, {}, 0);
        ASSERT_EQ(r.data.size(), 24u);
        EXPECT_EQ(g64(r.data.data()), c.n_units);
        EXPECT_EQ(g64(r.data.data() + 8), c.n_free);
        EXPECT_EQ(g32(r.data.data() + 16), c.n_spu);
        EXPECT_EQ(g32(r.data.data() + 20), c.n_bps);
    }
    // A file-system type name instead of "NTFS" when ReportNTFS is off.
    shm_put32(Scnts + SC_REPORTNTFS, 0);
    strcpy(fakevfs.f_basetype, "ufs");
    Bytes p;
    p16(p, 0x105);
    Result r = run(3, p, 100, false, {}, 0);
    // The name starts at 12, after the attributes, the longest component and the name length.
    EXPECT_EQ(Bytes(r.data.begin() + 12, r.data.end()), cat({u16("ufs"), {0, 0}}));
}

// ---- Set levels ------------------------------------------------------------------------------

Bytes ntbasic(uint64_t c, uint64_t a, uint64_t w, uint32_t attrs) {
    // 36 bytes: creation, access and write time, a change time of 0, and the attributes. A zero
    // field leaves that property of the file as it is.
    Bytes b;
    p64(b, c);
    p64(b, a);
    p64(b, w);
    p64(b, 0);
    p32(b, attrs);
    return b;
}

TEST_F(T2Info, SetLevels) {
    struct Case {
        const char *what;
        uint16_t level;
        // Built when called, because each case sends its data twice, once by path and once by file
        // id.
        std::function<Bytes()> data;
        // Gets the running test as an argument, so the table entries need no capture to reach its
        // helpers.
        std::function<void(T2Info &)> check;
    } cases[] = {
        {"level 1 all zero changes nothing", 1, [] { return Bytes(22, 0); },
         [](T2Info &t) {
             struct stat s = t.st("f1.txt");
             EXPECT_EQ(s.st_mtime, kWrite);
             EXPECT_EQ(s.st_atime, kAccess);
         }},
        {"level 1 write time", 1,
         [] {
             Bytes b(22, 0);
             // Bytes 8 to 11 are the write date and time, low byte first, after the creation and
             // access pairs. Those stay zero, so the access time keeps its value.
             b[8] = uint8_t(kAccessDate);
             b[9] = uint8_t(kAccessDate >> 8);
             b[10] = uint8_t(kAccessTime);
             b[11] = uint8_t(kAccessTime >> 8);
             return b;
         },
         [](T2Info &t) {
             struct stat s = t.st("f1.txt");
             EXPECT_EQ(s.st_mtime, kAccess);
             EXPECT_EQ(s.st_atime, kAccess);
         }},
        {"0x101 times", 0x101, [] { return ntbasic(0, nttime(1000000000), nttime(1100000000), 0); },
         [](T2Info &t) {
             struct stat s = t.st("f1.txt");
             EXPECT_EQ(s.st_atime, 1000000000);
             EXPECT_EQ(s.st_mtime, 1100000000);
         }},
        {"0x101 read-only", 0x101, [] { return ntbasic(0, 0, 0, 0x01); },
         [](T2Info &t) {
             // The read-only attribute takes away all three write bits. The times were sent as 0,
             // so the modification time stays.
             EXPECT_EQ(t.st("f1.txt").st_mode & 0222, 0u);
             EXPECT_EQ(t.st("f1.txt").st_mtime, kWrite);
         }},
        {"0x101 normal clears read-only", 0x101, [] { return ntbasic(0, 0, 0, 0x80); },
         [](T2Info &t) { EXPECT_NE(t.st("f1.txt").st_mode & 0200, 0u); }},
        {"0x103 above the length keeps it", 0x103,
         [] {
             // Level 0x103 sets the allocation: 4096 is above the 1000 bytes of content and
             // changes nothing, while 10 cuts the file.
             Bytes b;
             p64(b, 4096);
             return b;
         },
         [](T2Info &t) { EXPECT_EQ(t.st("f1.txt").st_size, 1000); }},
        {"0x103 below the length truncates", 0x103,
         [] {
             Bytes b;
             p64(b, 10);
             return b;
         },
         [](T2Info &t) { EXPECT_EQ(t.st("f1.txt").st_size, 10); }},
        {"0x104 extends", 0x104,
         [] {
             // Level 0x104 sets the end of file itself and so can also lengthen the file.
             Bytes b;
             p64(b, 4096);
             return b;
         },
         [](T2Info &t) { EXPECT_EQ(t.st("f1.txt").st_size, 4096); }},
        {"0x104 beyond 4 GiB", 0x104,
         [] {
             Bytes b;
             // More than 32 bits, with an odd tail of 3, so that losing either the high or the low
             // part would show in the size.
             p64(b, (5ull << 30) + 3);
             return b;
         },
         [](T2Info &t) { EXPECT_EQ(uint64_t(t.st("f1.txt").st_size), (5ull << 30) + 3); }},
        {"0x102 byte 0 clear keeps the file", 0x102, [] { return Bytes{0}; },
         [](T2Info &t) { EXPECT_EQ(access(t.f->path("f1.txt").c_str(), F_OK), 0); }},
        {"0x102 deletes at once", 0x102, [] { return Bytes{1}; },
         [](T2Info &t) {
             EXPECT_NE(access(t.f->path("f1.txt").c_str(), F_OK), 0);
             // A file is removed through delete_file, exactly once.
             ASSERT_EQ(deleted.size(), 1u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new file with known times, since the one before may have cut,
        // changed or deleted it.
        files::clear_share();
        deleted.clear();
        fixture();
        Result r = setpath(c.level, "f1.txt", c.data());
        EXPECT_EQ(r.status, 0u);
        c.check(*this);
        // The same through an open of the file.
        files::clear_share();
        deleted.clear();
        fixture();
        // The delete level is tried by path only.
        if (c.level == 0x102)
            continue;
        // Opened after the fixture was written again, so the id refers to the new file. Earlier
        // opens remain until TearDown.
        uint16_t fid = openfid("f1.txt");
        r = setfile(fid, c.level, c.data());
        EXPECT_EQ(r.status, 0u);
        c.check(*this);
    }
}

TEST_F(T2Info, SetBasicAttributesSetAndClearTheDosGroup) {
    fixture();
    uint16_t a = 0;
    auto attrs = [&] {
        FSI_pathid p;
        EXPECT_EQ(FSI_getpathid(f->path("f1.txt").c_str(), FSI_nullstr, 0, &p), 0);
        EXPECT_EQ(getdosattr(&p, &a), 0);
        return a;
    };
    // The DOS attributes are kept in the file's group, so hidden and system must give it another
    // gid than the one it was created with.
    gid_t before = st("f1.txt").st_gid;
    ASSERT_EQ(setpath(0x101, "f1.txt", ntbasic(0, 0, 0, 0x06)).status, 0u);
    EXPECT_EQ(attrs(), DOSATTR_HIDDEN | DOSATTR_SYSTEM);
    EXPECT_NE(st("f1.txt").st_gid, before);
    ASSERT_EQ(setpath(0x101, "f1.txt", ntbasic(0, 0, 0, 0x20)).status, 0u);
    // The new attributes replace the old ones: hidden and system are gone, not joined by archive.
    EXPECT_EQ(attrs(), DOSATTR_ARCHIVE);
    // Attributes 0 leave them as they are.
    ASSERT_EQ(setpath(0x101, "f1.txt", ntbasic(0, 0, 0, 0)).status, 0u);
    EXPECT_EQ(attrs(), DOSATTR_ARCHIVE);
    EXPECT_EQ(st("f1.txt").st_mtime, kWrite);
}

TEST_F(T2Info, SetErrorsOnAReadOnlyFileSystem) {
    fixture();
    // The remount below affects the whole mount, so it must only touch a file system that belongs
    // to the test.
    if (!files::share_is_tmpfs())
        GTEST_SKIP() << "needs the share's own tmpfs (root)";
    const std::string &dir = files::scratch_share();
    ASSERT_EQ(mount("none", dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    f->use_row(1);
    Bytes len;
    p64(len, 10);
    struct Case {
        const char *what;
        uint16_t level;
        // The level 1 block has just an access date, bytes 0x21 and 0x50, which make the word
        // 0x5021 or 2020-01-01. One field other than zero is enough to make the server write to
        // the file.
        Bytes data;
    } cases[] = {
        {"times", 0x101, ntbasic(0, nttime(1000000000), 0, 0)},
        {"attributes", 0x101, ntbasic(0, 0, 0, 0x01)},
        {"length", 0x104, len},
        {"DOS times", 1,
         Bytes{0, 0, 0, 0, 0x21, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = setpath(c.level, "f1.txt", c.data);
        // Level 1 reports every failure as (2, 1); the others map EROFS to access denied. The
        // length goes through a descriptor the interface may open read-only: refused either way.
        if (c.level == 0x104) {
            EXPECT_NE(r.cls, 0);
            continue;
        }
        EXPECT_EQ(r.cls, c.level == 1 ? 2 : 1);
        EXPECT_EQ(r.code, c.level == 1 ? 1 : 5);
    }
    // Writable again before the test ends, because clearing the share for the next test has to
    // remove files from it.
    ASSERT_EQ(mount("none", dir.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    EXPECT_EQ(st("f1.txt").st_size, 1000);
}

TEST_F(T2Info, SetDispositionRemovesADirectory) {
    ASSERT_EQ(mkdir(f->path("d").c_str(), 0777), 0);
    Result r = setpath(0x102, "d", {1});
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(access(f->path("d").c_str(), F_OK), 0);
    // A directory does not pass through delete_file, so nothing is recorded although it is gone.
    EXPECT_TRUE(deleted.empty());
}

TEST_F(T2Info, ShareRootIsNeverDeleted) {
    // The share is empty: a removal would succeed.
    for (const char *name : {"", "\\", "sub\\.."}) {
        // All three names lead to the root: the empty one, a lone separator, and a component
        // undone by "..", which need not exist.
        SCOPED_TRACE(name);
        Result r = setpath(0x102, name, {1});
        EXPECT_EQ(r.status, 0xC0000022u);
        EXPECT_EQ(access(f->share().c_str(), F_OK), 0);
    }
}

// Seeded mutations of the requests smbclient and impacket send: every one answered without a
// read outside its parameters or data (the sanitizer sees to that) and the share intact.
TEST_F(T2Info, MutatedRequestsStayInsideTheirBytes) {
    fixture();
    uint16_t fid = openfid("f1.txt");
    Bytes fea;
    // 17 bytes: 4 for the total itself, 4 for flags, name length and value length, 7 for the name
    // with its NUL and 2 for the value.
    p32(fea, 17);
    fea = cat({fea, {0, 6, 2, 0}, {'u', 's', 'e', 'r', '.', 'x', 0, 'v', 'v'}});
    Bytes gea;
    // 12 bytes: the total, one length byte, six characters and a NUL.
    p32(gea, 12);
    gea = cat({gea, {6, 'u', 's', 'e', 'r', '.', 'x', 0}});
    Bytes fidp;
    p16(fidp, fid);
    struct Sample {
        uint16_t sub;
        Bytes params, data;
        bool unicode;
    } samples[] = {
        {5, pathparams(0x107, "\\f1.txt", true), {}, true},
        {5, pathparams(0x101, "f1.txt"), {}, false},
        {5, pathparams(3, "f1.txt"), gea, false},
        {5, pathparams(6, "dir\\name"), {}, false},
        {6, pathparams(0x101, "f1.txt"), ntbasic(0, 0, 0, 0x20), false},
        {6, pathparams(2, "f1.txt"), fea, false},
        {6, pathparams(0x104, "f1.txt"), Bytes{0xE8, 3, 0, 0, 0, 0, 0, 0}, false},
        {3, Bytes{0x05, 0x01}, {}, true},
        {3, Bytes{0x01, 0x00}, {}, false},
        {7, cat({fidp, Bytes{0x07, 0x01}}), {}, false},
        {8, cat({fidp, Bytes{0x04, 0x01}}), Bytes{0xE8, 3, 0, 0, 0, 0, 0, 0}, false},
    };
    // The fixed seed gives the same sequence of requests in each run, so a failure can be
    // repeated.
    std::mt19937 rnd(2606);
    for (int i = 0; i < 3000; i++) {
        const Sample &s = samples[rnd() % (sizeof samples / sizeof samples[0])];
        Bytes p = s.params, d = s.data;
        // One to three changes a request. Each picks parameters or data and overwrites a byte,
        // cuts the end, appends a byte, or puts 0xFF or 0 into the first four bytes, where the
        // levels, ids and list totals are.
        for (int k = 1 + int(rnd() % 3); k > 0; k--) {
            Bytes &b = rnd() % 2 ? p : d;
            unsigned what = rnd() % 4;
            if (what == 0 && !b.empty())
                b[rnd() % b.size()] = uint8_t(rnd());
            else if (what == 1 && !b.empty())
                b.resize(rnd() % b.size());
            else if (what == 2)
                b.push_back(uint8_t(rnd()));
            else if (b.size() >= 4)
                b[rnd() % 4] = uint8_t(rnd() % 3 ? 0xFF : 0);
        }
        // The status is not checked, because a changed request may still be valid, even one that
        // deletes the file. Half of the runs also get a data room below 100 bytes, and the
        // parameter room varies from 0 to 2.
        run(s.sub, p, uint16_t(rnd() % 2 ? 4096 : rnd() % 100), s.unicode, d, uint16_t(rnd() % 3));
    }
    EXPECT_EQ(access(f->share().c_str(), F_OK), 0);
}

TEST_F(T2Info, RefusedSets) {
    fixture();
    // Opened with mask 0x01 while the file is intact; the last two cases need it for sets that the
    // open does not allow.
    uint16_t ro = openfid("f1.txt", 0x01);
    f->use_row(1);
    struct Case {
        const char *what;
        std::function<Result(T2Info &)> run;
        // Data one byte short of the level, such as 21 of 22 or 35 of 36, gives (2, 1). The
        // unknown level is sent with 40 bytes, so that its length is not what gets refused.
        int cls, code;
    } cases[] = {
        {"short level 1", [](T2Info &t) { return t.setpath(1, "f1.txt", Bytes(21, 0)); }, 2, 1},
        {"short 0x101", [](T2Info &t) { return t.setpath(0x101, "f1.txt", Bytes(35, 0)); }, 2, 1},
        {"short 0x104", [](T2Info &t) { return t.setpath(0x104, "f1.txt", Bytes(7, 0)); }, 2, 1},
        {"no data 0x102", [](T2Info &t) { return t.setpath(0x102, "f1.txt", {}); }, 2, 1},
        {"unknown level", [](T2Info &t) { return t.setpath(0x3EC, "f1.txt", Bytes(40, 0)); }, 1,
         124},
        {"missing file", [](T2Info &t) { return t.setpath(0x101, "nosuch", Bytes(36, 0)); }, 1, 2},
        {"open without write-attributes",
         [ro](T2Info &t) { return t.setfile(ro, 0x101, Bytes(36, 0)); }, 1, 5},
        {"open without write-data",
         [ro](T2Info &t) {
             Bytes b;
             p64(b, 1);
             return t.setfile(ro, 0x104, b);
         },
         1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = c.run(*this);
        EXPECT_EQ(r.cls, c.cls);
        EXPECT_EQ(r.code, c.code);
    }
    // None of the refused sets may have changed the length, the two of level 0x104 included.
    EXPECT_EQ(st("f1.txt").st_size, 1000);
}

// ---- EA lists
// ------------------------------------------------------------------------------------

TEST_F(T2Info, EaListsOutsideTheirDataAreRefused) {
    fixture();
    f->use_row(1);
    // The total counts its own four bytes. A single name of three characters gives 4 + 1 + 3 + 1 =
    // 9.
    auto gea = [](uint32_t total, Bytes rest) {
        Bytes b;
        p32(b, total);
        return cat({b, rest});
    };
    // An entry has flags, name length, a two-byte value length, the name with NUL and the value.
    // Name "a" and value "v" give 4 + 4 + 2 + 1 = 11.
    auto fea = [](uint32_t total, Bytes rest) {
        Bytes b;
        p32(b, total);
        return cat({b, rest});
    };
    struct Case {
        const char *what;
        uint16_t sub, level;
        Bytes data;
        // A list that breaks its bounds gives (1, 255). Lists that fit must pass, even the empty
        // one with total 4.
        bool refused;
    } cases[] = {
        {"GEA total above the data", 5, 3, gea(40, {3, 'a', 'b', 'c', 0}), true},
        {"GEA name past the total", 5, 3, gea(8, {10, 'a', 'b', 'c', 0}), true},
        {"GEA name without NUL", 5, 3, gea(9, {3, 'a', 'b', 'c', 'd'}), true},
        {"GEA fits", 5, 3, gea(9, {3, 'a', 'b', 'c', 0}), false},
        {"GEA empty list", 5, 3, gea(4, {}), false},
        {"FEA total above the data", 6, 2, fea(60, {0, 1, 1, 0, 'a', 0, 'v'}), true},
        {"FEA value past the total", 6, 2, fea(11, {0, 1, 9, 0, 'a', 0, 'v'}), true},
        {"FEA name past the total", 6, 2, fea(11, {0, 200, 1, 0, 'a', 0, 'v'}), true},
        {"FEA fits", 6, 2, fea(11, {0, 1, 1, 0, 'a', 0, 'v'}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = c.sub == 5 ? qpath(c.level, "f1.txt", 4096, false, c.data)
                              : setpath(c.level, "f1.txt", c.data);
        if (c.refused) {
            EXPECT_EQ(r.cls, 1);
            EXPECT_EQ(r.code, 255);
        } else
            EXPECT_EQ(r.cls, 0);
    }
}

TEST_F(T2Info, EasStoredAndReadBack) {
    // EAs are switched on in this test alone; elsewhere the EA size stays at 4.
    shm_put32(Scnts + SC_USEEAS, 1);
    fixture();
    Bytes list;
    p32(list, 4 + 4 + 6 + 1 + 2);
    list = cat({list, {0, 6, 2, 0}, {'u', 's', 'e', 'r', '.', 'x', 0, 'v', 'v'}});
    Result r = setpath(2, "f1.txt", list);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.param, Bytes({0, 0}));
    r = qpath(4, "f1.txt");
    ASSERT_EQ(r.status, 0u);
    // The list comes back byte for byte as it was stored, total included.
    EXPECT_EQ(r.data, list);
    r = qpath(2, "f1.txt");
    // Level 2 puts the EA size behind the 22 bytes of level 1. It is now 17, the size of the whole
    // list.
    EXPECT_EQ(g32(r.data.data() + 22), list.size());
    // Asked for by name, and a room below the list: the warning without data.
    Bytes g;
    // 4 bytes of total and 8 for the entry: length byte, six characters and NUL.
    p32(g, 4 + 8);
    g = cat({g, {6, 'u', 's', 'e', 'r', '.', 'x', 0}});
    r = qpath(3, "f1.txt", 4096, false, g);
    EXPECT_EQ(r.data, list);
    r = qpath(4, "f1.txt", uint16_t(list.size() - 1));
    EXPECT_EQ(r.status, 0x80000005u);
    EXPECT_TRUE(r.data.empty());
}

} // namespace
