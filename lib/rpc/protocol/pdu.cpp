// Connection-oriented PDUs: header coding, fragment reception, stub buffers, the fault and
// bind_nak replies and the mappings between NCA fault statuses and RPC statuses.
#include <string.h>

#include "ncacn.h"
#include "rpcpriv.h"

extern "C" uint32_t rpc_g_server_pkts_in;

namespace rpc {

void rd_syntax(const unsigned char *p, bool le, RpcSyntaxId *id) {
    id->uuid.time_low = rd32(p, le);
    id->uuid.time_mid = rd16(p + 4, le);
    id->uuid.time_hi_and_version = rd16(p + 6, le);
    id->uuid.clock_seq_hi_and_reserved = p[8];
    id->uuid.clock_seq_low = p[9];
    memcpy(id->uuid.node, p + 10, 6);
    id->major = rd16(p + 16, le);
    id->minor = rd16(p + 18, le);
}

void wr_syntax(unsigned char *p, const RpcSyntaxId *id) {
    wr32(p, id->uuid.time_low);
    wr16(p + 4, id->uuid.time_mid);
    wr16(p + 6, id->uuid.time_hi_and_version);
    p[8] = id->uuid.clock_seq_hi_and_reserved;
    p[9] = id->uuid.clock_seq_low;
    memcpy(p + 10, id->uuid.node, 6);
    wr16(p + 16, id->major);
    wr16(p + 18, id->minor);
}

} // namespace rpc

using namespace rpc;

extern "C" {

void rpc__ncacn_decode_header(const unsigned char *p, RpcCoHeader *h) {
    h->version = p[0];
    h->minor = p[1];
    h->type = p[2];
    h->flags = p[3];
    memcpy(h->drep, p + 4, 4);
    bool le = drep_le(h->drep);
    h->frag_len = rd16(p + 8, le);
    h->auth_len = rd16(p + 10, le);
    h->call_id = rd32(p + 12, le);
}

void rpc__ncacn_encode_header(unsigned char *p, uint8_t type, uint8_t flags, uint16_t frag_len,
                              uint16_t auth_len, uint32_t call_id) {
    p[0] = 5;
    p[1] = 0;
    p[2] = type;
    p[3] = flags;
    p[4] = 0x10;
    p[5] = p[6] = p[7] = 0;
    wr16(p + 8, frag_len);
    wr16(p + 10, auth_len);
    wr32(p + 12, call_id);
}

// Completes one fragment behind the bytes already in the buffer. The header is read first and
// then exactly the rest of the fragment, so bytes of the next PDU stay in the transport.
RPC_STATUS rpc__ncacn_recv_fragment(RpcAssociation *a, RpcMsgBuffer *b, RpcCoHeader *h) {
    uint32_t limit = a->max_recv;
    if (b->capacity - (uint32_t)(b->data - rpc__msg_area(b)) < limit)
        return RPC_S_OUT_OF_MEMORY;
    while (b->length < RPC_CO_HDR) {
        uint32_t n = RPC_CO_HDR - b->length;
        RPC_STATUS st = a->xport->receive(a->fd, b->data + b->length, &n);
        if (st != RPC_S_OK)
            return st;
        rpc_g_server_pkts_in++;
        b->length += n;
    }
    rpc__ncacn_decode_header(b->data, h);
    if (h->frag_len > limit || h->frag_len < RPC_CO_HDR)
        return 1728;
    while (b->length < h->frag_len) {
        uint32_t n = h->frag_len - b->length;
        RPC_STATUS st = a->xport->receive(a->fd, b->data + b->length, &n);
        if (st != RPC_S_OK)
            return st;
        rpc_g_server_pkts_in++;
        b->length += n;
    }
    return RPC_S_OK;
}

RPC_STATUS rpc__ncacn_getbuffer(RpcBindingRecord *binding, RpcMessage *m) {
    uint32_t frag = binding->xport ? (binding->xport->max_frag & 0xFFFF) : 0;
    uint32_t size = frag + 16;
    if (m->buffer_length > RPC_CO_MAX_CALL_DATA)
        return RPC_S_OUT_OF_MEMORY;
    if (m->buffer_length + 80 > size)
        size = m->buffer_length + 80;
    if (size < RPC_CO_DEFAULT_FRAG)
        size = RPC_CO_DEFAULT_FRAG;
    RpcMsgBuffer *b = rpc__msg_alloc(size);
    if (!b)
        return RPC_S_OUT_OF_MEMORY;
    m->reserved = b;
    m->buffer = b->data + RPC_CO_STUB_OFFSET;
    return RPC_S_OK;
}

RPC_STATUS rpc__ncacn_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    if (m->buffer) {
        m->buffer = nullptr;
        if (m->reserved)
            rpc__msg_free(m->reserved);
        m->reserved = nullptr;
    }
    return RPC_S_OK;
}

// Makes *buffer a buffer of at least n bytes holding nothing yet; false when out of memory.
static bool reply_buffer(RpcMsgBuffer **buffer, uint32_t n) {
    if (!*buffer) {
        *buffer = rpc__msg_alloc(n);
        return *buffer != nullptr;
    }
    (*buffer)->length = 0;
    RpcMsgBuffer *b = rpc__msg_realloc(*buffer, n);
    if (!b)
        return false;
    *buffer = b;
    return true;
}

int rpc__ncacn_marshall_fault(RpcMsgBuffer **buffer, const RpcCoHeader *request,
                              uint16_t context_id, uint32_t status) {
    if (!reply_buffer(buffer, RPC_CO_FAULT_LEN))
        return -1;
    unsigned char *p = (*buffer)->data;
    memset(p, 0, RPC_CO_FAULT_LEN);
    // A fault is a whole PDU of one fragment: clients refuse one without both flags.
    rpc__ncacn_encode_header(p, RPC_PDU_FAULT, RPC_PFC_FIRST | RPC_PFC_LAST, RPC_CO_FAULT_LEN, 0,
                             request ? request->call_id : 0);
    wr16(p + 20, context_id);
    wr32(p + 24, status);
    (*buffer)->length = RPC_CO_FAULT_LEN;
    return 0;
}

int rpc__ncacn_marshall_bind_nak(RpcMsgBuffer **buffer, uint16_t reason) {
    if (!reply_buffer(buffer, RPC_CO_NAK_LEN))
        return -1;
    unsigned char *p = (*buffer)->data;
    memset(p, 0, RPC_CO_NAK_LEN);
    rpc__ncacn_encode_header(p, RPC_PDU_BIND_NAK, 0, RPC_CO_NAK_LEN, 0, 0);
    wr16(p + 16, reason);
    p[18] = 1;
    p[19] = 5;
    p[20] = 0;
    (*buffer)->length = RPC_CO_NAK_LEN;
    return 0;
}

RPC_STATUS rpc__ncacn_map_from_nca_status_code(uint32_t status) {
    switch (status) {
    case 0:
    case 0x1c010001:
    case 0x1c010006:
    case 0x1c010009:
    case 0x1c01000b:
        return 1728;
    case 0x1c000001:
        return 1767;
    case 0x1c000002:
        return 1768;
    case 0x1c000003:
        return 1769;
    case 0x1c000004:
        return 1770;
    case 0x1c000005:
        return 1771;
    case 0x1c000006:
        return 1733;
    case 0x1c000007:
        return 1734;
    case 0x1c00000c:
        return 1727;
    case 0x1c00001a:
        return 6;
    case 0x1c010002:
        return 1745;
    case 0x1c010003:
        return 1717;
    case 0x1c010013:
        return 1130;
    case 0x1c010014:
        return 1723;
    case 0x1c010017:
        return 1732;
    default:
        return (RPC_STATUS)status;
    }
}

uint32_t rpc__ncacn_map_to_nca_status_code(RPC_STATUS status) {
    switch (status) {
    case 6:
        return 0x1c00001a;
    case 1717:
        return 0x1c010003;
    case 1723:
        return 0x1c010014;
    case 1728:
        return 0x1c01000b;
    case 1732:
        return 0x1c010017;
    case 1733:
        return 0x1c000006;
    case 1734:
        return 0x1c000007;
    case 1745:
        return 0x1c010002;
    default:
        return (uint32_t)status;
    }
}

} // extern "C"
