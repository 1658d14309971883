// lanman.ini: the keyword table of every known key with its type, default and range, read once
// per process and queried by 16-bit key id; and the companion start-up routines (install root,
// path keys, threaded-process flag, locale, CPU count).
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits 8-12 section, 0x2000 string key, 0x4000 integer key (set by Ini_mkey), low byte the index.
typedef uint16_t IniKeyId;
#define INI_NOKEY ((IniKeyId)0x7FFF)

int Ini_int_value(IniKeyId id);
const char *Ini_str_value(IniKeyId id);
int Ini_yes_value(IniKeyId id);

// The installation root: OZK_ROOT when set, else "/var/opt/lanman". The one source of every path
// under the root.
const char *getozkpath(void);

// Threaded-process flag: only a process that declares itself threaded takes locks in libozk.
int GetUseThread(void);
void SetUseThread(int flag);

#ifdef __cplusplus
}
#endif
