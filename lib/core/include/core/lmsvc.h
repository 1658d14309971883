// Services on a server: install, control and query through remote administration.
#pragma once

#include <stdint.h>

extern "C" {

typedef struct service_info_0 { // "B16"
    char svci0_name[16];
} service_info_0;

typedef struct service_info_1 { // "B16WDW"
    char svci1_name[16];
    uint16_t svci1_status;
    uint32_t svci1_code;
    uint16_t svci1_pid;
} service_info_1;

// The 92-byte service status record; its wire form "B16WDWB64" is 88 bytes.
typedef struct service_info_2 { // "B16WDWB64"
    char svci2_name[16];
    uint16_t svci2_status;
    uint32_t svci2_code;
    uint16_t svci2_pid;
    char svci2_text[64];
} service_info_2;

#define NERR_BadServiceName 2185

// args: a run of NUL-terminated strings ended by an empty one, or null. status: the service's
// status record (at least sizeof(service_info_2) bytes).
unsigned NetServiceInstall(const char *server, const char *service, const char *args, char *status,
                           unsigned length);
unsigned NetServiceControl(const char *server, const char *service, unsigned opcode, unsigned arg,
                           char *status, unsigned length);
unsigned NetServiceGetInfo(const char *server, const char *service, unsigned level, char *buf,
                           unsigned buflen, uint16_t *needed);
unsigned NetServiceEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total);

} // extern "C"
