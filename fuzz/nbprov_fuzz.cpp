// nbprovd's network side: name-service packets as read from UDP 137, datagrams as read from
// UDP 138, and a call's session request as read from TCP 139, through the daemon's own reading
// routines over socket pairs that stand in for its sockets.
//
// Input: byte 0 the port (0: 137, 1: 138, 2: 139), then records {flags, u16 length, bytes}: a
// packet each for UDP, the pieces of the stream for TCP (read after each piece arrives).
#include "harness.h"

#include <sys/socket.h>

// The daemon's main unit, whose start-up this target replaces.
#define main nbprovd_main
#include "nbprovd.cpp"
#undef main

namespace {

struct NbBed {
    int ns[2] = {-1, -1}, dg[2] = {-1, -1};

    void init() {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ns) != 0 ||
            socketpair(AF_UNIX, SOCK_DGRAM, 0, dg) != 0)
            abort();
        nbprovd::D.udp137 = ns[0];
        nbprovd::D.udp138 = dg[0];
        nbprovd::D.own.s_addr = htonl(0x0A000001);
        nbprovd::D.bcast.s_addr = htonl(0x0A0000FF);
        nbprovd::D.logfd = -1;
    }

    void one_input(const uint8_t *data, size_t size) {
        fuzz::Input in{data, size};
        if (!in.left())
            return;
        int port = in.byte() % 3;
        uint8_t flags;
        fuzz::Bytes msg;
        if (port == 2) {
            int s[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0)
                return;
            nbprovd::HalfOpen h = {};
            h.fd = s[0];
            h.src = htonl(0x0A000002);
            h.port = 1139;
            h.deadline = nbprovd::now_ms() + 60000;
            nbprovd::D.halfopen.push_back(h);
            while (in.record(&flags, &msg)) {
                if (!msg.empty() && write(s[1], msg.data(), msg.size()) < 0)
                    break;
                nbprovd::halfopen_ready(s[0]);
                bool open = false;
                for (const nbprovd::HalfOpen &o : nbprovd::D.halfopen)
                    open |= o.fd == s[0];
                if (!open)
                    break;
            }
            // The caller hangs up: what is left of the request is read to the end.
            close(s[1]);
            nbprovd::halfopen_ready(s[0]);
            std::vector<nbprovd::HalfOpen> &open = nbprovd::D.halfopen;
            for (size_t i = 0; i < open.size(); i++)
                if (open[i].fd == s[0]) {
                    close(s[0]);
                    open.erase(open.begin() + long(i));
                    break;
                }
            return;
        }
        int to = port == 0 ? ns[1] : dg[1];
        while (in.record(&flags, &msg)) {
            if (send(to, msg.data(), msg.size(), 0) < 0)
                continue;
            if (port == 0)
                nbprovd::ns_packet();
            else
                nbprovd::dg_packet();
        }
        // The answers the daemon sent go nowhere; what it keeps waiting for runs out.
        char sink[2048];
        while (recv(ns[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        while (recv(dg[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        nbprovd::ns_timers(nbprovd::now_ms() + 3600 * 1000LL);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::entry<NbBed>(data, size);
}
