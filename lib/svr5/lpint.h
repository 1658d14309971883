// Helpers shared by the LP client units: mapped paths, whole-file writes by rename, one-line
// value escaping and list building.
#pragma once

#include <stddef.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lpint {

// The mapped path of a system path, or false (errno ENAMETOOLONG).
bool mapped(const std::string &syspath, std::string &out);

// Writes data to the mapped path through a temporary file in the same directory and a rename;
// a replaced file's mode, owner and group are kept, a new file gets mode. Makes the directory
// when missing. 0 or -1 with errno.
int write_whole(const std::string &path, const std::string &data, mode_t mode);

// Reads a mapped file whole (at most 1 MiB: EFBIG beyond). 0 or -1 with errno.
int read_whole(const std::string &path, std::string &out);

// Removes a mapped file; a missing file counts as removed when missing_ok.
int remove_file(const std::string &path, bool missing_ok);

// One-line values: "\" -> "\\", newline -> "\n"; unescape reverses it (false on a bad escape).
std::string escape(const char *text);
bool unescape(const std::string &text, std::string &out);

// Splits text into lines (the last one may lack its newline).
std::vector<std::string> lines(const std::string &text);

// A malloc'd copy, and a malloc'd null-terminated list of copies; null on memory failure.
char *dup(const std::string &s);
char **duplist(const std::vector<std::string> &v);
size_t listlen(char *const *list);

// Decimal number in [lo, hi]; false when text is not one.
bool number(const std::string &text, long lo, long hi, long &out);

} // namespace lpint
