// The netlogon client side of the server process. Pass-through logons of a member server and the
// replication pulls of a backup reach the controller through the netlogon client stubs; the
// controller is found by datagrams to the domain's group names, answered on a reply mailslot of
// this process; the secure channel's alerts go out as ADMIN alerts of NETLOGON.
#include "srvsmb/nlwire.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "core/alloc.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "netstub/netlogon.h"
#include "srvsmb/alert.h"

namespace {

// The longest discovery answer the accounts library reads.
constexpr uint16_t kReplySize = 896;
const char kNetlogonSlot[] = "\\MAILSLOT\\NET\\NETLOGON";

std::atomic<uint32_t> reply_count{0};

int open_reply(char name[64], int *fd) {
    if (!name || !fd)
        return -1;
    snprintf(name, 64, "\\MAILSLOT\\NET\\GETDC%u_%u", (unsigned)getpid(),
             (unsigned)reply_count.fetch_add(1));
    return DosMakeMailslot(name, kReplySize, 0, fd) == 0 ? 0 : -1;
}

int send_frame(const char *name, uint8_t suffix, const void *frame, uint32_t length) {
    if (!name || !frame || length > MAILSLOT_MAXDGRAM || strnlen(name, 16) > 15)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "\\\\%s%s", name, kNetlogonSlot);
    return remotemailslot(path, static_cast<const char *>(frame), (uint16_t)length, 0, 0, suffix) ==
                   0
               ? 0
               : -1;
}

int read_reply(int fd, void *buffer, uint32_t size, uint32_t *length) {
    if (!buffer || !length || size < kReplySize)
        return -1;
    uint16_t got = 0, next = 0, prio = 0;
    if (DosReadMailslot(fd, static_cast<char *>(buffer), &got, &next, &prio, 0) != 0)
        return -1;
    *length = got;
    return 0;
}

void close_reply(int fd) {
    DosDeleteMailslot(fd);
}

const NL_DISCO_TRANSPORT transport = {open_reply, send_frame, read_reply, close_reply};

// The alert text is the message with the library's insertions (a null-ended list, at most 9).
void raise_alert(uint32_t message, const char **insertions) {
    const char *ins[9] = {};
    unsigned n = 0;
    while (insertions && n < 9 && insertions[n]) {
        ins[n] = insertions[n];
        n++;
    }
    char text[1024];
    unsigned len = 0, full = 0;
    text[0] = 0;
    if (lmgetmessage(ins, n, text, sizeof text, message, -1, &len, &full, 0) != 0 && !text[0])
        snprintf(text, sizeof text, "%u", (unsigned)message);
    AdminAlertRaise("NETLOGON", message, text);
}

void free_validation(void *v) {
    lmfree(v);
}

} // namespace

extern "C" {

const NL_DISCO_TRANSPORT *srv_netlogon_transport(void) {
    return &transport;
}

void srv_netlogon_wire(void) {
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = I_NetServerReqChallenge;
    c.Authenticate2 = I_NetServerAuthenticate2;
    c.DatabaseDeltas = I_NetDatabaseDeltas;
    c.DatabaseSync = I_NetDatabaseSync;
    c.LogonSamLogon = I_NetLogonSamLogon;
    c.FreeDeltas = NlFreeDeltaArray;
    c.FreeValidation = free_validation;
    NlSetClientCalls(&c);
    NlSetDiscoveryTransport(&transport);
    NlSetAlertRaiser(raise_alert);
}

} // extern "C"
