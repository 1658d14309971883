// Alerts of the network client: NetAlertRaise hands an alert record to the alerter daemon through
// the local mailslot "\mailslot\ozkalert"; ServerAlertRaise raises an administrative alert whose
// text comes from the message files.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The alerter's mailslot and the kind byte of a raise message.
#define ALERT_MAILSLOT "\\mailslot\\ozkalert"
#define ALERT_RAISE 'r'
#define ALERT_START 't'
#define ALERT_STOP 'p'

// Registration records: kind, event name (16 bytes) at 1, recipient mailslot (256 bytes) at 17,
// and for 't' the caller's 16-bit value at 273.
#define ALERT_START_SIZE 275
#define ALERT_STOP_SIZE 273
#define ALERT_EVENT 1
#define ALERT_EVENTLEN 16
#define ALERT_RECIPIENT 17
#define ALERT_RECIPIENTLEN 256

// Head of every alert record (OZKintel kind 2 wire form): time stamp, event name, service name.
#define ALERT_HEAD_SIZE 38

// Administrative alert data behind the head.
#define ADMIN_ALERT_CODE 40  // message number (16 bit)
#define ADMIN_ALERT_COUNT 42 // number of texts, 1 (16 bit)
#define ADMIN_ALERT_TEXT 44  // the text with its NUL
#define ADMIN_ALERT_TEXTSIZE 468

// Results besides the mailslot write's status.
#define NERR_BufTooSmall 2123
#define NERR_BadEventName 2432
#define NERR_AlertStartEvent 2143
#define NERR_BadRecipient 2433

// Writes 'r' and the record (head time stamp and event name filled in) as one message: 0, 2432 bad
// event name, 2123 a record shorter than the head, 8 no memory, 87 a record of 65535 bytes (the
// message would not fit the 16-bit write), or the mailslot write's status. The fourth argument is
// not used.
int NetAlertRaise(const char *event, const void *record, uint16_t length, int unused);

// Registers (start) or drops (stop) the recipient mailslot, a local or remote mailslot path of at
// most 255 characters, for the event: 0; 2143 (start) or 2432 (stop) bad event name; 2433 bad
// recipient; 8 no memory; or the mailslot write's status.
int NetAlertStart(const char *event, const char *recipient, uint16_t value);
int NetAlertStop(const char *event, const char *recipient);

// Message number, then up to 10 insert strings ending with a null pointer. Raises "ADMIN" with the
// formatted text; the raise's status is not looked at and 0 is returned.
int ServerAlertRaise(unsigned msgno, ...);

#ifdef __cplusplus
}
#endif
