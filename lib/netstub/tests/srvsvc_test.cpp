// The server service client against a fake srvsvc server on the loopback: the checks that send
// nothing, the enumeration hand-over, the descriptors sent as self-relative copies with the
// caller's record restored, the descriptors checked on the way back, the two-step IPC$ deletion,
// and one NetApiBufferFree for every returned buffer (LeakSanitizer watches the rest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "netloop.h"
#include "netstub/netapibuf.h"
#include "netstub/netstub.h"
#include "netstub/srvsvc.h"
#include "rpcifs/srvsvc.h"
#include "sectest.h"

namespace {

using namespace srvsvc;

// ---- The fake server ---------------------------------------------------------------------------

std::string LastClient, LastUser, LastShare;
std::vector<uint8_t> ReceivedSd; // the descriptor bytes of the latest add, set or file set
uint32_t ReceivedSdLength;
bool ReceivedSdNull;
uint32_t SessionEntries, DiskCount;
std::vector<uint8_t> ReplySd; // the descriptor a Get answers with (none when empty)

// One block: records then strings, as the server builds them.
struct Block {
    std::vector<std::string> strings;
    char *p = nullptr, *at = nullptr;
    Block(size_t fixed, size_t text) {
        p = static_cast<char *>(lmcalloc(1, fixed + text));
        at = p + fixed;
    }
    char *put(const std::string &t) {
        char *s = at;
        memcpy(s, t.c_str(), t.size() + 1);
        at += t.size() + 1;
        return s;
    }
};

const char *const Names[] = {"DISK", "IPC$", "PRINTQ"};

void keep_sd(uint32_t length, const unsigned char *sd) {
    ReceivedSdLength = length;
    ReceivedSdNull = sd == nullptr;
    ReceivedSd.assign(sd, sd ? sd + length : sd);
}

uint32_t m_share_enum(char *, SHARE_ENUM_STRUCT *info, uint32_t, uint32_t *total, uint32_t *) {
    uint32_t n = 3;
    *total = n;
    size_t rec = info->Level == 0   ? sizeof(SHARE_INFO_0)
                 : info->Level == 1 ? sizeof(SHARE_INFO_1)
                 : info->Level == 2 ? sizeof(SHARE_INFO_2)
                                    : sizeof(SHARE_INFO_502);
    Block b(n * rec, 3 * 64 + ReplySd.size() * n);
    auto *c = info->ShareInfo.Level0;
    for (uint32_t i = 0; i < n; i++) {
        char *name = b.put(Names[i]);
        char *at = b.p + i * rec;
        if (info->Level == 0)
            reinterpret_cast<SHARE_INFO_0 *>(at)->shi0_netname = name;
        else if (info->Level == 1)
            *reinterpret_cast<SHARE_INFO_1 *>(at) = {name, i, b.put("remark")};
        else if (info->Level == 2)
            *reinterpret_cast<SHARE_INFO_2 *>(at) = {name, i, b.put("r"),     0,
                                                     5,    1, b.put("C:\\x"), nullptr};
        else {
            auto *r = reinterpret_cast<SHARE_INFO_502 *>(at);
            *r = {name, i, nullptr, 0, 5, 1, b.put("C:\\y"), nullptr, 0, nullptr};
            if (!ReplySd.empty()) {
                r->shi502_reserved = (uint32_t)ReplySd.size();
                r->shi502_security_descriptor = (unsigned char *)b.at;
                memcpy(b.at, ReplySd.data(), ReplySd.size());
                b.at += ReplySd.size();
            }
        }
    }
    lmfree(c->Buffer);
    c->Buffer = reinterpret_cast<SHARE_INFO_0 *>(b.p);
    c->EntriesRead = n;
    return 0;
}

uint32_t m_share_get(char *, char *share, uint32_t level, SHARE_INFO *info) {
    LastShare = share;
    if (level != 502) {
        Block b(sizeof(SHARE_INFO_1), 32);
        *reinterpret_cast<SHARE_INFO_1 *>(b.p) = {b.put(share), 0, b.put("x")};
        info->ShareInfo1 = reinterpret_cast<SHARE_INFO_1 *>(b.p);
        return 0;
    }
    Block b(sizeof(SHARE_INFO_502) + ReplySd.size(), 32);
    auto *r = reinterpret_cast<SHARE_INFO_502 *>(b.p);
    *r = {b.put(share), 0, nullptr, 0, 1, 0, nullptr, nullptr, 0, nullptr};
    if (!ReplySd.empty()) {
        r->shi502_reserved = (uint32_t)ReplySd.size();
        r->shi502_security_descriptor = (unsigned char *)b.p + sizeof(SHARE_INFO_502);
        memcpy(r->shi502_security_descriptor, ReplySd.data(), ReplySd.size());
    }
    info->ShareInfo502 = r;
    return 0;
}

uint32_t m_share_add(char *, uint32_t level, SHARE_INFO *info, uint32_t *) {
    if (level == 502)
        keep_sd(info->ShareInfo502->shi502_reserved,
                info->ShareInfo502->shi502_security_descriptor);
    return 0;
}

uint32_t m_share_set(char *, char *, uint32_t level, SHARE_INFO *info, uint32_t *parm_err) {
    if (level == 502)
        keep_sd(info->ShareInfo502->shi502_reserved,
                info->ShareInfo502->shi502_security_descriptor);
    if (level == 1501)
        keep_sd(info->ShareInfo1501->shi1501_reserved,
                info->ShareInfo1501->shi1501_security_descriptor);
    return parm_err ? 99 : 0; // the client always sends the parameter-error pointer null
}

uint32_t m_share_del(char *, char *share, uint32_t) {
    LastShare = share;
    return 0;
}
int Pending;
uint32_t m_del_start(char *, char *share, uint32_t, void **handle) {
    LastShare = share;
    *handle = &Pending;
    return 0;
}
uint32_t m_del_commit(void **handle) {
    *handle = nullptr;
    return 0;
}

uint32_t m_session_enum(char *, char *client, char *user, SESSION_ENUM_STRUCT *info, uint32_t,
                        uint32_t *total, uint32_t *) {
    LastClient = client ? client : "(null)";
    LastUser = user ? user : "(null)";
    *total = SessionEntries;
    if (!SessionEntries)
        return 0;
    Block b(sizeof(SESSION_INFO_10), 32);
    *reinterpret_cast<SESSION_INFO_10 *>(b.p) = {b.put("\\\\PC"), b.put("ANN"), 7, 1};
    auto *c = info->SessionInfo.Level10;
    lmfree(c->Buffer);
    c->Buffer = reinterpret_cast<SESSION_INFO_10 *>(b.p);
    c->EntriesRead = 1;
    return 0;
}

uint32_t m_disk_enum(char *, uint32_t, DISK_ENUM_CONTAINER *disks, uint32_t, uint32_t *total,
                     uint32_t *) {
    *total = DiskCount;
    if (!DiskCount)
        return 0;
    auto *d = static_cast<DISK_INFO *>(lmcalloc(DiskCount, sizeof(DISK_INFO)));
    strcpy(d[0].Disk, "C:");
    disks->Buffer = d;
    disks->EntriesRead = DiskCount;
    return 0;
}

uint32_t m_tod(char *, TIME_OF_DAY_INFO **tod) {
    *tod = static_cast<TIME_OF_DAY_INFO *>(lmcalloc(1, sizeof(TIME_OF_DAY_INFO)));
    (*tod)->tod_year = 2026;
    return 0;
}

uint32_t m_get_file_sec(char *, char *, char *file, uint32_t, ADT_SECURITY_DESCRIPTOR **out) {
    LastShare = file;
    if (ReplySd.empty())
        return 0;
    auto *c = static_cast<ADT_SECURITY_DESCRIPTOR *>(lmcalloc(1, sizeof(ADT_SECURITY_DESCRIPTOR)));
    c->Length = (uint32_t)ReplySd.size();
    c->Buffer = static_cast<unsigned char *>(lmcalloc(1, ReplySd.size()));
    memcpy(c->Buffer, ReplySd.data(), ReplySd.size());
    *out = c;
    return 0;
}

uint32_t m_set_file_sec(char *, char *, char *, uint32_t, ADT_SECURITY_DESCRIPTOR *sd) {
    keep_sd(sd->Length, sd->Buffer);
    return 0;
}

ndrstub::Server &server() {
    using ndrstub::manager;
    static ndrstub::Server s(srvsvc::stubs(), srvsvc::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(OperationCount);
        m[NetrShareEnum_op] = manager<m_share_enum>;
        m[NetrShareGetInfo_op] = manager<m_share_get>;
        m[NetrShareAdd_op] = manager<m_share_add>;
        m[NetrShareSetInfo_op] = manager<m_share_set>;
        m[NetrShareDel_op] = manager<m_share_del>;
        m[NetrShareDelStart_op] = manager<m_del_start>;
        m[NetrShareDelCommit_op] = manager<m_del_commit>;
        m[NetrSessionEnum_op] = manager<m_session_enum>;
        m[NetrServerDiskEnum_op] = manager<m_disk_enum>;
        m[NetrRemoteTOD_op] = manager<m_tod>;
        m[NetrpGetFileSecurity_op] = manager<m_get_file_sec>;
        m[NetrpSetFileSecurity_op] = manager<m_set_file_sec>;
        return m;
    }());
    return s;
}

const char Srv[] = "\\\\TESTSRV";

struct SrvsvcClient : ::testing::Test {
    static void SetUpTestSuite() { sectest::init_security(); }
    void SetUp() override {
        netstub_test_binding("srvsvc", "ncacn_ip_tcp:127.0.0.1[1]");
        ReplySd.clear();
        ReceivedSd.clear();
        SessionEntries = 1;
        DiskCount = 2;
    }
    void TearDown() override { netstub_test_binding("srvsvc", nullptr); }

    std::vector<uint8_t> owner = ozktest::sid(5, {32, 544}), world = ozktest::sid(1, {0});
    std::vector<uint8_t> dacl = sectest::acl({{0, 0, 0x1F01FF, world.data()}});
    sectest::AbsSD abs{owner.data(), owner.data(), &dacl};
};

// ---- Enumerations ------------------------------------------------------------------------------

TEST_F(SrvsvcClient, ShareEnumLevelsAndTheRefusedOnes) {
    netloop::Use use(server());
    ReplySd = sectest::self_relative(abs.get());
    netloop::in_task([] {
        for (uint32_t level : {0u, 1u, 2u, 502u}) {
            uint8_t *buf = nullptr;
            uint32_t read = 9, total = 9, resume = 0;
            ASSERT_EQ(C_NetpShareEnum(Srv, level, &buf, 0xFFFFFFFF, &read, &total, &resume), 0u)
                << level;
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(read, 3u);
            EXPECT_EQ(total, 3u);
            EXPECT_STREQ(reinterpret_cast<SHARE_INFO_0 *>(buf)->shi0_netname, "DISK");
            if (level == 2) {
                EXPECT_STREQ(reinterpret_cast<SHARE_INFO_2 *>(buf)[2].shi2_path, "C:\\x");
            }
            if (level == 502) {
                auto *r = reinterpret_cast<SHARE_INFO_502 *>(buf);
                EXPECT_EQ(r[1].shi502_reserved, ReplySd.size());
                EXPECT_EQ(memcmp(r[1].shi502_security_descriptor, ReplySd.data(), ReplySd.size()),
                          0);
            }
            // One block.
            EXPECT_EQ(NetApiBufferFree(buf), 0u);
        }
        int before = netloop::total_calls();
        for (uint32_t level : {3u, 501u, 10u}) {
            uint8_t *buf = reinterpret_cast<uint8_t *>(&before);
            uint32_t read = 9, total = 9;
            EXPECT_EQ(C_NetpShareEnum(Srv, level, &buf, 0xFFFFFFFF, &read, &total, nullptr), 124u);
            EXPECT_EQ(buf, nullptr);
            EXPECT_EQ(read, 0u);
            EXPECT_EQ(total, 0u);
        }
        EXPECT_EQ(netloop::total_calls(), before);
    });
}

TEST_F(SrvsvcClient, DiskEnumLeavesOutTheTerminatingEntry) {
    netloop::Use use(server());
    netloop::in_task([] {
        struct {
            uint32_t count, read;
        } rows[] = {{2, 1}, {0, 0}};
        for (auto row : rows) {
            DiskCount = row.count;
            uint8_t *buf = nullptr;
            uint32_t read = 9, total = 0;
            EXPECT_EQ(C_NetpServerDiskEnum(Srv, 0, &buf, 0xFFFFFFFF, &read, &total, nullptr), 0u);
            EXPECT_EQ(read, row.read);
            if (row.count) {
                ASSERT_NE(buf, nullptr);
                EXPECT_STREQ(reinterpret_cast<DISK_INFO *>(buf)->Disk, "C:");
            }
            NetApiBufferFree(buf);
        }
    });
}

TEST_F(SrvsvcClient, SessionGetInfo) {
    netloop::Use use(server());
    netloop::in_task([] {
        uint8_t *buf = nullptr;
        EXPECT_EQ(C_NetpSessionGetInfo(Srv, "", "ANN", 10, &buf), 0u);
        EXPECT_EQ(LastClient, "");
        EXPECT_EQ(LastUser, "ANN");
        ASSERT_NE(buf, nullptr);
        EXPECT_STREQ(reinterpret_cast<SESSION_INFO_10 *>(buf)->sesi10_username, "ANN");
        EXPECT_EQ(NetApiBufferFree(buf), 0u);

        int before = netloop::total_calls();
        EXPECT_EQ(C_NetpSessionGetInfo(Srv, "\\\\PC", nullptr, 10, &buf), 87u);
        EXPECT_EQ(C_NetpSessionGetInfo(Srv, nullptr, "ANN", 10, &buf), 87u);
        EXPECT_EQ(netloop::total_calls(), before);

        SessionEntries = 0;
        buf = reinterpret_cast<uint8_t *>(&before);
        EXPECT_EQ(C_NetpSessionGetInfo(Srv, "\\\\PC", "BOB", 10, &buf), 2312u);
        EXPECT_EQ(buf, nullptr);
    });
}

// ---- Shares ------------------------------------------------------------------------------------

TEST_F(SrvsvcClient, ShareGetInfoChecksAndImports) {
    netloop::Use use(server());
    std::vector<uint8_t> good = sectest::self_relative(abs.get());
    netloop::in_task([&] {
        int before = netloop::total_calls();
        uint8_t *buf = reinterpret_cast<uint8_t *>(&before);
        EXPECT_EQ(C_NetpShareGetInfo(Srv, "DISK", 501, &buf), 124u);
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(C_NetpShareGetInfo(Srv, "", 1, &buf), 87u);
        EXPECT_EQ(C_NetpShareGetInfo(Srv, nullptr, 1, &buf), 87u);
        EXPECT_EQ(netloop::total_calls(), before);

        ReplySd = good;
        ASSERT_EQ(C_NetpShareGetInfo(Srv, "DISK", 502, &buf), 0u);
        auto *r = reinterpret_cast<SHARE_INFO_502 *>(buf);
        EXPECT_STREQ(r->shi502_netname, "DISK");
        EXPECT_EQ(r->shi502_reserved, good.size());
        EXPECT_TRUE(
            RtlValidSelfRelativeSDLength(r->shi502_security_descriptor, r->shi502_reserved));
        EXPECT_EQ(NetApiBufferFree(buf), 0u);

        // Not self-relative, or a length shorter than the descriptor's parts: 1338, and the
        // record stays with the caller.
        std::vector<uint8_t> absolute = good;
        absolute[3] &= ~0x80; // SE_SELF_RELATIVE off
        std::vector<uint8_t> cut = good;
        cut.resize(good.size() - 4);
        for (const auto &bad : {absolute, cut}) {
            ReplySd = bad;
            EXPECT_EQ(C_NetpShareGetInfo(Srv, "DISK", 502, &buf), 1338u);
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(NetApiBufferFree(buf), 0u);
        }
    });
}

TEST_F(SrvsvcClient, AddAndSetSendSelfRelativeCopiesAndRestoreTheRecord) {
    netloop::Use use(server());
    std::vector<uint8_t> want = sectest::self_relative(abs.get());
    netloop::in_task([&] {
        char path[] = "C:\\SHR";
        SHARE_INFO_502 rec{const_cast<char *>("SHR"),
                           0,
                           nullptr,
                           0,
                           10,
                           0,
                           path,
                           nullptr,
                           77,
                           reinterpret_cast<unsigned char *>(abs.get())};
        auto *buf = reinterpret_cast<uint8_t *>(&rec);
        uint32_t parm = 0;
        EXPECT_EQ(C_NetpShareAdd(Srv, 502, buf, &parm), 0u);
        EXPECT_EQ(ReceivedSd, want);
        EXPECT_EQ(ReceivedSdLength, want.size());
        EXPECT_EQ(rec.shi502_security_descriptor, reinterpret_cast<unsigned char *>(abs.get()));
        EXPECT_EQ(rec.shi502_reserved, 77u);

        EXPECT_EQ(C_NetpShareSetInfo(Srv, "SHR", 502, buf), 0u); // parameter-error sent null
        EXPECT_EQ(ReceivedSd, want);
        EXPECT_EQ(rec.shi502_reserved, 77u);
        SHARE_INFO_1501 sec{5, reinterpret_cast<unsigned char *>(abs.get())};
        EXPECT_EQ(C_NetpShareSetInfo(Srv, "SHR", 1501, reinterpret_cast<uint8_t *>(&sec)), 0u);
        EXPECT_EQ(ReceivedSd, want);
        EXPECT_EQ(sec.shi1501_reserved, 5u);
        EXPECT_EQ(sec.shi1501_security_descriptor, reinterpret_cast<unsigned char *>(abs.get()));

        // A null descriptor goes with length 0; set restores the caller's length, add leaves 0.
        rec.shi502_security_descriptor = nullptr;
        EXPECT_EQ(C_NetpShareSetInfo(Srv, "SHR", 502, buf), 0u);
        EXPECT_TRUE(ReceivedSdNull);
        EXPECT_EQ(ReceivedSdLength, 0u);
        EXPECT_EQ(rec.shi502_reserved, 77u);
        EXPECT_EQ(C_NetpShareAdd(Srv, 502, buf, &parm), 0u);
        EXPECT_EQ(ReceivedSdLength, 0u);
        EXPECT_EQ(rec.shi502_reserved, 0u);

        // An invalid descriptor and a level add refuses: nothing sent.
        int before = netloop::total_calls();
        uint8_t junk[20] = {9, 9, 9};
        rec.shi502_security_descriptor = junk;
        EXPECT_EQ(C_NetpShareAdd(Srv, 502, buf, &parm), 87u);
        EXPECT_EQ(C_NetpShareSetInfo(Srv, "SHR", 502, buf), 87u);
        EXPECT_EQ(rec.shi502_security_descriptor, junk);
        EXPECT_EQ(C_NetpShareAdd(Srv, 1, buf, &parm), 124u);
        EXPECT_EQ(netloop::total_calls(), before);
    });
}

TEST_F(SrvsvcClient, ShareDelTakesTwoStepsForIpcOnly) {
    netloop::Use use(server());
    netloop::in_task([] {
        struct {
            const char *name;
            int del, start, commit;
        } rows[] = {{"ipc$", 0, 1, 1}, {"IPC$", 0, 1, 1}, {"IPC$X", 1, 0, 0}, {"DISK", 1, 0, 0}};
        for (auto row : rows) {
            netloop::Calls.clear();
            EXPECT_EQ(C_NetpShareDel(Srv, row.name, 0), 0u) << row.name;
            EXPECT_EQ(LastShare, row.name);
            EXPECT_EQ(netloop::calls(NetrShareDel_op), row.del) << row.name;
            EXPECT_EQ(netloop::calls(NetrShareDelStart_op), row.start) << row.name;
            EXPECT_EQ(netloop::calls(NetrShareDelCommit_op), row.commit) << row.name;
        }
        netloop::Calls.clear();
        EXPECT_EQ(C_NetpShareDel(Srv, "", 0), 87u);
        EXPECT_EQ(C_NetpShareDel(Srv, "DISK", 1), 87u);
        EXPECT_EQ(C_NetpShareDelSticky(Srv, nullptr, 0), 87u);
        uint32_t type;
        EXPECT_EQ(C_NetpShareCheck(Srv, "", &type), 87u);
        EXPECT_EQ(C_NetpShareCheck(Srv, "LPT1:", nullptr), 87u);
        EXPECT_EQ(netloop::total_calls(), 0);
    });
}

// ---- File security, time of day, an unreachable server -----------------------------------------

TEST_F(SrvsvcClient, FileSecurity) {
    netloop::Use use(server());
    std::vector<uint8_t> want = sectest::self_relative(abs.get());
    netloop::in_task([&] {
        EXPECT_EQ(C_NetpSetFileSecurity(Srv, "DISK", "dir\\f", 4, abs.get()), 0u);
        EXPECT_EQ(ReceivedSd, want);

        void *sd = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(C_NetpGetFileSecurity(Srv, "DISK", "dir\\f", 4, &sd, &len), 1338u);
        EXPECT_EQ(sd, nullptr);
        ReplySd = want;
        ASSERT_EQ(C_NetpGetFileSecurity(Srv, "DISK", "dir\\f", 4, &sd, &len), 0u);
        EXPECT_EQ(LastShare, "dir\\f");
        EXPECT_EQ(len, want.size());
        EXPECT_EQ(memcmp(sd, want.data(), len), 0);
        EXPECT_EQ(NetApiBufferFree(sd), 0u);
        ReplySd[3] &= ~0x80;
        sd = nullptr;
        EXPECT_EQ(C_NetpGetFileSecurity(Srv, "DISK", "dir\\f", 4, &sd, &len), 1338u);
        EXPECT_EQ(sd, nullptr);

        uint8_t *tod = nullptr;
        ASSERT_EQ(C_NetpRemoteTOD(Srv, &tod), 0u);
        EXPECT_EQ(reinterpret_cast<TIME_OF_DAY_INFO *>(tod)->tod_year, 2026u);
        EXPECT_EQ(NetApiBufferFree(tod), 0u);
    });
}

TEST_F(SrvsvcClient, UnreachableServerReturnsTheRpcStatus) {
    // No loopback server: the binding's port 1 refuses the connection.
    uint8_t *buf = nullptr;
    uint32_t read = 9, total = 9;
    EXPECT_EQ(C_NetpShareEnum(Srv, 1, &buf, 0xFFFFFFFF, &read, &total, nullptr), 1722u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(C_NetpRemoteTOD(Srv, &buf), 1722u);
    EXPECT_EQ(C_NetpShareDel(Srv, "IPC$", 0), 1722u);
    EXPECT_EQ(C_NetpServerGetInfo(Srv, 101, &buf), 1722u);
    EXPECT_EQ(buf, nullptr);
}

} // namespace
