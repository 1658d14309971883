// Inside the ACL library: one read lock of the store held across several fetches, so that a walk
// from a path up through its ancestors takes the lock and checks the table once, not at every
// level.
#pragma once

#include "secstore/acl.h"

namespace sec {

// Takes the store's read lock for this thread and brings the table copy up to date; fetches by
// this thread until the matching release take no lock of their own. Holds nest. A thread that
// holds it must not change the store.
NTSTATUS VapfHoldRead();
void VapfReleaseRead();

// Holds the read lock for a scope; a failed hold leaves every fetch to lock by itself.
struct VapfReadHold {
    bool held;
    VapfReadHold() : held(VapfHoldRead() == STATUS_SUCCESS) {}
    ~VapfReadHold() {
        if (held)
            VapfReleaseRead();
    }
    VapfReadHold(const VapfReadHold &) = delete;
    VapfReadHold &operator=(const VapfReadHold &) = delete;
};

} // namespace sec
