// net's figures. BM_Helpmsg runs `net helpmsg 2182` in a private installation root (the copy of
// the build tree's message libraries); BM_True runs /bin/true the same way, its baseline.
// BM_ParseAll parses every line of the grammar's table of command lines, the action reported
// instead of run; BM_LexAll only lexes the same words, its baseline.
#include "net/netcmd.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char *const LINES[] = {"access",
                             "accounts /SYNCH",
                             "admin \\\\srv /c net user",
                             "auditing",
                             "browser",
                             "computer \\\\pc /ADD",
                             "config server",
                             "continue server",
                             "device",
                             "file 12 /CLOSE",
                             "group staff fred /ADD",
                             "help user",
                             "helpmsg 2182",
                             "localgroup admins /ADD",
                             "logoff",
                             "logon fred pw",
                             "password fred old new",
                             "pause print",
                             "perms",
                             "print 7 /DELETE",
                             "send fred hello",
                             "session \\\\pc /DELETE",
                             "share data /REMARK:x",
                             "sid /NAME:fred",
                             "start server fred",
                             "stats server /CLEAR",
                             "status",
                             "stop alerter",
                             "time /DOMAIN",
                             "trust dom /ADD",
                             "user fred /delete /add",
                             "user fred pw /ADD",
                             "version",
                             "view \\\\srv",
                             "xyz",
                             "start a b",
                             "",
                             "/monochrome"};

std::vector<std::vector<std::string>> lines() {
    std::vector<std::vector<std::string>> out;
    for (const char *l : LINES) {
        std::istringstream in(l);
        std::vector<std::string> w = {"net"};
        for (std::string s; in >> s;)
            w.push_back(s);
        out.push_back(w);
    }
    return out;
}

void report(int, char **) {
    throw NetExit{0};
}

// Sets the words of one command line as the front end splits them.
void split(std::vector<std::string> &words, std::vector<char *> &argv) {
    argv.clear();
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    net_split_args((int)words.size(), argv.data());
    Recursive = 1;
}

void BM_ParseAll(benchmark::State &state) {
    Ini_kadd(INI_LISTENNAME, "SRV");
    xxaction_hook = report;
    auto all = lines();
    std::vector<char *> argv;
    for (auto _ : state) {
        for (auto &w : all) {
            auto copy = w;
            split(copy, argv);
            try {
                os2cmd();
            } catch (NetExit &) {
            }
        }
    }
    state.counters["lines"] = (double)all.size();
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_ParseAll);

void BM_LexAll(benchmark::State &state) {
    auto all = lines();
    std::vector<char *> argv;
    for (auto _ : state) {
        for (auto &w : all) {
            auto copy = w;
            split(copy, argv);
            TokRec r;
            while (lexor(&r) != -1)
                benchmark::DoNotOptimize(r.token);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_LexAll);

std::string root() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/netbench.XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cmd = "cp -r '" NET_MSGDATA "'/. '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            abort();
    }
    return dir;
}

void run(benchmark::State &state, std::vector<const char *> argv) {
    std::string r = "OZK_ROOT=" + root();
    std::vector<char *> env;
    env.push_back(r.data());
    char q[] = "QVNETHLP=1";
    env.push_back(q);
    env.push_back(nullptr);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, (char *const *)argv.data(), env.data()))
            abort();
        int st;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            state.SkipWithError("the command failed");
    }
    posix_spawn_file_actions_destroy(&fa);
}

void BM_Helpmsg(benchmark::State &state) {
    run(state, {NET_PROGRAM, "helpmsg", "2182"});
}
BENCHMARK(BM_Helpmsg)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_True(benchmark::State &state) {
    run(state, {"/bin/true"});
}
BENCHMARK(BM_True)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
