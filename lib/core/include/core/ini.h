// lanman.ini: the keyword table of every known key with its type, default and range, read once
// per process and queried by 16-bit key id; and the companion start-up routines (install root,
// path keys, threaded-process flag, locale, CPU count). Key id constants: core/inikeys.h.
#pragma once

#include <pwd.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits 8-12 section, 0x2000 string key, 0x4000 integer key (set by Ini_mkey), low byte the index.
typedef uint16_t IniKeyId;
#define INI_NOKEY ((IniKeyId)0x7FFF)

// Buffer sizes of Ini_nextline: line, section, key, value.
#define INI_LINESIZE 612
#define INI_SECSIZE 20
#define INI_KEYSIZE 30
#define INI_VALSIZE 512
// Longest text a string key holds.
#define INI_MAXTEXT 512

// Change callback: (id, -1) after Ini_kadd changed the key, (id, arg) from Ini_call_funcs and
// Ini_call_all_funcs.
typedef void (*IniChangeFunc)(IniKeyId id, int arg);
// Error callback for refused lines: (section, key, text); text is null for an unknown key. Its
// result is what Ini_sadd returns.
typedef int (*IniErrFunc)(const char *section, const char *key, const char *text);

// Reading. The value getters read lanman.ini on first use.
int Ini_int_value(IniKeyId id);
const char *Ini_str_value(IniKeyId id);
int Ini_yes_value(IniKeyId id);
int Ini_int_def_value(IniKeyId id);
int Ini_int_min_value(IniKeyId id);
int Ini_int_max_value(IniKeyId id);
const char *Ini_str_def_value(IniKeyId id);
// Section and key names of an id (either out pointer may be null); returns the key name, null
// for an unknown id.
const char *Ini_name(IniKeyId id, const char **section, const char **key);
IniKeyId Ini_mkey(const char *section, const char *key);
int Ini_is_valid_section(const char *name);
int Ini_is_valid_keyword(const char *name);
int Ini_is_valid_value(IniKeyId id, const char *text);
const char *Ini_get_keyword(const char *section, const char *value);
// Every key of a section as NAME=value entries; a secret key is left out unless the caller runs
// as root.
int Ini_sec_getall(const char *section, char *buf, int size, int *needed, int skip_empty);
// 1 for keys whose value must never be shown in a trace or dump (uxredirtrustpw).
int Ini_is_secret(IniKeyId id);

// Raw reading of lanman.ini. sec must start empty ("") and carries the current section between
// calls; buffers of INI_SECSIZE, INI_KEYSIZE, INI_VALSIZE and INI_LINESIZE bytes.
FILE *Ini_open(void);
void Ini_close(FILE *file);
int Ini_nextline(FILE *file, char *sec, char *key, char *val, char *line);

// Reads lanman.ini again when it is not the file last read (another file, size or time); keys
// it no longer sets go back to their defaults. One stat when nothing changed. 1 when it was
// read, else 0.
int Ini_recheck(void);

// Changing.
int Ini_kadd(IniKeyId id, const char *text);
int Ini_sadd(const char *section, const char *key, const char *text);
// Rewrites one key line of lanman.ini: 1 done, 5 lock or file not made, -1 refused or failed.
int Ini_supd(const char *section, const char *key, const char *text);
int Ini_kupd(IniKeyId id, const char *text);
void Ini_errfunc(IniErrFunc func);
void Ini_set_func(IniKeyId id, IniChangeFunc func);
void Ini_set_all_funcs(IniChangeFunc func);
void Ini_call_funcs(int arg);
void Ini_call_all_funcs(int arg);

// The installation root: OZK_ROOT when set, else "/var/opt/lanman". The one source of every path
// under the root.
const char *getozkpath(void);

// Copies a path key's value into buf (PATH_MAX bytes), prefixed with the root and "/" when
// relative; a key without a value gives the empty text. Returns buf.
char *lmkwpath(IniKeyId id, char *buf);
// Gives path the owner user and the group (by name); returns the user's entry or null.
struct passwd *lmstrperm(const char *path, const char *user, const char *group);
struct passwd *lmkwperm(const char *path, IniKeyId user_key, IniKeyId group_key);

// Threaded-process flag: only a process that declares itself threaded takes locks in libozk.
int GetUseThread(void);
void SetUseThread(int flag);

// LC_CTYPE from the key lang, once per process; 0 only when the locale is refused.
int SetServerLocale(void);
int lm_numcpus(void);

#ifdef __cplusplus
}
#endif
