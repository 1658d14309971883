// Connection-oriented PDUs and the units of the CO protocol that share them: the wire layout,
// the header record, fragment reception, buffers and the two fault-status mappings.
#pragma once

#include <stdint.h>

#include "rpc/rpcint.h"

// PDU types.
#define RPC_PDU_REQUEST 0
#define RPC_PDU_RESPONSE 2
#define RPC_PDU_FAULT 3
#define RPC_PDU_BIND 11
#define RPC_PDU_BIND_ACK 12
#define RPC_PDU_BIND_NAK 13
#define RPC_PDU_ALTER 14
#define RPC_PDU_ALTER_RESP 15
#define RPC_PDU_AUTH3 16

// Header flags.
#define RPC_PFC_FIRST 0x01
#define RPC_PFC_LAST 0x02
#define RPC_PFC_OBJECT 0x80

#define RPC_CO_HDR 16
#define RPC_CO_REQ_HDR 24
#define RPC_CO_FAULT_LEN 32
#define RPC_CO_NAK_LEN 24
#define RPC_CO_DEFAULT_FRAG 1432
// Stub data of one call, either way.
#define RPC_CO_MAX_CALL_DATA 0x1000000u
// Room in front of stub data in a buffer from getbuffer: request header and object UUID.
#define RPC_CO_STUB_OFFSET 40

// NCA fault statuses the run time sends itself.
#define NCA_S_UNK_IF 0x1c010003u
#define NCA_S_PROTO_ERROR 0x1c01000bu
#define NCA_S_OP_RNG_ERROR 0x1c010002u
#define NCA_S_SERVER_TOO_BUSY 0x1c010014u

// Bind_nak reasons.
#define RPC_NAK_NOT_SPECIFIED 0
#define RPC_NAK_LOCAL_LIMIT 2
#define RPC_NAK_VERSION 4
#define RPC_NAK_AUTH_TYPE 8

#ifdef __cplusplus
extern "C" {
#endif

// A decoded common header: the first 8 bytes as received, the rest in host order.
typedef struct RpcCoHeader {
    uint8_t version;
    uint8_t minor;
    uint8_t type;
    uint8_t flags;
    uint8_t drep[4];
    uint16_t frag_len;
    uint16_t auth_len;
    uint32_t call_id;
} RpcCoHeader;

void rpc__ncacn_decode_header(const unsigned char *p, RpcCoHeader *header);
// Writes a 16-byte little-endian header.
void rpc__ncacn_encode_header(unsigned char *p, uint8_t type, uint8_t flags, uint16_t frag_len,
                              uint16_t auth_len, uint32_t call_id);

RPC_STATUS rpc__ncacn_recv_fragment(RpcAssociation *association, RpcMsgBuffer *buffer,
                                    RpcCoHeader *header);
RPC_STATUS rpc__ncacn_getbuffer(RpcBindingRecord *binding, RpcMessage *message);
RPC_STATUS rpc__ncacn_freebuffer(RpcBindingRecord *binding, RpcMessage *message);
int rpc__ncacn_marshall_fault(RpcMsgBuffer **buffer, const RpcCoHeader *request,
                              uint16_t context_id, uint32_t status);
int rpc__ncacn_marshall_bind_nak(RpcMsgBuffer **buffer, uint16_t reason);
RPC_STATUS rpc__ncacn_map_from_nca_status_code(uint32_t status);
uint32_t rpc__ncacn_map_to_nca_status_code(RPC_STATUS status);

// The authentication exchange of a bind whose bind_ack is in *reply: 1 when it has answered
// and finished the exchange itself, 0 with a refusal left in *reply, -1 to end the association.
typedef int (*RpcAuthProcessFn)(RpcAssociation *association, const RpcCoHeader *bind,
                                RpcMsgBuffer *in, RpcMsgBuffer **reply);
extern RpcAuthProcessFn rpc_g_auth_process;
// Registers the server's principal and authentication service and turns the exchange on.
RPC_STATUS rpc__server_register_auth_info(const char *principal, uint32_t service,
                                          RpcAuthKeyFn key_fn, void *arg);
// The session key of the association's authenticated caller (8 or 16 bytes), else 0.
uint32_t rpc__ncacn_session_key(RpcAssociation *association, uint8_t key[16]);
extern TaskQueue *CONNECTQ;

RPC_STATUS rpc__ncacn_listen(RpcBindingRecord *binding, uint32_t max_calls);
RPC_STATUS rpc__ncacn_shutdown(RpcBindingRecord *binding);
void rpc__ncacn_datawork(RpcAssociation *association, intptr_t events);
int rpc__ncacn_process_bind(RpcAssociation *association, const RpcCoHeader *header,
                            RpcMsgBuffer *in, RpcMsgBuffer **out, int alter);
bool rpc__ncacn_process_request(RpcAssociation *association, const RpcCoHeader *header,
                                RpcMsgBuffer *in, RpcMsgBuffer **reply);
void rpc__ncacn_process_unknown(RpcAssociation *association, const RpcCoHeader *header,
                                RpcMsgBuffer **reply);
bool rpc__ncacn_handle_pdu(RpcAssociation *association, const RpcCoHeader *header,
                           RpcMsgBuffer *in);
int rpc__ncacn_receive_pdu(RpcAssociation *association, RpcCoHeader *header, RpcMsgBuffer **out,
                           bool wait);
int rpc__ncacn_wait_pdu(RpcAssociation *association, int seconds, RpcCoHeader *header,
                        RpcMsgBuffer **out);
RPC_STATUS rpc__ncacn_sendreceive(RpcBindingRecord *binding, RpcMessage *message);
// Opens and binds a new association (*association null) or adds a context to it by alter
// context; the context id to use.
RPC_STATUS CreateAssociation(RpcBindingRecord *binding, RpcInterfaceRecord *record,
                             RpcAssociation **association, uint16_t *context_id);
int local_callback_task_enable(void *task, intptr_t unused, intptr_t events);

#ifdef __cplusplus
}

namespace rpc {
// Status-slot kinds of the run time's tasks.
constexpr int RPC_TASK_KIND_CONNECT = 9;
constexpr int RPC_TASK_KIND_WORKER = 10;
// Names the running task "RPC-" and the last four characters of its id, and marks its kind.
void name_rpc_task(int kind);

// Integers of received PDUs, in the sender's order (le: the representation says little-endian).
inline bool drep_le(const uint8_t *drep) {
    return (drep[0] & 0xF0) == 0x10;
}
inline uint16_t rd16(const unsigned char *p, bool le) {
    return le ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[1] | p[0] << 8);
}
inline uint32_t rd32(const unsigned char *p, bool le) {
    return le ? (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24
              : (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
}
inline void wr16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void wr32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}
// A UUID and version as a syntax id from 20 received bytes.
void rd_syntax(const unsigned char *p, bool le, RpcSyntaxId *id);
void wr_syntax(unsigned char *p, const RpcSyntaxId *id);
} // namespace rpc
#endif
