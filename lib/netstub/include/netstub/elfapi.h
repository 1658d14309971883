// The event-log client calls of the NT-style Net API: the expansion of event description texts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Expands an event's message text into out (size bytes; the detail read uses a 2048-byte work
// area), always terminated when size > 0: carriage returns are dropped; "%%" and a decimal
// number, or "%%0x" and hex digits (the last four read as the number), become the text of that
// message of msobjs.dll, or stay as they are when it has none; "%n" is a line feed, "%t" a tab;
// a percent sign before any other character (or at the end) is dropped. Expansion stops when
// out is full. Returns the bytes produced, without the terminator.
uint32_t ResolveDescriptionStr(const char *text, char *out, uint32_t size);

#ifdef __cplusplus
}
#endif
