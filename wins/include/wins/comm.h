// The name server's transport: the TCP port with its framing, associations and dialogues with
// their handles, the NetBIOS datagram channel, and the communication calls the other units make.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/msgbuf.h"
#include "wins/ux.h"
#include "wins/winsglob.h"

// ---- Codes --------------------------------------------------------------------------------------

#define COMM_EXC_STARTUP 0xE0000002u      // a system call failed at start-up
#define COMM_EXC_NOT_STARTED 0xE0000003u  // a message on an association never started
#define COMM_EXC_NO_DIALOGUE 0xE0000004u  // no dialogue or association could be made
#define COMM_EXC_DG_NO_MEMORY 0xE0000005u // the datagram thread ran out of memory
#define COMM_EXC_NOT_DIALOGUE 0xE0000011u // a handle without a dialogue

#define COMM_MAX_CONNECTIONS 300
#define COMM_MAX_FRAME 3110000u
#define COMM_SEND_PIECE 65535u
#define COMM_RECEIVE_TIMEOUT 300 // seconds
#define COMM_ASSOC_HEADER 12u
#define COMM_MARKER 0x78u
#define COMM_DG_PORT 137

// Association message types.
#define COMM_MSG_START 0u
#define COMM_MSG_START_RESPONSE 1u
#define COMM_MSG_STOP 2u
#define COMM_MSG_DATA 3u
#define COMM_START_REQUEST_SIZE 41u
#define COMM_START_RESPONSE_SIZE 41u
#define COMM_STOP_SIZE 40u
#define COMM_VERSION 0x00010001u
#define COMM_STOP_INITIATOR 0u
#define COMM_STOP_RESPONDER 4u

// Association (and dialogue) types.
#define COMM_TYPE_REPLICATION 0u
#define COMM_TYPE_NAME_TCP 4u
#define COMM_TYPE_DATAGRAM 5u
#define COMM_TYPE_VERIFY 6u

#define COMM_ROLE_RESPONDER 0u
#define COMM_ROLE_INITIATOR 1u

#define COMM_STATE_NOT_STARTED 0u
#define COMM_STATE_ACTIVE 2u

// Connection watch commands.
#define COMM_WATCH 0u
#define COMM_STOP_WATCHING 1u
#define COMM_COMMAND_SIZE 24u

// Kind of the replication request that carries a partner's message.
#define COMM_RPL_KIND_MESSAGE 2u

// The sender or destination of a message; compared byte by byte, so unset bytes stay zero.
struct PeerAddress {
    uint8_t Zero;
    uint8_t Family;
    uint16_t Port;      // network byte order
    uint32_t IpAddress; // host byte order
    uint8_t Padding[8];
};
static_assert(sizeof(PeerAddress) == 16);

// Head of associations and dialogues. Locks stay initialised for the object's whole life, so a
// thread holding a stale handle can always lock and compare.
struct CommObjectHead {
    UxListEntry Links;
    uint32_t Id;
    UxCriticalSection Lock;
    uint32_t LockInitialised;
};

struct Association {
    CommObjectHead Head;
    DialogueHandle Dialogue;
    int32_t Socket;
    uint32_t OwnContext; // what this server sends as its context; fixed for the association's life
    uint32_t PeerContext;
    uint32_t PeerMajor;
    uint32_t PeerMinor;
    uint32_t State;
    uint32_t Type;
    uint32_t Watched;
    PeerAddress Peer;
};

struct Dialogue {
    CommObjectHead Head;
    DialogueHandle Association;
    uint32_t Type;
    uint32_t Role;
    uint32_t DatagramKey; // first 4 bytes of a datagram request
    PeerAddress Peer;
};

// ---- Events -------------------------------------------------------------------------------------

// Automatic reset: the TCP thread's answer to a stop-watching command.
extern UxEventObject *RplPullSynchWTcpThdEvtHd;
#define COMM_HANDOVER_EVENT_NAME "RplPullSynchWTcpThdEvtHd"
// Signalled once when the transport is up: the pull replicator's start.
extern UxEventObject *RplPullStartEvt;

// ---- Associations and dialogues (assoc.cpp) -----------------------------------------------------

void assoc_init_lists(void);
Association *assoc_alloc_association(void);
Dialogue *assoc_alloc_dialogue(void);
void assoc_free_association(Association *a);
void assoc_free_dialogue(Dialogue *d);
// Objects with an initialised lock, per kind (trace only).
uint32_t assoc_lock_count(int dialogues);

DialogueHandle assoc_handle_of(const Association *a);
DialogueHandle assoc_handle_of(const Dialogue *d);
// Locks the named object; false (and unlocked) when the handle is stale or empty.
bool comm_lock_handle(const DialogueHandle *h);
uint32_t comm_unlock_handle(const DialogueHandle *h);

// Responder list: the TCP thread's alone.
Association *assoc_create_for_socket(int socket);
Association *assoc_find_by_socket(int socket);
void assoc_insert_responder(Association *a);
void assoc_unlink(Association *a);
void assoc_unlink_and_free(Association *a);

// Datagram dialogue table: find or insert the key of d (peer and key word); null when no entry
// can be made. *is_new tells whether the returned entry is new.
Dialogue *assoc_insert_datagram_dialogue(const PeerAddress *peer, uint32_t key, int *is_new);
void assoc_remove_datagram_dialogue(Dialogue *d);
int comm_compare_datagram_keys(const PeerAddress *pa, uint32_t ka, const PeerAddress *pb,
                               uint32_t kb);
uint32_t assoc_datagram_count(void);

// Messages: each writes its whole wire form into buffer (room of the message's size).
void assoc_format_header(uint8_t *buffer, uint32_t context, uint32_t type);
void assoc_format_start_request(const Association *a, uint8_t *buffer);
void assoc_format_start_response(const Association *a, uint8_t *buffer);
void assoc_format_stop(const Association *a, uint8_t *buffer, uint32_t reason);

// Initiator side: opens a connection and exchanges start messages; raises 0xE0000008.
Association *assoc_start(const DialogueHandle *dialogue, const WinsAddress *peer, uint32_t type);
// Responder side, TCP thread: *closed when the connection was closed (and its association
// released); data is dispatched.
void comm_process_association_message(int socket, Association *a, uint8_t *message, uint32_t length,
                                      int *closed);
void comm_stop_initiated_association(const DialogueHandle *assoc);
void assoc_release_for_socket(int socket, Association *a);

// ---- Transport (comm.cpp) -----------------------------------------------------------------------

extern int32_t CommOpenConnections;
extern uint32_t CommHandoverFlag;
extern int CommListenSocket;
// Tests only: the clock (seconds) behind the receive time-out of messages in progress.
extern uint64_t (*CommClock)(void);

void comm_create_pools(void);
void comm_open_sockets(void);
void comm_start_threads(void);
uint32_t comm_tcp_thread(void *arg);
// Reads one framed message into a TCP message buffer; *length 0 for end of stream or a refused
// length. Status 0, 0xE0000001 or 0xE0000017.
uint32_t comm_read_message(int socket, int timed, uint8_t **message, uint32_t *length);
uint32_t comm_receive_exact(int socket, uint8_t *buffer, uint32_t count, int timed,
                            int32_t *received);
void comm_open_connection(const WinsAddress *peer, int *socket);
// message has MSGBUF_SEND_ROOM writable bytes in front of it.
void comm_send_framed(int socket, uint8_t *message, uint32_t length);
uint32_t comm_send_on_association(uint32_t type, const DialogueHandle *assoc, uint8_t *message,
                                  uint32_t length);
void comm_close_socket(int socket);
void comm_dispatch(uint8_t *message, uint32_t length, uint32_t type, const PeerAddress *sender,
                   Association *a);
void comm_drop_connection_count(void);
// Sends one command to the TCP thread.
void comm_send_command(uint32_t command, int socket, const DialogueHandle *assoc,
                       const DialogueHandle *dialogue);
// The TCP thread's command descriptor (tests send odd sizes to it).
int comm_command_socket(void);
void comm_terminate(void);

// ---- NetBIOS datagram channel (commdg.cpp) ------------------------------------------------------

extern int CommDevice;
void comm_init_device(WinsAddress *local);
uint32_t comm_datagram_thread(void *arg);
void comm_dispatch_datagram(uint8_t *message, uint32_t length, const PeerAddress *sender);
void comm_device_send(const PeerAddress *to, uint8_t *message, uint32_t length);

// ---- Communication calls (commapi.cpp) ----------------------------------------------------------

extern DialogueHandle CommDatagramInitiator;

void comm_init(void);
void comm_record_local_owner(void);
uint32_t comm_start_dialogue(const WinsAddress *peer, uint32_t type, DialogueHandle *out);
// The reply after its header; the caller frees it with comm_free_message(*reply - 12).
void comm_send_and_receive(const DialogueHandle *dialogue, uint8_t *message, uint32_t length,
                           uint8_t **reply, uint32_t *reply_length);
uint32_t comm_send_reply(const DialogueHandle *dialogue, void *message, uint32_t length);
uint32_t comm_send_to_address(const DialogueHandle *dialogue, const WinsAddress *address,
                              void *message, uint32_t length);
uint32_t comm_end_dialogue(const DialogueHandle *dialogue);
uint32_t comm_set_connection_watch(const DialogueHandle *dialogue, uint32_t command);
int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b);
int comm_compare_addresses(const WinsAddress *a, const WinsAddress *b);

// ---- What the transport hands its messages to (the name service and the replicators) -----------

void name_dispatch_message(const DialogueHandle *dialogue, void *datagram, uint32_t length);
uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *dialogue, void *message,
                          uint32_t length, void *context1, void *context2);
