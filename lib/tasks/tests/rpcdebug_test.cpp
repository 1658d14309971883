// The fault-injection counter: the call that RPC_FAULT_TARGET names answers 1. The target is
// read once per process, so each case runs in a child of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#include "tasks/queue.h"
#include "testsupport/support.h"

namespace {

struct FaultCase {
    const char *target; // null: variable unset
    const char *answers;
};

const FaultCase kCases[] = {
    {"3", "00100"}, {nullptr, "00000"}, {"1", "10000"},
    {"0", "00000"}, {"abc", "00000"},   {"3x", "00000"},
    {"", "00000"},  {"-3", "00000"},    {"99999999999", "00000"},
};

TEST(RpcFault, TargetCallAnswersOne) {
    for (const FaultCase &c : kCases) {
        static const FaultCase *current;
        current = &c;
        int status = ozktest::run_in_child([] {
            if (current->target)
                setenv("RPC_FAULT_TARGET", current->target, 1);
            else
                unsetenv("RPC_FAULT_TARGET");
            std::string got;
            for (int i = 0; i < 5; i++)
                got += rpc__fault_target() ? '1' : '0';
            // Changing the variable later has no effect: it was read once.
            setenv("RPC_FAULT_TARGET", "6", 1);
            got += rpc__fault_target() ? '1' : '0';
            if (rpc__fault_counter() != 6)
                return 2;
            return got == std::string(current->answers) + "0" ? 0 : 1;
        });
        EXPECT_EQ(ozktest::exit_code(status), 0) << (c.target ? c.target : "(unset)");
    }
    rpc__debug_uuid();
}

} // namespace
