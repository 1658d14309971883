// TRANSACTION2 open and mkdir over a scratch share with the core's open: the 30 reply bytes by
// flag, the EA length, the limits checked before anything is opened, and mkdir's refusals.
#include "opencl_bed.h"
#include "t2bed.h"

#include "core/alloc.h"
#include "srvtrans/t2misc.h"
#include "srvtrans/transreq.h"

namespace {

using ocbed::Bytes;
using namespace t2bed;

// Each test calls a handler directly with a hand-built TransRequest, so the intake code takes no
// part and the parameter and data blocks can have a size the handler must refuse itself.
struct T2Misc : ocbed::Bed {
    Result run(void (*handler)(SmbRequest *), const Bytes &params, uint16_t maxparam,
               const Bytes &data = {}, bool nt = false) {
        // Row 1 is used where a test reads an error class and code, row 0 where it reads a 32-bit
        // status.
        f->use_row(nt ? 0 : 1);
        f->clear();
        SmbRequest &r = f->req;
        memset(reply.data(), 0, 64);
        // The request points into these copies, so they must live until the handler has returned.
        // An empty block is passed as a null pointer with length 0.
        Bytes pcopy = params, dcopy = data;
        TransRequest tr{};
        tr.params = pcopy.empty() ? nullptr : pcopy.data();
        tr.paramlen = uint16_t(pcopy.size());
        tr.data = dcopy.empty() ? nullptr : dcopy.data();
        tr.datalen = uint16_t(dcopy.size());
        tr.maxparam = maxparam;
        tr.maxdata = 0;
        r.tr_req = &tr;
        // The reply block starts zeroed, so a field the handler leaves alone reads as 0. With
        // maxparam 0 there is no block at all.
        r.tr_param = maxparam ? static_cast<unsigned char *>(lmcalloc(1, maxparam)) : nullptr;
        r.tr_paramlen = maxparam;
        r.tr_data = nullptr;
        r.tr_datalen = 0;
        r.flags2 = 0x0001;
        handler(&r);
        Result out;
        // Both views of the error overlap: class 2 with code 1 is stored as 02 at byte 5 and 01 00
        // at byte 7.
        out.status = smb_get32(&reply[5]);
        out.cls = reply[5];
        out.code = smb_get16(&reply[7]);
        // The reply is copied out before the block is freed, and never more than maxparam bytes of
        // it, whatever length the handler has set.
        if (r.tr_param)
            out.param.assign(r.tr_param, r.tr_param + std::min<uint32_t>(r.tr_paramlen, maxparam));
        lmfree(r.tr_param);
        r.tr_param = nullptr;
        // The TransRequest is a local, so the pointer to it is cleared before the deferred work
        // runs and before this frame ends.
        r.tr_req = nullptr;
        Defer.run(&r);
        return out;
    }
    // The fixed part is 28 bytes with the flags at 0, the access at 2, the attributes at 6 and the
    // open function at 12. The name follows with its NUL, so "f1" gives 31 bytes.
    static Bytes openparams(const std::string &name, uint16_t flags, uint16_t func,
                            uint16_t access = 2, uint16_t attrs = 0) {
        Bytes p;
        p16(p, flags);
        p16(p, access);
        p16(p, 0x16);
        p16(p, attrs);
        p32(p, 0);
        p16(p, func);
        p32(p, 0);
        p.resize(28, 0);
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        return p;
    }
};

TEST_F(T2Misc, OpenReplyFieldsFollowTheFlags) {
    make("f1", std::string(300, 'a'));
    Result r = run(t2_open, openparams("f1", 0, 1), 30);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.param.size(), 30u);
    uint16_t fid = g16(r.param.data());
    EXPECT_NE(object(fid), nullptr);
    EXPECT_EQ(g16(r.param.data() + 18), 1); // opened
    // The vector starts after the two fid bytes, so its index 16 is byte 18 of the reply. With
    // flags 0 everything but the fid and the action must be zero.
    Bytes rest(r.param.begin() + 2, r.param.end());
    rest[16] = rest[17] = 0; // the action word
    EXPECT_EQ(rest, Bytes(28, 0));

    r = run(t2_open, openparams("f1", 1, 1), 30);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(g16(r.param.data() + 2), 0x20); // attributes
    EXPECT_EQ(g32(r.param.data() + 8), 300u); // size
    EXPECT_EQ(g16(r.param.data() + 18), 1);
    EXPECT_EQ(g32(r.param.data() + 26), 0u); // no EA length without flag 8

    // Flag 8 on a file system without EAs: the empty list's length.
    r = run(t2_open, openparams("f1", 8, 1), 30);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(g32(r.param.data() + 26), 4u);
    EXPECT_EQ(g16(r.param.data() + 2), 0);

    // Create.
    r = run(t2_open, openparams("new", 0, 0x10), 30);
    ASSERT_EQ(r.status, 0u);
    // Action 2 means created, where the opens of an existing file above answer 1.
    EXPECT_EQ(g16(r.param.data() + 18), 2);
    EXPECT_TRUE(exists("new"));
}

TEST_F(T2Misc, OpenRefusedBeforeAnythingIsOpened) {
    make("f1", "x");
    struct Case {
        const char *what;
        Bytes params;
        uint16_t maxparam;
    } cases[] = {
        {"parameter room below 30", openparams("f1", 1, 1), 29},
        {"no parameter room", openparams("f1", 1, 1), 0},
        {"short parameters", Bytes(27, 0), 30},
    };
    // The bounds are tested one below their limit: 29 bytes of reply room for 30, and 27 parameter
    // bytes for the fixed 28. A fid count of 0 shows that the file was not opened first and then
    // closed late.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(t2_open, c.params, c.maxparam);
        EXPECT_EQ(r.cls, 2);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(fids(), 0);
    }
    // An FEA list that passes its data ends the request before the open.
    Bytes fea;
    // The list claims 50 bytes but only 11 are there, 4 for the length and 7 for one entry.
    p32(fea, 50);
    fea.insert(fea.end(), {0, 1, 1, 0, 'a', 0, 'v'});
    Result r = run(t2_open, openparams("f1", 0, 1), 30, fea);
    EXPECT_EQ(r.cls, 1);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(fids(), 0);
    // A missing file without the create bit: the core's error.
    r = run(t2_open, openparams("nosuch", 0, 1), 30, {}, true);
    EXPECT_EQ(r.status, 0xC0000034u);
    EXPECT_EQ(fids(), 0);
}

TEST_F(T2Misc, MkdirRefusals) {
    Bytes p;
    // The name starts after a leading 32-bit field. A nonzero value there is refused with code 87
    // and the directory is not made.
    p32(p, 1);
    p.insert(p.end(), {'d', 0});
    Result r = run(t2_mkdir, p, 2);
    EXPECT_EQ(r.cls, 1);
    EXPECT_EQ(r.code, 87);
    EXPECT_FALSE(exists("d"));
    // Three bytes cannot even hold the leading field, which is a malformed request and not a bad
    // value.
    r = run(t2_mkdir, Bytes(3, 0), 2);
    EXPECT_EQ(r.cls, 2);
    EXPECT_EQ(r.code, 1);
    ocbed::share_type = 3;
    // The leading field is set back to zero so that the share type is the one reason left for the
    // refusal.
    p[0] = 0;
    r = run(t2_mkdir, p, 2);
    EXPECT_EQ(r.cls, 2);
    EXPECT_EQ(r.code, 7);
}

} // namespace
