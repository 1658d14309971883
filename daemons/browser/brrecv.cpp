// The browser's receiving side: the dispatch of a frame by opcode to its handler, the datagrams
// of the network and the messages of the local mailslot, and the senders of the frames.
#include "browser.h"

#include <string.h>

namespace {

void to_server(BrowserNetwork *ctx, const char *name, const unsigned char *frame, int len) {
    std::string path = std::string("\\\\") + name + BR_MAILSLOT;
    br_env.send(ctx->net, path.c_str(), 0x00, frame, len);
}

} // namespace

int br_dispatch(BrowserNetwork *ctx, const unsigned char *f, int len) {
    if (len < 1)
        return -1;
    int min = br_minlen(f[0]);
    if (min == 0 || len < min)
        return -1;
    switch (f[0]) {
    case 15:
        br_recv_localmaster(ctx, f, len);
        [[fallthrough]];
    case 1:
    case 12:
        if (ctx->role & BR_MASTER)
            br_record(ctx, f, len);
        break;
    case 2:
        br_recv_annreq(ctx);
        break;
    case 8:
        br_recv_election(ctx, f, len);
        break;
    case 9:
        br_recv_backupreq(ctx, f, len);
        break;
    case 10:
        break;
    case 11:
        br_recv_becomebackup(ctx, f, len);
        break;
    case 13:
        br_recv_masterannounce(ctx, f, len);
        break;
    case 14:
        br_recv_reset(ctx, f, len);
        break;
    }
    return 0;
}

int br_datagram(BrowserNetwork *ctx, const unsigned char *dg, int len) {
    int off = 0, count = 0;
    std::string trace;
    int why = br_dgcheck(dg, len, &off, &count, &trace);
    if (why != 0) {
        if (why == 6)
            return -1;
        br_env.count(BRS_REJECTED);
        if (br_env.trace != nullptr)
            br_env.trace(trace.c_str());
        std::string sender = br_name16(ctx->sender), dev = br_device(ctx);
        br_event(2, 0x80001F46, {"", sender.c_str(), br_self.name.c_str(), dev.c_str()}, dg, len);
        return -1;
    }
    return br_dispatch(ctx, dg + off, count);
}

void br_local(const unsigned char *msg, int len) {
    if (len < 1)
        return;
    if (msg[0] == 100 || msg[0] == 101 || msg[0] == 102) {
        if (!br_env.running())
            return;
        if (br_env.refresh != nullptr)
            br_env.refresh();
        for (BrowserNetwork &c : br_nets) {
            if (c.net < 0)
                continue;
            br_announce_now(&c);
            if (msg[0] == 102 && !(c.role & BR_MASTER) && (br_self.type & 0x08)) {
                br_retrieve(&c, nullptr, BR_REPLACE);
                br_send_election_zero(&c);
            }
        }
        return;
    }
    // A datagram relayed by ozk.ctrl: the frame, then the network and the sender's name.
    if (len < 18)
        return;
    int net = msg[len - 17];
    if (net < 0 || net >= BR_NETWORKS || br_nets[net].net != net)
        return;
    BrowserNetwork *ctx = &br_nets[net];
    memcpy(ctx->sender, msg + len - 16, 16);
    ctx->via_mailslot = 1;
    br_dispatch(ctx, msg, len - 17);
}

void br_send_annreq(BrowserNetwork *ctx) {
    unsigned char f[32];
    int n = br_build_annreq(br_self.name.c_str(), f);
    br_env.send(ctx->net, "\\\\*" BR_MAILSLOT, 0x1D, f, n);
}

void br_send_election(BrowserNetwork *ctx) {
    unsigned char f[32];
    int n = br_build_election(1, br_criteria(ctx), br_env.uptime_ms(), br_self.name.c_str(), f);
    br_env.send(ctx->net, "\\\\*" BR_MAILSLOT, 0x1E, f, n);
}

void br_send_election_zero(BrowserNetwork *ctx) {
    unsigned char f[21];
    int n = br_build_election_zero(f);
    ctx->estate = BR_IDLE;
    br_env.send(ctx->net, "\\\\*" BR_MAILSLOT, 0x1E, f, n);
}

void br_send_becomebackup(BrowserNetwork *ctx, const char *name) {
    unsigned char f[32];
    int n = br_build_becomebackup(name, f);
    br_env.send(ctx->net, "\\\\*" BR_MAILSLOT, 0x1E, f, n);
}

void br_send_reset(BrowserNetwork *ctx, const char *name, uint8_t flags) {
    unsigned char f[2];
    to_server(ctx, name, f, br_build_reset(flags, f));
}

void br_send_masterannounce(BrowserNetwork *ctx) {
    if (br_self.pdc.empty())
        return;
    unsigned char f[32];
    to_server(ctx, br_self.pdc.c_str(), f, br_build_masterannounce(br_self.name.c_str(), f));
}
