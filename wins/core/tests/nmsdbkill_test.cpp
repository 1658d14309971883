// The version counter under abrupt stops: a child process changes the database at random and
// is killed with SIGKILL inside a random table-store call; every start after it must give a
// counter above every local version and marker the child had written, over a database that
// opens.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "dbkit.h"
#include "wins/nmsdb.h"

namespace {

int kill_after;

void count_call() {
    if (--kill_after == 0)
        kill(getpid(), SIGKILL);
}

std::vector<uint8_t> pool_name(uint32_t i) {
    return dbkit::stored_name("N" + std::to_string(i));
}

// One child's run: NameDbInit over what the last child left, then random changes. After each
// change that returned it writes the highest version it knows to be used (the counter less one)
// to the pipe.
int child_run(int fd, uint32_t seed) {
    std::mt19937 rnd(seed);
    ExcThreadInit();
    StoreReset();
    NmsDbResetState();
    if (NameDbInit() != 0)
        return 2;
    kill_after = 1 + (int)(rnd() % 4000);
    StoreCallHook = count_call;
    for (int op = 0; op < 600; op++) {
        std::vector<uint8_t> name = pool_name(rnd() % 40);
        NmsDbAddress addr{4, 0x0A000000 + (uint32_t)(rnd() % 8), 0};
        NameRecord r{}, a{};
        r.name = name.data();
        r.name_length = (uint32_t)name.size();
        r.address = &addr;
        r.timestamp = 1000 + (uint32_t)(rnd() % 1000);
        r.update_version = r.update_timestamp = 1;
        r.admin = 1;
        ExcEnter {
            UxLockHolder reg(NmsDbRegistrationLock());
            // Few marker writes of their own, so that the other changes must keep the marker.
            uint32_t pick = rnd() % 40;
            switch (pick == 0 ? 7 : pick % 7) {
            case 0:
            case 1: { // a local registration, over whatever holds the name
                r.local = 1;
                r.version = NmsDbGetVersionCounter();
                uint32_t res = NameDbInsertUnique(&r, &a);
                if (res == 0 && a.match_result == NMSDB_MATCH_EXISTS)
                    res = NameDbReplaceConflicting(&r, &a);
                if (res == 0)
                    NmsDbNextVersion();
                break;
            }
            case 2:
            case 3: { // a replica takes the name over
                r.owner = (uint8_t)(1 + rnd() % 3);
                r.version = 1 + rnd() % 100000;
                if (NameDbInsertUnique(&r, &a) == 0 && a.match_result == NMSDB_MATCH_EXISTS)
                    NameDbReplaceConflicting(&r, &a);
                break;
            }
            case 4: // a release, which takes a replica over
                r.version = NmsDbGetVersionCounter();
                NameDbReleaseIfMatch(&r, &a);
                break;
            case 5: { // a range of one owner's rows
                uint8_t owner = (uint8_t)(rnd() % 4);
                uint64_t top = owner == 0 ? NmsDbGetVersionCounter() : 100000;
                uint64_t first = rnd() % (top + 1), last = first + rnd() % 200;
                if (rnd() % 4 == 0)
                    first = last = 0;
                NameDbDeleteOwnerRange(owner, first, last, true, rnd() % 2);
                break;
            }
            case 6: { // the administration deletes a row, or the scavenger tombstones it
                ReadRecord rec{};
                rec.name = name.data();
                rec.name_length = (uint32_t)name.size();
                NmsDbRow row;
                if (JetMakeKey(0, NameDbCurrentSession()->tables.nam, name.data(),
                               (uint32_t)name.size(), JET_bitNewKey) ||
                    JetSeek(0, NameDbCurrentSession()->tables.nam, JET_bitSeekEQ))
                    break;
                uint8_t raw[NMSDB_NAM_ROW];
                uint32_t keylen = 0;
                NmsDbGetNamColumns(0, &NameDbCurrentSession()->tables, raw, &keylen);
                NmsDbUnpackNamRow(raw, keylen, &row);
                rec.timestamp = row.timestamp;
                rec.new_timestamp = row.timestamp + 1;
                bool admin = rnd() % 2;
                if (!admin && row.owner != NMSDB_LOCAL_OWNER)
                    break; // the scavenger tombstones this server's rows only
                uint32_t state = admin ? NMSDB_DELETED : NMSDB_TOMBSTONE;
                rec.flags = (row.flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
                NameDbUpdateOrDelete(&rec, 0, false,
                                     admin ? NMSDB_KIND_ADMIN : NMSDB_KIND_SCAVENGER);
                break;
            }
            default:
                NameDbWriteMarker(nullptr, NmsDbGetVersionCounter() - 1, true);
                break;
            }
        }
        ExcLeave {}
        uint64_t used = NmsDbGetVersionCounter() - 1;
        if (write(fd, &used, sizeof used) != (ssize_t)sizeof used)
            return 3;
    }
    return 0;
}

class NmsDbKilled : public dbkit::Started {};

TEST_F(NmsDbKilled, CounterNeverFallsBackAcrossKills) {
    std::vector<std::pair<uint8_t, uint32_t>> owners = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    start(owners, {});
    NameDbEndSession();
    StoreReset();
    uint64_t highest_used = 0;
    int killed = 0;
    const int rounds = 60;
    for (int round = 0; round < rounds; round++) {
        uint32_t seed = 1000 + (uint32_t)round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        int st = ozktest::run_in_child([&] {
            close(fds[0]);
            return child_run(fds[1], seed);
        });
        close(fds[1]);
        uint64_t used = 0;
        while (read(fds[0], &used, sizeof used) == (ssize_t)sizeof used)
            highest_used = used > highest_used ? used : highest_used;
        close(fds[0]);
        ASSERT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) ||
                    (WIFEXITED(st) && WEXITSTATUS(st) == 0))
            << "wait status " << st;
        killed += WIFSIGNALED(st);
        // The next start opens the database and keeps the counter above all it had used.
        NmsDbResetState();
        ASSERT_EQ(0u, NameDbInit());
        uint64_t counter = NmsDbGetVersionCounter();
        EXPECT_GT(counter, highest_used);
        uint64_t marker = 0;
        if (NmsDbGetMarker(&marker)) {
            EXPECT_GT(counter, marker);
        }
        t = NameDbCurrentSession()->tables;
        for (const dbkit::RawRow &raw : all(NmsDbNamIndexes[1].name)) {
            NmsDbRow row;
            NmsDbUnpackNamRow(raw.bytes, raw.keylen, &row);
            if (row.owner == NMSDB_LOCAL_OWNER) {
                EXPECT_GT(counter, row.version);
            }
        }
        NameDbEndSession();
        StoreReset();
    }
    EXPECT_GT(killed, rounds / 2); // most children were stopped inside the store
}

} // namespace
