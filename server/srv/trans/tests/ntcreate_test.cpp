// NT CREATE ANDX, the create subcommand of NT TRANSACT and NT CANCEL over a scratch share and a
// real open-file table: the NT fields as an open request, where the name is found, the reply's
// sizes and times, the dispositions, and the bounds of the transact parameters and data.
#include "opencl_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "srvsmb/closes.h"
#include "srvtrans/ntcreate.h"
#include "srvtrans/nttrans.h"

namespace {

using ocbed::Bed;
using ocbed::Bytes;
using ocbed::Reply;
using ocbed::Smb;

// ---- Pure mappings -----------------------------------------------------------------------

TEST(NtCreateMapping, ModeFromShareAndDesiredAccess) {
    struct Row {
        uint32_t share, access;
        uint16_t mode;
    };
    const Row rows[] = {
        {0, 0x01, 0x10},       {1, 0x01, 0x20},       {2, 0x01, 0x30},       {3, 0x01, 0x40},
        {4, 0x01, 0x40},       {7, 0x01, 0x40},       {7, 0x80, 0x44},       {7, 0x21, 0x43},
        {7, 0x120089, 0x40},   {7, 0x12019F, 0x42},   {7, 0x2019F, 0x42},    {7, 0x10000000, 0x42},
        {7, 0x40000000, 0x41}, {7, 0x80000000, 0x40}, {7, 0x20000000, 0x43}, {7, 0x02, 0x41},
        {7, 0x04, 0x41},       {7, 0x40, 0x41},       {1, 0x10000000, 0x22},
    };
    for (const Row &r : rows)
        EXPECT_EQ(ntcreate_mode(r.share, r.access), r.mode)
            << std::hex << "share " << r.share << " access " << r.access;
}

TEST(NtCreateMapping, DispositionToOpenFunction) {
    struct Row {
        uint32_t disposition;
        uint16_t func;
        uint32_t supersede, status;
    };
    const Row rows[] = {
        {0, 0x11, 1, 0}, {1, 0x01, 0, 0}, {2, 0x10, 0, 0},       {3, 0x11, 0, 0},
        {4, 0x02, 0, 0}, {5, 0x12, 0, 0}, {6, 0, 0, 0xC000000D}, {0xFFFFFFFF, 0, 0, 0xC000000D}};
    for (const Row &r : rows) {
        NtCreateArgs a{};
        a.disposition = r.disposition;
        OpenRequest b;
        ASSERT_EQ(ntcreate_fill(&a, &b, 0), r.status) << r.disposition;
        if (r.status)
            continue;
        EXPECT_EQ(b.openfunc, r.func) << r.disposition;
        EXPECT_EQ(b.supersede, r.supersede) << r.disposition;
        EXPECT_EQ(b.ntcreate, 1u);
    }
}

TEST(NtCreateMapping, FlagsAndOptionsIntoTheOpenRequest) {
    struct Row {
        uint32_t flags, options;
        uint16_t oflags;
        uint8_t directory;
        uint32_t deleteonclose;
        bool writethrough;
    };
    const Row rows[] = {
        {0, 0, OPENF_INFO, 0, 0, false},
        {0x02, 0, OPENF_INFO | OPENF_EXCLUSIVE, 0, 0, false},
        {0x04, 0, OPENF_INFO | OPENF_BATCH, 0, 0, false},
        {0x06, 0, OPENF_INFO | OPENF_BATCH, 0, 0, false},
        {0x08, 0, OPENF_INFO, 1, 0, false},
        {0, 0x0001, OPENF_INFO, 1, 0, false},
        {0, 0x0002, OPENF_INFO, 0, 0, true},
        {0, 0x1000, OPENF_INFO, 0, 1, false},
        {0, 0x1003, OPENF_INFO, 1, 1, true},
    };
    for (const Row &r : rows) {
        NtCreateArgs a{};
        a.flags = r.flags;
        a.createoptions = r.options;
        a.disposition = 1;
        a.desiredaccess = 0x120089;
        a.shareaccess = 3;
        a.extattrs = 0x80 | 0x27;
        a.allocsize = 0x1234;
        a.rootfid = 9;
        OpenRequest b;
        ASSERT_EQ(ntcreate_fill(&a, &b, 0), 0u);
        SCOPED_TRACE(testing::Message()
                     << std::hex << "flags " << r.flags << " opts " << r.options);
        EXPECT_EQ(b.flags, r.oflags);
        EXPECT_EQ(b.directory, r.directory);
        EXPECT_EQ(b.deleteonclose, r.deleteonclose);
        EXPECT_EQ((b.openmode & 0x4000) != 0, r.writethrough);
        EXPECT_EQ(b.openmode & 0xFF, 0x40);
        EXPECT_EQ(b.fileattrs, 0x27);
        EXPECT_EQ(b.allocsize, 0x1234u);
        EXPECT_EQ(b.rootfid, 9);
        EXPECT_EQ(b.ntaccess, 0x120089u);
        EXPECT_EQ(b.createopts, r.options);
        EXPECT_EQ(b.shareaccess, 3u);
        EXPECT_EQ(b.searchattrs, 0);
    }
}

TEST(NtCreateMapping, LevelTwoOnlyWithTheDialectCapability) {
    EXPECT_EQ(ntcreate_levelii(0x02, 0x80), 1);
    EXPECT_EQ(ntcreate_levelii(0x04, 0x41FD), 1);
    EXPECT_EQ(ntcreate_levelii(0x02, 0x417D), 0);
    EXPECT_EQ(ntcreate_levelii(0x08, 0x80), 0);
    EXPECT_EQ(ntcreate_levelii(0, 0xFFFFFFFF), 0);
    NtCreateArgs a{};
    a.disposition = 1;
    a.flags = 0x04;
    OpenRequest b;
    for (int l2 : {1, 0}) {
        ASSERT_EQ(ntcreate_fill(&a, &b, l2), 0u);
        EXPECT_EQ(b.levelii, uint32_t(l2));
    }
}

// An EA entry: flags, name length, value length, name, NUL, value.
Bytes ea(const std::string &name, const std::string &value, uint8_t flags = 0) {
    Bytes b{flags, uint8_t(name.size()), uint8_t(value.size()), uint8_t(value.size() >> 8)};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NtCreateMapping, EaListParse) {
    Bytes cut = ea("THREE", "xyz");
    cut.pop_back();
    Bytes nonul = ea("BAD", "v");
    nonul[4 + 3] = 'x';
    struct Row {
        const char *what;
        Bytes list;
        uint32_t count, size;
    };
    const Row rows[] = {
        {"two entries", cat({ea("ONE", "1", 0x80), ea("TWO", "")}), 2, (3 + 1 + 17) + (3 + 17)},
        {"first name length 0", cat({ea("", "abc"), ea("ONE", "1")}), 0, 0},
        {"entry past the end stops the count", cat({ea("ONE", "1"), cut}), 1, 3 + 1 + 17},
        {"missing name NUL stops the count", cat({ea("ONE", "1"), nonul}), 1, 3 + 1 + 17},
        {"four bytes or fewer", Bytes{0, 1, 0, 0}, 0, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const Row &r : rows) {
        FSI_fealist fl;
        ASSERT_EQ(ealist_parse(r.list.data(), uint32_t(r.list.size()), &fl), 0u) << r.what;
        EXPECT_EQ(fl.count, r.count) << r.what;
        EXPECT_EQ(fl.size, r.size) << r.what;
        EXPECT_EQ(fl.buf == nullptr, r.count == 0) << r.what;
        ealist_release(&fl);
    }
    Bytes two = cat({ea("ONE", "1", 0x80), ea("TWO", "")});
    FSI_fealist fl;
    ASSERT_EQ(ealist_parse(two.data(), uint32_t(two.size()), &fl), 0u);
    const FSI_fea *e = static_cast<const FSI_fea *>(fl.buf);
    EXPECT_EQ(e[0].flags, 0x80);
    EXPECT_EQ(std::string(e[0].name, e[0].namelen), "ONE");
    EXPECT_EQ(std::string(e[0].value, e[0].valuelen), "1");
    EXPECT_EQ(std::string(e[1].name), "TWO");
    EXPECT_EQ(e[1].value, nullptr) << "an empty value has no pointer";
    ealist_release(&fl);
}

TEST(NtCreateMapping, SizeFields) {
    unsigned char f[16];
    memset(f, 0xEE, sizeof f);
    ntsize_widen(f, 0xFFFFFFF0u);
    EXPECT_EQ(smb_get32(f), 0xFFFFFFF0u);
    EXPECT_EQ(smb_get32(f + 4), 0u);
    EXPECT_EQ(ntsize_narrow(f), 0xFFFFFFF0u);
    smb_put32(f + 4, 1);
    EXPECT_EQ(ntsize_narrow(f), 0xFFFFFFFFu);
    struct Row {
        uint64_t size, alloc;
    };
    for (Row r : {Row{0, 0}, Row{1, 512}, Row{512, 512}, Row{513, 1024},
                  Row{5ull << 30, 5ull << 30}, Row{(5ull << 30) + 1, (5ull << 30) + 512}}) {
        EXPECT_EQ(ntsize_alloc(r.size), r.alloc) << r.size;
        EXPECT_EQ(ntsize_put(f, r.size), f + 16);
        EXPECT_EQ(smb_get32(f) | uint64_t(smb_get32(f + 4)) << 32, r.alloc);
        EXPECT_EQ(smb_get32(f + 8) | uint64_t(smb_get32(f + 12)) << 32, r.size);
    }
}

// A status as an NT-status client receives it: the server's own statuses (facility 0x98) go out
// as their DOS class and code.
uint32_t wire(uint32_t st) {
    if ((st & 0x0FFF0000) == 0x00980000)
        return (st & 0xFFF) << 16 | (st >> 12 & 0xF);
    return st;
}

// ---- NT CREATE ANDX ----------------------------------------------------------------------

struct NtArgs {
    uint32_t flags = 0, rootfid = 0, access = 0x12019F;
    uint64_t alloc = 0;
    uint32_t attrs = 0, share = 7, disposition = 1, options = 0;
};

// The 24 words of NT CREATE ANDX (no chained command).
std::vector<uint16_t> ntwords(const NtArgs &a, uint16_t namelen) {
    Bytes w(48, 0);
    w[0] = 0xFF;
    smb_put16(&w[5], namelen);
    smb_put32(&w[7], a.flags);
    smb_put32(&w[11], a.rootfid);
    smb_put32(&w[15], a.access);
    smb_put32(&w[19], uint32_t(a.alloc));
    smb_put32(&w[23], uint32_t(a.alloc >> 32));
    smb_put32(&w[27], a.attrs);
    smb_put32(&w[31], a.share);
    smb_put32(&w[35], a.disposition);
    smb_put32(&w[39], a.options);
    smb_put32(&w[43], 2);
    std::vector<uint16_t> words;
    for (int i = 0; i < 24; i++)
        words.push_back(smb_get16(&w[2 * i]));
    return words;
}

Bytes utf16(const std::string &s) {
    Bytes b;
    for (char c : s)
        b.insert(b.end(), {uint8_t(c), 0});
    return b;
}

// The byte area starts at offset 83 from the header: a Unicode name needs one pad byte.
Smb ntcreate(const std::string &name, const NtArgs &a = {}, bool unicode = false) {
    Smb s{0xA2};
    if (unicode) {
        s.flags2 |= SMB_FLAGS2_UNICODE;
        s.bytes = cat({Bytes{0}, utf16(name)});
        s.words = ntwords(a, uint16_t(name.size() * 2));
    } else {
        s.bytes.assign(name.begin(), name.end());
        s.words = ntwords(a, uint16_t(name.size()));
    }
    return s;
}

// The reply words of NT CREATE ANDX after the AndX block.
struct NtReply {
    Reply r;
    uint8_t oplock() const { return r.m[37]; }
    uint16_t fid() const { return smb_get16(&r.m[38]); }
    uint32_t action() const { return smb_get32(&r.m[40]); }
    uint64_t q(int off) const {
        return smb_get32(&r.m[off]) | uint64_t(smb_get32(&r.m[off + 4])) << 32;
    }
    uint64_t created() const { return q(44); }
    uint64_t written() const { return q(60); }
    uint32_t attrs() const { return smb_get32(&r.m[76]); }
    uint64_t alloc() const { return q(80); }
    uint64_t eof() const { return q(88); }
    uint16_t filetype() const { return smb_get16(&r.m[96]); }
    uint8_t directory() const { return r.m[100]; }
};

struct NtCreate : Bed {
    NtReply create(const Smb &s, bool nt = true) { return NtReply{run(s, nt)}; }
    void close(uint16_t fid) {
        fid_close(&f->req, fid);
        Defer.run(&f->req);
    }
    // The request context of message m as the worker leaves it for a handler (header parsed).
    void setup(const Bytes &m) {
        SmbRequest &req = f->req;
        f->use_row(0);
        request.assign(m.begin(), m.end());
        request.resize(4096);
        req.request = request.data();
        req.recvlen = uint32_t(m.size());
        req.dataend = req.request + m.size();
        std::fill(reply.begin(), reply.end(), 0);
        memcpy(reply.data(), m.data(), 32);
        reply[9] |= 0x80;
        req.wordcount = req.reply + 32;
        req.wp = req.reply + 33;
        req.scratch = nullptr;
        EXPECT_GT(smb_parse(&req, req.request, 0), 0);
    }
    // A request whose NT CREATE ANDX block is chained at the given offset from the header.
    NtReply chained(size_t at, const std::string &name, bool unicode) {
        Smb s = ntcreate(name, {}, unicode);
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = 0xA2;
        m[9] = 0x18;
        smb_put16(&m[10], uint16_t(s.flags2 | SMB_FLAGS2_NTSTATUS));
        smb_put16(&m[26], s.pid);
        // A leading AndX block (no bytes) pointing at the NT CREATE ANDX block.
        m.insert(m.end(), {2, 0xA2, 0, uint8_t(at), uint8_t(at >> 8), 0, 0});
        m.resize(at, 0);
        m.push_back(24);
        for (uint16_t w : s.words)
            m.insert(m.end(), {uint8_t(w), uint8_t(w >> 8)});
        Bytes b;
        if (unicode) {
            if ((m.size() + 2) & 1)
                b.push_back(0);
            Bytes u = utf16(name);
            b.insert(b.end(), u.begin(), u.end());
        } else {
            b.assign(name.begin(), name.end());
        }
        m.insert(m.end(), {uint8_t(b.size()), uint8_t(b.size() >> 8)});
        m.insert(m.end(), b.begin(), b.end());
        setup(m);
        SmbRequest &req = f->req;
        EXPECT_GT(smb_parse(&req, req.request + at, 1), 0);
        ntcreate_andx(&req);
        Defer.run(&req);
        Reply r{Bytes(reply.begin(), reply.begin() + (req.wp ? req.wp - req.reply : 35))};
        r.m.resize(std::max<size_t>(r.m.size(), 101));
        return NtReply{r};
    }
};

TEST_F(NtCreate, WhereTheNameIsTaken) {
    ASSERT_EQ(mkdir(f->path("d1").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(f->path("1").c_str(), 0777), 0);
    make("d1/f1.txt", "right");
    make("1/f1.txt", "wrong");
    struct Row {
        const char *what;
        Smb smb;
        uint32_t status;
    };
    Smb nulpad = ntcreate("d1\\f1.txt");
    nulpad.bytes.insert(nulpad.bytes.begin(), 0);
    Smb trailing = ntcreate("d1\\f1.txt");
    trailing.bytes.push_back(0);
    trailing.words = ntwords({}, uint16_t(trailing.bytes.size()));
    Smb utrailing = ntcreate("d1\\f1.txt", {}, true);
    utrailing.bytes.insert(utrailing.bytes.end(), {0, 0});
    utrailing.words = ntwords({}, uint16_t(utrailing.bytes.size() - 1));
    Smb past = ntcreate("d1\\f1.txt");
    past.words = ntwords({}, uint16_t(past.bytes.size() + 1));
    Smb upast = ntcreate("d1\\f1.txt", {}, true);
    upast.words = ntwords({}, uint16_t(upast.bytes.size()));
    Smb embedded = ntcreate(std::string("d1\\f1.txt\0x", 11));
    const Row rows[] = {
        {"Unicode after its pad byte", ntcreate("d1\\f1.txt", {}, true), 0},
        {"ASCII without a pad", ntcreate("d1\\f1.txt"), 0},
        {"ASCII after a NUL pad", nulpad, 0},
        {"ASCII trailing NUL inside NameLength", trailing, 0},
        {"Unicode trailing NUL inside NameLength", utrailing, 0},
        {"ASCII NameLength past ByteCount", past, 0xC0982001},
        {"Unicode NameLength past ByteCount", upast, 0xC0982001},
        {"embedded NUL", embedded, 0xC0000033},
    };
    for (const Row &r : rows) {
        NtReply rep = create(r.smb);
        ASSERT_EQ(rep.r.status(), wire(r.status)) << r.what << std::hex << " " << rep.r.status();
        if (r.status)
            continue;
        EXPECT_EQ(fo_name(object(rep.fid())), f->path("d1/f1.txt")) << r.what;
        EXPECT_EQ(rep.eof(), 5u) << r.what;
        close(rep.fid());
    }
    // Chained at an even and at an odd offset: the Unicode pad follows the block's parity.
    for (size_t at : {size_t(40), size_t(41)}) {
        for (bool unicode : {true, false}) {
            NtReply rep = chained(at, "d1\\f1.txt", unicode);
            ASSERT_EQ(rep.r.status(), 0u)
                << at << " unicode " << unicode << std::hex << " " << rep.r.status();
            EXPECT_EQ(fo_name(object(rep.fid())), f->path("d1/f1.txt")) << at;
            EXPECT_EQ(f->req.fid, rep.fid()) << "the chain's FID";
            close(rep.fid());
        }
    }
    EXPECT_EQ(fids(), 0);
}

// Another open holds a level-II oplock on the file (as after a break acknowledged with
// LOCKING_ANDX OplockLevel 1): a later NT create joins it only when it asked for an oplock on
// a dialect with level-II oplocks, whatever its share access.
TEST_F(NtCreate, LevelTwoOplockBesideAnotherOpen) {
    make("shared", "data");
    NtArgs batch;
    batch.flags = 0x04;
    NtReply holder = create(ntcreate("shared", batch));
    ASSERT_EQ(holder.r.status(), 0u);
    ASSERT_EQ(holder.oplock(), 2) << "the only open gets its batch oplock";
    Reply lowered = run(Smb{0x24, {0xFF, 0, holder.fid(), 0x0102, 0, 0, 0, 0}, {}});
    ASSERT_EQ(lowered.status(), 0u);
    struct Row {
        const char *what;
        uint32_t flags, share;
        bool nt; // NT LM 0.12 (capability 0x80), else LANMAN2.1
        uint8_t level;
    };
    const Row rows[] = {
        {"batch asked", 0x04, 7, true, 3},
        {"exclusive asked", 0x02, 3, true, 3},
        {"none asked", 0, 7, true, 0},
        {"none asked, deny none", 0, 3, true, 0},
        {"batch asked, dialect without level II", 0x04, 7, false, 0},
    };
    for (const Row &r : rows) {
        NtArgs a;
        a.flags = r.flags;
        a.share = r.share;
        NtReply rep = create(ntcreate("shared", a), r.nt);
        ASSERT_EQ(rep.r.status(), 0u) << r.what << std::hex << " " << rep.r.status();
        EXPECT_EQ(rep.oplock(), r.level) << r.what;
        EXPECT_EQ(rep.action(), 1u) << r.what;
        close(rep.fid());
    }
    close(holder.fid());
    EXPECT_EQ(fids(), 0);
}

TEST_F(NtCreate, ReplySizesAndTimes) {
    make("one", "x");
    make("empty", "");
    std::string big = f->path("big");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
    ::close(fd);
    struct Row {
        const char *name;
        uint64_t alloc, eof;
    };
    for (Row r : {Row{"one", 512, 1}, Row{"empty", 0, 0}, Row{"big", 5ull << 30, 5ull << 30}}) {
        NtReply rep = create(ntcreate(r.name));
        ASSERT_EQ(rep.r.status(), 0u) << r.name;
        EXPECT_EQ(rep.r.m[32], 34) << r.name;
        EXPECT_EQ(rep.r.bc(34), 0) << r.name;
        EXPECT_EQ(rep.r.m.size(), 33u + 68 + 2) << r.name;
        EXPECT_EQ(rep.alloc(), r.alloc) << r.name;
        EXPECT_EQ(rep.eof(), r.eof) << r.name;
        EXPECT_EQ(rep.action(), 1u) << r.name;
        EXPECT_EQ(rep.directory(), 0) << r.name;
        EXPECT_EQ(rep.filetype(), 0) << r.name;
        close(rep.fid());
    }
    struct stat st;
    ASSERT_EQ(stat(f->path("one").c_str(), &st), 0);
    NtReply rep = create(ntcreate("one"));
    // NT time: 100 ns units since 1601.
    EXPECT_EQ(rep.written(), (uint64_t(st.st_mtime) + 11644473600ull) * 10000000ull);
    EXPECT_LE(rep.created(), rep.written());
    EXPECT_EQ(rep.attrs() & 0x10, 0u) << std::hex << rep.attrs();
    EXPECT_NE(rep.attrs(), 0u) << "a file without DOS attributes is a normal one";
    close(rep.fid());
}

TEST_F(NtCreate, EmptyNameOpensTheShareRoot) {
    NtArgs dir;
    dir.options = 0x0001;
    dir.access = 0x80;
    for (const NtArgs &a : {NtArgs{}, dir}) {
        Smb s = ntcreate("", a);
        NtReply rep = create(s);
        ASSERT_EQ(rep.r.status(), 0u) << std::hex << rep.r.status();
        EXPECT_EQ(rep.directory(), 1);
        EXPECT_EQ(rep.attrs() & 0x10, 0x10u);
        EXPECT_EQ(rep.eof(), 0u);
        close(rep.fid());
    }
}

TEST_F(NtCreate, DispositionsActAsTheirOpenFunction) {
    struct Row {
        uint32_t disposition;
        bool exists;
        uint32_t status, action;
        const char *after; // content afterwards, null: no file
    };
    const Row rows[] = {
        {0, true, 0, 3, ""},
        {0, false, 0, 2, ""},
        {1, true, 0, 1, "old"},
        {1, false, 0xC0000034, 0, nullptr},
        {2, true, 0xC0000035, 0, "old"},
        {2, false, 0, 2, ""},
        {3, true, 0, 1, "old"},
        {3, false, 0, 2, ""},
        {4, true, 0, 3, ""},
        {4, false, 0xC0000034, 0, nullptr},
        {5, true, 0, 3, ""},
        {5, false, 0, 2, ""},
        {6, true, 0xC000000D, 0, "old"},
        {6, false, 0xC000000D, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << r.disposition << " exists " << r.exists);
        files::clear_share();
        if (r.exists)
            make("f.txt", "old");
        NtArgs a;
        a.disposition = r.disposition;
        NtReply rep = create(ntcreate("f.txt", a));
        ASSERT_EQ(rep.r.status(), r.status) << std::hex << rep.r.status();
        if (!r.status) {
            EXPECT_EQ(rep.action(), r.action);
            close(rep.fid());
        }
        EXPECT_EQ(exists("f.txt"), r.after != nullptr);
        if (r.after) {
            EXPECT_EQ(content("f.txt"), r.after);
        }
    }
    // An unknown disposition to a DOS client: class 2 code 1.
    NtArgs bad;
    bad.disposition = 6;
    NtReply dos = create(ntcreate("f.txt", bad), false);
    EXPECT_EQ(dos.r.errclass(), 2);
    EXPECT_EQ(dos.r.errcode(), 1);
    EXPECT_EQ(fids(), 0);
}

TEST_F(NtCreate, AllocationSizeOfFourGigabytesIsRefused) {
    NtArgs a;
    a.disposition = 2;
    a.alloc = 1ull << 32;
    EXPECT_EQ(create(ntcreate("new.txt", a)).r.status(), 0xC0000205u);
    NtReply dos = create(ntcreate("new.txt", a), false);
    EXPECT_EQ(dos.r.errclass(), 2);
    EXPECT_EQ(dos.r.errcode(), 89);
    EXPECT_FALSE(exists("new.txt"));
    // Below 4 GiB the file is made that large.
    a.alloc = 4096;
    NtReply ok = create(ntcreate("new.txt", a));
    ASSERT_EQ(ok.r.status(), 0u);
    EXPECT_EQ(ok.eof(), 4096u);
    close(ok.fid());
}

TEST_F(NtCreate, GenericAllOpensForWritingAndHonoursDenyWrite) {
    NtArgs all;
    all.access = 0x10000000;
    all.disposition = 5;
    NtReply first = create(ntcreate("f.txt", all));
    ASSERT_EQ(first.r.status(), 0u) << std::hex << first.r.status();
    // A second open that denies writing meets a writer.
    NtArgs reader;
    reader.access = 0x120089;
    reader.share = 1;
    EXPECT_EQ(create(ntcreate("f.txt", reader)).r.status(), 0xC0000043u);
    // The generic-all open writes.
    OpenFile *of = object(first.fid());
    ASSERT_NE(of, nullptr);
    EXPECT_EQ(fo_write(of, "abc", 3, 0, 0, 0), 3);
    close(first.fid());
    EXPECT_EQ(content("f.txt"), "abc");
    NtReply later = create(ntcreate("f.txt", reader));
    EXPECT_EQ(later.r.status(), 0u);
    close(later.fid());
}

TEST_F(NtCreate, RootDirectoryFidIsLookedUp) {
    ASSERT_EQ(mkdir(f->path("d").c_str(), 0777), 0);
    make("d/in.txt", "inside");
    NtArgs dir;
    dir.options = 1;
    NtReply d = create(ntcreate("d", dir));
    ASSERT_EQ(d.r.status(), 0u);
    NtArgs rel;
    rel.rootfid = d.fid();
    NtReply in = create(ntcreate("in.txt", rel));
    ASSERT_EQ(in.r.status(), 0u) << std::hex << in.r.status();
    EXPECT_EQ(in.eof(), 6u);
    close(in.fid());
    for (uint32_t bad : {uint32_t(d.fid()) + 0x10000, uint32_t(0x4321)}) {
        rel.rootfid = bad;
        EXPECT_EQ(create(ntcreate("in.txt", rel)).r.status(), 0xC0000008u) << bad;
    }
    close(d.fid());
    EXPECT_EQ(fids(), 0);
}

TEST_F(NtCreate, PipeNamesOnTheIpcShareTakeThePipeRoad) {
    // The pipe's ACL refuses everything: a name that reached the pipe road is denied, one that
    // the open took for a file name is not found.
    ocbed::share_type = 3;
    ocbed::deny_suffix = "srvsvc";
    ocbed::deny_mask = 0xFFFFFFFF;
    for (const char *name : {"\\srvsvc", "srvsvc", "\\PIPE\\srvsvc", "\\pipe\\srvsvc"}) {
        EXPECT_EQ(create(ntcreate(name)).r.status(), 0xC0000022u) << name;
        EXPECT_EQ(create(ntcreate(name, {}, true)).r.status(), 0xC0000022u) << name;
    }
    EXPECT_EQ(fids(), 0);
}

// ---- NT transact create ------------------------------------------------------------------

struct TxCreate : NtCreate {
    NtTransState st{};
    void TearDown() override {
        lmfree(st.param);
        lmfree(st.data);
        lmfree(st.rparam);
        NtCreate::TearDown();
    }
    // The transact parameters: the fixed fields, a pad byte, the name.
    bool unicode = true;
    // ASCII names: right after the fixed fields, or after a NUL pad.
    bool asciipad = false;
    void params(const std::string &name, uint32_t disposition, uint32_t sdlen = 0,
                uint32_t ealen = 0, int64_t namelen = -1, uint32_t flags = 0) {
        Bytes p(unicode || asciipad ? 54 : 53, 0);
        smb_put32(&p[0], flags);
        smb_put32(&p[8], 0x12019F);
        smb_put32(&p[24], 7);
        smb_put32(&p[28], disposition);
        smb_put32(&p[36], sdlen);
        smb_put32(&p[40], ealen);
        Bytes n = unicode ? utf16(name) : Bytes(name.begin(), name.end());
        smb_put32(&p[44], uint32_t(namelen < 0 ? int64_t(n.size()) : namelen));
        p.insert(p.end(), n.begin(), n.end());
        lmfree(st.param);
        st.param = static_cast<unsigned char *>(lmmalloc(p.size()));
        memcpy(st.param, p.data(), p.size());
        st.totalparam = st.gotparam = uint32_t(p.size());
    }
    void data(const Bytes &d) {
        lmfree(st.data);
        st.data = static_cast<unsigned char *>(lmmalloc(d.size() + 1));
        if (!d.empty())
            memcpy(st.data, d.data(), d.size());
        st.totaldata = st.gotdata = uint32_t(d.size());
    }
    uint32_t call(bool tree = true) {
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = 0xA0;
        smb_put16(&m[10], uint16_t((unicode ? SMB_FLAGS2_UNICODE : 0) | SMB_FLAGS2_NTSTATUS | 1));
        m.insert(m.end(), {0, 0, 0});
        setup(m);
        f->req.tree = tree ? &f->tree : nullptr;
        uint32_t rc = nttrans_create(&f->req, &st);
        f->req.tree = &f->tree;
        return rc;
    }
};

// A minimal self-relative descriptor: no owner, group or ACLs.
Bytes empty_sd() {
    Bytes sd(20, 0);
    sd[0] = 1;
    smb_put16(&sd[2], 0x8000);
    return sd;
}

TEST_F(TxCreate, BoundsOfParametersDescriptorAndEaList) {
    Bytes twoeas = cat({ea("ONE", "1"), ea("TWO", "22")});
    struct Row {
        const char *what;
        std::string name;
        uint32_t sdlen, ealen;
        int64_t namelen;
        Bytes d;
        int cut; // parameter bytes removed from the end
        uint32_t status;
    };
    Bytes badsd = empty_sd();
    badsd[0] = 9;
    // An owner SID that would run past the descriptor's received bytes.
    Bytes pastsd = empty_sd();
    smb_put32(&pastsd[4], 16);
    const Row rows[] = {
        {"fewer than 54 parameter bytes", "", 0, 0, 0, {}, 1, 0xC0982001},
        {"name past the parameters", "n.txt", 0, 0, 12, {}, 0, 0xC0982001},
        {"huge name length", "n.txt", 0, 0, 0xFFFFFFF0, {}, 0, 0xC0982001},
        {"descriptor longer than the data", "n.txt", 40, 0, -1, empty_sd(), 0, 0xC0000079},
        {"invalid descriptor", "n.txt", 20, 0, -1, badsd, 0, 0xC0000079},
        {"descriptor reaching past the data", "n.txt", 20, 0, -1, pastsd, 0, 0xC0000079},
        {"EA list past the data", "n.txt", 0, uint32_t(twoeas.size() + 1), -1, twoeas, 0,
         0xC0982001},
        {"EA list after the descriptor past the data", "n.txt", 20, uint32_t(twoeas.size()), -1,
         cat({empty_sd(), twoeas}), 0, 0xC0982001},
    };
    for (const Row &r : rows) {
        params(r.name, 2, r.sdlen, r.ealen, r.namelen);
        st.totalparam -= uint32_t(r.cut);
        data(r.d);
        if (r.what == std::string("EA list after the descriptor past the data"))
            st.totaldata -= 1;
        EXPECT_EQ(call(), r.status) << r.what;
        EXPECT_FALSE(exists("n.txt")) << r.what;
        EXPECT_EQ(st.rparam, nullptr) << r.what;
    }
    EXPECT_EQ(fids(), 0);
}

TEST_F(TxCreate, UnknownTreeIsRefusedBeforeTheOpen) {
    params("n.txt", 2);
    EXPECT_EQ(call(false), 0xC0982005u);
    EXPECT_FALSE(exists("n.txt"));
}

TEST_F(TxCreate, ReplyParameters) {
    make("f.txt", "12345");
    params("f.txt", 1, 0, 0, -1, 0x06);
    ASSERT_EQ(call(), 0u);
    ASSERT_NE(st.rparam, nullptr);
    ASSERT_EQ(st.rtotalparam, 69u);
    const unsigned char *p = st.rparam;
    EXPECT_EQ(p[0], 0) << "no oplock level reported";
    uint16_t fid = smb_get16(p + 2);
    EXPECT_EQ(fo_name(object(fid)), f->path("f.txt"));
    EXPECT_EQ(smb_get32(p + 4), 1u);
    EXPECT_EQ(smb_get32(p + 8), 0u);
    EXPECT_EQ(smb_get32(p + 48), 512u);
    EXPECT_EQ(smb_get32(p + 56), 5u);
    EXPECT_EQ(p[68], 0);
    close(fid);
    // A new file, with an EA list that applies nothing because its first name is empty.
    params("g.txt", 2, 0, 8);
    data(cat({ea("", "abc")}));
    lmfree(st.rparam);
    st.rparam = nullptr;
    ASSERT_EQ(call(), 0u);
    EXPECT_EQ(smb_get32(st.rparam + 4), 2u);
    close(smb_get16(st.rparam + 2));
    EXPECT_TRUE(exists("g.txt"));
    // ASCII names with and without their pad byte.
    unicode = false;
    for (bool pad : {false, true}) {
        asciipad = pad;
        params("a.txt", 2);
        lmfree(st.rparam);
        st.rparam = nullptr;
        ASSERT_EQ(call(), 0u) << "pad " << pad;
        EXPECT_EQ(fo_name(object(smb_get16(st.rparam + 2))), f->path("a.txt")) << "pad " << pad;
        close(smb_get16(st.rparam + 2));
        unlink(f->path("a.txt").c_str());
    }
    unicode = true;
    asciipad = false;
    // A failed open keeps its own error.
    params("missing.txt", 1);
    lmfree(st.rparam);
    st.rparam = nullptr;
    EXPECT_NE(call(), 0u);
    EXPECT_EQ(smb_get32(&reply[5]), 0xC0000034u);
    EXPECT_EQ(fids(), 0);
}

// ---- NT CANCEL ---------------------------------------------------------------------------

TEST_F(NtCreate, CancelDropsTheMatchingTransactAndAnswersCancelled) {
    // Two pending NT transacts of the session; the cancel names the second by UID, TID, MID and
    // PID (the request's header: UID, TID and MID 0, PID 0x1234).
    auto pending = [](uint16_t mid, uint16_t pid) {
        NtTransState *st = static_cast<NtTransState *>(lmcalloc(1, sizeof(NtTransState)));
        st->mid = mid;
        st->pid = pid;
        st->param = static_cast<unsigned char *>(lmcalloc(1, 16));
        return st;
    };
    NtTransState *other = pending(0, 0x4321), *named = pending(0, 0x1234);
    other->next = named;
    f->ses.nttranslist = other;
    Reply r = run(Smb{0xA4});
    EXPECT_EQ(r.status(), 0xC0000120u);
    EXPECT_EQ(r.m[4], 0xA0) << "answered as NT TRANSACT";
    EXPECT_EQ(r.m[32], 0);
    ASSERT_EQ(f->ses.nttranslist, other);
    EXPECT_EQ(other->next, nullptr) << "the named transact is gone";
    // Nothing matches now: the same answer, the other transact stays.
    Reply again = run(Smb{0xA4}, false);
    EXPECT_EQ(again.errclass(), 2);
    EXPECT_EQ(again.errcode(), 1);
    EXPECT_EQ(again.m[4], 0xA0);
    EXPECT_EQ(f->ses.nttranslist, other);
    f->ses.nttranslist = nullptr;
    nttrans_free(other);
}

} // namespace
