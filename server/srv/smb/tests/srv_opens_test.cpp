// The open and create commands over a scratch share and a real open-file table: OPEN_ANDX by
// state and open function, the core opens and creates, their reply forms, bad input, paths that
// leave the share, and the undoing of every failed open.
#include "opencl_bed.h"

#include <sys/stat.h>
#include <utime.h>

#include "srvsmb/closes.h"

namespace {

using ocbed::ascii;
using ocbed::Bed;
using ocbed::Reply;
using ocbed::Smb;

using Opens = Bed;

struct FuncRow {
    bool exists;
    uint16_t func;
    uint32_t status; // 0: success with action
    int cls, code;
    uint16_t action;
};

TEST_F(Opens, OpenAndxByStateAndOpenFunction) {
    const FuncRow rows[] = {
        {true, 0x00, 0xC0000035, 1, 80, 0}, {true, 0x10, 0xC0000035, 1, 80, 0},
        {true, 0x01, 0, 0, 0, 1},           {true, 0x11, 0, 0, 0, 1},
        {true, 0x02, 0, 0, 0, 3},           {true, 0x12, 0, 0, 0, 3},
        {false, 0x00, 0xC0000034, 1, 2, 0}, {false, 0x01, 0xC0000034, 1, 2, 0},
        {false, 0x02, 0xC0000034, 1, 2, 0}, {false, 0x10, 0, 0, 0, 2},
        {false, 0x11, 0, 0, 0, 2},          {false, 0x12, 0, 0, 0, 2},
    };
    for (const FuncRow &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "exists " << r.exists << " func 0x" << std::hex << r.func);
        for (bool nt : {true, false}) {
            files::clear_share();
            if (r.exists)
                make("f.txt", "old data");
            Reply rep = run(openx("\\f.txt", r.func), nt);
            if (r.status) {
                if (nt) {
                    EXPECT_EQ(rep.status(), r.status);
                } else {
                    EXPECT_EQ(rep.errclass(), r.cls);
                    EXPECT_EQ(rep.errcode(), r.code);
                }
                EXPECT_EQ(exists("f.txt"), r.exists);
                EXPECT_EQ(content("f.txt"), r.exists ? "old data" : "");
                continue;
            }
            ASSERT_TRUE(rep.ok()) << std::hex << rep.status();
            EXPECT_EQ(rep.word(11) & 0x7FFF, r.action);
            EXPECT_EQ(f->req.fid, rep.word(2)) << "the FID is the chain's FID";
            EXPECT_EQ(content("f.txt"), (r.exists && (r.func & 3) == 1) ? "old data" : "");
            fid_close(&f->req, rep.word(2));
            Defer.run(&f->req);
        }
    }
    EXPECT_EQ(fids(), 0);
}

struct ErrRow {
    const char *what;
    Smb smb;
    uint32_t status;
    int cls, code;
    int sharetype = 0;
};

TEST_F(Opens, RefusedOpensAndCreates) {
    make("f.txt", "data");
    make("ro.txt", "read only", 0444);
    ASSERT_EQ(mkdir(f->path("d").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(f->path("fifo").c_str(), 0666), 0);
    const ErrRow rows[] = {
        {"openx directory", openx("\\d", 0x01), 0xC00000BA, 1, 5},
        {"openx missing dir part", openx("\\nodir\\x", 0x11), 0xC0000039, 1, 3},
        {"openx truncate read-only", openx("\\ro.txt", 0x02), 0xC0000098, 1, 5},
        {"openx negative mode", openx("\\f.txt", 0x01, 0x8002), 0xC0000010, 2, 4},
        {"open missing", Smb{0x02, {2, 0x16}, ascii("\\nofile")}, 0xC0000034, 1, 2},
        {"open directory", Smb{0x02, {2, 0x16}, ascii("\\d")}, 0xC00000BA, 1, 5},
        {"open pipe", Smb{0x02, {2, 0x16}, ascii("\\PIPE\\x")}, 0xC0000024, 1, 2, 3},
        {"openx pipe, fail if exists", openx("\\PIPE\\x", 0x00), 0xC0000024, 2, 4, 3},
        {"openx pipe, create only", openx("\\PIPE\\x", 0x10), 0xC0000024, 2, 4, 3},
        {"openx file on IPC", openx("\\f.txt", 0x01), 0xC0000034, 1, 2, 3},
        {"open missing dir part", Smb{0x02, {2, 0}, ascii("\\nodir\\x")}, 0xC0000039, 1, 3},
        {"open not format 4", Smb{0x02, {2, 0}, ascii("\\f.txt", 2)}, 0xC000000D, 2, 1},
        {"create wildcard *", Smb{0x03, {0, 0, 0}, ascii("\\a*.txt")}, 0xC000003B, 1, 5},
        {"create wildcard ?", Smb{0x03, {0, 0, 0}, ascii("\\d\\a?")}, 0xC000003B, 1, 5},
        {"create read-only", Smb{0x03, {0, 0, 0}, ascii("\\ro.txt")}, 0xC0000022, 1, 5},
        {"create fifo", Smb{0x03, {0, 0, 0}, ascii("\\fifo")}, 0x40000000, 2, 4},
        {"create missing dir part", Smb{0x03, {0, 0, 0}, ascii("\\nodir\\x")}, 0xC0000039, 1, 3},
        {"mknew existing file", Smb{0x0F, {0, 0, 0}, ascii("\\f.txt")}, 0x40000000, 1, 80},
        {"mknew existing dir", Smb{0x0F, {0, 0, 0}, ascii("\\d")}, 0xC0000039, 1, 5},
        {"mknew missing dir part", Smb{0x0F, {0, 0, 0}, ascii("\\nodir\\x")}, 0x40000000, 1, 3},
        {"mktemp not a dir", Smb{0x0E, {0, 0, 0}, ascii("\\f.txt")}, 0xC0000103, 1, 5},
        {"mktemp missing dir", Smb{0x0E, {0, 0, 0}, ascii("\\nodir")}, 0xC000003A, 1, 5},
    };
    for (const ErrRow &r : rows) {
        SCOPED_TRACE(r.what);
        ocbed::share_type = r.sharetype;
        Reply dos = run(r.smb, false);
        EXPECT_EQ(dos.errclass(), r.cls);
        EXPECT_EQ(dos.errcode(), r.code);
        if (!(r.status & 0x80000000))
            continue; // a DOS-only answer
        Reply nt = run(r.smb, true);
        EXPECT_EQ(nt.status(), r.status);
    }
    EXPECT_EQ(fids(), 0);
    EXPECT_EQ(scword(SC_OPENFILES), 0u);
    EXPECT_EQ(content("f.txt"), "data");
    EXPECT_EQ(content("ro.txt"), "read only");
    EXPECT_FALSE(exists("nofile"));
}

TEST_F(Opens, HiddenAndSystemFilesNeedTheirBit) {
    if (!getgrnam("DOS---h") || !getgrnam("DOS--s-"))
        GTEST_SKIP() << "needs the DOS attribute groups";
    make("h.txt", "hidden");
    make("s.txt", "system");
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("h.txt").c_str(), FSI_nullstr, 0, &p), 0);
    ASSERT_EQ(setdosattr(&p, DOSATTR_HIDDEN), 0);
    ASSERT_EQ(FSI_getpathid(f->path("s.txt").c_str(), FSI_nullstr, 0, &p), 0);
    ASSERT_EQ(setdosattr(&p, DOSATTR_SYSTEM), 0);
    // Truncation without the file's bit in FileAttributes, then with it.
    EXPECT_EQ(run(openx("\\h.txt", 0x02, 2, 1, 0)).status(), 0xC0000098u);
    EXPECT_EQ(run(openx("\\s.txt", 0x12, 2, 1, DOSATTR_HIDDEN)).status(), 0xC0000098u);
    EXPECT_EQ(content("h.txt"), "hidden");
    Reply ok = run(openx("\\h.txt", 0x02, 2, 1, DOSATTR_HIDDEN));
    EXPECT_TRUE(ok.ok()) << std::hex << ok.status();
    // An FCB open of a hidden file.
    Reply fcb = run(Smb{0x02, {0xFF, 0x16}, ascii("\\h.txt")}, false);
    EXPECT_EQ(fcb.errclass(), 1);
    EXPECT_EQ(fcb.errcode(), 2);
}

TEST_F(Opens, OpenAndxReplyWords) {
    std::string p = make("f.txt", std::string(1234, 'x'), 0444);
    struct utimbuf t = {1700000001, 1700000001}; // odd: rounded up in the reply
    ASSERT_EQ(utime(p.c_str(), &t), 0);
    Reply r = run(openx("\\f.txt", 0x01, 0x40, 1));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    ASSERT_EQ(r.m[32], 15);
    EXPECT_EQ(r.word(3) & ~DOSATTR_ARCHIVE, DOSATTR_RDONLY);
    EXPECT_EQ(uint32_t(r.word(5)) << 16 | r.word(4), 1700000002u);
    EXPECT_EQ(uint32_t(r.word(7)) << 16 | r.word(6), 1234u);
    EXPECT_EQ(r.word(8), 0x40);
    EXPECT_EQ(r.word(9), 0);
    EXPECT_EQ(r.word(10), 0);
    EXPECT_EQ(r.word(11), 1);
    EXPECT_EQ(r.word(12), 0);
    EXPECT_EQ(r.word(13), 0);
    // Without Flags bit 0x01 only FID and action are given.
    Reply bare = run(openx("\\f.txt", 0x01, 0x40, 0));
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.word(3), 0);
    EXPECT_EQ(bare.word(6), 0);
    EXPECT_EQ(bare.word(11), 1);
    EXPECT_NE(bare.word(2), r.word(2));
    // Write-through: the object writes unbuffered, for an existing and for a new file.
    for (const char *name : {"\\f.txt", "\\wt.txt"}) {
        Reply wt = run(openx(name, 0x11, 0x4000, 0));
        ASSERT_TRUE(wt.ok()) << name;
        EXPECT_EQ(object(wt.word(2))->buffered, 0u) << name;
    }
}

TEST_F(Opens, OpenAndxPathForms) {
    make("f.txt", "x");
    // Unicode path, padded to an even offset.
    Smb u = openx("", 0x01);
    u.flags2 |= SMB_FLAGS2_UNICODE;
    u.bytes = {0};
    for (char c : std::string("\\f.txt"))
        u.bytes.insert(u.bytes.end(), {uint8_t(c), 0});
    u.bytes.insert(u.bytes.end(), {0, 0});
    Reply ok = run(u);
    EXPECT_TRUE(ok.ok()) << std::hex << ok.status();
    // Odd-length Unicode, and an ASCII path without its terminator.
    Smb odd = u;
    odd.bytes.pop_back();
    odd.bytes.pop_back();
    odd.bytes.pop_back();
    Smb open = openx("", 0x01);
    open.bytes = {'\\', 'f', '.', 't'};
    for (const Smb *s : {&odd, &open}) {
        Reply r = run(*s, false);
        EXPECT_EQ(r.errclass(), 2);
        EXPECT_EQ(r.errcode(), 1);
        EXPECT_EQ(run(*s).status(), 0xC000000Du);
    }
}

TEST_F(Opens, CoreOpenReplyWords) {
    std::string p = make("ro.txt", "12345", 0444);
    make("rw.txt", "123");
    struct utimbuf t = {1600000003, 1600000003};
    ASSERT_EQ(utime(p.c_str(), &t), 0);
    struct Row {
        const char *name;
        uint16_t mode;
        uint16_t attr, access;
        uint32_t size;
    } rows[] = {
        {"\\ro.txt", 0x00, 0x01, 0, 5},
        {"\\rw.txt", 0x42, 0, 2, 3},
        {"\\rw.txt", 0xFF, 0, 2, 3},
        {"\\rw.txt", 0x21, 0, 1, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Reply rep = run(Smb{0x02, {r.mode, 0x16}, ascii(r.name)});
        ASSERT_TRUE(rep.ok()) << std::hex << rep.status();
        ASSERT_EQ(rep.m[32], 7);
        EXPECT_EQ(rep.word(1), r.attr);
        EXPECT_EQ(uint32_t(rep.word(5)) << 16 | rep.word(4), r.size);
        EXPECT_EQ(rep.word(6), r.access);
        if (r.attr) {
            EXPECT_EQ(uint32_t(rep.word(3)) << 16 | rep.word(2), 1600000004u);
        }
        fid_close(&f->req, rep.word(0));
        Defer.run(&f->req);
    }
}

TEST_F(Opens, CreateTruncatesInPlaceUnderTheShareModes) {
    std::string p = make("f.txt", "old contents", 0640);
    ASSERT_EQ(chown(p.c_str(), 4242, 4243), 0);
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    // Another process holds the file deny-write: CREATE is a sharing violation.
    Reply held = run(openx("\\f.txt", 0x01, 0x20), true);
    ASSERT_TRUE(held.ok()) << std::hex << held.status();
    Smb create{0x03, {0, 0, 0}, ascii("\\f.txt")};
    create.pid = 0x4321;
    EXPECT_EQ(run(create).status(), 0xC0000043u);
    EXPECT_EQ(content("f.txt"), "old contents");
    fid_close(&f->req, held.word(2));
    Defer.run(&f->req);
    Reply r = run(create);
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    ASSERT_EQ(r.m[32], 1);
    struct stat after;
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u) << "the owner stays";
    EXPECT_EQ(after.st_mode & 0777, 0640u);
}

TEST_F(Opens, CreateAndCreateNewMakeFiles) {
    Reply c = run(Smb{0x03, {0, 0, 0}, ascii("\\new.txt")});
    ASSERT_TRUE(c.ok()) << std::hex << c.status();
    EXPECT_TRUE(exists("new.txt"));
    Reply n = run(Smb{0x0F, {DOSATTR_RDONLY, 0, 0}, ascii("\\other.txt")});
    ASSERT_TRUE(n.ok()) << std::hex << n.status();
    struct stat st;
    ASSERT_EQ(stat(f->path("other.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only drops the write bits";
    EXPECT_NE(c.word(0), n.word(0));
    EXPECT_EQ(scword(SC_OPENFILES), 2u);
}

TEST_F(Opens, CreateTemporaryNamesTheNewFile) {
    ASSERT_EQ(mkdir(f->path("tmp").c_str(), 0777), 0);
    for (bool uni : {false, true}) {
        SCOPED_TRACE(uni ? "unicode" : "ascii");
        Smb s{0x0E, {0, 0, 0}, ascii("\\tmp")};
        if (uni) {
            // The path itself stays ASCII-parsed only when Unicode is off; send it as Unicode.
            s.flags2 |= SMB_FLAGS2_UNICODE;
            s.bytes = {4};
            for (char ch : std::string("\\tmp"))
                s.bytes.insert(s.bytes.end(), {uint8_t(ch), 0});
            s.bytes.insert(s.bytes.end(), {0, 0});
        }
        Reply r = run(s);
        ASSERT_TRUE(r.ok()) << std::hex << r.status();
        const unsigned char *b = r.bytes(1);
        uint16_t bc = r.bc(1);
        ASSERT_EQ(b[0], 4);
        uint16_t len = smb_get16(b + 1);
        EXPECT_EQ(bc, len + 3);
        std::string name;
        const unsigned char *n = b + 3;
        if (uni) {
            EXPECT_TRUE(r.flags2() & SMB_FLAGS2_UNICODE);
            if ((n - r.m.data()) & 1)
                n++;
            for (const unsigned char *c = n; c[0] || c[1]; c += 2)
                name.push_back(char(c[0]));
        } else
            name.assign(reinterpret_cast<const char *>(n));
        ASSERT_EQ(name.size(), 12u) << name;
        EXPECT_EQ(name.substr(0, 6), "kztmp.");
        EXPECT_TRUE(exists("tmp/" + name)) << name;
    }
}

// Paths that try to leave the share: refused or not found, and nothing outside touched.
TEST_F(Opens, EscapesStayInsideTheShare) {
    std::string outside = ozktest::fresh_dir("outside");
    std::string marker = outside + "/marker";
    ASSERT_TRUE(ozktest::write_file(marker, "m"));
    ASSERT_TRUE(ozktest::write_file(outside + "/victim", "keep"));
    // Everything there is older than the marker; a touch makes it newer.
    struct utimbuf old = {1000000000, 1000000000};
    utime((outside + "/victim").c_str(), &old);
    utime(outside.c_str(), &old);
    struct utimbuf recent = {time(nullptr) - 2, time(nullptr) - 2};
    utime(marker.c_str(), &recent);
    std::string rel = "\\..\\" + outside.substr(outside.rfind('/') + 1) + "\\victim";
    const char *escapes[] = {"\\..\\..\\..\\..\\etc\\passwd", "..\\x", "\\a\\..\\..\\x", "\\..",
                             rel.c_str()};
    for (const char *e : escapes) {
        SCOPED_TRACE(e);
        for (const Smb &s : {openx(e, 0x12), openx(e, 0x11), Smb{0x02, {2, 0x16}, ascii(e)},
                             Smb{0x03, {0, 0, 0}, ascii(e)}, Smb{0x0F, {0, 0, 0}, ascii(e)},
                             Smb{0x0E, {0, 0, 0}, ascii(e)}}) {
            Reply r = run(s);
            EXPECT_FALSE(r.ok()) << "command 0x" << std::hex << int(s.cmd);
        }
    }
    std::string cmd = "find '" + outside + "' -newer '" + marker + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::string found;
    while (fgets(line, sizeof line, p))
        found += line;
    pclose(p);
    EXPECT_EQ(found, "");
    EXPECT_EQ(ozktest::read_file(outside + "/victim"), "keep");
    std::string above = f->tree.root.substr(0, f->tree.root.rfind('/'));
    for (const char *n : {"/x", "/etc", "/victim"}) {
        struct stat st;
        EXPECT_NE(lstat((above + n).c_str(), &st), 0) << n;
    }
    EXPECT_EQ(fids(), 0);
}

// The name appears between the lookup and the exclusive create: the open takes the existing
// file once, and nothing it did not make is removed.
int create_on_put(void *map, void *obj) {
    static int calls;
    if (calls++ == 0 && !obj) {
        const char *p = getenv("OCBED_RACEFILE");
        if (p)
            ozktest::write_file(p, "theirs");
    }
    return PtrMap.putptr(map, obj);
}

TEST_F(Opens, CreateRaceOpensTheOtherFileOnce) {
    static MapOps racing = PtrMap;
    racing.putptr = create_on_put;
    setenv("OCBED_RACEFILE", f->path("race.txt").c_str(), 1);
    open_mapops = &racing;
    Reply r = run(openx("\\race.txt", 0x11));
    open_mapops = &PtrMap;
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.word(11), 1) << "opened, not created";
    EXPECT_EQ(content("race.txt"), "theirs");
    EXPECT_EQ(fids(), 1);
    unsetenv("OCBED_RACEFILE");
}

int fail_upd(void *, int, void *) {
    return -1;
}

// Every failing step after the FID was taken leaves no FID, table entry or created file.
TEST_F(Opens, FailedOpensLeaveNothing) {
    make("old.txt", "data");
    static MapOps failing = PtrMap;
    failing.updptr = fail_upd;
    open_mapops = &failing;
    for (const Smb &s :
         {openx("\\new.txt", 0x12), openx("\\old.txt", 0x01), openx("\\old.txt", 0x02),
          Smb{0x03, {0, 0, 0}, ascii("\\c.txt")}, Smb{0x0F, {0, 0, 0}, ascii("\\n.txt")}}) {
        SCOPED_TRACE(int(s.cmd));
        Reply r = run(s);
        EXPECT_FALSE(r.ok());
    }
    open_mapops = &PtrMap;
    EXPECT_FALSE(exists("new.txt"));
    EXPECT_FALSE(exists("c.txt"));
    EXPECT_FALSE(exists("n.txt"));
    EXPECT_EQ(content("old.txt"), "data");
    EXPECT_EQ(fids(), 0);
    EXPECT_EQ(scword(SC_OPENFILES), 0u);
    // The table holds nothing: a deny-all open succeeds.
    Reply all = run(openx("\\old.txt", 0x01, 0x12));
    EXPECT_TRUE(all.ok()) << std::hex << all.status();
}

TEST_F(Opens, ExtendedAttributeFailureRemovesOnlyTheCreatedFile) {
    make("keep.txt", "keep");
    FSI_fealist bad{};
    bad.count = 1; // no descriptors behind it
    bad.size = 0xFFFFFFFF;
    FSI_eareq eas{nullptr, &bad};
    shm_put32(Scnts + SC_USEEAS, 1);
    OpenRequest b{};
    b.openmode = 2;
    b.openfunc = 0x11;
    b.path = "\\made.txt";
    OpenResult q;
    f->req.reply = reply.data();
    EXPECT_EQ(open_file(&f->req, &b, &q, &eas, nullptr, 0), -1);
    EXPECT_FALSE(exists("made.txt"));
    b.path = "\\keep.txt";
    std::fill(reply.begin(), reply.end(), 0);
    EXPECT_EQ(open_file(&f->req, &b, &q, &eas, nullptr, 0), -1);
    EXPECT_EQ(content("keep.txt"), "keep");
    EXPECT_EQ(fids(), 0);
}

TEST_F(Opens, SupersedeChecksFirstAndTruncatesInPlace) {
    std::string p = make("s.txt", "precious");
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    OpenRequest b{};
    b.openmode = 2;
    b.openfunc = 0x12;
    b.supersede = 1;
    b.path = "\\s.txt";
    OpenResult q;
    // A tree that grants no DELETE: refused, the file untouched.
    f->tree.granted = 0x001F01FF & ~0x10000u;
    EXPECT_EQ(open_file(&f->req, &b, &q, nullptr, nullptr, 0), -1);
    EXPECT_EQ(content("s.txt"), "precious");
    f->tree.granted = 0x001F01FF;
    // Another opener denies writing: a sharing violation, the file untouched.
    std::fill(reply.begin(), reply.end(), 0);
    Smb hold = openx("\\s.txt", 0x01, 0x20);
    hold.pid = 99;
    Reply h = run(hold);
    ASSERT_TRUE(h.ok()) << std::hex << h.status();
    std::fill(reply.begin(), reply.end(), 0);
    f->req.pid = 100;
    f->use_row(0);
    EXPECT_EQ(open_file(&f->req, &b, &q, nullptr, nullptr, 0), -1);
    EXPECT_EQ(content("s.txt"), "precious");
    fid_close(&f->req, h.word(2));
    Defer.run(&f->req);
    std::fill(reply.begin(), reply.end(), 0);
    ASSERT_EQ(open_file(&f->req, &b, &q, nullptr, nullptr, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(q.action & 3, 3);
}

TEST_F(Opens, BatchOplockShowsInActionAndHeader) {
    make("o.txt", "x");
    Smb s = openx("\\o.txt", 0x01, 2, 0x05);
    s.flags |= 0x40;
    Reply r = run(s);
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.word(11), 0x8001);
    EXPECT_TRUE(r.flags() & 0x40);
    // Not asked in the header: granted, but the header bit stays clear.
    Reply other = run(openx("\\p.txt", 0x11, 2, 0x05));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.word(11), 0x8002);
    EXPECT_FALSE(other.flags() & 0x40);
}

} // namespace
