// A scratch root for the remote-administration handlers: the shared segment (with its open-file
// table), the ACL store with the server-service objects granted to World, and control messages
// written down a stream pipe that the test reads. No task waits for an answer there, so a
// question to ozk.ctrl finds it silent.
#pragma once

#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "core/shmem.h"
#include "rapcall.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/ipc.h"
#include "svc/spipe.h"
#include "srvsmb/srvmain.h"
#include "svr5/stropts.h"
#include "testsupport/support.h"

namespace admtest {

using Bytes = std::vector<unsigned char>;

inline void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void add32(Bytes &b, uint32_t v) {
    add16(b, uint16_t(v));
    add16(b, uint16_t(v >> 16));
}
inline void addz(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
inline uint32_t ld32(const std::string &s, size_t at) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// Grants World the mask on the server-service objects of the handlers.
inline void grant(ACCESS_MASK mask) {
    for (const char *obj :
         {"SrvsvcFile", "SrvsvcSessionInfo", "SrvsvcConnection", "RplSecurityObject"}) {
        char path[300];
        RtlCreateApiPathBuffer(path, "Server", obj);
        std::vector<uint8_t> dacl = sectest::acl({{0, 0, mask, SeWorldSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        std::vector<uint8_t> rel = sectest::self_relative(abs.get());
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0), 0u) << path;
    }
}

struct Sent {
    int type;
    std::string payload;
};

class AdmTest : public ::testing::Test {
protected:
    static inline int ctl = -1;
    static void SetUpTestSuite() {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        std::string dir = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dir);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n");
        ASSERT_TRUE(SepVariableInitialization());
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(AclOpen(2), 0u);
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ctl = fds[0];
        srv_pipefd = fds[1];
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }

    SesUser user{};

    void SetUp() override {
        grant(0x1F);
        user.ctx = SeSystemSubject;
        sent();
    }
    // The control messages written since the last call.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        for (;;) {
            struct pollfd p = {ctl, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                break;
            unsigned char head[CTRLMSG_SIZE];
            if (spipereadall(ctl, head, CTRLMSG_SIZE) != 0)
                break;
            CtrlMessage m;
            CtrlMessage_unpack(head, &m);
            std::string payload(size_t(m.length), 0);
            if (m.length && spipereadall(ctl, payload.data(), m.length) != 0)
                break;
            out.push_back({m.type, payload});
        }
        return out;
    }
};

} // namespace admtest
