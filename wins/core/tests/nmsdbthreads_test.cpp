// The name database under threads: eight name-request workers and a scavenger change and read
// 10,000 names at once. Afterwards every row must be sound, and no thread may have waited for a
// lock while holding one that comes after it (table store, then registration, then owner map).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbkit.h"
#include "wins/nmsdb.h"

namespace {

std::atomic<int> order_faults{0};
// Counted so that zero order faults can be told from a run in which no thread had to wait.
std::atomic<int> waits_seen{0};

// Locks are to be taken in rising rank. Rank 0 stands for a lock that the order does not cover,
// which watch_lock ignores.
int rank_of(UxCriticalSection *cs) {
    if (cs == StoreAccessLock())
        return 1;
    if (cs == NmsDbRegistrationLock())
        return 2;
    if (cs == NmsDbOwnerMapLock())
        return 3;
    return 0;
}

// Per thread, so it needs no lock of its own. A lock entered twice is listed twice.
thread_local std::vector<UxCriticalSection *> held;

void watch_lock(UxCriticalSection *cs, int what) {
    int r = rank_of(cs);
    if (r == 0)
        return;
    if (what == UX_LOCK_RELEASED) {
        // One entry goes for each release. A lock taken before the hook was set has no entry, and
        // its release is ignored.
        auto it = std::find(held.begin(), held.end(), cs);
        if (it != held.end())
            held.erase(it);
        return;
    }
    // Only real waits are judged: holding the owner map (3) while waiting for the registration
    // lock (2) is a fault, waiting for the same lock again is not. The wait then falls through to
    // the push below, so the hook must be called once for each entry and not again when the wait
    // ends.
    if (what == UX_LOCK_WAIT) {
        waits_seen++;
        for (UxCriticalSection *h : held)
            if (rank_of(h) > r)
                order_faults++;
    }
    held.push_back(cs);
}

constexpr uint32_t kNames = 10000;

std::vector<uint8_t> name_of(uint32_t i, uint8_t last) {
    return dbkit::stored_name("T" + std::to_string(i), last);
}

// Shared by all threads through a pointer, so it must outlive them; the test joins them before it
// goes out of scope.
struct Load {
    std::atomic<bool> stop{false};
    std::atomic<long> ops{0};
    std::atomic<int> failures{0};
};

// A name-request worker: registrations, queries, releases and refreshes under the registration
// lock, now and then a listing in name order.
void worker(Load *run, uint32_t seed) {
    ExcThreadInit();
    std::mt19937 rnd(seed);
    NameDbStartSession(NMSDB_KIND_WORKER);
    for (int i = 0; i < 20000 && !run->stop; i++) {
        // Out of 100 operations about 3 are listings, 37 inserts, 40 queries, 10 releases and 10
        // refreshes.
        uint32_t pick = rnd() % 100;
        // The kind also picks the last name byte: 0x1C for special groups, otherwise 0x20 or 0x20
        // + 0xE0 = 0x100, which the cast cuts to 0x00. Unique and multihomed requests thus meet on
        // the same names, while special groups keep to their own.
        uint32_t kind = rnd() % 3; // unique, multihomed, special group
        std::vector<uint8_t> name =
            name_of(rnd() % kNames, kind == 2 ? 0x1C : (uint8_t)(0x20 + (rnd() % 2) * 0xE0));
        NmsDbAddress addr{4, 0x0A000000 + (uint32_t)(rnd() % 64), 0};
        NameRecord r{}, a{};
        r.name = name.data();
        r.name_length = (uint32_t)name.size();
        r.address = &addr;
        r.entry_type = (uint8_t)(kind == 0   ? NMSDB_UNIQUE
                                 : kind == 1 ? NMSDB_MULTIHOMED
                                             : NMSDB_SPECIAL_GROUP);
        r.timestamp = (uint32_t)time(nullptr) + 600;
        r.member_count = 1;
        r.members[0] = {0, r.timestamp, addr};
        r.local = 1;
        r.update_version = r.update_timestamp = 1;
        // The tables are closed on both ways out, since a raised error jumps past the close at the
        // end of the block.
        ExcEnter {
            NameDbOpenTables(NMSDB_KIND_WORKER);
            if (pick < 3) {
                ReadRecord *buf;
                uint32_t size, n;
                if (NameDbGetRecordsByName(name.data(), r.name_length, rnd() % 2, 50, nullptr, 0,
                                           &buf, &size, &n))
                    run->failures++;
            } else {
                // Held from reading the counter until it has moved on; otherwise two workers could
                // store rows with the same version.
                UxLockHolder reg(NmsDbRegistrationLock());
                r.version = NmsDbGetVersionCounter();
                // Every write may store the row with the counter's version (a release or a
                // refresh with update_version too), so the counter moves on after each, as the
                // name handlers do.
                if (pick < 40) {
                    if (NameDbInsertUnique(&r, &a) == 0) {
                        if (a.match_result == NMSDB_MATCH_EXISTS && rnd() % 2)
                            NameDbReplaceConflicting(&r, &a);
                    }
                    NmsDbNextVersion();
                } else if (pick < 80) {
                    if (NameDbQuery(&r, &a) == 0 && a.member_count > NMSDB_MAX_MEMBERS)
                        run->failures++;
                } else if (pick < 90) {
                    NameDbReleaseIfMatch(&r, &a);
                    NmsDbNextVersion();
                } else {
                    // With the flag clear, a missing row or one of another owner is no error, so
                    // these ordinary outcomes do not count as failures.
                    NameDbRefresh(false, &r, &a);
                    NmsDbNextVersion();
                }
            }
            NameDbCloseTables();
        }
        ExcLeave {
            NameDbCloseTables();
            run->failures++;
        }
        run->ops++;
    }
    NameDbEndSession();
}

// The scavenger: its reads of the local rows, and tombstones or deletions of what it read.
void scavenger(Load *run) {
    ExcThreadInit();
    std::mt19937 rnd(7);
    NameDbStartSession(NMSDB_KIND_SCAVENGER);
    // The next version to read from. Each pass goes on one above the last record it got, and an
    // empty pass starts again at 1.
    uint64_t from = 1;
    while (!run->stop) {
        ExcEnter {
            NameDbOpenTables(NMSDB_KIND_SCAVENGER);
            ReadRecord *buf = nullptr;
            uint32_t size = 0, n = 0;
            if (NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, from, 0, 200, true, false, nullptr,
                                 nullptr, false, &buf, &size, &n))
                run->failures++;
            from = n ? buf[n - 1].version + 1 : 1;
            for (uint32_t i = 0; i < n; i += 7) {
                // Every seventh record is changed, in a copy. Workers may have changed its row
                // since it was read, and the update must return 0 even then.
                ReadRecord rec = buf[i];
                uint32_t state = rnd() % 3 == 0 ? NMSDB_DELETED : NMSDB_TOMBSTONE;
                rec.flags = (rec.flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
                rec.new_timestamp = rec.timestamp + 1;
                if (NameDbUpdateOrDelete(&rec, 0, true, NMSDB_KIND_SCAVENGER))
                    run->failures++;
            }
            NameDbCloseTables();
        }
        ExcLeave {
            NameDbCloseTables();
            run->failures++;
        }
        run->ops++;
    }
    NameDbEndSession();
}

class NmsDbThreads : public dbkit::Started {
protected:
    // The hook is removed here as well, so that a test that stops early does not leave it set for
    // the fixture's own teardown.
    void TearDown() override {
        UxLockHook = nullptr;
        dbkit::Started::TearDown();
    }
};

TEST_F(NmsDbThreads, WorkersAndScavengerKeepRowsSoundAndLocksInOrder) {
    start({{0, 1}, {1, 2}}, {});
    Load run;
    order_faults = 0;
    waits_seen = 0;
    // Set before the threads start, so that their lists of held locks begin empty and complete.
    UxLockHook = watch_lock;
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; i++)
        threads.emplace_back(worker, &run, 100 + i);
    threads.emplace_back(scavenger, &run);
    // Ten seconds at most; the workers stop sooner once they have done their share.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The scavenger's passes count in ops too, so the 160000 can be reached a little before the
    // last worker is done; stop then ends the rest. The scavenger has no other end.
    while (std::chrono::steady_clock::now() < until && run.ops < 8L * 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.stop = true;
    for (std::thread &t : threads)
        t.join();
    UxLockHook = nullptr;
    {
        // The eight workers and the scavenger are taken off the thread count by hand, under the
        // lock that guards it.
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads -= 9;
    }
    EXPECT_EQ(0, run.failures.load());
    EXPECT_EQ(0, order_faults.load());
    EXPECT_GT(waits_seen.load(), 0);
    EXPECT_GT(run.ops.load(), 1000);

    // Every row as it is now.
    uint64_t counter = NmsDbGetVersionCounter();
    size_t rows = 0;
    for (const dbkit::RawRow &raw : all(NmsDbNamIndexes[0].name)) {
        NmsDbRow row;
        NmsDbUnpackNamRow(raw.bytes, raw.keylen, &row);
        rows++;
        SCOPED_TRACE(std::string((const char *)row.name, 6));
        // The marker has an owner value of its own, so the checks for ordinary rows are skipped.
        // It is still included in rows.
        if (row.owner == NMSDB_MARKER_OWNER) {
            EXPECT_TRUE(NmsDbIsMarker(row.name, row.keylen));
            continue;
        }
        EXPECT_TRUE(NmsDbStoredNameValid(row.name, row.keylen));
        EXPECT_EQ(0u, row.flags & ~NMSDB_FLAG_BITS);
        EXPECT_LT(row.owner, NMSDB_MAX_OWNERS);
        uint32_t type = NmsDbEntryType(row.flags);
        if (type == NMSDB_NORMAL_GROUP) {
            EXPECT_EQ(0u, row.flags & (NMSDB_LOCAL | NMSDB_NODE_MASK));
        }
        if (type == NMSDB_SPECIAL_GROUP || type == NMSDB_MULTIHOMED) {
            NmsDbMember m[NMSDB_MAX_MEMBERS];
            uint32_t stored = 0;
            NmsDbUnpackMembers(row.addr_raw, m, &stored);
            EXPECT_LE(stored, NMSDB_MAX_MEMBERS);
            // The loop is bound by the array size as well as by the stored count, so a damaged
            // count fails the check above without reading past m.
            for (uint32_t i = 0; i < stored && i < NMSDB_MAX_MEMBERS; i++)
                EXPECT_LT(m[i].owner, NMSDB_MAX_OWNERS);
        }
        // The counter is the next version to give out, so a local row that has reached it would
        // share its version with a later write.
        if (row.owner == NMSDB_LOCAL_OWNER) {
            EXPECT_LT(row.version, counter);
        }
    }
    EXPECT_GT(rows, 0u);
}

} // namespace
