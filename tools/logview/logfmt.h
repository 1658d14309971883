// logview's reading of one event record in the multibyte record layout, every field checked
// against the record's length, and the expansion of the parameter references in the message
// texts of the Security and System logs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The most insertion strings a record contributes.
#define LOGFMT_MAX_STRINGS 40
// The size of a description with its NUL.
#define LOGFMT_DESC_SIZE 2048

// The fields of a record. A text not terminated inside the record runs to its end; insertion
// strings stop at the first one that is not terminated; a SID or data area that does not lie
// inside the record is left out (null).
struct EventRecord {
    uint32_t written = 0, event_id = 0;
    uint16_t type = 0, category = 0;
    std::string source, computer;
    std::vector<std::string> strings;
    const uint8_t *sid = nullptr;
    const uint8_t *data = nullptr;
    uint32_t data_length = 0;
};

// Message id of a message library (a file name under [ozkserver] dll_dir) with the insertion
// strings, as FormatMessage gives it (line width 255) into LOGFMT_DESC_SIZE bytes; "" when the
// library has no such message or it does not fit. Each library's message table is read once.
std::string logfmt_message(const char *dll, uint32_t id, const std::vector<std::string> &strings);

// r holds len bytes, at least the 56 of the fixed part.
void logfmt_parse(const uint8_t *r, uint32_t len, EventRecord *rec);

// The text with "%%" and a number (decimal, or 0x and up to four hexadecimal digits) replaced by
// that parameter's text (msobjs.dll, else kernel32.dll, else "(Error# n)"), %n by a newline, %t
// by a tab, another "%" pair by its second character, and a CR dropped with the character after
// it; at most LOGFMT_DESC_SIZE - 1 bytes.
std::string logfmt_expand(const std::string &text);
