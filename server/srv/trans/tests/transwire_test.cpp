// Requests as smbclient -L and impacket put them on the wire, replayed and then damaged at random
// on a request context whose buffer is poisoned past the received bytes (sanitizer builds), so a
// read beyond the message is caught where it happens.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/trans.h"
#include "transbed.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using namespace transbed;

namespace {

struct Captured {
    const char *what;
    const char *hex;
};

const Captured kCaptured[] = {
    {"smbclient: NetShareEnum level 1, Unicode name",
     "ff534d4225000000001843c000000000000000000000000001003700018004000e130000000004e0ff000000"
     "0000000000000013005c000000720000003300005c0050004900500045005c004c0041004e004d0041004e00"
     "00000000000057724c65680042313342577a000100e0ff000000"},
    {"smbclient: NetServerEnum2 of all servers",
     "ff534d4225000000001843c000000000000000000000000001003700018005000e220000000800ffff000000"
     "0000000000000022005c000000800000004100005c0050004900500045005c004c0041004e004d0041004e00"
     "00000000680057724c6568447a004231364242447a000100ffffffffffff54455354444f4d000000"},
    {"smbclient: NetServerEnum2 of the domains",
     "ff534d4225000000001843c000000000000000000000000001003700018006000e220000000800ffff000000"
     "0000000000000022005c000000800000004100005c0050004900500045005c004c0041004e004d0041004e00"
     "00000000680057724c6568447a004231364242447a000100ffff0000008054455354444f4d000000"},
    {"impacket: NetShareEnum",
     "ff534d42250000000018014800000000000000000000000001003600028000000e130000000004e0ff000000"
     "0000000000000013004c0000005f00000020005c504950455c4c414e4d414e00000057724c65680042313342"
     "577a000100e0ff"},
    {"impacket: TransactNamedPipe of 300 bytes",
     "ff534d42250000000018014800000000000000000000000001003900018000001000002c010004e0ff000000"
     "0000000000000000004a002c014a0002002600020033015c504950455c00560f281b7953bcd2eea33e0f4ba9"
     "1c1a5fbf621d902df1b67e41bf20bfb14417f72cd6ed0783f307b304db1660feb2563e9a777a89252d226ec7"
     "4f90e67f79065b3ffb98a70cabec69753b18da6f2a0853802f54894e7ec14151d566be9480a7dc3c86fee372"
     "67c171e837535f10595663dbbc2c4fa8980fc29c1662477f9bf5ee053d9b96a19e20d1ce14fef7abc8f521cc"
     "c95913575faa9d03b4871ff09d3fcad648785e258c47e2d563586ebe4c38accdcb72c42ecde5f6383190fca7"
     "03eb5d88205da852fa8846b4f410761e2f3daa6ec8a4b0c745afdeff8f78248af3535d9b471baebff68779b1"
     "ac38e2143e907720eb04821ee9ddb8ad93239203d9c1820f983762b38f859647d3e065ef764e6b146870f0a9"
     "7ae0672c520e264dc76a316ac5c957963c0da8d864d2"},
    {"impacket: waitNamedPipe",
     "ff534d4225000000001801480000000000000000000000000100390001800000100000000000000000000000"
     "0088130000000000005100000000000200530000000e005c504950455c6f7a6b7465737400"},
    {"query state",
     "ff534d422500000000180148000000000000000000000000010039000180000010000000000004e0ff000000"
     "0000000000000000004a0000004a0002002100020007005c504950455c00"},
    {"set state",
     "ff534d422500000000180148000000000000000000000000010039000180000010020000000004e0ff000000"
     "0000000000000002004a0000004c0002000100020009005c504950455c000081"},
    {"query info level 1",
     "ff534d422500000000180148000000000000000000000000010039000180000010020000000004e0ff000000"
     "0000000000000002004a0000004c0002002200020009005c504950455c000100"},
    {"impacket: TransactNamedPipe of 5 bytes",
     "ff534d422500000000180148000000000000000000000000010039000180000010000005000004e0ff000000"
     "0000000000000000004a0005004a000200260002000c005c504950455c007374696c6c"},
    {"NetShareEnum, one-way with tree disconnect",
     "ff534d42250000000018014800000000000000000000000003003900018000000e130000000004e0ff000003"
     "0000000000000013004c0000005f00000020005c504950455c4c414e4d414e00000057724c65680042313342"
     "577a000100e0ff"},
};

Bytes unhex(const char *h) {
    Bytes b;
    for (; h[0] && h[1]; h += 2)
        b.push_back(uint8_t(std::stoi(std::string(h, 2), nullptr, 16)));
    return b;
}

Bytes captured(const char *what) {
    for (const Captured &c : kCaptured)
        if (std::string(c.what) == what)
            return unhex(c.hex);
    ADD_FAILURE() << "no captured request " << what;
    return {};
}

struct Wire : ::testing::Test {
    Bed bed;

    void TearDown() override {
        unpoison();
        while (bed.ses.translist)
            trans_free(&bed.req, bed.ses.translist, nullptr);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    void unpoison() {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(bed.in.data(), bed.in.size());
#endif
    }
    // Loads the message as the worker receives it: the rest of the buffer is out of bounds.
    bool load(const Bytes &m) {
        unpoison();
        if (m.size() < 33 || !bed.load(m))
            return false;
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(bed.in.data() + m.size(), bed.in.size() - m.size());
#endif
        return true;
    }
    void run(const Bytes &m) {
        bed.msgs.clear();
        if (!load(m))
            return;
        if (m[4] == 0x25)
            trans_primary(&bed.req);
        else
            trans_secondary(&bed.req);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    int pending() const {
        return trans_pending_count(&bed.ses);
    }
};

// The captured requests themselves: the remote-administration ones reach the API table (the
// share and server enumerations are not built yet: status 50 in the first parameter word), the
// pipe subcommands under a tree this session never connected are refused as invalid handles,
// and the one-way request is not answered.
TEST_F(Wire, CapturedRequestsAsSent) {
    struct Row {
        const char *what;
        int responses;   // -1: no response and no error left for the core
        uint32_t status; // of the response, or of the error left for the core (DOS form)
        int word0;       // first reply parameter word, -1 not checked
    };
    const Row rows[] = {
        {"smbclient: NetShareEnum level 1, Unicode name", 1, 0, 50},
        {"smbclient: NetServerEnum2 of all servers", 1, 0, 2184},
        {"smbclient: NetServerEnum2 of the domains", 1, 0, 2184},
        {"impacket: NetShareEnum", 1, 0, 50},
        {"impacket: TransactNamedPipe of 300 bytes", 0, 0x00060001, -1},
        {"impacket: TransactNamedPipe of 5 bytes", 0, 0x00060001, -1},
        {"query state", 0, 0x00060001, -1},
        {"set state", 0, 0x00060001, -1},
        {"query info level 1", 0, 0x00060001, -1},
        {"NetShareEnum, one-way with tree disconnect", -1, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        run(captured(r.what));
        if (r.responses < 0) {
            EXPECT_TRUE(bed.msgs.empty());
            EXPECT_EQ(bed.req.wp, nullptr);
            continue;
        }
        ASSERT_EQ(int(bed.msgs.size()), r.responses);
        if (r.responses == 0) {
            EXPECT_EQ(bed.status(), r.status);
            continue;
        }
        Resp resp{bed.msgs[0]};
        EXPECT_EQ(resp.status(), r.status);
        Bytes p = resp.params();
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(get16(p.data()), r.word0);
        // The parameter reply fits what the client allowed.
        Bytes m = captured(r.what);
        EXPECT_LE(p.size(), get16(m.data() + 33 + 4));
    }
    EXPECT_EQ(pending(), 0);
}

// smbclient's share enumeration with its data sent in a secondary: nothing answers the primary
// but the interim response, and the one reply after the secondary is a TRANSACTION response
// (clients match the final answer by that command) carrying the status.
TEST_F(Wire, SecondaryEndsInATransactionResponse) {
    Bytes p = captured("smbclient: NetShareEnum level 1, Unicode name");
    put16(p, 33 + 2, 40); // 40 data bytes to come
    run(p);
    EXPECT_TRUE(bed.interim());
    EXPECT_EQ(pending(), 1);
    Bytes s(p.begin(), p.begin() + 32);
    s[4] = 0x26;
    s.push_back(8);
    const uint16_t words[8] = {get16(p.data() + 33), 40, 0, 0, 0, 40, 51, 0};
    for (uint16_t w : words) {
        s.push_back(uint8_t(w));
        s.push_back(uint8_t(w >> 8));
    }
    s.push_back(40);
    s.push_back(0);
    s.resize(s.size() + 40, 'd');
    run(s);
    ASSERT_EQ(bed.msgs.size(), 1u);
    Resp r{bed.msgs[0]};
    EXPECT_EQ(r.m[4], 0x25);
    EXPECT_EQ(r.status(), 0u);
    ASSERT_GE(r.params().size(), 2u);
    EXPECT_EQ(get16(r.params().data()), 50);
    EXPECT_EQ(pending(), 0);
}

// Mutations of the captured requests, and of secondaries made from them: every outcome is a
// response or an error left for the core, no reply buffer outlives its request, the pending
// list stays within its bound and is empty once the session's records are released.
TEST_F(Wire, MutatedCapturedRequests) {
    std::vector<Bytes> seeds;
    for (const Captured &c : kCaptured)
        seeds.push_back(unhex(c.hex));
    // A peek, and each request split: its primary announces twice its data, a secondary
    // brings the rest.
    Bytes peek = captured("query state");
    peek[33 + 28] = 0x23;
    seeds.push_back(peek);
    size_t n0 = seeds.size();
    for (size_t i = 0; i < n0; i++) {
        Bytes p = seeds[i];
        uint16_t dcount = get16(p.data() + 33 + 22), doff = get16(p.data() + 33 + 24);
        put16(p, 33 + 2, uint16_t(2 * dcount + 8));
        seeds.push_back(p);
        Bytes s(p.begin(), p.begin() + 32);
        s[4] = 0x26;
        s.push_back(8);
        uint16_t words[8] = {get16(p.data() + 33),
                             uint16_t(2 * dcount + 8),
                             0,
                             0,
                             0,
                             uint16_t(dcount + 8),
                             51,
                             dcount};
        for (uint16_t w : words) {
            s.push_back(uint8_t(w));
            s.push_back(uint8_t(w >> 8));
        }
        uint16_t bc = uint16_t(dcount + 8);
        s.push_back(uint8_t(bc));
        s.push_back(uint8_t(bc >> 8));
        s.insert(s.end(), p.begin() + doff, p.begin() + doff + dcount);
        s.resize(s.size() + 8, 'x');
        seeds.push_back(s);
    }
    uint32_t x = 20241;
    auto rnd = [&x] {
        x = x * 1103515245 + 12345;
        return x >> 8;
    };
    int responses = 0, errors = 0;
    for (int i = 0; i < 200000; i++) {
        Bytes m = seeds[rnd() % seeds.size()];
        int n = 1 + rnd() % 4;
        for (int k = 0; k < n; k++) {
            size_t at = 5 + rnd() % (m.size() - 5); // the command byte stays
            m[at] = uint8_t(rnd());
        }
        if (rnd() % 8 == 0)
            m.resize(33 + rnd() % (m.size() - 33));
        if (rnd() % 16 == 0)
            m.resize(m.size() + rnd() % 64, uint8_t(rnd()));
        run(m);
        if (!bed.msgs.empty())
            responses++;
        else if (bed.status() != 0)
            errors++;
        ASSERT_EQ(bed.req.tr_param, nullptr);
        ASSERT_EQ(bed.req.tr_data, nullptr);
        ASSERT_EQ(bed.req.tr_args, nullptr);
        ASSERT_LE(pending(), 50);
        for (const Bytes &r : bed.msgs)
            ASSERT_GE(r.size(), 35u);
        unpoison();
        Defer.run(&bed.req);
    }
    // Both ends of the road were taken many times.
    EXPECT_GT(responses, 1000);
    EXPECT_GT(errors, 1000);
    while (bed.ses.translist)
        trans_free(&bed.req, bed.ses.translist, nullptr);
    EXPECT_EQ(pending(), 0);
}

} // namespace
