// The enumeration builders over fake sessions and a fake message-35 reply: the placement rule
// at the edges of the preferred length, wide string sizes, remote blocks continuing the
// position count (and bad ones counting nothing), the cached wrapper's rebuild and serve with
// its expiry, the message-35 request payload, and the answerers' blocks.
#include "srvshare/ssenum.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "rpcifs/srvsvc.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "secstore/security.h"
#include "tasks/task.h"
#include "testsupport/support.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using namespace srvsvc;
using Bytes = std::vector<unsigned char>;

int fake_tsdu(int, int) {
    return 0;
}

// What the fake ozk.ctrl was asked, and the reply it gives to message 35.
std::vector<Bytes> asked;
Bytes reply35;
// Static because fake_ask hands out a pointer to it. A later message-35 question overwrites the
// reply, and its payload points into reply35, so reply35 must not change while a reply is still
// being read.
McpReply mreply;

// Joins the pieces into one byte string and records it. Messages of another type get a null reply
// and leave no record, so asked.size() counts message-35 questions and nothing else. With reply35
// empty the reply is still non-null, but has length 0 and a null payload.
const McpReply *fake_ask(int type, const McpPiece *pieces) {
    Bytes m;
    // The piece array ends at the first null data pointer, not at a zero length, so an empty piece
    // in the middle would not stop the walk.
    for (const McpPiece *p = pieces; p->data; p++)
        m.insert(m.end(), static_cast<const unsigned char *>(p->data),
                 static_cast<const unsigned char *>(p->data) + p->length);
    if (type != _mcp_RPCENUM)
        return nullptr;
    asked.push_back(m);
    mreply = McpReply{};
    mreply.type = type;
    mreply.length = int32_t(reply35.size());
    mreply.payload = reply35.empty() ? nullptr : reply35.data();
    return &mreply;
}

// Least significant byte first, whatever the host's order: 500 goes out as F4 01 00 00.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const unsigned char *p) {
    // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// One reply block of level-10 sessions {client, user} (strings in reply order: user, client).
Bytes block10(const std::vector<std::pair<std::string, std::string>> &rows, uint32_t total,
              uint32_t needed, uint32_t status, int32_t datalen = -1) {
    Bytes data;
    // Each record is four 32-bit words, 16 bytes. The third is the session time, set to 7 so a
    // test can recognise it after conversion; the rest are 0, and the strings are found by their
    // order after the records, not by offsets.
    for (size_t i = 0; i < rows.size(); i++)
        for (int k = 0; k < 4; k++)
            put32(data, k == 2 ? 7 : 0);
    for (auto &r : rows) {
        data.insert(data.end(), r.second.begin(), r.second.end());
        data.push_back(0);
        data.insert(data.end(), r.first.begin(), r.first.end());
        data.push_back(0);
    }
    Bytes b;
    // The head is six words, 24 bytes: data length, entries, total, bytes needed, resume index,
    // status. A non-negative datalen replaces the true length, which lets a test claim more data
    // than the block holds.
    put32(b, datalen < 0 ? uint32_t(data.size()) : uint32_t(datalen));
    put32(b, uint32_t(rows.size()));
    put32(b, total);
    put32(b, needed);
    put32(b, uint32_t(rows.size()));
    put32(b, status);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Owns the buffer an enumeration returned and frees it on destruction, so record pointers taken
// from buf last no longer than the Result they came from.
struct Result {
    uint32_t status = 0, entries = 0, total = 0, needed = 0, resume = 0;
    void *buf = nullptr;
    ~Result() { lmfree(buf); }
    // Reads buf as level-10 records, so it fits results of that level alone. With entries at 0 the
    // loop never touches buf, which may then be null.
    std::vector<std::string> clients() const {
        std::vector<std::string> out;
        auto *r = static_cast<SESSION_INFO_10 *>(buf);
        for (uint32_t i = 0; i < entries; i++)
            out.push_back(r[i].sesi10_cname);
        return out;
    }
};

// Runs the builders against a private counter block and replaced hooks. The member initializers
// save the globals when the fixture is constructed, before SetUp overwrites them, and TearDown
// puts them back; a new override needs the same save and restore.
class Builders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        // New sessions carry the anonymous token, whose SIDs are named from the messages.
        std::string dir = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dir);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        // The message files and the ini entry naming their directory are in place before the
        // security variables are initialized.
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n");
        ASSERT_TRUE(SepVariableInitialization());
    }

    Bytes sc = Bytes(SCNTS_SIZE);
    unsigned char *oldscnts = Scnts;
    SrvTransport saved = srv_transport;
    SsEnumMcp savedmcp = ssenum_mcp;
    DialectRow row{"NT LM 0.12", 5, 0x39, 0, "NT LANMAN 1.0"};
    // Holds pointers into itself: su.ctx.Token refers to token, and the token's AccountName to the
    // characters of name. It must therefore stay at one address, which is why users keeps pointers
    // to heap objects instead of the objects themselves.
    struct User {
        SECURITY_TOKEN token{};
        SesUser su{};
        std::string name;
    };
    std::vector<User *> users;
    SmbSession *caller = nullptr;
    SmbRequest req{};

    void SetUp() override {
        Scnts = sc.data();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        srv_transport.tsdusize = fake_tsdu;
        ssenum_mcp.ask = fake_ask;
        asked.clear();
        reply35.clear();
        // A fixed clock makes expiry exact: a slot kept now expires at 1000 + 180 = 1180.
        srvnow = 1000;
        // The caller's own session, not logged on: never listed.
        caller = sesalloc(1, 3, "CALLER", "nb");
        ASSERT_NE(caller, nullptr);
        // The enumeration calls take no session argument. The cached wrapper reaches the caller's
        // session, where it keeps its slot, through the request set on the task.
        req.session = caller;
        task_SetSStructPtr(&req);
    }
    void TearDown() override {
        task_SetSStructPtr(nullptr);
        SmbSession *s = nullptr;
        // Frees the caller's session too. The cursor goes back to null after each free, because
        // the session it pointed at no longer exists to step on from.
        while (sesnext(&s)) {
            // The user record belongs to the test, so it is detached before the session is freed;
            // the User objects are deleted once no session refers to them.
            s->curuser = nullptr;
            sesfree(&req, s);
            s = nullptr;
        }
        for (User *u : users)
            delete u;
        srv_transport = saved;
        ssenum_mcp = savedmcp;
        Scnts = oldscnts;
    }

    // A logged-on session of the client and user; the newest is listed first.
    SmbSession *session(const char *client, const char *user) {
        SmbSession *s = sesalloc(1, 7, client, "nb");
        EXPECT_NE(s, nullptr);
        User *u = new User;
        u->name = user;
        // Length and maximum length leave out the terminator. The name must be assigned first,
        // since the token borrows its buffer.
        u->token.AccountName = {uint16_t(u->name.size()), uint16_t(u->name.size()), u->name.data()};
        u->su.ctx.Token = &u->token;
        users.push_back(u);
        // This is what makes the session count as logged on and so be listed; the caller's session
        // never gets a user.
        s->curuser = &u->su;
        s->dialect = &row;
        return s;
    }

    // The size the builders charge for one entry: a 16-byte record plus both strings with their
    // terminators, doubled when wide. CHARLIE and carol cost 16 + (8 + 6) * 2 = 44 bytes wide, or
    // 30 narrow.
    static uint32_t cost10(const std::string &c, const std::string &u, bool wide = true) {
        return 16 + uint32_t(c.size() + 1 + u.size() + 1) * (wide ? 2 : 1);
    }

    // resume works both ways: it goes in as the index to start from and comes back in the Result
    // as the index to continue from.
    Result sessions(uint32_t prefmax, uint32_t flags, uint32_t resume = 0,
                    const char *client = nullptr, const char *user = nullptr, uint32_t level = 10) {
        Result r;
        r.resume = resume;
        r.status = SsSessionEnumBuild(level, prefmax, flags, client, user, &r.buf, &r.entries,
                                      &r.total, &r.needed, &r.resume);
        return r;
    }
};

TEST_F(Builders, PlacementAtTheEdgesOfThePreferredLength) {
    session("ALPHA", "ann");
    session("BRAVO", "bob");
    session("CHARLIE", "carol");
    // Listed newest first.
    const uint32_t c0 = cost10("CHARLIE", "carol"), c1 = cost10("BRAVO", "bob"),
                   c2 = cost10("ALPHA", "ann"), all = c0 + c1 + c2;
    // The costs are 44, 36 and 36, 116 in all. A limit of 79 holds one entry, 115 holds two, 116
    // all three. Status 2123 means not even the first entry fitted, 234 that some did and more
    // remain; entries are never split.
    struct Case {
        const char *what;
        uint32_t prefmax, status, entries, resume;
    } cases[] = {
        {"nothing fits", 0, 2123, 0, 0},
        {"one entry", c0, 234, 1, 1},
        {"one byte short of two", c0 + c1 - 1, 234, 1, 1},
        {"exact fit", all, 0, 3, 3},
        {"one byte short", all - 1, 234, 2, 2},
        {"no limit", 0xFFFFFFFF, 0, 3, 3},
    };
    for (const Case &c : cases) {
        Result r = sessions(c.prefmax, SSENUM_WIDE | SSENUM_LOCAL);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.entries, c.entries) << c.what;
        EXPECT_EQ(r.total, 3u) << c.what;
        EXPECT_EQ(r.needed, all) << c.what << ": every entry counts in bytes needed";
        EXPECT_EQ(r.resume, c.resume) << c.what;
        EXPECT_EQ(r.buf == nullptr, c.entries == 0) << c.what;
    }
    Result r = sessions(0xFFFFFFFF, SSENUM_LOCAL);
    // Narrow costs are 30, 26 and 26, so 82 bytes.
    EXPECT_EQ(r.needed, cost10("CHARLIE", "carol", false) + cost10("BRAVO", "bob", false) +
                            cost10("ALPHA", "ann", false))
        << "without the wide flag strings count once";
    EXPECT_EQ(r.clients(), (std::vector<std::string>{"CHARLIE", "BRAVO", "ALPHA"}));
    auto *rec = static_cast<SESSION_INFO_10 *>(r.buf);
    EXPECT_STREQ(rec[1].sesi10_username, "bob");
    // A resumed call skips the entries before the index and counts only the rest.
    Result tail = sessions(0xFFFFFFFF, SSENUM_WIDE | SSENUM_LOCAL, 2);
    EXPECT_EQ(tail.clients(), (std::vector<std::string>{"ALPHA"}));
    EXPECT_EQ(tail.total, 3u);
    // Total still counts the skipped entries, while bytes needed covers just what is left: 36 for
    // ALPHA.
    EXPECT_EQ(tail.needed, c2);
}

TEST_F(Builders, QualifiersAndSessionStatuses) {
    session("ALPHA", "ann");
    session("BRAVO", "bob");
    // A client qualifier needs its two leading backslashes, though the session stores the name
    // without them; without them the call fails with 2351. Client and user names both match
    // regardless of case.
    Result byclient = sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, "\\\\alpha");
    EXPECT_EQ(byclient.clients(), (std::vector<std::string>{"ALPHA"}));
    Result byuser = sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, nullptr, "BOB");
    EXPECT_EQ(byuser.clients(), (std::vector<std::string>{"BRAVO"}));
    EXPECT_EQ(sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, "ALPHA").status, 2351u);
    // The status tells which qualifier found nothing: 2221 for an unknown user, 2312 for a client
    // without sessions. An unsupported level gives 124.
    Result nouser = sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, nullptr, "nobody");
    EXPECT_EQ(nouser.status, 2221u);
    EXPECT_EQ(nouser.buf, nullptr);
    Result noclient = sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, "\\\\NONE");
    EXPECT_EQ(noclient.status, 2312u);
    EXPECT_EQ(noclient.needed, 0u);
    EXPECT_EQ(sessions(0xFFFFFFFF, SSENUM_LOCAL, 0, nullptr, nullptr, 3).status, 124u);
}

TEST_F(Builders, RemoteBlocksContinueThePositionCount) {
    session("ALPHA", "ann");
    // 42 and 40 bytes wide. With ALPHA's 36 the three entries need 118.
    const uint32_t r0 = cost10("REMOTE1", "rita"), r1 = cost10("REMOTE2", "rob");
    reply35 = block10({{"REMOTE1", "rita"}, {"REMOTE2", "rob"}}, 2, r0 + r1, 0);
    Result r = sessions(0xFFFFFFFF, SSENUM_WIDE);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.clients(), (std::vector<std::string>{"ALPHA", "REMOTE1", "REMOTE2"}));
    EXPECT_EQ(r.total, 3u);
    EXPECT_EQ(r.needed, cost10("ALPHA", "ann") + r0 + r1);
    auto *rec = static_cast<SESSION_INFO_10 *>(r.buf);
    EXPECT_STREQ(rec[2].sesi10_username, "rob");
    EXPECT_EQ(rec[2].sesi10_time, 7u);

    // Resume index 2: the local entry and the first remote one are skipped.
    Result tail = sessions(0xFFFFFFFF, SSENUM_WIDE, 2);
    EXPECT_EQ(tail.clients(), (std::vector<std::string>{"REMOTE2"}));
    EXPECT_EQ(tail.resume, 3u);

    // A block that sent one entry of three, status 234: the counts cover all three and the
    // final status is at least 234.
    reply35 = block10({{"REMOTE1", "rita"}}, 3, r0 + 200, 234);
    Result more = sessions(0xFFFFFFFF, SSENUM_WIDE);
    EXPECT_EQ(more.status, 234u);
    // One local entry plus the three the block reports, although it carried one. Bytes needed
    // likewise takes the block's own figure: 36 + 42 + 200 = 278.
    EXPECT_EQ(more.total, 4u);
    EXPECT_EQ(more.needed, cost10("ALPHA", "ann") + r0 + 200);
    EXPECT_EQ(more.entries, 2u);

    // A block whose length passes the end, or whose strings are not terminated inside it,
    // ends the walk and counts nothing of itself; blocks before it stand.
    Bytes good = block10({{"REMOTE1", "rita"}}, 1, r0, 0);
    // Claims 500 bytes of data but carries 28: a 16-byte record, 4 for rob and 8 for REMOTE2.
    Bytes longer = block10({{"REMOTE2", "rob"}}, 1, r1, 0, 500);
    Bytes cut = block10({{"REMOTE2", "rob"}}, 1, r1, 0);
    cut.pop_back();               // drops the client name's terminator...
    // The length drops from 28 to 27, so the low byte changes without a borrow. The block now
    // passes the length check, and the unterminated string is the one thing left to reject it.
    cut[0] = uint8_t(cut[0] - 1); // ...and the data length agrees
    for (const Bytes *bad : {&longer, &cut}) {
        reply35 = good;
        reply35.insert(reply35.end(), bad->begin(), bad->end());
        Result b = sessions(0xFFFFFFFF, SSENUM_WIDE);
        EXPECT_EQ(b.status, 0u);
        EXPECT_EQ(b.clients(), (std::vector<std::string>{"ALPHA", "REMOTE1"}));
        EXPECT_EQ(b.total, 2u);
    }

    // A remote process without sessions reports 2312 with no data: passed over.
    reply35 = block10({}, 0, 0, 2312);
    Result none = sessions(0xFFFFFFFF, SSENUM_WIDE);
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.clients(), (std::vector<std::string>{"ALPHA"}));
}

TEST_F(Builders, CachedWrapperRebuildsKeepsAndServes) {
    session("ALPHA", "ann");
    session("BRAVO", "bob");
    session("CHARLIE", "carol"); // 44, 36 and 36 bytes: two fit in 100
    // Even three of the cheapest entries, 108 bytes, exceed the limit, so the first call is sure
    // to be cut short and to have something to keep.
    ASSERT_GT(cost10("ALPHA", "ann") * 3, 100u);
    Result first;
    first.status = SsSessionEnumCached(10, 100, SSENUM_WIDE, nullptr, nullptr, &first.buf,
                                       &first.entries, &first.total, &first.needed, &first.resume);
    EXPECT_EQ(first.status, 234u);
    EXPECT_EQ(first.clients(), (std::vector<std::string>{"CHARLIE", "BRAVO"}));
    EXPECT_EQ(first.total, 3u);
    EXPECT_EQ(asked.size(), 2u) << "the limited build and the complete one ask the others";
    auto *slot = static_cast<EnumCacheSlot *>(caller->spoolcache);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->kind, uint32_t(SSENUM_SESSIONS));
    // The slot holds the complete list, not the two entries returned, so that later calls can
    // continue from it.
    EXPECT_EQ(slot->entries, 3u);
    EXPECT_EQ(caller->spoolexpiry, srvnow + 180);

    // Resumed: served from the slot, nobody asked, the rest returned.
    srvnow += 100;
    Result second;
    // The first call stopped at index 2, so this one starts at ALPHA. A non-zero index is what
    // marks the call as a continuation.
    second.resume = first.resume;
    second.status =
        SsSessionEnumCached(10, 100, SSENUM_WIDE, nullptr, nullptr, &second.buf, &second.entries,
                            &second.total, &second.needed, &second.resume);
    EXPECT_EQ(asked.size(), 2u) << "served from the cache";
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.clients(), (std::vector<std::string>{"ALPHA"}));
    EXPECT_EQ(second.total, 3u);
    // The clock has moved to 1100, so the expiry goes from 1180 to 1280.
    EXPECT_EQ(caller->spoolexpiry, srvnow + 180) << "each serve moves the expiry";

    // A new enumeration (resume 0) drops the slot and builds afresh.
    Result again;
    again.status = SsSessionEnumCached(10, 0xFFFFFFFF, SSENUM_WIDE, nullptr, nullptr, &again.buf,
                                       &again.entries, &again.total, &again.needed, &again.resume);
    EXPECT_EQ(again.status, 0u);
    EXPECT_EQ(again.entries, 3u);
    EXPECT_EQ(caller->spoolcache, nullptr) << "an unlimited call keeps nothing";

    // The slot of another level is not served: that call builds.
    Result keep;
    // Run for its side effect: it leaves a level-10 slot on the session for the next call to pass
    // over.
    SsSessionEnumCached(10, 100, SSENUM_WIDE, nullptr, nullptr, &keep.buf, &keep.entries,
                        &keep.total, &keep.needed, &keep.resume);
    size_t before = asked.size();
    Result other;
    // Non-zero, so the slot is not dropped for being a new enumeration; the level mismatch alone
    // forces the build. Index 1 of three sessions leaves two entries.
    other.resume = 1;
    other.status = SsSessionEnumCached(0, 0xFFFFFFFF, SSENUM_WIDE, nullptr, nullptr, &other.buf,
                                       &other.entries, &other.total, &other.needed, &other.resume);
    EXPECT_EQ(asked.size(), before + 1);
    EXPECT_EQ(other.entries, 2u);
    enumcache_free(caller);
    EXPECT_EQ(caller->spoolcache, nullptr);
}

TEST_F(Builders, RequestPayloads) {
    SrvEnumRequest pub{3, 1, 100, 1, 0, "PUB", nullptr};
    Bytes p = SrvEnumRequest_pack(pub);
    // For kind 3 a null second qualifier adds no bytes at all: 20 + 4 + 4.
    ASSERT_EQ(p.size(), 28u) << "20 header bytes, PUB and its terminator, 4 spare bytes";
    EXPECT_EQ(get32(p.data()), 3u);
    EXPECT_EQ(get32(p.data() + 8), 100u);
    EXPECT_EQ(get32(p.data() + 16), 0u) << "the resume index is always 0";
    EXPECT_EQ(memcmp(p.data() + 20, "PUB\0", 4), 0);

    SrvEnumRequest ses{1, 10, 0xFFFFFFFF, 3, 9, "\\\\ALPHA", nullptr};
    p = SrvEnumRequest_pack(ses);
    // Here the null second qualifier still goes out as a lone terminator, so the reader finds two
    // strings; the size is 33.
    ASSERT_EQ(p.size(), 20u + 8 + 1 + 4) << "kind 1: two qualifiers, the second empty";
    EXPECT_EQ(get32(p.data() + 12), 1u) << "the local-only bit never goes out";
}

TEST_F(Builders, AnswerersBlocks) {
    SrvEnumRequest rq{1, 10, 0xFFFFFFFF, 1, 0, "", ""};
    SrvEnumReply rp{};
    unsigned char *data = nullptr;
    // Nothing here: a 24-byte head alone; sessions report 2312 (2221 with a user name).
    ASSERT_EQ(SsSessionEnumLocal(&rq, &rp, &data), 0);
    EXPECT_EQ(rp.datalen, 0u);
    EXPECT_EQ(rp.status, 2312u);
    EXPECT_EQ(data, nullptr);
    rq.qual2 = "nobody";
    SsSessionEnumLocal(&rq, &rp, &data);
    EXPECT_EQ(rp.status, 2221u);
    SrvEnumRequest files{2, 3, 0xFFFFFFFF, 1, 0, "", ""};
    ASSERT_EQ(SsFileEnumLocal(&files, &rp, &data), 0);
    // Unlike sessions, an empty file list is a success with no entries, and so is an empty
    // connection list below.
    EXPECT_EQ(rp.status, 0u);
    EXPECT_EQ(rp.datalen, 0u);
    EXPECT_EQ(rp.entries, 0u);
    files.level = 4;
    SsFileEnumLocal(&files, &rp, &data);
    EXPECT_EQ(rp.status, 124u);
    SrvEnumRequest conn{3, 1, 0xFFFFFFFF, 1, 0, "PUB", nullptr};
    SsShareConnectionEnumLocal(&conn, &rp, &data);
    EXPECT_EQ(rp.status, 0u);
    EXPECT_TRUE(asked.empty()) << "an answerer never asks the others";

    // Two sessions: wire records then each record's strings, user before client.
    session("ALPHA", "ann");
    session("BRAVO", "bob");
    // Clears the user filter left from above, which would match neither session.
    rq.qual2 = "";
    ASSERT_EQ(SsSessionEnumLocal(&rq, &rp, &data), 0);
    EXPECT_EQ(rp.status, 0u);
    EXPECT_EQ(rp.entries, 2u);
    EXPECT_EQ(rp.total, 2u);
    // Strings travel as single bytes although the request asks for wide ones: 32 bytes of records
    // and 20 of strings, 52 in all.
    ASSERT_EQ(rp.datalen, 2u * 16 + 4 + 6 + 4 + 6);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(memcmp(data + 32, "bob\0BRAVO\0ann\0ALPHA\0", 20), 0);
    lmfree(data);

    // The requester reads what the answerer wrote.
    Bytes block;
    // Same head order as block10. The values come from the first call's reply; the sessions have
    // not changed, so the second call below yields data of the same length.
    put32(block, rp.datalen);
    for (uint32_t v : {rp.entries, rp.total, rp.needed, rp.resume, rp.status})
        put32(block, v);
    SsSessionEnumLocal(&rq, &rp, &data);
    block.insert(block.end(), data, data + rp.datalen);
    lmfree(data);
    reply35 = block;
    Result r = sessions(0xFFFFFFFF, SSENUM_WIDE);
    // The local list comes first, then the same sessions again from the reply: entries are
    // appended without removing duplicates.
    EXPECT_EQ(r.clients(), (std::vector<std::string>{"BRAVO", "ALPHA", "BRAVO", "ALPHA"}));
    EXPECT_EQ(r.total, 4u);
}

} // namespace
