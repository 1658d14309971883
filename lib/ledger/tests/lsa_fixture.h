// Shared pieces of the LSA operation tests: the SAM fixture's controller database and callers,
// with a policy handle opened by the system and helpers for SIDs and names.
#pragma once

#include <memory>

#include "ledger/lsa.h"
#include "lsap.h"
#include "sam_fixture.h"

namespace lsatest {

using samtest::Bytes;
using samtest::Caller;

inline MBSCHAR_STRING str(const char *s) {
    return fixture::str(s);
}
// The string must outlive the record.
inline MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

class Lsa : public samtest::Sam {
protected:
    LSAPR_HANDLE policy = nullptr;
    Bytes world, admins;
    void SetUp() override {
        samtest::Sam::SetUp();
        world = samtest::sid_of(SeWorldSid);
        admins = samtest::sid_of(SeAliasAdminsSid);
        ASSERT_EQ(VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy), 0u);
    }
    void TearDown() override {
        VorSamrCloseHandle(&policy);
        samtest::Sam::TearDown();
    }
    // A policy handle opened by a caller (null: the system) with the access.
    NTSTATUS open_as(Caller *c, uint32_t access, LSAPR_HANDLE *h) {
        return samtest::as(c, [&]() { return VorSamrOpenPolicy2("", access, h); });
    }
    std::unique_ptr<Caller> admin_, tuser_;
    Caller *admin() {
        if (!admin_)
            admin_ = std::make_unique<Caller>(
                samtest::account_sid(500),
                std::vector<Bytes>{world, admins, samtest::account_sid(513)});
        return admin_.get();
    }
    Caller *tuser() {
        if (!tuser_)
            tuser_ =
                std::make_unique<Caller>(samtest::account_sid(1000),
                                         std::vector<Bytes>{world, samtest::sid_of(SeAliasUsersSid),
                                                            samtest::account_sid(513)});
        return tuser_.get();
    }
};

} // namespace lsatest
