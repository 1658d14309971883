// String bindings: compose, parse and free the text form
// uuid@protseq:address[endpoint,options], in which only the backslash is escaped.
#include <string.h>

#include "core/alloc.h"
#include "rpcpriv.h"

namespace rpc {

namespace {

size_t escaped_len(const char *s) {
    size_t n = 0;
    for (; s && *s; s++)
        n += *s == '\\' ? 2 : 1;
    return n;
}

char *put_escaped(char *out, const char *s) {
    for (; s && *s; s++) {
        if (*s == '\\')
            *out++ = '\\';
        *out++ = *s;
    }
    return out;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 8-4-4-4-12 hexadecimal digits.
bool uuid_text_ok(const char *s) {
    static const int kGroups[] = {8, 4, 4, 4, 12};
    for (int g = 0; g < 5; g++) {
        for (int i = 0; i < kGroups[g]; i++, s++)
            if (!is_hex(*s))
                return false;
        if (*s != (g < 4 ? '-' : '\0'))
            return false;
        s++;
    }
    return true;
}

bool empty(const char *s) {
    return !s || !*s;
}

// First c in [p, end); null when none.
const char *find(const char *p, const char *end, char c) {
    return static_cast<const char *>(memchr(p, c, (size_t)(end - p)));
}

} // namespace

char *unescape(const char *src, size_t n) {
    char *out = static_cast<char *>(lmmalloc(n + 1));
    if (!out)
        return nullptr;
    char *o = out;
    for (size_t i = 0; i < n; i++) {
        if (src[i] == '\\') {
            if (++i == n)
                break; // a lone backslash at the end of the part
        }
        *o++ = src[i];
    }
    *o = '\0';
    return out;
}

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS RpcStringFree(char **text) {
    RPC_INIT();
    if (text && *text) {
        lmfree(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}

RPC_STATUS RpcStringBindingCompose(const char *object, const char *protseq, const char *netaddr,
                                   const char *endpoint, const char *options, char **out) {
    RPC_INIT();
    if (!out)
        return RPC_S_OK;
    *out = nullptr;
    bool has_uuid = !empty(object);
    if (has_uuid && !uuid_text_ok(object))
        return RPC_S_INVALID_STRING_UUID;
    size_t len = (has_uuid ? 37 : 0) + escaped_len(protseq) + 1 + escaped_len(netaddr);
    if (!empty(options))
        len += escaped_len(endpoint) + 3 + escaped_len(options);
    else if (!empty(endpoint))
        len += escaped_len(endpoint) + 2;
    char *s = static_cast<char *>(lmmalloc(len + 1));
    if (!s)
        return RPC_S_OUT_OF_MEMORY;
    char *p = s;
    if (has_uuid) {
        memcpy(p, object, 36);
        p += 36;
        *p++ = '@';
    }
    p = put_escaped(p, protseq);
    *p++ = ':';
    p = put_escaped(p, netaddr);
    if (!empty(endpoint) || !empty(options)) {
        *p++ = '[';
        p = put_escaped(p, endpoint);
        if (!empty(options)) {
            *p++ = ',';
            p = put_escaped(p, options);
        }
        *p++ = ']';
    }
    *p = '\0';
    *out = s;
    return RPC_S_OK;
}

RPC_STATUS RpcStringBindingParse(const char *binding, char **object, char **protseq, char **netaddr,
                                 char **endpoint, char **options) {
    RPC_INIT();
    char **outs[5] = {object, protseq, netaddr, endpoint, options};
    for (char **o : outs)
        if (o)
            *o = nullptr;
    if (!binding)
        return RPC_S_INVALID_STRING_BINDING;
    const char *end = binding + strlen(binding);
    // The parts as byte ranges of the caller's text; absent parts stay null.
    const char *from[5] = {};
    const char *to[5] = {};

    const char *colon = find(binding, end, ':');
    if (!colon)
        return RPC_S_INVALID_STRING_BINDING;
    // An "@" counts only before the protocol sequence's colon, so options may hold one.
    const char *p = binding;
    if (const char *at = find(binding, colon, '@')) {
        from[0] = binding;
        to[0] = at;
        p = at + 1;
    }
    from[1] = p;
    to[1] = colon;
    p = colon + 1;
    const char *open = find(p, end, '[');
    from[2] = p;
    to[2] = open ? open : end;
    if (open) {
        p = open + 1;
        const char *close = find(p, end, ']');
        const char *comma = find(p, close ? close : end, ',');
        if (comma) {
            if (!close)
                return RPC_S_INVALID_STRING_BINDING;
            from[3] = p;
            to[3] = comma;
            from[4] = comma + 1;
            to[4] = close;
        } else {
            if (!close)
                return RPC_S_INVALID_ENDPOINT_FORMAT;
            from[3] = p;
            to[3] = close;
        }
        if (close + 1 != end)
            return RPC_S_INVALID_STRING_BINDING;
        if (const char *eq = find(from[3], to[3], '=')) {
            static const char kKeyword[] = "endpoint";
            if ((size_t)(eq - from[3]) != sizeof kKeyword - 1 ||
                memcmp(from[3], kKeyword, sizeof kKeyword - 1) != 0)
                return RPC_S_INVALID_ENDPOINT_FORMAT;
            from[3] = eq + 1;
        }
    }
    for (int i = 0; i < 5; i++) {
        if (!outs[i] || !from[i])
            continue;
        *outs[i] = unescape(from[i], (size_t)(to[i] - from[i]));
        if (!*outs[i]) {
            for (char **o : outs)
                if (o && *o) {
                    lmfree(*o);
                    *o = nullptr;
                }
            return RPC_S_OUT_OF_MEMORY;
        }
    }
    return RPC_S_OK;
}

} // extern "C"
