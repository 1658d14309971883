// Helpers of the run time's unit tests: tasks that run to their end in a small task system.
#pragma once

#include <vector>

#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace rpctest {

inline std::vector<void (*)()> &bodies() {
    static std::vector<void (*)()> b;
    return b;
}

inline int Live;

inline void trampoline() {
    bodies()[(size_t)task_get_taskid()->caller]();
    Live--;
}

// A task that runs fn.
inline Task *spawn(void (*fn)()) {
    bodies().push_back(fn);
    Task *t = task_create(trampoline, nullptr, 0, 0);
    t->caller = (int32_t)(bodies().size() - 1);
    Live++;
    return t;
}

// Runs the scheduler loop until every spawned task has ended, or nothing can move any more.
inline void run_tasks() {
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    int stuck = 0;
    while (Live > 0 && stuck < 3) {
        int before = Live;
        int n = fpoll_poll();
        task_swtch();
        stuck = n <= 0 && Live == before ? stuck + 1 : 0;
    }
}

} // namespace rpctest
