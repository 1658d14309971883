// The remote-boot calls over a scratch rpl.map and rplmgr.ini: the lock protocol of the
// changing calls per phase and per session, the enumerations' filters and resume handles, and
// the field checks that leave a record as it was.
#include "srvtrans/rplapi.h"

#include <sys/stat.h>

#include "admfixture.h"
#include "core/ini.h"
#include "core/rpl.h"
#include "srvsmb/sessions.h"

// Drives the remote-boot handlers as a client would: each test packs parameter bytes, and for an
// add or a change also a send-buffer record, and RapCall runs the handler on them and keeps its
// status and reply. Every test starts from a freshly written map, so a refused call can be checked
// by comparing the whole file with its earlier text. The lock tests depend on which session calls,
// so the helpers set a shared session pointer that a wrapper copies into the request just before
// the handler runs. Any lock still held must be dropped after each test.
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using namespace admtest;

// The enumeration tests rely on both the order and the spelling here. WS1 and WS3 name the default
// profile in different case, so one filter has to find both, and a resume position counts
// workstations in this order.
const char kMap[] =
    "000000000000 ProfileLine ~ boot.cfg fit ~ ~ ~ ~ ,,, dos500 r1 ~ DOS500 DOS~5.00 ~ ~ ~\n"
    "02608C000001 WS1 N dos500.cnf fit1 S ~ ~ ~ ,,, ~ tcp ~ DEFAULT first ~ ~ ~\n"
    "02608C000002 WS2 N dos500.cnf fit2 S ~ ~ ~ ,,, ~ tcp ~ DOS500 second ~ ~ ~\n"
    "02608C000003 WS3 N dos500.cnf fit3 S ~ ~ ~ ,,, ~ tcp ~ default third ~ ~ ~\n";

// The session a call runs in: the lock belongs to it.
SmbSession *as_session = nullptr;
// The handler is a template argument, so each instance is a plain function that RapCall can take
// and the session has to travel through as_session. While that is null, the request keeps the
// session it came with.
template <int (*H)(SmbRequest *)> int in_session(SmbRequest *req) {
    if (as_session)
        req->session = as_session;
    return H(req);
}

// A send-buffer record by descriptor: z items point at texts after the fixed part (nullptr is
// a null pointer), W items are words.
struct Field {
    bool word;
    uint16_t w;
    const char *z;
};
// Works in two passes, because a text's offset is known only once the fixed part is complete. Each
// z first reserves four zero bytes, later overwritten with the low-byte-first offset from the
// record's start. For {Z("ab"), W(1)} the fixed part is 6 bytes, so the pointer becomes 6 and the
// text follows there. An empty string still gets an offset, to a lone NUL.
Bytes record(const std::vector<Field> &fields) {
    Bytes fixed;
    std::vector<std::pair<size_t, const char *>> texts;
    for (const Field &f : fields) {
        if (f.word) {
            add16(fixed, f.w);
        } else {
            texts.push_back({fixed.size(), f.z});
            add32(fixed, 0);
        }
    }
    Bytes out = fixed;
    for (auto &[at, z] : texts) {
        if (!z)
            continue;
        uint32_t off = uint32_t(out.size());
        for (int i = 0; i < 4; i++)
            out[at + i] = uint8_t(off >> (8 * i));
        addz(out, z);
    }
    return out;
}
Field Z(const char *s) {
    return {false, 0, s};
}
Field W(uint16_t v) {
    return {true, v, nullptr};
}
// One letter for each field of wksta, in the same order: the two words are the fifth and the
// ninth. A field added to one must be added to the other.
constexpr const char kWkstaDesc[] = "zzzzWzzzWz";
// The adapter address is the same in every record built here, so tests that add two workstations
// also count on a repeated address being accepted.
Bytes wksta(const char *name, const char *profile = "DOS500", const char *password = "pw",
            uint16_t check = 1, const char *comment = "new one") {
    return record({Z("02608caaaaaa"), Z(name), Z(password), Z(comment), W(0), Z(""), Z(""), Z(""),
                   W(check), Z(profile)});
}

class RplApi : public AdmTest {
protected:
    SmbSession a{}, b{};
    std::string dir, map;

    void SetUp() override {
        AdmTest::SetUp();
        // Tests that check for missing rights lower this mask as their last step, since the calls
        // before it need it.
        grant(0xFF);
        dir = ozktest::root_path("rpl");
        // A directory left by an earlier test would make the mkdir below fail.
        ozktest::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), "[remoteboot]\n"));
        Ini_recheck();
        map = dir + "/rpl.map";
        ASSERT_TRUE(ozktest::write_file(map, kMap));
        ASSERT_TRUE(ozktest::write_file(dir + "/rplmgr.ini",
                                        "[configuration]\nname = DOS500\nos = DOS500\n"
                                        "comment = DOS 5.00\n"));
        std::string bin = dir + "/rplfiles/binfiles/dos500";
        ASSERT_EQ(system(("mkdir -p " + bin).c_str()), 0);
        ASSERT_TRUE(ozktest::write_file(bin + "/command.com", "x"));
        as_session = nullptr;
    }
    void TearDown() override {
        // Whatever a test left locked goes with its sessions.
        if (ses_endhook) {
            // Both sessions are members of the fixture and end with it, while the lock lives
            // outside and would carry over into the next test.
            ses_endhook(&a);
            ses_endhook(&b);
        }
        as_session = nullptr;
    }
    // The descriptor has four letters but p holds two words: s and T stand for the send buffer and
    // its length, which rec supplies.
    int add(SmbSession *s, uint16_t phase, const Bytes &rec) {
        as_session = s;
        Bytes p;
        add16(p, 0);
        add16(p, phase);
        RapCall c(&user, 189, "WsTW", kWkstaDesc, p, in_session<rplapi_wkstaadd>, 0, rec);
        return c.status;
    }
    int wdel(SmbSession *s, const char *name, uint16_t phase) {
        as_session = s;
        Bytes p;
        addz(p, name);
        add16(p, phase);
        RapCall c(&user, 190, "zW", "", p, in_session<rplapi_wkstadel>);
        return c.status;
    }
    bool exists(const char *name) {
        RplWkstaRec w;
        return RplWksta_getinfo(name, &w) == 0;
    }
};

TEST_F(RplApi, LockProtocolOfAdd) {
    std::string before = ozktest::read_file(map);
    // Phase 0 checks and locks, writing nothing; another session is refused meanwhile.
    EXPECT_EQ(add(&a, 0, wksta("NEW1")), 0);
    EXPECT_EQ(ozktest::read_file(map), before);
    EXPECT_EQ(add(&b, 0, wksta("NEW2")), 6494);
    EXPECT_EQ(add(&b, 1, wksta("NEW2")), 6494);
    EXPECT_EQ(add(&b, 2, wksta("ANY")), 6494) << "another session's phase 2 leaves the lock alone";
    // Phase 1 of the holder adds and releases.
    EXPECT_EQ(add(&a, 1, wksta("NEW1")), 0);
    EXPECT_TRUE(exists("NEW1"));
    // The other session can lock now, which shows that the holder's phase 1 released the lock.
    EXPECT_EQ(add(&b, 0, wksta("NEW2")), 0);
    // Phase 2 alone releases a lock taken before.
    EXPECT_EQ(add(&b, 2, wksta("ANY")), 0);
    EXPECT_EQ(add(&a, 0, wksta("NEW3")), 0);
    // The holder's session ends: its lock goes with it.
    ASSERT_NE(ses_endhook, nullptr);
    ses_endhook(&a);
    // Success here proves the release, as NEW3 was only checked by the first session and never
    // written.
    EXPECT_EQ(add(&b, 0, wksta("NEW3")), 0);
    EXPECT_EQ(add(&b, 2, wksta("ANY")), 0);
    // Phase 1 without a phase 0 locks for its own write.
    EXPECT_EQ(add(&a, 1, wksta("NEW4")), 0);
    EXPECT_TRUE(exists("NEW4"));
    EXPECT_EQ(add(&b, 0, wksta("NEW5")), 0);
    EXPECT_EQ(add(&b, 2, wksta("ANY")), 0);
    // Deletion takes part alike.
    EXPECT_EQ(wdel(&a, "new4", 0), 0);
    EXPECT_TRUE(exists("NEW4"));
    EXPECT_EQ(wdel(&b, "NEW4", 1), 6494);
    EXPECT_EQ(wdel(&a, "NEW4", 1), 0);
    EXPECT_FALSE(exists("NEW4"));
    // A missing workstation gives 2617, distinct from the 6494 of a lock held elsewhere.
    EXPECT_EQ(wdel(&a, "NEW4", 1), 2617);
}

TEST_F(RplApi, AddChecksEveryFieldFirst) {
    std::string before = ozktest::read_file(map);
    // The adapter text is one character longer than the twelve-digit address the other records
    // carry.
    std::string long13(13, 'A'), long16(16, 'N'), long49(49, 'c');
    struct {
        Bytes rec;
        int want;
    } cases[] = {
        {wksta(long16.c_str()), 87},
        {wksta(""), 87},
        {wksta("OK1", long16.c_str()), 87},
        {wksta("OK1", "DOS500", "pw", 2), 87},
        {wksta("OK1", "DOS500", "pw", 1, long49.c_str()), 87},
        {record({Z(long13.c_str()), Z("OK1"), Z(""), Z(""), W(0), Z(""), Z(""), Z(""), W(1),
                 Z("DOS500")}),
         87},
        {wksta("OK1", "NOSUCH"), 2620},
    };
    for (auto &c : cases)
        EXPECT_EQ(add(&a, 0, c.rec), c.want);
    // Phase 2 returns 0 even though none of the phase 0 calls above succeeded.
    EXPECT_EQ(add(&a, 2, wksta("ANY")), 0);
    EXPECT_EQ(ozktest::read_file(map), before);
    // Fourteen blanks are no password.
    EXPECT_EQ(add(&a, 1, wksta("BLANK", "DOS500", "              ")), 0);
    RplWkstaRec w;
    ASSERT_EQ(RplWksta_getinfo("BLANK", &w), 0);
    EXPECT_EQ(w.code2, 'N');
    // The address was sent in lower case and is stored in upper case.
    EXPECT_STREQ(w.adapter, "02608CAAAAAA");
    EXPECT_STREQ(w.text3, "boot.cfg") << "the profile's fields are copied";
    EXPECT_EQ(add(&a, 1, wksta("PASS", "DOS500", "secret")), 0);
    ASSERT_EQ(RplWksta_getinfo("PASS", &w), 0);
    EXPECT_EQ(w.code2, 'P');
    grant(0);
    EXPECT_EQ(add(&a, 0, wksta("OK2")), 5);
}

// A profile name longer than its 15 characters is refused and the record stays as it was.
TEST_F(RplApi, SetInfoRefusesALongProfileName) {
    std::string before = ozktest::read_file(map);
    // The workstation to change is named by the parameter, in lower case here, apart from the name
    // inside the record.
    auto setinfo = [&](const Bytes &rec, uint16_t phase) {
        as_session = &a;
        Bytes p;
        addz(p, "ws2");
        add16(p, 0);
        add16(p, 0);
        add16(p, phase);
        RapCall c(&user, 188, "zWsTPW", kWkstaDesc, p, in_session<rplapi_wkstasetinfo>, 0, rec);
        return c.status;
    };
    std::string long20(20, 'P');
    EXPECT_EQ(setinfo(wksta("WS2", long20.c_str()), 1), 87);
    EXPECT_EQ(setinfo(wksta("WS2"), 2), 0);
    EXPECT_EQ(ozktest::read_file(map), before);
    RplWkstaRec w;
    ASSERT_EQ(RplWksta_getinfo("WS2", &w), 0);
    EXPECT_STREQ(w.profile, "DOS500");
    EXPECT_STREQ(w.comment, "second");
    // The same call with a short profile name goes through, so the refusal above came from the
    // name's length.
    EXPECT_EQ(setinfo(wksta("WS2", "DOS500", "pw", 1, "changed"), 1), 0);
    ASSERT_EQ(RplWksta_getinfo("WS2", &w), 0);
    EXPECT_STREQ(w.comment, "changed");
    EXPECT_EQ(w.code2, 'P');
}

TEST_F(RplApi, Enumerations) {
    auto wenum = [&](const char *profile, uint16_t mode, uint16_t level, uint16_t buflen,
                     uint16_t resume, std::vector<std::string> *names) {
        Bytes p;
        add16(p, level);
        addz(p, profile);
        add16(p, mode);
        add16(p, buflen);
        add32(p, resume);
        RapCall c(&user, 186, "WzWrLehb4g4", level ? "zz" : "z", p, rplapi_wkstaenum,
                  buflen ? buflen : 0, {}, 16);
        // One vector serves all the calls, so names from the previous one must go first.
        names->clear();
        std::vector<unsigned char> s = c.stream();
        uint16_t entries = c.total();
        // At level 0 a record is one 4-byte text pointer, so the second name is read at offset 4
        // and needs 8 bytes of stream.
        for (uint16_t i = 0; i < entries && s.size() >= 4u * (i + 1); i++)
            names->push_back(c.text(s, size_t(i) * (level ? 8 : 4)));
        return std::make_pair(c.status, c.req.rwords[TRW_TOTALPARAM] >= 12
                                            ? RapCall::get16(c.req.tr_param + 6) |
                                                  RapCall::get16(c.req.tr_param + 8) << 16
                                            : 0xFFFFFFFFu);
    };
    std::vector<std::string> names;
    // NEW stands for DEFAULT.
    auto r = wenum("NEW", 0, 0, 1000, 0, &names);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"WS1", "WS3"}));
    // Mode 1 turns the filter round: WS2, the one on DOS500, is left out.
    wenum("DOS500", 1, 0, 1000, 0, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"WS1", "WS3"}));
    // An empty profile filters nothing, and resume position 1 skips WS1.
    wenum("", 0, 0, 1000, 1, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"WS2", "WS3"}));
    EXPECT_EQ(wenum("DOS500", 3, 0, 1000, 0, &names).first, 87);
    EXPECT_EQ(wenum("NOSUCH", 0, 0, 1000, 0, &names).first, 2620);
    EXPECT_EQ(wenum("", 0, 2, 1000, 0, &names).first, 124);
    // Configurations with a buffer of 0: no records, the count as remaining, the resume
    // position unchanged.
    Bytes p;
    add16(p, 0);
    add16(p, 0);
    add32(p, 0);
    RapCall c(&user, 197, "WrLehb4g4", "z", p, rplapi_configenum, 0, {}, 16);
    EXPECT_EQ(c.total(), 0);
    // The one configuration in rplmgr.ini is counted as remaining.
    EXPECT_EQ(RapCall::get16(c.req.tr_param + 6), 1);
    EXPECT_EQ(RapCall::get32(c.req.tr_param + 8), 0u);
    grant(0);
    EXPECT_EQ(wenum("", 0, 0, 1000, 0, &names).first, 5);
}

} // namespace
