// The session calls: client-name forms, the checks in their order, the deletion of a client of
// another process through its client-name record, and the relay of one client's information.
#include "srvtrans/sesapi.h"

#include "admfixture.h"
#include "core/scnts.h"
#include "srvtrans/transreq.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using namespace admtest;

class SesApi : public AdmTest {
protected:
    void SetUp() override {
        AdmTest::SetUp();
        memset(Clientname, 0, size_t(shm_get32(Scnts + SC_NUMCLIENTNAMES)) * 24);
    }
    // A client-name record of another process: name, the two index bytes and the word ozk.ctrl
    // finds the process by.
    void client(uint32_t slot, const char *name, uint8_t net, uint8_t vc, uint32_t word) {
        unsigned char *rec = Clientname + slot * 24;
        memset(rec, 0, 24);
        memcpy(rec, name, strlen(name));
        rec[16] = net;
        rec[17] = vc;
        for (int i = 0; i < 4; i++)
            rec[20 + i] = uint8_t(word >> (8 * i));
    }
    Bytes getinfo_params(const std::string &name, uint16_t level, uint16_t buflen) {
        Bytes b;
        addz(b, name);
        add16(b, level);
        add16(b, buflen);
        return b;
    }
};

TEST_F(SesApi, DeleteForms) {
    ASSERT_GE(shm_get32(Scnts + SC_NUMCLIENTNAMES), 3u);
    client(2, "CLIENT02", 1, 5, 0xA1B2C3D4);
    struct {
        const char *name;
        int want;
    } cases[] = {
        {nullptr, 87},        {"", 87},       {"CLIENT02", 2312},             // without the slashes
        {"\\CLIENT02", 2312}, {"\\\\", 2312}, {"\\\\ABCDEFGHIJKLMNOP", 2312}, // 16 characters
        {"\\\\NOBODY", 2312},
    };
    for (auto &c : cases)
        EXPECT_EQ(ses_delete(c.name, 0), c.want) << (c.name ? c.name : "(null)");
    EXPECT_TRUE(sent().empty());
    // Either slash, any case: the record's word, then the name with its NUL and index bytes.
    for (const char *name : {"\\\\client02", "//CLIENT02", "\\/Client02"}) {
        EXPECT_EQ(ses_delete(name, 0), 0) << name;
        std::vector<Sent> m = sent();
        ASSERT_EQ(m.size(), 1u) << name;
        EXPECT_EQ(m[0].type, _mcp_DELSESS);
        EXPECT_EQ(m[0].payload, std::string("\xD4\xC3\xB2\xA1"
                                            "CLIENT02\0\x01\x05",
                                            4 + 9 + 2));
    }
    grant(0);
    EXPECT_EQ(ses_delete("\\\\CLIENT02", 0), 5);
    EXPECT_TRUE(sent().empty());
    // The handler passes the name on whatever its reserved word.
    grant(0x1F);
    Bytes p;
    addz(p, "//CLIENT02");
    add16(p, 7);
    RapCall del(&user, 8, "zW", "", p, rap_sessiondel);
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SesApi, GetInfoChecksAndRelay) {
    struct {
        const char *name;
        uint16_t level;
        int want;
    } cases[] = {
        {"CLIENT09", 0, 2312},
        {"\\\\ABCDEFGHIJKLMNOP", 0, 2312},
        {"\\\\CLIENT09", 3, 124},
        {"\\\\CLIENT09", 11, 124},
    };
    for (auto &c : cases) {
        RapCall r(&user, 7, "zWrLh", "z", getinfo_params(c.name, c.level, 100), rap_sessiongetinfo,
                  100);
        EXPECT_EQ(r.status, c.want) << c.name << " " << c.level;
    }
    EXPECT_TRUE(sent().empty());
    // Level 1 needs the session-information right, level 0 does not.
    grant(0);
    RapCall refused(&user, 7, "zWrLh", "zzWWWDDD", getinfo_params("\\\\CLIENT09", 1, 100),
                    rap_sessiongetinfo, 100);
    EXPECT_EQ(refused.status, 5);
    EXPECT_TRUE(sent().empty());
    // No local session: the request goes to ozk.ctrl as _mcp_TRANSONE (silent here).
    RapCall l0(&user, 7, "zWrLh", "z", getinfo_params("//client09", 0, 100), rap_sessiongetinfo,
               100);
    EXPECT_EQ(l0.status, 2140);
    std::vector<Sent> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, _mcp_TRANSONE);
    EXPECT_NE(m[0].payload.find("//client09"), std::string::npos);
    // A relayed request names a client this process does not serve: 2351, nothing relayed.
    Bytes p = getinfo_params("\\\\CLIENT09", 0, 100);
    RapCall probe(&user, 7, "zWrLh", "z", p, [](SmbRequest *req) {
        req->tr_req->flags |= TR_RELAYED;
        return rap_sessiongetinfo(req);
    });
    EXPECT_EQ(probe.status, 2351);
    EXPECT_TRUE(sent().empty());
}

// NetSessionEnum's checks before the builder runs: its four levels, and the right that levels 1
// and 2 need.
TEST_F(SesApi, EnumLevelsAndRights) {
    auto call = [&](uint16_t level) {
        Bytes p;
        add16(p, level);
        add16(p, 100);
        RapCall c(&user, 6, "WrLeh", "z", p, rap_sessionenum, 100);
        return c.status;
    };
    for (uint16_t level : {3, 4, 9, 11})
        EXPECT_EQ(call(level), 124) << level;
    grant(0);
    EXPECT_EQ(call(1), 5);
    EXPECT_EQ(call(2), 5);
    grant(0x1F);
}

} // namespace
