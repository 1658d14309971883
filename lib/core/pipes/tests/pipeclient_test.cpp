// Client pipe handles through the redirector against a scripted SMB server: opens by name, data
// and transactions on the pipe, the pipe queries as their subcommands, waiting for a busy pipe,
// duplicates and the session key behind a handle.
#include "../../redir/tests/smbpeer.h"

#include "../pipepriv.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/nmpipe.h"
#include "core/redir.h"
#include "core/wksta.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

using smbpeer::Bytes;
using smbpeer::g16;
using smbpeer::peer;
using smbpeer::resp;

// A descriptor the test names is claimed by a NetBIOS transport.
static int claimed_fd = -1;
extern "C" int nb_claim(int fd) {
    return fd >= 0 && fd == claimed_fd ? 0 : -1;
}

namespace {

constexpr unsigned FID = 0x77;

// The server's one pipe: an echo of whole messages.
struct Pipe {
    std::deque<Bytes> queue;
    unsigned busy = 0;           // opens refused with 231 before one succeeds
    unsigned ftype = 2;          // the file type the open reports: 2 message pipe, 1 byte pipe
    std::vector<unsigned> funcs; // pipe transaction subcommands, in order
    std::vector<Bytes> params;   // their parameters
    std::vector<std::string> opened;
    std::vector<std::string> waited; // pipe names of the wait transactions
    unsigned trans_error = 0;        // DOS error every transaction on the pipe gets
};
Pipe P;

Bytes trans_reply(const Bytes &req, const Bytes &p, const Bytes &d, unsigned cls = 0,
                  unsigned code = 0) {
    unsigned po = 32 + 1 + 20 + 2;
    unsigned doff = po + (unsigned)p.size();
    return resp(req,
                {(unsigned)p.size(), (unsigned)d.size(), 0, (unsigned)p.size(), po, 0,
                 (unsigned)d.size(), doff, 0, 0},
                p + d, cls, code);
}

Bytes w16(unsigned v) {
    return Bytes{(char)v, (char)(v >> 8)};
}

std::vector<Bytes> server(const Bytes &req) {
    switch (smbpeer::cmd(req)) {
    case 0x72:
        return {smbpeer::nego_nt(req, 0x03, 0x01, "\x11\x22\x33\x44\x55\x66\x77\x88")};
    case 0x73:
        return {resp(req, {0xFF, 0, 0})};
    case 0x75:
        return {resp(req, {0xFF, 0, 0})};
    case 0x2D: {
        size_t n;
        size_t o = smbpeer::bytes_of(req, &n);
        P.opened.push_back(req.c_str() + o);
        if (P.busy) {
            P.busy--;
            return {resp(req, {}, "", 1, 231)};
        }
        std::vector<unsigned> w(15, 0);
        w[0] = 0xFF;
        w[2] = FID;
        w[9] = P.ftype;
        w[11] = 1;
        return {resp(req, w)};
    }
    case 0x2F: { // WRITE_ANDX: one message
        unsigned n = g16(req, 53), at = g16(req, 55);
        P.queue.push_back(req.substr(at, n));
        return {resp(req, {0xFF, 0, n, 0, 0, 0})};
    }
    case 0x2E: { // READ_ANDX: the front message; more data when it does not fit
        unsigned want = g16(req, 43);
        Bytes d, &m = P.queue.empty() ? d : P.queue.front();
        Bytes out = m.substr(0, want);
        bool more = m.size() > want;
        std::vector<unsigned> w(12, 0);
        w[0] = 0xFF;
        w[2] = more ? (unsigned)(m.size() - want) : 0;
        w[5] = (unsigned)out.size();
        w[6] = 32 + 1 + 24 + 2;
        if (more)
            m.erase(0, want);
        else if (!P.queue.empty())
            P.queue.pop_front();
        return {resp(req, w, out, more ? 1 : 0, more ? 234 : 0)};
    }
    case 0x25: { // TRANSACTION on \PIPE\: the subcommand in the first setup word
        unsigned func = g16(req, 61);
        unsigned pc = g16(req, 51), po = g16(req, 53), dc = g16(req, 55), dof = g16(req, 57);
        unsigned rdmax = g16(req, 39);
        Bytes prm = req.substr(po, pc), data = req.substr(dof, dc);
        P.funcs.push_back(func);
        P.params.push_back(prm);
        if (func == 0x53) {
            size_t n;
            size_t o = smbpeer::bytes_of(req, &n);
            P.waited.push_back(req.c_str() + o);
            return {trans_reply(req, "", "")};
        }
        if (g16(req, 63) != FID)
            return {trans_reply(req, "", "", 1, 6)};
        if (P.trans_error)
            return {trans_reply(req, "", "", 1, P.trans_error)};
        switch (func) {
        case 0x26: {
            P.queue.push_back(data);
            Bytes m = P.queue.front();
            P.queue.pop_front();
            return {trans_reply(req, "", m.substr(0, rdmax))};
        }
        case 0x23: {
            Bytes m = P.queue.empty() ? "" : P.queue.front();
            size_t total = 0;
            for (auto &q : P.queue)
                total += q.size();
            return {trans_reply(req, w16((unsigned)total) + w16((unsigned)m.size()) + w16(3),
                                m.substr(0, rdmax))};
        }
        case 0x21:
            return {trans_reply(req, w16(0x05FF), "")};
        case 0x22: {
            Bytes rec = w16(4096) + w16(2048) + Bytes{1, 1, 14} + "\\PIPE\\OZKTEST" + Bytes(1, 0);
            return {trans_reply(req, "", rec.substr(0, rdmax))};
        }
        case 0x01:
            return {trans_reply(req, "", "")};
        }
        return {trans_reply(req, "", "", 1, 1)};
    }
    default:
        return {resp(req, {})};
    }
}

class PipeClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Ini_kadd(INI_LISTENNAME, "TESTSRV");
        Ini_kadd(INI_DOMAIN, "DOM");
        Ini_kadd(INI_FSLIBPATH, ozktest::root_path("nofslib").c_str());
    }
    void SetUp() override {
        uxkillconns(3);
        smbpeer::reset();
        P = Pipe();
        peer().handler = server;
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, "0");
        char none[1] = "";
        logoninfo(none, nullptr, none, none, none, none, LOGON_SET);
        uint32_t uid = 4006;
        ASSERT_EQ(logoninfo(const_cast<char *>("tuser"), &uid, const_cast<char *>("Secret1"), none,
                            none, none, LOGON_SET),
                  0);
    }
    void TearDown() override {
        for (int i = 0; i < nmpipe::vclsize; i++)
            if (nmpipe::vclist[i].fd >= 0)
                DosClose(uint16_t(nmpipe::vclist[i].fd));
        nmpipe::pipeapi_reset();
        claimed_fd = -1;
        uxkillconns(3);
    }
    uint16_t open(const char *name = "\\\\FAKESRV\\pipe\\ozktest") {
        uint16_t h = 0, act = 0;
        EXPECT_EQ(DosOpen(name, &h, &act, 0, 0, 1, 0x12, 0), 0);
        return h;
    }
    size_t closes() { return smbpeer::count_cmd(0x04); }
};

TEST_F(PipeClient, OpenGivesAClientDescriptorBelowTheRedirectorRange) {
    // The name is a literal: the upper-casing works on a copy.
    uint16_t h = open("\\\\FAKESRV\\pipe\\ozktest");
    ASSERT_GT(h, 2);
    EXPECT_LT(h, 5000);
    ASSERT_EQ(P.opened.size(), 1u);
    EXPECT_EQ(P.opened[0], "\\PIPE\\OZKTEST");
    EXPECT_EQ(peer().called.back().substr(0, 7), "FAKESRV");
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC); // the redirector state does not survive exec
    uint16_t type = 0, attr = 9;
    ASSERT_EQ(DosQHandType(h, &type, &attr), 0);
    EXPECT_EQ(type, 0x8002);
    EXPECT_EQ(attr, 0);
    nmpipe::VcEntry *e = nmpipe::gethandle(h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->isclient, 1);
    EXPECT_EQ(e->pipemode, NP_MSG_TYPE);
    EXPECT_GE(e->uxhandle, 5000);
    // A name without a server goes to this server's IPC$.
    uint16_t l = open("\\PIPE\\ozktest");
    EXPECT_EQ(peer().called.back().substr(0, 7), "TESTSRV");
    EXPECT_NE(l, h);
}

TEST_F(PipeClient, WriteReadAndTransactEcho) {
    uint16_t h = open();
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(h, "hello pipe", 10, &n), 0);
    EXPECT_EQ(n, 10);
    char buf[64] = {};
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello pipe");
    // A message larger than the buffer: the buffer full and more data, then the rest.
    ASSERT_EQ(DosWrite(h, "0123456789abcdef", 16, &n), 0);
    EXPECT_EQ(DosRead(h, buf, 10, &n), 234);
    EXPECT_EQ(std::string(buf, n), "0123456789");
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "abcdef");
    ASSERT_EQ(DosTransactNmPipe(h, "ping", 4, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ping");
    EXPECT_EQ(P.funcs, std::vector<unsigned>{0x26});
    // An inbound-only or outbound-only handle refuses the other direction without traffic.
    nmpipe::gethandle(h)->openmode = 0;
    EXPECT_EQ(DosWrite(h, "x", 1, &n), 5);
    nmpipe::gethandle(h)->openmode = 1;
    EXPECT_EQ(DosRead(h, buf, 1, &n), 5);
    EXPECT_EQ(smbpeer::count_cmd(0x2F), 2u);
    EXPECT_EQ(smbpeer::count_cmd(0x2E), 3u);
}

TEST_F(PipeClient, QueriesAndStateGoOutAsPipeTransactions) {
    uint16_t h = open();
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(h, "abc", 3, &n), 0);
    ASSERT_EQ(DosWrite(h, "defgh", 5, &n), 0);
    char buf[16] = {};
    uint16_t nread = 0, avail[2] = {}, st = 0;
    ASSERT_EQ(DosPeekNmPipe(h, buf, sizeof buf, &nread, avail, &st), 0);
    EXPECT_EQ(std::string(buf, nread), "abc");
    EXPECT_EQ(avail[0], 8);
    EXPECT_EQ(avail[1], 3);
    EXPECT_EQ(st, 3);
    uint16_t hs = 0;
    ASSERT_EQ(DosQNmPHandState(h, &hs), 0);
    EXPECT_EQ(hs, 0x05FF);
    unsigned char info[64] = {};
    ASSERT_EQ(DosQNmPipeInfo(h, 1, info, sizeof info), 0);
    EXPECT_EQ(g16(Bytes((char *)info, 4), 0), 4096u);
    EXPECT_EQ(info[6], 14);
    EXPECT_STREQ((char *)info + 7, "\\PIPE\\OZKTEST");
    ASSERT_EQ(DosSetNmPHandState(h, 0x0100), 0);
    EXPECT_EQ(nmpipe::gethandle(h)->pipemode, NP_MSG_TYPE | NP_MSG_READ);
    EXPECT_EQ(P.funcs, (std::vector<unsigned>{0x23, 0x21, 0x22, 0x01}));
    EXPECT_EQ(P.params[2], w16(1));      // the level
    EXPECT_EQ(P.params[3], w16(0x0100)); // the state word
    // Refused locally, nothing sent.
    EXPECT_EQ(DosSetNmPHandState(h, 0x0200), 87);
    EXPECT_EQ(DosQNmPipeInfo(h, 2, info, sizeof info), 124);
    EXPECT_EQ(DosQNmPipeInfo(h, 1, info, 7), 111);
    EXPECT_EQ(P.funcs.size(), 4u);
    // The server's refusal comes back unchanged and leaves the local state alone.
    P.trans_error = 230;
    EXPECT_EQ(DosSetNmPHandState(h, 0x8000), 230);
    EXPECT_EQ(nmpipe::gethandle(h)->pipemode, NP_MSG_TYPE | NP_MSG_READ);
    EXPECT_EQ(DosQNmPHandState(h, &hs), 230);
    EXPECT_EQ(DosTransactNmPipe(h, "x", 1, buf, sizeof buf, &n), 230);
}

TEST_F(PipeClient, ByteTypePipeAndInformation) {
    P.ftype = 1;
    uint16_t h = open();
    EXPECT_EQ(nmpipe::gethandle(h)->pipemode, 0);
    char buf[8];
    uint16_t n = 0;
    EXPECT_EQ(DosTransactNmPipe(h, "x", 1, buf, sizeof buf, &n), 11);
    EXPECT_TRUE(P.funcs.empty());
    unsigned char rec[64];
    uint16_t need = 0;
    EXPECT_EQ(NetHandleGetInfo(h, 2, rec, sizeof rec, &need), 87);
    EXPECT_EQ(NetHandleGetInfo(h, 3, rec, sizeof rec, &need), 87);
    EXPECT_EQ(NetHandleGetInfo(h, 4, rec, sizeof rec, &need), 124);
    memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(NetHandleGetInfo(h, 1, rec, sizeof rec, &need), 0);
    EXPECT_EQ(need, sizeof(handle_info_1));
    handle_info_1 one;
    memcpy(&one, rec, sizeof one);
    EXPECT_EQ(one.hdli1_chartime, 0u);
    EXPECT_EQ(one.hdli1_charcount, 0);
    EXPECT_EQ(NetHandleGetInfo(h, 1, rec, 4, &need), 2123);
}

TEST_F(PipeClient, SessionKeyOfTheRedirectorHandle) {
    uint16_t h = open();
    nmpipe::VcEntry *e = nmpipe::gethandle(h);
    ASSERT_NE(e, nullptr);
    unsigned char *k = _pipe_UserSessionKey(h);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k, _ux_UserSessionKey(e->uxhandle));
    unsigned char zero[16] = {};
    EXPECT_NE(memcmp(k, zero, 16), 0);
    // A server-side stream pipe end has none.
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    EXPECT_EQ(_pipe_UserSessionKey(uint16_t(fds[0])), nullptr);
    DosClose(uint16_t(fds[0]));
    close(fds[1]);
}

TEST_F(PipeClient, DuplicatesShareOneServerHandle) {
    uint16_t h = open();
    uint16_t d = 0xFFFF;
    ASSERT_EQ(DosDupHandle(h, &d), 0);
    EXPECT_NE(d, h);
    EXPECT_LT(d, 5000);
    EXPECT_TRUE(fcntl(d, F_GETFD) & FD_CLOEXEC);
    size_t before = closes();
    ASSERT_EQ(DosClose(h), 0);
    EXPECT_EQ(closes(), before); // the copy still uses the server's handle
    EXPECT_EQ(fcntl(h, F_GETFD), -1);
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(d, "via dup", 7, &n), 0);
    char buf[16];
    ASSERT_EQ(DosRead(d, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "via dup");
    ASSERT_EQ(DosClose(d), 0);
    EXPECT_EQ(closes(), before + 1);
    EXPECT_EQ(nmpipe::gethandle(d), nullptr);
}

TEST_F(PipeClient, CallPipeWaitsWhileEveryInstanceIsBusy) {
    P.busy = 2;
    char buf[32];
    uint16_t n = 0;
    ASSERT_EQ(DosCallNmPipe("\\\\FAKESRV\\PIPE\\ozktest", "call", 4, buf, sizeof buf, &n, 5000), 0);
    EXPECT_EQ(std::string(buf, n), "call");
    EXPECT_EQ(P.opened.size(), 3u);
    EXPECT_EQ(P.funcs, (std::vector<unsigned>{0x53, 0x53, 0x26}));
    ASSERT_EQ(P.waited.size(), 2u);
    EXPECT_EQ(P.waited[0], "\\PIPE\\OZKTEST");
    EXPECT_EQ(smbpeer::count_cmd(0x04), 1u); // closed after the exchange
    EXPECT_EQ(nmpipe::vclist[0].fd, -1);     // and its entry is free
    // A wait the server refuses ends the call with its error.
    P.busy = 1;
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x25 && g16(req, 61) == 0x53)
            return std::vector<Bytes>{trans_reply(req, "", "", 1, 121)};
        return server(req);
    };
    EXPECT_EQ(DosCallNmPipe("\\\\FAKESRV\\PIPE\\ozktest", "c", 1, buf, sizeof buf, &n, 10), 121);
}

TEST_F(PipeClient, AdoptedSessionDescriptorHasNoRedirectorHandle) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    claimed_fd = fds[0];
    uint16_t h = uint16_t(fds[0]);
    char buf[8];
    uint16_t n = 0, st = 0, nread = 0, avail[2];
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), 6);
    EXPECT_EQ(DosWrite(h, "x", 1, &n), 6);
    EXPECT_EQ(DosPeekNmPipe(h, buf, sizeof buf, &nread, avail, &st), 6);
    EXPECT_EQ(DosTransactNmPipe(h, "x", 1, buf, sizeof buf, &n), 6);
    EXPECT_EQ(DosQNmPHandState(h, &st), 6);
    EXPECT_EQ(DosSetNmPHandState(h, 0), 6);
    EXPECT_EQ(_pipe_UserSessionKey(h), nullptr);
    ASSERT_NE(nmpipe::gethandle(h), nullptr);
    EXPECT_STREQ(nmpipe::gethandle(h)->name, "UNKNOWN");
    EXPECT_EQ(DosClose(h), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_TRUE(peer().requests.empty());
    close(fds[1]);
}

TEST_F(PipeClient, OpenFailuresLeaveNoEntry) {
    // Every instance busy: the open's error, unchanged, and no entry or descriptor kept.
    P.busy = 1;
    uint16_t h = 0, act = 0;
    EXPECT_EQ(DosOpen("\\\\FAKESRV\\PIPE\\ozktest", &h, &act, 0, 0, 1, 0x12, 0), 231);
    for (int i = 0; i < nmpipe::vclsize; i++)
        EXPECT_EQ(nmpipe::vclist[i].fd, -1);
    // A server that cannot be reached.
    peer().refuse = true;
    EXPECT_NE(DosOpen("\\\\OTHERSRV\\PIPE\\ozktest", &h, &act, 0, 0, 1, 0x12, 0), 0);
    for (int i = 0; i < nmpipe::vclsize; i++)
        EXPECT_EQ(nmpipe::vclist[i].fd, -1);
}

} // namespace
