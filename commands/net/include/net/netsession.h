// The records of the NT-style session and connection enumerations of the RPC client library as
// net reads them (every count 32 bits).
#pragma once

#include <stdint.h>

extern "C" {

typedef struct session_info_1_32 {
    char *sesi1_cname;
    char *sesi1_username;
    uint32_t sesi1_num_opens;
    uint32_t sesi1_time;
    uint32_t sesi1_idle_time;
    uint32_t sesi1_user_flags;
} session_info_1_32;

typedef struct session_info_2_32 {
    char *sesi2_cname;
    char *sesi2_username;
    uint32_t sesi2_num_opens;
    uint32_t sesi2_time;
    uint32_t sesi2_idle_time;
    uint32_t sesi2_user_flags;
    char *sesi2_cltype_name;
} session_info_2_32;

typedef struct connection_info_1_32 {
    uint32_t coni1_id;
    uint32_t coni1_type; // 0 disk, 1 print queue, 2 device, 3 IPC
    uint32_t coni1_num_opens;
    uint32_t coni1_num_users;
    uint32_t coni1_time;
    char *coni1_username;
    char *coni1_netname;
} connection_info_1_32;

#define NET_MAX_PREFERRED_LENGTH 0xFFFFFFFFu

} // extern "C"
