// Service records: packed layouts with and without display name, round trips, and received
// blocks that lie about their lengths, offsets or strings.
#include "svc/svcrec.h"

#include "core/alloc.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

std::vector<unsigned char> pack(const ServiceRecord &r) {
    unsigned char *b = nullptr;
    EXPECT_EQ(svc_pack(&r, &b), 0);
    if (!b)
        return {};
    std::vector<unsigned char> v(b, b + get32(b));
    lmfree(b);
    return v;
}

std::string str_at(const std::vector<unsigned char> &b, uint32_t field) {
    uint32_t off = get32(b.data() + field);
    return off ? std::string(reinterpret_cast<const char *>(b.data() + off)) : "(absent)";
}

ServiceRecord full_record(const unsigned char *data, uint32_t datalen) {
    ServiceRecord r;
    svc_init(&r);
    r.name = "NETLOGON";
    r.status = 0x33;
    r.code = 0x11223344;
    r.pid = 4242;
    r.type = 32;
    r.start_type = 2;
    r.word32 = 0xA5A5A5A5;
    r.string36 = "s36";
    r.account = "LocalSystem";
    r.text = "running";
    r.display = "Net Logon";
    r.string52 = "s52";
    r.word56 = 99;
    r.string60 = "s60";
    r.data = data;
    r.datalen = datalen;
    r.tag = 7;
    return r;
}

TEST(ServiceRecord, InitSetsTheServiceType) {
    ServiceRecord r;
    memset(&r, 0xEE, sizeof r);
    svc_init(&r);
    EXPECT_EQ(r.type, 48u);
    EXPECT_EQ(r.status, 0u);
    EXPECT_STREQ(r.name, "");
    EXPECT_STREQ(r.display, "");
}

TEST(ServiceRecord, PackLayouts) {
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    ServiceRecord only_name;
    svc_init(&only_name);
    only_name.name = "SERVER";
    ServiceRecord full = full_record(data, 5);
    ServiceRecord no_display = full;
    no_display.display = nullptr;

    const struct {
        const char *what;
        const ServiceRecord *rec;
        uint32_t total;
        // Offsets of name, text, display, string52, account, string36, data, string60.
        uint32_t offs[8];
    } cases[] = {
        {"only SERVER", &only_name, 96, {80, 0, 87, 0, 0, 0, 0, 0}},
        // 80 + NETLOGON 9 + running 8 + Net Logon 10 + s52 4 + LocalSystem 12 + s36 4 + data 5
        // + s60 4 = 136
        {"full", &full, 136, {80, 89, 97, 107, 111, 123, 127, 132}},
        // the display is NETLOGON again: 9 instead of 10 bytes
        {"without display", &no_display, 136, {80, 89, 97, 106, 110, 122, 126, 131}},
    };
    const uint32_t fields[8] = {SVC_NAME,    SVC_TEXT,     SVC_DISPLAY, SVC_STRING52,
                                SVC_ACCOUNT, SVC_STRING36, SVC_DATA,    SVC_STRING60};
    for (const auto &c : cases) {
        std::vector<unsigned char> b = pack(*c.rec);
        ASSERT_EQ(b.size(), c.total) << c.what;
        EXPECT_EQ(get32(&b[SVC_FLAGS]) & SVC_PACKED, uint32_t(SVC_PACKED)) << c.what;
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(get32(&b[fields[i]]), c.offs[i]) << c.what << " field " << fields[i];
        EXPECT_EQ(get32(&b[SVC_STATUS]), c.rec->status);
        EXPECT_EQ(get32(&b[SVC_CODE]), c.rec->code);
        EXPECT_EQ(get32(&b[SVC_PID]), c.rec->pid);
        EXPECT_EQ(get32(&b[SVC_TYPE]), c.rec->type);
        EXPECT_EQ(get32(&b[SVC_START]), c.rec->start_type);
        EXPECT_EQ(get32(&b[SVC_WORD32]), c.rec->word32);
        EXPECT_EQ(get32(&b[SVC_WORD56]), 0u) << "not packed";
        EXPECT_EQ(get32(&b[SVC_TAG]), c.rec->tag);
        EXPECT_EQ(get32(&b[SVC_ZERO]), 0u);
        EXPECT_EQ(get32(&b[SVC_DATALEN]), c.rec->datalen);
        EXPECT_EQ(str_at(b, SVC_NAME), c.rec->name);
    }
    std::vector<unsigned char> b = pack(only_name);
    EXPECT_EQ(str_at(b, SVC_DISPLAY), "SERVER");
}

TEST(ServiceRecord, RoundTrip) {
    const unsigned char data[3] = {9, 0, 8};
    ServiceRecord r = full_record(data, 3);
    r.display = nullptr;
    std::vector<unsigned char> b = pack(r);
    std::vector<unsigned char> before = b;
    ServiceRecord u;
    ASSERT_EQ(svc_unpack(b.data(), uint32_t(b.size()), &u), 0);
    EXPECT_EQ(b, before) << "the block is left as it is";
    EXPECT_EQ(u.length, b.size());
    EXPECT_EQ(u.flags & SVC_PACKED, 0u);
    EXPECT_STREQ(u.name, "NETLOGON");
    EXPECT_STREQ(u.display, "NETLOGON") << "both pointers set";
    EXPECT_STREQ(u.text, "running");
    EXPECT_STREQ(u.account, "LocalSystem");
    EXPECT_STREQ(u.string36, "s36");
    EXPECT_STREQ(u.string52, "s52");
    EXPECT_STREQ(u.string60, "s60");
    ASSERT_EQ(u.datalen, 3u);
    EXPECT_EQ(memcmp(u.data, data, 3), 0);
    EXPECT_EQ(u.code, r.code);
    EXPECT_EQ(u.tag, 7u);
    // Packing the unpacked record gives the same block.
    EXPECT_EQ(pack(u), b);
    // Unpacking the block again changes nothing.
    ServiceRecord again;
    ASSERT_EQ(svc_unpack(b.data(), uint32_t(b.size()), &again), 0);
    EXPECT_EQ(memcmp(&again, &u, sizeof u), 0);

    // Absent fields point to an empty text.
    ServiceRecord s;
    svc_init(&s);
    s.name = "SERVER";
    std::vector<unsigned char> sb = pack(s);
    ASSERT_EQ(svc_unpack(sb.data(), uint32_t(sb.size()), &u), 0);
    for (const char *p : {u.text, u.account, u.string36, u.string52, u.string60})
        EXPECT_STREQ(p, "");
    EXPECT_EQ(u.datalen, 0u);
    EXPECT_NE(u.data, nullptr);
}

TEST(ServiceRecord, PackRefusesLongData) {
    std::vector<unsigned char> data(257, 1);
    ServiceRecord r = full_record(data.data(), 257);
    unsigned char *b = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(svc_pack(&r, &b), -1);
    EXPECT_EQ(b, nullptr);
    r.datalen = 256;
    ASSERT_EQ(svc_pack(&r, &b), 0);
    lmfree(b);
}

// Every mutation of a good block must be refused with the record left alone; each block is a
// heap copy of exactly the received length so that ASan sees any read beyond it.
TEST(ServiceRecord, UnpackRefusesBadBlocks) {
    const unsigned char data[4] = {1, 2, 3, 4};
    ServiceRecord r = full_record(data, 4);
    const std::vector<unsigned char> good = pack(r);
    const uint32_t total = uint32_t(good.size());
    struct Case {
        const char *what;
        uint32_t field;
        uint32_t value;
        uint32_t received; // 0: the block's size
    };
    std::vector<Case> cases = {
        {"total beyond received", SVC_TOTAL, total + 4, 0},
        {"total below the fixed part", SVC_TOTAL, 40, 0},
        {"received below the fixed part", SVC_TOTAL, total, 79},
        {"received below total", SVC_TOTAL, total, total - 1},
        {"not packed", SVC_FLAGS, 0, 0},
        {"data longer than 256", SVC_DATALEN, 257, 0},
        {"data beyond total", SVC_DATALEN, 200, 0},
        {"data offset inside the fixed part", SVC_DATA, 8, 0},
        {"data offset past total", SVC_DATA, total + 1, 0},
        {"data length without offset", SVC_DATA, 0, 0},
        {"huge data offset", SVC_DATA, 0xFFFFFFF0u, 0},
    };
    for (uint32_t f :
         {SVC_NAME, SVC_STRING36, SVC_ACCOUNT, SVC_TEXT, SVC_DISPLAY, SVC_STRING52, SVC_STRING60}) {
        cases.push_back({"string offset in the fixed part", f, 4, 0});
        cases.push_back({"string offset at total", f, total, 0});
        cases.push_back({"string offset beyond total", f, total + 100, 0});
        cases.push_back({"string without NUL before total", f, total - 1, 0});
    }
    for (const Case &c : cases) {
        std::vector<unsigned char> b = good;
        put32(&b[c.field], c.value);
        if (c.what == std::string("string without NUL before total"))
            b[total - 1] = 'x';
        uint32_t received = c.received ? c.received : uint32_t(b.size());
        auto *copy = static_cast<unsigned char *>(malloc(received));
        memcpy(copy, b.data(), std::min<size_t>(received, b.size()));
        ServiceRecord out;
        memset(&out, 0x5A, sizeof out);
        ServiceRecord same = out;
        EXPECT_EQ(svc_unpack(copy, received, &out), -1) << c.what << " field " << c.field;
        EXPECT_EQ(memcmp(&out, &same, sizeof out), 0) << c.what;
        free(copy);
    }
    // A block cut anywhere is refused or read inside what arrived.
    for (uint32_t n = 0; n < total; n++) {
        auto *copy = static_cast<unsigned char *>(malloc(n ? n : 1));
        memcpy(copy, good.data(), n);
        ServiceRecord out;
        EXPECT_EQ(svc_unpack(copy, n, &out), -1) << n;
        free(copy);
    }
    // Received more than total is fine.
    std::vector<unsigned char> longer = good;
    longer.resize(good.size() + 50, 'z');
    ServiceRecord out;
    EXPECT_EQ(svc_unpack(longer.data(), uint32_t(longer.size()), &out), 0);
}

} // namespace
