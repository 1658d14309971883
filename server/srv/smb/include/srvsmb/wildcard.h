// DOS 8.3 patterns, 8.3 and long-name matching, 8.3 rename targets and NT wildcards.
#pragma once

#include <stdint.h>

// An 8.3 pattern: name in 0-7, '.' in 8, extension in 9-11, blank padded, NUL in 12.
#define FCB_PATSIZE 13

// A match function of directory searches: 1 when the entry name matches the pattern.
typedef int (*MatchFunc)(const char *name, const char *pattern);

// The lower-cased 8.3 pattern of a name or pattern (null counts as empty): 0, or -1 when it is
// no valid 8.3 name or pattern.
int fcbpattern(const char *name, char out[FCB_PATSIZE]);
// 8.3 matching: 1 on a match, else 0.
int fcbmatch(const char *name, const char *pattern);
// Long-name matching with the DOS rules for '*', '?' and dots: 1 on a match, else 0.
int dosmatch(const char *name, const char *pattern);
// The entry renamed by an 8.3 source and target pattern, in a static buffer; null when the entry
// does not match the source or a pattern is invalid.
char *fcbrename(const char *name, const char *src, const char *dst);
// In place: '"' to '.', '<' to '*', '>' to '?'.
void ntwildtodos(char *pattern);
