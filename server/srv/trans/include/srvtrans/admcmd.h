// NetServerAdminCommand (API 16): a command line run on the server under the network
// administration identity, its output filtered by <root>/bin/ud into a private temporary file and
// returned as the reply data.
#pragma once

#include <stddef.h>

struct SmbRequest;

int rap_serveradmincommand(SmbRequest *req);

// Trims blanks, tabs and newlines at both ends in place; in the first word every '\' becomes '/'.
// Null when nothing is left.
char *admcmd_trim(char *cmd);
// The command escaped for the shell into out (at least 2 * strlen(cmd) + 1 bytes): every '\'
// doubled; after a leading "net" or "NET" every '?' and '*' is preceded by '\' as well.
void admcmd_escape(const char *cmd, char *out);
