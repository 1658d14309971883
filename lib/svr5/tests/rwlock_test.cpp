// Reader/writer locks over OFD byte locks: exclusion across processes and threads, release when
// the holder dies, and the slot addresses of the header.
#include "svr5/rwlock.h"

#include "testsupport/support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// A child that takes a lock, reports through a pipe byte, then waits until killed or told.
pid_t holder(int slot, bool write, int ready[2]) {
    return ozktest::start_child([=] {
        int r = write ? rw_wrlock_slot(slot) : rw_rdlock_slot(slot);
        char c = r == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1)
            return 2;
        pause();
        return 0;
    });
}

bool wait_byte(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 && c == 'y';
}

// Tries a lock from another thread; true when it was granted within the time.
bool granted_within(int slot, bool write, int ms) {
    auto got = std::make_shared<std::atomic<bool>>(false);
    std::thread t([=] {
        if ((write ? rw_wrlock_slot(slot) : rw_rdlock_slot(slot)) == 0) {
            *got = true;
            rw_unlock_slot(slot);
        }
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!*got && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool g = *got;
    if (!g)
        t.detach(); // still blocked; it finishes once the holder goes
    else
        t.join();
    return g;
}

TEST(RwLock, WritersExcludeReadersAcrossProcesses) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t w = holder(2, true, p);
    ASSERT_TRUE(wait_byte(p[0]));
    EXPECT_FALSE(granted_within(2, false, 200));
    EXPECT_TRUE(granted_within(3, true, 2000)); // other slots are free
    // Killing the holder releases the lock at once.
    kill(w, SIGKILL);
    ozktest::wait_child(w);
    EXPECT_TRUE(granted_within(2, true, 2000));

    pid_t r1 = holder(1, false, p);
    ASSERT_TRUE(wait_byte(p[0]));
    EXPECT_TRUE(granted_within(1, false, 2000)); // readers share
    EXPECT_FALSE(granted_within(1, true, 200));
    kill(r1, SIGKILL);
    ozktest::wait_child(r1);
    EXPECT_TRUE(granted_within(1, true, 2000));
    close(p[0]);
    close(p[1]);
}

TEST(RwLock, ThreadsOfOneProcessExcludeEachOther) {
    ASSERT_EQ(rw_wrlock_slot(4), 0);
    EXPECT_FALSE(granted_within(4, false, 200));
    EXPECT_EQ(rw_unlock_slot(4), 0);
    EXPECT_TRUE(granted_within(4, false, 2000));
    EXPECT_EQ(rw_unlock_slot(4), EPERM); // nothing held
}

TEST(RwLock, SlotAddressesOfTheHeader) {
    alignas(8) static unsigned char header[5 * 64];
    auto *slots = reinterpret_cast<rwlock_t *>(header);
    rw_setbase(nullptr);
    EXPECT_EQ(rw_rdlock(&slots[1]), EINVAL);
    rw_setbase(header);
    EXPECT_EQ(rw_wrlock(&slots[3]), 0);
    EXPECT_FALSE(granted_within(3, false, 200)); // the same byte as slot number 3
    EXPECT_EQ(rw_unlock(&slots[3]), 0);
    EXPECT_EQ(rw_rdlock(reinterpret_cast<rwlock_t *>(header + 10)), EINVAL);
    EXPECT_EQ(rw_rdlock(&slots[5]), EINVAL);
    EXPECT_EQ(rw_rdlock_slot(-1), EINVAL);
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path(RW_LOCKFILE)));
    rw_setbase(nullptr);
}

} // namespace
