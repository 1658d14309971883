// nmpsrv: a pipe server for the end-to-end scripts built on the named-pipe calls. It makes its
// instances through ozk.ctrl's broker and serves one client at a time on each, one line of
// standard output per event:
//   listening            every instance made and waiting for a client
//   connected H user=U wksta=W ses1=N ses2=N
//   message H n=N        (and what the mode does with it)
//   disconnected H       the instance listens again
//   error CALL rc=N
// Lines on standard input: "disconnect" drops every client and listens again; "mode M" changes
// the mode; "quit" (or the end of the input) ends the program.
//
//   nmpsrv NAME [-o OPENMODE] [-p PIPEMODE] [-n INSTANCES] [-m echo|hold|hangup] [-q]
//
// echo sends every message back; hold keeps the client without reading; hangup disconnects the
// client after its first message; -q leaves out the message lines. A pipe mode without 0x8000 makes
// one blocking instance. Exit status: 0, 2 usage, 3 make refused, 4 connect refused.
#include "core/nmpipe.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum Mode { ECHO, HOLD, HANGUP };

bool quiet = false; // no message lines

struct Inst {
    uint16_t h;
    bool connected;
};

std::string info(uint16_t h) {
    alignas(8) unsigned char b[512];
    uint16_t need = 0;
    uint16_t rc = NetHandleGetInfo(h, 3, b, sizeof b, &need);
    if (rc)
        return "info=" + std::to_string(rc);
    handle_info_3 r;
    memcpy(&r, b, sizeof r);
    char t[160];
    snprintf(t, sizeof t, "user=%s wksta=%s ses1=%u ses2=%u", r.hdli3_username, r.hdli3_wksta,
             r.hdli3_sesval1, r.hdli3_sesval2);
    return t;
}

// Listens again after a client: disconnect, then connect (233 while none is there).
bool relisten(Inst &in, bool nowait) {
    in.connected = false;
    uint16_t rc = DosDisConnectNmPipe(in.h);
    if (rc) {
        printf("error disconnect rc=%u\n", rc);
        return false;
    }
    printf("disconnected %u\n", in.h);
    if (!nowait)
        return true;
    rc = DosConnectNmPipe(in.h);
    if (rc != 233 && rc != 0) {
        printf("error connect rc=%u\n", rc);
        return false;
    }
    return true;
}

void connected(Inst &in) {
    if (!in.connected) {
        in.connected = true;
        printf("connected %u %s\n", in.h, info(in.h).c_str());
    }
}

// Serves what one instance has; false when the instance is lost.
bool serve(Inst &in, Mode mode, bool nowait, std::vector<unsigned char> &buf, short revents) {
    if (mode == HOLD && in.connected)
        return (revents & POLLHUP) ? relisten(in, nowait) : true;
    uint16_t n = 0;
    uint16_t rc = DosRead(in.h, buf.data(), uint16_t(buf.size()), &n);
    if (rc == 232) {
        // The read completed the connection but nothing has come yet.
        uint16_t nr = 0, avail[2], st = 0;
        if (DosPeekNmPipe(in.h, nullptr, 0, &nr, avail, &st) == 0 && st == 3)
            connected(in);
        return true;
    }
    if (rc == 233 && nowait)
        return true;
    if (rc == 109)
        return relisten(in, nowait);
    if (rc && rc != 234) {
        printf("error read rc=%u\n", rc);
        return false;
    }
    connected(in);
    if (n == 0 && rc == 0)
        return true;
    if (!quiet)
        printf("message %u n=%u\n", in.h, n);
    if (mode == HANGUP)
        return relisten(in, nowait);
    if (mode == ECHO) {
        uint16_t w = 0;
        if ((rc = DosWrite(in.h, buf.data(), n, &w)) != 0) {
            if (rc == 109 || rc == 230)
                return relisten(in, nowait);
            printf("error write rc=%u\n", rc);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const char *name = argv[1];
    uint16_t omode = 2, pmode = 0x85FF;
    int count = 1;
    Mode mode = ECHO;
    for (int i = 2; i < argc; i += 2) {
        std::string o = argv[i];
        if (o == "-q") {
            quiet = true;
            i--;
            continue;
        }
        if (i + 1 >= argc)
            return 2;
        std::string v = argv[i + 1];
        if (o == "-o")
            omode = uint16_t(strtoul(v.c_str(), nullptr, 0));
        else if (o == "-p")
            pmode = uint16_t(strtoul(v.c_str(), nullptr, 0));
        else if (o == "-n")
            count = atoi(v.c_str());
        else if (o == "-m")
            mode = v == "hold" ? HOLD : v == "hangup" ? HANGUP : ECHO;
        else
            return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool nowait = pmode & NP_NOWAIT;
    if (!nowait)
        count = 1;
    std::vector<Inst> insts;
    for (int i = 0; i < count; i++) {
        uint16_t h = 0;
        uint16_t rc = DosMakeNmPipe(name, &h, omode, pmode, 4096, 4096, 0);
        if (rc) {
            printf("error make rc=%u\n", rc);
            return 3;
        }
        insts.push_back({h, false});
    }
    std::vector<unsigned char> buf(65535);
    if (!nowait) {
        // One blocking instance: the connect waits for a client, the reads for its messages.
        printf("listening\n");
        Inst &in = insts[0];
        for (;;) {
            uint16_t rc = DosConnectNmPipe(in.h);
            if (rc) {
                printf("error connect rc=%u\n", rc);
                return 4;
            }
            connected(in);
            while (in.connected)
                if (!serve(in, mode, false, buf, 0))
                    return 4;
        }
    }
    for (Inst &in : insts) {
        uint16_t rc = DosConnectNmPipe(in.h);
        if (rc != 233 && rc != 0) {
            printf("error connect rc=%u\n", rc);
            return 4;
        }
    }
    printf("listening\n");
    std::string line;
    for (;;) {
        std::vector<struct pollfd> p;
        p.push_back({0, POLLIN, 0});
        for (Inst &in : insts)
            p.push_back({int(in.h), short(mode == HOLD && in.connected ? 0 : POLLIN), 0});
        if (poll(p.data(), p.size(), -1) < 0)
            continue;
        if (p[0].revents) {
            char c[256];
            ssize_t k = read(0, c, sizeof c);
            if (k <= 0)
                break;
            line.append(c, size_t(k));
            size_t nl;
            while ((nl = line.find('\n')) != std::string::npos) {
                std::string cmd = line.substr(0, nl);
                line.erase(0, nl + 1);
                if (cmd == "quit")
                    goto out;
                if (cmd.rfind("mode ", 0) == 0)
                    mode = cmd == "mode hold" ? HOLD : cmd == "mode hangup" ? HANGUP : ECHO;
                if (cmd == "disconnect")
                    for (Inst &in : insts)
                        if (in.connected && !relisten(in, true))
                            return 4;
            }
        }
        for (size_t i = 0; i < insts.size(); i++)
            if (p[i + 1].revents && !serve(insts[i], mode, true, buf, p[i + 1].revents))
                return 4;
    }
out:
    for (Inst &in : insts)
        DosClose(in.h);
    close_ctrl_pipe();
    return 0;
}
