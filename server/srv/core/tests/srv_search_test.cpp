// The core search commands over a scratch share: batches and resume keys, the key's fields, the
// volume entry, "." and ".." by directory, attribute filtering, the empty answers and the errors,
// the entry cap of the reply buffer, 8.3 names of long names, and the close commands.
#include "opencl_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <set>

#include "srvsmb/closes.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/search.h"

namespace {

using ocbed::ascii;
using ocbed::Bytes;
using ocbed::Reply;
using ocbed::Smb;

// Sends search and search-close commands through Bed::run and checks the directory entries that
// come back. A listing is a chain of requests: each reply gives every entry a 21-byte key, and
// sending the last key back continues from there, which list_all repeats until the end. The state
// between requests lives in the session's search table, which the Searches fixture creates and
// frees around each test; the number of used slots shows whether a search was closed. The
// remaining tests cover stale and damaged keys, full reply buffers, short aliases of long names,
// and random input.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One 43-byte directory record taken apart. The key is kept as raw bytes, since the client has to
// return it unchanged; its bytes 13 and 14 hold the resume index, and 0 there marks the last entry
// of a finished search.
struct Entry {
    Bytes key;
    uint8_t attr;
    uint16_t time, date;
    uint32_t size;
    std::string name;
    uint16_t index() const { return smb_get16(&key[13]); }
};

struct Searches : ocbed::Bed {
    void SetUp() override {
        ocbed::Bed::SetUp();
        // Created after the base SetUp because the table hangs on the session inside f, and freed
        // before the base TearDown deletes f.
        f->ses.searchtab = dirsearch_newtable();
        ASSERT_NE(f->ses.searchtab, nullptr);
    }
    void TearDown() override {
        dirsearch_freetable(f->ses.searchtab);
        f->ses.searchtab = nullptr;
        ocbed::Bed::TearDown();
    }
    SearchTable *table() { return static_cast<SearchTable *>(f->ses.searchtab); }
    // Counts the used slots, which is how the tests tell a closed search from one still waiting to
    // be resumed.
    int open_searches() { return LowMap.countptr(table()->slots); }

    static Smb search(const std::string &pattern, uint16_t maxcount, uint16_t attrs,
                      const Bytes &key = {}, uint8_t cmd = 0x81) {
        // The byte area is a format 4 path, then format byte 5, a 16-bit key length and the key;
        // an empty key starts a new search. For "\*.*" without a key that is 04, the four
        // characters, 00, 05, 00, 00: nine bytes.
        Bytes b = ascii(pattern);
        b.push_back(5);
        b.push_back(uint8_t(key.size()));
        b.push_back(uint8_t(key.size() >> 8));
        b.insert(b.end(), key.begin(), key.end());
        return Smb{cmd, {maxcount, attrs}, b, 0x18, 0};
    }
    // The entries of a successful reply; checks the reply's framing.
    static std::vector<Entry> entries(const Reply &r) {
        std::vector<Entry> v;
        EXPECT_TRUE(r.ok()) << std::hex << r.status();
        if (!r.ok())
            return v;
        int n = r.word(0);
        EXPECT_EQ(r.m[32], 1);
        // The byte count covers the records and a 3-byte block header, so five entries make 43 * 5
        // + 3 = 218, while the length inside the block header leaves those 3 bytes out.
        EXPECT_EQ(r.bc(1), 43 * n + 3);
        const unsigned char *b = r.bytes(1);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(smb_get16(b + 1), 43 * n);
        for (int i = 0; i < n; i++) {
            // Within a record the key takes bytes 0 to 20, the attributes 21, time 22, date 24,
            // size 26 and the name 30. The name field has 13 bytes, enough for 8.3 with its dot
            // and NUL.
            const unsigned char *e = b + 3 + 43 * i;
            Entry x{Bytes(e, e + 21),  e[21],
                    smb_get16(e + 22), smb_get16(e + 24),
                    smb_get32(e + 26), std::string(reinterpret_cast<const char *>(e + 30))};
            EXPECT_LE(x.name.size(), 12u);
            v.push_back(x);
        }
        return v;
    }
    void files(int n, const char *fmt = "f%02d.txt") {
        for (int i = 1; i <= n; i++) {
            char name[64];
            snprintf(name, sizeof name, fmt, i);
            // Each file contains its own name, so reading it back tells which file an open
            // reached. A directory in the pattern must exist already.
            make(name, name);
        }
    }
    void set_attr(const std::string &rel, uint16_t attr) {
        FSI_pathid p;
        ASSERT_EQ(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0);
        ASSERT_EQ(setdosattr(&p, attr), 0);
    }
    // Lists a directory to the end, resuming with the last key of each reply.
    std::vector<std::string> list_all(const std::string &pattern, uint16_t maxcount, uint16_t attrs,
                                      int *requests = nullptr, bool nt = false) {
        std::vector<std::string> names;
        Bytes key;
        // The bound ends the test if a resume ever failed to make progress and kept returning the
        // same entries.
        for (int guard = 0; guard < 100000; guard++) {
            std::vector<Entry> e = entries(run(search(pattern, maxcount, attrs, key), nt));
            if (requests)
                ++*requests;
            for (const Entry &x : e)
                names.push_back(x.name);
            // Two signs end a listing: a reply without entries, or a last entry with index 0. The
            // second saves the extra request that would return nothing.
            if (e.empty() || e.back().index() == 0)
                break;
            key = e.back().key;
        }
        return names;
    }
};

TEST_F(Searches, BatchesResumeAndEnd) {
    files(12);
    // Twelve files in batches of five come as 5, 5 and 2. The third reply is short, so the server
    // knows that the search has ended and sets the index of its last entry to 0.
    std::vector<Entry> a = entries(run(search("\\*.*", 5, 0), false));
    ASSERT_EQ(a.size(), 5u);
    for (const Entry &e : a)
        EXPECT_NE(e.index(), 0) << e.name;
    std::vector<Entry> b = entries(run(search("\\*.*", 5, 0, a.back().key), false));
    ASSERT_EQ(b.size(), 5u);
    EXPECT_NE(b.back().index(), 0);
    std::vector<Entry> c = entries(run(search("\\*.*", 5, 0, b.back().key), false));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NE(c[0].index(), 0);
    EXPECT_EQ(c[1].index(), 0) << "the last entry of an ended search";
    // Reaching the end does not free the slot; the following request, which returns nothing, does.
    EXPECT_EQ(open_searches(), 1);
    Reply end = run(search("\\*.*", 5, 0, c.back().key), false);
    EXPECT_TRUE(entries(end).empty());
    EXPECT_EQ(open_searches(), 0) << "a search that returns nothing is closed";
    std::set<std::string> seen;
    for (const auto *v : {&a, &b, &c})
        for (const Entry &e : *v)
            EXPECT_TRUE(seen.insert(e.name).second) << e.name << " twice";
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen.count("F01.TXT"), 1u) << "names are upper case";
}

TEST_F(Searches, ResumeKeyFields) {
    files(6);
    mkdir(f->path("sub").c_str(), 0777);
    for (int i = 0; i < 6; i++)
        make("sub/x" + std::to_string(i) + ".dat", "");
    struct stat dst;
    ASSERT_EQ(stat(f->path("sub").c_str(), &dst), 0);
    std::vector<Entry> a = entries(run(search("\\SUB\\x*.d?t", 3, 0), false));
    ASSERT_EQ(a.size(), 3u);
    const Bytes &k = a[0].key;
    // The key carries the pattern in 11 columns, 8 for the name and 3 for the extension. "x*"
    // becomes X and seven question marks, and "d?t" becomes D?T. The slot number follows in byte
    // 12.
    EXPECT_EQ(std::string(k.begin() + 1, k.begin() + 12), "X???????D?T");
    uint8_t sid = k[12];
    // Two bytes are kept for the directory's inode number, so the comparison uses its low 16 bits.
    EXPECT_EQ(smb_get16(&k[15]), uint16_t(dst.st_ino));
    EXPECT_EQ(smb_get32(&k[17]), 0u) << "client state of a new search";
    for (const Entry &e : a) {
        EXPECT_EQ(e.key[0], k[0]) << "one counter value per search";
        EXPECT_EQ(e.key[12], sid);
    }
    // The client's four bytes come back; the counter byte of a new search moves on.
    Bytes key = a.back().key;
    // The last four key bytes belong to the client. The server must hand back whatever it finds
    // there, in each entry of the next reply.
    smb_put32(&key[17], 0xDEADBEEF);
    std::vector<Entry> b = entries(run(search("\\SUB\\x*.d?t", 3, 0, key), false));
    ASSERT_EQ(b.size(), 3u);
    for (const Entry &e : b)
        EXPECT_EQ(smb_get32(&e.key[17]), 0xDEADBEEFu);
    std::vector<Entry> c = entries(run(search("\\f*.*", 1, 0), false));
    ASSERT_EQ(c.size(), 1u);
    // Cast to a byte on both sides because the counter wraps from 255 to 0.
    EXPECT_EQ(uint8_t(c[0].key[0]), uint8_t(k[0] + 1));
}

TEST_F(Searches, EntryFields) {
    std::string p = make("data.bin", std::string(1234, 'x'), 0444);
    struct utimbuf t = {1577934245, 1577934245}; // 2020-01-02 03:04:05 UTC
    ASSERT_EQ(utime(p.c_str(), &t), 0);
    mkdir(f->path("dir").c_str(), 0777);
    std::map<std::string, Entry> got;
    for (const Entry &e : entries(run(search("\\*.*", 10, 0x10), false)))
        got.emplace(e.name, e);
    ASSERT_EQ(got.count("DATA.BIN"), 1u);
    const Entry &d = got.at("DATA.BIN");
    EXPECT_EQ(d.attr, DOSATTR_RDONLY | DOSATTR_ARCHIVE);
    EXPECT_EQ(d.size, 1234u);
    // Years count from 1980, so 2020 is stored as 40 and the date becomes 20480 + 32 + 2 = 20514.
    EXPECT_EQ(d.date, (40 << 9) | (1 << 5) | 2);
    // Seconds are stored in units of two: 5 seconds would be 2.5 units and become 3. The whole
    // value is 6144 + 128 + 3 = 6275.
    EXPECT_EQ(d.time, (3 << 11) | (4 << 5) | 3) << "an odd second rounds up";
    ASSERT_EQ(got.count("DIR"), 1u);
    EXPECT_EQ(got.at("DIR").attr & DOSATTR_DIR, DOSATTR_DIR);
    EXPECT_EQ(got.at("DIR").size, 0u);
}

TEST_F(Searches, SizesBeyondThirtyTwoBits) {
    std::string p = f->path("big.dat");
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    // Makes a sparse file of 5 GiB that takes almost no disk space. Its size cut to 32 bits would
    // be 0x40000000; the expected value is the largest one the field can hold.
    ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
    close(fd);
    std::vector<Entry> e = entries(run(search("\\big.dat", 1, 0), false));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].size, 0xFFFFFFFFu);
}

TEST_F(Searches, PlainNameReturnsOneAndCloses) {
    files(3);
    std::vector<Entry> e = entries(run(search("\\f02.txt", 10, 0), false));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "F02.TXT");
    EXPECT_EQ(open_searches(), 0);
    // The key names a search that was closed as soon as it was answered, so resuming gives no
    // entries and no error.
    EXPECT_TRUE(entries(run(search("\\f02.txt", 10, 0, e[0].key), false)).empty());
    // A wildcard search that finds one entry stays open for the client's next request.
    std::vector<Entry> w = entries(run(search("\\f02.*", 10, 0), false));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(open_searches(), 1);
}

TEST_F(Searches, VolumeLabelEntry) {
    files(2);
    // The volume bit alone asks for the label, so neither of the two files is listed and no search
    // is left open.
    std::vector<Entry> e = entries(run(search("\\*.*", 10, DOSATTR_VOLUME), false));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].attr, DOSATTR_VOLUME);
    EXPECT_EQ(e[0].size, 0u);
    EXPECT_EQ(e[0].name, "DISK") << "a file system without a label shows the share's name";
    EXPECT_EQ(open_searches(), 0);
    // The volume search needs no listing right.
    ocbed::deny_suffix = f->share();
    ocbed::deny_mask = 1;
    EXPECT_EQ(entries(run(search("\\*.*", 10, DOSATTR_VOLUME), false)).size(), 1u);
}

TEST_F(Searches, DotsOnlyBelowTheRoot) {
    mkdir(f->path("sub").c_str(), 0777);
    make("sub/a.txt", "a");
    make("b.txt", "b");
    std::set<std::string> root, sub;
    // The directory bit 0x10 has to be requested, or neither SUB nor the dot entries could show up
    // in either listing.
    for (const Entry &e : entries(run(search("\\*.*", 20, 0x10), false)))
        root.insert(e.name);
    for (const Entry &e : entries(run(search("\\sub\\*.*", 20, 0x10), false)))
        sub.insert(e.name);
    EXPECT_EQ(root, (std::set<std::string>{"SUB", "B.TXT"}));
    EXPECT_EQ(sub, (std::set<std::string>{".", "..", "A.TXT"}));
}

TEST_F(Searches, AttributesSelectEntries) {
    make("plain.txt", "");
    make("hid.txt", "");
    make("sys.txt", "");
    make("ro.txt", "", 0444);
    mkdir(f->path("dir").c_str(), 0777);
    set_attr("hid.txt", DOSATTR_HIDDEN);
    set_attr("sys.txt", DOSATTR_SYSTEM);
    // The attributes add to the listing and do not restrict it: ordinary and read-only files
    // appear in each row, and hidden files, system files and directories join them when their bit
    // is set.
    struct Row {
        uint16_t attrs;
        std::set<std::string> names;
    } rows[] = {
        {0x00, {"PLAIN.TXT", "RO.TXT"}},
        {0x02, {"PLAIN.TXT", "RO.TXT", "HID.TXT"}},
        {0x04, {"PLAIN.TXT", "RO.TXT", "SYS.TXT"}},
        {0x10, {"PLAIN.TXT", "RO.TXT", "DIR"}},
        {0x16, {"PLAIN.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "DIR"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.attrs);
        std::set<std::string> got;
        for (const Entry &e : entries(run(search("\\*.*", 20, r.attrs), false)))
            got.insert(e.name);
        EXPECT_EQ(got, r.names);
    }
    // Passed-over entries do not shift the resume positions: one at a time lists the same set.
    std::vector<std::string> one = list_all("\\*.*", 1, 0x02);
    EXPECT_EQ(std::set<std::string>(one.begin(), one.end()), rows[1].names);
    EXPECT_EQ(one.size(), 3u);
}

TEST_F(Searches, EmptyAnswersWithoutError) {
    files(4);
    mkdir(f->path("locked").c_str(), 0777);
    make("locked/x.txt", "");
    // Left open on purpose: the failed requests below run beside it, and the count at the end
    // shows whether one of them closed it.
    std::vector<Entry> live = entries(run(search("\\*.*", 2, 0), false));
    ASSERT_EQ(live.size(), 2u);
    Bytes unknown = live[0].key;
    unknown[12] = 14; // a slot never used
    Bytes noslot = live[0].key;
    noslot[12] = 15;
    Bytes zero = live[0].key;
    // The slot and the counter stay valid, so this key does find the live search and differs in
    // the index alone.
    smb_put16(&zero[13], 0);
    struct Row {
        const char *what;
        Smb smb;
    } rows[] = {
        {"unknown search", search("\\*.*", 5, 0, unknown)},
        {"slot 15", search("\\*.*", 5, 0, noslot)},
        {"key of 5 bytes", search("\\*.*", 5, 0, Bytes(5, 1))},
        {"invalid 8.3 pattern", search("\\a.b.c", 5, 0)},
        {"name too long for 8.3", search("\\abcdefghi.txt", 5, 0)},
        {"no match", search("\\*.zzz", 5, 0)},
        {"listing refused", search("\\locked\\*.*", 5, 0)},
    };
    ocbed::deny_suffix = "/locked";
    // The refusal applies to paths ending in "/locked", so the listing of that directory is denied
    // while requests on the share's root go on as before.
    ocbed::deny_mask = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (bool nt : {false, true}) {
            Reply rep = run(r.smb, nt);
            // A core client gets an empty list in these cases and no error code, in either error
            // form: word 0 is 0 and the byte count is the bare 3-byte block header.
            EXPECT_TRUE(rep.ok()) << std::hex << rep.status();
            EXPECT_EQ(rep.word(0), 0);
            EXPECT_EQ(rep.bc(1), 3);
        }
    }
    // The live search was not disturbed by the failed resumes; a resume index of 0 (the end of
    // a search) answers nothing and closes it.
    EXPECT_EQ(open_searches(), 1);
    Reply z = run(search("\\*.*", 5, 0, zero), false);
    EXPECT_TRUE(entries(z).empty());
    EXPECT_EQ(open_searches(), 0);
}

TEST_F(Searches, StaleKeyAfterSlotReuse) {
    files(3);
    std::vector<Entry> first = entries(run(search("\\*.*", 1, 0), false));
    ASSERT_EQ(first.size(), 1u);
    // Fifteen more searches reuse the first one's slot.
    for (int i = 0; i < DIRSEARCH_SLOTS; i++)
        ASSERT_EQ(entries(run(search("\\*.*", 1, 0), false)).size(), 1u);
    // The slot number in the old key now belongs to another search of the same directory and
    // pattern. The slot alone would therefore match, and the other fields of the key have to give
    // the mismatch away.
    Reply r = run(search("\\*.*", 5, 0, first[0].key), false);
    EXPECT_TRUE(entries(r).empty());
}

TEST_F(Searches, Errors) {
    files(1);
    // Ends after the path, with no format byte 5 and no key length behind it.
    Bytes noblock = ascii("\\*.*");
    struct Row {
        const char *what;
        Smb smb;
        uint32_t status;
        int cls, code;
        int sharetype = 0;
    } rows[] = {
        {"path not format 4", Smb{0x81, {5, 0}, cat(ascii("\\*.*", 3), {5, 0, 0})}, 0xC0982001, 2,
         1},
        {"no variable block", Smb{0x81, {5, 0}, noblock}, 0xC0982001, 2, 1},
        {"block of format 1", Smb{0x82, {5, 0}, cat(ascii("\\*.*"), {1, 0, 0})}, 0xC0982001, 2, 1},
        {"print share", search("\\*.*", 5, 0), 0xC0982001, 2, 4, 1},
        {"IPC share", search("\\*.*", 5, 0), 0xC0982001, 2, 4, 3},
        {"missing directory", search("\\nodir\\*.*", 5, 0), 0xC000003A, 1, 3},
        {"a file as directory", search("\\f01.txt\\*.*", 5, 0), 0xC000003A, 1, 3},
        {"leaves the share", search("\\..\\*.*", 5, 0), 0xC000003B, 2, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ocbed::share_type = r.sharetype;
        // Each request is sent in both error forms. The statuses of the 0xC098 group are compared
        // by their low bits: 0xC0982001 gives code 1 to an NT client even on a print share, where
        // the DOS client sees code 4.
        Reply dos = run(r.smb, false);
        EXPECT_EQ(dos.errclass(), r.cls);
        EXPECT_EQ(dos.errcode(), r.code);
        Reply nt = run(r.smb, true);
        if ((r.status >> 16) == 0xC098) {
            // Server-class statuses reach NT clients in their DOS form, the code from the status.
            EXPECT_EQ(nt.errclass(), 2);
            EXPECT_EQ(nt.errcode(), int(r.status & 0xFFF));
        } else {
            EXPECT_EQ(nt.status(), r.status);
        }
    }
    EXPECT_EQ(open_searches(), 0);
}

TEST_F(Searches, MaxCountCappedToTheReplyBuffer) {
    files(30);
    const uint32_t size = 600;
    f->req.replysize = size;
    Reply r = run(search("\\*.*", 0xFFFF, 0), false);
    // 33 bytes are the header and the word count; 7 are the one word, the byte count and the block
    // header. That leaves 560 bytes, room for 13 records of 43.
    int cap = (size - 33 - 7) / 43;
    std::vector<Entry> e = entries(r);
    EXPECT_EQ(int(e.size()), cap);
    // run zeroes the whole buffer beforehand, so a nonzero byte beyond the first 600 was written
    // by the handler.
    for (size_t i = size; i < reply.size(); i++)
        ASSERT_EQ(reply[i], 0) << "written past the reply buffer at " << i;
    f->req.replysize = uint32_t(reply.size());
    // The rest follows from the last key.
    std::vector<Entry> rest = entries(run(search("\\*.*", 0xFFFF, 0, e.back().key), false));
    EXPECT_EQ(int(rest.size()), 30 - cap);
}

TEST_F(Searches, OneReplyHoldsAtMost255Entries) {
    files(300, "g%03d.dat");
    // Assigning may move the vector's storage, so the request's reply pointer and size have to be
    // set again.
    reply.assign(SMB_REQBUF_SIZE, 0);
    f->req.reply = reply.data();
    f->req.replysize = uint32_t(reply.size());
    std::vector<Entry> a = entries(run(search("\\*.*", 0xFFFF, 0), false));
    // The buffer would take all 300 entries; the limit here is the index. The rest arrives with a
    // resume.
    ASSERT_EQ(a.size(), 255u) << "a resume index counts the entries of one reply in a byte";
    for (const Entry &e : a)
        ASSERT_NE(e.index(), 0) << e.name;
    for (uint32_t mixed : {0u, 1u}) {
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, mixed);
        for (bool nt : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mixed " << mixed << " nt " << nt);
            // Lists the directory again for both case settings and both error forms, while the
            // first search is still open. All 300 names have to appear, each of them once.
            std::vector<std::string> all = list_all("\\*.*", 0xFFFF, 0, nullptr, nt);
            EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 300u);
            EXPECT_EQ(all.size(), 300u);
        }
    }
}

TEST_F(Searches, TwoSearchesOfOneDirectory) {
    mkdir(f->path("d").c_str(), 0777);
    files(300, "d/g%03d.dat");
    reply.assign(SMB_REQBUF_SIZE, 0);
    f->req.reply = reply.data();
    f->req.replysize = uint32_t(reply.size());
    for (bool nt : {false, true}) {
        SCOPED_TRACE(nt);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, nt ? 1 : 0);
        std::vector<Entry> a = entries(run(search("\\d\\*.*", 0xFFFF, 0x10), nt));
        // Starts over although the first search of the same directory is unfinished; the two must
        // not share a read position.
        std::vector<Entry> b = entries(run(search("\\d\\*.*", 0xFFFF, 0x10), nt));
        EXPECT_EQ(a.size(), 255u);
        EXPECT_EQ(b.size(), 255u) << "a second search while the first is open";
        ASSERT_FALSE(a.empty());
        std::vector<Entry> c = entries(run(search("\\d\\*.*", 0xFFFF, 0x10, a.back().key), nt));
        // The directory holds 300 files plus "." and "..", 302 entries in all. After 255 the first
        // search still has 47, whatever the second one has read.
        EXPECT_EQ(c.size(), 47u);
    }
}

// A search left open keeps its directory open and current while another process removes the
// directory and makes it again: the next search lists the new one.
TEST_F(Searches, DirectoryRecreatedWhileASearchIsOpen) {
    mkdir(f->path("d").c_str(), 0777);
    files(20, "d/a%02d.dat");
    // Fifteen of the twenty entries are still unread, so the search stays open across the removal.
    ASSERT_EQ(entries(run(search("\\d\\*.*", 5, 0), false)).size(), 5u);
    // A separate process does the removal, so the server is not told about it and has to notice
    // the new directory by itself.
    ASSERT_EQ(system(("rm -rf '" + f->path("d") + "'").c_str()), 0);
    mkdir(f->path("d").c_str(), 0777);
    files(3, "d/b%02d.dat");
    std::vector<Entry> e = entries(run(search("\\d\\*.*", 5, 0), false));
    EXPECT_EQ(e.size(), 3u) << "the new directory's files";
}

TEST_F(Searches, ResumeIndexBeyondTheTable) {
    files(20);
    std::vector<Entry> a = entries(run(search("\\*.*", 5, 0), false));
    ASSERT_EQ(a.size(), 5u);
    Bytes key = a.back().key;
    // The high byte of the index is kept, so the key still points to the right reply but to an
    // entry that reply never had.
    key[13] = 200; // low byte far beyond the five recorded slots
    Reply r = run(search("\\*.*", 5, 0, key), false);
    EXPECT_TRUE(entries(r).empty());
}

TEST_F(Searches, FindUniqueAlwaysCloses) {
    files(12);
    std::vector<Entry> e = entries(run(search("\\*.*", 5, 0, {}, 0x83), false));
    // More entries are waiting, yet this command closes its search; the same request as command
    // 0x82 below leaves one open.
    EXPECT_EQ(e.size(), 5u);
    EXPECT_EQ(open_searches(), 0);
    std::vector<Entry> find = entries(run(search("\\*.*", 5, 0, {}, 0x82), false));
    EXPECT_EQ(find.size(), 5u);
    EXPECT_EQ(open_searches(), 1);
}

TEST_F(Searches, FindClose) {
    files(12);
    std::vector<Entry> e = entries(run(search("\\*.*", 5, 0, {}, 0x82), false));
    ASSERT_EQ(open_searches(), 1);
    // Builds a close request with an empty path and the key block. The key length is written as
    // one byte with a zero behind it, so keys must stay below 256 bytes.
    auto close_req = [](const Bytes &key, uint8_t fmt = 5) {
        Bytes b = ascii("");
        b.push_back(fmt);
        b.push_back(uint8_t(key.size()));
        b.push_back(0);
        b.insert(b.end(), key.begin(), key.end());
        return Smb{0x84, {0, 0}, b, 0x18, 0};
    };
    // A key has to be exactly 21 bytes in a block of format 5 behind a path. The four requests
    // break this in turn: 20 bytes, 22 bytes, format 1, and no path at all. None of them may close
    // the open search.
    for (const Smb &bad : {close_req(Bytes(20, 0)), close_req(Bytes(22, 0)), close_req(e[0].key, 1),
                           Smb{0x84, {0, 0}, cat({5, 21, 0}, e[0].key)}}) {
        Reply r = run(bad, true);
        EXPECT_EQ(r.status(), 0xC000000Du);
        Reply d = run(bad, false);
        EXPECT_EQ(d.errclass(), 2);
        EXPECT_EQ(d.errcode(), 1);
    }
    EXPECT_EQ(open_searches(), 1);
    Bytes unknown = e[0].key;
    unknown[12] = 9;
    // A well-formed key for an unused slot is answered with success, and the open search is left
    // alone.
    Reply u = run(close_req(unknown), true);
    EXPECT_TRUE(u.ok()) << std::hex << u.status();
    EXPECT_EQ(open_searches(), 1);
    // The key of any entry will do; the fifth one closes the search as well as the first would.
    Reply ok = run(close_req(e[4].key), true);
    ASSERT_TRUE(ok.ok()) << std::hex << ok.status();
    EXPECT_EQ(ok.m[32], 1);
    EXPECT_EQ(ok.word(0), 0);
    EXPECT_EQ(ok.bc(1), 3);
    EXPECT_EQ(ok.bytes(1)[0], 1);
    EXPECT_EQ(smb_get16(ok.bytes(1) + 1), 0);
    EXPECT_EQ(open_searches(), 0);
}

TEST_F(Searches, FindClose2) {
    files(2);
    // A search opened the way TRANSACTION2 opens one.
    FSI_pathid dir;
    ASSERT_EQ(FSI_getpathid(f->share().c_str(), FSI_nullstr, 0, &dir), 0);
    DirSearch *s = dirsearch_open(table(), &dir, 2);
    ASSERT_NE(s, nullptr);
    // This command names a search by a 16-bit id instead of a 21-byte key.
    uint16_t id = uint16_t(dirsearch_sid(s));
    Reply ok = run(Smb{0x34, {id}}, true);
    EXPECT_TRUE(ok.ok()) << std::hex << ok.status();
    EXPECT_EQ(ok.m[32], 0);
    EXPECT_EQ(open_searches(), 0);
    // The slot is now empty, and closing an empty slot is an error. That differs from the reused
    // slot below, where the close is answered with success.
    Reply empty = run(Smb{0x34, {id}}, true);
    EXPECT_EQ(empty.status(), 0xC0000008u);
    Reply dos = run(Smb{0x34, {id}}, false);
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 3);
    EXPECT_EQ(run(Smb{0x34, {0x1234}}, true).status(), 0xC0000008u);
    // The id of a search whose slot has since been reused: already closed, no error.
    std::vector<DirSearch *> held;
    for (int i = 0; i < DIRSEARCH_SLOTS; i++) {
        held.push_back(dirsearch_open(table(), &dir, 2));
        ASSERT_NE(held.back(), nullptr);
    }
    // The id is read before the next open, which takes over this slot and ends the search behind
    // held[0].
    uint16_t old = uint16_t(dirsearch_sid(held[0]));
    ASSERT_NE(dirsearch_open(table(), &dir, 2), nullptr); // reuses the oldest slot
    Reply stale = run(Smb{0x34, {old}}, true);
    EXPECT_TRUE(stale.ok()) << std::hex << stale.status();
    EXPECT_EQ(open_searches(), DIRSEARCH_SLOTS) << "the slot's new search stays";
}

TEST_F(Searches, EveryNameOnceAcrossManyResumes) {
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "n%05d.dat", i);
        // Created directly and left empty, since names are all that matters here and there are
        // many files.
        int fd = open(f->path(name).c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    int requests = 0;
    std::vector<std::string> names = list_all("\\*.*", 7, 0, &requests);
    std::set<std::string> seen(names.begin(), names.end());
    EXPECT_EQ(names.size(), size_t(n));
    EXPECT_EQ(seen.size(), size_t(n));
    // 5000 entries at 7 per request need 714 full replies for 4998 and a 715th with the last 2,
    // whose index of 0 ends the listing. A multiple of 7 would need one more, empty reply.
    EXPECT_EQ(requests, (n + 6) / 7 + (n % 7 == 0 ? 1 : 0));
}

TEST_F(Searches, LongNamesAsUniqueAliases) {
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 1);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    for (int i = 0; i < 40; i++) {
        char name[64];
        snprintf(name, sizeof name, "longfilename%04d.txt", i);
        // The names share their first characters, so their aliases compete for the same suffixes.
        // The content again identifies the file.
        make(name, name);
    }
    // One suffix character makes 36 aliases at most; a name without an alias of its own is not
    // listed rather than listed under another file's alias.
    std::vector<std::string> names = list_all("\\*.*", 9, 0);
    ASSERT_GE(names.size(), 36u);
    ASSERT_LE(names.size(), 40u);
    std::set<std::string> seen(names.begin(), names.end());
    EXPECT_EQ(seen.size(), names.size()) << "every alias is unique";
    std::set<std::string> contents;
    for (const std::string &alias : names) {
        SCOPED_TRACE(alias);
        EXPECT_NE(alias.find('~'), std::string::npos);
        EXPECT_LE(alias.size(), 12u);
        // A core OPEN of the listed name by the same 8.3 client reads that file.
        Smb open{0x02, {0, 0x16}, ascii("\\" + alias), 0x18, 0};
        Reply o = run(open, false);
        ASSERT_TRUE(o.ok()) << std::hex << o.status();
        OpenFile *of = object(o.word(0));
        ASSERT_NE(of, nullptr);
        char buf[64] = {};
        int more = 0;
        // One byte less than the buffer is read, which keeps the zero at its end.
        int got = fo_read(of, buf, sizeof buf - 1, 0, 0, &more);
        ASSERT_GT(got, 0);
        std::string text(buf, size_t(got));
        // Reading a text for the second time means that two aliases lead to the same file.
        if (contents.count(text))
            ADD_FAILURE() << alias << " opened " << text << " again";
        contents.insert(text);
        fid_close(&f->req, o.word(0));
        // The file is closed outside run, so its deferred actions have to be started by hand
        // before the next request.
        Defer.run(&f->req);
    }
    EXPECT_EQ(contents.size(), names.size()) << "each alias opens its own file";
}

TEST_F(Searches, CaseVariantSiblingsListedApart) {
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 3);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    for (uint32_t mixed : {1u, 0u}) {
        SCOPED_TRACE(mixed ? "case-preserving" : "case-folding");
        // Each round starts with an empty share, because the files of the first were made under
        // the other case setting.
        files::clear_share();
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, mixed);
        make("ReadMe.txt", "ReadMe.txt");
        make("README.TXT", "README.TXT");
        std::set<std::string> names;
        for (const Entry &e : entries(run(search("\\*.*", 10, 0), false)))
            EXPECT_TRUE(names.insert(e.name).second) << e.name << " listed twice";
        // A case-folding client reaches neither name as it is on disk.
        if (mixed) {
            EXPECT_EQ(names.size(), 2u);
        }
        std::set<std::string> opened;
        for (const std::string &n : names) {
            Reply o = run(Smb{0x02, {0, 0x16}, ascii("\\" + n), 0x18, 0}, false);
            ASSERT_TRUE(o.ok()) << n << std::hex << " " << o.status();
            char buf[32] = {};
            int more = 0;
            int got = fo_read(object(o.word(0)), buf, sizeof buf - 1, 0, 0, &more);
            ASSERT_GT(got, 0);
            // The content tells which of the two files was opened, so a second insert that fails
            // means one file was reached under both names.
            EXPECT_TRUE(opened.insert(buf).second) << n << " opened " << buf << " again";
            fid_close(&f->req, o.word(0));
            Defer.run(&f->req);
        }
    }
}

// Random well-formed requests to the search and information commands: no crash, every answer
// stays inside the reply buffer, and nothing outside the share changes.
TEST_F(Searches, RandomRequestsStayInsideTheShare) {
    files(30);
    mkdir(f->path("sub").c_str(), 0777);
    files(5, "sub/s%02d.txt");
    // A sibling whose name begins with the share's own name, so a check that compares just the
    // leading characters would take it for a part of the share.
    std::string outside = f->share() + "-outside";
    mkdir(outside.c_str(), 0777);
    std::string marker = outside + "/marker";
    ASSERT_TRUE(ozktest::write_file(marker, "marker"));
    struct stat before;
    ASSERT_EQ(stat(marker.c_str(), &before), 0);
    // The buffer has 8192 bytes, so 6144 behind the permitted size stay zero and show a write
    // beyond the limit.
    f->req.replysize = 2048;
    const uint8_t cmds[] = {0x81, 0x82, 0x83, 0x84, 0x34, 0x08, 0x09, 0x10, 0x22, 0x23, 0x80, 0x21};
    std::string base = f->share().substr(f->share().rfind('/') + 1) + "-outside";
    const char *pieces[] = {"\\",      "..",         "*",      "?",         ".",   "sub",
                            "f01.txt", base.c_str(), "marker", "<",         ">",   "\"",
                            "a.b.c",   "/",          "~",      "         ", "..\\"};
    // A fixed start value repeats the same requests on each run, so the iteration number in a
    // failure message leads back to the request.
    uint32_t rng = 4711;
    auto next = [&] {
        rng = rng * 1103515245 + 12345;
        // The low bits of this kind of generator repeat after a few steps, so they are dropped
        // before the value is used.
        return rng >> 8;
    };
    std::vector<Bytes> keys;
    for (int i = 0; i < 3000; i++) {
        Smb m{cmds[next() % sizeof cmds], {}, {}, 0x18, uint16_t(next() & 1)};
        int nw = int(next() % 8);
        // About two thirds of the words are kept below 40, which makes plausible counts and
        // attributes common; the others range over all 16 bits.
        for (int w = 0; w < nw; w++)
            m.words.push_back(uint16_t(next() % 3 ? next() % 40 : next()));
        std::string path;
        for (int k = int(next() % 6); k > 0; k--)
            path += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        if (next() % 4)
            m.bytes = ascii(path);
        if (next() % 3 == 0) {
            // Keys are either a run of up to 23 equal bytes or one that the server returned
            // earlier. Half of them then get one byte changed, which gives keys that are nearly
            // right and reach deeper than pure noise.
            Bytes key = keys.empty() || next() % 3 == 0 ? Bytes(next() % 24, uint8_t(next()))
                                                        : keys[next() % keys.size()];
            if (!key.empty() && next() % 2)
                key[next() % key.size()] = uint8_t(next());
            m.bytes = cat(m.bytes, {5, uint8_t(key.size()), 0});
            m.bytes = cat(m.bytes, key);
        }
        Reply r = run(m, next() & 1);
        ASSERT_LE(r.m.size(), size_t(f->req.replysize)) << "iteration " << i;
        for (size_t k = f->req.replysize; k < reply.size(); k++)
            ASSERT_EQ(reply[k], 0) << "written past the reply buffer, iteration " << i;
        if (r.ok() && (m.cmd == 0x81 || m.cmd == 0x82) && r.word(0) > 0) {
            const unsigned char *e = r.bytes(1) + 3;
            // The first entry's key is kept for later rounds. By then its slot may have been
            // closed or reused, so old keys are tried as well.
            keys.push_back(Bytes(e, e + 21));
        }
    }
    struct stat after;
    ASSERT_EQ(stat(marker.c_str(), &after), 0);
    // The marker outside the share must keep its time, mode and content, although the random paths
    // can contain its directory's name behind "..".
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ozktest::read_file(marker), "marker");
    unlink(marker.c_str());
    rmdir(outside.c_str());
}

} // namespace
