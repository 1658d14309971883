// What the units of gravok share: the options given, the two repair flags, the question asked
// about one inconsistency, and the store's opening.
#pragma once

#include <stdint.h>

namespace gravok {

// True when the option letter was given.
bool given(char c);
extern bool verbose;
extern bool shared_memory;

// Some entry was deleted, fixed or rewritten; an inconsistency was left as it was.
extern bool repairs_made;
extern bool more_repairs;

enum Kind { DELETE_QUESTION, FIX_QUESTION };
// Asks about one inconsistency of the entry of path (or answers it from -y, -n or -f); true for
// yes.
bool question(const char *path, const char *text, Kind kind);
// 2 when more repairs are needed, else 1 when repairs were made, else 0.
int flag_status();

// Opens the store in a mode; failure reports message 6311 with the mode's text.
bool open_store(uint32_t mode, const char *text);

// The check and repair of the store (-C); the exit status.
int check_store();

} // namespace gravok
