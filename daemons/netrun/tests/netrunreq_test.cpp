// ozk.netrun's request handling: the run request's layout and its bad forms, the command line
// (".exe", refused names, arguments that a shell would have run), the working directory below a
// share ("." and ".." refused), the lookup in the run path, line ends, signal codes, and a child
// started as the run account with its own groups and no shell.
#include "netrunreq.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

// A run request: header, type 5, the words at 15, 19, 25 and 27, then the texts at 29.
std::string request(const std::string &cmd, const char *args, const std::string &share,
                    const std::string &path) {
    std::string m((const char *)netrun_signature, 8);
    m += (char)NETRUN_REQUEST;
    m.resize(29, '\0');
    put16(m, 15, args != nullptr ? 2 : 1);
    put16(m, 19, (uint16_t)(m.size() - 9));
    m += cmd + std::string(1, '\0');
    if (args != nullptr)
        m += std::string(args) + std::string(1, '\0');
    put16(m, 25, (uint16_t)(m.size() - 9));
    m += share + std::string(1, '\0');
    put16(m, 27, (uint16_t)(m.size() - 9));
    m += path + std::string(1, '\0');
    return m;
}

int parse(const std::string &m, NetrunRequest *r) {
    return netrun_parse((const unsigned char *)m.data(), (int)m.size(), r);
}

TEST(NetrunRequest, Layout) {
    NetrunRequest r;
    ASSERT_EQ(0, parse(request("word.exe", "a b", "PUBLIC", "sub\\dir"), &r));
    EXPECT_EQ("word.exe", r.command);
    EXPECT_TRUE(r.has_arguments);
    EXPECT_EQ("a b", r.arguments);
    EXPECT_EQ("PUBLIC", r.share);
    EXPECT_EQ("sub\\dir", r.path);
    ASSERT_EQ(0, parse(request("date", nullptr, "PUBLIC", ""), &r));
    EXPECT_FALSE(r.has_arguments);
    EXPECT_TRUE(netrun_header_ok((const unsigned char *)request("x", nullptr, "S", "").data(), 29));

    std::string good = request("date", "-u", "PUBLIC", "");
    std::string far = good, unterminated = good, noargs = good, hdr = good;
    put16(far, 25, 2000);                         // the share's position outside
    unterminated.resize(unterminated.size() - 1); // the path not ended inside
    noargs = request("date", nullptr, "", "");
    put16(noargs, 15, 2); // arguments declared, "" is the share
    noargs.resize(noargs.size() - 2);
    hdr[7] = 2; // version 2
    struct Row {
        const char *what;
        std::string msg;
    } bad[] = {
        {"shorter than the words", good.substr(0, 28)},
        {"position outside", far},
        {"text not terminated", unterminated},
        {"arguments outside", noargs},
    };
    for (const Row &b : bad)
        EXPECT_EQ(NETRUN_EBADREQ, parse(b.msg, &r)) << b.what;
    EXPECT_FALSE(netrun_header_ok((const unsigned char *)hdr.data(), (int)hdr.size()));
    EXPECT_FALSE(netrun_header_ok((const unsigned char *)good.data(), 8));
}

TEST(NetrunRequest, CommandLine) {
    struct Row {
        const char *name;
        const char *args;
        int err;
        const char *line;
        std::vector<std::string> argv;
    } rows[] = {
        {"word.exe", nullptr, 0, "word    ", {"word"}},
        {"WORD.EXE", nullptr, 0, "WORD.EXE", {"WORD.EXE"}},
        {"word.exe.bak", nullptr, 0, "word    .bak", {"word", ".bak"}},
        {"my-tool_2", "-x  y", 0, "my-tool_2 -x  y", {"my-tool_2", "-x", "y"}},
        // What a shell would have run stays arguments.
        {"echo", "; id > /tmp/x", 0, "echo ; id > /tmp/x", {"echo", ";", "id", ">", "/tmp/x"}},
        {"echo",
         "$(id) `id` | id",
         0,
         "echo $(id) `id` | id",
         {"echo", "$(id)", "`id`", "|", "id"}},
        {"a;b", nullptr, NETRUN_EACCESS, nullptr, {}},
        {"bin/sh", nullptr, NETRUN_EACCESS, nullptr, {}},
        {"/bin/sh", nullptr, NETRUN_EACCESS, nullptr, {}},
        {"..", nullptr, 0, "..", {".."}}, // a name, found only as a file in the run path
        {"a b", nullptr, NETRUN_EACCESS, nullptr, {}},
        {"$(id)", nullptr, NETRUN_EACCESS, nullptr, {}},
        {"", nullptr, NETRUN_EACCESS, nullptr, {}},
    };
    for (const Row &r : rows) {
        NetrunRequest q;
        q.command = r.name;
        q.has_arguments = r.args != nullptr;
        q.arguments = r.args != nullptr ? r.args : "";
        std::string line;
        EXPECT_EQ(r.err, netrun_cmdline(q, &line)) << r.name;
        if (r.err != 0)
            continue;
        EXPECT_EQ(r.line, line) << r.name;
        EXPECT_EQ(r.argv, netrun_argv(line)) << r.name;
    }
}

TEST(NetrunRequest, WorkingDirectory) {
    struct Row {
        const char *share, *below;
        int err;
        const char *dir;
    } rows[] = {
        {"C:\\SHARES\\PUB", "", 0, "/SHARES/PUB"},
        {"c:\\shares\\pub", "sub\\dir", 0, "/shares/pub/sub/dir"},
        {"/srv/pub", "a..b\\.x", 0, "/srv/pub/a..b/.x"},
        {"C:\\SHARES\\PUB", "..\\..\\etc", NETRUN_EACCESS, nullptr},
        {"C:\\SHARES\\PUB", "sub\\..", NETRUN_EACCESS, nullptr},
        {"C:\\SHARES\\PUB", "sub/../../etc", NETRUN_EACCESS, nullptr},
        {"C:\\SHARES\\PUB", ".\\sub", NETRUN_EACCESS, nullptr},
    };
    for (const Row &r : rows) {
        std::string dir;
        EXPECT_EQ(r.err, netrun_workdir(r.share, r.below, &dir)) << r.below;
        if (r.err == 0) {
            EXPECT_EQ(r.dir, dir) << r.below;
        }
    }
}

TEST(NetrunRequest, LookupInRunPath) {
    std::string a = ozktest::fresh_dir("runa"), b = ozktest::fresh_dir("runb");
    ASSERT_TRUE(ozktest::write_file(a + "/plain", "x", 0644));
    ASSERT_TRUE(ozktest::write_file(b + "/plain", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(ozktest::write_file(b + "/tool", "#!/bin/sh\n", 0755));
    ASSERT_EQ(0, mkdir((a + "/dir").c_str(), 0755));
    std::string rp = a + ":relative:" + b;
    EXPECT_EQ(b + "/plain", netrun_lookup(rp, "plain")); // the first one may not be run
    EXPECT_EQ(b + "/tool", netrun_lookup(rp, "tool"));
    EXPECT_EQ("", netrun_lookup(rp, "dir"));
    EXPECT_EQ("", netrun_lookup(rp, "sh")); // not in the run path
    EXPECT_EQ("", netrun_lookup("", "sh"));
}

TEST(NetrunRequest, LineEndsAndSignals) {
    EXPECT_EQ("a\r\nb", netrun_crlf("a\nb", 3));
    EXPECT_EQ("\r\n\r\n", netrun_crlf("\n\n", 2));
    EXPECT_EQ("ab\n", netrun_nocr("a\rb\r\n", 5));
    const int sigs[][2] = {{0, 0},       {1, SIGINT},  {2, SIGPIPE}, {3, SIGKILL}, {4, SIGINT},
                           {5, SIGUSR1}, {6, SIGUSR1}, {7, SIGUSR1}, {8, 0},       {65535, 0}};
    for (const auto &s : sigs)
        EXPECT_EQ(s[1], netrun_signal((uint16_t)s[0])) << s[0];
}

// Runs a child as user with argv; its standard output and exit code.
std::string run_child(const char *user, const std::string &program,
                      const std::vector<std::string> &argv, const std::string &dir, int *code) {
    struct passwd *pw = getpwnam(user);
    int in[2], out[2];
    if (pw == nullptr || pipe(in) != 0 || pipe(out) != 0)
        return "";
    NetrunChild c;
    c.in = in[0];
    c.out = out[1];
    c.err = out[1];
    c.user = user;
    c.uid = pw->pw_uid;
    c.gid = pw->pw_gid;
    c.program = program;
    c.argv = argv;
    c.dir = dir;
    c.env = netrun_env(dir, user, "100", "UTC", "/bin:/usr/bin");
    pid_t pid = fork();
    if (pid == 0)
        netrun_child(c);
    close(in[0]);
    close(in[1]);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    *code = ozktest::exit_code(st);
    return text;
}

TEST(NetrunChild, OwnGroupsNoShell) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lanman");
    // A directory the account may enter (the test root is root's alone).
    char tmpl[] = "/tmp/netrunXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    chmod(dir.c_str(), 0777); // a shell run as the account could write here
    int code = -1;
    std::string groups = run_child("lanman", "/usr/bin/id", {"id", "-G"}, dir, &code);
    EXPECT_EQ(0, code);
    std::istringstream in(groups);
    struct passwd *pw = getpwnam("lanman");
    bool own = false;
    for (std::string g; in >> g;) {
        EXPECT_NE("0", g) << groups; // none of root's groups
        own = own || g == std::to_string(pw->pw_gid);
    }
    EXPECT_TRUE(own) << groups;
    EXPECT_EQ(std::to_string(pw->pw_uid) + "\n",
              run_child("lanman", "/usr/bin/id", {"id", "-u"}, dir, &code));
    EXPECT_EQ(dir + "\n", run_child("lanman", "/bin/pwd", {"pwd"}, dir, &code));

    // The arguments a shell would have run reach the program as text; nothing is created.
    std::string made = dir + "/x";
    unlink(made.c_str());
    std::string line;
    NetrunRequest q;
    q.command = "echo";
    q.has_arguments = true;
    q.arguments = "; id > " + made;
    ASSERT_EQ(0, netrun_cmdline(q, &line));
    EXPECT_EQ("; id > " + made + "\n",
              run_child("lanman", "/bin/echo", netrun_argv(line), dir, &code));
    EXPECT_FALSE(ozktest::file_exists(made));

    // A directory that does not exist in either case: 252, nothing run.
    run_child("lanman", "/bin/pwd", {"pwd"}, dir + "/MISSING", &code);
    EXPECT_EQ(252, code);
    // An account whose ids are unknown runs nothing.
    NetrunChild c;
    c.user = "lanman";
    c.program = "/bin/true";
    c.argv = {"true"};
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    c.in = c.out = c.err = fds[1];
    pid_t pid = fork();
    if (pid == 0)
        netrun_child(c);
    close(fds[0]);
    close(fds[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(254, ozktest::exit_code(st));
    ozktest::remove_tree(dir);
}

} // namespace
