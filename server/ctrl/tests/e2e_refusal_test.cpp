// Session refusal as a process: over maxclients and during a power failure, the exact response a
// raw client gets, when the connection goes, what smbclient and impacket make of it, and that
// slow or silent clients hold nobody else up.
#include "e2e_common.h"

#include "nbbed.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

constexpr uint32_t kNotAccepted = 0xC00000D0, kPaused = 0xC00000CF;

// The 37-byte refusal as a session message: NT status (flags2 0x4000) or class 2 and code.
std::string refusal(bool nt, uint32_t status, uint16_t code, const unsigned char ids[8]) {
    std::string r(37, '\0');
    memcpy(&r[0], "\xFFSMB\x72", 5);
    if (nt) {
        for (int i = 0; i < 4; i++)
            r[5 + i] = char(status >> (8 * i));
        r[11] = 0x40;
    } else {
        r[5] = 2;
        r[7] = char(code & 0xFF);
        r[8] = char(code >> 8);
    }
    r[9] = char(0x80);
    memcpy(&r[24], ids, 8);
    r[32] = 1;
    r[33] = r[34] = char(0xFF);
    return std::string("\0\0\0\x25", 4) + r;
}

Config limit_config() {
    Config cfg;
    cfg.set_ini("server", "maxclients", "1");
    cfg.set_dword(ozkbed::kUpsParams, "IgnoreSIGPWR", 0);
    cfg.set_env("FAKESRV_NEGOTIATE", "1");
    return cfg;
}

// Sends a negotiate on a new session from name; the answer message.
std::string negotiate_as(ozkbed::Client &c, uint16_t flags2, const unsigned char ids[8],
                         size_t cut = 0) {
    if (c.answer != 0x82)
        return "no session: " + std::to_string(c.answer);
    std::string req = ozkbed::negotiate_request(flags2, ids, cut);
    if (send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
        return "send failed";
    return ozkbed::read_message(c.fd, 5000);
}

bool accepted_answer(const std::string &m) {
    // fakesrv's negotiate response: dialect index 0.
    return m.size() >= 4 + 35 && m.compare(4, 5, "\xFFSMBr", 5) == 0 && m[4 + 33] == 0 &&
           m[4 + 34] == 0;
}

// {maxclients, power failure} x {NT, DOS, short requests}: the exact bytes; each refused
// connection goes on its next input; a served name is never refused for maxclients; two SIGPWR
// in a row leave sessions accepted again.
TEST(CtrlRefusal, MatrixWithRawClients) {
    E2E_REQUIRE();
    e2e::in_bed(limit_config(), [](Bed &bed) {
        ozkbed::Client holder("HOLDER");
        ASSERT_EQ(holder.answer, 0x82);
        const unsigned char ids[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        const unsigned char zeros[8] = {};
        struct Row {
            const char *what;
            uint16_t flags2;
            size_t cut;
            bool nt;
            bool echoed;
        };
        const Row rows[] = {
            {"NT", 0x4000, 0, true, true},
            {"DOS after NT", 0, 0, false, true},
            {"40 bytes, the most that is read", 0, 40, false, true},
            {"32 bytes: the ids just there", 0x4000, 32, true, true},
            {"20 bytes: flags2 seen, ids not", 0x4000, 20, true, false},
            {"8 bytes: neither", 0x4000, 8, false, false},
        };
        auto check = [&](const char *tag, uint32_t status, uint16_t code) {
            int n = 0;
            for (const Row &row : rows) {
                SCOPED_TRACE(std::string(tag) + ": " + row.what);
                ozkbed::Client c(std::string(tag) + "REF" + std::to_string(n++));
                std::string got = negotiate_as(c, row.flags2, ids, row.cut);
                EXPECT_EQ(e2e::hex(got),
                          e2e::hex(refusal(row.nt, status, code, row.echoed ? ids : zeros)));
                // A request that was read whole stays until its next input; of a longer one
                // at most 40 bytes are read, and the rest may count as that input.
                char b = 0;
                if (row.cut) {
                    EXPECT_FALSE(ozkbed::closed_within(c.fd, 300)) << "dropped without input";
                    EXPECT_EQ(send(c.fd, &b, 1, MSG_NOSIGNAL), 1);
                } else {
                    send(c.fd, &b, 1, MSG_NOSIGNAL);
                }
                EXPECT_TRUE(ozkbed::closed_within(c.fd, 3000)) << "still open after input";
            }
        };
        check("LIM", kNotAccepted, 89);

        ozkbed::Client again("HOLDER");
        EXPECT_TRUE(accepted_answer(negotiate_as(again, 0x4000, ids))) << "a served name";

        pid_t ctrl = bed.ctrl_pid();
        ASSERT_EQ(kill(ctrl, SIGPWR), 0);
        ASSERT_TRUE(ozkbed::wait_for(
            [&] {
                ozkbed::Client probe("HOLDER");
                return negotiate_as(probe, 0x4000, ids) == refusal(true, kPaused, 4, ids);
            },
            3000))
            << "no paused refusal after SIGPWR";
        check("PWR", kPaused, 4);

        ASSERT_EQ(kill(ctrl, SIGPWR), 0);
        EXPECT_TRUE(ozkbed::wait_for(
            [&] {
                ozkbed::Client c("HOLDER");
                return accepted_answer(negotiate_as(c, 0x4000, ids));
            },
            3000))
            << "still refused after the second SIGPWR";
        EXPECT_EQ(bed.ctrl_pid(), ctrl);
    });
}

// A refused client that says nothing more is dropped after 30 seconds, not before.
TEST(CtrlRefusal, SilentRefusedClientDroppedAfter30Seconds) {
    E2E_REQUIRE();
    e2e::in_bed(limit_config(), [](Bed &) {
        ozkbed::Client holder("HOLDER");
        ASSERT_EQ(holder.answer, 0x82);
        ozkbed::Client c("LATECLI");
        // 36 bytes: all of it is read, nothing is left over to count as input.
        const unsigned char ids[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        ASSERT_EQ(e2e::hex(negotiate_as(c, 0, ids, 36)), e2e::hex(refusal(false, 0, 89, ids)));
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        EXPECT_TRUE(ozkbed::closed_within(c.fd, 45000));
        clock_gettime(CLOCK_MONOTONIC, &t1);
        EXPECT_GE(t1.tv_sec - t0.tv_sec, 25);
    });
}

// Silent over-limit clients and half session requests hold no one up: a served client's new
// session is accepted and handed over within a second.
TEST(CtrlRefusal, SilentAndHalfClientsDoNotStallTheListener) {
    E2E_REQUIRE();
    e2e::in_bed(limit_config(), [](Bed &) {
        ozkbed::Client holder("HOLDER");
        ASSERT_EQ(holder.answer, 0x82);
        std::vector<ozkbed::Client> silent;
        for (int i = 0; i < 20; i++) {
            silent.emplace_back("SILENT" + std::to_string(i));
            EXPECT_EQ(silent.back().answer, 0x82);
        }
        std::vector<int> half;
        for (int i = 0; i < 50; i++) {
            // From addresses of their own: the provider takes only a few unfinished requests
            // from one address.
            std::string from = "127.0.1." + std::to_string(i + 1);
            int fd = nbbed::tcp_connect("127.0.0.1", from.c_str());
            ASSERT_GE(fd, 0);
            const char part[] = "\x81\x00\x00\x44 EOEF";
            EXPECT_EQ(send(fd, part, sizeof part - 1, MSG_NOSIGNAL), ssize_t(sizeof part - 1));
            half.push_back(fd);
        }
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        ozkbed::Client c("HOLDER");
        const unsigned char ids[8] = {};
        EXPECT_TRUE(accepted_answer(negotiate_as(c, 0x4000, ids)));
        clock_gettime(CLOCK_MONOTONIC, &t1);
        double s = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
        EXPECT_LT(s, 1.0);
        for (int fd : half)
            close(fd);
    });
}

std::string output_of(const std::string &cmd) {
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f)
        return "";
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// smbclient and impacket, refused over maxclients and during a power failure.
TEST(CtrlRefusal, RealPeersSeeTheStatus) {
    E2E_REQUIRE();
    e2e::in_bed(limit_config(), [](Bed &bed) {
        ozkbed::Client holder("HOLDER");
        ASSERT_EQ(holder.answer, 0x82);
        const std::string smbclient =
            "timeout 30 smbclient -s /dev/null -p 139 -I 127.0.0.1 -n CLIENT02 -N "
            "--option='client min protocol=NT1' --option='client max protocol=NT1' "
            "--option='client use spnego=no' //TESTSRV/IPC\\$ -c exit";
        const std::string impacket =
            "timeout 30 /usr/bin/python3 -c \""
            "from impacket.smbconnection import SMBConnection\n"
            "from impacket.smb import SMB_DIALECT\n"
            "try:\n"
            "    SMBConnection('TESTSRV', '127.0.0.1', myName='IMPCLI02', sess_port=139,"
            " preferredDialect=SMB_DIALECT)\n"
            "    print('connected')\n"
            "except Exception as e:\n"
            "    print(type(e).__name__, e)\n\"";
        struct Row {
            const char *state, *smb, *imp;
        };
        const Row rows[] = {
            {"over maxclients", "protocol negotiation failed: NT_STATUS_REQUEST_NOT_ACCEPTED",
             "STATUS_REQUEST_NOT_ACCEPTED"},
            {"power failure", "protocol negotiation failed: NT_STATUS_SHARING_PAUSED",
             "STATUS_SHARING_PAUSED"},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.state);
            if (row.smb == rows[1].smb) {
                ASSERT_EQ(kill(bed.ctrl_pid(), SIGPWR), 0);
                usleep(500000);
            }
            std::string out = output_of(smbclient);
            EXPECT_NE(out.find(row.smb), std::string::npos) << out;
            out = output_of(impacket);
            EXPECT_NE(out.find("SessionError"), std::string::npos) << out;
            EXPECT_NE(out.find(row.imp), std::string::npos) << out;
        }
    });
}

} // namespace
