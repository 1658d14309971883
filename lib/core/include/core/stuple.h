// Configuration tuples over stream pipes: one 529-byte record per lanman.ini key, carrying the
// key id as decimal text at 4 and the value as text at 16; id 0x7FFF ends a stream.
#pragma once

#include "core/ini.h"

#define INITUPLE_SIZE 529
#define INITUPLE_ID 4
#define INITUPLE_IDLEN 12
#define INITUPLE_VALUE 16
#define INITUPLE_VALUELEN 513
#define INITUPLE_END 0x7FFF

#ifdef __cplusplus
extern "C" {
#endif

// Sends the tuple of a key's current value (0x7FFF: the end record) with one blocking send; 0,
// or -1. A writer that must not block formats the record with ozktuple_format and sends it
// itself.
int ozkstuple(int fd, IniKeyId id);
// Fills rec with the tuple of a key's current value (0x7FFF: the end record).
void ozktuple_format(IniKeyId id, unsigned char rec[INITUPLE_SIZE]);
// Receives one tuple: 0 with the id and the value text (value buffer of at least 513 bytes);
// -1 for the end record (id stored) and for a failed or malformed receive (no id stored).
int ozkgtuple(int fd, IniKeyId *id, char *value);
// Change callback that sends the key's tuple on the descriptor given as argument (for
// Ini_call_funcs and Ini_set_all_funcs).
void ozktuplefunc(IniKeyId id, int fd);

#ifdef __cplusplus
}
#endif
