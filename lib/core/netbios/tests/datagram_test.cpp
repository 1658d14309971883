// Named datagram endpoints: the per-process table, the descriptor walks and poll arrays, the
// sends and the retry and receive paths of the shared routines against the scripted provider;
// then datagrams between processes through nbprovd in a private network namespace, and nbprovd's
// name and datagram services seen from nmblookup, nbtscan and a scripted NBT peer in a second
// namespace (root only).
#include "core/netbios.h"

#include "../ozkname.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "nbbed.h"
#include "scripted.h"
#include "testsupport/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using scripted::name16;
using scripted::st;

// The provider's address form as the tests compare it: one type byte, 0 for a unique name and 1
// for a group, then the 16 bytes of the name.
std::string addr17(int type, const std::string &n) {
    return std::string(1, (char)type) + n;
}

TEST(OwnName, PidIsKeptWhole) {
    // The node name gets 14 characters less the pid's digits, at most 9. Pid 42 prints as 00042
    // and leaves 9, giving FILESERVE; 123456 leaves 8, giving FILESERV. The two seven-digit pids
    // differ only in the last digit, so a cut pid would make their names equal.
    struct Row {
        const char *node;
        unsigned long pid;
        const char *name;
    } rows[] = {
        {"fileserver01", 42, "FILESERVE#00042"},
        {"fileserver01", 123456, "FILESERV#123456"},
        {"fileserver01", 1234567, "FILESER#1234567"},
        {"fileserver01", 1234568, "FILESER#1234568"},
        {"host", 4194304, "HOST#4194304"},
    };
    for (auto &r : rows) {
        char out[16];
        dg_ownname(out, r.node, r.pid);
        std::string want = r.name;
        // Short names are filled with blanks up to 15 bytes, and the sixteenth is the zero suffix.
        want.resize(15, ' ');
        want += '\0';
        EXPECT_EQ(std::string(out, 16), want) << r.pid;
    }
}

// Two networks, each starting with the pair of device paths that SetUp installs. Opening a name
// therefore makes two endpoints, which the counts in these tests rest on.
const char *kTwoNets = "/dev/tnb,/dev/tnb-dg,0,a /dev/tnc,/dev/tnc-dg,0,b";

// Runs the datagram table and the shared routines against a provider in the same process. st()
// counts its calls, records what was bound and sent, and hands out the errors and datagrams a test
// queues.
class Scripted : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::install("/dev/tnb", "/dev/tnb-dg");
        scripted::install("/dev/tnc", "/dev/tnc-dg");
        // A fresh state, so that counts and queues do not carry over from the test before.
        st() = scripted::State();
        ASSERT_EQ(Ini_kadd(INI_NETWORK, kTwoNets), 0);
        ASSERT_EQ(Ini_kadd(INI_DOMAIN, "sales"), 0);
    }
};

TEST_F(Scripted, EntriesHandlesAndTheTenNameLimit) {
    DgHandle *a = Datagram_open_unique("srv", 0x20, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(st().opens, 2); // one endpoint per network
    ASSERT_EQ(st().binds.size(), 2u);
    EXPECT_EQ(st().binds[0].addr, addr17(0, name16("SRV")));
    // Names are compared after folding to upper case, so this is a second handle on the entry of
    // "srv" and no endpoint is opened.
    DgHandle *b = Datagram_open_unique("SRV", 0x20, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(st().opens, 2); // the same entry
    // A group of the same name is an entry of its own, with two more endpoints and type byte 1.
    DgHandle *g = Datagram_open_group("SRV", 0x20, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(st().opens, 4);
    EXPECT_EQ(st().binds.back().addr, addr17(1, name16("SRV")));
    // SRV as unique, SRV as group and these eight make ten entries, which fills the table.
    for (int i = 0; i < 8; i++)
        ASSERT_NE(Datagram_open_unique(("N" + std::to_string(i)).c_str(), 0, 2), nullptr) << i;
    EXPECT_EQ(Datagram_open_unique("ELEVENTH", 0, 2), nullptr);
    EXPECT_NE(Datagram_open_unique("N3", 0, 2), nullptr); // an entry in use still opens
    EXPECT_EQ(Datagram_open_unique("SEVENTEEN-CHARSXX", 0, 2), nullptr);
}

TEST_F(Scripted, WalksPollArraysChecksAndReopens) {
    // The third argument is the mode: handles of mode 1 go into the shared poll arrays, while
    // those of mode 2 are left to their owner, who walks them with Datagram_nfd.
    DgHandle *polled = Datagram_open_unique("POLLED", 0, 1);
    DgHandle *own = Datagram_open_unique("DAEMON", 0, 2);
    ASSERT_NE(polled, nullptr);
    ASSERT_NE(own, nullptr);
    // The walk keeps its place in pos: it starts at 0, and each call returns the next open
    // endpoint and moves pos past it.
    int pos = 0;
    DgPair *p1 = Datagram_nfd(own, &pos);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->network, 0);
    EXPECT_EQ(pos, 1);
    DgPair *p2 = Datagram_nfd(own, &pos);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->network, 1);
    // Programs started by exec must not inherit the endpoint, and a send on it must report TFLOW
    // instead of blocking.
    EXPECT_NE(fcntl(p2->fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(p2->fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(Datagram_nfd(own, &pos), nullptr);
    // A finished walk leaves pos at 6, and a start beyond that also gives null.
    EXPECT_EQ(pos, 6);
    pos = 7;
    EXPECT_EQ(Datagram_nfd(own, &pos), nullptr);

    struct pollfd polls[DG_POLLSIZE];
    int nets[DG_POLLSIZE];
    // The stamp lets the fill see whether the table has changed since the arrays were built; -1
    // makes the first call build them.
    int stamp = -1;
    // Only handles opened in mode 1 are polled.
    ASSERT_EQ(Datagram_poll_fill(&stamp, polls, nets), 2);
    EXPECT_EQ(polls[0].events, POLLIN | POLLPRI);
    EXPECT_EQ(nets[1], 1);
    int fd0 = polls[0].fd, fd1 = polls[1].fd;
    // Unchanged: not rebuilt.
    polls[0].fd = -77;
    EXPECT_EQ(Datagram_poll_fill(&stamp, polls, nets), 2);
    // The planted value is still there, which shows that the arrays were not written again.
    EXPECT_EQ(polls[0].fd, -77);

    // A broken endpoint is closed; a drained one counts.
    polls[0].fd = fd0;
    polls[0].revents = POLLIN;
    polls[1].revents = POLLIN;
    // One scripted error for two readable endpoints: the first fails with TSYSERR and is closed,
    // the second finds the queue empty, gets TNODATA and is the one counted.
    st().recvs = {{TSYSERR, "", ""}};
    int closes = st().closes;
    EXPECT_EQ(Datagram_poll_check(2, polls, nets), 1);
    EXPECT_EQ(st().closes, closes + 1);
    EXPECT_EQ(Datagram_closeit(fd0), -1); // no longer in the table
    // Changed: rebuilt without it; the next use reopens it.
    EXPECT_EQ(Datagram_poll_fill(&stamp, polls, nets), 1);
    EXPECT_EQ(polls[0].fd, fd1);
    int opens = st().opens;
    pos = 0;
    // Opening a name already in the table reopens just the endpoint it has lost, so opens grows by
    // one and not by two.
    Datagram_open_unique("POLLED", 0, 1);
    EXPECT_EQ(st().opens, opens + 1);
    EXPECT_EQ(Datagram_poll_fill(&stamp, polls, nets), 2);
    EXPECT_EQ(Datagram_closeit(fd1), 0);
}

TEST_F(Scripted, SendsToNamesTheDomainAndOneNetwork) {
    // Given in lower case, bound in upper case with suffix 0. The endpoints for sending are bound
    // by the first send, one for each network.
    Datagram_set_nbname("mynb");
    std::string big(3000, 'z');
    Datagram_send("peer", 0x03, big.data(), (int)big.size());
    ASSERT_EQ(st().binds.size(), 2u);
    EXPECT_EQ(st().binds[0].addr, addr17(0, name16("MYNB", 0)));
    ASSERT_EQ(st().sent.size(), 2u);
    EXPECT_EQ(st().sent[0].addr, addr17(0, name16("PEER", 3)));
    // The scripted provider's limit: shr_dgsend cuts the 3000 bytes to 2048 and reports nothing.
    EXPECT_EQ(st().sent[0].data.size(), 2048u);
    st().sent.clear();
    // The name "*" stands for the configured domain, here "sales", and the suffix is kept.
    Datagram_send("*", 0x1D, "x", 1);
    ASSERT_EQ(st().sent.size(), 2u);
    EXPECT_EQ(st().sent[1].addr, addr17(0, name16("SALES", 0x1D)));
    st().sent.clear();
    // Holds for one send. The first goes to network 1 alone, the second to both again, which makes
    // the three records counted below.
    Datagram_set_network(1);
    Datagram_send("PEER", 0, "y", 1);
    ASSERT_EQ(st().sent.size(), 1u);
    Datagram_send("PEER", 0, "y", 1); // reset after a send
    EXPECT_EQ(st().sent.size(), 3u);
    st().sent.clear();
    // A name of 17 characters does not fit, and the send is dropped without a word.
    Datagram_send("SEVENTEEN-CHARSXX", 0, "y", 1);
    EXPECT_TRUE(st().sent.empty());
    Datagram_broadcast("b", 1);
    ASSERT_EQ(st().sent.size(), 2u);
    // The broadcast name is "*" followed by 15 zero bytes, not blanks, with the type byte of a
    // unique name.
    EXPECT_EQ(st().sent[0].addr, addr17(0, "*" + std::string(15, '\0')));
}

TEST_F(Scripted, FlowControlRetriesOnceAndClosesABrokenEndpoint) {
    // This send opens and binds both endpoints, so the scripted errors below meet sends only.
    Datagram_send("PEER", 0, "first", 5);
    ASSERT_EQ(st().sent.size(), 2u);
    st().sent.clear();
    // TFLOW, a drainable endpoint: one blocking retry, then non-blocking again.
    st().send_errs = {TFLOW, 0, 0};
    // The queued results are used in order: TFLOW for the first network, 0 for its retry, 0 for
    // the second network. Sends that fail are not recorded, so two are.
    Datagram_send("PEER", 0, "again", 5);
    EXPECT_EQ(st().sent.size(), 2u);
    int fd = st().sent[0].fd;
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // TFLOW on a broken endpoint: closed through the datagram table, reopened on next use.
    st().sent.clear();
    st().send_errs = {TFLOW, 0};
    // The failing receive makes the check in shr_dgsend report a broken endpoint. There is no
    // retry, and the second queued result serves the other network, so one send is recorded.
    st().recvs = {{TSYSERR, "", ""}};
    int closes = st().closes, opens = st().opens;
    Datagram_send("PEER", 0, "lost", 4);
    EXPECT_EQ(st().closes, closes + 1);
    EXPECT_EQ(st().sent.size(), 1u);
    // The closed endpoint is opened again and both networks are served: one record from before and
    // two new ones make three.
    Datagram_send("PEER", 0, "next", 4);
    EXPECT_EQ(st().opens, opens + 1);
    EXPECT_EQ(st().sent.size(), 3u);
}

TEST_F(Scripted, ReceivePathsOfBothRows) {
    int fd = t_open("/dev/tnb-dg", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    char buf[64], name[16];
    // A unit-data error is taken and the receive goes on.
    st().recvs = {{TLOOK, "", ""}, {0, addr17(0, name16("PEER", 3)), "data"}};
    st().looks = {T_UDERR};
    // The first scripted result is TLOOK with a unit-data error waiting; the receive takes it,
    // goes round again and returns the 4 bytes of "data". The name is the address without its type
    // byte.
    EXPECT_EQ(nb_dgrecv(0, fd, buf, sizeof buf, name), 4);
    EXPECT_EQ(std::string(name, 16), name16("PEER", 3));
    EXPECT_EQ(st().uderrs_taken, 1);
    // An oversized datagram reads as 0 and makes shr_dgrecv replace its cell; the second call
    // shows that the new cell works.
    st().recvs = {{TBUFOVFLW, "", ""}};
    EXPECT_EQ(nb_dgrecv(0, fd, buf, sizeof buf, name), 0);
    EXPECT_EQ(nb_dgrecv(0, fd, buf, sizeof buf, name), 0); // TNODATA
    // The OEM receive turns the blanks after "*" into zero bytes, the form in which broadcasts are
    // sent.
    st().recvs = {{0, addr17(0, "*" + std::string(15, ' ')), "w"}};
    EXPECT_EQ(oemnbdgrecv(fd, buf, sizeof buf, name), 1);
    EXPECT_EQ(std::string(name, 16), "*" + std::string(15, '\0'));

    // OEM sends take pending unit-data errors first and report failures.
    st().looks = {T_UDERR, T_UDERR, T_DATA};
    st().uderrs_taken = 0;
    std::string d = name16("PEER", 0);
    char *dest = &d[0];
    // The send keeps taking unit-data errors until t_look shows something else, here T_DATA, so
    // two are taken.
    EXPECT_EQ(oemnbdgsend(0, fd, dest, (char *)"x", 1), 0);
    EXPECT_EQ(st().uderrs_taken, 2);
    EXPECT_EQ(st().sent.back().addr, addr17(0, name16("PEER", 0)));
    st().send_errs = {TFLOW, 0};
    EXPECT_EQ(oemnbdgsend(0, fd, dest, (char *)"x", 1), 0);
    // Unlike shr_dgsend, which drops such a datagram and returns 0, the OEM send gives -1 and
    // leaves the reason in nb_errno.
    st().send_errs = {TBADADDR};
    EXPECT_EQ(oemnbdgsend(0, fd, dest, (char *)"x", 1), -1);
    EXPECT_EQ(nb_errno, TBADADDR);
    t_close(fd);
}

// ---- Between processes, through nbprovd -------------------------------------------------------

// A process holding datagram names: it writes one byte to ready when they are open, then records
// "<source name>|<data>" lines of what arrives in its file until killed.
struct Holder {
    // -1 when there is no process to stop; TearDown kills only what is above 0.
    pid_t pid = -1;
    std::string file;
};

// The number beside each name is its kind: 2 opens a group, another value a unique name. Returns
// once the names are open or refused, so a test can send at once.
Holder start_holder(const std::string &tag, std::vector<std::pair<std::string, int>> names) {
    Holder h;
    h.file = ozktest::root_path("got." + tag);
    int p[2];
    if (pipe(p) != 0)
        return h;
    std::string file = h.file;
    h.pid = ozktest::start_child([=] {
        close(p[0]);
        std::vector<DgHandle *> hs;
        for (auto &n : names) {
            DgHandle *x = n.second == 2 ? Datagram_open_group(n.first.c_str(), 0x03, 2)
                                        : Datagram_open_unique(n.first.c_str(), 0x03, 2);
            // The refusal is told through the pipe, so the parent learns of it without waiting for
            // a timeout.
            if (!x) {
                char c = 'n';
                return write(p[1], &c, 1) == 1 ? 1 : 2;
            }
            hs.push_back(x);
        }
        char c = 'y';
        if (write(p[1], &c, 1) != 1)
            return 1;
        std::string log;
        for (;;) {
            // Built anew each round from the handles, so the set holds the endpoints that are open
            // now.
            std::vector<struct pollfd> pf;
            std::vector<int> nets;
            for (DgHandle *x : hs) {
                int pos = 0;
                while (DgPair *pr = Datagram_nfd(x, &pos)) {
                    pf.push_back({pr->fd, POLLIN, 0});
                    nets.push_back(pr->network);
                }
            }
            poll(pf.data(), pf.size(), -1);
            for (size_t i = 0; i < pf.size(); i++) {
                if (!(pf[i].revents & POLLIN))
                    continue;
                char buf[4096], from[16];
                int n = nb_dgrecv(nets[i], pf[i].fd, buf, sizeof buf, from);
                if (n <= 0)
                    continue;
                log += std::string(from, 16) + "|" + std::string(buf, n) + "\n";
                // The whole log is written each time, since got reads the file from its start.
                ozktest::write_file(file, log);
            }
        }
    });
    // The parent's copy of the write end must go first: if the child dies without a word, the read
    // then ends with 0 bytes instead of waiting forever.
    close(p[1]);
    char c = 0;
    if (read(p[0], &c, 1) != 1 || c != 'y') {
        ozktest::wait_child(h.pid);
        h.pid = -1;
    }
    close(p[0]);
    return h;
}

// What a holder got, waiting up to 3 s for at least want lines.
std::vector<std::string> got(const Holder &h, size_t want) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; i++) {
        lines.clear();
        std::string t = ozktest::read_file(h.file);
        size_t pos = 0, e;
        // Only lines closed by a newline count; a line still being written is left for the next
        // round. After the last round the caller gets what there is and must check the size.
        while ((e = t.find('\n', pos)) != std::string::npos) {
            lines.push_back(t.substr(pos, e - pos));
            pos = e + 1;
        }
        if (lines.size() >= want)
            break;
        usleep(10000);
    }
    return lines;
}

class DgBed : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        std::string why;
        ASSERT_TRUE(nbbed::start_bed(&why)) << why;
    }
    // Also runs after a skipped or failed SetUp, hence the second test for root. The holders go
    // before the daemon they are bound through.
    void TearDown() override {
        for (auto &h : holders)
            if (h.pid > 0) {
                kill(h.pid, SIGKILL);
                ozktest::wait_child(h.pid);
            }
        if (ozktest::is_root())
            nbbed::stop_nbprovd();
        if (HasFailure())
            fprintf(stderr, "nbprovd log:\n%s\n", nbbed::log_text().c_str());
    }
    Holder &hold(const std::string &tag, std::vector<std::pair<std::string, int>> names) {
        holders.push_back(start_holder(tag, names));
        return holders.back();
    }
    // A deque, because hold gives out references: adding a second holder to a vector could move
    // the first and leave its reference dangling.
    std::deque<Holder> holders;
};

TEST_F(DgBed, UniqueGroupAndBroadcastBetweenProcesses) {
    // RECVR is opened twice by one process, which is allowed and must not double what arrives:
    // four datagrams are meant for a, and two for b.
    Holder &a = hold("a", {{"RECVR", 1}, {"RECVR", 1}, {"GRP", 2}});
    Holder &b = hold("b", {{"OTHER", 1}, {"GRP", 2}});
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    // A unique name held by another process cannot be opened here.
    EXPECT_EQ(Datagram_open_unique("RECVR", 0x03, 2), nullptr);
    Datagram_set_nbname("SENDER");
    std::string from = name16("SENDER", 0);
    Datagram_send("RECVR", 0x03, "to-a", 4);
    std::string big(3000, 'q');
    Datagram_send("RECVR", 0x03, big.data(), (int)big.size());
    Datagram_send("GRP", 0x03, "to-grp", 6);
    Datagram_broadcast("to-all", 6);
    std::vector<std::string> ga = got(a, 4), gb = got(b, 2);
    ASSERT_EQ(ga.size(), 4u);
    EXPECT_EQ(ga[0], from + "|to-a");
    EXPECT_EQ(ga[1], from + "|" + std::string(2048, 'q'));
    EXPECT_EQ(ga[2], from + "|to-grp");
    // Only the part after the 16-byte source name is compared, because a broadcast comes from the
    // process's own name, which holds its pid, and not from SENDER.
    EXPECT_EQ(ga[3].substr(16), "|to-all");
    ASSERT_EQ(gb.size(), 2u);
    EXPECT_EQ(gb[0], from + "|to-grp");
    EXPECT_EQ(gb[1].substr(16), "|to-all");
    // Leaves time for a late duplicate; got then waits up to 3 s more for a fifth line that must
    // not come.
    usleep(200000);
    EXPECT_EQ(got(a, 5).size(), 4u); // the broadcast came once
}

TEST_F(DgBed, ServerNamesNeedPrivilege) {
    struct passwd *pw = getpwnam("nobody");
    if (!pw)
        GTEST_SKIP() << "needs the user nobody";
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // Cut to the 15 characters that come before the suffix byte.
    std::string node(u.nodename, strnlen(u.nodename, 15));
    uid_t uid = pw->pw_uid;
    // The child gives up root and must still be able to enter the test directory.
    chmod(ozktest::root().c_str(), 0755);
    pid_t c = ozktest::start_child([=] {
        // The exit code names the step that went wrong: 10 for setuid, 1 if the node's unique name
        // was granted, 2 if its 0x1C group was refused, 3 if an ordinary name was refused.
        if (setuid(uid) != 0)
            return 10;
        if (Datagram_open_unique(node.c_str(), 0, 2))
            return 1;
        if (!Datagram_open_group(node.c_str(), 0x1C, 2))
            return 2;
        return Datagram_open_unique("ANYUSER", 0, 2) ? 0 : 3;
    });
    EXPECT_EQ(ozktest::wait_child(c), 0);
    EXPECT_NE(nbbed::log_text().find("bind refused for credentials"), std::string::npos);
}

// ---- The name service ------------------------------------------------------------------------

bool have(const char *prog) {
    return access(prog, X_OK) == 0;
}

// Standard error is mixed into the result, so a failed expectation shows the tool's own message.
// The exit status is dropped.
std::string sh(const std::string &cmd) {
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    if (!f)
        return out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(DgBed, NmblookupAndNbtscanOnLoopback) {
    if (!have("/usr/bin/nmblookup"))
        GTEST_SKIP() << "needs nmblookup";
    ASSERT_NE(Datagram_open_unique("TESTSRV", 0x20, 2), nullptr);
    ASSERT_NE(Datagram_open_group("TESTGRP", 0x1C, 2), nullptr);
    // A query sent straight to the daemon's address with recursion desired; the name held in this
    // process must be answered, and one that nobody holds must not.
    std::string q = sh("nmblookup -U 127.0.0.1 --recursion 'TESTSRV#20'");
    EXPECT_TRUE(contains(q, "127.0.0.1 TESTSRV<20>")) << q;
    q = sh("nmblookup -U 127.0.0.1 --recursion 'NOTHELD#20'");
    EXPECT_FALSE(contains(q, "NOTHELD<20>")) << q;
    // Node status lists the names held, with the suffix in hex and groups marked as such.
    q = sh("nmblookup -A 127.0.0.1");
    EXPECT_TRUE(contains(q, "TESTSRV") && contains(q, "<20> -         B <ACTIVE>")) << q;
    EXPECT_TRUE(contains(q, "TESTGRP") && contains(q, "<1c> - <GROUP> B <ACTIVE>")) << q;
    if (have("/usr/bin/nbtscan")) {
        q = sh("nbtscan -v 127.0.0.1");
        EXPECT_TRUE(contains(q, "TESTSRV") && contains(q, "UNIQUE")) << q;
        EXPECT_TRUE(contains(q, "TESTGRP") && contains(q, "GROUP")) << q;
    }
}

// The bed with a peer host behind a veth pair; nbprovd answers for kLocal.
class PeerBed : public DgBed {
protected:
    void SetUp() override {
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        if (!have("/usr/bin/python3") || !have("/usr/bin/nsenter"))
            GTEST_SKIP() << "needs python3 and nsenter";
        // The base SetUp is not called, because the order differs: the namespace, then the veth
        // pair, then the daemon, which is given the address on that pair.
        ASSERT_TRUE(nbbed::enter_netns());
        ASSERT_TRUE(peer.start()) << "cannot make the veth pair";
        mkdir(ozktest::root_path("debug").c_str(), 0755);
        std::string err;
        ASSERT_EQ(nbbed::run_nbprovd({"-v", "-a", nbbed::kLocal}, &err), 0) << err;
    }
    void TearDown() override {
        // Killed and reaped first, then the daemon, and the peer's namespace last, as the served
        // processes live in it.
        for (pid_t p : serving) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        DgBed::TearDown();
        peer.stop();
    }
    std::string py(const std::string &args) {
        return peer.output(std::string("/usr/bin/python3 ") + NBTPEER + " " + args);
    }
    // The peer serves name (answers, defends, echoes sessions, logs datagrams) until killed.
    bool serve(const char *name, const char *sfx) {
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid_t pid = fork();
        if (pid == 0) {
            // The script's standard output becomes the pipe, through which it says "ready" once it
            // serves.
            dup2(p[1], 1);
            std::string h = std::to_string(peer.holder);
            // nsenter puts the script into the network namespace of the holder process, so its
            // packets cross the veth pair.
            execl("/usr/bin/nsenter", "nsenter", "-t", h.c_str(), "-n", "/usr/bin/python3", NBTPEER,
                  "serve", name, sfx, nbbed::kPeer, "600", peerlog().c_str(), nullptr);
            // Reached only if execl fails. _exit keeps the forked copy from running the test
            // program's exit handlers.
            _exit(127);
        }
        close(p[1]);
        // Noted before the answer is known, so TearDown also stops a script that did not get
        // ready.
        serving.push_back(pid);
        char buf[6] = {};
        bool ok = read(p[0], buf, 5) == 5 && strcmp(buf, "ready") == 0;
        close(p[0]);
        return ok;
    }
    std::string peerlog() { return ozktest::root_path("peer.log"); }
    // Waits up to 3 s for part in the peer's datagram log.
    bool peer_got(const std::string &part) {
        for (int i = 0; i < 300; i++) {
            if (contains(ozktest::read_file(peerlog()), part))
                return true;
            usleep(10000);
        }
        return false;
    }
    nbbed::PeerNs peer;
    std::vector<pid_t> serving;
};

TEST_F(PeerBed, QueriesNodeStatusAndDefence) {
    ASSERT_NE(Datagram_open_unique("TESTSRV", 0x20, 2), nullptr);
    ASSERT_NE(Datagram_open_group("TESTGRP", 0x1C, 2), nullptr);
    // nmblookup asks for suffix 00 when none is given, so the last query of this test needs this
    // name too.
    ASSERT_NE(Datagram_open_unique("TESTSRV", 0x00, 2), nullptr);
    const char *L = nbbed::kLocal, *P = nbbed::kPeer;
    struct Row {
        std::string args, want;
    } rows[] = {
        {std::string("query TESTSRV 20 ") + L, "TESTSRV<20> 10.77.0.1 0\n"},
        {std::string("query TESTGRP 1c ") + nbbed::kBroadcast + " 1", "TESTGRP<1c> 10.77.0.1 1\n"},
        {std::string("query NOTHELD 20 ") + L, "none\n"},
        {std::string("query *SMBSERVER 20 ") + L, "none\n"},
        {std::string("status ") + L, "TESTGRP<1c> G;TESTSRV<00> U;TESTSRV<20> U\n"},
        {std::string("register TESTSRV 20 0 ") + L + " " + P, "rcode 6\n"},
        {std::string("register TESTGRP 1c 1 ") + L + " " + P, "none\n"},
        {std::string("register TESTGRP 1c 0 ") + L + " " + P, "rcode 6\n"},
        {std::string("register OTHER 20 0 ") + L + " " + P, "none\n"},
        {std::string("query TESTSRV 20 ") + L, "TESTSRV<20> 10.77.0.1 0\n"},
    };
    // A claim on a held unique name, or a unique claim on a held group, is refused with rcode 6,
    // the code for an active name. Joining the group or claiming a name not held gets no answer.
    // The last row repeats the first to show that the claims changed nothing.
    for (auto &r : rows)
        EXPECT_EQ(py(r.args), r.want) << r.args;
    std::string log = nbbed::log_text();
    EXPECT_TRUE(contains(log, "TESTSRV<20> claimed by 10.77.0.2, kept")) << log;
    EXPECT_TRUE(contains(log, "TESTGRP<1c> claimed by 10.77.0.2, kept")) << log;
    if (have("/usr/bin/nmblookup")) {
        std::string q = peer.output(std::string("nmblookup -B ") + nbbed::kBroadcast + " TESTSRV");
        EXPECT_TRUE(contains(q, "10.77.0.1 TESTSRV<00>")) << q;
    }
}

TEST_F(PeerBed, DefendedNamesFailAndCallsFindThePeerByName) {
    ASSERT_TRUE(serve("PEERSRV", "20"));
    // The daemon asks the network before granting a name, and the peer's defence makes the open
    // fail.
    EXPECT_EQ(Datagram_open_unique("PEERSRV", 0x20, 2), nullptr);
    EXPECT_TRUE(contains(nbbed::log_text(), "PEERSRV<20> refused: defended by 10.77.0.2"));
    // No nbhosts: the name is found by a broadcast query.
    std::string n = name16("PEERSRV");
    int net = -2;
    int fd = nb_connect(&n[0], &net, 0, nullptr);
    ASSERT_GE(fd, 0) << nb_errno;
    ASSERT_EQ(nb_send(net, fd, (char *)"hello", 5, 0), 5);
    char buf[16];
    int flags = 0;
    // The peer sends back what it gets, so the same 5 bytes prove that the session works both
    // ways.
    ASSERT_EQ(nb_recv(net, fd, buf, sizeof buf, &flags), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    nb_close(net, fd);
}

TEST_F(PeerBed, DatagramsBothWays) {
    ASSERT_TRUE(serve("PEERSRV", "20"));
    Holder &h = hold("h", {{"RECVR", 1}, {"GRP", 2}});
    ASSERT_GT(h.pid, 0);
    std::string capture = ozktest::root_path("cap.pcap");
    pid_t tshark = -1;
    if (have("/usr/bin/tshark")) {
        tshark = fork();
        std::string out = ozktest::root_path("tshark.out");
        if (tshark == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl("/usr/bin/tshark", "tshark", "-q", "-i", "nbv0", "-w", capture.c_str(), "-f",
                  "udp", nullptr);
            _exit(127);
        }
        // tshark reports the interface once it captures; a loaded machine starts it slowly.
        for (int i = 0; i < 300 && ozktest::read_file(out).find("Capturing") == std::string::npos;
             i++)
            usleep(100000);
    }
    const char *L = nbbed::kLocal, *P = nbbed::kPeer;
    std::string tail = std::string(" ") + L + " " + P;
    // The first argument is the datagram type in hex: 10 direct unique, 11 direct group, 12
    // broadcast.
    EXPECT_EQ(py("dgsend 10 PEER RECVR 03 u1" + tail), "sent\n");
    EXPECT_EQ(py("dgsend 11 PEER GRP 03 g1" + tail), "sent\n");
    EXPECT_EQ(py("dgsend 12 PEER '*' 00 b1" + tail), "sent\n");
    EXPECT_EQ(py("dgsend 10 PEER NOBODY 03 n1" + tail), "sent\n");
    std::vector<std::string> g = got(h, 3);
    std::string from = name16("PEER", 0);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0], from + "|u1");
    EXPECT_EQ(g[1], from + "|g1");
    EXPECT_EQ(g[2], from + "|b1");
    // The answer to the datagram for NOBODY: type 13 is a datagram error, and code 82 says that
    // the destination name is not present.
    EXPECT_TRUE(peer_got("13 code 82"));

    Datagram_set_nbname("LOCALSND");
    Datagram_send("PEERSRV", 0x20, "x1", 2);
    Datagram_send("GRP", 0x03, "g2", 2);
    Datagram_broadcast("b2", 2);
    // The log shows the data in hex: 7831 is "x1", 6732 is "g2" and 6232 is "b2".
    EXPECT_TRUE(peer_got("10 LOCALSND<00> PEERSRV<20> 7831"));
    EXPECT_TRUE(peer_got("11 LOCALSND<00> GRP<03> 6732"));
    EXPECT_TRUE(peer_got(" *<00> 6232")); // from the process's own name
    // The group datagram and the broadcast also reach the local holder, which makes five lines; x1
    // was for the peer alone.
    g = got(h, 5);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[3], name16("LOCALSND", 0) + "|g2");
    EXPECT_EQ(g[4].substr(16), "|b2");
    if (tshark > 0) {
        // Time for the last packets to reach the capture; SIGINT then lets tshark finish its file,
        // which SIGKILL would not.
        usleep(500000);
        kill(tshark, SIGINT);
        waitpid(tshark, nullptr, 0);
        std::string dec = sh("tshark -r " + capture + " -Y 'nbdgm || nbns' -V");
        // An independent decoder reads the packets of both sides, so a wrong length or offset
        // would show here even if the peer script accepted it.
        EXPECT_FALSE(contains(dec, "Malformed")) << dec;
        EXPECT_TRUE(contains(dec, "Direct_unique datagram")) << dec;
        EXPECT_TRUE(contains(dec, "Direct_group datagram")) << dec;
        EXPECT_TRUE(contains(dec, "Broadcast datagram")) << dec;
        EXPECT_TRUE(contains(dec, "Message is a response")) << dec;
    }
}

TEST_F(PeerBed, HostilePacketsAreDroppedAndQueriesStillAnswered) {
    ASSERT_NE(Datagram_open_unique("TESTSRV", 0x20, 2), nullptr);
    std::string out =
        py(std::string("hostile ") + nbbed::kLocal + " " + nbbed::kPeer + " TESTSRV 20");
    EXPECT_FALSE(contains(out, "none")) << out;
    EXPECT_TRUE(contains(out, "21:ok")) << out;
    // Signal 0 is not delivered; it only tells whether the daemon is still there.
    EXPECT_EQ(kill(nbbed::daemon_pid(), 0), 0);
    EXPECT_EQ(py(std::string("query TESTSRV 20 ") + nbbed::kLocal), "TESTSRV<20> 10.77.0.1 0\n");
    // The name stayed ours.
    EXPECT_EQ(Datagram_open_unique("TESTSRV", 0x20, 2) != nullptr, true);
}

} // namespace
