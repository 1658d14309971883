// Static name files in lmhosts form: each usable line registers a computer's names (and for a
// #DOM: line the domain's group) as static records through the name handling.
#pragma once

#include <stdint.h>

#include "wins/ux.h"
#include "wins/winscnf.h"
#include "wins/winsglob.h"

// ---- The name handling's registrations the loader calls -----------------------------------------

// The members of a group registration.
struct WinsMemberList {
    uint32_t Count;
    const WinsAddress *Addresses;
};

// A unique name: 16 name bytes (length 17 with the NUL, or a quoted name's bytes plus one); the
// dialogue is null for a registration that does not come from the network.
uint32_t name_register_unique(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                              const WinsAddress *address, uint32_t node_type, int static_flag,
                              int admin_flag);
uint32_t name_register_group(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                             const WinsMemberList *members, int multihomed, int static_flag,
                             int admin_flag);

// ---- The loader ---------------------------------------------------------------------------------

#define PRS_EVT_CANNOT_OPEN 0xC00110A6u
#define PRS_EVT_LOAD_FAILED 0xC00110A2u
#define PRS_EVT_BAD_NAME 0xC00110B7u
#define PRS_EVT_BAD_ADDRESS 0xC00110B8u

#define PRS_MAX_TOKENS 4
#define PRS_KIND_COMMENT 0u
#define PRS_KIND_ENTRY 1u
#define PRS_KIND_DOMAIN 2u
#define PRS_KIND_INCLUDE 3u
#define PRS_KIND_BEGIN_ALTERNATE 4u
#define PRS_KIND_END_ALTERNATE 5u
#define PRS_KIND_MASK 0xFu
#define PRS_PRELOAD 0x10u

// Loads now running (under WinsStatisticsLock).
extern uint32_t PrsRunningLoads;

// The device and inode of the last file a load in this thread read, so that the administration
// deletes only the file that was loaded.
struct PrsLoadedFile {
    bool valid = false;
    uint64_t dev = 0;
    uint64_t ino = 0;
};
extern thread_local PrsLoadedFile PrsLastLoaded;

// Hands files (count entries, from MscAlloc) to a load, which frees them: in its own thread
// (0 returned) or in the caller's (the load's result).
uint32_t prs_static_init(DataFileEntry *files, uint32_t count, int own_thread);
// In place: up to the first ':' dropped, '\' made '/', lower case when the shared control block
// says file names are not case-preserving.
void prs_unix_path(char *path);
// Parses a whole file read into record (not NUL-terminated) and frees its buffer.
void prs_parse_buffer(MscFileRecord *record);
// The next line ending in a newline (replaced by NUL) from *cursor up to end, or null.
char *prs_next_line(char **cursor, char *end, uint32_t *length);
// Line kind (PRS_KIND_*) with PRS_PRELOAD; *count is the token limit in and the tokens out.
uint32_t prs_tokenize(char *line, char *tokens[PRS_MAX_TOKENS], uint32_t *count);
int prs_parse_address(const char *text, uint32_t *address);
// name: 16 bytes and a NUL. 1, or 0 after event 0xC00110B7.
int prs_make_name(uint8_t name[17], const char *text, uint8_t suffix, int *quoted);
void prs_register_names(const char *text, uint32_t address);
void prs_register_domain(const char *text, uint32_t address);
