// rpctestsrv -X for the client stub tests: one interface description's server stubs with
// scripted managers on loopback TCP, which the stubs of that interface reach through
// netstub_test_binding while the fixture lives.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "netstub/netstub.h"

namespace {

// rpctestsrv -X IF SCRIPT on a port of the system's choice, bound to the interface's stubs for
// the fixture's life.
struct FakeServer {
    FakeServer(const char *iface, const char *script) : iface_(iface) {
        char path[] = "/tmp/netstub_fakeXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return;
        script_ = path;
        FILE *f = fdopen(fd, "w");
        fputs(script, f);
        fclose(f);
        int fds[2];
        if (pipe(fds))
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies leaves no server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(RPCTESTSRV, "rpctestsrv", "-t", "0", "-X", iface, path, (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        int port = 0;
        std::string line;
        while (next(&line))
            if (sscanf(line.c_str(), "listening %d", &port) == 1)
                break;
        if (port) {
            binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]";
            netstub_test_binding(iface, binding.c_str());
        }
        ready = port != 0;
    }
    ~FakeServer() {
        netstub_test_binding(iface_, nullptr);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_)
            fclose(out_);
        if (!script_.empty())
            unlink(script_.c_str());
    }
    // The server's next line ("call N" for a scripted opnum that was reached).
    bool next(std::string *line) {
        // A request line can be longer than any fixed buffer: read it whole.
        char buf[256];
        line->clear();
        while (out_ && fgets(buf, sizeof buf, out_)) {
            *line += buf;
            if (line->back() == '\n')
                break;
        }
        if (line->empty())
            return false;
        while (!line->empty() && line->back() == '\n')
            line->pop_back();
        return true;
    }
    // The next "call N" line; the request lines before it are kept by opnum.
    std::string call() {
        std::string line;
        while (next(&line)) {
            unsigned op = 0;
            int at = 0;
            if (sscanf(line.c_str(), "request %u %n", &op, &at) == 1 && at)
                requests[op] = line.substr(at);
            else
                return line;
        }
        return "end of output";
    }
    std::map<unsigned, std::string> requests; // the request bodies of "reply" opnums, in hex
    std::string binding;                      // the server's TCP string binding
    bool ready = false;

private:
    const char *iface_;
    std::string script_;
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
};

} // namespace
