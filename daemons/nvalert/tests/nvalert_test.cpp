// ozk.nvalert's log of records: each alert that maps appends a 2-byte big-endian length and its
// record, the log is owned by lanman with mode 0640, is never followed through a link and moves
// to ".old" before it reaches 1 MiB; the request block describes the last record.
#include "nvalert.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct Logged {
    std::string source;
    uint32_t id;
    uint16_t type;
    std::vector<std::string> strings;
};
std::vector<Logged> logged;

} // namespace

// The link seam: events are recorded instead of written to the system log.
extern "C" void WriteSystemLog(const char *source, uint32_t event_id, uint16_t type, uint16_t,
                               uint16_t string_count, const char *const *strings, const void *,
                               uint32_t, uint32_t) {
    Logged l{source, event_id, type, {}};
    for (uint16_t i = 0; i < string_count; i++)
        l.strings.push_back(strings[i]);
    logged.push_back(l);
}

namespace {

std::vector<std::string> alert_calls;
int refuse_once = 0; // the first ADMIN start answers this

} // namespace

// The link seam: registrations are recorded instead of written to the alerter's mailslot.
extern "C" int NetAlertStart(const char *event, const char *recipient, uint16_t value) {
    alert_calls.push_back(std::string("start ") + event + " " + recipient + " " +
                          std::to_string(value));
    if (strcmp(event, "ADMIN") == 0 && refuse_once != 0) {
        int rc = refuse_once;
        refuse_once = 0;
        return rc;
    }
    return 0;
}
extern "C" int NetAlertStop(const char *event, const char *recipient) {
    alert_calls.push_back(std::string("stop ") + event + " " + recipient);
    return 0;
}

namespace {

std::string alert(const char *cls, const char *service, uint16_t code,
                  const std::vector<std::string> &strings) {
    std::string r(44, '\0');
    memcpy(&r[4], cls, strlen(cls));
    memcpy(&r[22], service, strlen(service));
    r[40] = (char)(code & 0xFF);
    r[41] = (char)(code >> 8);
    r[42] = (char)strings.size();
    for (const std::string &s : strings)
        r += s + std::string(1, '\0');
    return r;
}

class NvalertLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ozktest::fresh_dir("logs");
        NvaWksta *w = nvalert_wksta();
        w->computer = "TESTSRV";
        w->root = "C:\\VAR";
    }
    std::string log() { return ozktest::read_file(ozktest::root_path(NVALERT_LOG)); }
    NvaResult handle(const std::string &rec) {
        return nvalert_handle((const unsigned char *)rec.data(), (int)rec.size());
    }
};

TEST_F(NvalertLogTest, RecordsAppendedWithLength) {
    std::string a = alert("ADMIN", "SERVER", 3000, {"D:"});
    ASSERT_EQ(NVA_OK, handle(a));
    ASSERT_EQ(NVA_OK, handle(alert("USER", "SERVER", 3002, {"x", "tuser", "\\\\PC1"})));
    // Nothing for nvalert's own ERRORLOG or a code outside the map.
    EXPECT_EQ(NVA_DROPPED, handle(alert("ERRORLOG", "NVALERT", 3000, {})));
    EXPECT_EQ(NVA_NODESC, handle(alert("ADMIN", "SERVER", 3005, {"x"})));

    std::string data = log();
    size_t at = 0;
    std::vector<size_t> lens;
    while (at + 2 <= data.size()) {
        size_t n = (size_t)(unsigned char)data[at] << 8 | (unsigned char)data[at + 1];
        ASSERT_LE(at + 2 + n, data.size());
        // Each record's major vector length is its length less 8.
        EXPECT_EQ(n - 8, (size_t)(unsigned char)data[at + 10] << 8 | (unsigned char)data[at + 11]);
        lens.push_back(n);
        at += 2 + n;
    }
    EXPECT_EQ(data.size(), at);
    ASSERT_EQ(2u, lens.size());

    const unsigned char *req = nvalert_request();
    uint16_t len16 = 0, rl = 0;
    uint32_t off = 0;
    memcpy(&len16, req, 2);
    memcpy(&rl, req + 22, 2);
    memcpy(&off, req + 24, 4);
    EXPECT_EQ(28, len16);
    EXPECT_EQ(1, req[2]);
    EXPECT_EQ(0xC0, req[12]);
    EXPECT_EQ(std::string("NVALERT", 8), std::string((const char *)req + 14, 8));
    EXPECT_EQ(lens[1], rl);
    EXPECT_EQ(2 + lens[0] + 2, off); // the second record's place in the log

    struct stat st;
    ASSERT_EQ(0, stat(ozktest::root_path(NVALERT_LOG).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (ozktest::is_root() && ozktest::have_user("lanman")) {
        struct passwd *pw = getpwnam("lanman");
        ASSERT_NE(nullptr, pw);
        EXPECT_EQ(pw->pw_uid, st.st_uid);
    }
}

TEST_F(NvalertLogTest, MovedToOldBeforeOneMebibyte) {
    std::string path = ozktest::root_path(NVALERT_LOG);
    std::string filler(NVALERT_LOGMAX - 10, 'x');
    ASSERT_TRUE(ozktest::write_file(path, filler, 0640));
    std::string a = alert("ADMIN", "SERVER", 3000, {"D:"});
    ASSERT_EQ(NVA_OK, handle(a));
    EXPECT_EQ(filler, ozktest::read_file(path + ".old"));
    std::string now = log();
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(now.size() - 2, (size_t)(unsigned char)now[0] << 8 | (unsigned char)now[1]);
}

// nva_event: a warning under the given source with the inserts up to the empty entry; a summary
// whose strings do not fit the work buffer writes 9006 as a warning and no record.
TEST_F(NvalertLogTest, EventsAndSummaryFailure) {
    logged.clear();
    nva_event(0, "NVALERT", 9001, "ADMIN", "2430", "", "not an insert");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("NVALERT", logged[0].source);
    EXPECT_EQ(9001u, logged[0].id);
    EXPECT_EQ(2, logged[0].type);
    EXPECT_EQ((std::vector<std::string>{"ADMIN", "2430"}), logged[0].strings);

    logged.clear();
    std::string big = alert("ADMIN", "SERVER", 3000, {std::string(1000, 'x')});
    EXPECT_EQ(NVA_SUMMARYFAIL, handle(big));
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(9006u, logged[0].id);
    EXPECT_EQ(2, logged[0].type);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path(NVALERT_LOG)));
}

// The four registrations in order; one already registered is stopped and started again.
TEST(NvalertRegister, AlreadyRegisteredStartsAgain) {
    alert_calls.clear();
    refuse_once = 2430;
    nvalert_register();
    const std::vector<std::string> want = {
        "start ADMIN \\MAILSLOT\\NVALERT 1024", "stop ADMIN \\MAILSLOT\\NVALERT",
        "start ADMIN \\MAILSLOT\\NVALERT 1024", "start ERRORLOG \\MAILSLOT\\NVALERT 1024",
        "start USER \\MAILSLOT\\NVALERT 1024",  "start PRINTING \\MAILSLOT\\NVALERT 1024",
    };
    EXPECT_EQ(want, alert_calls);
}

TEST_F(NvalertLogTest, LinkNotFollowed) {
    std::string target = ozktest::root_path("elsewhere");
    ASSERT_TRUE(ozktest::write_file(target, "keep", 0644));
    ASSERT_EQ(0, symlink(target.c_str(), ozktest::root_path(NVALERT_LOG).c_str()));
    EXPECT_NE(0, nvalert_append((const unsigned char *)"ab", 2));
    EXPECT_EQ("keep", ozktest::read_file(target));
}

} // namespace
