// The side channels of the running ozk.ctrl with fakesrv as its server process: the activity
// monitor's watch request and the automatic administration of the local redirector reach the
// process serving the client, and the process's echo comes back as the acknowledgement.
#include "e2e_common.h"

#include "core/ipc.h"
#include "testsupport/support.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

// The 25 bytes the redirector writes: the name blank-padded, the challenge behind it.
std::string letin(const char *name) {
    std::string m(25, ' ');
    memcpy(&m[0], name, strlen(name));
    for (int i = 0; i < 8; i++)
        m[17 + i] = char(0x31 + i);
    return m;
}

// The slot of the fakesrv process that was handed the client name, or -1.
int slot_of(Bed &bed, const std::string &name) {
    for (int s : bed.fakesrv_slots())
        for (const std::string &l : bed.fakesrv_log(s))
            if (l.rfind("client ", 0) == 0 && e2e::field(l, "name") == name)
                return s;
    return -1;
}

bool logged(Bed &bed, int slot, const std::string &type, const std::string &payload) {
    for (const std::string &l : bed.fakesrv_log(slot))
        if (l.rfind("msg ", 0) == 0 && e2e::field(l, "type") == type &&
            e2e::field(l, "payload") == e2e::hex(payload))
            return true;
    return false;
}

TEST(CtrlSideChannels, AutoadminAndActivityMonitorReachTheServingProcess) {
    E2E_REQUIRE();
    std::string cut = letin("AUTOPC");
    cut[6] = '\0';
    std::string script = ozktest::root_path("fakesrv.script");
    // The serving process echoes the request once it has its client, as ozk.srv does after it
    // let the session in.
    ozktest::write_file(script, "wait-clients 1\nsleep 1500\nsend 29 hex=" + e2e::hex(cut) + "\n");
    Config cfg;
    cfg.set_env("FAKESRV_SCRIPT", script);
    e2e::in_bed(cfg, [&](Bed &bed) {
        ozkbed::Client c("AUTOPC");
        ASSERT_EQ(0x82, c.answer);
        int slot = -1;
        ASSERT_TRUE(ozkbed::wait_for([&] { return (slot = slot_of(bed, "AUTOPC")) >= 0; }, 5000));

        ozkbed::PipeAnswer aa = bed.ctrlpipe(6);
        ASSERT_GE(aa.fd, 0);
        int err = 0;
        std::string m = letin("AUTOPC");
        ASSERT_EQ(0, pipe_send(aa.fd, m.data(), (int)m.size(), nullptr, 0, 0, &err));
        EXPECT_TRUE(ozkbed::wait_for([&] { return logged(bed, slot, "29", cut); }, 3000))
            << e2e::trail(bed);
        struct pollfd p = {aa.fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 5000)) << e2e::trail(bed);
        char ack[8];
        EXPECT_EQ(1, pipe_recvmax(aa.fd, ack, sizeof ack, &err));
        EXPECT_EQ(' ', ack[0]);
        close(aa.fd);

        ozkbed::PipeAnswer am = bed.ctrlpipe(2);
        ASSERT_GE(am.fd, 0);
        std::string show(20, '\0');
        memcpy(&show[4], "AUTOPC", 6);
        ASSERT_EQ(0, pipe_send(am.fd, show.data(), 20, nullptr, 0, 0, &err));
        p = {am.fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000));
        char back[32];
        ASSERT_EQ(20, pipe_recvmax(am.fd, back, sizeof back, &err));
        EXPECT_EQ(1, back[0]);
        EXPECT_TRUE(ozkbed::wait_for([&] { return logged(bed, slot, "12", show); }, 3000))
            << e2e::trail(bed);
        close(am.fd);
    });
}

} // namespace
