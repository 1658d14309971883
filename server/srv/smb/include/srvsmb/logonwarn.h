// Warnings before a session's permitted logon time ends, and its disconnection at the kickoff
// time: a callout per session walks through the warning states, sending user alerts.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "tasks/fpoll.h"

// The "none" mark of the two times.
#define LOGON_NEVER 0x7FFFFFFF

// Warning states: what the pending callout does when it fires.
enum {
    LW_NONE = 0,
    LW_SOON = 1,      // L - 900: 6088 (and 6089)
    LW_CUTSOON = 2,   // K - 120: 6093 (and 6094)
    LW_ENDED = 3,     // L: 6090 (and 6089)
    LW_CUT = 4,       // K: 6090 when L equals K; the session is disconnected
    LW_REMIND = 5,    // every 300 s after L: 6091 (and 6089)
    LW_LATELOGON = 6, // at once: 6092
};

// Stores L and K and schedules the first warning (nothing when L is LOGON_NEVER); a warning
// still pending from an earlier logon is removed first.
void logon_warnstart(SmbSession *s, int64_t logoff, int64_t kickoff);
// Computes the next state and its time from srvnow and schedules it.
void logon_warnnext(SmbSession *s);
// The callout: the state's alert, then the next warning or the disconnection.
void logon_warn(void *session);
// Removes the pending warning (logoff, end of the session). Inline, so that the session unit
// takes nothing else of this one.
inline void logon_warnstop(SmbSession *s) {
    if (s->warncallout)
        callout_deleteid(s->warncallout);
    s->warncallout = nullptr;
}
// True when a tree of the session has an open file.
bool session_hasopenfiles(SmbSession *s);
// The server name the texts carry (getozkname; tests put a name of their own here).
extern const char *(*logonwarn_servername)(void);
