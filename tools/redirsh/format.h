// The output lines of redirsh's DIR, NET USE and NET VIEW, as the shell prints them.
#pragma once

#include <stdint.h>

#include <string>

namespace redirsh {

// A name in the 8.3 columns "%-8.8s %-3.3s ": split at the first "."; "." and ".." and names
// without a dot have an empty extension.
std::string dir_name(const std::string &name);
// The DOS date "%2d-%2.2d-%2.2d " (month, day, year modulo 100) and time " %2d:%2.2d%c\n"
// (hours from 13 on less 12 with "p", else "a").
std::string dos_date(uint16_t date);
std::string dos_time(uint16_t time);
// One entry of DIR's long form; dirmark is the directory text shown in the size column (its
// line end turned into a blank and a tab).
std::string dir_long(const std::string &name, unsigned attrs, uint32_t size, uint16_t date,
                     uint16_t time, const std::string &dirmark);
// One entry of DIR's wide form: "[name]" in 12 columns for directories, "." and "..", else the
// 8.3 columns; two blanks after either.
std::string dir_wide(const std::string &name, unsigned attrs);
// A line of the NET USE list: the device and remote columns, then the status text.
std::string use_line(const std::string &local, const std::string &remote,
                     const std::string &status);
// A line of NET VIEW: the server name (at most 16 characters) and its comment.
std::string view_line(const char *name, size_t namefield, const char *comment, size_t commentmax);

} // namespace redirsh
