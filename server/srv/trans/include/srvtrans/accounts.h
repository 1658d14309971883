// The user accounts layer of the remote-administration handlers of users and groups: the reply
// buffer their listings are packed into and the mapping of statuses to the downlevel set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ledger/ledger.h"

// A listing buffer: records are appended at the bottom, strings placed downward from the top, so
// nothing placed ever moves.
struct UserInfoBuffer {
    unsigned char *base;
    size_t size;
    size_t top;    // offset of the lowest string placed (size when none)
    size_t bottom; // offset just past the last record appended
};

// Allocates a zeroed buffer of size bytes (0 means 64000), rounded up to a multiple of 8.
// Returns 0 or 8 (no memory).
int acc_bufinit(UserInfoBuffer *buf, size_t size);
void acc_buffree(UserInfoBuffer *buf);

// The room a string of len bytes takes: len plus its NUL, rounded up to even.
size_t acc_strsize(size_t len);

// Free bytes between the record bottom and the string top.
size_t acc_bufroom(const UserInfoBuffer *buf);

// Appends a zeroed record of n bytes at the bottom; null when it does not fit.
unsigned char *acc_recput(UserInfoBuffer *buf, size_t n);

// Places len bytes of s, NUL-terminated, at an even offset below the top and returns that
// offset; -1 when it would reach into the records (nothing is written then).
long acc_strput(UserInfoBuffer *buf, const char *s, size_t len);

// Domain choice of acc_opendomain.
#define ACC_BUILTIN 0
#define ACC_ACCOUNT 1

// Opens this server's account (ACC_ACCOUNT) or builtin domain with access plus lookup. server is
// null, empty or "\\" and a computer name (else 2351); the database is always this server's.
// With sid, *sid receives an lmmalloc'd copy of the domain SID. 0, or the mapped status with
// nothing left open.
int acc_opendomain(const char *server, uint32_t access, int which, SAMPR_HANDLE *domain, PSID *sid);

// Looks one user up in the domain: 2221 when it is no user. With access not 0 and user not
// null the user is opened with that access.
int acc_finduser(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *user,
                 uint32_t *rid);
// Likewise for a global group: 2220 when it is no group.
int acc_findgroup(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *group,
                  uint32_t *rid);

// The records acc_usergetinfo appends: little-endian 32-bit words, each string as its offset in
// the buffer (0 when absent), the logon hours as the offset of their 21 bytes. Level 0 is the
// name alone and level 1 the first eight words of level 2, the server's full user record.
enum UserRecordWord {
    UR_NAME,
    UR_PASSWORD,
    UR_PASSWORD_AGE,
    UR_PRIV,
    UR_HOME_DIR,
    UR_COMMENT,
    UR_FLAGS,
    UR_SCRIPT_PATH,
    UR_AUTH_FLAGS,
    UR_FULL_NAME,
    UR_USR_COMMENT,
    UR_PARMS,
    UR_WORKSTATIONS,
    UR_LAST_LOGON,
    UR_LAST_LOGOFF,
    UR_ACCT_EXPIRES,
    UR_MAX_STORAGE,
    UR_UNITS_PER_WEEK,
    UR_LOGON_HOURS,
    UR_BAD_PW_COUNT,
    UR_NUM_LOGONS,
    UR_LOGON_SERVER,
    UR_COUNTRY_CODE,
    UR_CODE_PAGE,
    UR_WORDS,
    UR1_WORDS = UR_AUTH_FLAGS
};
enum User10Word { U10_NAME, U10_COMMENT, U10_USR_COMMENT, U10_FULL_NAME, U10_WORDS };
enum User11Word {
    U11_NAME,
    U11_COMMENT,
    U11_USR_COMMENT,
    U11_FULL_NAME,
    U11_PRIV,
    U11_AUTH_FLAGS,
    U11_PASSWORD_AGE,
    U11_HOME_DIR,
    U11_PARMS,
    U11_LAST_LOGON,
    U11_LAST_LOGOFF,
    U11_BAD_PW_COUNT,
    U11_NUM_LOGONS,
    U11_LOGON_SERVER,
    U11_COUNTRY_CODE,
    U11_WORKSTATIONS,
    U11_MAX_STORAGE,
    U11_UNITS_PER_WEEK,
    U11_LOGON_HOURS,
    U11_CODE_PAGE,
    U11_WORDS
};

// Bytes of one record of the level (0 for a level acc_usergetinfo does not know).
size_t acc_recsize(int level);
// A word of a record, and the string (or logon hours) a word points at; null when absent.
uint32_t acc_recword(const unsigned char *rec, int word);
const char *acc_recstr(const UserInfoBuffer *buf, const unsigned char *rec, int word);

// Appends the record of the level for the user rid of the account domain (SID domain_sid);
// builtin is the builtin domain opened for alias membership. The time words hold times (the
// password's last change included), max_storage -1, the logon server "\\*". With filter not 0
// an account whose control has none of its bits is left out: 0 with nothing appended. 0, 5 (a
// field the library did not give), 124, 234 (no room; nothing appended) or the mapped status.
int acc_usergetinfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE builtin, uint32_t rid,
                    int level, UserInfoBuffer *buf, uint32_t filter);

// Lists the accounts whose kind matches the filter word (0x1 temporary, 0x2 normal, 0x8
// interdomain, 0x10 workstation, 0x20 server trust) into *buf, a buffer of the preferred size
// made here, from the resume key (null: from the start), which is advanced by every account
// examined. *total is the number of matching accounts from the key on, never below *count.
// 0, 234 (the buffer filled), 124 or the mapped status; on another status nothing is left
// allocated and the counts are 0.
int acc_userenum(int level, uint32_t filter, uint32_t preferred, uint32_t *resume,
                 UserInfoBuffer *buf, uint32_t *count, uint32_t *total);

// One named user's record of the level in a 10000-byte *buf made here. 0, 2221, 124 or the
// mapped status; on failure nothing is left allocated.
int acc_userget(const char *name, int level, UserInfoBuffer *buf);

// A user record to write, in the order of level 2. Strings are null when absent. password is
// the clear text (levels 1, 2, 1003), password_owf the LM one-way form (levels 21, 22). At a
// single-field level (1000 plus a field number) only that field counts.
struct UserRecord {
    const char *name;
    const char *password;
    unsigned char password_owf[16];
    uint32_t password_age, priv;
    const char *home_dir, *comment;
    uint32_t flags;
    const char *script_path;
    uint32_t auth_flags;
    const char *full_name, *usr_comment, *parms, *workstations;
    uint32_t last_logon, last_logoff, acct_expires, max_storage, units_per_week;
    const unsigned char *logon_hours; // 21 bytes
    uint32_t bad_pw_count, num_logons;
    const char *logon_server;
    uint32_t country_code, code_page;
};

// Writes the fields of the level from rec to the user rid (named name) of the account domain.
// With user not null the account is being created through that handle (priv must be 1 and
// auth_flags 0); else the user is opened by name with the access the fields need. The flag
// 0x40 (cannot change password) lives in the user's DACL; priv and auth_flags cannot be
// changed here. 0, 87 (a field refused, nothing written), 2140 or the mapped status.
int acc_usersetinfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE user, SAMPR_HANDLE builtin,
                    uint32_t rid, const char *name, int level, const UserRecord *rec);

// Creates the account rec->name at level 1, 2 or 22 (else 124) and writes the record; on a
// failure after creation the account is deleted again. 0, 87, 124, 2224 (a builtin alias has
// the name) or the mapped status.
int acc_useradd(int level, const UserRecord *rec);

// Changes a named user at the level. 0, 2221 or as acc_usersetinfo.
int acc_userset(const char *name, int level, const UserRecord *rec);

// Deletes a user of this server: out of every alias of the builtin domain first, then the
// account itself. 0, 2221 or the mapped status.
int acc_userdel(const char *name);

// LAN Manager privilege and operator flags of a user, from the builtin aliases the user and its
// global groups belong to. 0 or the mapped status.
int acc_userpriv(SAMPR_HANDLE builtin, SAMPR_HANDLE user, uint32_t rid, PSID domain_sid,
                 uint32_t *priv, uint32_t *auth_flags);

// The global groups of a user, packed into *buf (allocated here, size rounded up to 4) as
// entries from the bottom: level 0 {u32 name offset}, level 1 {u32 name offset, u32 attributes},
// little-endian, with the names from the top. Packing stops without error at the first name
// that does not fit; *total is the number of groups. 0, 124, 2221 or the mapped status; on
// failure nothing is left allocated.
int acc_usergroups(const char *name, int level, uint32_t bufsize, UserInfoBuffer *buf,
                   uint32_t *count, uint32_t *total);

// Makes the named groups a user's global groups: level 0 with attributes 7, level 1 with the
// attributes given beside each name. Adds run first, then removes and attribute changes; a
// failure undoes every step already made. 0, 124, 2220, 2221, 2140, 8 or the mapped status.
int acc_usersetgroups(const char *name, int level, const char *const *groups,
                      const uint32_t *attributes, uint32_t count);

// Changes a user's password. Encrypted: old is the old LM one-way form encrypted with the new
// and new the new encrypted with the old, passed on as they are. Clear: the two 16-byte fields
// hold the texts (up to the first NUL); both one-way forms of the new password are stored, the
// old proved by its LM form (by its NT form when the new one has no LM form). 0, 2221 or the
// mapped status.
int acc_passwordset(const char *name, const unsigned char old[16], const unsigned char new_[16],
                    int encrypted);

// The account policy records: level 0 (passwords and forced logoff; times in seconds, -1 for
// unlimited) and level 1 (the server's role, 2 backup or 3 primary, and the primary's name).
struct UserModals0 {
    uint32_t min_passwd_len;
    uint32_t max_passwd_age;
    uint32_t min_passwd_age;
    uint32_t force_logoff;
    uint32_t password_hist_len;
};
struct UserModals1 {
    uint32_t role;
    char *primary; // acc_modalsget: lmmalloc'd; acc_modalsset: null leaves it unchanged
};

// Reads the policy of the level into rec (a UserModals0 or UserModals1). 0, 124, 2140 or the
// mapped status.
int acc_modalsget(int level, void *rec);
// Writes it. Every class written is put back when a later write fails, the role in the LSA
// policy and the builtin domain included. 0, 87, 124 or the mapped status.
int acc_modalsset(int level, const void *rec);

// A global group record to write: the name and the comment (null when absent).
struct GroupRecord {
    const char *name;
    const char *comment;
};

// Creates the global group rec->name at level 0 or 1 (with its comment; else 124), deleted
// again when the comment cannot be written. 0, 87, 124, 2234 (a reserved name), 2223 (a builtin
// alias has the name) or the mapped status.
int acc_groupadd(int level, const GroupRecord *rec);

// Lists the global groups into *buf (allocated here; the caller's size rounded up to 4 bounds
// the packing) as entries from the bottom: level 0 {u32 name offset}, level 1 {u32 name offset,
// u32 comment offset}, little-endian, strings from the top. *total is the entries packed plus
// the groups left. 0, 234 (the buffer filled), 124 or the mapped status; on another status
// nothing is left allocated and the counts are 0.
int acc_groupenum(int level, uint32_t bufsize, UserInfoBuffer *buf, uint32_t *count,
                  uint32_t *total);

// One group's entry of the level (as acc_groupenum's) in a *buf made here. 0, 124, 2220 or the
// mapped status; on failure nothing is left allocated.
int acc_groupgetinfo(const char *name, int level, UserInfoBuffer *buf);

// Writes a group's name (level 0), or its comment (levels 1 and 1002); an absent string writes
// nothing. 0, 124, 2220 or the mapped status.
int acc_groupsetinfo(const char *name, int level, const GroupRecord *rec);

// Adds a user to a group (attributes 7, or 6 when 7 is refused) or removes one. 0, 2220, 2221
// or the mapped status.
int acc_groupmember(const char *group, const char *user, int add);

// The users of a group in *buf (made here): level 0 {u32 name offset}, level 1 {u32 name
// offset, u32 attributes}; *total equals *count. 0, 124, 2220, 8 or the mapped status.
int acc_groupmembers(const char *name, int level, UserInfoBuffer *buf, uint32_t *count,
                     uint32_t *total);

// Makes the named users a group's members: level 0 with the group's attribute bit 0x1 plus 6,
// level 1 with the attributes given beside each name. Adds run first, then removes and
// attribute changes, then with del the group is deleted; a failure undoes every step already
// made. 0, 124, 2220, 2221, 2140, 8 or the mapped status.
int acc_groupsetusers(const char *name, int level, const char *const *users,
                      const uint32_t *attributes, uint32_t count, int del);

// Maps a status of the accounts layer to the set downlevel clients know.
int rap_downlevelerror(int status);
