// Control messages between ozk.ctrl and ozk.srv, the client record that follows a passed client
// connection, the control-pipe service codes and the negotiate refusal. Every record is packed
// and unpacked field by field, little-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CTRLMSG_SIZE 32
#define CTRLMSG_REQUEST (-2)
#define CTRLMSG_REPLY (-3)
#define CTRLMSG_NOREPLY (-5) // task id / sequence of a message nobody waits for
// A payload longer than this marks the pipe broken instead of being read.
#define CTRLMSG_MAXPAYLOAD (16 * 1024 * 1024)
#define CTRLMSG_SEQMAX 65000

typedef struct CtrlMessage {
    int32_t kind;
    int32_t taskid;
    int32_t seq;
    int32_t type;
    int32_t length;
    int32_t param;
    int32_t replyslot;
    int32_t fd;
} CtrlMessage;

enum CtrlMsgType {
    _mcp_UNUSED = 0,
    _mcp_DROPAVC = 1,
    _mcp_TAKEVC = 2,
    _mcp_LINKED = 3,
    _mcp_UNLINKED = 4,
    _mcp_CANILINK = 5,
    _mcp_TRANSALL = 6,
    _mcp_TRANSONE = 7,
    _mcp_GETLINKS = 8,
    _mcp_ADMCLOSE = 9,
    _mcp_DELSHARE = 10,
    _mcp_LOADPROFILE = 11,
    _mcp_UPDCLIENT = 12,
    _mcp_OPENSHFILE = 13,
    _mcp_OPENPIPE = 14,
    _mcp_WAITPIPE = 15,
    _mcp_INFOPIPE = 16,
    _mcp_RESYNCB = 17,
    _mcp_WAKEPIPE = 18,
    _mcp_ECHO = 19,
    _mcp_DELSESS = 20,
    _mcp_AUTODISC = 21,
    _mcp_TUNABLES = 22,
    _mcp_VISIBLESRVS = 23,
    _mcp_PRQSCHED = 24,
    _mcp_GETSVC = 25,
    _mcp_WAKEUPOPLOCK = 26,
    _mcp_FREEOPLOCK = 27,
    _mcp_DELETECLIENT = 28,
    _mcp_LETEMIN = 29,
    _mcp_RIPLCLIENT = 30,
    _mcp_GETDOMAINS = 31,
    _mcp_CLOSEPIPE = 32,
    _mcp_PWCHANGE = 33,
    _mcp_SETSVC = 34,
    _mcp_RPCENUM = 35,
    _mcp_GETALLLINKS = 36,
};
#define CTRL_MCP_TYPES 37 // entries of ozk.ctrl's dispatch table
#define SRV_MCP_TYPES 39  // entries of ozk.srv's table (37 and 38 empty)

// Reply flag of ozk.ctrl's table, per type (0 for types outside the table).
int ctrl_mcp_reply(int type);
// ozk.srv's flags: it waits for a reply to a request it sends (and answers one it receives);
// the IPC task sends the handler's reply itself (0, 1 or 2).
int srv_mcp_wait(int type);
int srv_mcp_send(int type);

void CtrlMessage_pack(const CtrlMessage *m, unsigned char out[CTRLMSG_SIZE]);
void CtrlMessage_unpack(const unsigned char in[CTRLMSG_SIZE], CtrlMessage *m);
// The next value of a sequence counter: 1 .. 65000, then 1 again; never 0.
int32_t CtrlMessage_nextseq(int32_t seq);

#define CLIENTRECORD_SIZE 88
#define CLIENTRECORD_DEVLEN 50

typedef struct ClientRecord {
    char name[17];                         // cleaned client name, NUL-terminated
    char devname[CLIENTRECORD_DEVLEN + 1]; // session device, NUL-terminated
    int32_t netnum;                        // network (LANA) number
    uint8_t negread;                       // negotiate already read
    uint8_t dialect_pos;                   // position in the client's dialect list
    uint8_t dialect_index;                 // index in the server's dialect table
    int32_t ripl;                          // remote-boot client
    uint16_t pid;                          // negotiate request's process id
    uint16_t mid;                          // and multiplex id
} ClientRecord;

// Cleans a 16-byte NetBIOS calling name into out (17 bytes): trailing blanks and NULs go (the
// 16th byte too when it is a blank or NUL), NULs before the last other character become blanks,
// a single blank when nothing is left.
void ClientRecord_cleanname(const unsigned char raw[16], char out[17]);
// Bytes 80-83 are always written as 0.
void ClientRecord_pack(const ClientRecord *r, unsigned char out[CLIENTRECORD_SIZE]);
// -1 when the name is not NUL-terminated within its 16 bytes or the device name within its 50.
int ClientRecord_unpack(const unsigned char in[CLIENTRECORD_SIZE], ClientRecord *r);

// The control-pipe service codes (CPS_*) are in core/ipc.h; this one ends the service table.
#define CPS_END 0xFF

#define REFUSAL_SIZE 37
#define REFUSAL_READMAX 40 // bytes of the client's request read before refusing
#define REFUSAL_FLAGS2_NTSTATUS 0x4000

// Builds the negotiate refusal from the req_len bytes of the client's request (req may be null):
// flags2 is examined only when 12 bytes came, bytes 24-31 copied only when 32 did. With the
// request's flags2 0x4000 the NT status goes into bytes 5-8 and flags2 0x4000 is set, else the
// class and code are kept and flags2 is 0.
void ctrl_refusal(unsigned char out[REFUSAL_SIZE], const unsigned char *req, int req_len,
                  uint32_t ntstatus, int errclass, int errcode);

#ifdef __cplusplus
}
#endif
