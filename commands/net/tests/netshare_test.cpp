// net share against scripted shares, connections and print queues: the listing's order and
// cuts, one share with its users, the making of disk, IPC, administrative and print shares with
// their limits, permissions and passwords, the changes, and the deletions by name, by path and
// by printer device with their refusals and partial failures.
#include "netfake.h"

#include "net/handlers.h"

#include "core/netapi.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Standard output and standard error of fn while it runs, and the status it ended with.
struct Outcome {
    int status;
    std::string out, err;
};

std::string drain(int fd) {
    std::string s;
    char b[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;)
        s.append(b, size_t(n));
    close(fd);
    return s;
}

Outcome run(const std::function<void()> &fn) {
    fflush(stdout);
    fflush(stderr);
    char p1[] = "/tmp/netshareXXXXXX", p2[] = "/tmp/netshareXXXXXX";
    int f1 = mkstemp(p1), f2 = mkstemp(p2);
    unlink(p1);
    unlink(p2);
    int s1 = dup(1), s2 = dup(2);
    dup2(f1, 1);
    dup2(f2, 2);
    int status = net_status(fn);
    fflush(stdout);
    fflush(stderr);
    dup2(s1, 1);
    dup2(s2, 2);
    close(s1);
    close(s2);
    return {status, drain(f1), drain(f2)};
}

FakeShare *share(const std::string &name) {
    for (auto &s : sf.shares)
        if (s.name == name)
            return &s;
    return nullptr;
}

FakeShare typed(const std::string &name, uint16_t type, const std::string &remark,
                const std::string &path) {
    FakeShare s;
    s.name = name;
    s.type = type;
    s.remark = remark;
    s.path = path;
    return s;
}

FakeShare disk(const std::string &name, const std::string &path, const std::string &remark = "") {
    FakeShare s;
    s.name = name;
    s.type = 0;
    s.path = path;
    s.remark = remark;
    return s;
}

class NetShare : public ::testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        fake.wk_user = "ADMIN"; // logged on: no logon is tried
        share_fake_install();
        fake.path_types["/srv/pub3"] = 0x2006;
        fake.path_types["/srv/d"] = 0x2006;
        fake.path_types["C:"] = 0x4000;
        fake.path_types["lpt1:"] = 0x4010;
        fake.path_types["LPT1:"] = 0x4010;
        fake.path_types["docs"] = 0x2000;
    }
    // Runs a handler after setting the command line's switches.
    // Runs a handler after setting the command line's switches; yorn answers the questions (1
    // yes, 2 no, 0 the terminal).
    Outcome line(const std::vector<std::string> &args, const std::function<void()> &fn,
                 int yorn = -1) {
        net_set_line(args);
        YorN_Switch = yorn >= 0 ? yorn : answer;
        return run(fn);
    }
    int answer = 0; // the answer of every question of the test
};

TEST_F(NetShare, ListingPutsAdministrativeSharesFirstThenTypeThenNameAndCutsLongFields) {
    const std::string remark35(35, 'r'), path40 = "/srv/" + std::string(35, 'p');
    sf.shares = {disk("pub", "/srv/pub", remark35), typed("IPC$", 3, "Remote IPC", ""),
                 disk("Zed", path40, "z"),          disk("a$b", "/srv/ab"),
                 typed("lp", 1, "the printer", ""), disk("ADMIN$", "/", "Remote Admin")};
    FakeQueue q;
    q.name = "lp";
    q.dests = "LPT1 LPT2";
    sf.queues = {q};
    Outcome r = line({"share"}, [] { share_display_all(); });
    EXPECT_EQ(r.status, -1);
    auto l = lines_of(r.out);
    // A line end, the heading, the ruler, one line a share and the closing message.
    ASSERT_EQ(l.size(), 10u) << r.out;
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[2].substr(0, 5), "-----");
    l.erase(l.begin(), l.begin() + 1);
    const std::string spooled = "Spooled ";
    EXPECT_EQ(l[2], "ADMIN$       " + std::string("/") + std::string(30, ' ') + " Remote Admin");
    EXPECT_EQ(l[3], "IPC$         " + std::string(31, ' ') + " Remote IPC");
    EXPECT_EQ(l[4], "a$b          /srv/ab" + std::string(24, ' ') + " ");
    EXPECT_EQ(l[5],
              "pub          /srv/pub" + std::string(23, ' ') + " " + std::string(31, 'r') + "...");
    EXPECT_EQ(l[6], "Zed          " + path40.substr(0, 28) + "... z");
    EXPECT_EQ(l[7],
              "lp           LPT1 LPT2" + std::string(13, ' ') + " " + spooled + " the printer");
    EXPECT_TRUE(printed_msg(4730));
    EXPECT_EQ(printed_numbers().back(), 3500u);
}

TEST_F(NetShare, ListingCutsLongDestinationListsAndRemarkOf34IsWhole) {
    FakeQueue q;
    q.name = "big";
    q.dests = "LPT1 LPT2 LPT3 COM1 COM2 COM3";
    sf.queues = {q};
    sf.shares = {typed("big", 1, std::string(34, 'x'), "")};
    Outcome r = line({"share"}, [] { share_display_all(); });
    auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[3], "big          LPT1 LPT2 LPT3 COM1... Spooled  " + std::string(34, 'x'));
}

TEST_F(NetShare, ListingThatDoesNotFitShowsNamesOnlyAndEndsWithStatusZero) {
    sf.shares = {disk("pub", "/srv/pub", "remark"), disk("b", "/srv/b")};
    sf.enum_err = 234;
    Outcome r = line({"share"}, [] { share_display_all(); });
    EXPECT_EQ(r.status, -1);
    auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 7u) << r.out;
    EXPECT_EQ(l[4], "b            ");
    EXPECT_EQ(l[5], "pub          ");
    auto n = printed_numbers();
    EXPECT_EQ(n.front(), 6130u);
    EXPECT_EQ(n.back(), 3504u);
}

TEST_F(NetShare, ListingErrorsAndTheEmptyList) {
    Outcome r = line({"share"}, [] { share_display_all(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(printed_msg(3683));
    sf.enum_err = 53;
    r = line({"share"}, [] { share_display_all(); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(53));
}

TEST_F(NetShare, OneShareShowsItsRowsAndItsUsersThreeToALine) {
    sf.shares = {disk("pub3", "/srv/pub3", "x")};
    sf.shares[0].max_uses = 5;
    sf.conns = {{"pub3", "ANN", 0},
                {"pub3", "BOB", 1},
                {"pub3", "", 0},
                {"pub3", "DAN", 0},
                {"other", "EVE", 0}};
    Outcome r = line({"share", "pub3"}, [] { share_display_share((char *)"pub3"); });
    EXPECT_EQ(r.status, -1);
    auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 7u) << r.out;
    // The labels are padded to the longest of the nine and five more.
    const size_t w = l[0].find("pub3");
    ASSERT_NE(w, std::string::npos);
    EXPECT_EQ(l[1].substr(w), "/srv/pub3");
    EXPECT_EQ(l[2].substr(w), "x");
    EXPECT_EQ(l[3].substr(w), "5");
    std::string unknown = "(unknown)";
    EXPECT_EQ(l[4].substr(w), "ANN" + std::string(18, ' ') + "BOB" + std::string(18, ' ') +
                                  unknown + std::string(21 - unknown.size(), ' '));
    EXPECT_EQ(l[5], std::string(w, ' ') + "DAN" + std::string(18, ' '));
    EXPECT_EQ(printed_numbers().back(), 3500u);
}

TEST_F(NetShare, OnePrintShareShowsItsDestinationsAndNoLimitAndAnEmptyUserLine) {
    sf.shares = {typed("lp", 1, "", "")};
    FakeQueue q;
    q.name = "lp";
    q.dests = "LPT1";
    sf.queues = {q};
    Outcome r = line({"share", "lp"}, [] { share_display_share((char *)"lp"); });
    auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 6u) << r.out;
    const size_t w = l[0].find("lp");
    EXPECT_EQ(l[1].substr(w), "LPT1");
    EXPECT_EQ(l[3].substr(w), "No limit");
    EXPECT_EQ(l[4].size(), w);
    sf.conn_err = 234;
    r = line({"share", "lp"}, [] { share_display_share((char *)"lp"); });
    EXPECT_EQ(printed_numbers().back(), 3513u);
    r = line({"share", "nope"}, [] { share_display_share((char *)"nope"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2310));
}

TEST_F(NetShare, DiskShareWithRemarkAndUserLimit) {
    Outcome r = line({"share", "pub3=/srv/pub3", "/REMARK:x", "/USERS:5"},
                     [] { share_add((char *)"pub3=/srv/pub3", nullptr, 0); });
    EXPECT_EQ(r.status, -1) << r.out;
    auto adds = calls_starting("NetShareAdd");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0], "NetShareAdd \\\\SRV pub3 type=0 path=/srv/pub3 remark=x perms=63 max=5");
    EXPECT_TRUE(printed_msg(4656, "pub3"));
    EXPECT_TRUE(calls_starting("Shmem_attach").empty()); // no spooler note for a disk share
}

TEST_F(NetShare, SharePathsAndTypes) {
    struct Case {
        std::string assign;
        std::string call;
    } const cases[] = {
        {"c=C:", "NetShareAdd \\\\SRV c type=0 path=C:\\ remark= perms=63 max=65535"},
        {"IPC$", "NetShareAdd \\\\SRV IPC$ type=3 path= remark= perms=63 max=65535"},
        {"ADMIN$", "NetShareAdd \\\\SRV ADMIN$ type=0 path= remark= perms=63 max=65535"},
    };
    for (const Case &c : cases) {
        fake.calls.clear();
        sf.shares.clear();
        Outcome r =
            line({"share", c.assign}, [&] { share_add((char *)c.assign.c_str(), nullptr, 0); });
        EXPECT_EQ(r.status, -1) << c.assign;
        auto adds = calls_starting("NetShareAdd");
        ASSERT_EQ(adds.size(), 1u) << c.assign;
        EXPECT_EQ(adds[0], c.call);
    }
}

TEST_F(NetShare, NameOfThirteenCharactersIsRefused) {
    // A name that is no 8.3 name asks first whether it should be used.
    Outcome r = line(
        {"share", "abcdefghijklm=/srv/pub3"},
        [] { share_add((char *)"abcdefghijklm=/srv/pub3", nullptr, 0); }, 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(87));
    EXPECT_TRUE(calls_starting("NetShareAdd").empty());
}

TEST_F(NetShare, PasswordIsUpperCasedWarnedOnUserLevelServersAndTooLongRefused) {
    Outcome r = line({"share", "pub3=/srv/pub3", "secret"},
                     [] { share_add((char *)"pub3=/srv/pub3", (char *)"secret", 0); });
    EXPECT_EQ(r.status, -1);
    ASSERT_NE(share("pub3"), nullptr);
    EXPECT_EQ(share("pub3")->passwd, "SECRET");
    EXPECT_TRUE(printed_msg(6459));

    sf.shares.clear();
    printed.clear();
    sf.security = 0;
    r = line({"share", "pub3=/srv/pub3", "secret"},
             [] { share_add((char *)"pub3=/srv/pub3", (char *)"secret", 0); });
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(printed_msg(6459));

    sf.shares.clear();
    r = line({"share", "pub3=/srv/pub3", "ninechars"},
             [] { share_add((char *)"pub3=/srv/pub3", (char *)"ninechars", 0); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3727));
    EXPECT_TRUE(sf.shares.empty());
}

TEST_F(NetShare, ChangeSwitchesWriteTheWholeRecord) {
    struct Case {
        std::vector<std::string> sw;
        std::string call;
    } const cases[] = {
        {{"/UNLIMITED"}, "remark=old perms=63 max=65535"},
        {{"/USERS:7"}, "remark=old perms=63 max=7"},
        {{"/PERMISSIONS:RW"}, "remark=old perms=3 max=10"},
        {{"/PERMISSIONS:yes"}, "remark=old perms=63 max=10"},
        {{"/PERMISSIONS:no"}, "remark=old perms=0 max=10"},
        {{"/REMARK:new", "/USERS:3"}, "remark=new perms=63 max=3"},
    };
    for (const Case &c : cases) {
        sf.shares = {disk("pub3", "/srv/pub3", "old")};
        sf.shares[0].max_uses = 10;
        fake.calls.clear();
        std::vector<std::string> args = {"share", "pub3"};
        args.insert(args.end(), c.sw.begin(), c.sw.end());
        Outcome r = line(args, [] { share_change((char *)"pub3"); });
        EXPECT_EQ(r.status, -1) << c.sw[0];
        auto sets = calls_starting("NetShareSetInfo");
        ASSERT_EQ(sets.size(), 1u) << c.sw[0];
        EXPECT_EQ(sets[0], "NetShareSetInfo \\\\SRV pub3 " + c.call) << c.sw[0];
    }
    Outcome r = line({"share", "pub3", "/USERS:many"}, [] { share_change((char *)"pub3"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3952, "/USERS"));
    r = line({"share", "gone", "/REMARK:x"}, [] { share_change((char *)"gone"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2310));
}

TEST_F(NetShare, PeerServerLimitsUsers) {
    fake.major = 0x20; // a server QueryServerType reports as 32
    Outcome r =
        line({"share", "pub3=/srv/pub3"}, [] { share_add((char *)"pub3=/srv/pub3", nullptr, 0); });
    EXPECT_EQ(r.status, -1);
    ASSERT_NE(share("pub3"), nullptr);
    EXPECT_EQ(share("pub3")->max_uses, 2);

    r = line({"share", "pub3", "/UNLIMITED"}, [] { share_change((char *)"pub3"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3501));
    r = line({"share", "pub3", "/USERS:5"}, [] { share_change((char *)"pub3"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3952, "/USERS"));
    // IPC$ keeps no limit there.
    r = line({"share", "IPC$", "/UNLIMITED"}, [] { share_add((char *)"IPC$", nullptr, 0); });
    EXPECT_EQ(r.status, -1);
    ASSERT_NE(share("IPC$"), nullptr);
    EXPECT_EQ(share("IPC$")->max_uses, 65535);
}

TEST_F(NetShare, AdministrativeSharesAreMadeWhenMissingAndShownOrChangedWhenThere) {
    Outcome r = line({"share", "ADMIN$"}, [] { share_admin((char *)"ADMIN$"); });
    EXPECT_EQ(r.status, -1);
    ASSERT_NE(share("ADMIN$"), nullptr);
    EXPECT_EQ(share("ADMIN$")->max_uses, 4); // the server's number of administrators
    EXPECT_EQ(share("ADMIN$")->type, 0);

    sf.shares.clear();
    r = line({"share", "ADMIN$", "/UNLIMITED"}, [] { share_admin((char *)"ADMIN$"); });
    ASSERT_NE(share("ADMIN$"), nullptr);
    EXPECT_EQ(share("ADMIN$")->max_uses, 65535);

    r = line({"share", "IPC$"}, [] { share_admin((char *)"IPC$"); });
    ASSERT_NE(share("IPC$"), nullptr);
    EXPECT_EQ(share("IPC$")->type, 3);

    fake.calls.clear();
    r = line({"share", "IPC$"}, [] { share_admin((char *)"IPC$"); });
    EXPECT_TRUE(calls_starting("NetShareAdd").empty());
    EXPECT_EQ(calls_starting("NetConnectionEnum32").size(), 1u); // displayed
    r = line({"share", "IPC$", "/REMARK:pipes"}, [] { share_admin((char *)"IPC$"); });
    EXPECT_EQ(share("IPC$")->remark, "pipes");
}

TEST_F(NetShare, ServerThatCannotCountAdministratorsWithoutAdminShare) {
    // The server answers 2310 for its level-2 information while ADMIN$ is missing: ADMIN$ is
    // made with the default limit, a password goes without the warning, other errors end.
    fake.srvinfo_err = 2310;
    Outcome r = line({"share", "ADMIN$"}, [] { share_admin((char *)"ADMIN$"); });
    EXPECT_EQ(r.status, -1);
    ASSERT_NE(share("ADMIN$"), nullptr);
    EXPECT_EQ(share("ADMIN$")->max_uses, 65535);
    r = line({"share", "pub3=/srv/pub3", "pw"},
             [] { share_add((char *)"pub3=/srv/pub3", (char *)"pw", 0); });
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(share("pub3"), nullptr);
    EXPECT_FALSE(printed_msg(6459));
    fake.srvinfo_err = 53;
    r = line({"share", "pub4=/srv/pub3"}, [] { share_add((char *)"pub4=/srv/pub3", nullptr, 0); });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(share("pub4"), nullptr);
}

TEST_F(NetShare, PrintShareMakesItsQueueAndAddsTheSpoolerNote) {
    answer = 1;
    Outcome r = line({"share", "lp=lpt1:"}, [] { share_add((char *)"lp=lpt1:", nullptr, 0); });
    EXPECT_EQ(r.status, -1) << r.out << r.err;
    auto qadds = calls_starting("DosPrintQAdd");
    ASSERT_EQ(qadds.size(), 1u);
    EXPECT_EQ(qadds[0], "DosPrintQAdd \\\\SRV lp priority=5 dests=LPT1");
    ASSERT_NE(share("lp"), nullptr);
    EXPECT_EQ(share("lp")->type, 1);
    EXPECT_EQ(share("lp")->path, "lp");
    EXPECT_EQ(share("lp")->perms, 4);
    auto n = printed_numbers();
    auto at = [&](unsigned m) { return std::find(n.begin(), n.end(), m) - n.begin(); };
    EXPECT_LT(at(6458), at(4656));
    EXPECT_LT(at(4656), at(6537));
    EXPECT_TRUE(printed_msg(3514, "6537"));
    EXPECT_EQ(r.err, "Can't attach to shared memory\n");

    // With the spooler interface off in the segment, no note.
    sf.shares.clear();
    sf.queues.clear();
    sf.shmem = 0;
    sf.spooler_off = 1;
    printed.clear();
    r = line({"share", "lp", "/PRINT"}, [] { share_add((char *)"lp", nullptr, 1); });
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(printed_msg(6537));
    EXPECT_EQ(r.err, "");
    // On, the note without the complaint.
    sf.shares.clear();
    sf.spooler_off = 0;
    r = line({"share", "lp", "/PRINT"}, [] { share_add((char *)"lp", nullptr, 1); });
    EXPECT_TRUE(printed_msg(6537));
    EXPECT_EQ(r.err, "");
}

TEST_F(NetShare, PrintQueueRefusals) {
    answer = 1;
    sf.shares = {disk("x", "/srv/x")};
    Outcome r = line({"share", "x", "/PRINT"}, [] { share_add((char *)"x", nullptr, 1); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2118));

    FakeQueue q;
    q.name = "lp";
    q.dests = "LPT2";
    sf.queues = {q};
    r = line({"share", "lp=lpt1:"}, [] { share_add((char *)"lp=lpt1:", nullptr, 0); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3758));
    EXPECT_EQ(share("lp"), nullptr);

    // The same destinations: the queue is used as it is.
    sf.queues[0].dests = "LPT1";
    fake.calls.clear();
    r = line({"share", "lp=lpt1:"}, [] { share_add((char *)"lp=lpt1:", nullptr, 0); });
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(calls_starting("DosPrintQAdd").empty());
    EXPECT_NE(share("lp"), nullptr);

    // A queue pending deletion is made again; refusing the question makes nothing.
    sf.shares.clear();
    sf.queues[0].status = 3;
    answer = 2;
    r = line({"share", "lp=lpt1:"}, [] { share_add((char *)"lp=lpt1:", nullptr, 0); });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(share("lp"), nullptr);
}

TEST_F(NetShare, DeleteByNameAndItsRefusals) {
    sf.shares = {disk("pub3", "/srv/pub3")};
    Outcome r = line({"share", "pub3", "/DELETE"}, [] { share_del((char *)"pub3"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(sf.shares.empty());
    EXPECT_TRUE(printed_msg(4650, "pub3"));

    r = line({"share", "abcdefghijklm", "/DELETE"}, [] { share_del((char *)"abcdefghijklm"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(87));

    r = line({"share", "docs", "/DELETE"}, [] { share_del((char *)"docs"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2310));
}

TEST_F(NetShare, DeletingAShareWithOpenFilesAsksFirst) {
    sf.shares = {disk("pub3", "/srv/pub3")};
    sf.shares[0].current = 1;
    sf.conns = {{"pub3", "ANN", 2}};
    answer = 2;
    Outcome r = line({"share", "pub3", "/DELETE"}, [] { share_del((char *)"pub3"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3688, "pub3"));
    EXPECT_NE(share("pub3"), nullptr);
    answer = 1;
    r = line({"share", "pub3", "/DELETE"}, [] { share_del((char *)"pub3"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(share("pub3"), nullptr);
}

TEST_F(NetShare, DeletingAPrintShareWhileAJobPrintsIsRefused) {
    sf.shares = {typed("lp", 1, "", "lp")};
    FakeQueue q;
    q.name = "lp";
    q.dests = "LPT1";
    q.jobs = {FakeJob{}, FakeJob{}};
    q.jobs[0].id = 1;
    q.jobs[1].id = 2;
    q.jobs[1].status = 3; // printing
    sf.queues = {q};
    Outcome r = line({"share", "lp", "/DELETE"}, [] { share_del((char *)"lp"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3694));
    EXPECT_NE(share("lp"), nullptr);
    sf.queues[0].jobs[1].status = 1; // held
    r = line({"share", "lp", "/DELETE"}, [] { share_del((char *)"lp"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(share("lp"), nullptr);
}

TEST_F(NetShare, DeleteByPathRemovesEveryShareOfThePath) {
    sf.shares = {disk("d1", "\\SRV\\D"), disk("keep", "/srv/e"), disk("d2", "/srv/d")};
    Outcome r = line({"share", "/srv/d", "/DELETE"}, [] { share_del((char *)"/srv/d"); });
    EXPECT_EQ(r.status, -1);
    ASSERT_EQ(sf.shares.size(), 1u);
    // A path longer than a share name is a path all the same.
    const std::string longpath = "/srv/longer/than/twelve";
    fake.path_types[longpath] = 0x2006;
    sf.shares.push_back(disk("l1", longpath));
    r = line({"share", longpath, "/DELETE"}, [&] { share_del((char *)longpath.c_str()); });
    EXPECT_EQ(r.status, -1);
    ASSERT_EQ(sf.shares.size(), 1u);
    printed.clear();
    sf.shares = {disk("d1", "\\SRV\\D"), disk("keep", "/srv/e"), disk("d2", "/srv/d")};
    r = line({"share", "/srv/d", "/DELETE"}, [] { share_del((char *)"/srv/d"); });
    EXPECT_EQ(sf.shares[0].name, "keep");
    std::vector<std::string> deleted;
    for (auto &p : printed)
        if (p.msg == 4650)
            deleted.push_back(p.ins.at(0));
    EXPECT_EQ(deleted, (std::vector<std::string>{"d1", "d2", "/srv/d"}));

    r = line({"share", "/srv/d", "/DELETE"}, [] { share_del((char *)"/srv/d"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(3719));
}

TEST_F(NetShare, DeleteByPathTriesAFailingShareOnceAndReportsThePartialFailure) {
    sf.shares = {disk("d1", "/srv/d"), disk("d2", "/srv/d"), disk("d3", "/srv/d")};
    sf.info_err["d1"] = 5;
    Outcome r = line({"share", "/srv/d", "/DELETE"}, [] { share_del((char *)"/srv/d"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(printed_msg(3725, "d1"));
    EXPECT_EQ(printed_numbers().back(), 3504u);
    ASSERT_EQ(sf.shares.size(), 1u);
    EXPECT_EQ(sf.shares[0].name, "d1");
    EXPECT_EQ(sf.share_enums, 4u); // d1 fails, d2, d3, then a pass that finds only d1

    // Every share of the path failing ends with the kept error.
    printed.clear();
    r = line({"share", "/srv/d", "/DELETE"}, [] { share_del((char *)"/srv/d"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3725, 6455, 5}));
}

TEST_F(NetShare, DeleteByDeviceRemovesTheSharesOfItsQueues) {
    FakeQueue a, b, c;
    a.name = "lpa";
    a.dests = "LPT1 LPT2";
    b.name = "lpb";
    b.dests = "LPT2";
    c.name = "noshare";
    c.dests = "LPT1";
    sf.queues = {a, b, c};
    sf.shares = {typed("lpa", 1, "", "lpa"), typed("lpb", 1, "", "lpb")};
    sf.check["LPT1:"] = 0;
    Outcome r = line({"share", "LPT1:", "/DELETE"}, [] { share_del((char *)"LPT1:"); });
    EXPECT_EQ(r.status, -1) << r.out;
    ASSERT_EQ(sf.shares.size(), 1u);
    EXPECT_EQ(sf.shares[0].name, "lpb");
    EXPECT_TRUE(printed_msg(4650, "lpa"));
    EXPECT_TRUE(printed_msg(4650, "LPT1:"));

    sf.check.clear();
    r = line({"share", "LPT1:", "/DELETE"}, [] { share_del((char *)"LPT1:"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2310));
}

} // namespace
