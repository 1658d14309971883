// The controller discovery's transport over mailslots: a reply mailslot of the calling process
// (\MAILSLOT\NET\GETDC<pid>_<n>), the query frames as datagrams to the domain's group names on
// their \MAILSLOT\NET\NETLOGON, and the answers read from the reply mailslot. The server
// process, the logon daemon and net share it.
#include "ledger/netlogon.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "core/mailslot.h"

namespace {

// The longest discovery answer the library reads.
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

} // namespace

extern "C" const NL_DISCO_TRANSPORT *NlMailslotTransport(void) {
    return &transport;
}
