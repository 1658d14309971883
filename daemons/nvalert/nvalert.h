// ozk.nvalert: the alert forwarder's table on the service frame, the handling of one alert and
// the records it leaves in <root>/logs/nvalert.nmvt.
#pragma once

#include "nvamap.h"

#include "svc/svcdaemon.h"

#include <stdint.h>

#define NVALERT_MAILSLOT "\\MAILSLOT\\NVALERT"
#define NVALERT_MSGSIZE 1024
#define NVALERT_SLOTSIZE 8192
#define NVALERT_LOG "logs/nvalert.nmvt"
#define NVALERT_LOGMAX (1024 * 1024)
#define NVALERT_REQUESTSIZE 28

extern const SvcDaemon nvalert_daemon;

// The forwarder's event routine: fatal (1) or a warning (0), the source, the event and its
// inserts ended by "".
void nva_event(int fatal, const char *source, uint32_t event, ...);

// The workstation facts of this process (filled at set-up).
NvaWksta *nvalert_wksta(void);

// Handles one alert record: its NMVT record is appended to the log. The result of the mapping.
NvaResult nvalert_handle(const unsigned char *rec, int len);

// Appends one record to the log as a 2-byte big-endian length and the record; the log moves to
// ".old" first when it would reach NVALERT_LOGMAX. 0, or an errno value.
int nvalert_append(const unsigned char *rec, size_t len);

// The request block of the last record (host byte order; the record's place is its offset in
// the log, a pointer would not fit the 32-bit field).
const unsigned char *nvalert_request(void);

// Registers for ADMIN, ERRORLOG, USER and PRINTING on the forwarder's mailslot; an answer 2430
// (already registered) stops and starts that class again, any other failure is fatal 9001.
void nvalert_register(void);

// The text of message 3037 (at most 32 bytes), read once.
const std::string &nvalert_msg3037(void);
