// What the units of gravok share: the options given, the two repair flags, the question asked
// about one inconsistency, and the store's opening.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"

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

// The lists -U checks ACEs against, built from the accounts library once before the pass: 0, or
// the status that ends the pass (the lists are then freed already).
NTSTATUS build_account_lists();
void free_account_lists();
// Removes the ACEs of deleted and unknown accounts from a valid ACL; 0 (changed set when one was
// removed) or a negative status.
NTSTATUS remove_unknown(PACL acl, bool *changed);

} // namespace gravok
