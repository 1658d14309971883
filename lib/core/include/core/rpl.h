// The remote-boot database: workstation and profile records in rpl.map and boot configurations
// in rplmgr.ini, both in the remote-boot directory ([remoteboot] rpldir under the install root).
// Every call returns 0 or a LAN Manager status.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A workstation line of rpl.map; the members hold one field each (field numbers in comments).
// comment and text15 to text17 may hold blanks; the other texts are single words.
typedef struct RplWkstaRec {
    char adapter[13]; // 0: 12 hexadecimal digits
    char name[19];    // 1: the record's key
    int32_t code2;    // 2: one letter, upper case
    char text3[33];   // 3
    char text4[19];   // 4
    int32_t code5;    // 5: one letter, upper case
    char text11[10];  // 11
    char profile[16]; // 13: the workstation's profile
    char comment[49]; // 14
    char text15[16];  // 15
    char text16[16];  // 16
    char text17[80];  // 17
} RplWkstaRec;

// A profile line of rpl.map.
typedef struct RplProfileRec {
    char text3[33];   // 3
    char text4[18];   // 4
    char text10[16];  // 10
    char text11[10];  // 11
    char name[16];    // 13: the record's key
    char comment[80]; // 14, may hold blanks
} RplProfileRec;

// A boot configuration of rplmgr.ini.
typedef struct RplConfigRec {
    char name[16];
    char os[16];
    char dirname[1025];
    char dirname2[1025];
    char dirname3[1025];
    char dirname4[1025];
    char bblink[32];
    char fitfileshared[1025];
    char fitfilepersonal[1025];
    char comment[49];
    char adapter[256];
} RplConfigRec;

// Operation codes: 0x01 profile, 0x02 the file is rewritten, 0x04 enumeration, 0x20 the name
// comes from the name argument.
#define RPL_OP_PROFILE 0x01
#define RPL_OP_REWRITE 0x02
#define RPL_OP_ENUM 0x04
#define RPL_OP_BYNAME 0x20

int Rpl_operation(int code, const char *name, void *record, int32_t *index);
int Rpl_configure(int code, const char *name, RplConfigRec *record, int32_t *index);

int RplWksta_add(RplWkstaRec *record);
int RplWksta_delete(const char *name);
int RplWksta_getinfo(const char *name, RplWkstaRec *record);
int RplWksta_setinfo(const char *name, RplWkstaRec *record);
// index: 0 to start; the next position comes back, -1 at the end.
int RplWksta_enum(RplWkstaRec *record, int32_t *index);
int RplProfile_add(RplProfileRec *record);
int RplProfile_delete(const char *name);
int RplProfile_getinfo(const char *name, RplProfileRec *record);
int RplProfile_setinfo(RplProfileRec *record);
int RplProfile_enum(RplProfileRec *record, int32_t *index);
int RplConfig_getinfo(const char *name, RplConfigRec *record);
int RplConfig_enum(RplConfigRec *record, int32_t *index);
// An explicit write lock on rpl.map until RplUnlock; this process's own operations go on.
int RplLock(void);
int RplUnlock(void);
// Called between the steps of an rpl.map replacement (1 the new file written and synced, 2 the
// old one linked to "-o", 3 the new one renamed into place); tests put a function here.
typedef void (*RplStepHook)(int step);
extern RplStepHook rpl_replace_hook;

// '\' to '/' and upper case to lower, in place.
char *rpl_dpath_to_upath(char *path);

#ifdef __cplusplus
}
#endif
