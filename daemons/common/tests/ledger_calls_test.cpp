// The accounts library calls the service daemons make, with the results they rely on, against
// lib/ledger: one row per call and situation, each in a child process because the library's
// start-up result is kept for the life of a process.
#include "ledger/ledger.h"

#include "ledger_fixture.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Row {
    const char *call;
    const char *situation;
    std::function<void()> prepare; // in the test process, before the child runs
    std::function<bool()> result;  // in the child: the result the daemons rely on
};

TEST(LedgerCalls, ContractTable) {
    const Row rows[] = {
        {"SampDmnInitialize", "provisioned member server", [] { fixture::provision(false); },
         [] { return (int32_t)SampDmnInitialize() >= 0; }},
        // After the member's store: a fresh root's stores for the controller's role.
        {"SampDmnInitialize", "provisioned domain controller",
         [] {
             ozktest::remove_tree(ozktest::root_path("domains"));
             ozktest::remove_tree(ozktest::root_path("datafiles"));
             fixture::provision(true);
         },
         [] { return (int32_t)SampDmnInitialize() >= 0; }},
        {"SampDmnInitialize", "no accounts database",
         [] {
             ozktest::remove_tree(ozktest::root_path("domains"));
             fixture::configure(false);
         },
         [] { return (int32_t)SampDmnInitialize() < 0; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + ": " + r.situation);
        r.prepare();
        int st = ozktest::run_in_child([&] { return r.result() ? 0 : 1; });
        EXPECT_EQ(0, ozktest::exit_code(st));
    }
}

} // namespace
