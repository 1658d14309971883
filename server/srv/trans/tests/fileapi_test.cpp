// The open-file calls that name one open, over the real open-file table: file ids, the checks
// before an open is looked at, the close of another process's open through ozk.ctrl and the
// two device enumerations.
#include "srvtrans/fileapi.h"

#include <sys/stat.h>

#include "admfixture.h"
#include "core/filedata.h"
#include "core/scnts.h"
#include "srvtrans/transreq.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using namespace admtest;

class FileApi : public AdmTest {
protected:
    void SetUp() override {
        AdmTest::SetUp();
        Filedata_find(0); // the table knows this process's id from here on
    }
    // An open recorded in the open-file table by process pid (on tree serial treekey, handle
    // fid): its id in the table (index and generation).
    uint32_t open_of(uint32_t pid, uint32_t treekey, uint16_t fid, uint64_t ino) {
        struct stat st = {};
        st.st_dev = 7;
        st.st_ino = ino;
        st.st_mode = S_IFREG | 0644;
        uint32_t me = OZKpid;
        OZKpid = pid;
        int oplock = 0;
        EXPECT_GE(Filedata_add(7, ino, 0, &st, fid, 2, treekey, 1, &oplock, nullptr, nullptr, 0),
                  0);
        uint32_t enumid = 0;
        uint16_t mode = 0, locks = 0;
        EXPECT_EQ(Filedata_infodevino(7, ino, 0, treekey, fid, &enumid, &mode, &locks), 0);
        OZKpid = me;
        return enumid;
    }
    Bytes word(uint16_t id, uint16_t level, uint16_t buflen) {
        Bytes b;
        add16(b, id);
        add16(b, level);
        add16(b, buflen);
        return b;
    }
    Bytes dword(uint32_t id, uint16_t level, uint16_t buflen) {
        Bytes b;
        add32(b, id);
        add16(b, level);
        add16(b, buflen);
        return b;
    }
};

TEST(FileIds, RotateByTwoBits) {
    struct {
        uint32_t table, file;
    } cases[] = {{0x40000001u, 0x00000005u},
                 {0xC0000010u, 0x00000043u},
                 {0x80000000u, 2},
                 {0x7FFFFFFFu, 0xFFFFFFFDu}};
    for (auto &c : cases) {
        EXPECT_EQ(file_adminid(c.table), c.file) << std::hex << c.table;
        EXPECT_EQ(file_tableid(c.file), c.table) << std::hex << c.file;
    }
}

TEST_F(FileApi, GetInfoChecks) {
    uint32_t other = OZKpid + 1000;
    uint32_t tid = open_of(other, 11, 3, 500);
    uint32_t fileid = file_adminid(tid);
    struct {
        uint32_t id;
        uint16_t level;
        int want;
    } cases[] = {
        {fileid, 4, 124},
        {fileid & ~3u, 0, 2314}, // low bits 0: no table id
        {0, 0, 2314},
        {0xFFFFFFFFu, 0, 2314},
        {file_adminid(tid + 1), 0, 2314},     // no such open
        {file_adminid(0x3F000001u), 0, 2314}, // top byte under 64
    };
    for (auto &c : cases) {
        RapCall r(&user, 124, "DWrLh", "D", dword(c.id, c.level, 100), file_getinfo32, 100);
        EXPECT_EQ(r.status, c.want) << std::hex << c.id << " level " << c.level;
    }
    // Levels 0 and 2 are the id alone, whoever holds the open.
    RapCall l2(&user, 124, "DWrLh", "D", dword(fileid, 2, 100), file_getinfo32, 100);
    ASSERT_EQ(l2.status, 0);
    EXPECT_EQ(l2.total(), 4);
    std::vector<unsigned char> s = l2.stream();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(RapCall::get32(s.data()), fileid);
    // The 16-bit form names an open whose file id fits 16 bits.
    ASSERT_LT(fileid, 0x10000u);
    RapCall l16(&user, 11, "WWrLh", "W", word(uint16_t(fileid), 0, 100), file_getinfo16, 100);
    ASSERT_EQ(l16.status, 0);
    EXPECT_EQ(l16.total(), 2);
    EXPECT_EQ(RapCall::get16(l16.stream().data()), fileid);
    RapCall low(&user, 11, "WWrLh", "W", word(4, 0, 100), file_getinfo16, 100);
    EXPECT_EQ(low.status, 2314);
    // Level 3 of another process's open: relayed to ozk.ctrl as _mcp_TRANSONE, which here
    // never answers; a request that was itself relayed is not relayed again.
    sent();
    RapCall l3(&user, 124, "DWrLh", "DWWzz", dword(fileid, 3, 100), file_getinfo32, 100);
    EXPECT_EQ(l3.status, 2140);
    std::vector<Sent> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, _mcp_TRANSONE);
    EXPECT_NE(m[0].payload.find("DWrLh"), std::string::npos);
    grant(0);
    RapCall refused(&user, 124, "DWrLh", "D", dword(fileid, 2, 100), file_getinfo32, 100);
    EXPECT_EQ(refused.status, 5);
    int locks = 0;
    Filedata_adminclose(tid, &locks);
}

TEST_F(FileApi, CloseOfAnotherProcessesOpen) {
    uint32_t other = OZKpid + 1000;
    uint32_t tid = open_of(other, 0x12345, 9, 600);
    shm_put32(Scnts + SC_OPENFILES, 5);
    FakeRequest fr;
    TransRequest tr{};
    fr.req.tr_req = &tr;
    EXPECT_EQ(file_close(&fr.req, tid & ~3u, 0), 2314);
    // Relayed: not this process's to close, and nothing removed.
    EXPECT_EQ(file_close(&fr.req, tid, TR_RELAYED), 2314);
    EXPECT_EQ(Filedata_find(tid), 1);
    sent();
    // The entry leaves the table at once; the owner is asked to close the handle by the tree's
    // serial and does not answer here.
    EXPECT_EQ(file_close(&fr.req, tid, 0), 2140);
    EXPECT_EQ(Filedata_find(tid), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_OPENFILES), 4u);
    std::vector<Sent> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, _mcp_ADMCLOSE);
    ASSERT_EQ(m[0].payload.size(), 18u);
    EXPECT_EQ(ld32(m[0].payload, 0), other);
    EXPECT_EQ(ld32(m[0].payload, 4), tid);
    EXPECT_EQ(ld32(m[0].payload, 8), 0x12345u);
    EXPECT_EQ(m[0].payload[16] | m[0].payload[17] << 8, 9);
    EXPECT_EQ(file_close(&fr.req, tid, 0), 2314);
    // The handlers check the id's low bits first.
    RapCall c16(&user, 12, "W", "", Bytes{4, 0}, file_close16);
    EXPECT_EQ(c16.status, 2314);
    uint32_t again = open_of(other, 1, 1, 601);
    grant(0);
    Bytes id;
    add32(id, file_adminid(again));
    RapCall refused(&user, 125, "D", "", id, file_close32);
    EXPECT_EQ(refused.status, 5);
    EXPECT_EQ(Filedata_find(again), 1);
    int locks = 0;
    Filedata_adminclose(again, &locks);
}

TEST_F(FileApi, DeviceEnumerationsAreEmpty) {
    for (auto h : {chardev_enum, netbios_enum}) {
        Bytes p;
        add16(p, 1);
        add16(p, 100);
        RapCall c(&user, 21, "WrLeh", "B16", p, h, 100);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.total(), 0);
        EXPECT_EQ(c.datalen(), 0u);
        Bytes bad;
        add16(bad, 2);
        add16(bad, 100);
        RapCall l2(&user, 21, "WrLeh", "B16", bad, h, 100);
        EXPECT_EQ(l2.status, 124);
    }
}

// NetConnectionEnum's checks before any builder runs: the qualifier names a share of at most 12
// characters that exists, or a computer of at most 15 characters after the two backslashes.
TEST_F(FileApi, ConnectionEnumQualifiers) {
    auto call = [&](const std::string &q, uint16_t level) {
        Bytes p;
        addz(p, q);
        add16(p, level);
        add16(p, 100);
        RapCall c(&user, 9, "zWrLeh", level ? "WWWWDzz" : "W", p, conn_enum, 100);
        return c.status;
    };
    struct Row {
        const char *what;
        std::string q;
        uint16_t level;
        int want;
    } rows[] = {
        {"empty qualifier", "", 0, 87},
        {"share name of 13 characters", "ABCDEFGHIJKLM", 1, 87},
        {"computer name of 16 characters", "\\\\ABCDEFGHIJKLMNOP", 1, 87},
        {"unknown share", "NOSUCH", 0, 2310},
        {"level 2", "NOSUCH", 2, 124},
    };
    for (const Row &r : rows)
        EXPECT_EQ(call(r.q, r.level), r.want) << r.what;
    grant(0);
    EXPECT_EQ(call("NOSUCH", 0), 5) << "refused before the qualifier is read";
    grant(0x1F);
}

// NetFileEnum's and NetFileEnum2's checks before the builder runs: their levels and the
// open-file right.
TEST_F(FileApi, FileEnumLevelsAndRight) {
    auto call = [&](uint16_t level) {
        Bytes p;
        addz(p, "C:\\tmp");
        add16(p, level);
        add16(p, 100);
        RapCall c(&user, 10, "zWrLeh", "W", p, file_enum, 100);
        return c.status;
    };
    EXPECT_EQ(call(2), 124);
    EXPECT_EQ(call(3), 124);
    // NetFileEnum2: levels 0 to 3, and a resume handle of 0xFFFFFFFF is refused.
    auto call2 = [&](uint16_t level, uint32_t resume) {
        Bytes p;
        addz(p, "C:\\tmp");
        addz(p, "");
        add16(p, level);
        add16(p, 100);
        add32(p, 0x44332211);
        add32(p, resume);
        RapCall c(&user, 112, "zzWrLehb8g8", "D", p, file_enum2, 100, {}, 16);
        return c.status;
    };
    EXPECT_EQ(call2(4, 0), 124);
    EXPECT_EQ(call2(2, 0xFFFFFFFF), 5);
    grant(0);
    EXPECT_EQ(call(0), 5);
    EXPECT_EQ(call2(2, 0), 5);
    grant(0x1F);
}

} // namespace
