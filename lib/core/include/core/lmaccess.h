// Users, groups and resource permissions on a server, through remote administration.
#pragma once

#include <stdint.h>

extern "C" {

typedef struct user_info_0 { // "B21"
    char usri0_name[21];
} user_info_0;

typedef struct user_info_1 { // "B21BB16DWzzWz"
    char usri1_name[21];
    char usri1_pad_1;
    char usri1_password[16];
    uint32_t usri1_password_age;
    uint16_t usri1_priv;
    char *usri1_home_dir;
    char *usri1_comment;
    uint16_t usri1_flags;
    char *usri1_script_path;
} user_info_1;

typedef struct user_info_2 { // "B21BB16DWzzWzDzzzzDDDDWb21WWzWW"
    char usri2_name[21];
    char usri2_pad_1;
    char usri2_password[16];
    uint32_t usri2_password_age;
    uint16_t usri2_priv;
    char *usri2_home_dir;
    char *usri2_comment;
    uint16_t usri2_flags;
    char *usri2_script_path;
    uint32_t usri2_auth_flags;
    char *usri2_full_name;
    char *usri2_usr_comment;
    char *usri2_parms;
    char *usri2_workstations;
    uint32_t usri2_last_logon;
    uint32_t usri2_last_logoff;
    uint32_t usri2_acct_expires;
    uint32_t usri2_max_storage;
    uint16_t usri2_units_per_week;
    unsigned char *usri2_logon_hours;
    uint16_t usri2_bad_pw_count;
    uint16_t usri2_num_logons;
    char *usri2_logon_server;
    uint16_t usri2_country_code;
    uint16_t usri2_code_page;
} user_info_2;

typedef struct user_info_10 { // "B21Bzzz"
    char usri10_name[21];
    char usri10_pad_1;
    char *usri10_comment;
    char *usri10_usr_comment;
    char *usri10_full_name;
} user_info_10;

typedef struct user_info_11 { // "B21BzzzWDDzzDDWWzWzDWb21W"
    char usri11_name[21];
    char usri11_pad_1;
    char *usri11_comment;
    char *usri11_usr_comment;
    char *usri11_full_name;
    uint16_t usri11_priv;
    uint32_t usri11_auth_flags;
    uint32_t usri11_password_age;
    char *usri11_home_dir;
    char *usri11_parms;
    uint32_t usri11_last_logon;
    uint32_t usri11_last_logoff;
    uint16_t usri11_bad_pw_count;
    uint16_t usri11_num_logons;
    char *usri11_logon_server;
    uint16_t usri11_country_code;
    char *usri11_workstations;
    uint32_t usri11_max_storage;
    uint16_t usri11_units_per_week;
    unsigned char *usri11_logon_hours;
    uint16_t usri11_code_page;
} user_info_11;

typedef struct user_modals_info_0 { // "WDDDWW"
    uint16_t usrmod0_min_passwd_len;
    uint32_t usrmod0_max_passwd_age;
    uint32_t usrmod0_min_passwd_age;
    uint32_t usrmod0_force_logoff;
    uint16_t usrmod0_password_hist_len;
    uint16_t usrmod0_reserved;
} user_modals_info_0;

typedef struct user_modals_info_1 { // "Wz"
    uint16_t usrmod1_role;
    char *usrmod1_primary;
} user_modals_info_1;

typedef struct user_modals_info_100 { // "B50"
    char usrmod100_data[50];
} user_modals_info_100;

typedef struct user_modals_info_101 { // "zDDzDD"
    char *usrmod101_a;
    uint32_t usrmod101_b;
    uint32_t usrmod101_c;
    char *usrmod101_d;
    uint32_t usrmod101_e;
    uint32_t usrmod101_f;
} user_modals_info_101;

typedef struct group_info_0 { // "B21"
    char grpi0_name[21];
} group_info_0;

typedef struct group_info_1 { // "B21Bz"
    char grpi1_name[21];
    char grpi1_pad;
    char *grpi1_comment;
} group_info_1;

// The head of a member list ("B21BN"); count entries of 21 bytes follow it.
typedef struct group_users_info_0 {
    char grui0_name[21];
    char grui0_pad;
    uint16_t grui0_count;
} group_users_info_0;

typedef struct access_info_0 { // "z"
    char *acc0_resource_name;
} access_info_0;

typedef struct access_info_1 { // "zWN", then acc1_count access_list records
    char *acc1_resource_name;
    uint16_t acc1_attr;
    uint16_t acc1_count;
} access_info_1;

typedef struct access_list { // in memory; "B21BW" on the wire
    char acl_ugname[257];
    char acl_ugname_pad_1;
    uint16_t acl_access;
} access_list;

// Validation input: user name, password (at most 14 characters), workstation or null.
typedef struct user_validate_in {
    char uv_name[21];
    char uv_pad;
    char uv_password[26];
    char *uv_workstation;
} user_validate_in;

// Validation reply ("WB21BWDWWDDDDDDDzzzD"), the code first.
typedef struct user_logon_info_1 {
    uint16_t usrlog1_code;
    char usrlog1_eff_name[21];
    char usrlog1_pad_1;
    uint16_t usrlog1_priv;
    uint32_t usrlog1_auth_flags;
    uint16_t usrlog1_num_logons;
    uint16_t usrlog1_bad_pw_count;
    uint32_t usrlog1_last_logon;
    uint32_t usrlog1_last_logoff;
    uint32_t usrlog1_logoff_time;
    uint32_t usrlog1_kickoff_time;
    uint32_t usrlog1_password_age;
    uint32_t usrlog1_pw_can_change;
    uint32_t usrlog1_pw_must_change;
    char *usrlog1_computer;
    char *usrlog1_domain;
    char *usrlog1_script_path;
    uint32_t usrlog1_reserved1;
} user_logon_info_1;

unsigned NetUserEnum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                     uint16_t *total);
unsigned NetUserAdd(const char *server, unsigned level, const char *buf, unsigned buflen);
unsigned NetUserDel(const char *server, const char *user);
unsigned NetUserGetInfo(const char *server, const char *user, unsigned level, char *buf,
                        unsigned buflen, uint16_t *needed);
unsigned NetUserSetInfo(const char *server, const char *user, unsigned level, const char *buf,
                        unsigned buflen, int parmnum);
unsigned NetUserPasswordSet(const char *server, const char *user, const char *oldpw,
                            const char *newpw);
unsigned NetUserGetGroups(const char *server, const char *user, unsigned level, char *buf,
                          unsigned buflen, uint16_t *read, uint16_t *total);
unsigned NetUserSetGroups(const char *server, const char *user, unsigned level, const char *entries,
                          unsigned buflen, unsigned count);
unsigned NetUserModalsGet(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *needed);
unsigned NetUserModalsSet(const char *server, unsigned level, const char *buf, unsigned buflen,
                          int parmnum);
unsigned I_NetUserEnum2(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint32_t resume, uint32_t *next, uint16_t *read, uint16_t *total);
unsigned NetUserValidate2(const char *server, unsigned level, char *record, unsigned buflen,
                          unsigned reserved, uint16_t *needed);
unsigned I_NetUserValidate2(const char *server, unsigned level, const char *block,
                            unsigned blocklen, unsigned w1, char *buf, unsigned buflen,
                            uint16_t *needed, unsigned w2, unsigned w3);
unsigned NetUserPwCheck(const char *server, const char *user, const unsigned char *block24,
                        const unsigned char *block8);
unsigned NetAccountsReplicate(const char *server, uint32_t value);

unsigned NetGroupEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total);
unsigned NetGroupAdd(const char *server, unsigned level, const char *buf, unsigned buflen);
unsigned NetGroupDel(const char *server, const char *group);
unsigned NetGroupAddUser(const char *server, const char *group, const char *user);
unsigned NetGroupDelUser(const char *server, const char *group, const char *user);
unsigned NetGroupGetUsers(const char *server, const char *group, unsigned level, char *buf,
                          unsigned buflen, uint16_t *read, uint16_t *total);
unsigned NetGroupGetInfo(const char *server, const char *group, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed);
unsigned NetGroupSetInfo(const char *server, const char *group, unsigned level, const char *buf,
                         unsigned buflen, int parmnum);
unsigned NetGroupSetUsers(const char *server, const char *group, unsigned level,
                          const char *entries, unsigned buflen, unsigned count);

// Level 1 records are an access_info_1 with its access_list entries behind it, each record at a
// multiple of 8. Entries travel with names of at most 20 characters: a longer name is refused
// with 87 before anything is sent.
unsigned NetAccessEnum(const char *server, const char *base, unsigned recursive, unsigned level,
                       char *buf, unsigned buflen, uint16_t *read, uint16_t *total);
unsigned NetAccessGetInfo(const char *server, const char *resource, unsigned level, char *buf,
                          unsigned buflen, uint16_t *needed);
unsigned NetAccessSetInfo(const char *server, const char *resource, unsigned level, const char *buf,
                          unsigned buflen, int parmnum);
unsigned NetAccessAdd(const char *server, unsigned level, const char *buf, unsigned buflen);
unsigned NetAccessDel(const char *server, const char *resource);
unsigned NetAccessGetUserPerms(const char *server, const char *user, const char *resource,
                               uint16_t *perms);
// This server: *result 0 when the user holds every bit of operation on the resource, else 5;
// returns the permission request's status.
unsigned NetAccessCheck(const char *reserved, const char *user, const char *resource,
                        unsigned operation, uint16_t *result);

} // extern "C"
