// Shared pieces of the security tests: the message libraries the SID names come from, SIDs and
// ACLs built from short tables, and tokens and subjects for test users.
#pragma once

#include "testsupport/ntfixtures.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "secstore/security.h"
#include "testsupport/support.h"

namespace sectest {

// Copies the generated message libraries to the default dll_dir under the test root and builds
// the security globals.
inline void init_security() {
    std::string dir = ozktest::root_path("shares/qvu/system32");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"}) {
        std::string data = ozktest::read_file(std::string(SEC_MSG_DLL_DIR) + "/" + name);
        ASSERT_FALSE(data.empty()) << name;
        ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data));
    }
    ozktest::write_file(ozktest::root_path("lanman.ini"), "[ozkserver]\ndll_dir = " + dir + "\n");
    ASSERT_TRUE(SepVariableInitialization());
}

using ozktest::sid;

struct AceSpec {
    uint8_t type;
    uint8_t flags;
    ACCESS_MASK mask;
    PSID sid;
};

// An ACL of revision 2 holding the ACEs in order.
inline std::vector<uint8_t> acl(std::initializer_list<AceSpec> aces) {
    std::vector<uint8_t> a(8);
    a[0] = ACL_REVISION;
    for (const AceSpec &e : aces) {
        uint32_t slen = 8 + 4 * ((uint8_t *)e.sid)[1];
        size_t at = a.size();
        a.resize(at + 8 + slen);
        a[at] = e.type;
        a[at + 1] = e.flags;
        uint16_t size = (uint16_t)(8 + slen);
        memcpy(&a[at + 2], &size, 2);
        memcpy(&a[at + 4], &e.mask, 4);
        memcpy(&a[at + 8], e.sid, slen);
    }
    uint16_t size = (uint16_t)a.size(), count = (uint16_t)aces.size();
    memcpy(&a[2], &size, 2);
    memcpy(&a[4], &count, 2);
    return a;
}

// An absolute descriptor over caller-owned parts; a null DACL with dacl_present makes a
// present null DACL.
struct AbsSD {
    SECURITY_DESCRIPTOR sd;
    AbsSD(PSID owner, PSID group, const std::vector<uint8_t> *dacl, bool dacl_present = true,
          const std::vector<uint8_t> *sacl = nullptr) {
        RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        RtlSetOwnerSecurityDescriptor(&sd, owner, 0);
        RtlSetGroupSecurityDescriptor(&sd, group, 0);
        if (dacl || dacl_present)
            RtlSetDaclSecurityDescriptor(&sd, 1, dacl ? (PACL)dacl->data() : nullptr, 0);
        if (sacl)
            RtlSetSaclSecurityDescriptor(&sd, 1, (PACL)sacl->data(), 0);
    }
    PSECURITY_DESCRIPTOR get() { return &sd; }
};

// A self-relative copy of any descriptor.
inline std::vector<uint8_t> self_relative(PSECURITY_DESCRIPTOR sd) {
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(sd, nullptr, &len);
    std::vector<uint8_t> out(len);
    EXPECT_EQ(RtlMakeSelfRelativeSD(sd, out.data(), &len), STATUS_SUCCESS);
    return out;
}

// A user token (uid of an existing passwd entry) with the given groups; privilege words as
// given; no group refresh.
struct User {
    std::vector<uint8_t> user_sid;
    std::vector<std::vector<uint8_t>> group_sids;
    SECURITY_TOKEN *token = nullptr;
    SUBJECT_CONTEXT subject{};

    User(std::vector<uint8_t> user, std::vector<std::pair<std::vector<uint8_t>, uint32_t>> groups,
         uint32_t uid = 65534, PACL default_dacl = nullptr) {
        user_sid = std::move(user);
        std::vector<SID_AND_ATTRIBUTES> g;
        for (auto &p : groups)
            group_sids.push_back(p.first);
        for (size_t i = 0; i < groups.size(); i++)
            g.push_back({group_sids[i].data(), groups[i].second});
        SID_AND_ATTRIBUTES u = {user_sid.data(), 0};
        LUID auth = {77, 0};
        MBSCHAR_STRING domain;
        RtlInitMbsCharString(&domain, "DOM");
        NTSTATUS st =
            SepCreateToken(&token, 1, &auth, &u, (uint32_t)g.size(), g.data(), 0, nullptr,
                           user_sid.data(), default_dacl, 0, uid, "user", uid, &domain, 1);
        EXPECT_EQ(st, STATUS_SUCCESS);
        SeSetupSubjectContext(token, &subject);
    }
    ~User() { SepFreeToken(token); }
    User(const User &) = delete;
    User &operator=(const User &) = delete;
};

} // namespace sectest
