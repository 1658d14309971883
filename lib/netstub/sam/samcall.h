// What the SAM client's calls share: the guarded stub call with the SAM family's status rules
// and the UTF-16 copies of the callers' names.
#pragma once

#include "core/alloc.h"
#include "netstub/netstub.h"
#include "netstub/sam.h"
#include "rpc/exception.h"

namespace samcall {

constexpr NTSTATUS kInvalidParameter = 0xC000000D, kInvalidHandle = 0xC0000008,
                   kNoMemory = 0xC000009A, kOpRange = 0xC002002E, kSomeMapped = 0x107,
                   kNoneMapped = 0xC0000073, kPasswordRestriction = 0xC000006C,
                   kNullLmPassword = 0x4000000D, kInvalidInfoClass = 0xC0000003;

inline bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

// The stub in a guarded block: the server's status, or the raised one mapped.
template <class F> NTSTATUS guarded(F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? I_RpcMapWin32Status(raised) : st;
}

// As guarded, also telling the raised status itself.
template <class F> NTSTATUS guarded(F &&f, RPC_STATUS *raised) {
    uint32_t st = 0;
    *raised = rpc_guarded([&] { st = f(); });
    return *raised ? I_RpcMapWin32Status(*raised) : st;
}

// A caller's name as a UTF-16 copy for one call; a name that yields no buffer although its
// Length is not 0 is out of memory.
struct Wide {
    UNICODE_STRING s{};
    NTSTATUS status = 0;
    explicit Wide(const MBSCHAR_STRING *text) {
        status = _ConvertCountedMbsToUnicode(&s, text);
        if (!status && text && text->Length && !s.Buffer)
            status = kNoMemory;
    }
    ~Wide() { lmfree(s.Buffer); }
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
};

inline void to_local(MBSCHAR_STRING *s) {
    NtImportUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s));
}

} // namespace samcall
