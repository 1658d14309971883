// net accounts: shows and changes the account policy of the target's domain and asks a domain
// controller to synchronise its accounts. Password and logoff settings travel in the LAN
// Manager policy record; the lockout settings, which it cannot carry, in the NT-style one.
#include "net/accounts.h"
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/lmaccess.h"
#include "netstub/netapi32.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

// The all-ones value stands for "no limit" in the logoff, maximum age and lockout time fields, so
// it has to be tested before a field is divided into minutes or days.
constexpr uint32_t NEVER = 0xFFFFFFFFu;
constexpr unsigned ERR_BAD_NETPATH = 53;
// 71582788 * 60 = 4294967280, which is below NEVER, so a number typed by the user can never turn
// into the "no limit" value. In the same way 24855 * 86400 = 2147472000 stays below 2^31.
constexpr unsigned long MAX_MINUTES = 71582788; // minutes whose seconds fit 32 bits
constexpr unsigned long MAX_DAYS = 24855;       // days whose seconds fit 31 bits

// Indexes into acc_msgs and into the message list that accounts_display builds from it. The two
// orders must match: A_THRESHOLD is index 16 and acc_msgs[16] is 4578. Some entries are line
// labels, others the words printed as values, such as A_NEVER. A_COUNT must stay last, as it sizes
// both arrays.
enum {
    A_FORCELOGOFF,
    A_MINAGE,
    A_MAXAGE,
    A_MINLEN,
    A_HISTORY,
    A_ROLE,
    A_PRIMARY,
    A_UNLIMITED,
    A_NEVER,
    A_NONE,
    A_UNKNOWN,
    A_4571,
    A_5070,
    A_5071,
    A_5072,
    A_5073,
    A_THRESHOLD,
    A_DURATION,
    A_WINDOW,
    A_COUNT
};
const uint16_t acc_msgs[A_COUNT] = {4570, 4572, 4573, 4574, 4575, 4576, 4577, 4306, 4305, 4303,
                                    4321, 4571, 5070, 5071, 5072, 5073, 4578, 4579, 4580};

// The reply is thrown away; the call just shows whether the workstation answers, and any failure
// is reported as 2227. It overwrites BigBuf, so it runs before anything worth keeping is put
// there.
void workstation_known() {
    uint16_t needed = 0;
    if (net_api->NetWkstaGetInfo(Curr_server, 10, BigBuf, NET_BIGBUFSIZE, &needed))
        ErrorExit(2227);
}

[[noreturn]] void out_of_range(const char *sw) {
    ErrorExitInsTxt(3952, sw);
}

// A malformed number and one above max end in the same message, 3952, with the switch name
// inserted. The limit is tested on the unsigned long, before callers multiply or narrow the value.
unsigned long number(const char *value, const char *sw, unsigned long max) {
    unsigned long v = do_atoul(value, 3952, sw);
    if (v > max)
        out_of_range(sw);
    return v;
}

// Minutes, or the word given for "never": seconds, or the never value.
uint32_t minutes_or(const char *value, const char *sw, const char *word, uint32_t never) {
    // The word is compared without regard to case. "no" gives never, and "30" gives 1800 seconds.
    if (strcasecmp(value, word) == 0)
        return never;
    return (uint32_t)(number(value, sw, MAX_MINUTES) * 60);
}

// Returns only for 0. Error 53 is the one case whose message names the controller.
void api_error(uint32_t err, const char *dc) {
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
}

} // namespace

extern "C" {

// Runs twice in accounts_change: first on scratch records, to validate the values and learn which
// records are needed, then on the records fetched from the controller. It writes just the fields
// whose switches were given, so the other fields keep what the caller put there. Outputs are reset
// on entry, which lets the second pass start clean.
void CheckAndSetSwitches(user_modals_info_0 *m0, USER_MODALS_INFO_3 *m3, unsigned *which,
                         int *length_or_age) {
    *which = 0;
    *length_or_age = 0;
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        // FindColon cuts the switch at its colon, leaving the bare name in sw and the value in v;
        // that is why the comparisons below can use the name alone. A switch without a colon ends
        // the command with 3505.
        char *v = FindColon(sw);
        if (!v)
            ErrorExit(3505);
        if (strcmp(sw, "/FORCELOGOFF") == 0) {
            m0->usrmod0_force_logoff = minutes_or(v, sw, "NO", NEVER);
            *which |= ACCOUNTS_LM;
        } else if (strcmp(sw, "/UNIQUEPW") == 0) {
            // The limit of 8 here, and 14 for the length below, means the narrowing to 16 bits
            // cannot lose anything.
            m0->usrmod0_password_hist_len = (uint16_t)number(v, sw, 8);
            *which |= ACCOUNTS_LM;
        } else if (strcmp(sw, "/MINPWLEN") == 0) {
            m0->usrmod0_min_passwd_len = (uint16_t)number(v, sw, 14);
            *which |= ACCOUNTS_LM;
            *length_or_age = 1;
        } else if (strcmp(sw, "/MINPWAGE") == 0) {
            // Days are stored as seconds: /MINPWAGE:3 becomes 259200.
            m0->usrmod0_min_passwd_age = (uint32_t)(number(v, sw, MAX_DAYS) * 86400);
            *which |= ACCOUNTS_LM;
            *length_or_age = 1;
        } else if (strcmp(sw, "/MAXPWAGE") == 0) {
            m0->usrmod0_max_passwd_age = strcasecmp(v, "UNLIMITED") == 0
                                             ? NEVER
                                             : (uint32_t)(number(v, sw, MAX_DAYS) * 86400);
            *which |= ACCOUNTS_LM;
        } else if (strcmp(sw, "/LOCKOUTDURATION") == 0) {
            m3->usrmod3_lockout_duration = minutes_or(v, sw, "NO", NEVER);
            *which |= ACCOUNTS_NT;
        } else if (strcmp(sw, "/LOCKOUTWINDOW") == 0) {
            m3->usrmod3_lockout_observation_window = minutes_or(v, sw, "NO", NEVER);
            *which |= ACCOUNTS_NT;
        } else if (strcmp(sw, "/LOCKOUTTHRESHOLD") == 0) {
            // "NO" is stored as 0, which accounts_display prints as "never"; the lockout times use
            // NEVER for the same word.
            m3->usrmod3_lockout_threshold =
                strcasecmp(v, "NO") == 0 ? 0 : do_atou(v, 3952, "/LOCKOUTTHRESHOLD");
            *which |= ACCOUNTS_NT;
        }
        // Puts the colon back over the terminator. Without this the second pass would find no
        // colon and stop with 3505.
        v[-1] = ':';
    }
}

// Collects three records before printing anything: level 0 for password and logoff settings, level
// 1 for the role and primary, and level 3 for lockout. An error in any of them therefore ends the
// command without a half-printed table.
void accounts_display(void) {
    workstation_known();
    uint16_t needed = 0;
    unsigned err = net_api->NetUserModalsGet(Curr_server, 0, Buffer, NET_MSGBUFSIZE, &needed);
    if (err)
        ErrorExit(err);
    user_modals_info_0 m0;
    // The record is copied out of the shared buffer, so later calls may reuse that buffer without
    // changing what is printed.
    memcpy(&m0, Buffer, sizeof m0);
    if ((err = net_api->NetUserModalsGet(Curr_server, 1, BigBuf, NET_BIGBUFSIZE, &needed)))
        ErrorExit(err);
    user_modals_info_1 m1;
    memcpy(&m1, BigBuf, sizeof m1);
    void *buf = nullptr;
    // The 32-bit call gets a null name for the local machine and Curr_server for a remote one.
    const char *target = IsRemoteServer() ? Curr_server : nullptr;
    if ((err = net_api->NetUserModalsGet32(target, 3, &buf)))
        ErrorExit(err);
    USER_MODALS_INFO_3 m3;
    memcpy(&m3, buf, sizeof m3);
    // This buffer is allocated by the call, unlike Buffer and BigBuf, so it is released as soon as
    // the copy is made.
    net_api->NetApiBufferFree(buf);

    MsgListEntry msgs[A_COUNT];
    for (int i = 0; i < A_COUNT; ++i)
        msgs[i] = {acc_msgs[i], nullptr};
    unsigned longest = 0;
    if ((err = GetMessageList(A_COUNT, msgs, &longest)))
        ErrorExit(err);
    // Width and precision are both w, so each label is padded to one column: with a longest text
    // of 40 the values start after 45 characters.
    const int w = (int)longest + 5;
    auto text = [&](int label, const char *value) {
        printf("%-*.*s%s\n", w, w, msgs[label].msg_text, value);
    };
    auto num = [&](int label, unsigned long value) {
        printf("%-*.*s%lu\n", w, w, msgs[label].msg_text, value);
    };
    if (m0.usrmod0_force_logoff == NEVER)
        text(A_FORCELOGOFF, msgs[A_NEVER].msg_text);
    else
        num(A_FORCELOGOFF, m0.usrmod0_force_logoff / 60);
    // Integer division drops a part of a day: 100000 seconds print as 1.
    num(A_MINAGE, m0.usrmod0_min_passwd_age / 86400);
    if (m0.usrmod0_max_passwd_age == NEVER)
        text(A_MAXAGE, msgs[A_UNLIMITED].msg_text);
    else
        num(A_MAXAGE, m0.usrmod0_max_passwd_age / 86400);
    num(A_MINLEN, m0.usrmod0_min_passwd_len);
    if (m0.usrmod0_password_hist_len == 0)
        text(A_HISTORY, msgs[A_NONE].msg_text);
    else
        num(A_HISTORY, m0.usrmod0_password_hist_len);
    if (m3.usrmod3_lockout_threshold == 0)
        text(A_THRESHOLD, msgs[A_NEVER].msg_text);
    else
        num(A_THRESHOLD, m3.usrmod3_lockout_threshold);
    if (m3.usrmod3_lockout_duration == NEVER)
        text(A_DURATION, msgs[A_NEVER].msg_text);
    else
        num(A_DURATION, m3.usrmod3_lockout_duration / 60);
    num(A_WINDOW, m3.usrmod3_lockout_observation_window / 60);
    unsigned role = m1.usrmod1_role;
    if (role == 3 && IsServerNT())
        role = 1;
    static const char *const roles[] = {"STANDALONE", "MEMBER", "BACKUP", "PRIMARY"};
    // A role beyond the four names prints an empty value, and the table is not read out of bounds.
    text(A_ROLE, role < 4 ? roles[role] : "");
    // The primary's name is printed for roles 1 and 2. A null or empty name is replaced by the
    // "unknown" text, without the leading backslashes.
    if (role == 1 || role == 2) {
        const char *p = m1.usrmod1_primary;
        std::string primary = p && *p ? std::string("\\\\") + p : msgs[A_UNKNOWN].msg_text;
        text(A_PRIMARY, primary.c_str());
    }
    fflush(stdout);
    // Labels and value words both point into this list, so it is freed after the last line has
    // been printed.
    FreeMessageList(A_COUNT, msgs);
    InfoSuccess();
}

// A read, modify and write on the domain controller: whole records are sent back, so the present
// values are fetched first and just the named fields replaced. Bad values are caught by the
// scratch pass, before a controller is looked up.
void accounts_change(void) {
    workstation_known();
    user_modals_info_0 scratch0 = {};
    USER_MODALS_INFO_3 scratch3 = {};
    unsigned which = 0;
    int length_or_age = 0;
    CheckAndSetSwitches(&scratch0, &scratch3, &which, &length_or_age);
    // None of the policy switches was given, so the command succeeds without contacting a
    // controller.
    if (!which) {
        InfoSuccess();
        return;
    }
    char dc[64];
    unsigned err = GetPrimaryDCName(dc, sizeof dc);
    if (err)
        ErrorExit(err & 0xFFFF);
    uint16_t needed = 0;
    user_modals_info_0 m0 = {};
    USER_MODALS_INFO_3 m3 = {};
    // Each record is fetched, and later written, only if a switch touches it; a change of password
    // length alone makes no level 3 call.
    if (which & ACCOUNTS_LM) {
        api_error(net_api->NetUserModalsGet(dc, 0, Buffer, NET_MSGBUFSIZE, &needed), dc);
        memcpy(&m0, Buffer, sizeof m0);
    }
    if (which & ACCOUNTS_NT) {
        void *buf = nullptr;
        api_error(net_api->NetUserModalsGet32(dc, 3, &buf), dc);
        memcpy(&m3, buf, sizeof m3);
        net_api->NetApiBufferFree(buf);
    }
    // The same switches again, now over the fetched values.
    CheckAndSetSwitches(&m0, &m3, &which, &length_or_age);
    if (which & ACCOUNTS_LM) {
        // Compared as unsigned numbers: an unlimited maximum is never below the minimum.
        if (length_or_age && m0.usrmod0_max_passwd_age < m0.usrmod0_min_passwd_age)
            ErrorExit(3816);
        // The merged record goes back into Buffer, because the set call takes the whole message
        // buffer and its size.
        memcpy(Buffer, &m0, sizeof m0);
        api_error(net_api->NetUserModalsSet(dc, 0, Buffer, NET_MSGBUFSIZE, 0), dc);
    }
    if (which & ACCOUNTS_NT) {
        uint32_t perr = 0;
        api_error(net_api->NetUserModalsSet32(dc, 3, &m3, &perr), dc);
    }
    InfoSuccess();
}

void accounts_synch(void) {
    // Tested before the workstation check, so an NT server is refused with 6553 whether or not the
    // workstation answers.
    if (IsServerNT())
        ErrorExit(6553);
    workstation_known();
    unsigned err = net_api->NetAccountsReplicate(Curr_server, 0);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
