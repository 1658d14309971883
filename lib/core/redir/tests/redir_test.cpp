// The redirector against a scripted SMB server: dialect fallback, logon forms by compatibility
// level, tree connect errors, response checks, signing, the status mapping, the transfer buffer,
// redirections and path joining.
#include "smbpeer.h"

#include "../redirpriv.h"
#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "core/wksta.h"
#include "testsupport/support.h"

#include "core/ntstring.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using smbpeer::Bytes;
using smbpeer::peer;
using smbpeer::resp;

// Result the stub below gives to a remote call. 2142 is the value NetUseEnum must hand back
// unchanged when it is called with the server name \\OTHER.
static unsigned remote_answer = 2142;
// API numbers in the order of the calls. A test clears the list first, since nothing in the
// fixture's SetUp does so.
static std::vector<unsigned> remote_apis;
// Stands in for the remote call so that a test can see whether a function was sent on. Only the
// API number is kept; the descriptors, sizes and further arguments are ignored, and no output
// buffer is filled.
extern "C" unsigned NetRemoteApi(unsigned api, const char *, const char *, const char *, unsigned,
                                 unsigned, const char *, ...) {
    remote_apis.push_back(api);
    return remote_answer;
}

namespace {

// What the scripted server is.
struct Script {
    // Dialects the server accepts. A negotiate that offers a name outside this set is answered
    // with index 0xFFFF, so the set decides how far the redirector's fallback has to go.
    std::set<std::string> dialects{"NT LM 0.12"};
    // Tests add 0x04 to offer signing and 0x08 to require it; with 0x03 | 0x04 | 0x08 the
    // redirector must report sign_required.
    unsigned mode = 0x03; // user level, challenge
    // Capabilities sent in the NT LM 0.12 negotiate. Bit 0x01 lets the redirector use READ_RAW and
    // 0x4000 allows large READ_ANDX requests, so the value decides which read command a test sees.
    uint32_t caps = 0x01;
    unsigned maxbuf = 16644; // the negotiated MaxBufferSize (NT LM 0.12)
    Bytes key = "\x11\x22\x33\x44\x55\x66\x77\x88";
    unsigned keylen = 8; // LAN Manager dialects: the announced length
    std::map<std::string, std::pair<unsigned, unsigned>> tcon_err; // share: class, code
    // Third word of the session setup response: 1 marks a guest logon, 2 says that the LAN Manager
    // key was used.
    unsigned action = 0;
    // Signing of responses: key and seed set by the test once the logon is done.
    bool sign = false;
    // Owned by the script. Assigning a new Script drops the pointer without freeing it, so release
    // it with lmfree first, as TearDown and SigningEndsWithItsSession do.
    MD5_CTX *mac = nullptr;
    // Sequence number expected on the next request; its response is signed with the number after
    // it. The session setup uses 0 and 1, so the first exchange after the logon starts at 2.
    uint32_t seq = 2;
    int bad_request_signatures = 0;
    // Spoils the signature of one response, then clears itself.
    bool corrupt_next = false;
    Bytes file;                               // the one file of the server
    std::vector<std::string> names;           // the one directory of the server
    int64_t writetime = 116444736000000000LL; // 1970 in NT time
    bool bad_next_offset = false;
    // Incremented before use, so the first FIND_FIRST2 answers with search id 0x71.
    unsigned sid = 0x70;
};
// The handlers receive only the request, so tests and server share their state through this
// object. SetUp replaces it, which keeps one test's errors, files or modes out of the next.
Script S;

// Gives the share name of a TREE_CONNECT_ANDX. The password comes first in the byte area, so its
// length, word 3 at offset 39, is skipped to reach the path. From \\FAKESRV\DATA the part after
// the last backslash is DATA. Without a backslash rfind gives npos, which plus 1 wraps to 0, and
// the whole path is returned.
std::string share_of(const Bytes &req) {
    size_t n;
    size_t o = smbpeer::bytes_of(req, &n);
    unsigned pwlen = smbpeer::g16(req, 39);
    std::string path(req.c_str() + o + pwlen);
    return path.substr(path.rfind('\\') + 1);
}

// Answers one request from the state in S and returns the messages to send, in order. Requests are
// decoded by fixed offsets: the header takes 32 bytes, the word count is at 32, and parameter word
// i is at 33 + 2 * i. Branches that return at once, such as the negotiate, tree connect errors and
// READ_RAW, bypass the signing step at the end; the others leave their message in r and go through
// it.
std::vector<Bytes> standard(const Bytes &req) {
    unsigned c = smbpeer::cmd(req);
    Bytes r;
    switch (c) {
    case 0x72: {
        std::string d = smbpeer::dialect_of(req);
        // An unknown dialect is an ordinary answer, not an SMB error: the redirector must read the
        // 0xFFFF and go on to its next dialect.
        if (!S.dialects.count(d))
            return {resp(req, {0xFFFF})};
        // The three response forms differ in layout: NT LM 0.12 carries capabilities and buffer
        // size, the core dialect a bare index, and the remaining LAN Manager dialects a mode and a
        // key whose announced length can be set apart from its content.
        if (d == "NT LM 0.12")
            return {smbpeer::nego_nt(req, S.mode, S.caps, S.key, S.maxbuf)};
        if (d == "PC NETWORK PROGRAM 1.0")
            return {resp(req, {0})};
        return {smbpeer::nego_lm(req, 0, S.mode, S.key, S.keylen)};
    }
    case 0x73:
        // 0xFF ends the AndX chain, so the redirector must not look for a second command behind
        // this one.
        r = resp(req, {0xFF, 0, S.action});
        break;
    case 0x75: {
        // Looked up by share name alone, so an entry applies to that share on whatever server name
        // the redirector called.
        auto it = S.tcon_err.find(share_of(req));
        if (it != S.tcon_err.end())
            return {resp(req, {}, "", it->second.first, it->second.second)};
        r = resp(req, {0xFF, 0, 0});
        break;
    }
    case 0x70:
        // The plain TREE_CONNECT of the core dialect answers with a buffer size and a tree id.
        r = resp(req, {4096, 9});
        break;
    case 0x2D: { // OPEN_ANDX: fid 0x55, disk file, opened
        // Each open gets the same fid and the action 1, whatever its name or open function. Tests
        // can therefore check that the action is passed on, but cannot tell two files apart on the
        // server.
        std::vector<unsigned> w(15, 0);
        w[0] = 0xFF;
        w[2] = 0x55;
        w[11] = 1;
        r = resp(req, w);
        break;
    }
    case 0x2E: { // READ_ANDX of the file at the offset
        // The file offset is split over words 3 and 4, low half first; word 5 is the largest count
        // wanted.
        uint32_t off = smbpeer::g16(req, 39) | (smbpeer::g16(req, 41) << 16);
        unsigned n = smbpeer::g16(req, 43);
        // An offset at or past the end yields no data instead of letting substr throw. Near the
        // end substr itself shortens the piece.
        Bytes d = off < S.file.size() ? S.file.substr(off, n) : "";
        std::vector<unsigned> w(12, 0);
        w[0] = 0xFF;
        w[5] = (unsigned)d.size();
        // Offset of the data from the start of the message: header 32, word count 1, twelve words
        // 24, byte count 2, which makes 59.
        w[6] = 32 + 1 + 24 + 2;
        r = resp(req, w, d);
        break;
    }
    case 0x1A: { // READ_RAW: the data alone
        // READ_RAW has no AndX words, so its offset and count lie earlier than in READ_ANDX. The
        // answer has no SMB header and hence no place for a signature or an error code; past the
        // end of the file it is a message of length zero.
        uint32_t off = smbpeer::g16(req, 35) | (smbpeer::g16(req, 37) << 16);
        unsigned n = smbpeer::g16(req, 39);
        return {off < S.file.size() ? S.file.substr(off, n) : ""};
    }
    case 0x2F: { // WRITE_ANDX at the offset
        uint32_t off = smbpeer::g16(req, 39) | (smbpeer::g16(req, 41) << 16);
        // The data position is taken from the request itself, word 11, so the test follows
        // whatever layout the redirector chose for the part before the data.
        unsigned n = smbpeer::g16(req, 53), at = smbpeer::g16(req, 55);
        // Grows the file first, because replace throws when the offset is past the end. A gap left
        // by a write beyond the end is filled with zero bytes.
        if (S.file.size() < off + n)
            S.file.resize(off + n);
        S.file.replace(off, n, req.substr(at, n));
        r = resp(req, {0xFF, 0, n, 0, 0, 0});
        break;
    }
    case 0x81: { // SEARCH: from the start, or after the name in the resume key
        unsigned max = smbpeer::g16(req, 33);
        size_t n;
        size_t o = smbpeer::bytes_of(req, &n);
        std::string path(req.c_str() + o + 1);
        // The byte area holds a format byte, the path with its NUL, then a second format byte, a
        // 16-bit key length and the resume key. k is the second format byte, so the length is at k
        // + 1 and the key at k + 3.
        size_t k = o + 1 + path.size() + 1;
        unsigned keylen = smbpeer::g16(req, k + 1);
        size_t start = 0;
        // A first search sends no key. A resume key has 21 bytes with the name from its second
        // byte on, as laid out in the entries below. The search goes on after the matching name;
        // if none matches, start ends past the list and the answer is "no more files".
        if (keylen == 21) {
            std::string last(req.c_str() + k + 3 + 1);
            while (start < S.names.size() && S.names[start].substr(0, 11) != last)
                start++;
            start++;
        }
        Bytes data;
        unsigned count = 0;
        for (size_t i = start; i < S.names.size() && count < max; i++, count++) {
            // One directory entry of 43 bytes: the resume key in bytes 0 to 20, the attributes at
            // 21, the size at 26 and the name at 30. The name is put in twice, because the client
            // sends the key back and resumption compares the copy inside it.
            Bytes e(43, '\0');
            e[0] = 0x16;
            memcpy(&e[1], S.names[i].c_str(), std::min<size_t>(11, S.names[i].size()));
            e[21] = 0x20;
            // The size is the index in the list, which lets a test check that each entry was
            // decoded from its own place.
            smbpeer::p32(e, 26, (uint32_t)i);
            // At most 12 characters go into the 13-byte field, so a NUL always remains after the
            // name.
            memcpy(&e[30], S.names[i].c_str(), std::min<size_t>(12, S.names[i].size()));
            data += e;
        }
        // Class 1, code 18 ends a search; the redirector's find calls return 18 for it.
        if (count == 0)
            return {resp(req, {}, "", 1, 18)};
        // The entries are preceded by format byte 5 and their length, low byte first: five entries
        // are 215 bytes, sent as D7 00.
        Bytes b = Bytes(1, 5) + Bytes(1, (char)data.size()) + Bytes(1, (char)(data.size() >> 8));
        r = resp(req, {count}, b + data);
        break;
    }
    case 0x32: { // TRANSACTION2 FIND_FIRST2 / FIND_NEXT2 of level 257
        // Word 14 is the subcommand, 1 for FIND_FIRST2 and 2 for FIND_NEXT2; word 10 is the offset
        // of the parameters. Both subcommands have the entry count at parameter byte 2 and the
        // name at byte 12, so the code can read them alike.
        unsigned setup = smbpeer::g16(req, 61);
        unsigned po = smbpeer::g16(req, 53);
        unsigned max = smbpeer::g16(req, po + 2);
        size_t start = 0;
        // FIND_NEXT2 resumes after the last name the client reports, not by the search id. An
        // unknown name gives an empty answer with the end flag set.
        if (setup == 2) {
            std::string last(req.c_str() + po + 12);
            while (start < S.names.size() && S.names[start] != last)
                start++;
            start++;
        }
        Bytes data;
        unsigned count = 0, lastoff = 0;
        for (size_t i = start; i < S.names.size() && count < max; i++, count++) {
            Bytes e(64, '\0');
            int64_t t = S.writetime;
            // The 64-bit write time is stored as two little-endian halves at 24 and 28; size,
            // attributes and name length follow at 40, 56 and 60, and the name starts at 64.
            smbpeer::p32(e, 24, (uint32_t)t);
            smbpeer::p32(e, 28, (uint32_t)(t >> 32));
            smbpeer::p32(e, 40, (uint32_t)i * 10);
            smbpeer::p32(e, 56, 0x20);
            smbpeer::p32(e, 60, (uint32_t)S.names[i].size());
            e += S.names[i];
            // Entries are padded to 8 bytes, and the padded size becomes the offset to the next
            // entry. A name of 23 characters gives 64 + 23 = 87, so 88.
            while (e.size() % 8)
                e += '\0';
            smbpeer::p32(e, 0, (uint32_t)e.size());
            lastoff = (unsigned)data.size();
            data += e;
        }
        // Each entry was written as if another followed, so the link of the last one has to be
        // corrected once the loop has ended.
        if (!data.empty())
            smbpeer::p32(data, lastoff, S.bad_next_offset ? 8 : 0);
        bool eos = start + count >= S.names.size();
        Bytes prm;
        auto add = [&prm](unsigned v) {
            prm += (char)v;
            prm += (char)(v >> 8);
        };
        // Only FIND_FIRST2 returns a search id, so its parameters take 10 bytes and those of
        // FIND_NEXT2 take 8. The offset of the data depends on this.
        if (setup == 1)
            add(++S.sid);
        add(count);
        add(eos);
        add(0);
        add(lastoff);
        // The last 1 is a pad byte in front of the parameters, which puts them at 56. After the 10
        // parameter bytes of a FIND_FIRST2 the data starts at 66.
        unsigned pofs = 32 + 1 + 20 + 2 + 1;
        unsigned dofs = pofs + (unsigned)prm.size();
        r = resp(req,
                 {(unsigned)prm.size(), (unsigned)data.size(), 0, (unsigned)prm.size(), pofs, 0,
                  (unsigned)data.size(), dofs, 0, 0},
                 Bytes(1, '\0') + prm + data);
        break;
    }
    case 0x12: { // LSEEK from the end
        // Answers with the file size whatever distance and origin were asked, which is right only
        // for a seek of 0 from the end.
        uint32_t v = (uint32_t)S.file.size();
        r = resp(req, {v & 0xFFFF, v >> 16});
        break;
    }
    default:
        r = resp(req, {});
        break;
    }
    // Checks the request against the expected number and signs the answer with the next one. The
    // check works on a copy because the function takes a writable buffer. A bad request is
    // counted, not refused, so the test can report it afterwards.
    if (S.sign && S.mac) {
        Bytes q = req;
        if (!SystemFunction036(S.seq, S.mac, (unsigned char *)&q[0], (unsigned)q.size()))
            S.bad_request_signatures++;
        SystemFunction035(S.seq + 1, S.mac, (unsigned char *)&r[0], (unsigned)r.size());
        if (S.corrupt_next) {
            // Flips one bit in the signature field, bytes 14 to 21 of the header, after signing.
            // The rest of the message stays valid, so only the signature check can reject it.
            r[14] ^= 1;
            S.corrupt_next = false;
        }
        // One exchange uses two numbers, one for the request and one for the response.
        S.seq += 2;
    }
    return {r};
}

// Gives each test a redirector without sessions, a default server script and a known user. Tests
// change S or the peer's handler and then call the redirector; the requests recorded by the peer
// show what was really sent.
class Redir : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Ini_kadd(INI_LISTENNAME, "TESTSRV");
        Ini_kadd(INI_DOMAIN, "DOM");
        Ini_kadd(INI_DLL_DIR, REDIR_MSG_DLL_DIR); // the guest and administrator account names
        // The local drive's file-system interface: no add-on file systems.
        std::string addon = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, addon.c_str());
        Ini_kadd(INI_FSLIBPATH, ozktest::root_path("nofslib").c_str());
    }
    void SetUp() override {
        // Force level 3 removes connections even when files are open or the current drive is one
        // of them. It runs before the peer and the script are replaced, so sessions left over are
        // not closed against the new test's state.
        uxkillconns(3);
        smbpeer::reset();
        S = Script();
        peer().handler = standard;
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, "0");
        char none[1] = "";
        // Empty values are set first, then the test user. The upper-case TUSER and SECRET1
        // expected in session setups, and the key computed in InfoBufferAndSessionKey, come from
        // this logon.
        logoninfo(none, nullptr, none, none, none, none, LOGON_SET);
        uint32_t uid = 4006;
        ASSERT_EQ(logoninfo(const_cast<char *>("tuser"), &uid, const_cast<char *>("Secret1"), none,
                            none, none, LOGON_SET),
                  0);
    }
    void TearDown() override {
        // Connections go before the MAC context is freed: closing them can send requests to the
        // handler, which still uses S.mac while S.sign is set.
        uxkillconns(3);
        if (S.mac)
            lmfree(S.mac);
        S.mac = nullptr;
    }
};

// ---- The status mapping and the transfer buffer ----------------------------------------------

TEST_F(Redir, ErrmapEveryRow) {
    // Class, code and expected status. In these rows classes 1 and 3 keep their code, while class
    // 2 is translated, for example 2/6 to 67. 2/300 stays 300, 2/3 has no translation and gives
    // 2140, as do the unknown classes and a code under class 0.
    struct Row {
        unsigned cls, code;
        int want;
    } rows[] = {
        {0, 0, 0},   {0, 5, 2140}, {1, 2, 2},     {1, 32, 32},     {3, 31, 31},
        {2, 1, 1},   {2, 2, 86},   {2, 4, 65},    {2, 5, 64},      {2, 6, 67},
        {2, 7, 66},  {2, 49, 61},  {2, 50, 62},   {2, 52, 63},     {2, 81, 70},
        {2, 89, 71}, {2, 3, 2140}, {2, 300, 300}, {0xFF, 1, 2140}, {4, 0, 2140},
    };
    for (auto &r : rows) {
        // The buffer is prepared anew for each row, then the class is put at byte 5 and the code
        // at bytes 7 and 8, where an SMB response has them.
        ASSERT_EQ(_initbuf(0x2E, 0), 0);
        redir::Bigbuf[5] = (unsigned char)r.cls;
        redir::put16(redir::Bigbuf + 7, r.code);
        EXPECT_EQ(errmap(), r.want) << r.cls << "/" << r.code;
    }
    ASSERT_EQ(_initbuf(0x2E, 0), 0);
    // Flag 0x4000 in the second flags field says that bytes 5 to 8 hold one 32-bit NT status
    // instead of class and code. Without it the same bytes would be read as a class.
    redir::put16(redir::Bigbuf + 10, 0x4000);
    redir::put32(redir::Bigbuf + 5, 0xC0000022); // access denied
    EXPECT_EQ(errmap(), 5);
}

TEST_F(Redir, InitbufSizeRules) {
    ASSERT_EQ(_initbuf(0x25, 100), 0);
    // A request for 100 bytes still gets the 8192-byte minimum.
    EXPECT_EQ(redir::BigBufSize, 8192u);
    EXPECT_EQ(memcmp(redir::Bigbuf, "\xffSMB\x25", 5), 0);
    // Flag 0x08 asks the server to treat path names without regard to case.
    EXPECT_EQ(redir::Bigbuf[9], 0x08);
    ASSERT_EQ(_initbuf(0x25, 70000), 0);
    EXPECT_EQ(redir::BigBufSize, 70000u);
    // Touches the last byte, so a buffer that only claims the new size would show up under a
    // memory checker. The address is kept to see that smaller requests do not allocate again.
    redir::Bigbuf[69999] = 1;
    unsigned char *grown = redir::Bigbuf;
    ASSERT_EQ(_initbuf(0x2E, 9000), 0);
    EXPECT_EQ(redir::BigBufSize, 9000u); // the usable size drops, the allocation stays
    EXPECT_EQ(redir::Bigbuf, grown);
    ASSERT_EQ(_initbuf(0x2E, 60000), 0);
    EXPECT_EQ(redir::Bigbuf, grown);
    EXPECT_EQ(redir::Bigbuf[59999], 0);
}

// ---- Negotiate and logon ------------------------------------------------------------------

TEST_F(Redir, CoreOnlyServerTakesFiveSessionsAndNoLogon) {
    S.dialects = {"PC NETWORK PROGRAM 1.0"};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("\\\\FAKESRV", &c, nullptr), 0);
    // One session per dialect: each refusal is followed by a new connection, so reaching the core
    // dialect as the fifth choice takes five.
    EXPECT_EQ(peer().connects, 5);
    EXPECT_EQ(smbpeer::count_cmd(0x72), 5u);
    EXPECT_EQ(smbpeer::count_cmd(0x73), 0u);
    EXPECT_TRUE(c->dialect & UXD_CORE);
    // -1 stands for a core server. Such a server has no IPC$ link to offer, so ipclink fails with
    // 2141.
    EXPECT_EQ(r_u_lanman("\\\\FAKESRV"), -1);
    EXPECT_EQ(ipclink(c), 2141);
    // Each negotiate offered one dialect, in order.
    const char *order[] = {"NT LM 0.12", "DOS LANMAN2.1", "DOS LM1.2X002", "LANMAN1.0",
                           "PC NETWORK PROGRAM 1.0"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(smbpeer::dialect_of(peer().requests[i]), order[i]);
}

// 0 means a LAN Manager dialect. An NT server and one that cannot be reached both give -2, so a
// caller cannot tell those two apart by this result.
TEST_F(Redir, RuLanmanByDialect) {
    S.dialects = {"DOS LANMAN2.1"};
    EXPECT_EQ(r_u_lanman("LMSRV"), 0);
    S.dialects = {"NT LM 0.12"};
    EXPECT_EQ(r_u_lanman("NTSRV"), -2);
    peer().refuse = true;
    EXPECT_EQ(r_u_lanman("NOSRV"), -2);
}

TEST_F(Redir, LongKeyMeansTextPasswords) {
    S.dialects = {"DOS LANMAN2.1"};
    S.key = "123456789";
    // Only a key of 8 bytes is used as a challenge. An announced length of 9 makes the redirector
    // drop the challenge flag and send the password as text, in upper case.
    S.keylen = 9;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("LMSRV", &c, nullptr), 0);
    EXPECT_FALSE(c->flags & UXF_CHALLENGE);
    const Bytes &ss = peer().requests.back();
    ASSERT_EQ(smbpeer::cmd(ss), 0x73u);
    // The LAN Manager session setup has 10 words: the password length is word 7 at 47, and the
    // bytes start at 33 + 20 + 2 = 55. The length of 8 counts the NUL.
    EXPECT_EQ(smbpeer::g16(ss, 47), 8u); // "SECRET1" and its NUL
    EXPECT_EQ(ss.substr(55, 8), Bytes("SECRET1\0", 8));
}

// A NetBIOS name has room for 15 characters, its sixteenth byte being the type. Sixteen characters
// are refused before a connection is tried; fifteen pass, and a share name behind the server name
// does not count.
TEST_F(Redir, ServerNameOfSixteenIsRefusedWithoutTraffic) {
    uxconn *c = nullptr;
    EXPECT_EQ(newsrv("\\\\ABCDEFGHIJKLMNOP", &c, nullptr), 53);
    EXPECT_EQ(peer().connects, 0);
    EXPECT_EQ(newsrv("\\\\ABCDEFGHIJKLMNO\\SHARE", &c, nullptr), 0);
}

TEST_F(Redir, SameNameSameRecordOtherNetworkAnother) {
    uxconn *a = nullptr, *b = nullptr, *d = nullptr;
    ASSERT_EQ(newsrv("\\\\FAKESRV\\X", &a, nullptr), 0);
    // Leading backslashes, a share suffix and upper or lower case do not matter when looking for a
    // server, so the second call returns the first record and connects nothing.
    ASSERT_EQ(newsrv("fakesrv", &b, nullptr), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(peer().connects, 1);
    // The network number is part of what identifies a record. It is set back to -1 because it
    // would otherwise hold for later calls too. The result of newsrv is ignored here, as only the
    // record counts.
    ux_set_nwnum(1);
    newsrv("FAKESRV", &d, nullptr);
    ux_set_nwnum(-1);
    EXPECT_NE(a, d);
}

TEST_F(Redir, SessionSetupFormsByLevel) {
    // What each compatibility level puts into the two password fields: 24 bytes in both at levels
    // 0 to 2, with level 2 sending the same response twice, and from level 3 on a longer NT
    // response that carries target information.
    struct Row {
        const char *level;
        unsigned lmlen, ntlen_min;
        bool same;
    } rows[] = {{"0", 24, 24, false},
                {"1", 24, 24, false},
                {"2", 24, 24, true},
                {"3", 24, 49, false},
                {"5", 24, 49, false}};
    for (auto &r : rows) {
        // The level matters at logon, so the session is dropped to force a new session setup in
        // each round.
        uxkillconns(3);
        peer().requests.clear();
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, r.level);
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0) << r.level;
        const Bytes &ss = peer().requests.back();
        ASSERT_EQ(smbpeer::cmd(ss), 0x73u);
        ASSERT_EQ((unsigned char)ss[32], 13);
        // In the 13-word NT form the two password lengths are words 7 and 8, and the bytes start
        // at 33 + 26 + 2 = 61. With a LAN Manager response of 24 bytes the NT response starts at
        // 85.
        unsigned lm = smbpeer::g16(ss, 47), nt = smbpeer::g16(ss, 49);
        EXPECT_EQ(lm, r.lmlen) << r.level;
        if (r.ntlen_min == 24)
            EXPECT_EQ(nt, 24u) << r.level;
        else // 48 bytes and the target information: the domain DOM and the server FAKESRV
            EXPECT_EQ(nt, 48u + (4 + 2 * 3) + (4 + 2 * 7) + 4) << r.level;
        EXPECT_EQ(ss.substr(61, 24) == ss.substr(85, 24), r.same) << r.level;
        // Client capabilities 0x50: NT SMBs and 32-bit status codes.
        EXPECT_EQ(smbpeer::g16(ss, 55), 0x50u);
        // The user, the domain, the native OS and LAN Manager follow the passwords.
        size_t after = 61 + lm + nt;
        EXPECT_EQ(std::string(ss.c_str() + after), "TUSER");
        EXPECT_EQ(std::string(ss.c_str() + after + 6), "DOM");
    }
}

TEST_F(Redir, BackslashUserSplitsOnceAndEmptyUserIsAnonymous) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint32_t st = 0;
    char pw[] = "x";
    // Only the first backslash separates domain and user: OTHERDOM\bob\x logs on bob\x in
    // OTHERDOM. The domain follows 6 bytes later, after the five characters of the user and their
    // NUL.
    ASSERT_EQ(sessetup(c, "OTHERDOM\\bob\\x", pw, nullptr, 0, nullptr, &st), 0);
    const Bytes &ss = peer().requests.back();
    size_t after = 61 + 24 + 24;
    EXPECT_EQ(std::string(ss.c_str() + after), "bob\\x");
    EXPECT_EQ(std::string(ss.c_str() + after + 6), "OTHERDOM");
    // An empty user name makes an anonymous logon: one byte in the LAN Manager field and nothing
    // in the NT field, although a password was passed.
    ASSERT_EQ(sessetup(c, "", pw, nullptr, 0, "", &st), 0);
    const Bytes &an = peer().requests.back();
    EXPECT_EQ(smbpeer::g16(an, 47), 1u);
    EXPECT_EQ(smbpeer::g16(an, 49), 0u);
}

// ---- Tree connects ----------------------------------------------------------------------------

TEST_F(Redir, TreeConnectInvalidNetworkName) {
    // The same server error, 2/6, is reported differently by share: 3743 for ADMIN$, 2141 for IPC$
    // and the plain 67 for an ordinary share. 2/4 gives the mapped 65.
    S.tcon_err["ADMIN$"] = {2, 6};
    S.tcon_err["IPC$"] = {2, 6};
    S.tcon_err["DATA"] = {2, 6};
    S.tcon_err["DENY"] = {2, 4};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(tcon(c, "ADMIN$", "A:", "", 0, nullptr), 3743);
    // The refusal is remembered on the connection as a flag.
    EXPECT_TRUE(c->flags & UXF_NOADMIN);
    EXPECT_EQ(tcon(c, "\\\\FAKESRV\\IPC$", "IPC", "", 0, nullptr), 2141);
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 67);
    EXPECT_EQ(tcon(c, "DENY", "A:", "", 0, nullptr), 65);
    EXPECT_EQ(ipclink(c), 2141);
    EXPECT_GE(c->fd, 0); // SMB errors leave the session
}

TEST_F(Redir, IpclinkConnectsIpcAndTriesAdminOnce) {
    S.tcon_err["ADMIN$"] = {2, 6};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(ipclink(c), 0);
    EXPECT_TRUE(c->flags & UXF_IPC);
    size_t n = smbpeer::count_cmd(0x75);
    // One tree connect for IPC$ and one for ADMIN$. The refused ADMIN$ does not make the call
    // fail, and a second call sends neither of them again.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ipclink(c), 0);
    EXPECT_EQ(smbpeer::count_cmd(0x75), n);
}

// ---- Response checks ------------------------------------------------------------------------

TEST_F(Redir, ShortOrForeignResponseClosesTheSession) {
    // A response needs at least 35 bytes: header 32, word count 1 and byte count 2. The first row
    // is one byte short of that, the second is long enough but starts with the wrong signature
    // byte.
    struct Row {
        const char *what;
        Bytes answer;
    } rows[] = {
        {"34 bytes", Bytes("\xffSMB", 4) + Bytes(30, '\0')},
        {"not SMB", Bytes("\xfeSMB", 4) + Bytes(60, '\0')},
    };
    for (auto &r : rows) {
        uxkillconns(3);
        peer().handler = standard;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
        Bytes a = r.answer;
        peer().handler = [a](const Bytes &) { return std::vector<Bytes>{a}; };
        int closes = peer().closes;
        // A broken response is not treated as an SMB error: the call gives 59 and closes the
        // session, exactly once, since what else may arrive on it can no longer be matched to a
        // request.
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 59) << r.what;
        EXPECT_EQ(c->fd, -1) << r.what;
        EXPECT_EQ(peer().closes, closes + 1) << r.what;
    }
}

TEST_F(Redir, OversizedResponseIsDrainedThenANewSessionWorks) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    peer().piece = 1000;
    peer().handler = [](const Bytes &req) {
        Bytes big = resp(req, {});
        // Pads the response to exactly 1000 bytes more than the transfer buffer holds, and the
        // peer hands it out 1000 bytes at a time, so it cannot be taken in one read. A second
        // message is queued behind it.
        big += Bytes(redir::BigBufSize + 1000 - big.size(), 'z');
        return std::vector<Bytes>{big, resp(req, {0xFF, 0, 0})};
    };
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 59);
    EXPECT_EQ(c->fd, -1);
    EXPECT_TRUE(peer().pending.empty()); // nothing of it is left for the next exchange
    peer().handler = standard;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint16_t tid = 0;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, &tid), 0);
    EXPECT_EQ(tid, 7u);
}

TEST_F(Redir, ResponsesInPiecesAreJoined) {
    // Seven bytes per read cut even the 32-byte header, so the receiver must keep reading until a
    // message is complete.
    peer().piece = 7;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint16_t tid = 0;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, &tid), 0);
    EXPECT_EQ(tid, 7u);
}

TEST_F(Redir, TruncatedNegotiateIsRefused) {
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x72) {
            Bytes m = smbpeer::nego_nt(req, 3, 1, "12345678");
            // Byte 66 is the key length, the last byte of the 17 words. The byte count follows at
            // 67 and the key at 69, so a key of 8 bytes would need 77 bytes; cut to 70, only one
            // of them is left.
            m[66] = 8;
            m.resize(70); // the key runs past the end
            return std::vector<Bytes>{m};
        }
        return standard(req);
    };
    uxconn *c = nullptr;
    EXPECT_EQ(newsrv("FAKESRV", &c, nullptr), 53); // 59 on a negotiate is reported as 53
    EXPECT_EQ(c->fd, -1);
}

// ---- Signing --------------------------------------------------------------------------------

TEST_F(Redir, SignedExchangesAndAWrongSignature) {
    for (const char *level : {"0", "2", "3"}) {
        // The old connection is removed while S.sign is off, and S.sign stays off through the
        // negotiate and the logon, because the key for this session is not known to the server
        // side before the session setup has been seen.
        uxkillconns(3);
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, level);
        S.mode = 0x03 | 0x04 | 0x08;
        S.sign = false;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0) << level;
        ASSERT_EQ(c->sign_active, 1) << level;
        EXPECT_EQ(c->sign_required, 1);
        // The session setup is the last request recorded, since newsrv connects no tree here. Bit
        // 4 of the second flags field marks it as signed.
        const Bytes &ss = peer().requests.back();
        EXPECT_EQ(smbpeer::g16(ss, 10) & 4, 4u);
        unsigned lm = smbpeer::g16(ss, 47), nt = smbpeer::g16(ss, 49);
        // The server's MAC key: the session key and the NT response of the setup.
        if (S.mac)
            lmfree(S.mac);
        S.mac = nullptr;
        uint32_t seq = 0;
        BOOLEAN act = 0;
        // Builds the server's context from the connection's session key and the NT response just
        // sent, which follows the LAN Manager response at 61 + lm. Its length varies with the
        // level: 24 bytes at levels 0 and 2, more at level 3.
        ASSERT_EQ(SystemFunction034(c->sesskey, (const unsigned char *)ss.data() + 61 + lm, nt,
                                    &seq, &act, &S.mac),
                  0u);
        // The session setup itself was signed with sequence 0.
        Bytes q = ss;
        EXPECT_TRUE(SystemFunction036(0, S.mac, (unsigned char *)&q[0], (unsigned)q.size()));
        S.sign = true;
        S.seq = 2;
        S.bad_request_signatures = 0;
        // Two exchanges in a row use numbers 2 and 4 for the requests. A redirector that did not
        // advance its counter would pass the first and fail the second.
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 0) << level;
        EXPECT_EQ(tcon(c, "MORE", "A:", "", 0, nullptr), 0) << level;
        EXPECT_EQ(S.bad_request_signatures, 0) << level;
        S.corrupt_next = true;
        // A response with a wrong signature gives 1380, a status of its own that differs from the
        // 59 of a malformed message.
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 1380) << level;
        S.sign = false;
    }
}

TEST_F(Redir, LanManagerKeySeedsTheMacWhenTheResponseSaysSo) {
    S.mode = 0x07;
    // With action 2 the MAC key comes from the LAN Manager response, 24 bytes at 61, instead of
    // the NT response at 85. The test builds its context from the former and expects the
    // redirector's signatures to agree.
    S.action = 2;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    const Bytes &ss = peer().requests.back();
    MD5_CTX *lmctx = nullptr;
    uint32_t seq = 0;
    BOOLEAN act = 0;
    ASSERT_EQ(SystemFunction034(c->sesskey, (const unsigned char *)ss.data() + 61, 24, &seq, &act,
                                &lmctx),
              0u);
    S.mac = lmctx;
    S.sign = true;
    S.seq = 2;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 0);
    EXPECT_EQ(S.bad_request_signatures, 0);
    EXPECT_EQ(c->action, 2u);
}

TEST_F(Redir, GuestLogonStartsNoSigning) {
    S.mode = 0x07;
    // A guest logon gives no common key derived from the password, so the connection stays
    // unsigned although the server offers signing.
    S.action = 1;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(c->sign_active, 0);
    EXPECT_TRUE(c->flags & UXF_GUEST);
}

// ---- Validation calls ----------------------------------------------------------------------

TEST_F(Redir, UserValidation) {
    // Starts at 9, a value the call does not give here, so that both expected results, 2 and 1,
    // must really have been written.
    uint16_t priv = 9;
    char user[] = "tuser";
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "pw", &priv), 0);
    EXPECT_EQ(priv, 2);
    EXPECT_STREQ(user, "TUSER");
    // The privilege depends on ADMIN$: 2 when the tree connect works, 1 when it is refused. The
    // refusal itself is no error, and the call still returns 0.
    S.tcon_err["ADMIN$"] = {2, 4};
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "pw", &priv), 0);
    EXPECT_EQ(priv, 1);
    EXPECT_EQ(peer().open, 0); // every temporary session is closed
    EXPECT_EQ(SNetUserValidate("\\\\ABCDEFGHIJKLMNOP", user, "pw", &priv), 2351);
    char none[] = "";
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", none, "pw", &priv), 2202);
    peer().handler = [](const Bytes &req) {
        // The general mapping turns 2/2 into 86; the validation call reports a refused logon as 5
        // instead.
        if (smbpeer::cmd(req) == 0x73)
            return std::vector<Bytes>{resp(req, {}, "", 2, 2)};
        return standard(req);
    };
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "bad", &priv), 5);
    // The NT status of a refused NT logon, and the LAN Manager form's fixed answers.
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x73) {
            Bytes r = resp(req, {});
            // Marks the answer as carrying an NT status, which I_NetUserCheck must return as it
            // is.
            smbpeer::p16(r, 10, 0x4000);
            smbpeer::p32(r, 5, 0xC000006D);
            return std::vector<Bytes>{r};
        }
        return standard(req);
    };
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "bad"), 0xC000006Du);
    // A LAN Manager server sends only class and code, so the status has to be chosen by the
    // redirector: 2/2 at the session setup becomes 0xC000006D as well.
    S.dialects = {"LANMAN1.0"};
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x73)
            return std::vector<Bytes>{resp(req, {}, "", 2, 2)};
        return standard(req);
    };
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "bad"), 0xC000006Du);
    peer().handler = standard;
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "good"), 0u);
    peer().refuse = true;
    // When no connection can be made, the result is an RPC-style status, distinct from a refused
    // logon.
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "good"), 0xC0020017u);
    EXPECT_EQ(peer().open, 0);
}

// ---- Paths, drives and redirections ------------------------------------------------------

TEST_F(Redir, PathfixJoinsAndNormalises) {
    ASSERT_EQ(initredir(), 0);
    // Only the current directory is filled in; the rest is zero. Both an upper-case directory with
    // backslashes and a local one are joined with paths that use either separator.
    useent e = {};
    char dir[] = "\\A\\B";
    e.curdir = dir;
    char local[] = "\\USR\\TMP";
    useent l = {};
    l.curdir = local;
    // The separator also decides the case: with a backslash the result is upper case, with a slash
    // lower case. "..\x" in \A\B gives \A\X, a leading slash drops the current directory, repeated
    // and trailing separators vanish, and ".." at the root stays at the root.
    struct Row {
        useent *e;
        const char *path;
        char sep;
        const char *want;
    } rows[] = {
        {&e, "..\\x", '\\', "\\A\\X"},
        {&l, "sub/./f", '/', "/usr/tmp/sub/f"},
        {&e, "..\\..\\..\\..\\y", '\\', "\\Y"},
        {&e, "/abs//p/", '\\', "\\ABS\\P"},
        {&e, "c\\d\\..", '\\', "\\A\\B\\C"},
        {&e, ".", '\\', "\\A\\B"},
        {&e, "\\", '\\', "\\"},
        {&e, "..\\..", '\\', "\\"},
        {&l, "Mixed\\Case", '/', "/usr/tmp/mixed/case"},
    };
    for (auto &r : rows) {
        char out[PATHFIX_SIZE];
        ASSERT_EQ(pathfix(r.e, r.path, out, r.sep), 0) << r.path;
        EXPECT_STREQ(out, r.want) << r.path;
    }
    // A result that does not fit gives error 3. Cutting it would name a different file.
    std::string big(1100, 'a');
    char out[PATHFIX_SIZE];
    EXPECT_EQ(pathfix(&e, big.c_str(), out, '\\'), 3); // never cut
}

// Fills a request for NetUseAdd. The remote name is stored as a pointer, so the caller's string
// must live as long as the structure is used; the device name is copied and cut to its field.
use_info_1 use(const char *local, const char *remote, int type = USE_DISK) {
    use_info_1 u = {};
    snprintf(u.ui1_local, sizeof u.ui1_local, "%s", local);
    u.ui1_remote = const_cast<char *>(remote);
    u.ui1_password = const_cast<char *>("");
    u.ui1_asg_type = (int16_t)type;
    return u;
}

TEST_F(Redir, UsesAddDeleteEnumAndInfo) {
    use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
    // One byte less than the structure gives 2123, and level 0 is not accepted with 124. Both are
    // refused before the valid call that follows, so that one must still find D: free.
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d - 1), 2123);
    EXPECT_EQ(NetUseAdd(nullptr, 0, (char *)&d, sizeof d), 124);
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
    // A second use of a device already taken gives 2252, even with the same remote name.
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 2252);
    use_info_1 c = use("C:", "\\\\FAKESRV\\DATA");
    // C: is the local drive and cannot be redirected. The calls after the printer each break one
    // more rule: LPT9: is no valid device, a password of 9 characters is over the limit, and 7 is
    // no known type.
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&c, sizeof c), 2405);
    use_info_1 p = use("LPT1:", "\\\\FAKESRV\\PRN", USE_SPOOL);
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&p, sizeof p), 0);
    use_info_1 bad = use("LPT9:", "\\\\FAKESRV\\PRN", USE_SPOOL);
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&bad, sizeof bad), 87);
    use_info_1 longpw = use("E:", "\\\\FAKESRV\\X");
    longpw.ui1_password = const_cast<char *>("123456789");
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&longpw, sizeof longpw), 2203);
    use_info_1 kind = use("E:", "\\\\FAKESRV\\X", 7);
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&kind, sizeof kind), 66);

    use_info_1 info = {};
    uint16_t avail = 0;
    ASSERT_EQ(NetUseGetInfo(nullptr, "LPT1:", 1, (char *)&info, sizeof info, &avail), 0);
    EXPECT_STREQ(info.ui1_local, "LPT1:");
    EXPECT_STREQ(info.ui1_remote, "\\\\FAKESRV\\PRN");
    EXPECT_EQ(info.ui1_asg_type, 1);
    EXPECT_EQ(info.ui1_status, 0);
    EXPECT_EQ(NetUseGetInfo(nullptr, "E:", 1, (char *)&info, sizeof info, &avail), 2250);

    char buf[sizeof(use_info_1) * 2];
    uint16_t rd = 0, total = 0;
    // A buffer one byte short of an entry returns 234 with nothing read, but still the total of 2,
    // so a caller can size its next attempt.
    EXPECT_EQ(NetUseEnum(nullptr, 1, buf, sizeof(use_info_1) - 1, &rd, &total), 234);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(NetUseEnum(nullptr, 1, buf, sizeof buf, &rd, &total), 0);
    EXPECT_EQ(rd, 2);
    // Drives are listed before printers.
    EXPECT_STREQ(((use_info_1 *)buf)[0].ui1_local, "D:");
    EXPECT_STREQ(((use_info_1 *)buf)[1].ui1_local, "LPT1:");
    remote_apis.clear();
    // A server name sends the call to the remote API, so the stub's 2142 comes back and the number
    // 65 is recorded.
    EXPECT_EQ(NetUseEnum("\\\\OTHER", 1, buf, sizeof buf, &rd, &total), 2142);
    ASSERT_EQ(remote_apis.size(), 1u);
    EXPECT_EQ(remote_apis[0], 65u);

    // Deleting accepts no server name here, and the error tells the local drive C: (2404) from a
    // device without a use (2250).
    EXPECT_EQ(NetUseDel("\\\\X", "d:", 0), 2351);
    EXPECT_EQ(NetUseDel(nullptr, "C:", 0), 2404);
    EXPECT_EQ(NetUseDel(nullptr, "E:", 0), 2250);
    size_t tdis = smbpeer::count_cmd(0x71);
    EXPECT_EQ(NetUseDel(nullptr, "d:", 0), 0); // the same entry as D:
    // One TREE_DISCONNECT for the drive alone. D: and LPT1: share one session, which is counted by
    // its uses and closed with the last of them.
    EXPECT_EQ(smbpeer::count_cmd(0x71), tdis + 1);
    EXPECT_GE(peer().open, 1); // the printer still uses the session
    EXPECT_EQ(NetUseDel(nullptr, "LPT1:", 0), 0);
    EXPECT_EQ(peer().open, 0); // use count 0: the session is closed
}

// A server that signs: each session starts unsigned at its negotiate, and the key of each
// session setup (session key and NT response) signs what follows it.
std::vector<Bytes> signing_server(const Bytes &req) {
    unsigned c = smbpeer::cmd(req);
    // Signing goes off before the request is handled, because a negotiate opens a new session
    // whose key does not exist yet.
    if (c == 0x72)
        S.sign = false;
    std::vector<Bytes> out = standard(req);
    // Runs after the setup was answered, so that answer itself goes out unsigned. The session key
    // is read from the head of the redirector's server list, which works because the test uses a
    // single server.
    if (c == 0x73 && redir::servers) {
        unsigned lm = smbpeer::g16(req, 47), nt = smbpeer::g16(req, 49);
        uint32_t seq = 0;
        BOOLEAN act = 0;
        SystemFunction034(redir::servers->sesskey, (const unsigned char *)req.data() + 61 + lm, nt,
                          &seq, &act, &S.mac);
        S.sign = true;
        S.seq = 2;
    }
    return out;
}

TEST_F(Redir, SigningEndsWithItsSession) {
    // The session ends when its last use goes, or dies under a use; the next one is negotiated
    // unsigned, logs on from user id 0 and signs from its own key.
    for (bool dies : {false, true}) {
        uxkillconns(3);
        smbpeer::reset();
        // Must come before the new Script, whose null pointer would replace the only reference to
        // the context.
        if (S.mac)
            lmfree(S.mac);
        S = Script();
        S.mode = 0x03 | 0x04 | 0x08;
        peer().handler = signing_server;
        use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
        ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0) << dies;
        uxconn *c = redir::servers;
        ASSERT_TRUE(c && c->sign_active) << dies;
        uint16_t olduid = c->uid;
        EXPECT_NE(olduid, 0u);
        size_t first = peer().requests.size();
        if (dies) {
            // The peer reports the session as dead, so newsrv has to notice it, connect again and
            // restore the tree connect of D:. In the other case the session ends because its only
            // use is deleted.
            peer().dead = true;
            ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0); // rebuilt, D: connected again
            peer().dead = false;
        } else {
            ASSERT_EQ(NetUseDel(nullptr, "D:", 0), 0);
            EXPECT_EQ(peer().open, 0);
            // The connection record outlives its session, so the test can look at it here; its
            // signing state must be gone with the session.
            EXPECT_EQ(c->sign_active, 0);
            ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
        }
        EXPECT_EQ(c->sign_active, 1) << dies;
        EXPECT_EQ(S.bad_request_signatures, 0) << dies;
        std::vector<Bytes> again(peer().requests.begin() + (long)first, peer().requests.end());
        ASSERT_GE(again.size(), 3u) << dies;
        size_t at = 0;
        // Skips what belonged to the old session, such as its disconnects. The request after the
        // negotiate must be the new session setup.
        while (at < again.size() && smbpeer::cmd(again[at]) != 0x72)
            at++;
        ASSERT_LT(at + 1, again.size()) << dies;
        // Bytes 14 to 21 are the signature field; zeros there show that the old key was not used
        // on the new session. The user id at 28 must likewise be 0 rather than the old one.
        EXPECT_EQ(again[at].substr(14, 8), Bytes(8, '\0')) << dies; // the negotiate is unsigned
        EXPECT_EQ(smbpeer::cmd(again[at + 1]), 0x73u);
        EXPECT_EQ(smbpeer::g16(again[at + 1], 28), 0u) << dies; // a new logon, not the old uid
        uint16_t h = 0;
        // An open and a close afterwards let the server check two more signatures made with the
        // new key.
        EXPECT_EQ(openX("D:\\f.txt", &h, 0, 0x11, 2, nullptr, nullptr, 0), 0) << dies;
        EXPECT_EQ(closeX(h), 0) << dies;
        EXPECT_EQ(S.bad_request_signatures, 0) << dies;
    }
}

// A wait for a named pipe: one TRANSACTION on the server's IPC$ with the wait function, the
// pipe's name and the time-out, through a handle of its own that is given back every time.
TEST_F(Redir, WaitNamedPipe) {
    std::vector<Bytes> waits;
    unsigned busy = 0; // the server's answer: 0 the pipe is free, else this DOS error
    peer().handler = [&](const Bytes &req) -> std::vector<Bytes> {
        if (smbpeer::cmd(req) != 0x25)
            return standard(req);
        waits.push_back(req);
        if (busy)
            return {resp(req, {}, "", 1, busy)};
        // Ten zero words are a successful TRANSACTION response without parameters or data.
        return {resp(req, std::vector<unsigned>(10, 0))};
    };
    // A name without a server goes to TESTSRV, the configured listen name. Slashes are accepted,
    // "a/../b" is reduced to B, and the server's 231 and 230 come back unchanged. Names outside
    // \PIPE, or on a drive, give 3 without any traffic.
    struct Row {
        const char *name;
        unsigned busy;
        int rc;
        const char *server; // the called name; null: nothing sent
        const char *pipe;
    } rows[] = {
        {"\\PIPE\\sql\\query", 0, 0, "TESTSRV", "\\PIPE\\SQL\\QUERY"},
        {"\\\\FAKESRV\\PIPE\\lanman", 0, 0, "FAKESRV", "\\PIPE\\LANMAN"},
        {"//FAKESRV/PIPE/a/../b", 0, 0, "FAKESRV", "\\PIPE\\B"},
        {"\\\\FAKESRV\\PIPE\\busy", 231, 231, "FAKESRV", "\\PIPE\\BUSY"},
        {"\\\\FAKESRV\\PIPE\\none", 230, 230, "FAKESRV", "\\PIPE\\NONE"},
        {"\\\\FAKESRV\\DATA\\file", 0, 3, nullptr, nullptr},
        {"D:\\PIPE\\x", 0, 3, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        busy = r.busy;
        waits.clear();
        peer().called.clear();
        int closes = peer().closes;
        // The four bytes of the time-out all differ, so a swapped or dropped half would be seen in
        // the request.
        EXPECT_EQ(waitnmpipe(r.name, 0x01020304), r.rc) << r.name;
        if (!r.server) {
            EXPECT_TRUE(waits.empty() && peer().called.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(waits.size(), 1u) << r.name;
        const Bytes &q = waits[0];
        // Sixteen words: fourteen fixed ones and two setup words, the first being the wait
        // function 0x53 at 61. The byte count is at 65 and the pipe name starts at 67.
        EXPECT_EQ((unsigned char)q[32], 16u) << r.name;
        EXPECT_EQ(smbpeer::g16(q, 45) | smbpeer::g16(q, 47) << 16, 0x01020304u) << r.name;
        EXPECT_EQ((unsigned char)q[59], 2u) << r.name; // two setup words
        EXPECT_EQ(smbpeer::g16(q, 61), 0x53u) << r.name;
        EXPECT_EQ(std::string(q.c_str() + 67), r.pipe) << r.name;
        // The list is empty when an existing session was reused, as for the later FAKESRV rows, so
        // the called name is compared only after a new connection.
        if (!peer().called.empty()) {
            EXPECT_EQ(peer().called.back().substr(0, strlen(r.server)), r.server) << r.name;
        }
        EXPECT_EQ(peer().closes, closes) << r.name; // a busy or missing pipe leaves the session
    }
    // The IPC$ use is made once and reused.
    size_t tcons = 0;
    for (const Bytes &q : peer().requests)
        tcons += smbpeer::cmd(q) == 0x75 && share_of(q) == "IPC$";
    EXPECT_EQ(tcons, 2u); // TESTSRV's and FAKESRV's
    // The handle is given back: more waits than handles, then every handle for files.
    busy = 0;
    // Five rounds more than there are handles would run out if a wait kept its handle. Afterwards
    // each handle can still be taken by a file, and a wait then fails with 4, which shows that it
    // needs one for itself.
    for (int i = 0; i < NHANDLES + 5; i++)
        ASSERT_EQ(waitnmpipe("\\\\FAKESRV\\PIPE\\x", 0), 0) << i;
    use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
    std::vector<uint16_t> hs(NHANDLES);
    for (auto &h : hs)
        ASSERT_EQ(openX("D:\\f", &h, 0, 0x11, 2, nullptr, nullptr, 0), 0);
    EXPECT_EQ(waitnmpipe("\\\\FAKESRV\\PIPE\\x", 0), 4); // no handle free
    for (auto h : hs)
        EXPECT_EQ(closeX(h), 0);
}

// True when a thread other than the caller cannot take the lock (its holder may take it again).
bool held_for_others(pthread_mutex_t *m) {
    int r = 0;
    // A separate thread is needed because trylock by the owner of a recursive mutex succeeds. The
    // thread is joined before r is read, and a lock it did get is released by the same thread.
    std::thread([&] {
        r = pthread_mutex_trylock(m);
        if (r == 0)
            pthread_mutex_unlock(m);
    }).join();
    return r == EBUSY;
}

// A process that declared itself threaded before the session gets a mutex per connection,
// held while a request goes out and free after the exchange, also after a failed send; an
// unthreaded process gets none.
TEST_F(Redir, ThreadedProcessLocksTheSessionWhileSending) {
    // The destructor resets the flag even when a failed ASSERT leaves the test early; otherwise
    // later tests would run as a threaded process.
    struct Threaded {
        Threaded() { SetUseThread(1); }
        ~Threaded() { SetUseThread(0); }
    };
    int sends = 0, held = 0;
    peer().handler = [&](const Bytes &req) {
        uxconn *k = redir::servers;
        // The handler is called while a request is being sent, so the lock can be examined at that
        // moment. Connections without a mutex are not counted, which keeps held and sends
        // comparable.
        if (k && k->lock_init) {
            sends++;
            if (held_for_others(&k->lock))
                held++;
        }
        return standard(req);
    };
    {
        Threaded t;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
        ASSERT_EQ(c->lock_init, 1);
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 0);
        EXPECT_EQ(tcon(c, "MORE", "A:", "", 0, nullptr), 0);
        EXPECT_GE(sends, 3); // the session setup and the two tree connects
        EXPECT_EQ(held, sends);
        EXPECT_FALSE(held_for_others(&c->lock));
        // Makes sending the tree connect fail. The error path has to close the session and release
        // the mutex too, or the next request would wait for ever.
        peer().send_fail_on = 0x75;
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 59);
        EXPECT_LT(c->fd, 0);
        EXPECT_FALSE(held_for_others(&c->lock));
        peer().send_fail_on = -1;
        // Removes the record while the process is still threaded, so that the newsrv below builds
        // a new one, which then has no mutex.
        EXPECT_EQ(uxkillconns(3), 0);
    }
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(c->lock_init, 0);
}

TEST_F(Redir, DrivesAndCurrentDirectories) {
    ASSERT_EQ(initredir(), 0);
    // Neither drive 0 nor D: can be selected, as D: has no use yet; 15 is the answer for both.
    EXPECT_EQ(DosSelectDisk(0), 15);
    EXPECT_EQ(DosSelectDisk(4), 15);
    uint16_t drive = 0;
    uint32_t map = 0;
    DosQCurDisk(&drive, &map);
    EXPECT_EQ(drive, 3);
    // The map has one bit per drive with A: as bit 0, so C: alone is bit 2.
    EXPECT_EQ(map, 1u << 2);
    use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
    ASSERT_EQ(DosSelectDisk(4), 0);
    size_t chk = smbpeer::count_cmd(0x10);
    ASSERT_EQ(DosChDir("sub\\dir", 0), 0);
    // A remote directory is not taken on trust: the server is asked once with CHECK_DIRECTORY
    // before the current directory changes.
    EXPECT_EQ(smbpeer::count_cmd(0x10), chk + 1); // through CHECK_DIRECTORY
    char buf[64];
    uint16_t len = 9; // "\SUB\DIR" is 8: the buffer must be longer
    EXPECT_EQ(DosQCurDir(0, buf, &len), 0);
    EXPECT_STREQ(buf, "\\SUB\\DIR");
    len = 8;
    EXPECT_EQ(DosQCurDir(4, buf, &len), 111);
    EXPECT_EQ(DosChDir("1:\\x", 0), 3);
    // At force 0 the current drive cannot be deleted, and uxkillconns refuses it even at 2.
    // NetUseDel with force 1 does delete it, and the current drive falls back to C:.
    EXPECT_EQ(NetUseDel(nullptr, "D:", 0), 2404); // the current drive
    EXPECT_EQ(uxkillconns(2), 2402);
    EXPECT_EQ(uxkillconns(4), 87);
    EXPECT_EQ(NetUseDel(nullptr, "D:", 1), 0);
    DosQCurDisk(&drive, &map);
    EXPECT_EQ(drive, 3);
}

TEST_F(Redir, ForceLevels) {
    ASSERT_EQ(initredir(), 0);
    // The levels build on each other: 0 passes only without uses, 1 accepts uses without open
    // files, 2 also open files, and 3 also a current drive that is remote.
    EXPECT_EQ(force_ok(0), 1);
    use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
    EXPECT_EQ(force_ok(0), 0);
    EXPECT_EQ(force_ok(1), 1);
    uint16_t h = 0, act = 0;
    ASSERT_EQ(openX("D:\\f.txt", &h, 0, 1, 2, &act, nullptr, 0), 0);
    EXPECT_EQ(force_ok(1), 0);
    EXPECT_EQ(uxkillconns(1), 2402);
    EXPECT_EQ(NetUseDel(nullptr, "D:", 1), 2401); // open files need force 2
    EXPECT_EQ(force_ok(2), 1);
    ASSERT_EQ(DosSelectDisk(4), 0);
    EXPECT_EQ(force_ok(2), 0);
    EXPECT_EQ(force_ok(3), 1);
    EXPECT_EQ(uxkillconns(3), 0);
    // uxkillconns(3) released the handle together with the connection, so the number is unknown
    // now.
    EXPECT_EQ(closeX(h), 6); // a remote handle after uxkillconns
}

// ---- Files ----------------------------------------------------------------------------------

int diskuse_nsearch() {
    // Index 3 is D:, counting from A: as 0. The field counts the searches open on that drive.
    return redir::diskuse[3].nsearch;
}

// Adds a use of D: and one open remote file to the base fixture. The base SetUp has to run first,
// as it resets the server that these calls talk to.
class Files : public Redir {
protected:
    uint16_t h = 0;
    void SetUp() override {
        Redir::SetUp();
        use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
        ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
        uint16_t act = 0;
        // Open function 0x11 opens an existing file and creates a missing one; the server reports
        // action 1, opened.
        ASSERT_EQ(openX("D:\\dir\\f.txt", &h, 0, 0x11, 2, &act, nullptr, 0), 0);
        EXPECT_EQ(act, 1);
        EXPECT_GE(h, HANDLE_BASE);
    }
};

TEST_F(Files, WriteAndReadInPiecesRawWithoutSigning) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    // 63 bytes of the server's buffer are kept for what precedes the data. With 16644 a piece is
    // 16581 bytes, and three pieces and 100 bytes make 49843, sent in four requests.
    uint32_t piece = c->srvmaxbuf - 63u;
    std::string data(3 * piece + 100, 'x');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7);
    uint32_t n = 0;
    size_t writes = smbpeer::count_cmd(0x2F);
    ASSERT_EQ(writeX(h, data.data(), (uint32_t)data.size(), &n), 0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(smbpeer::count_cmd(0x2F), writes + 4);
    EXPECT_EQ(S.file, data);
    EXPECT_EQ(writeX(h, data.data(), 0, &n), 0);
    EXPECT_EQ(smbpeer::count_cmd(0x2F), writes + 4); // nothing sent for 0 bytes
    uint32_t pos = 0;
    // Origin 2 counts from the end, so the size has to be asked from the server; the next call
    // shows that a position before the start is refused with 131.
    ASSERT_EQ(DosChgFilePtr(h, 0, 2, &pos), 0);
    EXPECT_EQ(pos, data.size());
    EXPECT_EQ(DosChgFilePtr(h, -1, 0, &pos), 131);
    ASSERT_EQ(DosChgFilePtr(h, 0, 0, &pos), 0);
    std::string back(data.size(), '\0');
    ASSERT_EQ(readX(h, &back[0], (uint32_t)back.size(), &n, nullptr), 0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(back, data);
    // An unsigned session to a server with raw mode reads everything in one READ_RAW, without the
    // division that writes need.
    EXPECT_EQ(smbpeer::count_cmd(0x1A), 1u); // one READ_RAW
    EXPECT_EQ(smbpeer::count_cmd(0x2E), 0u);
}

TEST_F(Files, ReadAndxWhenSigned) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    S.file = std::string(2 * (c->maxbuf - 63u) + 5, 'q');
    // Signing is switched on by hand, with a MAC context of a zero key, to make the redirector
    // avoid READ_RAW. The old context is kept and put back at the end, so that TearDown closes an
    // ordinary unsigned connection.
    c->sign_active = 1; // as after a signed logon; the peer does not check here
    MD5_CTX *keep = c->mac;
    uint32_t seq = 0;
    BOOLEAN act = 0;
    unsigned char key[16] = {};
    SystemFunction034(key, key, 16, &seq, &act, &c->mac);
    S.mac = nullptr;
    std::string back(S.file.size(), '\0');
    uint32_t n = 0;
    // Responses are unsigned here: the first is refused, which shows each piece is checked.
    EXPECT_EQ(readX(h, &back[0], (uint32_t)back.size(), &n, nullptr), 1380);
    EXPECT_EQ(smbpeer::count_cmd(0x1A), 0u);
    EXPECT_EQ(smbpeer::count_cmd(0x2E), 1u);
    lmfree(c->mac);
    c->mac = keep;
    c->sign_active = 0;
}

// Where the server takes large reads (capability 0x4000) one READ_ANDX asks up to 60 KiB, as a
// signed session reads no raw blocks; elsewhere each asks a buffer's worth.
TEST_F(Redir, ReadAndxPiecesByTheServersCapabilities) {
    // Neither capability value contains 0x01, so raw reads are out and the count of READ_ANDX
    // requests shows the piece size directly.
    struct {
        uint32_t caps;
        const char *drive, *path;
    } cases[] = {{0x0, "D:", "D:\\dir\\f.txt"}, {0x4000, "E:", "E:\\dir\\f.txt"}};
    for (auto &k : cases) {
        uxkillconns(3);
        smbpeer::reset();
        peer().handler = standard;
        S.caps = k.caps;
        S.file.resize(150000);
        // The term i / 251 breaks the 256-byte period of i * 13, so pieces joined at a wrong
        // offset would not compare equal by chance.
        for (size_t i = 0; i < S.file.size(); i++)
            S.file[i] = (char)(i * 13 + i / 251);
        use_info_1 d = use(k.drive, "\\\\FAKESRV\\DATA");
        ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
        uint16_t h = 0, act = 0;
        ASSERT_EQ(openX(k.path, &h, 0, 0x11, 2, &act, nullptr, 0), 0);
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
        EXPECT_EQ((c->dialect & UXD_LARGEREAD) != 0, k.caps != 0);
        // With large reads a piece is 61440 bytes and the 150000 bytes need three requests;
        // otherwise a piece is what fits the redirector's own buffer.
        size_t piece = k.caps ? 60 * 1024 : c->maxbuf - 63u;
        std::string back(S.file.size(), '\0');
        uint32_t n = 0;
        ASSERT_EQ(readX(h, &back[0], (uint32_t)back.size(), &n, nullptr), 0) << k.caps;
        EXPECT_EQ(n, back.size());
        EXPECT_TRUE(back == S.file) << k.caps;
        EXPECT_EQ(smbpeer::count_cmd(0x2E), (S.file.size() + piece - 1) / piece) << k.caps;
    }
}

TEST_F(Files, HandlesDupCloseAndStale) {
    // Numbers that belong to no open handle give 6.
    EXPECT_EQ(closeX(4999), 6);
    EXPECT_EQ(closeX(5019), 6);
    uint16_t d = 0;
    ASSERT_EQ(uxduphandle(h, &d), 0);
    size_t closes = smbpeer::count_cmd(0x04);
    // The duplicate shares the file with h. Closing it frees only its own handle; the CLOSE goes
    // to the server with the original.
    EXPECT_EQ(closeX(d), 0);
    EXPECT_EQ(smbpeer::count_cmd(0x04), closes); // a copy closes nothing
    EXPECT_EQ(closeX(h), 0);
    EXPECT_EQ(smbpeer::count_cmd(0x04), closes + 1);
    uint16_t act;
    ASSERT_EQ(openX("D:\\f.txt", &h, 0, 1, 2, &act, nullptr, 0), 0);
    // A close the server drops: the exchange's failure, and the handle is free.
    peer().handler = [](const Bytes &req) {
        return smbpeer::cmd(req) == 0x04 ? std::vector<Bytes>{} : standard(req);
    };
    // The failed exchange is reported as 59, but the handle is released all the same, so a second
    // close finds nothing and gives 6.
    peer().send_fail_on = 0x04;
    EXPECT_EQ(closeX(h), 59);
    EXPECT_EQ(closeX(h), 6);
    peer().send_fail_on = -1;
    peer().handler = standard;
    // A rebuilt session makes older handles stale.
    ASSERT_EQ(openX("D:\\f.txt", &h, 0, 1, 2, &act, nullptr, 0), 0);
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    // Ends the session beneath the open file. The rebuilt session does not know the old fid, so
    // reading gives 55, while closing still succeeds and frees the handle.
    ux_nbclose(c);
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint32_t n;
    char b[4];
    EXPECT_EQ(readX(h, b, 4, &n, nullptr), 55);
    EXPECT_EQ(closeX(h), 0);
}

TEST_F(Files, InfoBufferAndSessionKey) {
    char buf[24];
    // Level 1 needs 24 bytes, so 23 give 234. Level 2 is not supported and gives 124 even with
    // enough room.
    EXPECT_EQ(DosQFileInfo(h, 1, buf, 23), 234);
    EXPECT_EQ(DosQFileInfo(h, 2, buf, 24), 124);
    EXPECT_EQ(_ux_UserSessionKey(4000), nullptr);
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    // Level 0: recomputed from the stored password: the NT one-way form's session key.
    unsigned char *k = _ux_UserSessionKey(h);
    ASSERT_NE(k, nullptr);
    MBSCHAR_STRING pw;
    RtlInitMbsCharString(&pw, "Secret1");
    BOOLEAN ntp, lmp;
    unsigned char nt[16], lm[16], want[16];
    ASSERT_EQ(ComputeOwfPasswords(&pw, &ntp, nt, &lmp, lm), 0u);
    // Hashes the NT one-way form of the password once more; the result is the session key of an NT
    // logon, which the redirector must have derived by itself.
    SystemFunction011(nt, want);
    EXPECT_EQ(memcmp(k, want, 16), 0);
    // With the LAN Manager key in use the session key is the first 8 bytes of the LAN Manager form
    // followed by eight zero bytes.
    c->action = 2;
    k = _ux_UserSessionKey(h);
    unsigned char lmkey[16] = {};
    memcpy(lmkey, lm, 8);
    EXPECT_EQ(memcmp(k, lmkey, 16), 0);
    Ini_kadd(INI_LMCOMPATIBILITYLEVEL, "3");
    // From level 3 on the key depends on the logon exchange and cannot be recomputed from the
    // password, so the one stored on the connection is returned, the same pointer.
    EXPECT_EQ(_ux_UserSessionKey(h), c->sesskey);
}

// ---- Transactions ---------------------------------------------------------------------------

// One TRANSACTION response piece: parameters and data at their displacements.
Bytes trans_piece(const Bytes &req, unsigned tp, unsigned td, const Bytes &p, unsigned pd,
                  const Bytes &d, unsigned dd) {
    // Ten words and no pad: 32 + 1 + 20 + 2 = 55 for the parameters, with the data right behind
    // them. pd and dd say where a piece belongs in the whole, tp and td how long the whole is.
    unsigned po = 32 + 1 + 20 + 2;
    unsigned doff = po + (unsigned)p.size();
    return resp(req, {tp, td, 0, (unsigned)p.size(), po, pd, (unsigned)d.size(), doff, dd, 0},
                p + d);
}

TEST_F(Redir, TransactionJoinedInAnyOrderAndHostilePieces) {
    // The server name lacks its two backslashes and is refused with 2351 before any connection.
    EXPECT_EQ(lmtransact("FAKESRV", "\x0d\x00", 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
              2351);
    EXPECT_EQ(peer().connects, 0);
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) != 0x25)
            return standard(req);
        // The last third of the data comes first, then the first third with the second half of the
        // parameters, then the rest. The answer is complete only when 4 parameter and 9 data bytes
        // have arrived, wherever each piece lies.
        return std::vector<Bytes>{trans_piece(req, 4, 9, "", 0, "ghi", 6),
                                  trans_piece(req, 4, 9, "\x01\x02", 2, "abc", 0),
                                  trans_piece(req, 4, 9, Bytes("\x00\x00", 2), 0, "def", 3)};
    };
    char rp[8] = {}, rd[16] = {};
    uint16_t got = 0;
    ASSERT_EQ(
        lmtransact("\\\\FAKESRV", "\x0d\x00", 2, nullptr, 0, rp, sizeof rp, rd, sizeof rd, &got),
        0);
    EXPECT_EQ(got, 9);
    EXPECT_EQ(std::string(rd, 9), "abcdefghi");
    EXPECT_EQ(Bytes(rp, 4), Bytes("\x00\x00\x01\x02", 4));
    const Bytes &tr = peer().requests.back();
    // Fourteen words without setup words put the byte count at 61 and the pipe name at 63.
    EXPECT_EQ(std::string(tr.c_str() + 63), "\\PIPE\\LANMAN");

    // Each answer breaks one bound: data beyond the 16-byte buffer, data beyond the announced
    // total (2 + 2 over 3), a total that rises from 4 to 6 between pieces, an offset outside the
    // message, and 3 words instead of 10.
    struct Row {
        const char *what;
        std::function<std::vector<Bytes>(const Bytes &)> answer;
    } rows[] = {
        {"past the caller's buffer",
         [](const Bytes &r) { return std::vector<Bytes>{trans_piece(r, 0, 20, "", 0, "x", 15)}; }},
        {"past the total",
         [](const Bytes &r) { return std::vector<Bytes>{trans_piece(r, 0, 3, "", 0, "xy", 2)}; }},
        {"totals grow",
         [](const Bytes &r) {
             return std::vector<Bytes>{trans_piece(r, 0, 4, "", 0, "ab", 0),
                                       trans_piece(r, 0, 6, "", 0, "cd", 2)};
         }},
        {"offset outside the message",
         [](const Bytes &r) {
             Bytes m = trans_piece(r, 0, 2, "", 0, "ab", 0);
             // Word 7, at 47, is the offset of the data within the message.
             smbpeer::p16(m, 47, 60000);
             return std::vector<Bytes>{m};
         }},
        {"too few words",
         [](const Bytes &r) {
             return std::vector<Bytes>{resp(r, {1, 2, 3})};
         }},
    };
    for (auto &r : rows) {
        auto a = r.answer;
        peer().handler = [a](const Bytes &req) {
            return smbpeer::cmd(req) == 0x25 ? a(req) : standard(req);
        };
        EXPECT_EQ(lmtransact("\\\\FAKESRV", "\x0d\x00", 2, nullptr, 0, rp, sizeof rp, rd, sizeof rd,
                             &got),
                  59)
            << r.what;
        // A malformed answer ends the session, so each row starts with a new connection made by
        // lmtransact itself.
        EXPECT_EQ(peer().open, 0) << r.what;
    }
}

// Writes go in the largest pieces the server's negotiated buffer takes, also beyond the
// redirector's own receive buffer, and ask write-through only of a file opened with it.
TEST_F(Redir, WritePiecesByTheServersBufferAndWriteThroughByTheOpen) {
    // Bit 0x4000 of the open mode asks for write-through and must appear as bit 0 of the write
    // mode, 3 instead of 2. The pieces follow the server's buffer alone: 200000 bytes take 13
    // requests at 16581 bytes and 4 at 65472.
    struct Row {
        unsigned maxbuf;   // the server's MaxBufferSize
        unsigned openmode; // the caller's open mode
        uint32_t piece;    // data of each full WRITE_ANDX
        unsigned writemode;
    } rows[] = {
        {16644, 0x0002, 16644 - 63, 2},
        {65535, 0x4002, 65535 - 63, 3},
        {4096, 0x0042, 4096 - 63, 2}, // a server buffer below the redirector's own
        {8192, 0x4042, 8192 - 63, 3},
    };
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 11 + i / 509);
    for (const Row &row : rows) {
        // The buffer size is learnt in the negotiate, so a new value takes effect only on a new
        // session.
        uxkillconns(3);
        smbpeer::reset();
        peer().handler = standard;
        S.maxbuf = row.maxbuf;
        S.file.clear();
        use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
        ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
        uint16_t h = 0, act = 0;
        ASSERT_EQ(openX("D:\\w.bin", &h, 0, 0x11, (uint16_t)row.openmode, &act, nullptr, 0), 0);
        uint32_t n = 0;
        ASSERT_EQ(writeX(h, data.data(), (uint32_t)data.size(), &n), 0) << row.maxbuf;
        EXPECT_EQ(n, data.size());
        EXPECT_TRUE(S.file == data) << row.maxbuf;
        std::vector<Bytes> writes;
        for (const Bytes &r : peer().requests)
            if (smbpeer::cmd(r) == 0x2F)
                writes.push_back(r);
        EXPECT_EQ(writes.size(), (data.size() + row.piece - 1) / row.piece) << row.maxbuf;
        for (size_t i = 0; i < writes.size(); i++) {
            const Bytes &w = writes[i];
            // The whole message must fit the server's buffer, not only its data. The last piece is
            // left out of the exact size check below, as it holds the remainder.
            EXPECT_LE(w.size(), row.maxbuf) << row.maxbuf;
            EXPECT_EQ(smbpeer::g16(w, 47), row.writemode) << row.maxbuf << " " << row.openmode;
            if (i + 1 < writes.size()) {
                EXPECT_EQ(smbpeer::g16(w, 53), row.piece) << row.maxbuf;
            }
        }
        EXPECT_EQ(closeX(h), 0);
        EXPECT_EQ(NetUseDel(nullptr, "D:", 2), 0);
    }
    S.maxbuf = 16644;
}

// Two threads of a threaded process on one session, one reading a file and one running
// transactions answered in two pieces: each gets the answers to its own requests, round after
// round.
TEST_F(Redir, TwoThreadsOnOneSessionEachGetTheirOwnResponses) {
    // Declared first so that the session is created with a mutex, and reset by its destructor
    // after the connection was last used here.
    struct Threaded {
        Threaded() { SetUseThread(1); }
        ~Threaded() { SetUseThread(0); }
    } threaded;
    // Larger than any range read below: offsets stay under 60000 and lengths under 216.
    S.file.resize(70000);
    for (size_t i = 0; i < S.file.size(); i++)
        S.file[i] = (char)(i * 7 + i / 253);
    // A transaction's answer: its parameters after the function word, twice, in two pieces.
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) != 0x25)
            return standard(req);
        // Words 9 and 10 are the length and offset of the parameters. The four bytes behind the
        // function word identify the round, and each of the two pieces carries them once, so a
        // piece that reached the wrong caller is noticed.
        unsigned plen = smbpeer::g16(req, 51), po = smbpeer::g16(req, 53);
        Bytes tag = plen >= 6 ? req.substr(po + 2, 4) : Bytes(4, '?');
        return std::vector<Bytes>{trans_piece(req, 0, 8, "", 0, tag, 0),
                                  trans_piece(req, 0, 8, "", 0, tag, 4)};
    };
    use_info_1 d = use("D:", "\\\\FAKESRV\\DATA");
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&d, sizeof d), 0);
    uint16_t h = 0, act = 0;
    ASSERT_EQ(openX("D:\\f.txt", &h, 0, 0x11, 2, &act, nullptr, 0), 0);
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    ASSERT_EQ(c->lock_init, 1);
    // The IPC$ connection is made before the threads start.
    char rd[8];
    uint16_t got = 0;
    // Runs one transaction beforehand, so that the threads contend only for exchanges and not for
    // setting up the IPC$ link.
    ASSERT_EQ(
        lmtransact("\\\\FAKESRV", "\x0d\x00xxxx", 6, nullptr, 0, nullptr, 0, rd, sizeof rd, &got),
        0);
    constexpr int kRounds = 10000;
    std::atomic<int> bad_reads{0}, bad_transactions{0};
    std::string first_failure;
    std::mutex failure_lock;
    // Records the text of the first failure only; the counters go on. Failures are counted in the
    // threads and checked by the test after both have ended.
    auto fail = [&](std::atomic<int> &count, const std::string &what) {
        if (count++ == 0) {
            std::lock_guard<std::mutex> g(failure_lock);
            if (first_failure.empty())
                first_failure = what;
        }
    };
    std::thread reader([&] {
        for (int i = 0; i < kRounds; i++) {
            uint32_t off = (uint32_t)(i * 131) % 60000, pos = 0, n = 0;
            unsigned len = 16 + i % 200;
            char buf[256];
            // Seek and read are two calls, which is fine only because no other thread uses this
            // handle's position.
            int rc = DosChgFilePtr(h, (int32_t)off, 0, &pos);
            if (rc == 0)
                rc = readX(h, buf, len, &n, nullptr);
            if (rc != 0 || n != len || memcmp(buf, S.file.data() + off, len) != 0)
                fail(bad_reads, "read " + std::to_string(i) + ": status " + std::to_string(rc) +
                                    ", " + std::to_string(n) + " bytes");
        }
    });
    std::thread transactor([&] {
        for (int i = 0; i < kRounds; i++) {
            // The function word, the round number in three bytes and a constant. The answer must
            // be bytes 2 to 5 twice, eight bytes in all.
            unsigned char params[6] = {
                0x0d, 0x00, (unsigned char)i, (unsigned char)(i >> 8), (unsigned char)(i >> 16),
                0x5A};
            unsigned char out[8] = {};
            uint16_t n = 0;
            int rc = lmtransact("\\\\FAKESRV", params, sizeof params, nullptr, 0, nullptr, 0, out,
                                sizeof out, &n);
            if (rc != 0 || n != 8 || memcmp(out, params + 2, 4) != 0 ||
                memcmp(out + 4, params + 2, 4) != 0)
                fail(bad_transactions, "transaction " + std::to_string(i) + ": status " +
                                           std::to_string(rc) + ", " + std::to_string(n) +
                                           " bytes");
        }
    });
    // Both threads must have ended before first_failure is read without its lock.
    reader.join();
    transactor.join();
    EXPECT_EQ(bad_reads.load(), 0) << first_failure;
    EXPECT_EQ(bad_transactions.load(), 0) << first_failure;
    EXPECT_GE(c->fd, 0) << "the session lives on";
    EXPECT_EQ(closeX(h), 0);
}

// ---- Searches -------------------------------------------------------------------------------

TEST_F(Files, OldStyleSearchAnswersFromOneResponseUntilAnotherRequest) {
    for (int i = 0; i < 30; i++) {
        std::string n = std::string("F") + (char)('0' + i / 10) + (char)('0' + i % 10) + ".TXT";
        S.names.push_back(n);
    }
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    c->maxbuf = 43 * 7; // five entries per response
    find_t r;
    ASSERT_EQ(_dos_findfirst("D:\\*.*", 0x16, &r), 0);
    EXPECT_STREQ(r.name, "F00.TXT");
    EXPECT_EQ(smbpeer::count_cmd(0x81), 1u);
    for (int i = 1; i < 5; i++) {
        // Entries 1 to 4 come from the response still lying in the transfer buffer, so no further
        // SEARCH is sent. The size equals the list index, which proves the right entry was
        // decoded.
        ASSERT_EQ(_dos_findnext(&r), 0);
        EXPECT_EQ(r.size, (uint32_t)i);
    }
    EXPECT_EQ(smbpeer::count_cmd(0x81), 1u);
    EXPECT_EQ(diskuse_nsearch(), 1);
    ASSERT_EQ(_dos_findnext(&r), 0); // the buffer is used up: the stored key resumes
    EXPECT_STREQ(r.name, "F05.TXT");
    EXPECT_EQ(smbpeer::count_cmd(0x81), 2u);
    uint32_t pos;
    // The LSEEK overwrites the transfer buffer. F06 to F09 were in it, but they are gone now, so
    // the next call must ask again with the key saved from F05.
    ASSERT_EQ(DosChgFilePtr(h, 0, 2, &pos), 0); // another request between
    ASSERT_EQ(_dos_findnext(&r), 0);
    EXPECT_STREQ(r.name, "F06.TXT");
    EXPECT_EQ(smbpeer::count_cmd(0x81), 3u);
    const Bytes &q = peer().requests.back();
    size_t n;
    size_t o = smbpeer::bytes_of(q, &n);
    // 26 bytes: a format byte and an empty path with its NUL, then a format byte, the length and
    // the 21-byte key. The key starts at o + 5, and the redirector keeps the search attributes and
    // the drive index in its last two bytes.
    EXPECT_EQ(n, 26u);
    EXPECT_EQ((unsigned char)q[o + 5 + 19], 0x16u); // the attributes in the key
    EXPECT_EQ((unsigned char)q[o + 5 + 20], 3u);    // and the drive index
    int got = 7;
    while (_dos_findnext(&r) == 0)
        got++;
    EXPECT_EQ(got, 30);
    // The count of open searches drops when the search ends by itself. Asking once more gives 18
    // and must not lower it again.
    EXPECT_EQ(diskuse_nsearch(), 0);
    EXPECT_EQ(_dos_findnext(&r), 18);
    EXPECT_EQ(diskuse_nsearch(), 0); // never below 0
}

TEST_F(Files, LongNameSearchResumesByLastName) {
    for (int i = 0; i < 50; i++)
        S.names.push_back("long file name number " + std::to_string(i));
    // The time counts units of 100 ns, so 12345678 of them are 1 second and 234 milliseconds; the
    // rest is dropped.
    S.writetime = 116444736000000000LL + 12345678; // 1.2345678 s after 1970
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    c->maxbuf = 72 * 12; // ten entries per response
    FindEntry e;
    FindHandle *fh = nullptr;
    ASSERT_EQ(FindFileFirst("D:\\*.*", &e, &fh), 0);
    EXPECT_EQ(e.time, 1u);
    EXPECT_EQ(e.milliseconds, 234u);
    EXPECT_EQ(e.attributes, 0x20u);
    std::set<std::string> seen{e.name};
    int n = 1;
    // A name that comes twice would fail the insert, and a skipped one the total, so both faults
    // in resuming by name are covered.
    while (FindFileNext(fh, &e) == 0) {
        EXPECT_TRUE(seen.insert(e.name).second) << e.name;
        n++;
    }
    EXPECT_EQ(n, 50);
    // Fifty names in tens: the end flag in the fifth answer spares a sixth request. These are
    // therefore the last five requests, the first of them FIND_FIRST2.
    EXPECT_EQ(smbpeer::count_cmd(0x32), 5u);
    const Bytes &first = peer().requests[peer().requests.size() - 5];
    // Fifteen words put the byte area at 65; the empty name and two pad bytes bring the parameters
    // to 68. The pattern follows their 12 fixed bytes.
    EXPECT_EQ(smbpeer::g16(first, 53), 68u);
    EXPECT_EQ(smbpeer::g16(first, 63), 3u + 12 + 3); // the empty name and pads counted: "\*"
    EXPECT_EQ(std::string(first.c_str() + 68 + 12), "\\*");
    FindFileClose(fh);
    EXPECT_EQ(smbpeer::count_cmd(0x34), 1u);

    // An older handle after another search is refused.
    FindHandle *a = nullptr, *b = nullptr;
    ASSERT_EQ(FindFileFirst("D:\\*", &e, &a), 0);
    S.names.push_back("x");
    ASSERT_EQ(FindFileFirst("D:\\*", &e, &b), 0);
    // Starting a second search makes the first handle stale: it gets 18 instead of entries that
    // belong to the other search. Both handles still have to be closed.
    EXPECT_EQ(FindFileNext(a, &e), 18);
    EXPECT_EQ(FindFileNext(b, &e), 0);
    FindFileClose(a);
    FindFileClose(b);
}

TEST_F(Files, LongNameEntriesOutsideTheDataAreRefused) {
    for (int i = 0; i < 3; i++)
        S.names.push_back("n" + std::to_string(i));
    peer().handler = [](const Bytes &req) {
        auto r = standard(req);
        // Parameters at 56, ten bytes of them, then byte 60 of the first entry: its name length.
        // The server's answer is otherwise valid, so only the check of the name against the data
        // can refuse it.
        if (smbpeer::cmd(req) == 0x32)
            smbpeer::p32(r[0], 56 + 10 + 60, 5000); // the first name runs far past the data
        return r;
    };
    FindEntry e;
    FindHandle *fh = nullptr;
    EXPECT_EQ(FindFileFirst("D:\\*", &e, &fh), 59);
    EXPECT_EQ(peer().open, 0);
}

TEST(SearchAttrs, DosattrBits) {
    // 2 and 4 stay as they are, 1 becomes 0x20 and 0x40 becomes 1. Together 0x47 gives 0x27, and
    // 0x100 has no counterpart and is dropped.
    struct Row {
        unsigned in;
        int out;
    } rows[] = {{0, 0}, {1, 0x20}, {2, 2}, {4, 4}, {0x40, 1}, {0x47, 0x27}, {0x100, 0}};
    for (auto &r : rows)
        EXPECT_EQ(dosattr(r.in), r.out) << r.in;
}

// ---- The local drive ------------------------------------------------------------------------

TEST_F(Redir, LocalDriveThroughTheFileSystemInterface) {
    std::string top = ozktest::fresh_dir("redirlocal");
    std::string dir = top + "/MixedDir";
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    ASSERT_TRUE(ozktest::write_file(dir + "/Existing.TXT", "")); // found in any case
    ASSERT_EQ(initredir(), 0);
    ASSERT_EQ(DosChDir(("C:" + dir).c_str(), 0), 0);
    char cur[PATHFIX_SIZE];
    uint16_t len = sizeof cur;
    ASSERT_EQ(DosQCurDir(3, cur, &len), 0);

    uint16_t h = 0, act = 0;
    // The file on disk is Existing.TXT, so the open works only if names are matched without regard
    // to case, in the directory set just before.
    ASSERT_EQ(openX("existing.txt", &h, 0, 0x01, 2, &act, nullptr, 0), 0);
    EXPECT_EQ(act, 1); // an existing empty file
    EXPECT_EQ(closeX(h), 0);
    // Open function 0x10 creates a missing file, and C: without a backslash is relative to the
    // current directory of that drive. The action 2 means created; 1 above meant opened and 3
    // below means truncated.
    ASSERT_EQ(openX("C:new.dat", &h, 0, 0x10, 2, &act, nullptr, 0), 0);
    EXPECT_EQ(act, 2);
    uint32_t n = 0;
    ASSERT_EQ(writeX(h, "0123456789", 10, &n), 0);
    EXPECT_EQ(n, 10u);
    uint32_t pos = 0;
    ASSERT_EQ(DosChgFilePtr(h, 0, 2, &pos), 0);
    EXPECT_EQ(pos, 10u);
    ASSERT_EQ(DosChgFilePtr(h, 2, 0, &pos), 0);
    char b[8] = {};
    ASSERT_EQ(readX(h, b, 3, &n, nullptr), 0);
    EXPECT_EQ(std::string(b, 3), "234");
    unsigned char info[24];
    ASSERT_EQ(DosQFileInfo(h, 1, info, sizeof info), 0);
    // The size follows three pairs of date and time, which take 12 bytes.
    EXPECT_EQ(redir::get32(info + 12), 10u);
    int fd = -1;
    // A local handle has no session behind it, so it has no socket to hand out and cannot carry a
    // pipe transaction.
    EXPECT_EQ(uxhandletovc(h, &fd), 6);
    EXPECT_EQ(lmpipetransact(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0x53, 0, nullptr,
                             nullptr),
              2331);
    EXPECT_EQ(closeX(h), 0);
    ASSERT_EQ(openX("new.dat", &h, 0, 0x02, 2, &act, nullptr, 0), 0);
    EXPECT_EQ(act, 3); // truncated
    EXPECT_EQ(closeX(h), 0);
    EXPECT_EQ(ozktest::read_file(dir + "/new.dat"), "");
    EXPECT_EQ(openX("missing", &h, 0, 0x01, 2, &act, nullptr, 0), 2);

    EXPECT_EQ(DosMkDir("Sub", 0), 0);
    // The name given as Sub is created in lower case, and a second attempt with other case finds
    // it and gives 80.
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/sub"));
    EXPECT_EQ(DosMkDir("sub", 0), 80);
    EXPECT_EQ(DosMove("new.dat", "moved.dat", 0), 0);
    EXPECT_TRUE(ozktest::file_exists(dir + "/moved.dat"));
    // Sets the read-only attribute, which must both be reported back and prevent the delete until
    // it is cleared.
    EXPECT_EQ(DosSetFileMode("moved.dat", 1), 0);
    uint16_t attrs = 0;
    EXPECT_EQ(DosQFileMode("moved.dat", &attrs), 0);
    EXPECT_EQ(attrs, 1);
    EXPECT_NE(DosDelete("moved.dat", 0), 0); // read-only
    EXPECT_EQ(DosSetFileMode("moved.dat", 0), 0);
    EXPECT_EQ(DosDelete("moved.dat", 0), 0);
    EXPECT_FALSE(ozktest::file_exists(dir + "/moved.dat"));
    EXPECT_EQ(DosRmDir(dir.c_str(), 0), 16);           // the current directory
    EXPECT_EQ(qfileattrs("existing.txt", &attrs), 15); // no connection to ask
    // Nothing so far may have gone over the network.
    EXPECT_EQ(peer().connects, 0);

    // Searches: the 8.3 filter of the old style, every name in the long-name one.
    ASSERT_TRUE(ozktest::write_file(dir + "/longername.txt", "x"));
    ASSERT_TRUE(ozktest::write_file(dir + "/ok.text", "x"));
    ASSERT_TRUE(ozktest::write_file(dir + "/short.c", "abc"));
    // longername.txt has too long a base and ok.text too long an extension for 8.3, so the old
    // search hides both, and the directory sub is left out as attribute 0 asks for plain files.
    // Names come back in upper case.
    std::set<std::string> old;
    find_t r;
    for (int rc = _dos_findfirst("*.*", 0, &r); rc == 0; rc = _dos_findnext(&r))
        old.insert(r.name);
    EXPECT_EQ(old, (std::set<std::string>{"EXISTING.TXT", "SHORT.C"}));
    ASSERT_EQ(_dos_findfirst("SHORT.C", 0, &r), 0);
    EXPECT_EQ(r.size, 3u);
    EXPECT_EQ(_dos_findnext(&r), 18);
    // Attribute 8 asks for the volume name instead of files.
    ASSERT_EQ(_dos_findfirst("*.*", 8, &r), 0);
    EXPECT_NE(r.name[0], 0); // the volume name
    std::set<std::string> all;
    FindEntry e;
    FindHandle *fh = nullptr;
    ASSERT_EQ(FindFileFirst("*", &e, &fh), 0);
    do
        all.insert(e.name);
    while (FindFileNext(fh, &e) == 0);
    FindFileClose(fh);
    EXPECT_TRUE(all.count("longername.txt"));
    EXPECT_TRUE(all.count("ok.text"));
    EXPECT_TRUE(all.count("sub"));

    uint32_t free_info[4] = {};
    ASSERT_EQ(_dos_getdiskfree(3, free_info), 0);
    // The value has to fit the 16 bits of the old interface, however large the disk is.
    EXPECT_LE(free_info[0], 65535u);
    EXPECT_GE(free_info[2], 4u);
    // 27 is no drive letter and gives 87; 4 is a valid letter without a use and gives 15.
    EXPECT_EQ(_dos_getdiskfree(27, free_info), 87);
    EXPECT_EQ(_dos_getdiskfree(4, free_info), 15);
}

// One row per response fault: a defined status, and the session closed.
TEST_F(Files, HostileResponses) {
    // cmd selects the request that is answered wrongly, answer builds that response, and call
    // makes the redirector send the request. The other commands get the standard answers, so the
    // fault is met at a known point.
    struct Row {
        const char *what;
        unsigned cmd;
        std::function<Bytes(const Bytes &)> answer;
        std::function<int(uint16_t)> call;
    } rows[] = {
        {"READ_ANDX data past the message", 0x2E,
         [](const Bytes &r) {
             std::vector<unsigned> w(12, 0);
             w[0] = 0xFF;
             // Claims 100 bytes at offset 59, but only 3 are there. Fewer than the 150 asked for,
             // so the count alone looks plausible.
             w[5] = 100;
             w[6] = 59;
             return resp(r, w, "abc");
         },
         [](uint16_t h) {
             char b[200];
             uint32_t n;
             return readX(h, b, 150, &n, nullptr);
         }},
        {"READ_ANDX more than asked", 0x2E,
         [](const Bytes &r) {
             std::vector<unsigned> w(12, 0);
             w[0] = 0xFF;
             // The data is complete here, yet 8 bytes would overrun the caller's buffer of 4.
             w[5] = 8;
             w[6] = 59;
             return resp(r, w, "12345678");
         },
         [](uint16_t h) {
             char b[8];
             uint32_t n;
             return readX(h, b, 4, &n, nullptr);
         }},
        {"READ_ANDX of too few words", 0x2E,
         [](const Bytes &r) {
             return resp(r, {0xFF, 0});
         },
         [](uint16_t h) {
             char b[8];
             uint32_t n;
             return readX(h, b, 4, &n, nullptr);
         }},
        {"QUERY_INFORMATION2 short", 0x23,
         [](const Bytes &r) {
             return resp(r, {1, 2, 3});
         },
         [](uint16_t h) {
             char b[24];
             return DosQFileInfo(h, 1, b, sizeof b);
         }},
        {"LSEEK without its words", 0x12, [](const Bytes &r) { return resp(r, {}); },
         [](uint16_t h) {
             uint32_t p;
             return DosChgFilePtr(h, 0, 2, &p);
         }},
        {"WRITE_ANDX count over the piece", 0x2F,
         [](const Bytes &r) {
             // A count above the 3 bytes sent would move the writer's position past its own data.
             return resp(r, {0xFF, 0, 9999, 0, 0, 0});
         },
         [](uint16_t h) {
             uint32_t n;
             return writeX(h, "abc", 3, &n);
         }},
        {"SEARCH count past the data", 0x81,
         [](const Bytes &r) { return resp(r, {3}, Bytes("\x05\x2b\x00", 3) + Bytes(43, 'a')); },
         [](uint16_t) {
             // The answer announces three entries while its data block has 0x2B = 43 bytes, room
             // for one.
             find_t f;
             return _dos_findfirst("D:\\*.*", 0, &f);
         }},
    };
    for (auto &r : rows) {
        // The row before has lost its session, so the standard server is put back first, then the
        // session is rebuilt and a new file opened on it.
        peer().handler = standard;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
        uint16_t act;
        ASSERT_EQ(openX("D:\\f.txt", &h, 0, 1, 0x42, &act, nullptr, 0), 0) << r.what;
        auto a = r.answer;
        unsigned cmd = r.cmd;
        peer().handler = [a, cmd](const Bytes &req) {
            return smbpeer::cmd(req) == cmd ? std::vector<Bytes>{a(req)} : standard(req);
        };
        EXPECT_EQ(r.call(h), 59) << r.what;
        EXPECT_EQ(c->fd, -1) << r.what;
        // Frees the handle of the lost session; the result does not matter.
        closeX(h);
    }
}

TEST_F(Redir, EleventhDevicelessUseRecyclesOrGivesTwo) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; i++)
        names.push_back("\\\\FAKESRV\\S" + std::to_string(i));
    for (int i = 0; i < 10; i++) {
        use_info_1 u = use("", names[i].c_str());
        ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&u, sizeof u), 0) << i;
    }
    use_info_1 u = use("", names[10].c_str());
    // Ten uses without a device fit the table. The eleventh takes the place of the first, which
    // has no open file, and the total stays 10.
    ASSERT_EQ(NetUseAdd(nullptr, 1, (char *)&u, sizeof u), 0);
    use_info_1 info[12];
    uint16_t rd = 0, total = 0;
    ASSERT_EQ(NetUseEnum(nullptr, 1, (char *)info, sizeof info, &rd, &total), 0);
    EXPECT_EQ(total, 10);
    std::set<std::string> remotes;
    for (int i = 0; i < rd; i++)
        remotes.insert(info[i].ui1_remote);
    EXPECT_FALSE(remotes.count("\\\\FAKESRV\\S0")); // the first one was recycled
    EXPECT_TRUE(remotes.count("\\\\FAKESRV\\S10"));
    // An open file on every deviceless use: nothing can be recycled.
    std::vector<uint16_t> hs;
    for (int i = 1; i <= 10; i++) {
        uint16_t h, act;
        // Opening by the full network name finds the matching use and ties an open file to it, so
        // that it may not be recycled.
        ASSERT_EQ(openX((names[i] + "\\f").c_str(), &h, 0, 1, 0x42, &act, nullptr, 0), 0) << i;
        hs.push_back(h);
    }
    use_info_1 again = use("", "\\\\FAKESRV\\EXTRA");
    // With a file open on each of the ten there is no place left, and adding fails with 2.
    EXPECT_EQ(NetUseAdd(nullptr, 1, (char *)&again, sizeof again), 2);
    for (uint16_t h : hs)
        closeX(h);
}

} // namespace
