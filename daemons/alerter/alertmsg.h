// Alerter messages: the texts of ADMIN, USER and PRINTING alerts and their recipients, and the
// sending with the table of recipients that could not be reached.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

// Print job status bits of a PRINTING alert.
#define AJ_STATE 0x0003
#define AJ_COMPLETE 0x0004
#define AJ_INTERV 0x0008
#define AJ_ERROR 0x0010
#define AJ_OFFLINE 0x0020
#define AJ_PAUSED 0x0040
#define AJ_NOPAPER 0x0100
#define AJ_DELETED 0x8000

// Record offsets behind the head (time 0, class 4, service 22).
#define AR_TIME 0
#define AR_CLASS 4
#define AR_SERVICE 22
#define AR_NAMELEN 18
#define AR_CODE 40
#define AR_COUNT 42
#define AR_STRINGS 44
#define AR_SUBMIT 44
#define AR_SIZE 48
#define AR_PRINTSTRINGS 52

struct AlertMsgConfig {
    std::string server;                   // this server's name
    std::vector<std::string> alert_names; // AlertNames entries
    bool header = true;                   // the header form
};

struct AlertMsg {
    std::string text;            // CR LF line ends, no terminating NUL
    std::vector<std::string> to; // recipients in order
};

// AlertNames split at blanks and commas.
std::vector<std::string> alertmsg_split_names(const char *value);

// The "To:" line's list after the text written so far (column c): names separated by blanks,
// broken before column 55 at blanks with 8-blank continuation lines.
std::string alertmsg_wrap(const std::vector<std::string> &names, size_t column);

// The message of a record of len bytes for its class (ADMIN, USER, PRINTING); false when the
// class makes no message or the record's strings do not lie inside it.
bool alertmsg_compose(const unsigned char *rec, int len, const AlertMsgConfig &cfg, AlertMsg *out);

// Sends text to each recipient not remembered as unreachable (upper-cased, with its NUL); a
// failed recipient is remembered for timeout seconds in a table of count entries.
void alertmsg_send(const AlertMsg &msg, uint32_t count, uint32_t timeout, time_t now);
// Forgets every unreachable recipient (tests).
void alertmsg_reset(void);

// The sender, NetMessageBufferSend when this process has one.
extern int (*alertmsg_sender)(const char *server, const char *name, const char *text, int len);
