// Message texts: LAN Manager message files (.msg) with their insert substitution, message and
// string tables of PE files (the message libraries under [ozkserver] dll_dir), and the
// per-process last-error word of these readers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// FormatMessage flags.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define FORMAT_MESSAGE_KEEP_LINE_ENDS 0x01000000

// Resource types.
#define RT_STRING 6
#define RT_MESSAGETABLE 11

// The text of message msgno with %1 .. %99 replaced by inserts[0 ..], into buffer (always
// terminated when size > 0). fd is an open .msg file, or -1 to search the libraries of
// [ozkserver] lmgetmsg_path. *length gets the bytes copied, *fulllength the bytes of the whole
// text. country 0 means [ozkserver] country. Returns 0, 317 (not found), 2317 (cut), 30 (file
// unreadable), or with fd -1 the last error of the library search.
unsigned lmgetmessage(const char *const *inserts, unsigned count, char *buffer, unsigned size,
                      unsigned msgno, int fd, unsigned *length, unsigned *fulllength,
                      unsigned country);

// The Win32 FormatMessage contract on message libraries. source is the message text (flag
// FROM_STRING) or a library file name under dll_dir (FROM_HMODULE). With ARGUMENT_ARRAY,
// arguments points to an array of pointer-sized values (texts as char pointers); otherwise it is
// a va_list * or null. With ALLOCATE_BUFFER, buffer is a char ** that receives an lmmalloc'd
// text. Returns the length of the text, 0 on failure with the last error set.
uint32_t FormatMessage(uint32_t flags, const void *source, uint32_t msgid, uint32_t language,
                       char *buffer, uint32_t size, void *arguments);

// Texts of samsrv.dll (account names and comments) and lsasrv.dll (well-known SID names; 6549
// from qvumsg.dll), without their line end, lmmalloc'd. A missing text ends the process.
char *GetSamMessageString(uint32_t id);
char *GetLsaMessageString(uint32_t id);

// One resource of a PE file (name 0 and language 0 match any) in a new lmmalloc'd buffer.
// Returns 0, 2 (no file), 8 (no memory), 317 (not found) or 1392 (not a valid PE file).
uint32_t LoadResource(const char *path, uint32_t type, uint32_t name, uint32_t language,
                      void **data);
// The same with the size of the resource data, which readers of its contents need.
uint32_t LoadResourceSized(const char *path, uint32_t type, uint32_t name, uint32_t language,
                           void **data, uint32_t *size);

// String id of library dll (a file name under dll_dir) in the server code set. Returns the bytes
// in buffer (terminator not counted), 0 on failure with the last error set (87, 14, 317, 122 or a
// mapped conversion status).
int LoadString(const char *dll, uint32_t id, char *buffer, int size);

void SetLastError(uint32_t code);
uint32_t GetLastError(void);

#ifdef __cplusplus
}
#endif
