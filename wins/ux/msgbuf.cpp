// Received-message buffers: a 16-byte header with the kind word in front of every message, so
// the whole buffer is found and released from the message pointer.
#include "wins/msgbuf.h"

#include <string.h>

UxHeap MsgBufDatagramHeap;
UxHeap MsgBufTcpHeap;

namespace {

inline uint8_t *base_of(const void *message) {
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(message)) - MSGBUF_HEADER;
}

} // namespace

uint8_t *msgbuf_alloc(uint32_t kind, size_t length) {
    UxHeap heap = kind == MSGBUF_KIND_DATAGRAM ? MsgBufDatagramHeap : MsgBufTcpHeap;
    uint8_t *b = static_cast<uint8_t *>(MscHeapAlloc(MSC_HERE, heap, MSGBUF_HEADER + length));
    memcpy(b, &kind, 4);
    return b + MSGBUF_HEADER;
}

uint32_t msgbuf_kind(const void *message) {
    uint32_t kind;
    memcpy(&kind, base_of(message), 4);
    return kind;
}

uint8_t *msgbuf_device_header(void *message) {
    return static_cast<uint8_t *>(message) - MSGBUF_DEVICE_HEADER;
}

void comm_free_message(void *message) {
    if (!message)
        return;
    UxHeap heap = msgbuf_kind(message) == MSGBUF_KIND_DATAGRAM ? MsgBufDatagramHeap : MsgBufTcpHeap;
    MscHeapFree(MSC_HERE, heap, base_of(message));
}
