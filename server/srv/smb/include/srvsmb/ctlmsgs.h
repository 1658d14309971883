// Handlers of ozk.ctrl's requests that act on this process's opens, sessions and shares
// (_mcp_ADMCLOSE, _mcp_DELSHARE, _mcp_UPDCLIENT) and answer its part of a server-wide
// enumeration (_mcp_RPCENUM).
#pragma once

#include <stdint.h>

struct IpcContext;
struct TreeConnect;

// Payload sizes and fields.
#define ADMCLOSE_SIZE 18 // process id (32 bit), tree serial at 8 (32 bit), FID at 16 (16 bit)
#define ADMCLOSE_TREE 8
#define ADMCLOSE_FID 16
#define UPDCLIENT_SIZE 20 // operation (32 bit), client name (16 bytes)
#define UPDCLIENT_NAME 4
#define UPDCLIENT_NAMELEN 16
#define AM_SHOW 0           // add a use of the client's client-info entry
#define AM_DELETE 1         // drop one
#define ENUMREQUEST_HEAD 20 // kind, level, preferred length, flags, resume index
#define ENUMREPLY_SIZE 24

// A server-wide enumeration request (message 35), its qualifiers pointing into the payload.
struct SrvEnumRequest {
    uint32_t kind; // 1 sessions, 2 open files, 3 connections to a share, 4 of a computer
    uint32_t level;
    uint32_t prefmax;
    uint32_t flags;
    uint32_t resume;
    const char *qual1; // client name or base path; share or computer name
    const char *qual2; // user name (kinds 1 and 2), else null
};
// The 24-byte head of one process's answer; datalen bytes of data follow it.
struct SrvEnumReply {
    uint32_t datalen, entries, total, needed, resume, status;
};

int mcp_admclose(IpcContext *ctx);
int mcp_delshare(IpcContext *ctx);
int mcp_updclient(IpcContext *ctx);
int mcp_rpcenum(IpcContext *ctx);

// The live tree of this process whose serial is that, or null.
TreeConnect *tree_byserial(uint32_t serial);

// Of the file and session administration units.
// Marks the open of FID on the tree for closing by the SMB workers: 0, or 2140 unknown FID.
int file_adminclose(TreeConnect *tree, uint16_t fid);
// This process's part of an enumeration: the head filled (data length first) and the data
// allocated (lmmalloc), which the caller frees; 0, or -1 out of memory.
int SsSessionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data);
int SsFileEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data);
int SsShareConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data);
int SsClientConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data);
