// The administration routines' test kit: what the stand-ins recorded, and a started name database
// with the name service's fixture; each routine runs on a thread of its own, as an RPC call does,
// with its own database session.
#pragma once

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "nmskit.h"
#include "wins/winsintf.h"
#include "wins/winsrpl.h"

namespace intfkit {

struct Posted {
    uint32_t kind;
    uint32_t length;
    void *context1;
    void *context2;
    WinsIntfPullRange range;
    bool temporary;
    WinsAddress partner;
};

struct Fakes {
    std::vector<Posted> posted;
    std::vector<std::string> loads;
    std::string datafile;
    int datafiles_read = 0;
};
extern Fakes fakes;

// Runs f on a thread of its own (exception frames set up) and hands back its result.
template <class F> auto on_thread(F f) {
    decltype(f()) r{};
    std::thread t([&] {
        ExcThreadInit();
        r = f();
    });
    t.join();
    return r;
}

} // namespace intfkit
