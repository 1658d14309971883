// ozk.srv's own ApiAccessToSpoolMask (hidden in the print model) against libnetstub's exported
// one: the access-list client and the server map a print queue's access bits to the same spooler
// rights, for every 16-bit access value.
#include "srvsmb/fwdreq.h"

#include <dlfcn.h>
#include <stdint.h>

#include <gtest/gtest.h>

// Control messages the model would send are not sent.
extern "C" int mcpsend(int, const McpPiece *, const uint32_t *) {
    return 0;
}

namespace {

using NetstubMask = uint32_t (*)(uint32_t);

TEST(SpoolMask, ServerCopyEqualsTheClientLibrary) {
    void *lib = dlopen(NETSTUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto client = reinterpret_cast<NetstubMask>(dlsym(lib, "ApiAccessToSpoolMask"));
    ASSERT_NE(client, nullptr) << dlerror();
    // The call below binds to the print model's copy linked into this program, not to the
    // library's.
    ASSERT_NE(reinterpret_cast<void *>(client), reinterpret_cast<void *>(&ApiAccessToSpoolMask));

    // The two rows that give rights: create (0x04) uses the queue, permissions (0x40)
    // administers it; every other bit gives nothing.
    const struct {
        uint32_t access, mask;
    } rows[] = {{0, 0},
                {0x04, 0x20000000},
                {0x40, 0x10040000},
                {0x44, 0x30040000},
                {0x01 | 0x02 | 0x08 | 0x10 | 0x20 | 0x80, 0},
                {0x7F, 0x30040000},
                {0x8000, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(ApiAccessToSpoolMask((int)r.access), r.mask) << std::hex << r.access;
        EXPECT_EQ(client(r.access), r.mask) << std::hex << r.access;
    }
    int differ = 0;
    for (uint32_t a = 0; a <= 0xFFFF; a++)
        if (ApiAccessToSpoolMask((int)a) != client(a) && differ++ < 5)
            ADD_FAILURE() << std::hex << "access 0x" << a << ": server 0x"
                          << ApiAccessToSpoolMask((int)a) << ", client 0x" << client(a);
    EXPECT_EQ(differ, 0);
    dlclose(lib);
}

} // namespace
