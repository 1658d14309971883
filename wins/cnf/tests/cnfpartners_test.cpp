// The partner lists read from Partners\Pull and Partners\Push, record by record: addresses,
// values with their minimums, the chains by TimeInterval, UpdateCount and SpTime, the end marker,
// and the PersonaNonGrata list that the pull replicator searches by bisection.
#include "cnftest.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "core/alloc.h"
#include "secstore/blob.h"
#include "testsupport/support.h"

using namespace cnftest;

namespace {

uint32_t ip(const char *text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

// Every expected SpTimeDelay in the tables is counted from this clock, in seconds: "02:00:00" is
// 7200, so the delay is 7200 - 3600 = 3600. A time already past runs on to the next day:
// "00:30:00" gives 1800 - 3600 + 86400 = 84600.
uint32_t fixed_time_of_day = 3600; // 01:00:00
// Eight characters of valid time and 80 blanks make 88, over the 80-byte limit, so length alone
// must make the value count as missing. kLongSpTime points into this string's buffer, so the
// string has to be defined before it and live as long.
const std::string kLongSpTimeText = "02:00:00" + std::string(80, ' ');
const char *const kLongSpTime = kLongSpTimeText.c_str();
uint32_t fake_time_of_day() {
    return fixed_time_of_day;
}

// One partner as it is to be written to the registry. A value left out of dwords is not created at
// all, which the tests keep apart from a value of 0: an absent UpdateCount stays CNF_NOT_GIVEN, a
// 0 is raised to the minimum.
struct Sub {
    const char *name;                       // the sub-key (partner) name
    std::map<std::string, uint32_t> dwords; // its REG_DWORD values
    const char *sptime;                     // null: none
};

// What one record should hold; an unset number is not checked.
struct Want {
    const char *address;
    uint32_t time_interval = CNF_NOT_GIVEN;
    uint32_t update_count = CNF_NOT_GIVEN;
    uint32_t sptime_given = 0, sptime_delay = 0;
    int chained_to = -1; // index of the record whose chain link points here
    uint32_t member_precedence = 0, only_dyn = 0;
};

// Each test writes keys with make(), loads them with read() and compares the arrays in block with
// check(). Tests that must set something on the block or the unit before the read do the steps of
// read() themselves.
class Partners : public ::testing::Test {
protected:
    // Owned by the fixture, together with the three arrays hanging from it. It is null whenever
    // nothing is loaded, which free_block() relies on.
    CnfBlock *block = nullptr;
    void SetUp() override {
        ozktest::fresh_dir("wins");
        reset_unit();
        wipe_wins();
        CnfTimeOfDay = fake_time_of_day;
        fixed_time_of_day = 3600;
    }
    void TearDown() override {
        // The block goes before the unit's state is reset, and this also covers a test that left
        // early through an ASSERT.
        free_block();
        reset_unit();
    }
    // The arrays are released first because their pointers live in the block. Setting block to
    // null makes a second call harmless: read() calls this before each load and TearDown calls it
    // once more.
    void free_block() {
        if (!block)
            return;
        // A list without partners has no array at all, not an array holding just the end marker,
        // so each pointer may be null here.
        if (block->PullPartners)
            MscFree(block->PullPartners);
        if (block->PushPartners)
            MscFree(block->PushPartners);
        if (block->PersonaNonGrata)
            MscFree(block->PersonaNonGrata);
        cnf_free(block);
        block = nullptr;
    }
    // The list key is created before the partners, so an empty subs still leaves an existing list.
    // Records are expected in the order of subs, and the tables therefore name their sub-keys in
    // ascending order.
    void make(const std::string &list, const std::vector<Sub> &subs) {
        close(create("Partners\\" + list));
        for (const Sub &s : subs) {
            std::string rel = "Partners\\" + list + "\\" + s.name;
            close(create(rel));
            for (const auto &[name, v] : s.dwords)
                set_dword(rel, name.c_str(), v);
            // No SpTime and an unreadable SpTime are different inputs: the first leaves
            // SpTimeGiven 0, while the text "x" counts as given and means midnight.
            if (s.sptime)
                set_string(rel, "SpTime", s.sptime);
        }
    }
    // May be called repeatedly in one test, as the former block is released first. Events are
    // cleared after the Wins key is opened, so what events() returns afterwards comes from
    // building the block and reading the partners.
    void read() {
        free_block();
        open_wins_key();
        clear_events();
        block = cnf_new_block();
        cnf_read_partners(block);
    }
    // Compares a whole list, both through its count and through its end marker. A failed ASSERT
    // leaves only this function; the calling test goes on with its own checks.
    void check(const PartnerRecord *list, uint32_t count, const std::vector<Want> &want,
               uint32_t kind) {
        ASSERT_EQ(count, want.size());
        ASSERT_NE(list, nullptr);
        for (uint32_t i = 0; i < count; i++) {
            SCOPED_TRACE(want[i].address);
            const PartnerRecord &r = list[i];
            EXPECT_EQ(r.Address.Length, 4u);
            EXPECT_EQ(r.Address.IpAddress, ip(want[i].address));
            EXPECT_EQ(r.Address.Type, 0u);
            EXPECT_EQ(r.Generation, block->Generation);
            EXPECT_EQ(r.Block, block);
            EXPECT_EQ(r.Kind, kind);
            // A record carries only the number that belongs to its kind; the other must be 0. That
            // is why the rows of the push tables have 0 in the interval's place.
            EXPECT_EQ(r.TimeInterval, kind == CNF_PULL ? want[i].time_interval : 0u);
            EXPECT_EQ(r.UpdateCount, kind == CNF_PUSH ? want[i].update_count : 0u);
            EXPECT_EQ(r.SpTimeGiven, want[i].sptime_given);
            // The delay has a meaning only beside SpTimeGiven, so it is left unchecked when no
            // SpTime was taken.
            if (want[i].sptime_given) {
                EXPECT_EQ(r.SpTimeDelay, want[i].sptime_delay);
            }
            // Both ends of a link are checked: the later record is flagged as Chained and the
            // earlier one's Next points at it. With chained_to 0 for the third record,
            // list[0].Next must be &list[2], passing over a second record with another interval. A
            // chain's head has Chained 0.
            EXPECT_EQ(r.Chained, want[i].chained_to >= 0 ? 1u : 0u);
            if (want[i].chained_to >= 0) {
                EXPECT_EQ(list[want[i].chained_to].Next, &r);
            }
            EXPECT_EQ(r.MemberPrecedence, want[i].member_precedence);
            EXPECT_EQ(r.OnlyDynRecs, want[i].only_dyn);
            EXPECT_EQ(r.Temporary, 0u);
            // Adding the two counters checks with one comparison that a fresh record has neither
            // replications nor failures.
            EXPECT_EQ(r.Replications + r.CommFailures, 0u);
        }
        // The end marker closes the list; walkers rely on it alone.
        EXPECT_EQ(list[count].Address.IpAddress, CNF_END_MARKER);
        // Walks as a reader without the count would. The array therefore needs count + 1 entries,
        // and a marker that came too early would show as a smaller number here.
        uint32_t walked = 0;
        for (const PartnerRecord *p = list; p->Address.IpAddress != CNF_END_MARKER; p++)
            walked++;
        EXPECT_EQ(walked, count);
    }
};

TEST_F(Partners, PullLists) {
    using M = std::map<std::string, uint32_t>;
    struct Case {
        const char *what;
        // Goes into WinsLocalAddress before the read; the partner key with this address must give
        // no record, and its interval of 9000 must not reach MaxPullInterval either.
        uint32_t own;
        std::vector<Sub> subs;
        std::vector<Want> want;
        // The largest interval among the records kept, and 0 when none of them has one:
        // CNF_NOT_GIVEN must not be taken for a large number.
        uint32_t max_pull;
    } cases[] = {
        {"a name that is not an address takes no record (and hides nothing)",
         0,
         {{"10.0.0.5", M{{"TimeInterval", 3600}}, nullptr},
          {"bogus", M{{"TimeInterval", 3600}}, nullptr},
          {"10.0.0.6", M{{"TimeInterval", 3600}}, nullptr}},
         {{"10.0.0.5", 3600}, {"10.0.0.6", 3600, CNF_NOT_GIVEN, 0, 0, 0}},
         3600},
        {"own address skipped, broadcast and long names refused, 0.0.0.0 kept",
         ip("10.0.0.2"),
         {{"0.0.0.0", M{{"TimeInterval", 700}}, nullptr},
          {"10.0.0.2", M{{"TimeInterval", 9000}}, nullptr},
          {"10.0.0.3", M{}, nullptr},
          {"10.0.0.33.extra.long.name", M{}, nullptr},
          {"255.255.255.255", M{}, nullptr},
          {"256.1.1.1", M{}, nullptr}},
         {{"0.0.0.0", 700}, {"10.0.0.3"}},
         700},
        {"intervals, precedence and dynamic-only records",
         0,
         {{"10.1.0.1", M{{"TimeInterval", 100}, {"MemberPrecedence", 5}}, nullptr},
          {"10.1.0.2", M{{"TimeInterval", 86400}, {"OnlyDynRecs", 1}}, nullptr},
          {"10.1.0.3", M{{"TimeInterval", 600}}, nullptr}},
         {{"10.1.0.1", 600, CNF_NOT_GIVEN, 0, 0, -1, 1},
          {"10.1.0.2", 86400, CNF_NOT_GIVEN, 0, 0, -1, 0, 1},
          {"10.1.0.3", 600, CNF_NOT_GIVEN, 0, 0, 0}},
         86400},
        {"chains by SpTime at 01:00:00",
         0,
         {{"10.2.0.1", M{{"TimeInterval", 3600}}, "02:00:00"},
          {"10.2.0.2", M{{"TimeInterval", 3600}}, "03:00:00"},
          {"10.2.0.3", M{{"TimeInterval", 3600}}, nullptr},
          {"10.2.0.4", M{{"TimeInterval", 3600}}, "02:00:00"},
          {"10.2.0.5", M{{"TimeInterval", 7200}}, "00:30:00"},
          {"10.2.0.6", M{{"TimeInterval", 7300}}, "25:00:00"},
          {"10.2.0.7", M{{"TimeInterval", 7400}}, "x"},
          {"10.2.0.8", M{{"TimeInterval", 7500}}, "01:00:00"},
          {"10.2.0.9", M{{"TimeInterval", 7600}}, kLongSpTime}},
         {{"10.2.0.1", 3600, CNF_NOT_GIVEN, 1, 3600},
          {"10.2.0.2", 3600, CNF_NOT_GIVEN, 1, 7200},
          {"10.2.0.3", 3600, CNF_NOT_GIVEN, 0, 0, 0},
          {"10.2.0.4", 3600, CNF_NOT_GIVEN, 1, 3600, 2},
          {"10.2.0.5", 7200, CNF_NOT_GIVEN, 1, 84600},
          {"10.2.0.6", 7300},
          {"10.2.0.7", 7400, CNF_NOT_GIVEN, 1, 82800}, // the next midnight
          {"10.2.0.8", 7500, CNF_NOT_GIVEN, 1, 0},
          {"10.2.0.9", 7600}}, // an SpTime longer than 80 bytes is missing
         7600},
        {"missing intervals chain with each other",
         0,
         {{"10.3.0.1", M{}, nullptr}, {"10.3.0.2", M{}, nullptr}},
         {{"10.3.0.1"}, {"10.3.0.2", CNF_NOT_GIVEN, CNF_NOT_GIVEN, 0, 0, 0}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_unit();
        wipe_wins();
        WinsLocalAddress.IpAddress = c.own;
        make("Pull", c.subs);
        // An existing but empty push list, so that the case is about the pull list alone.
        close(create("Partners\\Push"));
        read();
        check(block->PullPartners, block->PullPartnerCount, c.want, CNF_PULL);
        EXPECT_EQ(block->MaxPullInterval, c.max_pull);
        // Nothing wrote these two values under Pull, so 3 and 1 are the defaults.
        // PullKeyValuesAndDetailedEvents stores other numbers to show that they are read.
        EXPECT_EQ(block->CommRetryCount, 3u);
        EXPECT_EQ(block->PullInitTimeReplication, 1u);
        // Only the text "x" calls for the event. It is then taken as midnight, 86400 - 3600 =
        // 82800 seconds away. Cases without such a text must not report it.
        bool bad_sptime = false;
        for (const Sub &s : c.subs)
            bad_sptime |= s.sptime && s.sptime[0] == 'x';
        EXPECT_EQ(find_event(0xC0011043) != nullptr, bad_sptime);
    }
}

// Follows a chain through cnf_next_partner rather than through Next. With a second argument of 0
// or 1 the head leads to the second record, with 2 it leads nowhere, and the tail gives null,
// which is how a loop over the chain ends.
TEST_F(Partners, TwoPartnersWithOneIntervalChain) {
    make("Pull", {{"10.0.0.1", {{"TimeInterval", 3600}}, nullptr},
                  {"10.0.0.2", {{"TimeInterval", 3600}}, nullptr}});
    read();
    ASSERT_EQ(block->PullPartnerCount, 2u);
    PartnerRecord *first = block->PullPartners;
    EXPECT_EQ(cnf_next_partner(first, 0), &first[1]);
    EXPECT_EQ(first[1].Chained, 1u);
    EXPECT_EQ(cnf_next_partner(&first[1], 0), nullptr);
    EXPECT_EQ(cnf_next_partner(first, 1), &first[1]);
    EXPECT_EQ(cnf_next_partner(first, 2), nullptr);
}

TEST_F(Partners, PushLists) {
    using M = std::map<std::string, uint32_t>;
    struct Case {
        const char *what;
        // Copied to CnfRelaxedLimits. At 0 a count below 20 is raised to 20, so 5 and 0 both
        // become 20 and chain with each other; at 1 the floor is 1, so 0 becomes 1 while 5 stays
        // as it is and the two remain apart.
        uint32_t relaxed;
        std::vector<Sub> subs;
        std::vector<Want> want;
        uint32_t with_count;
    } cases[] = {
        {"update counts",
         0,
         {{"10.0.1.1", M{{"UpdateCount", 5}}, nullptr},
          {"10.0.1.2", M{{"UpdateCount", 0}}, nullptr},
          {"10.0.1.3", M{}, nullptr},
          {"10.0.1.4", M{{"UpdateCount", 300}, {"OnlyDynRecs", 1}}, nullptr},
          {"10.0.1.5", M{{"UpdateCount", 20}}, "02:00:00"}},
         {{"10.0.1.1", 0, 20},
          {"10.0.1.2", 0, 20, 0, 0, 0},
          {"10.0.1.3", 0, CNF_NOT_GIVEN},
          {"10.0.1.4", 0, 300, 0, 0, -1, 0, 1},
          {"10.0.1.5", 0, 20, 0, 0, 1}}, // SpTime is not read for push partners
         4},
        {"relaxed update counts",
         1,
         {{"10.0.1.1", M{{"UpdateCount", 0}}, nullptr},
          {"10.0.1.2", M{{"UpdateCount", 5}}, nullptr}},
         {{"10.0.1.1", 0, 1}, {"10.0.1.2", 0, 5}},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_unit();
        wipe_wins();
        make("Push", c.subs);
        // The 7 must come back as 1: the block holds a plain yes or no, whatever non-zero number
        // was stored.
        set_dword("Partners\\Push", "RplOnAddressChg", 7);
        set_dword("Partners\\Push", "InitTimeReplication", 1);
        // The steps of read() are spelled out because CnfRelaxedLimits and LogDetailedEvents have
        // to be set between opening the key and reading the partners.
        open_wins_key();
        CnfRelaxedLimits = c.relaxed;
        block = cnf_new_block();
        block->LogDetailedEvents = 1;
        clear_events();
        cnf_read_partners(block);
        check(block->PushPartners, block->PushPartnerCount, c.want, CNF_PUSH);
        EXPECT_EQ(block->PushPartnersWithUpdateCount, c.with_count);
        EXPECT_EQ(block->RplOnAddressChg, 1u);
        EXPECT_EQ(block->PropNetUpdNtf, 1u);
        EXPECT_EQ(block->PushInitTimeReplication, 1u);
        // The event for a missing UpdateCount is expected exactly when a row is left at
        // CNF_NOT_GIVEN; the relaxed case has none and must stay without it.
        bool missing = false;
        for (const Want &w : c.want)
            missing |= w.update_count == CNF_NOT_GIVEN;
        EXPECT_EQ(find_event(0xC001107B) != nullptr, missing);
        // The pull key is missing.
        EXPECT_NE(find_event(0xC001103F), nullptr);
        EXPECT_EQ(block->PullPartners, nullptr);
        EXPECT_EQ(block->PullPartnerCount, 0u);
    }
}

TEST_F(Partners, MissingAndEmptyLists) {
    close(create("Partners"));
    read();
    // The whole list is compared, so the order counts too: the missing pull list is reported
    // before the missing push list, and nothing else is. Unlike empty lists, missing ones are
    // reported without LogDetailedEvents.
    EXPECT_EQ(event_ids(), (std::vector<uint32_t>{0xC001103F, 0xC0011040}));
    for (const Event &e : events())
        EXPECT_EQ(e.type, EVT_TYPE_INFORMATION);
    EXPECT_EQ(block->PullPartners, nullptr);
    EXPECT_EQ(block->PushPartners, nullptr);

    // Lists without partners: events only with LogDetailedEvents.
    close(create("Partners\\Pull"));
    close(create("Partners\\Push"));
    read();
    EXPECT_TRUE(events().empty());
    free_block();
    block = cnf_new_block();
    block->LogDetailedEvents = 1;
    clear_events();
    cnf_read_partners(block);
    EXPECT_EQ(event_ids(), (std::vector<uint32_t>{0xC0011088, 0xC0011089}));
    EXPECT_EQ(block->PullPartnerCount + block->PushPartnerCount, 0u);

    // No Partners key: nothing is read, not even the generation.
    reset_unit();
    wipe_wins();
    read();
    EXPECT_EQ(block->Generation, 0u);
}

// Swaps the stored blob of a key for other bytes, under the registry's store lock; returns the
// bytes it held.
REG_KEY_ID key_id_of(const std::string &rel) {
    // The key exists already when this is called, so create() serves to open it. The id is what
    // ties the key to its entry in the registry file's hash table.
    REGISTRY_HANDLE *k = create(rel);
    REG_KEY_ID id = k ? k->key_id : 0;
    close(k);
    return id;
}

// Replaces the bytes under the blob key the entry already names, so the hash entry itself stays
// untouched. Calling it again with the returned bytes therefore puts the key back as it was.
std::string swap_key_blob(REG_KEY_ID id, const std::string &bytes) {
    std::string old;
    // The write lock is held from before the file is opened until after it is closed. EXPECT is
    // used throughout, so a failed step still runs on to the close and the unlock.
    EXPECT_EQ(BlobLockStore(REGISTRY_BLOB_TYPE, BLOB_LOCK_WRITE), 0u);
    BLOB_HANDLE h = nullptr;
    EXPECT_EQ(BlobFileOpen(RegpFilePath(), &h), 0u);
    void *table = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(BlobRefreshHash(h, 0, &size, &table, nullptr, nullptr), 0u);
    uint32_t blob = BLOB_NOKEY;
    // The entries begin after the table's first 8 bytes. The loop bound admits an entry only when
    // all its RHE_SIZE bytes lie within size, so a partial one at the end is not read.
    const auto *entries = static_cast<const unsigned char *>(table) + 8;
    for (uint32_t i = 0; 8 + (i + 1) * RHE_SIZE <= size; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(entries, i);
        // The id alone is not enough; the entry must also be marked as in use.
        if (e.flags == RHE_IN_USE && e.key_id == id)
            blob = e.blob_key;
    }
    lmfree(table);
    if (blob != BLOB_NOKEY) {
        void *data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(BlobFetch(h, int32_t(blob), &length, &data, nullptr, 0), 0u);
        // Copied with its length, as the blob is binary and may hold zero bytes, and copied before
        // BlobFree takes the buffer away.
        old.assign(static_cast<const char *>(data), length);
        BlobFree(h, data);
        EXPECT_EQ(BlobReplaceByKey(h, 0, uint32_t(bytes.size()), bytes.data(), 0, int32_t(blob)),
                  0u);
    }
    BlobFileClose(h);
    BlobUnlockStore(REGISTRY_BLOB_TYPE);
    EXPECT_NE(blob, BLOB_NOKEY);
    return old;
}

TEST_F(Partners, ADamagedPartnerKeyEndsItsListThere) {
    close(create("Partners"));
    set_multi("Partners", "PersonaNonGrata", {"10.9.9.9"});
    make("Pull", {{"10.0.0.5", {{"TimeInterval", 3600}}, nullptr},
                  {"10.0.0.6", {{"TimeInterval", 3600}}, nullptr},
                  {"10.0.0.7", {{"TimeInterval", 3600}}, nullptr}});
    make("Push", {{"10.0.1.5", {{"UpdateCount", 30}}, nullptr}});
    // The second partner's key is listed in Pull, but its own record in the registry file is
    // damaged: the enumeration of Pull ends there.
    REG_KEY_ID id = key_id_of("Partners\\Pull\\10.0.0.6");
    std::string kept = swap_key_blob(id, "damaged");
    read();
    // Put back before the first ASSERT, so that a failed check cannot leave the registry file
    // damaged.
    swap_key_blob(id, kept);
    ASSERT_EQ(block->PullPartnerCount, 1u);
    EXPECT_EQ(block->PullPartners[0].Address.IpAddress, ip("10.0.0.5"));
    EXPECT_EQ(block->PullPartners[1].Address.IpAddress, CNF_END_MARKER);
    EXPECT_EQ(block->PushPartnerCount, 1u);
    EXPECT_EQ(block->PersonaNonGrataCount, 1u);
    // Put back, the same keys read whole.
    read();
    EXPECT_EQ(block->PullPartnerCount, 3u);
    EXPECT_EQ(block->PushPartnerCount, 1u);
}

TEST_F(Partners, PullKeyValuesAndDetailedEvents) {
    make("Pull", {{"10.0.0.1", {}, nullptr}, {"10.0.0.2", {{"TimeInterval", 900}}, nullptr}});
    set_dword("Partners\\Pull", "InitTimeReplication", 0);
    set_dword("Partners\\Pull", "CommRetryCount", 9);
    close(create("Partners\\Push"));
    open_wins_key();
    block = cnf_new_block();
    block->LogDetailedEvents = 1;
    clear_events();
    cnf_read_partners(block);
    ASSERT_EQ(block->PullPartnerCount, 2u);
    EXPECT_EQ(block->PullPartners[0].TimeInterval, CNF_NOT_GIVEN);
    // The first partner has no interval and is left out of the maximum; taking its CNF_NOT_GIVEN
    // as a number would spoil the 900.
    EXPECT_EQ(block->MaxPullInterval, 900u);
    EXPECT_EQ(block->PullInitTimeReplication, 0u);
    EXPECT_EQ(block->CommRetryCount, 9u);
    // The missing TimeInterval, then the push list without partners.
    EXPECT_EQ(event_ids(), (std::vector<uint32_t>{0xC0011079, 0xC0011089}));
}

TEST_F(Partners, EachReadIsANewGeneration) {
    make("Pull", {{"10.0.0.1", {{"TimeInterval", 3600}}, nullptr}});
    read();
    uint32_t g = block->Generation;
    EXPECT_EQ(block->PullPartners[0].Generation, g);
    // A second block beside the fixture's own, read through the Wins key that read() opened. The
    // test has to release it itself, and its pull list is the one array it can have, as no other
    // list was created.
    CnfBlock *second = cnf_new_block();
    cnf_read_partners(second);
    EXPECT_EQ(second->Generation, g + 1);
    EXPECT_EQ(second->PullPartners[0].Generation, g + 1);
    MscFree(second->PullPartners);
    cnf_free(second);
}

TEST_F(Partners, PushBaselineIsTheCounter) {
    make("Push", {{"10.0.1.1", {{"UpdateCount", 30}}, nullptr}, {"10.0.1.2", {}, nullptr}});
    read();
    // The counter is moved after the read, so 777 can only have come from cnf_reset_push_baseline
    // and not from loading the list.
    NmsDbSetVersionCounter(777);
    cnf_reset_push_baseline(block);
    EXPECT_EQ(block->PushPartners[0].LastNotifiedVersion, 777u);
    EXPECT_EQ(block->PushPartners[1].LastNotifiedVersion, 0u); // no update count
    // A zeroed block has no push list at all, and the call must cope with the null pointer.
    CnfBlock empty{};
    cnf_reset_push_baseline(&empty);
}

// ---- PersonaNonGrata ---------------------------------------------------------------------------

TEST_F(Partners, PersonaNonGrataLists) {
    struct Case {
        const char *what;
        // The limit applies to strings looked at, not to addresses kept. Among the first 100
        // strings the junk sits at 1, 4, ... 97, which is 33 of them, leaving 67; with 120 strings
        // the result is still 67, because the last 20 are not used to fill the gaps.
        uint32_t strings; // how many strings the value holds
        bool junk;        // every third string is not an address
        uint32_t kept;
    } cases[] = {
        {"empty", 0, false, 0},
        {"one", 1, false, 1},
        {"one hundred", 100, false, 100},
        {"one hundred with junk", 100, true, 67},
        {"one hundred and twenty", 120, false, 100},
        {"one hundred and twenty with junk", 120, true, 67},
    };
    const char *junk[] = {"bogus", "10.0.0", "1.2.3.4.5", "255.255.255.255", "300.1.1.1", ""};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_unit();
        wipe_wins();
        std::vector<std::string> list;
        std::vector<uint32_t> expect;
        // A fixed seed, so that a failing list comes out the same on the next run with the same C
        // library.
        srand(7);
        for (uint32_t i = 0; i < c.strings; i++) {
            if (c.junk && i % 3 == 1) {
                const char *j = junk[i % 5];
                list.push_back(j[0] ? j : "x");
                continue;
            }
            // Addresses above 128.0.0.0 as well: the order is unsigned.
            uint32_t a = (uint32_t)rand() * 2654435761u;
            in_addr n{htonl(a)};
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &n, text, sizeof text);
            list.push_back(text);
            // Compares the position in the value, junk included, with the limit, as the reader is
            // expected to do.
            if (i < CNF_MAX_PNG && a != CNF_END_MARKER)
                expect.push_back(a);
        }
        close(create("Partners"));
        // The empty list is written by hand as two zero bytes, so the value exists but holds no
        // string.
        if (c.strings)
            set_multi("Partners", "PersonaNonGrata", list);
        else
            set_value("Partners", "PersonaNonGrata", REG_MULTI_SZ, "\0", 2);
        read();
        ASSERT_EQ(block->PersonaNonGrataCount, c.kept);
        ASSERT_EQ(expect.size(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(block->PersonaNonGrata, nullptr);
            continue;
        }
        const WinsAddress *png = block->PersonaNonGrata;
        // Bisection needs ascending order. Equal neighbours are allowed, since nothing here rules
        // out the same address twice.
        for (uint32_t i = 0; i + 1 < c.kept; i++)
            EXPECT_LE(png[i].IpAddress, png[i + 1].IpAddress);
        for (uint32_t a : expect) {
            WinsAddress key{4, a, 0};
            auto *found = static_cast<const WinsAddress *>(
                bsearch(&key, png, c.kept, sizeof key, [](const void *x, const void *y) {
                    // The search has to use the same order the list was sorted by; with another
                    // comparison, entries that are present could be missed.
                    return cnf_compare_addresses(static_cast<const WinsAddress *>(x),
                                                 static_cast<const WinsAddress *>(y));
                }));
            ASSERT_NE(found, nullptr) << a;
            EXPECT_EQ(found->Length, 4u);
            EXPECT_EQ(found->Type, 0u);
        }
    }
}

TEST_F(Partners, PersonaNonGrataOnlyAsAMultiString) {
    close(create("Partners"));
    set_string("Partners", "PersonaNonGrata", "10.0.0.1");
    read();
    EXPECT_EQ(block->PersonaNonGrataCount, 0u);
    EXPECT_EQ(block->PersonaNonGrata, nullptr);
    // A value without its closing empty string is read up to its end.
    const char raw[] = {'1', '0', '.', '0', '.', '0', '.', '9'};
    set_value("Partners", "PersonaNonGrata", REG_MULTI_SZ, raw, sizeof raw);
    read();
    ASSERT_EQ(block->PersonaNonGrataCount, 1u);
    EXPECT_EQ(block->PersonaNonGrata[0].IpAddress, ip("10.0.0.9"));
}

TEST(PartnerAddresses, CompareIsUnsigned) {
    // Neighbouring values on either side of the sign bit. Compared as signed numbers 0x80000000
    // would be the smallest of all, and the order would be reversed.
    WinsAddress low{4, 0x7FFFFFFF, 0}, high{4, 0x80000000, 0};
    EXPECT_LT(cnf_compare_addresses(&low, &high), 0);
    EXPECT_GT(cnf_compare_addresses(&high, &low), 0);
    EXPECT_EQ(cnf_compare_addresses(&low, &low), 0);
}

} // namespace
