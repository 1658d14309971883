// ozk.wins's TCP transport over a socket pair: the input is the byte stream a partner sends
// (length-framed messages: association starts, stops, data of name requests and replication);
// the TCP thread's reader takes it apart frame by frame and hands each message to the
// association's handling, as the thread does, until the stream ends or the connection is given
// up. The name and replication layers are the comm tests' fakes, which take and free messages.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commtest.h"
#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/ux.h"
#include "wins/winscnf.h"

namespace {

constexpr int kMaxMessages = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready;
    if (!ready) {
        ExcProcessInit();
        ExcThreadInit();
        comm_create_pools();
        ready = true;
    }
    // The stream must fit the socket's buffer: it is written whole before it is read.
    if (size > 65536)
        return 0;
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
        return 0;
    int srv = p[0], peer = p[1];
    if (size && send(peer, data, size, MSG_NOSIGNAL) != ssize_t(size)) {
        close(srv);
        close(peer);
        return 0;
    }
    shutdown(peer, SHUT_WR);
    Association *a = assoc_create_for_socket(srv);
    if (!a) {
        close(srv);
        close(peer);
        return 0;
    }
    a->Watched = 1;
    a->Peer.Family = 2;
    a->Peer.IpAddress = 0x7F000001;
    CommOpenConnections = 1;
    bool closed = false;
    for (int i = 0; i < kMaxMessages && !closed; i++) {
        uint8_t *m = nullptr;
        uint32_t len = 0;
        uint32_t st = 0;
        ExcEnter {
            st = comm_read_message(srv, 0, &m, &len);
        }
        ExcLeave {
            st = ExcGetCode();
        }
        if (st != 0 || !m)
            break;
        int c = 0;
        ExcEnter {
            comm_process_association_message(srv, a, m, len, &c);
        }
        ExcLeave {}
        closed = c != 0;
    }
    if (assoc_find_by_socket(srv) == a)
        assoc_unlink_and_free(a);
    // What the server sent the partner is drained with the partner's end.
    close(peer);
    if (!closed)
        close(srv);
    commtest::clear_handed();
    commtest::clear_events();
    return 0;
}
