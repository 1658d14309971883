// Server-wide enumerations of shares, sessions, open files and connections. Each builder fills
// one block: the level's records (the server service's memory layout, 8-byte string pointers)
// followed by their NUL-terminated multibyte strings, so one lmfree releases it. Sessions, files
// and connections of the other server processes are gathered with control message 35, whose
// request and reply payloads are packed here; a session's cache slot keeps a complete result
// between resumed calls.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "srvsmb/ctlmsgs.h"

struct McpReply;
struct McpPiece;

// Builder flags.
#define SSENUM_WIDE 0x1  // string sizes count twice (the wire carries UTF-16)
#define SSENUM_LOCAL 0x2 // this process only: no cache, no message 35
#define SSENUM_FRESH 0x4 // every process, never served from the cache slot

// Kinds of message 35 and of the cache slot.
#define SSENUM_SESSIONS 1
#define SSENUM_FILES 2
#define SSENUM_SHARECONN 3
#define SSENUM_CLIENTCONN 4

// The limit that stands for "no limit" (-1) in the cached wrappers and NetrShareEnum.
#define SSENUM_UNLIMITED 32747u
#define SSENUM_CACHE_TTL 180

extern "C" {
// Each returns a status (0, 234 more entries, 2123 none fitted, 124, 8, ...) and the result
// block, null on failure or when nothing was placed. resume is in and out.
uint32_t SsShareEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, void **result,
                          uint32_t *entries, uint32_t *total, uint32_t *needed, uint32_t *resume);
uint32_t SsSessionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, const char *client,
                            const char *user, void **result, uint32_t *entries, uint32_t *total,
                            uint32_t *needed, uint32_t *resume);
uint32_t SsFileEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, const char *base,
                         const char *user, void **result, uint32_t *entries, uint32_t *total,
                         uint32_t *needed, uint32_t *resume);
uint32_t SsShareConnectionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags,
                                    const char *share, void **result, uint32_t *entries,
                                    uint32_t *total, uint32_t *needed, uint32_t *resume);
uint32_t SsClientConnectionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags,
                                     const char *computer, void **result, uint32_t *entries,
                                     uint32_t *total, uint32_t *needed, uint32_t *resume);
// The same with the rebuild-and-keep rule of the session's cache slot; prefmax 0xFFFFFFFF is
// no limit.
uint32_t SsSessionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags, const char *client,
                             const char *user, void **result, uint32_t *entries, uint32_t *total,
                             uint32_t *needed, uint32_t *resume);
uint32_t SsFileEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags, const char *base,
                          const char *user, void **result, uint32_t *entries, uint32_t *total,
                          uint32_t *needed, uint32_t *resume);
uint32_t SsShareConnectionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags,
                                     const char *share, void **result, uint32_t *entries,
                                     uint32_t *total, uint32_t *needed, uint32_t *resume);
uint32_t SsClientConnectionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags,
                                      const char *computer, void **result, uint32_t *entries,
                                      uint32_t *total, uint32_t *needed, uint32_t *resume);
}

// The message-35 request payload: the 20-byte head, the qualifiers (two for kinds 1 and 2, one
// for 3 and 4; null is empty) and 4 spare bytes.
std::vector<unsigned char> SrvEnumRequest_pack(const SrvEnumRequest &rq);

// The control messages the builders send; tests put doubles here. ask sends and returns the
// reply (null when the message could not be sent).
struct SsEnumMcp {
    const McpReply *(*ask)(int type, const McpPiece *pieces);
};
extern SsEnumMcp ssenum_mcp;
