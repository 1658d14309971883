// The account commands' own routines the unit tests reach: the logon-hours parser and display
// of net user, its switch handling, and the SID text conversions of net sid.
#pragma once

#include <stdint.h>

extern "C" {

// ---- Logon hours (usertime and netuser) -------------------------------------------------------

#define LOGON_HOURS_BYTES 21

// The next piece of the text at *cursor: cut at the first character of seps (which becomes a
// NUL), the cursor moved past it; null when the text is used up.
char *get_token(char **cursor, const char *seps);
// Parses a /TIMES value ("M-F,8AM-5PM;Sa,10") into the 21-byte local-time week: 0 or the
// message number of the fault (3761, 3764, 3768, 3769).
unsigned parse_days_times(char *text, uint8_t *bitmap);
// The bitmap of a /TIMES value, converted to the stored time base; ends the command on a bad
// value. On a change the first /TIMES of a command line stands.
uint8_t *set_logon_hours(char *value, int adding);
// Forgets the /TIMES of the last command line (at the start of each user_munge).
void set_logon_hours_reset(void);
int bitval(const uint8_t *bitmap, unsigned i);
// The logon-hours rows of the account display (label width, units per week, stored bitmap or
// null); 3720 ends the command on an impossible unit count.
void print_logon_hours(int width, unsigned units, const uint8_t *bitmap);
void print_times(int width, int64_t start, int64_t end, int first);

// ---- Users (netuser) --------------------------------------------------------------------------

struct _USER_INFO_3;
// Applies every switch of SwitchList to the record (adding: 1 for an add, 0 for a change).
void user_munge(struct _USER_INFO_3 *record, int adding);
int yes_or_no(char *value, const char *sw);
unsigned get_password_dates(uint32_t age, int64_t *last_set, int64_t *expires, int64_t *changeable);
char *get_wksta_list(char *value);
char *get_country(unsigned code);

// ---- Passwords (password) ----------------------------------------------------------------------

// Asks for a user name (kind 0, the buffer 21 bytes) or a computer or domain (kind 1, 18 bytes;
// a domain becomes its controller's name) with up to three attempts; an empty answer takes
// the default.
char *get_name(char *buf, int kind, const char *def);

// ---- SIDs (netsid) ----------------------------------------------------------------------------

unsigned TranslateSidToString(char *text, const void *sid);
unsigned TranslateStringToSid(const char *text, void *sid);

} // extern "C"
