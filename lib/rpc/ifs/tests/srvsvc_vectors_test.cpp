// The srvsvc description against impacket's srvs encodings: each of impacket's requests, served
// by our server frame, reaches a recording manager with the values impacket sent; each of
// impacket's replies, read by our client frame, gives the values impacket wrote; and the
// requests our client frame marshals and the replies our server frame marshals read back to the
// same values. Share enumerations at levels 0, 1, 2 and 502, the GetInfo arms, the
// share-deletion handle, the time of day and the statistics.
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/srvsvc.h"
#include "vectors.h"

using namespace srvsvc;
using namespace ifsloop;
using ifsvec::Block;
using ifsvec::Bytes;
using ifsvec::Canned;
using ifsvec::served;
using ifsvec::text;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("srvsvc", name);
}

// ---- The values gen_vectors.py gives impacket ------------------------------------------------

const unsigned char Sd[] = {0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00};

struct Share {
    const char *name;
    uint32_t type;
    const char *remark;
    uint32_t max_uses, current;
    const char *path;
    bool sd;
} const Shares[] = {{"DISK", 0, "the disk", 0xFFFFFFFF, 3, "C:\\DISK", true},
                    {"IPC$", 0x80000003, "ipc", 10, 2, nullptr, false}};

const TIME_OF_DAY_INFO Tod = {1798459200, 123456, 12, 0, 0, 5, -60, 310, 28, 12, 2026, 1};

STAT_SERVER_0 stats() {
    STAT_SERVER_0 s;
    auto *w = reinterpret_cast<uint32_t *>(&s);
    for (uint32_t i = 0; i < sizeof s / 4; i++)
        w[i] = 1000 + i;
    return s;
}

// A share record of the level in the block, as the server's managers lay one out.
void fill_share(Block &b, uint32_t level, const Share &s, void *rec) {
    switch (level) {
    case 0:
        static_cast<SHARE_INFO_0 *>(rec)->shi0_netname = b.str(s.name);
        break;
    case 1: {
        auto *r = static_cast<SHARE_INFO_1 *>(rec);
        *r = {b.str(s.name), s.type, b.str(s.remark)};
        break;
    }
    case 2: {
        auto *r = static_cast<SHARE_INFO_2 *>(rec);
        *r = {b.str(s.name),
              s.type,
              b.str(s.remark),
              0,
              s.max_uses,
              s.current,
              s.path ? b.str(s.path) : nullptr,
              nullptr};
        break;
    }
    default: {
        auto *r = static_cast<SHARE_INFO_502 *>(rec);
        unsigned char *sd = nullptr;
        if (s.sd) {
            sd = b.take<unsigned char>(sizeof Sd);
            memcpy(sd, Sd, sizeof Sd);
        }
        *r = {b.str(s.name),
              s.type,
              b.str(s.remark),
              0,
              s.max_uses,
              s.current,
              s.path ? b.str(s.path) : nullptr,
              nullptr,
              s.sd ? (uint32_t)sizeof Sd : 0,
              sd};
        break;
    }
    }
}

size_t record_size(uint32_t level) {
    switch (level) {
    case 0:
        return sizeof(SHARE_INFO_0);
    case 1:
        return sizeof(SHARE_INFO_1);
    case 2:
        return sizeof(SHARE_INFO_2);
    default:
        return sizeof(SHARE_INFO_502);
    }
}

// The fields of a record of the level that it carries, compared with the share's.
void expect_share(uint32_t level, const void *rec, const Share &s, const std::string &what) {
    auto str_eq = [&](const char *got, const char *want, const char *field) {
        EXPECT_EQ(text(got), text(want)) << what << " " << field;
    };
    if (level == 0) {
        str_eq(static_cast<const SHARE_INFO_0 *>(rec)->shi0_netname, s.name, "netname");
        return;
    }
    if (level == 1) {
        auto *r = static_cast<const SHARE_INFO_1 *>(rec);
        str_eq(r->shi1_netname, s.name, "netname");
        EXPECT_EQ(r->shi1_type, s.type) << what;
        str_eq(r->shi1_remark, s.remark, "remark");
        return;
    }
    // Levels 2 and 502 share their first eight fields.
    auto *r = static_cast<const SHARE_INFO_502 *>(rec);
    str_eq(r->shi502_netname, s.name, "netname");
    EXPECT_EQ(r->shi502_type, s.type) << what;
    str_eq(r->shi502_remark, s.remark, "remark");
    EXPECT_EQ(r->shi502_permissions, 0u) << what;
    EXPECT_EQ(r->shi502_max_uses, s.max_uses) << what;
    EXPECT_EQ(r->shi502_current_uses, s.current) << what;
    str_eq(r->shi502_path, s.path, "path");
    EXPECT_EQ(r->shi502_passwd, nullptr) << what;
    if (level == 502) {
        EXPECT_EQ(r->shi502_reserved, s.sd ? sizeof Sd : 0u) << what;
        if (s.sd && r->shi502_security_descriptor)
            EXPECT_EQ(memcmp(r->shi502_security_descriptor, Sd, sizeof Sd), 0) << what;
        else
            EXPECT_EQ(r->shi502_security_descriptor, nullptr) << what;
    }
}

// ---- Recording managers -----------------------------------------------------------------------

struct Seen {
    int calls = 0;
    std::string server, name;
    uint32_t level = 0, prefmax = 0, resume = 0xDEAD, entries = 0xDEAD, options = 0xDEAD;
    bool container = false, resume_null = true, service_null = false;
    void *handle = nullptr;
} Saw;

int Rundowns;
void rundown(void *) {
    Rundowns++;
}

uint32_t m_share_enum(char *server, SHARE_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                      uint32_t *resume) {
    Saw.calls++;
    Saw.server = text(server);
    Saw.level = info->Level;
    Saw.prefmax = prefmax;
    Saw.resume_null = !resume;
    Saw.resume = resume ? *resume : 0xDEAD;
    auto *c = info->ShareInfo.Level1; // every arm is a container of the same form
    Saw.container = c != nullptr;
    Saw.entries = c ? c->EntriesRead : 0xDEAD;
    if (!c || c->Buffer)
        return 87;
    size_t n = record_size(info->Level);
    Block b(2 * n + 512);
    unsigned char *recs = b.take<unsigned char>(2 * n);
    for (int i = 0; i < 2; i++)
        fill_share(b, info->Level, Shares[i], recs + i * n);
    c->EntriesRead = 2;
    c->Buffer = reinterpret_cast<SHARE_INFO_1 *>(b.base);
    *total = 2;
    if (resume)
        *resume = 7;
    return 0;
}

uint32_t m_share_getinfo(char *server, char *name, uint32_t level, SHARE_INFO *info) {
    Saw.calls++;
    Saw.server = text(server);
    Saw.name = text(name);
    Saw.level = level;
    Block b(512);
    if (level == 1004) {
        auto *r = b.take<SHARE_INFO_1004>();
        r->shi1004_remark = b.str(Shares[0].remark);
        info->ShareInfo1004 = r;
    } else if (level == 1006) {
        b.take<SHARE_INFO_1006>()->shi1006_max_uses = 0xFFFFFFFF;
        info->ShareInfo1006 = reinterpret_cast<SHARE_INFO_1006 *>(b.base);
    } else if (level == 1501) {
        auto *r = b.take<SHARE_INFO_1501>();
        r->shi1501_reserved = sizeof Sd;
        r->shi1501_security_descriptor = b.take<unsigned char>(sizeof Sd);
        memcpy(r->shi1501_security_descriptor, Sd, sizeof Sd);
        info->ShareInfo1501 = r;
    } else {
        void *rec = b.take<unsigned char>(record_size(level));
        fill_share(b, level, Shares[0], rec);
        info->ShareInfo1 = static_cast<SHARE_INFO_1 *>(rec);
    }
    return 0;
}

uint32_t m_del_start(char *server, char *name, uint32_t reserved, void **handle) {
    Saw.calls++;
    Saw.server = text(server);
    Saw.name = text(name);
    Saw.level = reserved;
    *handle = reinterpret_cast<void *>(0x616263);
    return 0;
}

uint32_t m_del_commit(void **handle) {
    Saw.calls++;
    Saw.handle = *handle;
    *handle = nullptr;
    return 0;
}

uint32_t m_tod(char *server, TIME_OF_DAY_INFO **tod) {
    Saw.calls++;
    Saw.server = text(server);
    *tod = static_cast<TIME_OF_DAY_INFO *>(lmcalloc(1, sizeof **tod));
    **tod = Tod;
    return 0;
}

uint32_t m_stats(char *server, char *service, uint32_t level, uint32_t options,
                 STAT_SERVER_0 **out) {
    Saw.calls++;
    Saw.server = text(server);
    Saw.service_null = !service;
    Saw.level = level;
    Saw.options = options;
    *out = static_cast<STAT_SERVER_0 *>(lmcalloc(1, sizeof **out));
    **out = stats();
    return 0;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    static bool set =
        (set_share_del_rundown(rundown), set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrShareEnum_op] = ndrstub::manager<m_share_enum>;
    m[NetrShareGetInfo_op] = ndrstub::manager<m_share_getinfo>;
    m[NetrShareDelStart_op] = ndrstub::manager<m_del_start>;
    m[NetrShareDelCommit_op] = ndrstub::manager<m_del_commit>;
    m[NetrRemoteTOD_op] = ndrstub::manager<m_tod>;
    m[NetrServerStatisticsGet_op] = ndrstub::manager<m_stats>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

// Client stubs as a client library writes them.
uint32_t ShareEnum(const char *srv, SHARE_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                   uint32_t *resume) {
    void *args[] = {&srv, &info, &prefmax, &total, &resume, nullptr};
    return ndrstub::call(stubs(), NetrShareEnum_op, args);
}
uint32_t ShareGetInfo(const char *srv, const char *name, uint32_t level, SHARE_INFO *info) {
    void *args[] = {&srv, &name, &level, &info, nullptr};
    return ndrstub::call(stubs(), NetrShareGetInfo_op, args);
}
uint32_t DelStart(const char *srv, const char *name, uint32_t reserved, void **h) {
    void *args[] = {&srv, &name, &reserved, &h, nullptr};
    return ndrstub::call(stubs(), NetrShareDelStart_op, args);
}
uint32_t DelCommit(void **h) {
    void *args[] = {&h, nullptr};
    return ndrstub::call(stubs(), NetrShareDelCommit_op, args);
}
uint32_t RemoteTOD(const char *srv, TIME_OF_DAY_INFO **tod) {
    void *args[] = {&srv, &tod, nullptr};
    return ndrstub::call(stubs(), NetrRemoteTOD_op, args);
}
uint32_t StatisticsGet(const char *srv, const char *service, uint32_t level, uint32_t options,
                       STAT_SERVER_0 **out) {
    void *args[] = {&srv, &service, &level, &options, &out, nullptr};
    return ndrstub::call(stubs(), NetrServerStatisticsGet_op, args);
}

const char *const Server = "\\\\TESTSRV";

TEST(SrvsvcVectors, ShareEnumLevels) {
    for (uint32_t level : {0u, 1u, 2u, 502u}) {
        std::string L = std::to_string(level);
        auto request_ok = [&](const std::string &what) {
            EXPECT_EQ(Saw.calls, 1) << what;
            EXPECT_EQ(Saw.server, Server) << what;
            EXPECT_EQ(Saw.level, level) << what;
            EXPECT_TRUE(Saw.container) << what;
            EXPECT_EQ(Saw.entries, 0u) << what;
            EXPECT_EQ(Saw.prefmax, 0xFFFFFFFFu) << what;
            EXPECT_FALSE(Saw.resume_null) << what;
            EXPECT_EQ(Saw.resume, 0u) << what;
        };
        // The client reads a reply: two shares, total 2, resume 7.
        auto read_reply = [&](const Bytes &reply, const std::string &what, Bytes *sent = nullptr) {
            Canned = reply;
            SHARE_INFO_1_CONTAINER c = {};
            SHARE_ENUM_STRUCT e = {level, {}};
            e.ShareInfo.Level1 = &c;
            uint32_t total = 0, resume = 0;
            Saw = {};
            EXPECT_EQ(ShareEnum(Server, &e, 0xFFFFFFFF, &total, &resume), 0u) << what;
            Canned.clear();
            if (sent)
                *sent = LastRequest;
            EXPECT_EQ(e.Level, level) << what;
            EXPECT_EQ(total, 2u) << what;
            EXPECT_EQ(resume, 7u) << what;
            ASSERT_EQ(e.ShareInfo.Level1, &c) << what;
            ASSERT_EQ(c.EntriesRead, 2u) << what;
            ASSERT_NE(c.Buffer, nullptr) << what;
            for (int i = 0; i < 2; i++)
                expect_share(level,
                             reinterpret_cast<unsigned char *>(c.Buffer) + i * record_size(level),
                             Shares[i], what + " entry " + std::to_string(i));
            lmfree(c.Buffer);
        };
        Saw = {};
        Bytes ours = served(server(), NetrShareEnum_op, vec("NetrShareEnum.req." + L),
                            "impacket request " + L);
        request_ok("impacket request " + L);
        Bytes sent;
        read_reply(vec("NetrShareEnum.rep." + L), "impacket reply " + L, &sent);
        read_reply(ours, "our reply " + L);
        Saw = {};
        served(server(), NetrShareEnum_op, sent, "our request " + L);
        request_ok("our request " + L);
    }
}

TEST(SrvsvcVectors, ShareGetInfoArms) {
    for (uint32_t level : {0u, 1u, 2u, 502u, 1004u, 1006u, 1501u}) {
        std::string L = std::to_string(level);
        auto request_ok = [&](const std::string &what) {
            EXPECT_EQ(Saw.calls, 1) << what;
            EXPECT_EQ(Saw.server, "(null)") << what;
            EXPECT_EQ(Saw.name, "DISK") << what;
            EXPECT_EQ(Saw.level, level) << what;
        };
        auto read_reply = [&](const Bytes &reply, const std::string &what, Bytes *sent = nullptr) {
            Canned = reply;
            SHARE_INFO info = {};
            EXPECT_EQ(ShareGetInfo(nullptr, "DISK", level, &info), 0u) << what;
            Canned.clear();
            if (sent)
                *sent = LastRequest;
            void *rec = info.ShareInfo1;
            EXPECT_NE(rec, nullptr) << what;
            if (!rec)
                return;
            if (level == 1004)
                EXPECT_EQ(text(info.ShareInfo1004->shi1004_remark), "the disk") << what;
            else if (level == 1006)
                EXPECT_EQ(info.ShareInfo1006->shi1006_max_uses, 0xFFFFFFFFu) << what;
            else if (level == 1501)
                EXPECT_EQ(ifsvec::hex(info.ShareInfo1501->shi1501_security_descriptor,
                                      info.ShareInfo1501->shi1501_reserved),
                          ifsvec::hex(Sd, sizeof Sd))
                    << what;
            else
                expect_share(level, rec, Shares[0], what);
            lmfree(rec);
        };
        Saw = {};
        Bytes ours = served(server(), NetrShareGetInfo_op, vec("NetrShareGetInfo.req." + L),
                            "impacket request " + L);
        request_ok("impacket request " + L);
        Bytes sent;
        read_reply(vec("NetrShareGetInfo.rep." + L), "impacket reply " + L, &sent);
        read_reply(ours, "our reply " + L);
        Saw = {};
        served(server(), NetrShareGetInfo_op, sent, "our request " + L);
        request_ok("our request " + L);
    }
}

// impacket's handle from DelStart goes back in our DelCommit request byte for byte, and the
// commit's reply (20 zero bytes) ends it; our server's handle round-trips to its manager and
// comes back as 20 zero bytes with no rundown (a handle started and left open runs down).
TEST(SrvsvcVectors, ShareDeletionHandle) {
    Rundowns = 0;
    in_task([] {
        ifsvec::binding(server());
        Saw = {};
        Bytes started =
            served(server(), NetrShareDelStart_op, vec("NetrShareDelStart.req"), "start");
        EXPECT_EQ(Saw.server, Server);
        EXPECT_EQ(Saw.name, "DISK");
        EXPECT_EQ(Saw.level, 0u);
        ASSERT_EQ(started.size(), 24u);
        EXPECT_NE(Bytes(started.begin() + 4, started.begin() + 20), Bytes(16, 0));
        EXPECT_EQ(Bytes(started.begin() + 20, started.end()), le32(0));
        Saw = {};
        Bytes committed = served(server(), NetrShareDelCommit_op,
                                 Bytes(started.begin(), started.begin() + 20), "our handle");
        EXPECT_EQ(Saw.handle, reinterpret_cast<void *>(0x616263));
        EXPECT_EQ(committed, vec("NetrShareDelCommit.rep"));

        // The client over impacket's replies.
        void *h = nullptr;
        Canned = vec("NetrShareDelStart.rep");
        EXPECT_EQ(DelStart(Server, "DISK", 0, &h), 0u);
        Bytes start_request = LastRequest;
        ASSERT_NE(h, nullptr);
        Canned = vec("NetrShareDelCommit.rep");
        EXPECT_EQ(DelCommit(&h), 0u);
        Canned.clear();
        EXPECT_EQ(LastRequest, vec("NetrShareDelCommit.req"));
        EXPECT_EQ(h, nullptr);
        Saw = {};
        served(server(), NetrShareDelStart_op, start_request, "our start request");
        EXPECT_EQ(Saw.server, Server);
        EXPECT_EQ(Saw.name, "DISK");
    });
    EXPECT_EQ(Rundowns, 1) << "only the handle started again and never committed runs down";
}

TEST(SrvsvcVectors, TimeOfDayAndStatistics) {
    auto tod_ok = [](const Bytes &reply, const std::string &what, Bytes *sent = nullptr) {
        Canned = reply;
        TIME_OF_DAY_INFO *tod = nullptr;
        EXPECT_EQ(RemoteTOD(Server, &tod), 0u) << what;
        Canned.clear();
        if (sent)
            *sent = LastRequest;
        ASSERT_NE(tod, nullptr) << what;
        EXPECT_EQ(memcmp(tod, &Tod, sizeof Tod), 0) << what;
        EXPECT_EQ(tod->tod_timezone, -60) << what;
        lmfree(tod);
    };
    Saw = {};
    Bytes ours = served(server(), NetrRemoteTOD_op, vec("NetrRemoteTOD.req"), "tod request");
    EXPECT_EQ(Saw.server, Server);
    Bytes sent;
    tod_ok(vec("NetrRemoteTOD.rep"), "impacket tod reply", &sent);
    tod_ok(ours, "our tod reply");
    Saw = {};
    served(server(), NetrRemoteTOD_op, sent, "our tod request");
    EXPECT_EQ(Saw.server, Server);

    auto stats_ok = [](const Bytes &reply, const std::string &what, Bytes *sent = nullptr) {
        Canned = reply;
        STAT_SERVER_0 *st = nullptr;
        EXPECT_EQ(StatisticsGet(Server, nullptr, 0, 0, &st), 0u) << what;
        Canned.clear();
        if (sent)
            *sent = LastRequest;
        ASSERT_NE(st, nullptr) << what;
        STAT_SERVER_0 want = stats();
        EXPECT_EQ(memcmp(st, &want, sizeof want), 0) << what;
        lmfree(st);
    };
    auto request_ok = [](const std::string &what) {
        EXPECT_EQ(Saw.server, Server) << what;
        EXPECT_TRUE(Saw.service_null) << what;
        EXPECT_EQ(Saw.level, 0u) << what;
        EXPECT_EQ(Saw.options, 0u) << what;
    };
    Saw = {};
    ours = served(server(), NetrServerStatisticsGet_op, vec("NetrServerStatisticsGet.req"),
                  "stats request");
    request_ok("impacket stats request");
    stats_ok(vec("NetrServerStatisticsGet.rep"), "impacket stats reply", &sent);
    stats_ok(ours, "our stats reply");
    Saw = {};
    served(server(), NetrServerStatisticsGet_op, sent, "our stats request");
    request_ok("our stats request");
}

} // namespace
