// The computer browser's receiving side over a world of stubs: the input is one datagram of the
// network, one message of the local mailslot (a control message or a relayed frame) or one
// enumeration request of the control pipe, taken by a context whose role the input chooses.
// Every frame's fields must be read inside the input; nothing the stubs record is checked.
//
// Input: byte 0 the path (low 2 bits: 0 datagram, 1 mailslot message, 2 enumeration request)
// and the role (bits 2-4: potential, backup, master; bit 5 a domain controller); the rest is the
// datagram, the message or the request.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "browser.h"

namespace {

time_t now() {
    return 1000000;
}
uint32_t uptime() {
    return 1000000;
}
void send(int, const char *, unsigned char, const unsigned char *, int) {}
void relay(const unsigned char *, int) {}
void announce(int, const char *, const char *, int, uint32_t, uint32_t, int, int) {}
void *timer_add(void (*)(void *), void *, int) {
    static int id;
    return &id;
}
void timer_cancel(void *) {}
int open_master(BrowserNetwork *) {
    return 0;
}
void close_master(BrowserNetwork *) {}
void queue_master(BrowserNetwork *) {}
int maintain() {
    return 1;
}
int domain_master() {
    return 0;
}
uint32_t fetch(BrowserNetwork *, const char *, uint32_t, std::vector<BrRemoteEntry> *out) {
    *out = {{"COPIED", 4, 0, 0x00020003, "a copied entry"}};
    return 0;
}
std::vector<std::string> wins_names() {
    return {std::string("OTHERDOM       \x1B", 16)};
}
void event(const char *, int, uint32_t, const char *const *, int, const void *, int) {}
void mark_running() {}
void count(int) {}
[[noreturn]] void exit_2550() {
    __builtin_trap();
}
void stop_all() {}
int running() {
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192)
        return 0;
    br_env = BrEnv{now,          uptime,      send,         relay,        announce, timer_add,
                   timer_cancel, open_master, close_master, queue_master, maintain, domain_master,
                   fetch,        wins_names,  event,        mark_running, count,    exit_2550,
                   stop_all,     running,     nullptr,      nullptr,      nullptr,  nullptr};
    br_self = BrSelf{};
    br_self.name = "TESTSRV";
    br_self.domain = "TESTDOM";
    br_self.pdc = "PDC";
    br_self.type = (data[0] & 0x20) ? 0x0000100B : 0x00001003;
    for (BrowserNetwork &c : br_nets)
        c = BrowserNetwork{};
    BrowserNetwork *ctx = &br_nets[0];
    ctx->net = 0;
    ctx->role = ((data[0] >> 2) & 7u) << 16;
    memcpy(ctx->master, "PEERSRV", 7);
    memcpy(ctx->sender, "CLIENT01       ", 16);
    BrowseEntry e;
    memcpy(e.name, "OTHERDOM", 8);
    strcpy(e.comment, "OTHERPDC");
    e.type = 0x80001000;
    e.direct = 1;
    e.expiry = now() + 100;
    ctx->domains.push_back(e);
    // The input past its first byte, in a buffer of its own size so that a read past it is seen.
    std::vector<unsigned char> in(data + 1, data + size);
    const unsigned char *p = in.empty() ? nullptr : in.data();
    int n = (int)in.size();
    switch (data[0] & 3) {
    case 0:
        if (n > 0)
            br_datagram(ctx, p, n);
        break;
    case 1:
        if (n > 0)
            br_local(p, n);
        break;
    default:
        if (n > 0)
            br_enum_reply(p, n);
        break;
    }
    for (BrowserNetwork &c : br_nets)
        c = BrowserNetwork{};
    return 0;
}
