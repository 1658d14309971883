// rpcpipe_perf: one measured case of the in-process RPC pipe figures per run; prints
// "seconds=S" for the timed part alone. The client is the system's own: the redirector's
// DosOpen, DosTransactNmPipe, DosWrite and DosRead on a pipe of TESTSRV, carrying DCE/RPC PDUs
// of the echo add-on's interface as any DCE client over a pipe does (the last fragment of a
// request is transacted, the rest of the reply read).
//   rpcpipe_perf echo NAME COUNT SIZE USER PASSWORD DOMAIN
//   rpcpipe_perf echob ...           the same with the request fragments batched, as many in
//                                    one write as it holds
#include "core/nmpipe.h"
#include "core/wksta.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::string;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int fail(const char *what, int rc) {
    fprintf(stderr, "%s: %d\n", what, rc);
    return 1;
}

Bytes le16(uint16_t v) {
    return Bytes{char(v), char(v >> 8)};
}
Bytes le32(uint32_t v) {
    return le16(uint16_t(v)) + le16(uint16_t(v >> 16));
}
uint16_t get16(const char *p) {
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}

// The echo interface of tests/e2e/addons/rpcecho and the NDR transfer syntax.
const unsigned char kEcho[20] = {0x45, 0x6b, 0x7a, 0x6f, 0x68, 0x63, 0x01, 0x6f, 0x80, 0x01,
                                 0,    0,    0,    0,    0,    0x45, 1,    0,    0,    0};
const unsigned char kNdr[20] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                                0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 2,    0,    0,    0};

Bytes pdu(uint8_t type, uint8_t flags, const Bytes &body, uint32_t call) {
    Bytes h = {5, 0, char(type), char(flags), 0x10, 0, 0, 0};
    return h + le16(uint16_t(16 + body.size())) + le16(0) + le32(call) + body;
}

struct Pipe {
    uint16_t h = 0;
    uint16_t frag = 2048; // the server's receive size from the bind_ack
    uint32_t call = 1;
    std::vector<char> buf = std::vector<char>(8192);

    // One fragment of the reply by transact (the request's last fragment) or read.
    int next(const Bytes *last, Bytes *out) {
        uint16_t n = 0, rc;
        if (last)
            rc = DosTransactNmPipe(h, const_cast<char *>(last->data()), uint16_t(last->size()),
                                   buf.data(), uint16_t(buf.size()), &n);
        else
            rc = DosRead(h, buf.data(), uint16_t(buf.size()), &n);
        if (rc || n < 16 || get16(buf.data() + 8) != n)
            return rc ? rc : -1;
        out->assign(buf.data(), n);
        return 0;
    }

    int bind() {
        Bytes body = le16(4096) + le16(4096) + le32(0) + Bytes{1, 0, 0, 0} + le16(0) + Bytes{1, 0} +
                     Bytes(reinterpret_cast<const char *>(kEcho), 20) +
                     Bytes(reinterpret_cast<const char *>(kNdr), 20);
        Bytes b = pdu(11, 3, body, call++), ack;
        if (next(&b, &ack) != 0 || uint8_t(ack[2]) != 12)
            return -1;
        frag = get16(ack.data() + 18);
        return 0;
    }

    // Echo of data: every request fragment but the last written, the last transacted, the
    // reply's further fragments read; the reply's stub data compared with what was sent.
    bool batch = false; // several request fragments in one write
    Bytes pending;

    int flush() {
        uint16_t w = 0;
        uint16_t rc = DosWrite(h, const_cast<char *>(pending.data()), uint16_t(pending.size()), &w);
        bool ok = rc == 0 && w == pending.size();
        pending.clear();
        return ok ? 0 : -1;
    }

    int echo(const Bytes &data) {
        Bytes stub = le32(uint32_t(data.size())) + le32(uint32_t(data.size())) + data +
                     Bytes((4 - data.size() % 4) % 4, 0);
        size_t chunk = frag - 24, pos = 0;
        uint32_t id = call++;
        Bytes got, f;
        for (;;) {
            size_t n = stub.size() - pos < chunk ? stub.size() - pos : chunk;
            uint8_t flags = uint8_t((pos == 0 ? 1 : 0) | (pos + n == stub.size() ? 2 : 0));
            Bytes p =
                pdu(0, flags, le32(uint32_t(stub.size())) + le16(0) + le16(0) + stub.substr(pos, n),
                    id);
            pos += n;
            if (flags & 2) {
                if (!pending.empty() && flush() != 0)
                    return -1;
                if (next(&p, &f) != 0)
                    return -1;
                break;
            }
            // Batched: as many fragments in one write as it holds.
            if (batch && pending.size() + p.size() > 65000 && flush() != 0)
                return -1;
            pending += p;
            if (!batch && flush() != 0)
                return -1;
        }
        for (;;) {
            if (uint8_t(f[2]) != 2)
                return -1;
            got.append(f, 24, f.size() - 24);
            if (uint8_t(f[3]) & 2)
                break;
            if (next(nullptr, &f) != 0)
                return -1;
        }
        // The reply: the array's count, the data and its pad, the status; as long as the request.
        if (got.size() != stub.size() || got.compare(4, data.size(), data) != 0)
            return -1;
        return 0;
    }
};

int echo(const char *name, int count, int size, std::string user, std::string pw, std::string dom,
         bool batch) {
    uint32_t uid = uint32_t(getuid());
    char srv[] = "";
    char ws[17];
    getwkstaname(ws);
    ws[15] = 0;
    if (logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET) != 0)
        return fail("logon", 0);
    Pipe p;
    p.batch = batch;
    uint16_t act = 0;
    uint16_t rc = DosOpen(name, &p.h, &act, 0, 0, 1, 0x12, 0);
    if (rc)
        return fail("DosOpen", rc);
    if (p.bind() != 0)
        return fail("bind", 0);
    Bytes data(size_t(size), 'e');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    if (p.echo(data) != 0)
        return fail("first echo", 0); // the first is not counted
    double t = now();
    for (int i = 0; i < count; i++)
        if (p.echo(data) != 0)
            return fail("echo", i);
    t = now() - t;
    DosClose(p.h);
    printf("seconds=%.6f\n", t);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 8 && (strcmp(argv[1], "echo") == 0 || strcmp(argv[1], "echob") == 0))
        return echo(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5], argv[6], argv[7],
                    argv[1][4] == 'b');
    return 2;
}
