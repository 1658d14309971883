// net view, net device and net file against a scripted server, and the connection routines
// against a scripted use table: the columns and cuts of the listings, the sort orders, the
// status text order of a destination, the file id checks, the retry rules of use_add and the
// open-file confirmation of use_del.
#include "netfake.h"

#include "net/handlers.h"

#include "core/lmprint.h"
#include "core/netapi.h"
#include "core/redir.h"
#include "core/wksta.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// The tests show how a type prints: 0 as Disk, 1 as Print, 2 as Comm and 3 as IPC. The top bit,
// set on "Backup" (0x80000000), does not change the word shown.
struct Share {
    std::string name;
    uint32_t type;
    std::string remark;
};

// An empty local means a connection without a device; the listings then show message 4702 in place
// of a device name.
struct Use {
    std::string local, remote;
};

// The status holds a set of bits, several of which may be on at once. The minutes go out as
// prd1_time, and 90 is expected on screen as 01:30:00.
struct Dest {
    std::string name, user;
    uint16_t jobid, status, minutes;
};

// The enumeration passes permissions and locks at full width, while f_file_info narrows both to 16
// bits, so scripted values must fit in 16.
struct File {
    uint32_t id, perms, locks;
    std::string path, user;
};

// The records the fake hands out (NT-style lists and LAN Manager records) point into these.
struct ShareRec {
    char *shi1_netname;
    uint32_t shi1_type;
    char *shi1_remark;
};
// f_file_enum fills this by position, so the order of the three numbers and the two pointers
// matters there too.
struct FileRec {
    uint32_t fi3_id, fi3_permissions, fi3_num_locks;
    char *fi3_pathname, *fi3_username;
};

// With the defaults each fake call but f_dest_info and f_file_info succeeds, and the lists come
// back empty, so a test sets only what it wants to differ. The last members own the memory that
// handed-out records point to, which therefore lives until SetUp replaces the whole object.
struct ViewScript {
    std::vector<std::pair<std::string, std::string>> servers; // name, comment
    // The value 234 is special here and in shares_err and files_err: the records are still
    // delivered and 234 is returned with them. Another nonzero value delivers nothing.
    unsigned servers_err = 0;
    std::vector<Share> shares;
    uint32_t shares_err = 0;
    std::string comment = "the box";
    unsigned srvinfo_err = 0;
    std::vector<Use> uses;
    int use_enum_err = 0;
    std::deque<int> add_results; // one per NetUseAdd; 0 when none is left
    std::vector<std::string> add_passwords;
    std::vector<int16_t> add_types;
    std::vector<std::string> add_locals;
    // Works like add_results: each NetUseDel takes one result from the front, and 0 is returned
    // once the queue is empty.
    std::deque<int> del_results;
    std::vector<int> del_forces;
    std::vector<Dest> dests;
    unsigned dest_enum_err = 0, dest_info_err = 0, dest_control_err = 0;
    std::vector<std::pair<std::string, unsigned>> controls;
    unsigned check_err = 0;
    uint16_t check_type = 1;
    std::vector<File> files;
    uint32_t files_err = 0;
    unsigned file_info_err = 0, close_err = 0;
    // These log the ids as received, before an error is returned, so a test can tell a refused
    // call from a call never made.
    std::vector<uint32_t> info_ids, closed;
    // Storage behind the handed-out records.
    std::vector<ShareRec> share_recs;
    std::vector<FileRec> file_recs;
    // A deque, because push_back leaves the existing elements where they are. In a vector, growth
    // would move short strings, whose characters sit inside the object, and pointers given out by
    // keep would dangle.
    std::deque<std::string> texts;
    bool freed = false;
} vs;

// Copies the text into vs and returns a pointer to that copy. The pointer is good until vs is
// assigned again, so nothing from one SetUp may be used after the next.
char *keep(const std::string &s) {
    vs.texts.push_back(s);
    return vs.texts.back().data();
}

// Releases nothing, since the buffers belong to vectors in vs. It only notes the call, so that a
// test can check that the listing gave its buffer back.
uint32_t f_free(void *) {
    vs.freed = true;
    return 0;
}

// Writes into the caller's buffer, unlike the 32-bit enumerations below, which hand out a buffer
// of their own.
unsigned f_server_enum(const char *, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                       uint16_t *total) {
    EXPECT_EQ(level, 1u);
    *read = *total = 0;
    if (vs.servers_err && vs.servers_err != 234)
        return vs.servers_err;
    const unsigned n = (unsigned)vs.servers.size();
    EXPECT_LE(n * sizeof(server_info_1), buflen);
    for (unsigned i = 0; i < n; ++i) {
        // The record starts as all zeros and at most 15 characters are copied, so a longer name is
        // cut rather than written past that point.
        server_info_1 s = {};
        strncpy(s.sv1_name, vs.servers[i].first.c_str(), 15);
        s.sv1_comment = keep(vs.servers[i].second);
        // The buffer is a plain char array with no promised alignment, so the record is built on
        // the side and copied in as bytes.
        memcpy(buf + i * sizeof s, &s, sizeof s);
    }
    *read = (uint16_t)n;
    *total = (uint16_t)(n + (vs.servers_err ? 5 : 0));
    // With 234 the total is set 5 above the count delivered: one scripted server gives read 1 and
    // total 6, together with its record.
    return vs.servers_err;
}

uint32_t f_share_enum(const char *server, uint32_t level, void **buf, uint32_t, uint32_t *read,
                      uint32_t *total, uint32_t *) {
    // Logged before the outcome is decided, so failing calls are in the list as well; a null
    // server is written as "-".
    fake.calls.push_back("NetShareEnum32 " + std::string(server ? server : "-"));
    EXPECT_EQ(level, 1u);
    *buf = nullptr;
    *read = *total = 0;
    if (vs.shares_err && vs.shares_err != 234)
        return vs.shares_err;
    // Drops the records of the previous enumeration, so a buffer handed out earlier is no longer
    // valid after this call.
    vs.share_recs.clear();
    for (const Share &s : vs.shares)
        vs.share_recs.push_back({keep(s.name), s.type, keep(s.remark)});
    *buf = vs.share_recs.data();
    *read = *total = (uint32_t)vs.share_recs.size();
    return vs.shares_err;
}

unsigned f_srvinfo(const char *, unsigned level, char *buf, unsigned, uint16_t *) {
    EXPECT_EQ(level, 1u);
    // On failure the buffer is left untouched, so the caller must not read a comment from it.
    if (vs.srvinfo_err)
        return vs.srvinfo_err;
    server_info_1 s = {};
    strcpy(s.sv1_name, "TESTSRV");
    s.sv1_comment = keep(vs.comment);
    memcpy(buf, &s, sizeof s);
    return 0;
}

// Supports the usual two calls: one without a buffer to learn the total, then one with enough room
// for the records.
int f_use_enum(const char *server, int level, char *buf, unsigned length, uint16_t *read,
               uint16_t *total) {
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(level, 0);
    if (vs.use_enum_err)
        return vs.use_enum_err;
    const unsigned n = (unsigned)vs.uses.size();
    *total = (uint16_t)n;
    *read = 0;
    // A call without room still sets the total and answers 234 if there is anything to fetch. With
    // no connections it answers 0, so an empty table is not an error.
    if (!buf || !length || !n)
        return n ? 234 : 0;
    unsigned k = 0;
    // Only whole records are written. With room for two and three connections scripted, read is 2,
    // total is 3 and the result is 234.
    for (; k < n && (k + 1) * sizeof(use_info_0) <= length; ++k) {
        use_info_0 u = {};
        strncpy(u.ui0_local, vs.uses[k].local.c_str(), 8);
        u.ui0_remote = keep(vs.uses[k].remote);
        memcpy(buf + k * sizeof u, &u, sizeof u);
    }
    *read = (uint16_t)k;
    return k < n ? 234 : 0;
}

// Checks the shape of the request and logs what was sent, then takes the next scripted result. The
// logging comes first, so refused attempts are recorded too and the order of retries can be
// compared.
int f_use_add(const char *server, int level, char *buf, unsigned length) {
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(level, 1);
    use_info_1 u;
    memcpy(&u, buf, sizeof u);
    // The remote name lives in the same buffer behind the record.
    EXPECT_EQ(u.ui1_remote, buf + sizeof u);
    // The length passed must cover the record, the remote name behind it and the closing zero.
    EXPECT_LE(sizeof u + strlen(u.ui1_remote) + 1, length);
    // A null pointer is logged as "(null)" to keep "no password given" apart from an empty
    // password.
    vs.add_passwords.push_back(u.ui1_password ? u.ui1_password : "(null)");
    vs.add_types.push_back(u.ui1_asg_type);
    vs.add_locals.push_back(u.ui1_local);
    if (vs.add_results.empty())
        return 0;
    int r = vs.add_results.front();
    vs.add_results.pop_front();
    return r;
}

// Logs the force level of each attempt, failed ones included; the sequence of levels is what the
// tests of use_del compare.
int f_use_del(const char *server, const char *, int force) {
    EXPECT_EQ(server, nullptr);
    vs.del_forces.push_back(force);
    if (vs.del_results.empty())
        return 0;
    int r = vs.del_results.front();
    vs.del_results.pop_front();
    return r;
}

void put_dest(char *buf, const Dest &d) {
    prd_info_1 p = {};
    strncpy(p.prd1_name, d.name.c_str(), 8);
    strncpy(p.prd1_username, d.user.c_str(), 20);
    p.prd1_jobid = d.jobid;
    p.prd1_status = d.status;
    // The listing is expected to choose its own wording from the status bits. If it printed this
    // text instead, the rows built from messages would not match.
    p.prd1_statustext = keep("server's own text");
    p.prd1_time = d.minutes;
    memcpy(buf, &p, sizeof p);
}

// A scripted error returns with both counts at 0 and the buffer unwritten.
unsigned f_dest_enum(const char *, unsigned level, char *buf, unsigned, uint16_t *read,
                     uint16_t *total) {
    EXPECT_EQ(level, 1u);
    *read = *total = 0;
    if (vs.dest_enum_err)
        return vs.dest_enum_err;
    for (size_t i = 0; i < vs.dests.size(); ++i)
        put_dest(buf + i * sizeof(prd_info_1), vs.dests[i]);
    *read = *total = (uint16_t)vs.dests.size();
    return 0;
}

unsigned f_dest_info(const char *, const char *name, unsigned level, char *buf, unsigned,
                     uint16_t *) {
    EXPECT_EQ(level, 1u);
    // A scripted error wins over the list, so a destination can be present in dests and still be
    // unreadable.
    if (vs.dest_info_err)
        return vs.dest_info_err;
    for (const Dest &d : vs.dests)
        if (d.name == name) {
            put_dest(buf, d);
            return 0;
        }
    // Given when no scripted name equals the asked one; the comparison here is exact, case
    // included.
    return 2152;
}

unsigned f_dest_control(const char *, const char *name, unsigned control) {
    // Recorded before the result is returned, so a control the server refuses still counts as
    // called.
    vs.controls.push_back({name, control});
    return vs.dest_control_err;
}

unsigned f_share_check(const char *, const char *, uint16_t *type) {
    *type = vs.check_type;
    // The type is set even when an error is returned, so a caller has to look at the result before
    // it uses the type.
    return vs.check_err;
}

uint32_t f_file_enum(const char *, const char *base, const char *user, uint32_t level, void **buf,
                     uint32_t, uint32_t *read, uint32_t *total, uint32_t *) {
    // Null for both filters asks for the open files of each path and user; the listing is expected
    // not to narrow the request.
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(level, 3u);
    *buf = nullptr;
    *read = *total = 0;
    if (vs.files_err && vs.files_err != 234)
        return vs.files_err;
    vs.file_recs.clear();
    for (const File &f : vs.files)
        vs.file_recs.push_back({f.id, f.perms, f.locks, keep(f.path), keep(f.user)});
    // With no open files the pointer stays null and the count 0, so a caller has to cope with a
    // null buffer on success.
    if (!vs.file_recs.empty())
        *buf = vs.file_recs.data();
    *read = *total = (uint32_t)vs.file_recs.size();
    return vs.files_err;
}

unsigned f_file_info(const char *, uint32_t id, unsigned level, char *buf, unsigned, uint16_t *) {
    EXPECT_EQ(level, 3u);
    vs.info_ids.push_back(id);
    if (vs.file_info_err)
        return vs.file_info_err;
    // Always answers with the first scripted file, but under the id that was asked for. A test
    // must therefore script a file or an error: with neither, at() throws.
    const File &f = vs.files.at(0);
    file_info_3 r = {};
    r.fi3_id = id;
    r.fi3_permissions = (uint16_t)f.perms;
    r.fi3_num_locks = (uint16_t)f.locks;
    r.fi3_pathname = keep(f.path);
    r.fi3_username = keep(f.user);
    memcpy(buf, &r, sizeof r);
    return 0;
}

unsigned f_file_close(const char *, uint32_t id) {
    vs.closed.push_back(id);
    return vs.close_err;
}

// Runs fn with data as standard input; its status and standard output.
std::pair<int, std::string> with_stdin(const std::string &data, const std::function<void()> &fn) {
    std::pair<int, std::string> r;
    // The result travels out through the captured r, because the return value of status_with_stdin
    // is not used. An fn that never ran would leave the status at 0 and the output empty.
    status_with_stdin(data, [&] { r = captured(fn); });
    return r;
}

// Looks up the text of a message so that expected rows follow the message file instead of
// repeating its wording. A failed lookup gives an empty string.
std::string msg(unsigned n) {
    char buf[256];
    if (LUI_GetMsg(buf, sizeof buf, n))
        return "";
    std::string s = buf;
    // Line ends are cut off because the text is compared with single lines of output or set inside
    // a column.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class NetView : public ::testing::Test {
protected:
    // Tests with a table also call this by hand for each row, so that results, logs and handed-out
    // texts of one row cannot leak into the next. Whatever a row needs must be set after the call.
    void SetUp() override {
        net_test_setup();
        // Assigning a new script frees the stored texts and records, and also empties the result
        // queues and the logs.
        vs = ViewScript{};
        fake.wk_user = "ADMIN"; // logged on: no logon is tried
        net_api->NetApiBufferFree = f_free;
        net_api->NetServerEnum = f_server_enum;
        net_api->NetShareEnum32 = f_share_enum;
        net_api->NetServerGetInfo = f_srvinfo;
        net_api->NetUseEnum = f_use_enum;
        net_api->NetUseAdd = f_use_add;
        net_api->NetUseDel = f_use_del;
        net_api->DosPrintDestEnum = f_dest_enum;
        net_api->DosPrintDestGetInfo = f_dest_info;
        net_api->DosPrintDestControl = f_dest_control;
        net_api->NetShareCheck = f_share_check;
        net_api->NetFileEnum32 = f_file_enum;
        net_api->NetFileGetInfo2 = f_file_info;
        net_api->NetFileClose2 = f_file_close;
    }
};

char srv[] = "\\\\TESTSRV";

// Status values run alike through these tests: -1 goes with a routine that did its work, 0 with an
// empty list and 2 with a refused request or call.
TEST_F(NetView, SharesInColumnsSortedWithoutDollarNamesAndTheirLocalDevices) {
    // Fifty characters is more than the remark column takes: 41 are kept and "..." brings it to
    // 44.
    const std::string fifty(50, 'r');
    vs.shares = {{"pub", 0, fifty},
                 {"ADMIN$", 0, "admin"},
                 {"Lp", 1, "the printer"},
                 {"com1", 2, ""},
                 {"IPC$", 3, "ipc"},
                 {"alongsharename", 0, "x"},
                 {"Backup", 0x80000000u, "b"},
                 {"zz", 3, "pipes"}};
    // The first two differ from the share names or the server name in case and must still match.
    // The third has a share name that exists here but on another server, so "zz" must show no
    // device.
    vs.uses = {{"X:", "\\\\testsrv\\PUB"}, {"", "\\\\TESTSRV\\lp"}, {"Y:", "\\\\OTHER\\zz"}};
    auto [status, out] = captured([] { view_display(srv); });
    EXPECT_EQ(status, -1) << out;
    auto nums = printed_numbers();
    // Stops the test before front() and back() are used on a list that could be empty.
    ASSERT_GE(nums.size(), 3u);
    EXPECT_EQ(nums.front(), 4377u);
    EXPECT_EQ(printed.front().ins.at(0), "\\\\TESTSRV");
    EXPECT_EQ(nums.back(), 3500u);
    EXPECT_TRUE(has_line(out, "the box")) << out;
    const std::string unc = msg(4702);
    char want[256];
    // Sorted without regard to case; every name ending in "$" left out; the remark cut to 41
    // characters and "..."; a deviceless connection shows 4702.
    std::vector<std::string> rows;
    // The name has 14 characters and the column 12, so "alongsharena" is expected. The precision
    // in each format cuts and the width pads.
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s", "alongsharename", "Disk", "", "x");
    rows.push_back(want);
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s", "Backup", "Disk", "", "b");
    rows.push_back(want);
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s", "com1", "Comm", "", "");
    rows.push_back(want);
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s", "Lp", "Print", unc.c_str(),
             "the printer");
    rows.push_back(want);
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s...", "pub", "Disk",
             "X:", fifty.substr(0, 41).c_str());
    rows.push_back(want);
    snprintf(want, sizeof want, "%-12.12s %-12.12s %-8.8s %s", "zz", "IPC", "", "pipes");
    rows.push_back(want);
    auto lines = lines_of(out);
    auto first = std::find(lines.begin(), lines.end(), rows[0]);
    ASSERT_NE(first, lines.end()) << out;
    // Compares six lines in a row, starting from the first expected one. A "$" name let through
    // would show up here: IPC$ would sort between "com1" and "Lp" and break the run.
    EXPECT_EQ(std::vector<std::string>(first, first + (long)rows.size()), rows) << out;
    EXPECT_TRUE(vs.freed);
}

// The table separates errors that end the listing from those that do not. Error 1722 is reported
// as 53, while 5 keeps its number. With 234 the partial list is shown and closed with 3513 instead
// of 3500, and a server whose comment cannot be read is still listed.
TEST_F(NetView, ShareListOutcomes) {
    struct Row {
        const char *what;
        std::vector<Share> shares;
        uint32_t enum_err;
        int use_err;
        unsigned srvinfo_err;
        int status;
        unsigned last; // the last message printed
    } rows[] = {
        {"only $ names", {{"ADMIN$", 0, ""}, {"IPC$", 3, ""}}, 0, 0, 0, 0, 3683},
        {"nothing shared", {}, 0, 0, 0, 0, 3683},
        {"server unreachable", {}, 1722, 0, 0, 2, 53},
        {"access denied", {}, 5, 0, 0, 2, 5},
        {"list incomplete", {{"pub", 0, ""}}, 234, 0, 0, -1, 3513},
        {"use table unreadable", {{"pub", 0, ""}}, 0, 8, 0, 1, 3504},
        {"no server comment", {{"pub", 0, ""}}, 0, 0, 53, -1, 3500},
    };
    for (const Row &r : rows) {
        SetUp();
        vs.shares = r.shares;
        vs.shares_err = r.enum_err;
        vs.use_enum_err = r.use_err;
        vs.srvinfo_err = r.srvinfo_err;
        auto [status, out] = captured([] { view_display(srv); });
        EXPECT_EQ(status, r.status) << r.what << "\n" << out;
        ASSERT_FALSE(printed.empty()) << r.what;
        EXPECT_EQ(printed.back().msg, r.last) << r.what;
        if (r.srvinfo_err) {
            // Without a comment only a line end follows the heading.
            auto lines = lines_of(out);
            auto at = std::find(lines.begin(), lines.end(), msg(4701));
            ASSERT_NE(at, lines.end()) << out;
            // Exactly one empty line is wanted between the heading and the line of message 4701:
            // the line before it is empty, and the one before that is not.
            EXPECT_EQ(*(at - 1), "") << out;
            EXPECT_NE(*(at - 2), "") << out;
        }
    }
}

TEST_F(NetView, ServerListSortedWithoutRegardToCase) {
    const std::string fifty(50, 'c'), long_one(60, 'l');
    // The names are chosen so that a plain byte order would fail: it would give ALPHA, Charlie,
    // alpha2, bravo, where ALPHA, alpha2, bravo, Charlie is expected.
    vs.servers = {{"bravo", fifty}, {"ALPHA", "first"}, {"Charlie", long_one}, {"alpha2", ""}};
    auto [status, out] = captured([] { view_display(nullptr); });
    EXPECT_EQ(status, -1) << out;
    auto row = [](const char *name, const std::string &remark) {
        char b[128];
        // The remark is not limited by the format, so the caller has to pass it already cut.
        snprintf(b, sizeof b, "\\\\%-20.20s %s", name, remark.c_str());
        return std::string(b);
    };
    // A remark of 50 characters whole, a longer one cut to 53 and "...".
    std::vector<std::string> want = {row("ALPHA", "first"), row("alpha2", ""), row("bravo", fifty),
                                     row("Charlie", long_one.substr(0, 53) + "...")};
    auto lines = lines_of(out);
    auto first = std::find(lines.begin(), lines.end(), want[0]);
    ASSERT_NE(first, lines.end()) << out;
    EXPECT_EQ(std::vector<std::string>(first, first + 4), want) << out;
    EXPECT_EQ(printed_numbers().front(), 4700u);
    EXPECT_EQ(printed_numbers().back(), 3500u);

    // No servers ends with 3683 and status 0, a partial list is shown and ends with 3513, and
    // another error is printed under its own number with status 2.
    struct Row {
        unsigned err;
        bool any;
        int status;
        unsigned last;
    } rows[] = {{0, false, 0, 3683}, {234, true, -1, 3513}, {2184, false, 2, 2184}};
    for (const Row &r : rows) {
        SetUp();
        vs.servers_err = r.err;
        if (r.any)
            vs.servers = {{"ONE", "x"}};
        auto res = captured([] { view_display(nullptr); });
        EXPECT_EQ(res.first, r.status) << r.err;
        EXPECT_EQ(printed.back().msg, r.last) << r.err;
    }
}

TEST_F(NetView, RemarkAndPathWidths) {
    // The width includes the dots: "elevenchars" has 11 characters, so at width 10 it keeps 7 and
    // gains "...", while a text of exactly 10 stays whole.
    struct Remark {
        int width;
        const char *text, *want;
    } remarks[] = {
        {10, "short", "short"},
        {10, "exactly10!", "exactly10!"},
        {10, "elevenchars", "elevenc..."},
        {44, "", ""},
    };
    for (const Remark &r : remarks) {
        auto [status, out] = captured([&] { display_remarkf(r.width, r.text); });
        EXPECT_EQ(out, r.want) << r.text;
    }
    // A remark may be null; it must print nothing rather than fail.
    EXPECT_EQ(captured([] { display_remarkf(20, nullptr); }).second, "");

    // In the second sample the result has 35 characters; taking "\gamma" into the tail as well
    // would make 41, over the 39 allowed. In the third, 39 / 2 - 6 is 13, the length of
    // "averyveryvery".
    struct Path {
        const char *path;
        unsigned length;
        const char *want;
    } paths[] = {
        {"C:\\short\\path", 39, "C:\\short\\path"},
        // Three characters, the next component, "...", the longest tail starting at a "\" that
        // fits in 39.
        {"C:\\users\\alpha\\beta\\gamma\\delta\\epsilon\\file.txt", 39,
         "C:\\users\\...\\delta\\epsilon\\file.txt"},
        // The head's component is cut at length / 2 - 6 characters.
        {"C:\\averyveryverylongcomponentname\\b\\c\\d.txt", 39,
         "C:\\averyveryvery...\\b\\c\\d.txt"},
        // This server's UNIX paths separate with "/".
        {"/srv/share/projects/2026/reports/quarterly/final.pdf", 39,
         "/srv/.../reports/quarterly/final.pdf"},
        // A last component too long for any tail: the last characters.
        {"C:\\d\\averyveryveryveryveryveryverylongfilename.txt", 39,
         "C:\\d\\...eryveryveryverylongfilename.txt"},
    };
    for (const Path &p : paths) {
        // The length passed to compress_path does not count the closing zero: the last sample
        // fills all 39 characters, so the buffer needs at least 40.
        char out[64];
        compress_path(p.path, out, p.length);
        EXPECT_LE(strlen(out), p.length) << p.path;
        EXPECT_STREQ(out, p.want) << p.path;
    }
}

TEST_F(NetView, IsAdminDollar) {
    struct Row {
        const char *remote;
        // The share must be the last part of the name, so a path below ADMIN$ gives 0. Names too
        // short to hold a share, down to the empty string, also give 0.
        int want;
    } rows[] = {{"\\\\SRV\\ADMIN$", 1},
                {"\\\\srv\\admin$", 1},
                {"//srv/Admin$", 1},
                {"\\\\SRV\\ADMIN$\\x", 0},
                {"\\\\SRV\\IPC$", 0},
                {"\\\\SRV", 0},
                {"\\", 0},
                {"", 0}};
    for (const Row &r : rows)
        EXPECT_EQ(is_admin_dollar(r.remote), r.want) << r.remote;
}

TEST_F(NetView, DestinationLinesPickTheirStatusInOrder) {
    // The first five rows each set a condition along with the one that ranks next, so a swapped
    // test shows up. The order is 0x1, then job id 0, then 0x100, 0x20, 0x10 and 0x08. LPT2 has
    // the out-of-paper bit on but no job, so it is idle.
    vs.dests = {
        {"lpt9", "ann", 3, 0x1 | 0x100, 90}, // paused before everything else
        {"LPT2", "bob", 0, 0x100, 0},        // idle before the device bits
        {"lpt3", "cy", 4, 0x100 | 0x20, 5},  // out of paper
        {"lpt4", "dee", 5, 0x20 | 0x10, 1},  // off line
        {"lpt5", "ed", 6, 0x10 | 0x08, 2},   // error
        {"lpt6", "flo", 7, 0x08, 3},         // intervention
        {"Lpt1", "gus", 8, 0x04, 120},       // printing
    };
    auto [status, out] = captured([] { device_display(); });
    EXPECT_EQ(status, -1) << out;
    const std::string spooled = msg(4733);
    // Builds a row with the same column widths as the listing. Blanks at the end are removed here
    // and from the output below, so the padding of the last column does not count.
    auto line = [&](const char *name, unsigned status_msg, const char *time, const char *user) {
        char b[256];
        snprintf(b, sizeof b, "%-10.10s%-10.10s%-30.30s%-14.14s%-15.15s", name, spooled.c_str(),
                 msg(status_msg).c_str(), time, user);
        std::string s = b;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    // The expected order is by name without regard to case: "Lpt1" is scripted last and comes
    // first.
    std::vector<std::string> want = {
        line("Lpt1", 4854, "02:00:00", "gus"), line("LPT2", 6489, "00:00:00", "bob"),
        line("lpt3", 4852, "00:05:00", "cy"),  line("lpt4", 4850, "00:01:00", "dee"),
        line("lpt5", 4851, "00:02:00", "ed"),  line("lpt6", 4853, "00:03:00", "flo"),
        line("lpt9", 4849, "01:30:00", "ann"),
    };
    std::vector<std::string> got;
    for (std::string l : lines_of(out)) {
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        got.push_back(l);
    }
    auto first = std::find(got.begin(), got.end(), want[0]);
    ASSERT_NE(first, got.end()) << out;
    EXPECT_EQ(std::vector<std::string>(first, first + (long)want.size()), want) << out;
    EXPECT_EQ(printed_numbers().front(), 6488u);

    // Error 2161 is treated like an empty list, with message 3683 and status 0; error 5 below is a
    // real failure.
    for (unsigned err : {0u, 2161u}) {
        SetUp();
        vs.dest_enum_err = err;
        EXPECT_EQ(captured([] { device_display(); }).first, 0) << err;
        EXPECT_EQ(printed.back().msg, 3683u);
    }
    SetUp();
    vs.dest_enum_err = 5;
    EXPECT_EQ(captured([] { device_display(); }).first, 2);
    EXPECT_EQ(printed.back().msg, 5u);
}

TEST_F(NetView, OneDeviceAndItsControl) {
    // When the check says 2311, the destination is still asked for, since one may exist without a
    // share. If that fails too, the first error 2311 is reported, not 2152. For a shared device
    // the 2152 itself is shown. Types other than 1 end with 3738.
    struct Row {
        const char *what;
        unsigned check_err;
        uint16_t type;
        unsigned info_err;
        int status;
        unsigned last;
    } shows[] = {
        {"a shared destination", 0, 1, 0, -1, 3500},
        {"a destination no share uses", 2311, 0, 0, -1, 3500},
        {"not shared and no destination", 2311, 0, 2152, 2, 2311},
        {"a shared destination unreadable", 0, 1, 2152, 2, 2152},
        {"a disk device", 0, 0, 0, 2, 3738},
        {"a communication device", 0, 2, 0, 2, 3738},
        {"the check fails", 53, 0, 0, 2, 53},
    };
    char dev[] = "LPT1";
    for (const Row &r : shows) {
        SetUp();
        vs.dests = {{"LPT1", "ann", 3, 0, 1}};
        vs.check_err = r.check_err;
        vs.check_type = r.type;
        vs.dest_info_err = r.info_err;
        auto [status, out] = captured([&] { device_dev_display(dev); });
        EXPECT_EQ(status, r.status) << r.what;
        EXPECT_EQ(printed.back().msg, r.last) << r.what;
        if (r.status == -1) {
            // "LPT1" is followed by six blanks, as the name column is 10 wide.
            EXPECT_NE(out.find("LPT1      " + msg(4733)), std::string::npos) << out;
        }
    }

    // The check rules are those of the display: 2311 does not stop a control, type 0 ends with
    // 3738 and error 53 is passed on. An unknown switch such as /PURGE ends with 3501 before the
    // server is asked to do anything.
    struct Control {
        std::vector<std::string> line;
        uint16_t type;
        unsigned check_err, control_err;
        int status;
        unsigned last;
        // Zero cannot stand for "not called", because it is the code sent for /DELETE; /RESTART
        // sends 3.
        int control; // -1: not called
    } controls[] = {
        {{"device", "LPT1", "/DELETE"}, 1, 0, 0, -1, 3500, 0},
        {{"device", "LPT1", "/RESTART"}, 1, 0, 0, -1, 3500, 3},
        {{"device", "LPT1", "/RESTART"}, 1, 2311, 0, -1, 3500, 3},
        {{"device", "LPT1", "/DELETE"}, 1, 0, 2152, 2, 2152, 0},
        {{"device", "LPT1", "/DELETE"}, 0, 0, 0, 2, 3738, -1},
        {{"device", "LPT1", "/DELETE"}, 1, 53, 0, 2, 53, -1},
        {{"device", "LPT1", "/PURGE"}, 1, 0, 0, 2, 3501, -1},
    };
    for (const Control &c : controls) {
        SetUp();
        // device_control takes only the device name, so the switch has to come from the command
        // line set here.
        net_set_line(c.line);
        vs.check_type = c.type;
        vs.check_err = c.check_err;
        vs.dest_control_err = c.control_err;
        auto [status, out] = captured([&] { device_control(dev); });
        EXPECT_EQ(status, c.status) << c.line[2] << " " << c.check_err;
        EXPECT_EQ(printed.back().msg, c.last) << c.line[2];
        if (c.control < 0) {
            EXPECT_TRUE(vs.controls.empty());
        } else {
            ASSERT_EQ(vs.controls.size(), 1u);
            EXPECT_EQ(vs.controls[0], std::make_pair(std::string("LPT1"), (unsigned)c.control));
        }
    }
}

TEST_F(NetView, OpenFilesListedShownAndClosed) {
    const std::string long_path = "C:\\users\\alpha\\beta\\gamma\\delta\\epsilon\\file.txt";
    // The second id is the largest 32-bit value, which would print as -1 if it were handled as
    // signed. Its path and user name are both too long for their columns.
    vs.files = {{7, 0x3, 2, "C:\\pub\\a.txt", "tuser"},
                {4294967295u, 0x1, 0, long_path, "averyveryverylongusername"}};
    auto [status, out] = captured([] { files_display(nullptr); });
    EXPECT_EQ(status, -1) << out;
    char want[256];
    snprintf(want, sizeof want, "%-10u %-40.40s%-20.20s  %-6u", 7u, "C:\\pub\\a.txt", "tuser", 2u);
    EXPECT_TRUE(has_line(out, want)) << out;
    // The path is shortened to at most 39 characters in a column of 40, which keeps a blank before
    // the user name. The user name, 25 characters long, is cut to 20.
    snprintf(want, sizeof want, "%-10u %-40.40s%-20.20s  %-6u", 4294967295u,
             "C:\\users\\...\\delta\\epsilon\\file.txt", "averyveryverylongusername", 0u);
    EXPECT_TRUE(has_line(out, want)) << out;
    auto nums = printed_numbers();
    EXPECT_EQ(nums.front(), 4740u);
    EXPECT_EQ(nums.back(), 3500u);
    EXPECT_TRUE(vs.freed);

    // One file: the five labelled rows, the permissions as letters.
    char id[] = "4294967295";
    auto one = captured([&] { files_display(id); });
    EXPECT_EQ(one.first, -1) << one.second;
    // The id must arrive unchanged. The fake answers with the first file, which is why the rows
    // below show "tuser" and 2 locks.
    ASSERT_EQ(vs.info_ids, std::vector<uint32_t>{4294967295u});
    auto lines = lines_of(one.second);
    ASSERT_GE(lines.size(), 5u) << one.second;
    // Checks the label at the start of a line and the value at its end, leaving the blanks between
    // them open.
    auto starts = [&](size_t i, unsigned label, const std::string &value) {
        EXPECT_EQ(lines[i].rfind(msg(label), 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - value.size()), value) << lines[i];
    };
    starts(0, 4741, "4294967295");
    starts(1, 4338, "tuser");
    starts(2, 4742, "2");
    starts(3, 4339, "C:\\pub\\a.txt");
    // Permission bits 0x3 are shown as both letters.
    starts(4, 4743, "RW");

    // Ids that are no unsigned 32-bit number; 4294967295 is passed on to the close.
    for (const char *bad : {"12x", "4294967296", "-1", ""}) {
        // "4294967296" is one above the largest id, and "-1" is a text that strtoul alone would
        // accept and wrap to the largest value, so the check has to go beyond a plain conversion.
        SetUp();
        std::string b = bad;
        EXPECT_EQ(captured([&] { files_display(b.data()); }).first, 2) << bad;
        EXPECT_EQ(printed.back().msg, 3960u) << bad;
        EXPECT_EQ(captured([&] { files_close(b.data()); }).first, 2) << bad;
        EXPECT_EQ(printed.back().msg, 3960u) << bad;
        // A bad id must be refused before the server is called, both for showing and for closing.
        EXPECT_TRUE(vs.closed.empty() && vs.info_ids.empty());
    }
    SetUp();
    EXPECT_EQ(captured([&] { files_close(id); }).first, -1);
    EXPECT_EQ(vs.closed, std::vector<uint32_t>{4294967295u});
    // From here on the state is kept between calls, so each check reads the newest message with
    // back(), and vs.files is still empty from the last SetUp until it is set below.
    vs.close_err = 2314;
    EXPECT_EQ(captured([&] { files_close(id); }).first, 2);
    EXPECT_EQ(printed.back().msg, 2314u);
    // No open files; the list incomplete; a failing enumeration.
    EXPECT_EQ(captured([] { files_display(nullptr); }).first, 0);
    EXPECT_EQ(printed.back().msg, 3683u);
    vs.files = {{1, 1, 0, "a", "u"}};
    vs.files_err = 234;
    EXPECT_EQ(captured([] { files_display(nullptr); }).first, -1);
    vs.files_err = 5;
    EXPECT_EQ(captured([] { files_display(nullptr); }).first, 2);
    EXPECT_EQ(printed.back().msg, 5u);
    vs.file_info_err = 2314;
    EXPECT_EQ(captured([&] { files_display(id); }).first, 2);
    EXPECT_EQ(printed.back().msg, 2314u);
}

// The password goes out in upper case first, and as typed only after 2403 or 1326. Errors 5 and 86
// lead to a question only if no password was given, and the typed answer then follows the same two
// steps. With {86, 2403, 0} and "sec" the calls carry none, "SEC" and "sec". No other error is
// retried.
TEST_F(NetView, UseAddRetryRules) {
    struct Row {
        const char *what;
        const char *remote;
        const char *password; // null: none given
        std::deque<int> results;
        std::string typed; // standard input
        int status;
        unsigned last;
        std::vector<std::string> passwords; // as each NetUseAdd received it
        // Message 3721 belongs to a question caused by a refusal. A password of "*" prompts as
        // well, through 4357, but without 3721.
        bool asked_3721;
    } rows[] = {
        {"accepted", "\\\\S\\PUB", "pw", {0}, "", -1, 3500, {"PW"}, false},
        {"2403: the password as typed",
         "\\\\S\\PUB",
         "pw",
         {2403, 0},
         "",
         -1,
         3500,
         {"PW", "pw"},
         false},
        {"1326: the password as typed",
         "\\\\S\\PUB",
         "pw",
         {1326, 0},
         "",
         -1,
         3500,
         {"PW", "pw"},
         false},
        {"2403 twice", "\\\\S\\PUB", "pw", {2403, 2403}, "", 2, 2403, {"PW", "pw"}, false},
        {"5 with a password", "\\\\S\\PUB", "pw", {5}, "", 2, 5, {"PW"}, false},
        {"86 with a password", "\\\\S\\PUB", "pw", {86}, "", 2, 86, {"PW"}, false},
        {"5 without: asks",
         "\\\\S\\PUB",
         nullptr,
         {5, 0},
         "sec\r",
         -1,
         3500,
         {"(null)", "SEC"},
         true},
        {"86 without, then 2403",
         "\\\\S\\PUB",
         nullptr,
         {86, 2403, 0},
         "sec\r",
         -1,
         3500,
         {"(null)", "SEC", "sec"},
         true},
        {"5 without, still refused",
         "\\\\S\\PUB",
         nullptr,
         {5, 5},
         "sec\r",
         2,
         5,
         {"(null)", "SEC"},
         true},
        {"67 on ADMIN$", "\\\\S\\admin$", "pw", {67}, "", 2, 3743, {"PW"}, false},
        {"67 elsewhere", "\\\\S\\PUB", "pw", {67}, "", 2, 67, {"PW"}, false},
        {"no password, no refusal", "\\\\S\\PUB", nullptr, {0}, "", -1, 3500, {"(null)"}, false},
        {"asked with *",
         "\\\\S\\PUB",
         "*",
         {2403, 0},
         "Typed\r",
         -1,
         3500,
         {"TYPED", "Typed"},
         false},
        {"too long", "\\\\S\\PUB", "fifteen-chars!!", {}, "", 2, 3727, {}, false},
    };
    for (const Row &r : rows) {
        SetUp();
        vs.add_results = r.results;
        // Both strings are copied because use_add is given writable pointers; fresh copies keep
        // one row from changing the table.
        std::string remote = r.remote;
        std::string password = r.password ? r.password : "";
        auto [status, out] = with_stdin(r.typed, [&] {
            use_add(nullptr, remote.data(), r.password ? password.data() : nullptr, 0, 1);
        });
        EXPECT_EQ(status, r.status) << r.what;
        ASSERT_FALSE(printed.empty()) << r.what;
        EXPECT_EQ(printed.back().msg, r.last) << r.what;
        // Compares the whole sequence, so an extra attempt fails as surely as a missing one. For
        // the 15-character password it must be empty: that is refused with 3727 before any call.
        EXPECT_EQ(vs.add_passwords, r.passwords) << r.what;
        EXPECT_EQ(printed_msg(3721), r.asked_3721) << r.what;
        // A prompt for the password, once, naming the remote resource.
        unsigned prompts = 0;
        for (const Printed &p : printed)
            if (p.msg == 4357) {
                ++prompts;
                EXPECT_EQ(p.ins.at(0), r.remote) << r.what;
            }
        // A row with typed input expects exactly one prompt, and a row without input expects none.
        EXPECT_EQ(prompts, r.typed.empty() ? 0u : 1u) << r.what;
    }
}

TEST_F(NetView, UseAddDeviceTypes) {
    fake.path_types = {{"X:", 0x4000}, {"LPT1", 0x4010}, {"COM1", 0x4020}, {"C:\\DIR", 0x1000}};
    // The type sent follows the kind of device: -1 without a device, 0 for a disk, 1 for a printer
    // and 2 for a communication port. A nonzero force makes it 2 whatever the device, so LPT1
    // changes from 1 to 2.
    struct Row {
        const char *local;
        int force;
        int status;
        int16_t type;
    } rows[] = {{nullptr, 0, -1, -1}, {"X:", 0, -1, 0},        {"LPT1", 0, -1, 1},
                {"COM1", 0, -1, 2},   {nullptr, 1, -1, 2},     {"LPT1", 1, -1, 2},
                {"C:\\DIR", 0, 2, 0}, {"TOOLONGNAME", 0, 2, 0}};
    for (const Row &r : rows) {
        SetUp();
        fake.path_types = {{"X:", 0x4000}, {"LPT1", 0x4010}, {"COM1", 0x4020}, {"C:\\DIR", 0x1000}};
        std::string local = r.local ? r.local : "";
        char remote[] = "\\\\S\\PUB";
        int status = captured([&] {
                         use_add(r.local ? local.data() : nullptr, remote, nullptr, r.force, 0);
                     }).first;
        EXPECT_EQ(status, r.status) << (r.local ? r.local : "-");
        if (r.status == -1) {
            ASSERT_EQ(vs.add_types.size(), 1u);
            EXPECT_EQ(vs.add_types[0], r.type) << (r.local ? r.local : "-");
            // A connection without a device is sent with an empty local name, the same value local
            // has for a null row.
            EXPECT_EQ(vs.add_locals[0], local);
            EXPECT_FALSE(printed_msg(3500)); // not announced
        } else {
            EXPECT_EQ(printed.back().msg, 3716u);
            // A local name that is no device is refused with 3716 before NetUseAdd is reached.
            EXPECT_TRUE(vs.add_types.empty());
        }
    }
}

// The first attempt uses level 1. On 2401 the user is asked, and only a yes leads to level 2. With
// flag 0x1000, level 0 is tried before asking: {2401, 2401, 0} gives levels 1, 0, 2. Errors other
// than 2401 end the run at once.
TEST_F(NetView, UseDelConfirmsBeforeForcingOpenFiles) {
    struct Row {
        const char *what;
        unsigned flags;
        int yes_no; // YorN_Switch: 1 yes, 2 no
        std::deque<int> results;
        int status;
        std::vector<int> forces;
        unsigned last;
    } rows[] = {
        {"plain", 0, 0, {0}, -1, {1}, 4650},
        {"open files, yes", 0, 1, {2401, 0}, -1, {1, 2}, 4650},
        {"open files, no", 0, 2, {2401}, 2, {1}, 5289},
        {"open files, forced delete fails", 0, 1, {2401, 5}, 2, {1, 2}, 5},
        {"0x1000: level 0 succeeds", 0x1000, 2, {2401, 0}, -1, {1, 0}, 4650},
        {"0x1000: level 0 open files too", 0x1000, 1, {2401, 2401, 0}, -1, {1, 0, 2}, 4650},
        {"0x1000: level 0 fails", 0x1000, 1, {2401, 2250}, 2, {1, 0}, 2250},
        {"not connected", 0, 1, {2250}, 2, {1}, 2250},
    };
    for (const Row &r : rows) {
        SetUp();
        // Answers the question in advance, so the test does not wait for input.
        YorN_Switch = r.yes_no;
        vs.del_results = r.results;
        char name[] = "X:";
        auto [status, out] = captured([&] { use_del(name, r.flags, 1); });
        EXPECT_EQ(status, r.status) << r.what;
        EXPECT_EQ(vs.del_forces, r.forces) << r.what;
        // When the user says no, the check is that 3691 was printed at some point, not that it
        // came last.
        if (r.last == 5289) {
            EXPECT_TRUE(printed_msg(3691)) << r.what;
        } else {
            ASSERT_FALSE(printed.empty()) << r.what;
            EXPECT_EQ(printed.back().msg, r.last) << r.what;
        }
        if (r.last == 4650) {
            EXPECT_EQ(printed.back().ins.at(0), "X:");
        }
    }
    // Without announce nothing is printed on success.
    SetUp();
    char name[] = "X:";
    // No results are scripted after SetUp, so the fake returns 0 and the delete succeeds.
    EXPECT_EQ(captured([&] { use_del(name, 0, 0); }).first, -1);
    EXPECT_TRUE(printed.empty());
}

// Two results without a device are kept apart: a connection that has none gives the text of 4702,
// and a name not connected at all gives an empty string. Both return 0.
TEST_F(NetView, UsedAsMatchesTheRemoteNameWithoutRegardToCase) {
    vs.uses = {{"X:", "\\\\SRV\\ONE"}, {"", "\\\\SRV\\TWO"}, {"LPT1", "\\\\srv\\three"}};
    struct Row {
        const char *remote, *want;
    } rows[] = {{"\\\\srv\\one", "X:"},
                {"\\\\SRV\\THREE", "LPT1"},
                {"\\\\SRV\\TWO", nullptr}, // deviceless: 4702
                {"\\\\SRV\\FOUR", ""}};
    for (const Row &r : rows) {
        // The buffer starts with other text to show that it is overwritten in each case, also when
        // the answer is empty.
        char local[32] = "junk";
        EXPECT_EQ(get_used_as(r.remote, local, sizeof local), 0u);
        EXPECT_EQ(std::string(local), r.want ? std::string(r.want) : msg(4702)) << r.remote;
    }
    vs.use_enum_err = 2138;
    char local[32] = "junk";
    EXPECT_EQ(get_used_as("\\\\SRV\\ONE", local, sizeof local), 2138u);
    // On failure the error is returned and the buffer is still emptied, so a caller that prints it
    // anyway shows nothing stale.
    EXPECT_STREQ(local, "");
}

} // namespace
