// Helpers shared by the lanman.ini reader and the one-key rewriter.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Reads a line into buf, or as much of it as fits (size - 1 bytes), newline included and
// null-terminated. Returns the bytes read (embedded null bytes included), 0 at the end.
size_t ini_readline(FILE *file, char *buf, size_t size);

// Strips blanks, tabs and newlines (not carriage returns) from both ends, in place.
char *ini_trim(char *text);

// For a trimmed line that begins with "[": copies the section name into name (INI_SECSIZE bytes)
// when it has 1 to 19 characters and returns 1; returns 0 for a header that is ignored.
int ini_header(char *line, char *name);

// The configuration file's name under the root: "lanman.ini" unless Ini_use_table chose another.
extern "C" const char *ini_file_name(void);

// Where Ini_supd may fail; a test hook returning non-zero makes that step fail.
enum IniSupdStep {
    INI_STEP_LOCK = 1,
    INI_STEP_OPEN,
    INI_STEP_TEMP,
    INI_STEP_WRITE,
    INI_STEP_FLUSH,
    INI_STEP_FSYNC,
    INI_STEP_OWNER,
    INI_STEP_RENAME,
    INI_STEP_DIRSYNC,
};
extern "C" int (*ini_supd_fault)(int step);
