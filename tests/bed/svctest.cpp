// A service for the service-control tests (not installed): started from the service directory
// under the name of its [services] key (the file name, upper case), it leaves its starter,
// reports install pending and then installed with its process id through NetServiceStatus,
// and appends the name of every signal it receives to $OZK_ROOT/svctest.<name>.log: SIGSYS
// pauses it, SIGUSR2 continues it, SIGTERM stops it. A file $OZK_ROOT/svctest.<name>.word holding
// a status word in hex (e.g. 0x23, which may be paused but not stopped) replaces the installed
// word it reports. A file $OZK_ROOT/svctest.<name>.plan replaces the start-up reports: each line
// "STATUS CODE MS" (hex, hex, decimal) is reported and followed by a pause of MS milliseconds;
// a plan whose last status is not installed leaves the service in that state (uninstalled: the
// process ends). With $OZK_ROOT/svctest.<name>.nopause, SIGSYS reports pause pending and never
// paused.
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/annc.h"

namespace {

constexpr int kInstalled = 0x33; // installed, may be stopped and paused

int installed_word(const std::string &file) {
    FILE *f = fopen(file.c_str(), "r");
    if (!f)
        return kInstalled;
    unsigned word = 0;
    bool ok = fscanf(f, "%x", &word) == 1 && word <= 0xFFFF;
    fclose(f);
    return ok ? int(word) : kInstalled;
}

struct Step {
    unsigned status, code;
    unsigned ms;
};

// The plan's steps; empty when there is no plan file or a line is not understood.
std::vector<Step> read_plan(const std::string &file) {
    std::vector<Step> steps;
    FILE *f = fopen(file.c_str(), "r");
    if (!f)
        return steps;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        Step st{};
        if (sscanf(line, "%x %x %u", &st.status, &st.code, &st.ms) != 3 || st.status > 0xFFFF) {
            steps.clear();
            break;
        }
        steps.push_back(st);
    }
    fclose(f);
    return steps;
}

void report(const std::string &name, int status, uint32_t pid, uint32_t code = 0) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, name.c_str(), status, code, pid, "svctest");
    NetServiceStatus(rec, SVCSTATUS_SIZE);
}

void log_signal(const std::string &file, int sig) {
    FILE *f = fopen(file.c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%s\n", sig == SIGSYS ? "SIGSYS" : sig == SIGUSR2 ? "SIGUSR2" : "SIGTERM");
    fclose(f);
}

} // namespace

int main(int, char **argv) {
    const char *base = strrchr(argv[0], '/');
    std::string name = base ? base + 1 : argv[0];
    for (char &c : name)
        c = char(toupper(static_cast<unsigned char>(c)));
    name = name.substr(0, 15);
    const char *root = getenv("OZK_ROOT");
    std::string lower = name;
    for (char &c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    std::string base_path =
        std::string(root && *root ? root : "/var/opt/lanman") + "/svctest." + lower;
    std::string logfile = base_path + ".log";
    const int installed = installed_word(base_path + ".word");
    const int paused = installed | 0xC;
    const std::vector<Step> plan = read_plan(base_path + ".plan");
    const bool nopause = access((base_path + ".nopause").c_str(), F_OK) == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSYS);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // The starter waits for its command to end: the service goes on in a child of its own.
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child > 0)
        return 0;
    setsid();
    if (plan.empty()) {
        report(name, 0x31, 0);
        report(name, installed, uint32_t(getpid()));
    }
    for (const Step &st : plan) {
        report(name, int(st.status), uint32_t(getpid()), st.code);
        if (st.ms)
            usleep(st.ms * 1000u);
        if ((st.status & 3) == 0)
            return 0;
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        log_signal(logfile, sig);
        if (sig == SIGSYS) {
            report(name, nopause ? (installed & ~0xC) | 0x8 : paused, uint32_t(getpid()));
        } else if (sig == SIGUSR2) {
            report(name, installed, uint32_t(getpid()));
        } else {
            report(name, 0x30, 0);
            return 0;
        }
    }
}
