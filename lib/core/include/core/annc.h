// Announcements and service status: the messages with which the server and its services tell
// others about themselves without waiting for an answer.
#pragma once

#include "core/ozkintel.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Browser announcement opcodes.
#define BROWSE_HOSTANNOUNCE 1
#define BROWSE_DOMAINANNOUNCE 12
#define BROWSE_MASTERANNOUNCE 15
// Wire size of a browser announcement whose comment is cut to 48 characters.
#define BROWSE_ANNOUNCE_MAX 81
#define BROWSE_COMMENT_MAX 48
#define BROWSE_VERSION_SIGNATURE 0xAA55010Fu

// The service status record: name (at most 15 characters, NUL-padded) at 0, status (16 bit) at
// 16, code (32 bit) at 20, the low 16 bits of the process id at 24, text at 26; the high 16 bits
// of the process id at 90 (zero from writers that leave them reserved).
#define SVCSTATUS_SIZE 92
#define SVCSTATUS_NAME 0
#define SVCSTATUS_NAMELEN 16
#define SVCSTATUS_STATUS 16
#define SVCSTATUS_CODE 20
#define SVCSTATUS_PID 24
#define SVCSTATUS_TEXT 26
#define SVCSTATUS_PIDHIGH 90
#define SVCSTATUS_TEXTLEN (SVCSTATUS_PIDHIGH - SVCSTATUS_TEXT)
#define SERVICE_MAILSLOT "\\mailslot\\ozkservice"

// Result codes of NetServiceStatus.
#define NERR_ServiceStatusTooSmall 2123
#define NERR_ServiceStatusWrite 2184

// Writes the host announcement to the mailslot of lanman.ini anncmailslot (nothing when hidden).
void OZKannounce(const char *server, const char *comment, int hidden, int interval, uint32_t type,
                 int major, int minor);
// Sends a browser announcement: opcode 1 to the domain's master browsers, 15 to its browsers, 12
// to every master browser; other opcodes send nothing. Always 0.
int BrowseAnnounce(const char *server, const char *comment, int opcode, uint32_t periodicity,
                   uint32_t type, int major, int minor);
// Builds the wire form of a browser announcement into out (BROWSE_ANNOUNCE_MAX bytes); its length.
int BrowseAnnounce_build(const char *server, const char *comment, int opcode, uint32_t periodicity,
                         uint32_t type, int major, int minor, unsigned char *out);
// Builds the host announcement into out (75 bytes); its length.
int OZKannounce_build(const char *server, const char *comment, int interval, uint32_t type,
                      int major, int minor, unsigned char *out);

// Writes the first 92 bytes of record to the service mailslot: 0, 2123 when length is below 92,
// 2184 when the write failed.
int NetServiceStatus(const void *record, int length);
// Fills a status record: name cut to 15 characters, status, code, process id (both halves),
// text cut to the record.
void svcstatus_build(unsigned char rec[SVCSTATUS_SIZE], const char *name, int status, uint32_t code,
                     uint32_t pid, const char *text);

#ifdef __cplusplus
}
#endif
