// A scratch accounts database for the tests: lanman.ini of the role, the four files provisioned,
// and password helpers.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "ledger/ledger.h"
#include "testsupport/support.h"

namespace fixture {

constexpr const char *kAdminPassword = "Adm1n-Secret";

// lanman.ini of the role, with the message libraries the well-known names come from.
inline void configure(bool controller) {
    std::string dir = ozktest::root_path("shares/qvu/system32");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"}) {
        std::string data = ozktest::read_file(std::string(LEDGER_MSG_DLL_DIR) + "/" + name);
        ASSERT_FALSE(data.empty()) << name;
        ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data));
    }
    std::string ini = "[ozkserver]\ndll_dir = " + dir + "\n";
    ini += controller ? "[server]\nProductType=LanmanNT\nlistenname=TESTPDC\n"
                        "[workstation]\ndomain=TESTDOM\n"
                      : "[server]\nProductType=ServerNT\nlistenname=TESTSRV\n"
                        "[workstation]\ndomain=TESTDOM\n";
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), ini));
    // The process read lanman.ini before (another role, say): the library sees this one.
    Ini_recheck();
}

inline std::string account_path(bool controller) {
    return ozktest::root_path(controller ? "domains/TESTDOM" : "domains/TESTSRV");
}

inline void owfs(const char *pw, uint8_t nt[16], uint8_t lm[16], bool *has_lm = nullptr) {
    MBSCHAR_STRING t{(uint16_t)strlen(pw), (uint16_t)(strlen(pw) + 1), (char *)pw};
    BOOLEAN ntp = 0, lmp = 0;
    ASSERT_EQ(ComputeOwfPasswords(&t, &ntp, nt, &lmp, lm), 0u);
    if (has_lm)
        *has_lm = lmp;
}

inline void provision(bool controller) {
    configure(controller);
    uint8_t nt[16], lm[16];
    owfs(kAdminPassword, nt, lm);
    ASSERT_EQ(LedgerProvision(controller ? LEDGER_ROLE_CONTROLLER : LEDGER_ROLE_MEMBER, nt), 0u);
}

inline MBSCHAR_STRING str(const char *s) {
    return MBSCHAR_STRING{(uint16_t)strlen(s), (uint16_t)(strlen(s) + 1), (char *)s};
}

} // namespace fixture
