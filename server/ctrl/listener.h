// The NetBIOS listener of ozk.ctrl: posts the server's names, accepts sessions, refuses them
// while a power failure lasts or maxclients is reached, and hands the others with their client
// record to a server process. Also serves connections passed in through control-pipe code 5.
#pragma once

#include "svc/ctrlmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Raised while a power failure is in effect; new sessions are refused while it is above 0.
extern int ctrl_paused;

// Seconds a refused connection is kept for its next input before it is dropped (30), and the
// longest wait for each of the record and the descriptor of a passed-in client (60). Tests
// lower them.
extern int listener_drop_seconds;
extern int listener_passwait_seconds;

// Starts the listener for the computer name and installs ctrlcom_client. 0, or the message
// number to stop with: 6007 (no task), 6036 (no queue), 6035 (the name could not be posted on
// any network; reported with the computer name as its insertion string).
int listener_start(const char *compname);

// The listening descriptors in use.
int listener_count(void);

#ifdef __cplusplus
}
#endif
