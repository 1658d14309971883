// The shared part of the RPC client library: the map from a raised RPC or Win32 status to the
// NT status that the NT-status client families return, and the counted-string conversions
// between the callers' server-code-set text and the UTF-16 text of the wire.
#pragma once

#include <stdint.h>

#include "codeset/qvulang.h"

#ifdef __cplusplus
extern "C" {
#endif

// The NT status for an RPC or Win32 error number: the RPC range 1700-1771 gives
// 0xC0020001 + (n - 1700) where that number has a meaning, 1775 and 1780-1783 their
// 0xC003xxxx values, a few Win32 numbers theirs; everything else (0 included) 0xC0000001.
uint32_t I_RpcMapWin32Status(uint32_t status);

// A new NUL-terminated UTF-16 copy of a server-code-set text (lmmalloc, free with lmfree);
// null for a null text, a failed allocation or a text that does not convert.
uint16_t *_CharToUnicode(const char *text);
// A NUL-terminated UTF-16 text converted to the server code set in its own buffer.
NTSTATUS _ConvertUnicodeToMbsInPlace(uint16_t *text);
// A counted UTF-16 string converted to the server code set in its own buffer: Length becomes
// the byte count, MaximumLength stays, a NUL follows when it fits within MaximumLength. A null or
// empty string is left alone; a failed conversion leaves Length 0.
NTSTATUS _ConvertCountedUnicodeToMbsInPlace(UNICODE_STRING *string);
// The UTF-16 form of source in target, without a terminator. A null or empty source gives
// Length 0 (and MaximumLength 0 with a null buffer when target has none). A target with no buffer
// gets one from lmcalloc of the exact size, Length = MaximumLength = that size; a target with a
// buffer is written only within its MaximumLength, which stays. When the text does not fit, or
// no buffer can be had, Length and MaximumLength are 0 and the result is 0xC000009A; an
// unconvertible text gives 0xC0000162 with lengths 0.
NTSTATUS _ConvertCountedMbsToUnicode(UNICODE_STRING *target, const MBSCHAR_STRING *source);
// The number of 16-bit units before the first zero unit (0 for null).
uint32_t _UniStrlen(const uint16_t *text);

#ifdef NETSTUB_TEST_HOOKS
// Test builds only: the bind routines of the interface ("lsarpc", "samr", "netlogon", "srvsvc",
// "eventlog", "winreg", "svcctl", "wkssvc", "browser") use the given string binding instead of the
// server's named pipe; null or "" restores the pipe (and svcctl's status binding is made anew). 87
// for an interface that binds by no name.
uint32_t netstub_test_binding(const char *interface, const char *string_binding);
// Test builds only: a bind routine of the named-pipe interfaces that composes exactly this
// string binding (its text as composed, each backslash doubled: ncacn_np:\\\\srv[\\pipe\\winreg]
// for \\srv's winreg) uses the given one instead, so a test sees what each call composed; null
// or "" removes the route.
uint32_t netstub_test_route(const char *composed, const char *string_binding);
// Test builds only: the server name the latest bind routine was given ("(null)" for none).
const char *netstub_test_last_server(void);
// Test builds only: the session key the client calls use for any handle, as if its binding ran
// over an SMB connection with that key; null goes back to the connection's own.
void netstub_test_session_key(const unsigned char *key);
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The stubs take wire strings as MBSCHAR_STRING records whose bytes are UTF-16: the counted
// UTF-16 string in that form (the same buffer; a copy of the fields, not a cast of the record).
inline MBSCHAR_STRING _UnicodeAsWireString(const UNICODE_STRING &s) {
    MBSCHAR_STRING w;
    w.Length = s.Length;
    w.MaximumLength = s.MaximumLength;
    w.Buffer = reinterpret_cast<char *>(s.Buffer);
    return w;
}
#endif
