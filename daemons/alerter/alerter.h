// ozk.alerter: the registrations of alert recipients, the commands of the alert mailslot and
// the daemon's table on the service frame.
#pragma once

#include "svc/svcdaemon.h"

#include <stdint.h>

#include <string>
#include <vector>

#define ALERTER_MAILSLOT "\\mailslot\\ozkalert"
#define ALERTER_MSGSIZE 600
#define ALERTER_SLOTSIZE 3072
#define ALERTER_PARAMS "SYSTEM\\CurrentControlSet\\Services\\Alerter\\Parameters"

// One registered recipient: path (lower case, "\" separators), maximum size, kind 'M' or 'S'.
struct AlertRecipient {
    std::string path;
    uint32_t maxsize;
    char kind;
};

extern const SvcDaemon alerter_daemon;

// The alerter's event routine: flags SVCD_FATAL, SVCD_LOG, SVCD_ALERT (an ADMIN alert with the
// expanded text too), the event type, the source, the event and its inserts ended by "".
void alert_event(int flags, int type, const char *source, uint32_t event, ...);

// Runs one command message of the alert mailslot (kind byte first).
void alerter_command(const unsigned char *msg, int len);

// The recipients of a class (any case), in delivery order; empty when the class has none.
std::vector<AlertRecipient> alerter_recipients(const char *cls);
// The number of classes with recipients.
int alerter_class_count(void);
// The message settings: the server name and header form are taken from the shared memory and
// AlertNames from the registry before each message, when this process has them.
struct AlertMsgConfig *alerter_msgconfig(void);
// Empties the registration table (tests).
void alerter_reset(void);

// Makes the alert mailslot and polls it into the queue: 0, or -1 when it cannot be made.
int alerter_mailslot_open(void);
// The alert mailslot's descriptor, -1 once deleted.
int alerter_mailslot(void);
// One queue item of the "ALERT" task: a poll error on the mailslot stops polling and deletes
// it; otherwise one message is read without waiting and its command run.
void alerter_item(int fd, int events);

// Called for a raise from the service "atjobupdate": the AT scheduler reads its file again.
extern void (*alerter_at_update)(void);
