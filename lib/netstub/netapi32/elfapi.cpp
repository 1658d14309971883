// The event-log client calls: the expansion of the description texts of Security and System
// events, whose parameter insertions (%%n) name texts of msobjs.dll.
#include "netstub/elfapi.h"

#include <ctype.h>
#include <string.h>

#include "core/messages.h"

namespace {

constexpr uint32_t kParameterFlags = 0x1AFF; // from a module and the system table, no inserts
constexpr uint32_t kParameterText = 256;

// Bytes appended to out within its room (one byte kept for the terminator).
struct Sink {
    char *out;
    uint32_t size, used = 0;
    bool full() const { return used + 1 >= size; }
    void put(char c) {
        if (!full())
            out[used++] = c;
    }
    void put(const char *text, size_t n) {
        for (size_t i = 0; i < n; i++)
            put(text[i]);
    }
};

// The text of msobjs.dll message id appended: false when it has none.
bool Parameter(uint32_t id, Sink &sink) {
    char text[kParameterText];
    uint32_t n = FormatMessage(kParameterFlags, "msobjs.dll", id, 0, text, sizeof text, nullptr);
    if (n == 0)
        return false;
    sink.put(text, n < sizeof text ? n : sizeof text - 1);
    return true;
}

} // namespace

extern "C" uint32_t ResolveDescriptionStr(const char *text, char *out, uint32_t size) {
    if (!out || size == 0)
        return 0;
    Sink sink{out, size};
    const char *p = text ? text : "";
    while (*p && !sink.full()) {
        if (*p == '\r') {
            p++;
        } else if (*p != '%') {
            sink.put(*p++);
        } else if (p[1] == '%' && (p[2] == '0' && (p[3] == 'x' || p[3] == 'X')) &&
                   isxdigit((unsigned char)p[4])) {
            // The hex token: the number is read from its last four digits.
            const char *digits = p + 4, *end = digits;
            while (isxdigit((unsigned char)*end))
                end++;
            const char *from = end - digits > 4 ? end - 4 : digits;
            uint32_t id = 0;
            for (const char *d = from; d < end; d++)
                id = id * 16 + (isdigit((unsigned char)*d) ? *d - '0' : (tolower(*d) - 'a' + 10));
            if (!Parameter(id, sink))
                sink.put(p, end - p);
            p = end;
        } else if (p[1] == '%' && isdigit((unsigned char)p[2])) {
            const char *end = p + 2;
            uint32_t id = 0;
            bool fits = true;
            for (; isdigit((unsigned char)*end); end++) {
                fits = fits && id <= (0xFFFFFFFFu - 9) / 10;
                id = id * 10 + (*end - '0');
            }
            if (!fits || !Parameter(id, sink))
                sink.put(p, end - p);
            p = end;
        } else if (p[1] == 'n') {
            sink.put('\n');
            p += 2;
        } else if (p[1] == 't') {
            sink.put('\t');
            p += 2;
        } else if (p[1] == '\0') {
            p++; // a trailing percent sign is dropped
        } else {
            // The percent sign is dropped and the character copied (a carriage return is not).
            if (p[1] != '\r')
                sink.put(p[1]);
            p += 2;
        }
    }
    out[sink.used] = '\0';
    return sink.used;
}
