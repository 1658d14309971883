/*
 * Checks the descriptor engine that turns a client's packed request into 16-bit argument cells and
 * a handler's reply cells back into packed data. The tests go from single descriptor items through
 * sizes and the agreement of client and table descriptors to unpacking, packing and the cell and
 * block containers, and end with a loop of random input. Rap holds one request with the memory it
 * points to; a test unpacks it, sizes the reply buffers with replybufs, fills reply cells as a
 * handler would, and packs. Cells have to be allocated before they are filled, and the entry
 * counts set before packing.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvfake.h"
#include "srvtrans/rapapi.h"
#include "srvtrans/rapdesc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, the byte order of the protocol whatever the host uses.
void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void add32(Bytes &b, uint32_t v) {
    add16(b, uint16_t(v));
    add16(b, uint16_t(v >> 16));
}
// The NUL goes in too, because the engine finds the end of a text in the values by it.
void addtext(Bytes &b, const char *s) {
    b.insert(b.end(), s, s + strlen(s) + 1);
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}

// A remote-administration request as the intake leaves it: descriptors, values and data of the
// client, the reply buffers of the client's maximum sizes.
struct Rap : FakeRequest {
    TransRequest tr{};
    // The request points into these strings and buffers, so they must live as long as the object
    // and must not be resized once it is built.
    std::string pdesc, ddesc, adesc;
    Bytes params, data;

    Rap(uint16_t api, const char *pd, const char *dd, Bytes pv, Bytes dv = {},
        const char *ad = nullptr)
        : pdesc(pd), ddesc(dd ? dd : ""), adesc(ad ? ad : ""), params(std::move(pv)),
          data(std::move(dv)) {
        ses.caps |= 0x40;
        tr.api = api;
        tr.pdesc = pdesc.data();
        // A null descriptor is passed on as null and not as an empty string; the engine can tell a
        // client that sent none.
        tr.ddesc = dd ? ddesc.data() : nullptr;
        tr.adesc = ad ? adesc.data() : nullptr;
        tr.params = params.empty() ? nullptr : params.data();
        tr.paramrest = uint16_t(params.size());
        // Measures the values by the descriptor and notes in the flags whether a send or a receive
        // buffer is announced. On a negative result the length becomes 0, and it is left to unpack
        // to refuse the request.
        int n = rap_paramsize(tr.pdesc, tr.params, uint32_t(params.size()), &tr.flags);
        tr.paramlen = n > 0 ? uint16_t(n) : 0;
        tr.data = data.empty() ? nullptr : data.data();
        tr.datalen = uint16_t(data.size());
        req.tr_req = &tr;
    }
    ~Rap() {
        lmfree(req.tr_args);
        lmfree(req.tr_argstrings);
        lmfree(req.tr_argdata);
        lmfree(req.tr_param);
        lmfree(req.tr_data);
        rap_replyfree(&req);
    }
    int unpack() { return rap_unpackrequest(&req, "\\PIPE\\LANMAN", 0, nullptr); }
    // A text takes two cells that hold a 32-bit reference, not a pointer; it becomes one only
    // through the blocks registered with this request.
    const char *argtext(uint32_t cell) { return rap_resolvetext(&req, rap_arg32(&req, cell)); }
    void replybufs(uint16_t maxparam, uint16_t maxdata) {
        tr.maxparam = maxparam;
        tr.maxdata = maxdata;
        // At least one byte is allocated, so tr_param is a real block even for a maximum of 0.
        // tr_data on the other hand is not allocated then, which is how the packer meets a client
        // that wants no data.
        req.tr_param = static_cast<unsigned char *>(lmcalloc(1, maxparam ? maxparam : 1));
        req.tr_paramlen = maxparam;
        if (maxdata)
            req.tr_data = static_cast<unsigned char *>(lmcalloc(1, maxdata));
        req.tr_datalen = maxdata;
    }
};

// The size is in bytes; -1 is a letter without a fixed size and -2 an invalid item, which leaves
// the cursor where it was. A count is at most 65535, so w65535 gives 131070 and b65536 fails. A
// count of 0 works as 1 (w0 gives 2), and z12 moves by one because z takes no count.
TEST(RapItemSize, LettersCountsAndCursor) {
    struct Row {
        const char *desc;
        int size;
        int moved;
    } rows[] = {
        {"b16", 16, 3}, {"W", 2, 1},  {"z", -1, 1},          {"x", -2, 0},      {"b70000", -2, 0},
        {"B", 1, 1},    {"F5", 5, 2}, {"g12", 12, 3},        {"h3", 6, 2},      {"w0", 2, 2},
        {"D", 4, 1},    {"d2", 8, 2}, {"i3", 12, 2},         {"C", 4, 1},       {"K", 0, 1},
        {"N", 2, 1},    {"P", 2, 1},  {"e", 2, 1},           {"L", -1, 1},      {"O", -1, 1},
        {"T", -1, 1},   {"l", -1, 1}, {"r", -1, 1},          {"s", -1, 1},      {"z12", -1, 1},
        {"", -2, 0},    {"7", -2, 0}, {"w65535", 131070, 6}, {"b65536", -2, 0},
    };
    for (const Row &r : rows) {
        const char *p = r.desc;
        EXPECT_EQ(rap_itemsize(&p, nullptr), r.size) << r.desc;
        EXPECT_EQ(p - r.desc, r.moved) << r.desc;
    }
}

// Worked sizes: in zb12g12b24WWrLehg24 the reply part is g12, e, h and g24, so 12 + 2 + 2 + 24 =
// 40 bytes. Its cells are 2 + 1 + 2 = 5, since a block is a two-cell reference and e has no cell:
// the packer writes it. The record B13BWz is 13 + 1 + 2 + 4 = 20 bytes in 2 + 1 + 1 + 2 = 6 cells.
// K has to stand alone, so Kz and zK are invalid.
TEST(RapSizes, DescriptorTables) {
    struct Row {
        const char *desc;
        int reply, replycells, cells, record;
    } rows[] = {
        {"WrLeh", 4, 1, 2, 6},   {"zb12g12b24WWrLehg24", 40, 5, 13, 56},
        {"B13BWz", 0, 0, 6, 20}, {"B16BBDz", 0, 0, 8, 26},
        {"i2h3", 14, 7, 7, 14},  {"K", 0, 2, 2, 0},
        {"Kz", 0, 2, -2, -2},    {"zK", 0, 2, -2, -2},
        {"WN", 0, 0, 2, 4},      {"zl", 0, -2, 4, 8},
        {"LOTrs", 0, 0, 0, 0},   {"F3W", 0, 0, 1, 5},
        {"x", -2, -2, -2, -2},   {"Wq", -2, -2, -2, -2},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(rap_replysize(r.desc), r.reply) << r.desc;
        EXPECT_EQ(rap_replycells(r.desc), r.replycells) << r.desc;
        EXPECT_EQ(rap_cellcount(r.desc, nullptr), r.cells) << r.desc;
        EXPECT_EQ(rap_recordsize(r.desc), r.record) << r.desc;
    }
    EXPECT_EQ(rap_replysize(nullptr), -2);
    int aux = 0;
    // aux receives the cell index of N, here 1 after the W, and -1 when the descriptor has none,
    // replacing what was there.
    EXPECT_EQ(rap_cellcount("WN", &aux), 2);
    EXPECT_EQ(aux, 1);
    EXPECT_EQ(rap_cellcount("Wz", &aux), 3);
    EXPECT_EQ(aux, -1);
}

// r, e, h, s, T and O take no bytes from the values. WrLeh needs 2 + 2 = 4, and zWsTP with "SHARE"
// needs 6 + 2 + 2 = 10.
TEST(RapParamSize, ValuesFlagsAndBounds) {
    Bytes enumv;
    add16(enumv, 1);
    add16(enumv, 0xFFE0);
    Bytes setv;
    addtext(setv, "SHARE");
    add16(setv, 2);
    add16(setv, 302);
    Bytes nonul = {'a', 'b', 'c'};
    struct Row {
        const char *desc;
        const Bytes *values;
        int size;
        uint8_t flags;
    } rows[] = {
        {"WrLeh", &enumv, 4, TR_RECVBUF},
        {"zWsTP", &setv, 10, TR_SENDBUF},
        {"OWrLh", &enumv, 4, TR_RECVBUF},
        {"z", &nonul, -2, 0},   // text without its NUL inside the block
        {"WWW", &enumv, -2, 0}, // values end before the descriptor does
        {"B", &enumv, -2, 0},   // not a parameter item
        {"K", &enumv, -2, 0},
        {"l", &enumv, -2, 0},
        {"b70000", &enumv, -2, 0},
    };
    for (const Row &r : rows) {
        uint8_t flags = 0;
        EXPECT_EQ(rap_paramsize(r.desc, r.values->data(), uint32_t(r.values->size()), &flags),
                  r.size)
            << r.desc;
        // The flags are compared for sizes that came out right; after a failure their value is not
        // relied on.
        if (r.size >= 0) {
            EXPECT_EQ(flags, r.flags) << r.desc;
        }
    }
    uint8_t flags = 0;
    EXPECT_EQ(rap_paramsize(nullptr, enumv.data(), 4, &flags), -2);
}

TEST(RapSendSize, ModesAuxiliaryCountAndParameterNumber) {
    Bytes enumv;
    add16(enumv, 1);
    add16(enumv, 0x1000);
    // The result counts cells. The last argument picks the reading: 1 for a parameter descriptor,
    // where W and L make 2, and 0 for a record.
    EXPECT_EQ(rap_sendsize("WrLeh", enumv.data(), 4, nullptr, 1), 2);
    Bytes rec;
    add32(rec, 1);
    add16(rec, 7);
    add16(rec, 3);
    int aux = 0;
    // 2 + 1 + 1 cells, and aux gets the value of N, read at offset 6 of the record. With 6 bytes
    // of data N cannot be read, and the call fails.
    EXPECT_EQ(rap_sendsize("zWN", rec.data(), uint32_t(rec.size()), &aux, 0), 4);
    EXPECT_EQ(aux, 3);
    EXPECT_EQ(rap_sendsize("zWN", rec.data(), 6, &aux, 0), -2); // N outside the data
    EXPECT_EQ(rap_sendsize("z", nullptr, 0, &aux, 0), 2);
    EXPECT_EQ(aux, -1);
    EXPECT_EQ(rap_sendsize("l", nullptr, 0, nullptr, 1), -2);
    EXPECT_EQ(rap_sendsize(nullptr, nullptr, 0, nullptr, 0), -2);
    // A nonzero parameter number makes the send buffer one value of two cells.
    Bytes one;
    addtext(one, "X");
    add16(one, 2);
    add16(one, 302);
    // The function remembers the parameter number 302 between calls, so the order of these four
    // calls matters: the record after it counts 2 cells instead of 8, until a parameter descriptor
    // without P clears it.
    EXPECT_EQ(rap_sendsize("zWsTP", one.data(), uint32_t(one.size()), nullptr, 1), 4);
    EXPECT_EQ(rap_sendsize("B16BBDz", nullptr, 0, nullptr, 0), 2);
    EXPECT_EQ(rap_sendsize("WrLeh", enumv.data(), 4, nullptr, 1), 2); // forgets it
    EXPECT_EQ(rap_sendsize("B16BBDz", nullptr, 0, nullptr, 0), 8);
}

// The arguments are not interchangeable. The comparison goes letter by letter until one string
// ends, so b1 passes against b16 while b16 against b12 fails. The client may stop early or go on
// longer, but may not be empty when the table is not. O in the client's string stands for an
// omitted z, g or h item, with its count.
TEST(RapDescCheck, AgreementTable) {
    struct Row {
        const char *client, *table;
        int result;
    } rows[] = {
        {"WrLeh", "WrLeh", 0},   {"WrL", "WrLeh", 0},  {"WrLehDz", "WrLeh", 0},
        {"OW", "zW", 0},         {"zb8O", "zb8g8", 0}, {"OWrLh", "hWrLh", 0},
        {"O", "W", -1},          {"b16", "b12", -1},   {"b1", "b16", 0},
        {"", "W", -1},           {"", "", 0},          {"W", "", 0},
        {"K", "Kz", 0},          {"D", "W", -1},       {"W", "W", 0},
        {"zWrLh", "zWrLeh", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(rap_desccheck(r.client, r.table), r.result) << r.client << " / " << r.table;
    // No descriptor at all is refused even where an empty one would agree.
    EXPECT_EQ(rap_desccheck(nullptr, "W"), -1);
    EXPECT_EQ(rap_desccheck(nullptr, ""), -1);
}

TEST(RapUnpack, OmittedTextGivesTwoZeroCells) {
    Bytes v;
    add16(v, 1);
    add16(v, 0x1000);
    Rap r(1, "OWrLh", "B13BWz", v);
    ASSERT_EQ(r.unpack(), 0);
    ASSERT_EQ(r.req.tr_argcount, 5u);
    // Cell 0 is the number of setup words, cells 1 and 2 the empty reference for O, then W and L:
    // 1 + 2 + 1 + 1 = 5.
    uint16_t want[] = {0, 0, 0, 1, 0x1000};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(rap_arg(&r.req, i), want[i]) << i;
    EXPECT_EQ(r.argtext(1), nullptr);
    EXPECT_EQ(r.req.rap_paramcells, 1u);
    // Taken from B13BWz, the cells of one reply record; rap_paramcells above is the single h.
    EXPECT_EQ(r.req.rap_datacells, 6u);
    EXPECT_EQ(rap_arg(&r.req, 5), 0); // past the cells
}

TEST(RapUnpack, ParameterTextsAndSetupWords) {
    Bytes v;
    addtext(v, "PUBLIC");
    add16(v, 2);
    add16(v, 0x2000);
    Rap r(1, "zWrLh", "B13BWz", v);
    // Setup words come right after their count in cell 0, so the first parameter moves from cell 1
    // to cell 3.
    uint16_t setup[2] = {0x11, 0x22};
    ASSERT_EQ(rap_unpackrequest(&r.req, "\\PIPE\\LANMAN", 2, setup), 0);
    EXPECT_EQ(rap_arg(&r.req, 0), 2);
    EXPECT_EQ(rap_arg(&r.req, 1), 0x11);
    EXPECT_EQ(rap_arg(&r.req, 2), 0x22);
    ASSERT_NE(r.argtext(3), nullptr);
    EXPECT_STREQ(r.argtext(3), "PUBLIC");
    EXPECT_EQ(rap_arg(&r.req, 5), 2);
    EXPECT_EQ(rap_arg(&r.req, 6), 0x2000);
    EXPECT_STREQ(r.req.tr_name, "\\PIPE\\LANMAN");
}

// A group's user list: one record whose N says how many auxiliary records follow, texts in the
// variable part.
Bytes users_record(uint16_t n, int given) {
    Bytes d;
    // In the fixed part a text is just a nonzero mark; its characters follow after the last fixed
    // field, in field order.
    add32(d, 1);
    add16(d, 7);
    // The announced number n is kept apart from given, the number really added, so that a caller
    // can build a record that promises more than it holds.
    add16(d, n);
    for (int i = 0; i < given; i++)
        add32(d, 1);
    addtext(d, "main");
    for (int i = 0; i < given; i++)
        addtext(d, i ? "bob" : "al");
    return d;
}

TEST(RapUnpack, SendBufferWithAuxiliaryRecords) {
    Bytes v;
    addtext(v, "grp");
    add16(v, 1);
    add16(v, 2);
    Rap r(108, "zWsTW", "zWN", v, users_record(2, 2), "z");
    ASSERT_EQ(r.unpack(), 0);
    // setup count, z W W, then z W N and two auxiliary z.
    ASSERT_EQ(r.req.tr_argcount, 13u);
    EXPECT_STREQ(r.argtext(1), "grp");
    EXPECT_STREQ(r.argtext(5), "main");
    EXPECT_EQ(rap_arg(&r.req, 7), 7);
    EXPECT_EQ(rap_arg(&r.req, 8), 2);
    EXPECT_STREQ(r.argtext(9), "al");
    EXPECT_STREQ(r.argtext(11), "bob");
    // The descriptor has s and no r: the client sends a buffer and gets none back, so there are no
    // reply record cells.
    EXPECT_EQ(r.req.rap_datacells, 0u);
}

TEST(RapUnpack, RefusedRequestsLeaveNothing) {
    Bytes v;
    addtext(v, "grp");
    add16(v, 1);
    add16(v, 2);
    Bytes zfield;
    add32(zfield, 1);
    Bytes lshort;
    add32(lshort, 1);
    // The length in an l block counts its own four bytes, so the smallest valid value is 4.
    add32(lshort, 3); // block length below its own length word
    Bytes llong;
    add32(llong, 1);
    // Claims 40 bytes where the length word and four more are all that is there.
    add32(llong, 40);
    add32(llong, 0);
    Bytes warr;
    add32(warr, 1);
    // One word of the three that w3 asks for.
    add16(warr, 5);
    struct Row {
        const char *what;
        const char *ddesc, *adesc;
        Bytes data;
        uint32_t status;
    } rows[] = {
        {"N above the records sent", "zWN", "z", users_record(5, 2), 0xC0000001},
        {"noted text, empty variable part", "z", nullptr, zfield, 0xC0000001},
        {"send buffer expected, no data", "zWN", "z", {}, 0xC0000001},
        {"l block shorter than its length word", "l", nullptr, lshort, 0xC0000001},
        {"l block longer than the data", "l", nullptr, llong, 0xC0000001},
        {"w array past the data", "w3", nullptr, warr, 0xC0000001},
        {"record field past the data", "zWD", nullptr, zfield, 0xC0000001},
        {"auxiliary records over 65535 cells", "zN", "w30000", users_record(3, 0), 0xC0000001},
        {"K followed by a letter", "Kz", nullptr, zfield, 0xC000000D},
    };
    for (Row &row : rows) {
        // In the row zN the word after the z is the 7 that users_record writes, so N is 7 and not
        // 3: 7 records of 30000 cells each are 210000, far above the limit.
        Rap r(108, "zWsTW", row.ddesc, v, row.data, row.adesc);
        EXPECT_EQ(r.unpack(), -1) << row.what;
        // Data that does not match its descriptor gives 0xC0000001, a descriptor that is itself
        // invalid 0xC000000D.
        EXPECT_EQ(r.status(), row.status) << row.what;
        // After a refusal all three allocations are gone and their pointers null, so neither a
        // handler nor the destructor meets a half-built request.
        EXPECT_EQ(r.req.tr_args, nullptr) << row.what;
        EXPECT_EQ(r.req.tr_argstrings, nullptr) << row.what;
        EXPECT_EQ(r.req.tr_argdata, nullptr) << row.what;
    }
    // An O with no table letter under it.
    Bytes w;
    add16(w, 1);
    // Row 90 of the table has an empty descriptor, so nothing tells what the O leaves out or how
    // many cells it needs.
    Rap o(90, "WO", nullptr, w);
    EXPECT_EQ(o.unpack(), -1);
    EXPECT_EQ(o.status(), 0xC000000Du);
}

TEST(RapUnpack, VariablePartBlocksAndArrays) {
    Bytes v;
    addtext(v, "x");
    add16(v, 1);
    add16(v, 2);
    Bytes d;
    add32(d, 1); // b4
    add32(d, 1); // l
    add32(d, 1); // w2
    add32(d, 0); // z null: not in the variable part
    // The variable part starts here: the blocks stand in the order of their fields with nothing
    // between them. The null z has no bytes, so the next field would follow the w2 array directly.
    d.insert(d.end(), {'A', 'B', 'C', 'D'});
    add32(d, 6);
    add16(d, 0xBEEF);
    add16(d, 0x1234);
    add16(d, 0x5678);
    Rap r(108, "zWsTW", "b4lw2z", v, d);
    ASSERT_EQ(r.unpack(), 0);
    const unsigned char *b = rap_resolve(&r.req, rap_arg32(&r.req, 5), 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memcmp(b, "ABCD", 4), 0);
    // The resolved block includes the length word, so the contents start at l + 4.
    const unsigned char *l = rap_resolve(&r.req, rap_arg32(&r.req, 7), 6);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(get32(l), 6u);
    EXPECT_EQ(get16(l + 4), 0xBEEF);
    // The words of a w array are copied into cells 9 and 10 themselves, while b and l leave a
    // reference to their block.
    EXPECT_EQ(rap_arg(&r.req, 9), 0x1234);
    EXPECT_EQ(rap_arg(&r.req, 10), 0x5678);
    EXPECT_EQ(rap_arg32(&r.req, 11), 0u);
    // A reference never reaches past its block.
    EXPECT_EQ(rap_resolve(&r.req, rap_arg32(&r.req, 5), 100000), nullptr);
}

TEST(RapUnpack, OneValueSetInformation) {
    Bytes v;
    addtext(v, "SHR");
    add16(v, 2);
    add16(v, 302);
    // The nonzero P (302) makes the whole buffer one value, whatever B13BWz says. As these bytes
    // have no NUL, the engine has to add one to its copy for the text to be readable.
    Bytes d = {'n', 'e', 'w', ' ', 'r', 'e', 'm', 'a', 'r', 'k'}; // no NUL
    Rap r(2, "zWsTP", "B13BWz", v, d);
    ASSERT_EQ(r.unpack(), 0);
    // 1 + z 2 + W 1 + P 1 + the reference to the value 2 = 7.
    ASSERT_EQ(r.req.tr_argcount, 7u);
    EXPECT_EQ(rap_arg(&r.req, 4), 302);
    EXPECT_STREQ(r.argtext(5), "new remark");
}

// Reply cells of level-1 share records: netname B13 (pointer), pad B, type W, remark z.
struct Shares {
    // Registered as one block, with record i at offset 13 * i. The cells refer to these arrays, so
    // a Shares must outlive the packing, and fill takes at most 8 records.
    char names[8][13] = {};
    std::string remarks[8];
    // Returns void because ASSERT_EQ can be used in void functions only. A failure here ends fill
    // but not the calling test.
    void fill(Rap &r, int n, const char *remark = nullptr) {
        uint32_t nref = rap_regblock(&r.req, names, sizeof names);
        // Cell 0 plus the reply parameters plus 6 for each record: 3 records of a WrLeh call need
        // 1 + 1 + 18 = 20.
        uint32_t cells = 1 + r.req.rap_paramcells + uint32_t(n) * 6;
        ASSERT_EQ(rap_replyalloc(&r.req, cells), 0);
        uint32_t c = 1;
        rap_putcell(&r.req, c++, uint16_t(n)); // h: available
        for (int i = 0; i < n; i++) {
            snprintf(names[i], sizeof names[i], "SHARE%d", i & 7);
            remarks[i] = remark ? remark : "remark " + std::to_string(i);
            // The remark has to have its final text first: the block is registered by address, and
            // assigning to the string later could move it.
            uint32_t rref = rap_regblock(&r.req, remarks[i].c_str(), remarks[i].size() + 1);
            rap_putref(&r.req, c, nref + uint32_t(13 * i));
            c += 2;
            rap_putcell(&r.req, c++, 0);
            rap_putcell(&r.req, c++, uint16_t(i));
            rap_putref(&r.req, c, rref);
            c += 2;
        }
        r.req.rap_entries = uint32_t(n);
    }
};

Bytes enum_params() {
    // The level, then the client's buffer length. The real size of the reply buffer comes from
    // replybufs and not from this value.
    Bytes v;
    add16(v, 1);
    add16(v, 0xFFE0);
    return v;
}

// The data stream as the client sees it: the fixed part, then the variable part after the gap.
Bytes stream(const Rap &r) {
    const unsigned char *d = r.req.tr_data;
    uint32_t fixed = r.req.rwords[TRW_FIXEDLEN], conv = r.req.rwords[TRW_CONVERTER];
    uint32_t total = r.req.rwords[TRW_TOTALDATA];
    Bytes s(d, d + fixed);
    // The variable part lies conv bytes further on than the fixed part ends. With fixed 8, conv 8
    // and total 10 the stream is bytes 0 to 7 and 16 to 17, so an offset in a record becomes a
    // stream index when conv is subtracted.
    s.insert(s.end(), d + fixed + conv, d + conv + total);
    return s;
}

TEST(RapPack, AllRecordsFit) {
    Rap r(0, "WrLeh", "B13BWz", enum_params());
    ASSERT_EQ(r.unpack(), 0);
    r.replybufs(8, 400);
    Shares s;
    s.fill(r, 3);
    EXPECT_EQ(rap_packreply(&r.req), 0);
    // Status, converter, e and h, one word each; e is filled in by the packer, h comes from cell
    // 1.
    EXPECT_EQ(r.req.rwords[TRW_TOTALPARAM], 8);
    EXPECT_EQ(get16(r.req.tr_param + 4), 3); // e
    EXPECT_EQ(get16(r.req.tr_param + 6), 3); // h
    Bytes st = stream(r);
    for (int i = 0; i < 3; i++) {
        // Each record takes 20 bytes: name at 0, pad at 13, type at 14, remark offset at 16.
        const unsigned char *rec = st.data() + 20 * i;
        EXPECT_STREQ(reinterpret_cast<const char *>(rec), s.names[i]);
        EXPECT_EQ(get16(rec + 14), i);
        uint32_t off = get32(rec + 16) - r.req.rwords[TRW_CONVERTER];
        ASSERT_LT(off, st.size());
        EXPECT_STREQ(reinterpret_cast<const char *>(st.data() + off), s.remarks[i].c_str());
    }
}

// Records are 20 bytes, so 50 bytes hold two of three. An enumeration then returns 234 with the
// number that fit, get-information 2123. With 25 bytes the one record fits, but its remark of 22
// bytes does not fit into the 5 left, which gives 234. A count of -1 marks descriptors without e,
// where there is no number to read.
TEST(RapPack, RecordsThatDoNotFit) {
    struct Row {
        const char *what;
        uint16_t api;
        const char *pdesc;
        uint16_t maxdata;
        int entries;
        int status;
        int count;
    } rows[] = {
        {"enumeration, two of three fixed parts fit", 0, "WrLeh", 50, 3, 234, 2},
        {"get-information, same", 1, "zWrLh", 50, 3, 2123, -1},
        {"enumeration, MaxDataCount 0", 0, "WrLeh", 0, 3, 234, 0},
        {"get-information, MaxDataCount 0", 1, "zWrLh", 0, 1, 2123, -1},
        {"get-information, remark does not fit", 1, "zWrLh", 25, 1, 234, -1},
    };
    for (const Row &row : rows) {
        Bytes v;
        if (row.api == 1)
            addtext(v, "S");
        add16(v, 1);
        add16(v, row.maxdata);
        Rap r(row.api, row.pdesc, "B13BWz", v);
        ASSERT_EQ(r.unpack(), 0) << row.what;
        r.replybufs(8, row.maxdata);
        Shares s;
        s.fill(r, row.entries, "a remark that is long");
        EXPECT_EQ(rap_packreply(&r.req), row.status) << row.what;
        if (row.count >= 0) {
            EXPECT_EQ(get16(r.req.tr_param + 4), row.count) << row.what;
        }
        if (row.maxdata) {
            // Offsets of texts that found no room are 0.
            for (int i = 0; i < (row.count >= 0 ? row.count : 1); i++)
                EXPECT_EQ(get32(r.req.tr_data + 20 * i + 16), 0u) << row.what;
            EXPECT_LE(r.req.rwords[TRW_TOTALDATA], row.maxdata) << row.what;
        } else {
            EXPECT_EQ(r.req.rwords[TRW_TOTALDATA], 0) << row.what;
        }
    }
}

TEST(RapPack, ConverterSkipsTheGapOfAnUndoneRecord) {
    // Records W N with N auxiliary records z; the second claims more than the buffer holds.
    Rap r(0, "WrLeh", "WN", enum_params(), {}, "z");
    ASSERT_EQ(r.unpack(), 0);
    r.replybufs(8, 30);
    std::string text = "x";
    uint32_t tref = rap_regblock(&r.req, text.c_str(), 2);
    ASSERT_EQ(rap_replyalloc(&r.req, 20), 0);
    // Cell 0 is not used, cell 1 is h, then record 0xA1 with N 1 and its z in cells 4 and 5, then
    // record 0xA2 with N 5. The zeros at 4 and 5 are replaced by the reference below.
    uint16_t cells[] = {0, 2, 0xA1, 1, 0, 0, 0xA2, 5};
    for (uint32_t i = 0; i < 8; i++)
        rap_putcell(&r.req, i, cells[i]);
    rap_putref(&r.req, 4, tref);
    r.req.rap_entries = 2;
    // Two records and two auxiliary records of 4 bytes reserve 16 bytes, and the text goes behind
    // them. Just 8 of these are kept, so the converter is 16 - 8 = 8 and the total 8 + 2 = 10.
    r.req.rap_auxcount = 2;
    EXPECT_EQ(rap_packreply(&r.req), 234);
    // The second record is dropped as a whole, including its own W and N, because its five
    // auxiliary records do not fit.
    EXPECT_EQ(get16(r.req.tr_param + 4), 1);
    EXPECT_EQ(r.req.rwords[TRW_FIXEDLEN], 8);
    EXPECT_EQ(r.req.rwords[TRW_CONVERTER], 8);
    EXPECT_EQ(r.req.rwords[TRW_TOTALDATA], 10);
    Bytes st = stream(r);
    ASSERT_EQ(st.size(), 10u);
    EXPECT_EQ(get16(st.data()), 0xA1);
    EXPECT_EQ(get16(st.data() + 2), 1);
    uint32_t off = get32(st.data() + 4) - r.req.rwords[TRW_CONVERTER];
    EXPECT_STREQ(reinterpret_cast<const char *>(st.data() + off), "x");
    // The undone record left no bytes behind.
    for (int i = 8; i < 16; i++)
        EXPECT_EQ(r.req.tr_data[i], 0) << i;
}

// Records "WN" (4 bytes) whose auxiliary records "DDDD" (16 bytes) are larger than they are:
// a record is checked for its own room, its auxiliary records only for those it announces.
TEST(RapPack, AuxiliaryRecordsLargerThanTheirRecord) {
    struct Row {
        const char *what;
        uint16_t maxdata;
        uint16_t aux[2]; // N of each record
        int status;
        int count;
    } rows[] = {
        {"two records without auxiliary records fill the buffer", 8, {0, 0}, 0, 2},
        {"one auxiliary record, then a record without", 24, {1, 0}, 0, 2},
        {"the second record finds no room", 23, {1, 0}, 234, 1},
        {"the first record fits but its auxiliary record does not", 8, {1, 0}, 234, 0},
        {"a record without auxiliary records after one that has none", 4, {0, 1}, 234, 1},
    };
    for (const Row &row : rows) {
        Rap r(0, "WrLeh", "WN", enum_params(), {}, "DDDD");
        ASSERT_EQ(r.unpack(), 0) << row.what;
        r.replybufs(8, row.maxdata);
        // Cell 0 and h, two cells for each of two records, and eight for each of two auxiliary
        // records, the most a row uses.
        ASSERT_EQ(rap_replyalloc(&r.req, 2 + 2 * 2 + 8 * 2), 0) << row.what;
        uint32_t c = 1;
        rap_putcell(&r.req, c++, 2); // h: available
        for (int i = 0; i < 2; i++) {
            rap_putcell(&r.req, c++, uint16_t(0xA1 + i));
            rap_putcell(&r.req, c++, row.aux[i]);
            for (int a = 0; a < row.aux[i]; a++)
                for (int d = 0; d < 4; d++) {
                    // A D is two cells, low word first; the value fits the low one.
                    rap_putcell(&r.req, c++, uint16_t(0x10 * (i + 1) + d));
                    rap_putcell(&r.req, c++, 0);
                }
        }
        r.req.rap_entries = 2;
        r.req.rap_auxcount = uint32_t(row.aux[0] + row.aux[1]);
        EXPECT_EQ(rap_packreply(&r.req), row.status) << row.what;
        EXPECT_EQ(get16(r.req.tr_param + 4), row.count) << row.what;
        uint32_t fixed = r.req.rwords[TRW_FIXEDLEN];
        // Each record sent counts 4 bytes and 16 for each auxiliary record: {1, 0} needs 4 + 16 +
        // 4 = 24, and with 23 just the first 20 are used.
        uint32_t want = 0;
        for (int i = 0; i < row.count; i++)
            want += 4 + 16u * row.aux[i];
        EXPECT_EQ(fixed, want) << row.what;
        // The records that were sent read back in order, each followed by its auxiliary ones.
        const unsigned char *d = r.req.tr_data;
        for (int i = 0; i < row.count; i++) {
            EXPECT_EQ(get16(d), 0xA1 + i) << row.what;
            EXPECT_EQ(get16(d + 2), row.aux[i]) << row.what;
            d += 4;
            for (int a = 0; a < row.aux[i]; a++, d += 16)
                EXPECT_EQ(get32(d + 12), uint32_t(0x10 * (i + 1) + 3)) << row.what;
        }
    }
}

TEST(RapPack, RawRecordAndFixedStatisticsRecord) {
    Bytes v;
    addtext(v, "cmd");
    add16(v, 0);
    add16(v, 100);
    Rap k(16, "zhrLeh", "B13", v);
    // Has to run before unpack, which sizes the reply by the descriptors: B13 becomes K and the e
    // becomes a second h.
    ASSERT_EQ(trans_descfixup(&k.tr, 1), 0);
    ASSERT_EQ(k.unpack(), 0);
    k.replybufs(10, 100);
    const char raw[] = "0123456789";
    ASSERT_EQ(rap_replyalloc(&k.req, 8), 0);
    rap_putcell(&k.req, 1, 0x55);
    rap_putcell(&k.req, 2, 0x66); // the handler's own h in place of e
    rap_putcell(&k.req, 3, 0x77);
    rap_putref(&k.req, 4, rap_regblock(&k.req, raw, 10));
    k.req.rap_entries = 1;
    // K has no length of its own in the descriptor, so the number of bytes to send comes from
    // here.
    k.req.rap_rawsize = 10;
    EXPECT_EQ(rap_packreply(&k.req), 0);
    EXPECT_EQ(k.req.rwords[TRW_TOTALDATA], 10);
    EXPECT_EQ(memcmp(k.req.tr_data, raw, 10), 0);
    EXPECT_EQ(get16(k.req.tr_param + 4), 0x55);
    EXPECT_EQ(get16(k.req.tr_param + 6), 0x66);
    EXPECT_EQ(get16(k.req.tr_param + 8), 0x77);

    // Statistics: one record of 29 32-bit values whatever the client asked for.
    Bytes sv;
    add16(sv, 200);
    Rap st(89, "rLeh", "B", sv);
    ASSERT_EQ(trans_descfixup(&st.tr, 1), 0);
    ASSERT_EQ(st.unpack(), 0);
    EXPECT_EQ(st.req.rap_datacells, 58u);
    st.replybufs(8, 200);
    // Cell 0, two h cells and 58 data cells; the record therefore starts at cell 3.
    ASSERT_EQ(rap_replyalloc(&st.req, 1 + 2 + 58), 0);
    for (uint32_t i = 0; i < 58; i++)
        rap_putcell(&st.req, 3 + i, uint16_t(i + 1));
    st.req.rap_entries = 1;
    EXPECT_EQ(rap_packreply(&st.req), 0);
    EXPECT_EQ(st.req.rwords[TRW_TOTALDATA], 116);
    // The first two data cells, 1 and 2, with the first as low word. The last value, at 28 * 4 =
    // 112, is made of cells 57 (0x39) and 58 (0x3A).
    EXPECT_EQ(get32(st.req.tr_data), 0x00020001u);
    EXPECT_EQ(get32(st.req.tr_data + 112), 0x003A0039u);
}

TEST(RapPack, ClientDescriptorWantingMoreThanFilledReadsZeros) {
    Rap r(0, "WrLeh", "B13BWzDDDD", enum_params());
    ASSERT_EQ(r.unpack(), 0);
    r.replybufs(8, 400);
    Shares s;
    // A record of the client's descriptor takes 14 cells and fill makes 14 in all, counting cell 0
    // and h. The first record already reads two past the end, the second lies wholly behind it.
    s.fill(r, 2); // cells for B13BWz only
    EXPECT_EQ(rap_packreply(&r.req), 0);
    EXPECT_EQ(get16(r.req.tr_param + 4), 2);
    // The second record reads cells past those filled: all zero, its text an empty one.
    const unsigned char *rec1 = r.req.tr_data + 36;
    for (int i = 0; i < 36; i++)
        if (i < 16 || i >= 20) {
            EXPECT_EQ(rec1[i], 0) << i;
        }
    uint32_t off = get32(rec1 + 16);
    // An empty reference is still packed as a text: the offset is not 0 but leads to a NUL, unlike
    // the 0 of a text that found no room.
    ASSERT_GT(off, 0u);
    ASSERT_LT(off, 400u);
    EXPECT_EQ(r.req.tr_data[off], 0);
}

TEST(RapPack, ParameterBlockLargerThanTheBufferRefused) {
    // h200 asks for 400 bytes of reply parameters where the client allows 8. The packer has to
    // refuse this before it writes, as a cut parameter block would be misread.
    Rap r(0, "WrLh200", "B13BWz", enum_params());
    ASSERT_EQ(r.tr.flags, TR_RECVBUF);
    r.replybufs(8, 100);
    ASSERT_EQ(rap_replyalloc(&r.req, 4), 0);
    EXPECT_EQ(rap_packreply(&r.req), -1);
    EXPECT_EQ(r.status(), 0xC000000Du);
}

TEST(RapCells, BoundedContainerAndReferences) {
    FakeRequest f;
    // Before any allocation cells read as 0, like those past the end later on.
    EXPECT_EQ(rap_getcell(&f.req, 0), 0);
    ASSERT_EQ(rap_replyalloc(&f.req, 4), 0);
    EXPECT_EQ(rap_putcell(&f.req, 3, 9), 0);
    EXPECT_EQ(rap_putcell(&f.req, 4, 9), -1);
    // A reference needs cells 3 and 4, and 4 does not exist. It is refused as a whole: cell 3
    // keeps its 9.
    EXPECT_EQ(rap_putref(&f.req, 3, 0x01000000), -1);
    EXPECT_EQ(rap_getcell(&f.req, 3), 9);
    EXPECT_EQ(rap_getcell(&f.req, 100), 0);
    EXPECT_EQ(rap_replyalloc(&f.req, 70000), -1);
    // FakeRequest is used directly here, without the destructor of Rap, so the cells are released
    // by hand.
    rap_replyfree(&f.req);

    char block[8] = "abc";
    char notext[4] = {'a', 'b', 'c', 'd'};
    uint32_t ref = rap_regblock(&f.req, block, sizeof block);
    uint32_t nref = rap_regblock(&f.req, notext, sizeof notext);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(rap_regblock(&f.req, block, sizeof block), ref); // registered once
    // A reference can be moved within its block by adding to it. Of 8 bytes, 4 from offset 4 just
    // fit, while 4 from offset 5 do not.
    EXPECT_EQ(rap_resolve(&f.req, ref + 4, 4), reinterpret_cast<unsigned char *>(block + 4));
    EXPECT_EQ(rap_resolve(&f.req, ref + 5, 4), nullptr);
    EXPECT_EQ(rap_resolve(&f.req, 0, 0), nullptr);
    EXPECT_EQ(rap_resolve(&f.req, 0x7F000000, 0), nullptr);
    EXPECT_STREQ(rap_resolvetext(&f.req, ref), "abc");
    // There is no NUL within the four registered bytes, and the search stops there instead of
    // running on.
    EXPECT_EQ(rap_resolvetext(&f.req, nref), nullptr);
    char many[RAP_MAXBLOCKS];
    // Two blocks are registered already, so this fills the table exactly. Each call needs a new
    // address, since a known one gives back its old reference.
    for (int i = 2; i < RAP_MAXBLOCKS; i++)
        EXPECT_NE(rap_regblock(&f.req, many + i, 1), 0u) << i;
    // many itself was not registered by the loop, so this asks for a new place and gets 0, the
    // null reference.
    EXPECT_EQ(rap_regblock(&f.req, many, 1), 0u); // the table is full
    // Old references must not be used after this; they resolve to null and not to a block
    // registered later.
    rap_resetblocks(&f.req);
    EXPECT_EQ(rap_resolve(&f.req, ref, 1), nullptr);
}

} // namespace

namespace {

// Random descriptors, values and data through the whole engine: every outcome is a defined
// result, nothing is read or written outside its buffer (the sanitizer build checks that).
TEST(RapEngine, SeededHostileLoop) {
    // Holds x, which is no descriptor letter, and the digits, so that counts turn up at odd
    // places.
    static const char letters[] = "BCDFKLNOPTWbdeghilrswzx0123456789";
    // A fixed seed makes each run use the same input, so a failure can be repeated. Adding or
    // removing a call of rnd changes everything drawn after it.
    uint32_t seed = 0x5eed1234;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, which would show in the
        // small remainders taken below, so they are dropped.
        return seed >> 8;
    };
    auto desc = [&](int maxlen) {
        std::string d;
        int n = int(rnd() % uint32_t(maxlen + 1));
        for (int i = 0; i < n; i++)
            d += letters[rnd() % (sizeof letters - 1)];
        return d;
    };
    static const char *const apis_pdesc[] = {"WrLeh", "zWrLh",    "zWsTP",
                                             "zWsTW", "zb16b16W", "zzWD"};
    for (int iter = 0; iter < 50000; iter++) {
        // Two thirds start from a well-formed descriptor and a quarter of the nonempty ones then
        // get one letter changed, so many requests come close enough to valid to get past the
        // first checks.
        std::string pd = rnd() % 3 ? apis_pdesc[rnd() % 6] : desc(8);
        if (rnd() % 4 == 0 && !pd.empty())
            pd[rnd() % pd.size()] = letters[rnd() % (sizeof letters - 1)];
        std::string dd = rnd() % 2 ? std::string("B13BWz") : desc(10);
        std::string ad = desc(4);
        Bytes pv(rnd() % 24), dv(rnd() % 64);
        for (auto &b : pv)
            b = uint8_t(rnd() % 3 ? rnd() : 0);
        for (auto &b : dv)
            b = uint8_t(rnd() % 3 ? rnd() : 0);
        uint16_t api = uint16_t(rnd() % RAP_NAPI);
        Rap r(api, pd.c_str(), dd.c_str(), pv, dv, ad.c_str());
        if (rnd() % 2)
            trans_descfixup(&r.tr, 1);
        int u = r.unpack();
        ASSERT_TRUE(u == 0 || u == -1);
        if (u != 0) {
            uint32_t st = r.status();
            ASSERT_TRUE(st == 0xC000000D || st == 0xC0000001 || st == 0) << st;
            ASSERT_EQ(r.req.tr_args, nullptr);
            // A refused request has no cells to work on; the destructor of r still runs.
            continue;
        }
        // Goes past the last cell on purpose and treats plain values as references too: both have
        // to give null or a text, not a read outside a block.
        for (uint32_t i = 0; i < r.req.tr_argcount + 4; i++)
            (void)rap_resolvetext(&r.req, rap_arg32(&r.req, i));
        // Both sizes can be 0, and the parameter block can be smaller than its status and
        // converter words.
        r.replybufs(uint16_t(rnd() % 40), uint16_t(rnd() % 200));
        uint32_t cells = 1 + rnd() % 60;
        ASSERT_EQ(rap_replyalloc(&r.req, cells), 0);
        // The cells hold random references, and the counts below do not agree with the number of
        // cells, as after a faulty handler.
        for (uint32_t i = 1; i < cells; i++)
            rap_putcell(&r.req, i, uint16_t(rnd() % 4 ? rnd() : 0));
        r.req.rap_entries = rnd() % 6;
        r.req.rap_auxcount = rnd() % 3;
        r.req.rap_rawsize = rnd() % 20;
        int p = rap_packreply(&r.req);
        // The four outcomes of packing: done, more data, buffer too small, and refused.
        ASSERT_TRUE(p == 0 || p == 234 || p == 2123 || p == -1) << p;
        // The status and converter words count even when the client allows less, hence the lower
        // bound of 4.
        ASSERT_LE(r.req.rwords[TRW_TOTALPARAM], r.req.tr_paramlen > 4 ? r.req.tr_paramlen : 4u);
        uint32_t fixed = r.req.rwords[TRW_FIXEDLEN], conv = r.req.rwords[TRW_CONVERTER];
        if (p >= 0 && r.req.tr_data) {
            // The converter plus the total is where the variable part ends in the buffer, so this
            // keeps all that is sent inside tr_data.
            ASSERT_LE(uint32_t(conv) + r.req.rwords[TRW_TOTALDATA], r.req.tr_datalen + 0u)
                << pd << " / " << dd << " fixed " << fixed;
        }
    }
}

} // namespace
