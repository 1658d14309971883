// The endpoint store over crafted towers.
#include "epstore.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "epmgr.h"
#include "eptower.h"

namespace {

using namespace eptower;

const UUID kObject = {0x11112222, 0x3333, 0x4444, 0x55, 0x66, {1, 2, 3, 4, 5, 6}};

// Owns the twr_t blocks the entries point at.
struct Towers {
    std::vector<twr_t *> all;
    ~Towers() {
        for (twr_t *t : all)
            free(t);
    }
    twr_t *make(const Bytes &octets) {
        auto *t = static_cast<twr_t *>(malloc(sizeof(twr_t) + octets.size()));
        t->tower_length = (uint32_t)octets.size();
        memcpy(t->tower_octet_string, octets.data(), octets.size());
        all.push_back(t);
        return t;
    }
};

ept_entry_t entry(twr_t *t, const char *note, const UUID &object = uuid_g_nil_uuid) {
    ept_entry_t e = {};
    e.object = object;
    e.tower = t;
    strncpy(e.annotation, note, EPT_ANNOTATION_MAX - 1);
    return e;
}

struct Found {
    std::vector<std::string> notes;
    std::vector<uint16_t> ports; // map: floor 4's port
};

uint32_t lookup(uint32_t inquiry, const UUID *object, const RpcSyntaxId *ifid, uint32_t vers,
                intptr_t *handle, uint32_t max, Found *found) {
    std::vector<ept_entry_t> out(max ? max : 1);
    uint32_t num = 0;
    uint32_t st = ep_store_lookup(inquiry, object, ifid, vers, handle, max, &num, out.data());
    for (uint32_t i = 0; i < num; i++) {
        found->notes.push_back(out[i].annotation);
        lmfree(out[i].tower);
    }
    return st;
}

uint32_t map(const UUID *object, const twr_t *want, intptr_t *handle, uint32_t max, Found *found) {
    std::vector<twr_t *> out(max ? max : 1);
    uint32_t num = 0;
    uint32_t st = ep_store_map(object, want, handle, max, &num, out.data());
    for (uint32_t i = 0; i < num; i++) {
        found->ports.push_back(port_of(out[i]->tower_octet_string, out[i]->tower_length));
        lmfree(out[i]);
    }
    return st;
}

class EpStore : public ::testing::Test {
protected:
    void SetUp() override { ep_store_clear(); }
    void TearDown() override { ep_store_clear(); }
    uint32_t insert(const Bytes &octets, const char *note, uint32_t replace = 0,
                    const UUID &object = uuid_g_nil_uuid) {
        ept_entry_t e = entry(towers.make(octets), note, object);
        return ep_store_insert(1, &e, replace);
    }
    std::vector<std::string> all_notes() {
        intptr_t h = 0;
        Found f;
        lookup(0, nullptr, nullptr, 1, &h, 100, &f);
        return f.notes;
    }
    Towers towers;
};

TEST(EpParse, KeyFieldsFromCraftedTowers) {
    Bytes good = tower(kWinsif, 1025);
    EpParsedTower k;
    ep_parse_tower(good.data(), (uint32_t)good.size(), &k);
    Bytes want = syntax_lhs(kWinsif);
    EXPECT_EQ(0, memcmp(k.bytes, want.data() + 1, 18));
    EXPECT_EQ(0, k.bytes[18]);
    want = syntax_lhs(kNdr);
    EXPECT_EQ(0, memcmp(k.bytes + 20, want.data() + 1, 18));
    EXPECT_EQ(0x0B, k.bytes[40]);
    EXPECT_EQ(0x07, k.bytes[41]);
    EXPECT_EQ(0, k.bytes[42] | k.bytes[43]);

    struct Case {
        const char *what;
        Bytes octets;
        int if_byte;      // key byte 0
        int proto, xport; // key bytes 40, 41
    };
    Bytes no_uuid_id = u16(3);
    floor(no_uuid_id, {0x0C, 1, 2}, u16(7)); // not a UUID floor: interface fields stay zero
    floor(no_uuid_id, syntax_lhs(kNdr), u16(0));
    floor(no_uuid_id, {0x0B, 0}, u16(0)); // a two-byte protocol floor: 0xFF
    Bytes cut = good;
    cut.resize(2 + 25 + 10); // floor 2 runs past the end
    Bytes floors_over = good;
    floors_over[0] = 9; // more floors claimed than there are
    Bytes rhs_over = good;
    rhs_over[2 + 2 + 19] = 0xFF; // floor 1's right-hand side past the end
    const Case cases[] = {
        {"not a UUID floor", no_uuid_id, 0, 0xFF, 0},
        {"cut in floor 2", cut, 0x28, 0, 0},
        {"floor count too large", floors_over, 0x28, 0x0B, 0x07},
        {"right-hand side past the end", rhs_over, 0, 0, 0},
        {"two bytes", {1, 0}, 0, 0, 0},
        {"empty", {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ep_parse_tower(c.octets.data(), (uint32_t)c.octets.size(), &k);
        EXPECT_EQ(c.if_byte, k.bytes[0]) << c.what;
        EXPECT_EQ(c.proto, k.bytes[40]) << c.what;
        EXPECT_EQ(c.xport, k.bytes[41]) << c.what;
    }
    ep_parse_tower(no_uuid_id.data(), (uint32_t)no_uuid_id.size(), &k);
    EXPECT_EQ(7, k.bytes[18]) << "the minor version comes from a two-byte right-hand side alone";
}

TEST_F(EpStore, InsertTwiceKeepsOneAndReplaceMoves) {
    EXPECT_EQ(0u, insert(tower(kWinsif, 1025), "first"));
    EXPECT_EQ(0u, insert(tower(kNdr, 1026), "other"));
    // The same key and object without replace: nothing new, nothing changed.
    EXPECT_EQ(EP_S_CANT_INSERT, insert(tower(kWinsif, 1025), "again"));
    EXPECT_EQ((std::vector<std::string>{"first", "other"}), all_notes());
    // The port is no part of the key: replace with a tower as long keeps the place.
    EXPECT_EQ(0u, insert(tower(kWinsif, 2000), "same length", 1));
    EXPECT_EQ((std::vector<std::string>{"same length", "other"}), all_notes());
    // A longer tower (a longer pipe name) moves to the end; the np tower has another key.
    EXPECT_EQ(0u, insert(tower(kWinsif, 0, "\\pipe\\a"), "pipe"));
    EXPECT_EQ(0u, insert(tower(kWinsif, 0, "\\pipe\\longer"), "pipe longer", 1));
    EXPECT_EQ((std::vector<std::string>{"same length", "other", "pipe longer"}), all_notes());
    // Another object is another entry.
    EXPECT_EQ(0u, insert(tower(kWinsif, 1025), "object", 0, kObject));
    EXPECT_EQ(4u, ep_store_count());
    // An entry without a tower is skipped.
    ept_entry_t none = entry(nullptr, "none");
    EXPECT_EQ(EP_S_CANT_INSERT, ep_store_insert(1, &none, 0));
    EXPECT_EQ(4u, ep_store_count());
}

TEST_F(EpStore, DeleteByKeyAndObject) {
    insert(tower(kWinsif, 1025), "a");
    ept_entry_t e = entry(towers.make(tower(kWinsif, 9999)), "");
    ept_entry_t other = entry(towers.make(tower(kWinsif, 1025)), "", kObject);
    EXPECT_EQ(EP_S_NOT_REGISTERED, ep_store_delete(1, &other)) << "never inserted";
    EXPECT_EQ(0u, ep_store_delete(1, &e)) << "same key, other port";
    EXPECT_EQ(0u, ep_store_count());
    EXPECT_EQ(EP_S_NOT_REGISTERED, ep_store_delete(1, &e));
}

TEST_F(EpStore, LookupOnePerCallWithTheHandle) {
    for (int i = 0; i < 3; i++)
        insert(tower(kWinsif, (uint16_t)(1000 + i), nullptr), ("w" + std::to_string(i)).c_str(), 0,
               UUID{(uint32_t)i + 1, 0, 0, 0, 0, {}});
    insert(tower(kNdr, 5), "not this one");
    intptr_t h = 0;
    const intptr_t handles[] = {2, 3, EP_HANDLE_END};
    for (int i = 0; i < 3; i++) {
        Found f;
        EXPECT_EQ(0u, lookup(1, nullptr, &kWinsif, 1, &h, 1, &f));
        EXPECT_EQ((std::vector<std::string>{"w" + std::to_string(i)}), f.notes);
        EXPECT_EQ(handles[i], h) << "call " << i;
    }
    Found f;
    EXPECT_EQ(EP_S_NOT_REGISTERED, lookup(1, nullptr, &kWinsif, 1, &h, 1, &f));
    EXPECT_TRUE(f.notes.empty());
    EXPECT_EQ(0, h);
    // A reply below its maximum is the last: the nil handle at once.
    EXPECT_EQ(0u, lookup(0, nullptr, nullptr, 1, &h, 500, &f));
    EXPECT_EQ(4u, f.notes.size());
    EXPECT_EQ(0, h);
    // A position past the end is the end.
    h = 40;
    EXPECT_EQ(EP_S_NOT_REGISTERED, lookup(0, nullptr, nullptr, 1, &h, 5, &f));
    EXPECT_EQ(0, h);
}

TEST_F(EpStore, LookupInquiryAndVersionOptions) {
    RpcSyntaxId v23 = kWinsif, v21 = kWinsif, v30 = kWinsif;
    v23.major = 2, v23.minor = 3;
    v21.major = 2, v21.minor = 1;
    v30.major = 3, v30.minor = 0;
    insert(tower(v23, 1), "2.3");
    insert(tower(kWinsif, 2), "1.0 object", 0, kObject);
    struct Case {
        uint32_t inquiry;
        const UUID *object;
        RpcSyntaxId ifid;
        uint32_t vers;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {0, nullptr, {}, 0, {"2.3", "1.0 object"}},
        {7, nullptr, {}, 0, {"2.3", "1.0 object"}},  // any other type: every entry
        {1, nullptr, v21, 1, {"2.3", "1.0 object"}}, // any version
        {1, nullptr, v21, 2, {"2.3"}},               // same major, minor at least
        {1, nullptr, v23, 3, {"2.3"}},               // exact
        {1, nullptr, v21, 3, {}},
        {1, nullptr, v21, 4, {"2.3"}}, // same major
        {1, nullptr, v30, 4, {}},
        {1, nullptr, v21, 5, {"2.3"}}, // up to: 2.3 >= 2.1
        {1, nullptr, v30, 5, {}},
        {1, nullptr, v21, 6, {}}, // unknown option
        {2, &kObject, {}, 0, {"1.0 object"}},
        {2, &uuid_g_nil_uuid, {}, 0, {"2.3", "1.0 object"}}, // a nil object: no object filter
        {3, &kObject, kWinsif, 4, {"1.0 object"}},
        {3, &kObject, v23, 3, {}}, // the object matches, the version does not
    };
    for (const Case &c : cases) {
        // Towers of another interface UUID never match type 1.
        RpcSyntaxId ifid = c.ifid;
        if (c.inquiry == 1 || c.inquiry == 3)
            ifid.uuid = kWinsif.uuid;
        intptr_t h = 0;
        Found f;
        uint32_t st = lookup(c.inquiry, c.object, &ifid, c.vers, &h, 10, &f);
        EXPECT_EQ(c.want, f.notes) << "inquiry " << c.inquiry << " option " << c.vers;
        EXPECT_EQ(c.want.empty() ? EP_S_NOT_REGISTERED : 0u, st);
    }
}

TEST_F(EpStore, MapByTowerKey) {
    insert(tower(kWinsif, 1025), "tcp");
    insert(tower(kWinsif, 0, "\\pipe\\WinsPipe"), "np");
    insert(tower(kWinsif, 1030), "tcp object", 0, kObject);
    // The map tower's own port and address do not matter; the transport does.
    twr_t *want = towers.make(tower(kWinsif, 0));
    intptr_t h = 0;
    Found f;
    EXPECT_EQ(0u, map(nullptr, want, &h, 5, &f));
    EXPECT_EQ((std::vector<uint16_t>{1025, 1030}), f.ports);
    EXPECT_EQ(0, h);
    f = {};
    EXPECT_EQ(0u, map(&kObject, want, &h, 5, &f));
    EXPECT_EQ((std::vector<uint16_t>{1030}), f.ports);
    // One tower per call: the handle resumes, then ends.
    f = {};
    EXPECT_EQ(0u, map(nullptr, want, &h, 1, &f));
    EXPECT_EQ(3, h);
    EXPECT_EQ(0u, map(nullptr, want, &h, 1, &f));
    EXPECT_EQ(EP_HANDLE_END, h);
    EXPECT_EQ(EP_S_NOT_REGISTERED, map(nullptr, want, &h, 1, &f));
    EXPECT_EQ((std::vector<uint16_t>{1025, 1030}), f.ports);
    // Another minor version finds nothing; no tower finds nothing.
    RpcSyntaxId minor = kWinsif;
    minor.minor = 1;
    h = 0;
    EXPECT_EQ(EP_S_NOT_REGISTERED, map(nullptr, towers.make(tower(minor, 0)), &h, 5, &f));
    EXPECT_EQ(EP_S_NOT_REGISTERED, map(nullptr, nullptr, &h, 5, &f));
}

TEST(EpCaller, LocalAddresses) {
    struct Case {
        const char *protseq, *netaddr;
        bool local;
    } cases[] = {
        {"ncacn_ip_tcp", "127.0.0.1", true},   {"ncacn_ip_tcp", "127.9.8.7", true},
        {"ncacn_ip_tcp", "192.0.2.77", false}, {"ncacn_ip_tcp", "not an address", false},
        {"ncacn_ip_tcp", "", false},           {"ncacn_np", "127.0.0.1", false},
        {"ncacn_np", "\\\\TESTSRV", false},    {nullptr, "127.0.0.1", false},
        {"ncacn_ip_tcp", nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.local, ep_address_local(c.protseq, c.netaddr))
            << (c.protseq ? c.protseq : "-") << " " << (c.netaddr ? c.netaddr : "-");
}

} // namespace
