// Secret values on the wire: the session key of the connection under a handle, and the DES
// encryption of a value under it. Every clear or key block is wiped before it is freed.
#include <string.h>

#include "lsacall.h"
#include "rpc/ndrhandle.h"
#include "rpc/rpcint.h"

using namespace lsacall;

namespace {

constexpr NTSTATUS kBufferTooSmall = 0xC0000023;

// A value record and its bytes in one block.
LSAPR_CR_CIPHER_VALUE *value_block(uint32_t bytes) {
    auto *v = static_cast<LSAPR_CR_CIPHER_VALUE *>(
        lmcalloc(1, sizeof(LSAPR_CR_CIPHER_VALUE) + (size_t)bytes));
    if (!v)
        return nullptr;
    v->MaximumLength = bytes;
    v->Buffer = reinterpret_cast<uint8_t *>(v + 1);
    return v;
}

void wipe_free(LSAPR_CR_CIPHER_VALUE *v) {
    if (!v)
        return;
    explicit_bzero(v, sizeof *v + v->MaximumLength);
    lmfree(v);
}

} // namespace

#ifdef NETSTUB_TEST_HOOKS
namespace {
bool HaveTestKey;
unsigned char TestKey[16];
} // namespace

extern "C" void netstub_test_session_key(const unsigned char *key) {
    HaveTestKey = key != nullptr;
    if (key)
        memcpy(TestKey, key, 16);
}
#endif

extern "C" NTSTATUS _RtlGetUserSessionKeyClient(LSAPR_HANDLE handle, unsigned char key[16]) {
#ifdef NETSTUB_TEST_HOOKS
    if (HaveTestKey && handle) {
        memcpy(key, TestKey, 16);
        return 0;
    }
#endif
    const unsigned char *session = nullptr;
    RPC_STATUS raised = rpc_guarded([&] {
        RPC_BINDING_HANDLE b = handle ? NDRCContextBinding(handle) : nullptr;
        session = b ? rpc__UserSessionKey(b) : nullptr;
    });
    if (raised || !session)
        return kUnsuccessful;
    memcpy(key, session, 16);
    return 0;
}

extern "C" NTSTATUS LsapCrClientGetSessionKey(LSAPR_HANDLE handle, LSAPR_CR_CIPHER_VALUE **key) {
    *key = value_block(16);
    if (!*key)
        return kNoMemory;
    (*key)->Length = 16;
    return _RtlGetUserSessionKeyClient(handle, (*key)->Buffer);
}

extern "C" NTSTATUS LsapCrEncryptValue(const LSAPR_CR_CIPHER_VALUE *clear,
                                       const LSAPR_CR_CIPHER_VALUE *key,
                                       LSAPR_CR_CIPHER_VALUE **cipher) {
    *cipher = nullptr;
    if (!clear)
        return 0;
    CLEAR_DATA in{clear->Length, clear->MaximumLength, clear->Buffer};
    DATA_KEY k{key ? key->Length : 0, key ? key->MaximumLength : 0, key ? key->Buffer : nullptr};
    CYPHER_DATA out{0, 0, nullptr};
    NTSTATUS st = SystemFunction004(&in, &k, &out);
    if (st != kBufferTooSmall)
        return st ? st : kUnsuccessful;
    LSAPR_CR_CIPHER_VALUE *v = value_block(out.Length);
    if (!v)
        return kNoMemory;
    out.MaximumLength = out.Length;
    out.Buffer = v->Buffer;
    st = SystemFunction004(&in, &k, &out);
    if (st) {
        wipe_free(v);
        return st;
    }
    v->Length = out.Length;
    *cipher = v;
    return 0;
}

extern "C" NTSTATUS LsapCrDecryptValue(const LSAPR_CR_CIPHER_VALUE *cipher,
                                       const LSAPR_CR_CIPHER_VALUE *key,
                                       LSAPR_CR_CIPHER_VALUE **clear) {
    *clear = nullptr;
    if (!cipher)
        return kInvalidParameter;
    // The cipher's bytes must lie within what the record says it holds.
    CYPHER_DATA in{cipher->Length <= cipher->MaximumLength ? cipher->Length : 0,
                   cipher->MaximumLength, cipher->Buffer};
    DATA_KEY k{key ? key->Length : 0, key ? key->MaximumLength : 0, key ? key->Buffer : nullptr};
    CLEAR_DATA out{0, 0, nullptr};
    NTSTATUS st = SystemFunction005(&in, &k, &out);
    if (st != kBufferTooSmall && !(st == 0 && out.Length == 0))
        return st;
    LSAPR_CR_CIPHER_VALUE *v = value_block(out.Length);
    if (!v)
        return kNoMemory;
    out.MaximumLength = out.Length;
    out.Buffer = v->Buffer;
    st = SystemFunction005(&in, &k, &out);
    if (st) {
        wipe_free(v);
        return st;
    }
    v->Length = out.Length;
    *clear = v;
    return 0;
}

extern "C" void LsapCrFreeMemoryValue(void *value) {
    wipe_free(static_cast<LSAPR_CR_CIPHER_VALUE *>(value));
}

extern "C" NTSTATUS LsapApiReturnResult(NTSTATUS status) {
    return failed(status) ? status : kUnsuccessful;
}

namespace lsacall {

// A caller's text as a clear value: its UTF-16 bytes in one block, lengths widened.
NTSTATUS clear_value(const MBSCHAR_STRING *text, LSAPR_CR_CIPHER_VALUE **clear) {
    *clear = nullptr;
    if (!text)
        return 0;
    Wide w(text);
    if (w.status)
        return w.status;
    LSAPR_CR_CIPHER_VALUE *v = value_block(w.s.Length);
    if (!v)
        return kNoMemory;
    v->Length = w.s.Length;
    if (w.s.Length)
        memcpy(v->Buffer, w.s.Buffer, w.s.Length);
    explicit_bzero(w.s.Buffer, w.s.MaximumLength);
    *clear = v;
    return 0;
}

// A caller's text encrypted under key (null text: null cipher).
NTSTATUS encrypt_text(const MBSCHAR_STRING *text, const LSAPR_CR_CIPHER_VALUE *key,
                      LSAPR_CR_CIPHER_VALUE **cipher) {
    *cipher = nullptr;
    LSAPR_CR_CIPHER_VALUE *clear = nullptr;
    NTSTATUS st = clear_value(text, &clear);
    if (st == 0 && clear)
        st = LsapCrEncryptValue(clear, key, cipher);
    wipe_free(clear);
    return st;
}

// A received cipher value decrypted into a caller's text block: the counted string header and,
// after it, the text in the server code set. The clear value must be whole UTF-16 units that
// fit a counted string.
NTSTATUS decrypt_text(const LSAPR_CR_CIPHER_VALUE *cipher, const LSAPR_CR_CIPHER_VALUE *key,
                      MBSCHAR_STRING **text) {
    *text = nullptr;
    LSAPR_CR_CIPHER_VALUE *clear = nullptr;
    NTSTATUS st = LsapCrDecryptValue(cipher, key, &clear);
    if (st)
        return st;
    if (clear->Length % 2 || clear->Length > 0xFFFE || clear->Length > clear->MaximumLength) {
        wipe_free(clear);
        return kInvalidParameter;
    }
    static_assert(sizeof(MBSCHAR_STRING) <= sizeof(LSAPR_CR_CIPHER_VALUE));
    uint16_t bytes = (uint16_t)clear->Length,
             max = (uint16_t)(clear->MaximumLength > 0xFFFF ? 0xFFFF : clear->MaximumLength);
    uint8_t *buffer = clear->Buffer;
    auto *s = reinterpret_cast<MBSCHAR_STRING *>(clear);
    s->Length = bytes;
    s->MaximumLength = max;
    s->Buffer = reinterpret_cast<char *>(buffer);
    _ConvertCountedUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s));
    *text = s;
    return 0;
}

void free_value(LSAPR_CR_CIPHER_VALUE *v) {
    wipe_free(v);
}

} // namespace lsacall
