// The open-file calls of remote administration that name one open, the operations the server
// service's managers share with them, and the two device enumerations.
#pragma once

#include <stdint.h>

struct SmbRequest;
struct TreeConnect;

// Remote-administration file ids are open-file table ids rotated left by 2 bits.
uint32_t file_tableid(uint32_t fileid);
uint32_t file_adminid(uint32_t tableid);

// The reply of one open at level 0 to 3 (flags: the request's TransRequest flags; a relayed
// request is not relayed again): an open of another process is answered by that process.
int file_getinfo(SmbRequest *req, uint32_t tableid, int level, uint8_t flags, uint16_t buflen);
// Closes an open for an administrator: 0, 5, 2314 no such open, 2140 the owner did not answer;
// the owner's worker closes it after the answer.
int file_close(SmbRequest *req, uint32_t tableid, uint8_t flags);

// APIs 11 and 124, NetFileGetInfo and NetFileGetInfo2.
int file_getinfo16(SmbRequest *req);
int file_getinfo32(SmbRequest *req);
// APIs 12 and 125, NetFileClose and NetFileClose2.
int file_close16(SmbRequest *req);
int file_close32(SmbRequest *req);
// API 9, NetConnectionEnum: the connections to a share or of a client computer ("\\NAME").
int conn_enum(SmbRequest *req);
// API 10, NetFileEnum: the files open below a base path in every server process, levels 0
// and 1 (ids that do not fit 16 bits left out).
int file_enum(SmbRequest *req);
// API 112, NetFileEnum2: levels 0 to 3 through the server-wide builder and the session's cache,
// resumed by the 8-byte key (two words returned as they came and the resume handle).
int file_enum2(SmbRequest *req);
// APIs 21 and 92: no character devices, no NetBIOS devices.
int chardev_enum(SmbRequest *req);
int netbios_enum(SmbRequest *req);
