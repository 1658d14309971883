// Configuration tuples: the record, a start stream between two processes, refused values and
// malformed records.
#include "core/stuple.h"

#include "core/inikeys.h"
#include "core/ipc.h"
#include "testsupport/support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The descriptors come from pipe_pair; the tests send on fd[0] and receive on fd[1]. The
// destructor closes both, so a test that closes one early must set it to -1.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() {
        int err;
        EXPECT_EQ(pipe_pair(fd, 0, &err), 0);
    }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
};

// Builds a raw record without ozkstuple, so the tests can send shapes it might never produce. The
// string starts as zeros, so a field that is not filled is NUL-terminated. The copies are clipped
// to size, and an id may fill its field to the last byte.
std::string record(const char *id, const std::string &value, size_t size = INITUPLE_SIZE) {
    std::string r(size, '\0');
    if (size > INITUPLE_ID)
        memcpy(&r[INITUPLE_ID], id, std::min(strlen(id), size - INITUPLE_ID));
    if (size > INITUPLE_VALUE)
        memcpy(&r[INITUPLE_VALUE], value.data(), std::min(value.size(), size - INITUPLE_VALUE));
    return r;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void send_raw(int fd, const std::string &r) {
    int err;
    ASSERT_EQ(pipe_send(fd, r.data(), int(r.size()), nullptr, 0, 0, &err), 0);
}

TEST(Stuple, RecordLayout) {
    Pair p;
    ASSERT_EQ(Ini_kadd(INI_DEBUGSIZE, "2048"), 0);
    ASSERT_EQ(ozkstuple(p.fd[0], INI_DEBUGSIZE), 0);
    ASSERT_EQ(ozkstuple(p.fd[0], INITUPLE_END), 0);
    char buf[1024];
    int ctl = 0, more = 0, err = 0;
    // Reads with pipe_recv instead of ozkgtuple, so the byte layout itself is checked: id text at
    // offset 4, value text at offset 16.
    ASSERT_EQ(pipe_recv(p.fd[1], buf, sizeof buf, &ctl, &more, nullptr, &err), INITUPLE_SIZE);
    EXPECT_EQ(ctl, INITUPLE_SIZE); // one piece
    EXPECT_STREQ(buf + 4, "17409");
    EXPECT_STREQ(buf + 16, "2048");
    ASSERT_EQ(pipe_recv(p.fd[1], buf, sizeof buf, &ctl, &more, nullptr, &err), INITUPLE_SIZE);
    EXPECT_STREQ(buf + 4, "32767");
}

TEST(Stuple, StartStreamCarriesEveryChangedKey) {
    Pair p;
    pid_t sender = ozktest::start_child([&] {
        Ini_kadd(INI_DEBUGSIZE, "77");
        Ini_kadd(INI_GETAPIPE, "unlimited");
        Ini_kadd(INI_DEBUGPAT, "ozk*.c;!noisy.c");
        Ini_kadd(INI_REMOTEMOUNTS, ""); // default "nfs": now no value
        // ozktuplefunc does the sending when Ini_call_funcs runs, so it has to be installed first.
        // The END record goes last because the receiving loop stops at it.
        Ini_set_all_funcs(ozktuplefunc);
        Ini_call_funcs(p.fd[0]);
        return ozkstuple(p.fd[0], INITUPLE_END) == 0 ? 0 : 1;
    });
    ASSERT_EQ(Ini_kadd(INITUPLE_END, nullptr), 0);
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN];
    int n = 0;
    // The result is -1 both at the END record and on failure. Only END stores INITUPLE_END in id,
    // which the check after the loop relies on.
    while (ozkgtuple(p.fd[1], &id, value) == 0) {
        Ini_kadd(id, value);
        n++;
    }
    EXPECT_EQ(id, INITUPLE_END);
    // A lower bound, since keys other than the four set above may also be sent.
    EXPECT_GE(n, 4);
    EXPECT_EQ(ozktest::wait_child(sender), 0);
    EXPECT_EQ(Ini_int_value(INI_DEBUGSIZE), 77);
    // "unlimited" reads back as the integer -1.
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), -1);
    EXPECT_STREQ(Ini_str_value(INI_DEBUGPAT), "ozk*.c;!noisy.c");
    EXPECT_EQ(Ini_str_value(INI_REMOTEMOUNTS), nullptr);
}

TEST(Stuple, EndOnlyAndRefusedValuesChangeNothing) {
    Pair p;
    int before = Ini_int_value(INI_GETAPIPE);
    ASSERT_EQ(ozkstuple(p.fd[0], INITUPLE_END), 0);
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN];
    EXPECT_EQ(ozkgtuple(p.fd[1], &id, value), -1);
    EXPECT_EQ(id, INITUPLE_END);
    send_raw(p.fd[0], record("17408", "1001")); // getapipe above its maximum
    // The record is well formed, so the receive succeeds; the range check belongs to Ini_kadd,
    // which refuses 1001 and keeps the old value.
    ASSERT_EQ(ozkgtuple(p.fd[1], &id, value), 0);
    EXPECT_EQ(id, INI_GETAPIPE);
    EXPECT_EQ(Ini_kadd(id, value), -1);
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), before);
}

TEST(Stuple, MalformedRecordsFailTheReceive) {
    Pair p;
    std::string no_nul = record("17409", std::string(INITUPLE_VALUELEN, '7'));
    struct Case {
        const char *what;
        std::string rec;
    } cases[] = {
        {"short record", record("17409", "5", INITUPLE_SIZE - 1)},
        {"long record", record("17409", "5", INITUPLE_SIZE + 100)},
        {"id not decimal", record("17a09", "5")},
        {"empty id", record("", "5")},
        {"id without its NUL", record("123456789012", "5")},
        {"id above 16 bits", record("99999", "5")},
        {"value without its NUL", no_nul},
    };
    for (const Case &c : cases) {
        send_raw(p.fd[0], c.rec);
        // A good record follows each bad one, to show that the failed receive consumed exactly the
        // bad record, including the 100 extra bytes of the long one.
        send_raw(p.fd[0], record("17409", "9"));
        IniKeyId id = 1;
        char value[INITUPLE_VALUELEN];
        EXPECT_EQ(ozkgtuple(p.fd[1], &id, value), -1) << c.what;
        EXPECT_EQ(id, 1) << c.what;                             // no id stored
        ASSERT_EQ(ozkgtuple(p.fd[1], &id, value), 0) << c.what; // the stream is still in step
        EXPECT_STREQ(value, "9");
    }
    // With the sending end closed the receive fails on end of stream, and id stays 1, unlike at an
    // END record.
    close(p.fd[0]);
    p.fd[0] = -1;
    IniKeyId id = 1;
    char value[INITUPLE_VALUELEN];
    EXPECT_EQ(ozkgtuple(p.fd[1], &id, value), -1);
    EXPECT_EQ(id, 1);
}

} // namespace
