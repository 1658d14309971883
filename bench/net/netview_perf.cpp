// net file over 5,000 open files and net view over 500 servers, against the scripted Net API of
// net's unit tests (no server, no network): the handlers' own cost of sorting, shortening and
// printing. One plain program, never registered with CTest:
//
//     build/rel/bench/net/netview_perf [rounds]
//
// Rows, each the median wall time of ROUNDS runs (9 by default) with standard output on
// /dev/null:
// - the handler over N entries, its Net API calls in one run;
// - the baseline in the same run: the same N lines formatted and written alone (no list, no
//   sort, no path shortening), and the handler's time as a ratio to it;
// - the handler over 4N entries against N: about 4 when the cost grows linearly, 4.6 at n log n.
#include "netfake.h"

#include "net/handlers.h"

#include "core/netapi.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct FileRec {
    uint32_t fi3_id, fi3_permissions, fi3_num_locks;
    char *fi3_pathname, *fi3_username;
};

std::deque<std::string> texts;
std::vector<FileRec> files;
std::vector<server_info_1> servers;
unsigned api_calls;

char *keep(std::string s) {
    texts.push_back(std::move(s));
    return texts.back().data();
}

void make_files(unsigned n) {
    files.clear();
    for (unsigned i = 0; i < n; ++i) {
        char path[160], user[32];
        snprintf(path, sizeof path,
                 "C:\\shares\\disk\\projects\\dept%03u\\reports\\q%u\\file%05u.txt", i % 97, i % 4,
                 i);
        snprintf(user, sizeof user, "user%04u", i % 300);
        files.push_back({4u * i + 1, 0x3, i % 3, keep(path), keep(user)});
    }
}

void make_servers(unsigned n) {
    servers.clear();
    std::mt19937 rng(81);
    std::vector<unsigned> order(n);
    for (unsigned i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (unsigned i : order) {
        server_info_1 s = {};
        snprintf(s.sv1_name, sizeof s.sv1_name, i % 2 ? "srv%05u" : "SRV%05u", i);
        s.sv1_version_major = 4;
        s.sv1_type = 3;
        s.sv1_comment = keep("the server of department " + std::to_string(i % 97));
        servers.push_back(s);
    }
}

uint32_t f_free(void *) {
    ++api_calls;
    return 0;
}

uint32_t f_file_enum(const char *, const char *, const char *, uint32_t, void **buf, uint32_t,
                     uint32_t *read, uint32_t *total, uint32_t *) {
    ++api_calls;
    *buf = files.data();
    *read = *total = (uint32_t)files.size();
    return 0;
}

unsigned f_server_enum(const char *, unsigned, char *buf, unsigned buflen, uint16_t *read,
                       uint16_t *total) {
    ++api_calls;
    const size_t n = std::min(servers.size(), buflen / sizeof(server_info_1));
    memcpy(buf, servers.data(), n * sizeof(server_info_1));
    *read = *total = (uint16_t)n;
    return 0;
}

// The median of rounds runs of fn in seconds, standard output on /dev/null.
double median_seconds(unsigned rounds, const std::function<void()> &fn) {
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    std::vector<double> t;
    for (unsigned r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        net_status(fn);
        fflush(stdout);
        t.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    dup2(saved, 1);
    close(saved);
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void file_lines() {
    for (const FileRec &f : files)
        printf("%-10u %-40.40s%-20.20s  %-6u\n", (unsigned)f.fi3_id, f.fi3_pathname, f.fi3_username,
               (unsigned)f.fi3_num_locks);
}

void server_lines() {
    for (const server_info_1 &s : servers)
        printf("\\\\%-20.20s %s\n", s.sv1_name, s.sv1_comment);
}

void row(const char *what, unsigned n, unsigned rounds, const std::function<void(unsigned)> &make,
         const std::function<void()> &handler, const std::function<void()> &baseline) {
    make(n);
    api_calls = 0;
    median_seconds(1, handler);
    const unsigned calls = api_calls;
    const double t = median_seconds(rounds, handler);
    const double base = median_seconds(rounds, baseline);
    make(4 * n);
    const double t4 = median_seconds(rounds, handler);
    printf("%-10s %6u entries  %8.3f ms  %u Net API calls  baseline %8.3f ms  ratio %5.2f  "
           "4x entries %8.3f ms (x%.2f)\n",
           what, n, t * 1e3, calls, base * 1e3, t / base, t4 * 1e3, t4 / t);
}

} // namespace

int main(int argc, char **argv) {
    const unsigned rounds = argc > 1 ? (unsigned)atoi(argv[1]) : 9;
    net_test_setup();
    fake.wk_user = "ADMIN"; // logged on: no logon is tried
    net_api->NetApiBufferFree = f_free;
    net_api->NetFileEnum32 = f_file_enum;
    net_api->NetServerEnum = f_server_enum;
    net_msg_hook = nullptr;
    row(
        "net file", 5000, rounds, make_files, [] { files_display(nullptr); }, file_lines);
    row(
        "net view", 500, rounds, make_servers, [] { view_display(nullptr); }, server_lines);
    return 0;
}
