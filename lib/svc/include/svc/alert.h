// The standard LAN Manager alert records for administrative, print and user alerts, built in a
// 2048-byte buffer and handed to NetAlertRaise.
#pragma once

#include "core/scnts.h"

#include <stdint.h>

// Record layout (little-endian).
#define ALR_SERVICE 22 // service name, at most 15 characters
#define ALR_SERVICEMAX 15
#define ALR_CODE 40   // ADMIN, USER: error code; PRINTING: job id (16 bit)
#define ALR_COUNT 42  // ADMIN, USER: number of strings, 1; PRINTING: status (16 bit)
#define ALR_TEXT 44   // ADMIN, USER: the message text
#define ALR_SUBMIT 44 // PRINTING: submission time (32 bit)
#define ALR_SIZE 48   // PRINTING: size (32 bit)
#define ALR_NAMES 52  // PRINTING: computer, user, queue, destination, status text
#define ALR_BUFSIZE 2048

#define ALR_ENABLED 0x08

#ifdef __cplusplus
extern "C" {
#endif

// Each returns NetAlertRaise's result, or -1 without sending when Scnts is attached and alerts
// are disabled there, or when the buffer cannot be allocated.
int AdminAlertRaise(const char *service, unsigned code, const char *text);
int PrintAlertRaise(const char *service, const char *computer, const char *user, const char *queue,
                    const char *destination, unsigned jobid, unsigned status, uint32_t submitted,
                    uint32_t size, const char *status_text);
int UserAlertRaise(const char *service, const char *computer, const char *user, unsigned code,
                   const char *text);

#ifdef __cplusplus
}
#endif
