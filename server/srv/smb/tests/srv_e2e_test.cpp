// The real ozk.ctrl hands a raw NetBIOS client to the real ozk.srv: the client's name is in
// Clientname with the serving process's pid, and when the client goes ozk.ctrl is told.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "bed/ozkbed.h"
#include "core/shmem.h"

namespace {

// The pid the Clientname records give for name, 0 when no record has it.
uint32_t clientname_pid(ozkbed::Bed &bed, const char *name) {
    for (uint32_t i = 0; i < bed.scnts(SC_NUMCLIENTNAMES); i++) {
        const unsigned char *r = Clientname + i * CLIENTNAME_SIZE;
        if (strncmp(reinterpret_cast<const char *>(r), name, 16) == 0)
            return shm_get32(r + 20);
    }
    return 0;
}

TEST(SrvEndToEnd, ClientReachesTheServerAndItsEndReachesCtrl) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (ozkbed::programs().ctrl.empty() || ozkbed::programs().srv.empty())
        GTEST_SKIP() << "ozk.ctrl or ozk.srv is not part of this build";
    ozkbed::Config cfg;
    cfg.server = ozkbed::Config::REAL;
    int rc = ozkbed::run([&] {
        ozkbed::Bed bed(cfg);
        std::string why;
        if (!bed.start(&why) || !bed.attach()) {
            fprintf(stdout, "bed: %s\n%s\n", why.c_str(), bed.ctrl_output().c_str());
            return 1;
        }
        int bad = 0;
        {
            ozkbed::Client c("E2ECLIENT");
            if (c.answer != 0x82) {
                fprintf(stdout, "session answer %d\n", c.answer);
                bad++;
            }
            uint32_t pid = 0;
            ozkbed::wait_for([&] { return (pid = clientname_pid(bed, "E2ECLIENT")) != 0; }, 5000);
            auto srvs = bed.server_pids();
            bool served = false;
            for (pid_t p : srvs)
                served |= uint32_t(p) == pid;
            if (!served) {
                fprintf(stdout, "Clientname pid %u is no ozk.srv (%zu running)\n", pid,
                        srvs.size());
                for (const ozkbed::Event &e : bed.events())
                    fprintf(stdout, "  event %u\n", e.id);
                bad++;
            }
            // The hang-up reaches the worker, which drops the session: ozk.ctrl forgets the VC.
            close(c.fd);
            c.fd = -1;
            if (!ozkbed::wait_for([&] { return clientname_pid(bed, "E2ECLIENT") == 0; }, 10000)) {
                fprintf(stdout, "the client's name stays in Clientname\n");
                bad++;
            }
            for (pid_t p : srvs)
                if (!bed.alive(p)) {
                    fprintf(stdout, "ozk.srv %d ended with the client\n", int(p));
                    bad++;
                }
        }
        std::string left = bed.stop();
        if (!left.empty()) {
            fprintf(stdout, "stop: %s\n", left.c_str());
            bad++;
        }
        if (bad) {
            std::string d = bed.debug_text();
            fprintf(stdout, "--- trace tail:\n%s\n",
                    d.substr(d.size() > 4000 ? d.size() - 4000 : 0).c_str());
        }
        return bad ? 1 : 0;
    });
    EXPECT_EQ(rc, 0) << "see the lines above";
}

} // namespace
