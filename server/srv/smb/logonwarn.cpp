// Logon-hours and account-expiry warnings. The callout of a session is removed whenever the
// session logs off, ends or logs on anew, so it never fires on a freed session.
#include "srvsmb/logonwarn.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/debug.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "svc/alert.h"
#include "srvsmb/entry.h"
#include "srvsmb/openreg.h"
#include "srvsmb/trees.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"

namespace {

constexpr int64_t kNever = LOGON_NEVER;
constexpr int64_t kSoon = 900;    // first warning before L
constexpr int64_t kCutSoon = 120; // last warning before K
constexpr int64_t kRemind = 300;  // reminders after L
constexpr unsigned kTextSize = 512;

const char *ozkname() {
    return getozkname();
}

// H:MM in local time.
void hmm(int64_t t, char out[16]) {
    time_t tt = time_t(t);
    struct tm tm;
    if (!localtime_r(&tt, &tm)) {
        snprintf(out, 16, "?");
        return;
    }
    snprintf(out, 16, "%d:%s%d", tm.tm_hour, tm.tm_min < 10 ? "0" : "", tm.tm_min);
}

// Appends message msgno with its inserts when the whole text fits what is left of the buffer.
void append(char *buf, unsigned msgno, const char *a, const char *b = nullptr) {
    const char *ins[] = {a, b};
    char text[kTextSize];
    unsigned len = 0, full = 0;
    if (lmgetmessage(ins, b ? 2 : 1, text, sizeof text, msgno, -1, &len, &full, 0) != 0)
        return;
    size_t have = strlen(buf), add = strlen(text);
    if (have + add + 1 > kTextSize)
        return;
    memcpy(buf + have, text, add + 1);
}

// Marks every tree for disconnection and queues the session to the workers, which end it.
void cut(SmbSession *s) {
    int cur = 0, next = 0;
    for (;;) {
        void *o = s->treemap ? PtrMap.nextptr(s->treemap, &cur, &next) : MAP_NONE;
        if (o == MAP_NONE)
            break;
        if (uint8_t *tf = tree_flagsp(static_cast<TreeConnect *>(o)))
            *tf |= TREE_DISCONNECT;
        if (next == 0)
            break;
        cur = next;
    }
    s->flags |= SES_TREESMARKED | SES_DISCONNECT;
    if (srv_smbq)
        queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
}

} // namespace

const char *(*logonwarn_servername)(void) = ozkname;

bool session_hasopenfiles(SmbSession *s) {
    int cur = 0, next = 0;
    for (;;) {
        void *o = s->treemap ? PtrMap.nextptr(s->treemap, &cur, &next) : MAP_NONE;
        if (o == MAP_NONE)
            return false;
        void *map = tree_filemap(static_cast<TreeConnect *>(o));
        if (map && open_mapops->countptr(map) > 0)
            return true;
        if (next == 0)
            return false;
        cur = next;
    }
}

void logon_warnstart(SmbSession *s, int64_t logoff, int64_t kickoff) {
    logon_warnstop(s);
    if (logoff == kNever)
        return;
    s->warnstate = LW_NONE;
    s->warnlogoff = logoff;
    s->warnkickoff = kickoff;
    logon_warnnext(s);
}

void logon_warnnext(SmbSession *s) {
    const int64_t now = int64_t(srvnow), L = s->warnlogoff, K = s->warnkickoff;
    logon_warnstop(s);
    if (now < L && K == kNever)
        return;
    int state;
    int64_t at;
    const int64_t W = K - kCutSoon;
    if (now < L - kSoon) {
        state = LW_SOON, at = L - kSoon;
    } else if (now < L) {
        if (L < W) {
            state = LW_ENDED, at = L;
        } else if (now < W) {
            state = LW_CUTSOON, at = W;
        } else {
            // Inside the last two minutes before K without a warning so far: one at once.
            if (s->warnstate == LW_NONE) {
                s->warnstate = LW_LATELOGON;
                logon_warn(s);
            }
            state = L < K ? LW_ENDED : LW_CUT;
            at = L < K ? L : K;
        }
    } else if (now < W) {
        state = LW_REMIND, at = now + kRemind;
        if (at >= W)
            state = LW_CUTSOON, at = W;
    } else {
        state = LW_CUT, at = K;
    }
    s->warnstate = uint8_t(state);
    // A callout runs one poll pass after its due time at the soonest.
    int64_t delay = at - now;
    if (delay < 1)
        delay = 1;
    if (delay > FPOLL_MAX_POLL)
        delay = FPOLL_MAX_POLL;
    s->warncallout = callout_add(logon_warn, s, int(delay), 0);
    OZK_TRACE("logon_warnnext: %s state %d at %lld (in %lld s)\n", s->clientname, state,
              (long long)at, (long long)delay);
}

void logon_warn(void *arg) {
    SmbSession *s = static_cast<SmbSession *>(arg);
    // A fired callout is gone: only a pending one may be deleted.
    s->warncallout = nullptr;
    const char *server = logonwarn_servername();
    if (!server)
        server = "";
    char L[16], K[16];
    hmm(s->warnlogoff, L);
    hmm(s->warnkickoff, K);
    const bool kset = s->warnkickoff != kNever;
    char text[kTextSize] = "";
    switch (s->warnstate) {
    case LW_SOON:
        append(text, 6088, server, L);
        if (kset)
            append(text, 6089, K);
        break;
    case LW_CUTSOON:
        append(text, 6093, server);
        if (session_hasopenfiles(s))
            append(text, 6094, server);
        break;
    case LW_ENDED:
        append(text, 6090, server);
        if (kset)
            append(text, 6089, K);
        break;
    case LW_CUT:
        if (s->warnlogoff == s->warnkickoff)
            append(text, 6090, server);
        break;
    case LW_REMIND:
        append(text, 6091, server, L);
        if (kset)
            append(text, 6089, K);
        break;
    case LW_LATELOGON:
        append(text, 6092, L);
        break;
    default:
        return;
    }
    if (text[0]) {
        const SECURITY_TOKEN *t = s->curuser ? s->curuser->ctx.Token : nullptr;
        UserAlertRaise("UAS", s->clientname, t && t->LoginName ? t->LoginName : "", 0, text);
    }
    if (s->warnstate == LW_CUT) {
        cut(s);
        return;
    }
    if (s->warnstate != LW_LATELOGON)
        logon_warnnext(s);
}
