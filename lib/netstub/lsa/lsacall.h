// What the LSA client's calls share: the guarded stub call, the fallback test, UTF-16 copies of
// the callers' counted strings and the in-place conversion of returned text.
#pragma once

#include <string.h>

#include "core/alloc.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "rpc/exception.h"

namespace lsacall {

constexpr NTSTATUS kUnsuccessful = 0xC0000001, kInvalidParameter = 0xC000000D,
                   kInvalidHandle = 0xC0000008, kNoMemory = 0xC000009A,
                   kObjectNotFound = 0xC0000034, kNoSuchPrivilege = 0xC0000060,
                   kNoMoreEntries = 0x8000001A, kInvalidInfoClass = 0xC0000003,
                   kUnknownInterface = 0xC0020012, kOpRange = 0xC002002E;

inline bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

// The stub call in its own guarded block: the server's status, or the raised one mapped.
template <class F> NTSTATUS guarded(F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? I_RpcMapWin32Status(raised) : st;
}

// The server lacks the newer operation: the call goes on with the older ones.
inline bool fallback(NTSTATUS s) {
    return s == kUnknownInterface || s == kOpRange;
}

// A UTF-16 copy of a caller's counted string for one call, freed with the copy. The stubs take
// wire strings as MBSCHAR_STRING records whose bytes are UTF-16.
struct Wide {
    UNICODE_STRING s{};
    NTSTATUS status = 0;
    explicit Wide(const MBSCHAR_STRING *text) { status = _ConvertCountedMbsToUnicode(&s, text); }
    ~Wide() { lmfree(s.Buffer); }
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
    MBSCHAR_STRING *wire() { return reinterpret_cast<MBSCHAR_STRING *>(&s); }
};

// Returned wire text to the server code set in its own buffer.
inline void to_local(MBSCHAR_STRING *s) {
    _ConvertCountedUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s));
}

// A returned counted string record and its text (two blocks, as the stub made them).
inline void free_text_record(MBSCHAR_STRING *s) {
    if (s) {
        lmfree(s->Buffer);
        lmfree(s);
    }
}

// A returned cipher value: the record and its bytes, as the stub made them.
inline void free_received(LSAPR_CR_CIPHER_VALUE *v) {
    if (!v)
        return;
    if (v->Buffer) {
        explicit_bzero(v->Buffer, v->Length < v->MaximumLength ? v->Length : v->MaximumLength);
        lmfree(v->Buffer);
    }
    lmfree(v);
}

void free_domains(LSAPR_REFERENCED_DOMAIN_LIST *d);

// The bytes of a SID (8 + 4 per sub-authority).
inline size_t sid_bytes(const void *sid) {
    return 8 + 4 * (size_t) static_cast<const uint8_t *>(sid)[1];
}

} // namespace lsacall

namespace lsacall {
NTSTATUS clear_value(const MBSCHAR_STRING *text, LSAPR_CR_CIPHER_VALUE **clear);
NTSTATUS encrypt_text(const MBSCHAR_STRING *text, const LSAPR_CR_CIPHER_VALUE *key,
                      LSAPR_CR_CIPHER_VALUE **cipher);
NTSTATUS decrypt_text(const LSAPR_CR_CIPHER_VALUE *cipher, const LSAPR_CR_CIPHER_VALUE *key,
                      MBSCHAR_STRING **text);
// Wipes a value block (record and bytes) and frees it.
void free_value(LSAPR_CR_CIPHER_VALUE *v);
} // namespace lsacall
