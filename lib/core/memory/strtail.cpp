// The longest suffix of a text made only of bytes of a set (trailing dots and blanks of share
// names).
#include "core/util.h"

#include <string.h>

extern "C" char *strtail(const char *text, const char *set) {
    if (!text)
        return nullptr;
    const char *end = text + strlen(text);
    const char *p = end;
    while (p > text) {
        unsigned char c = static_cast<unsigned char>(p[-1]);
        if (c > 0x7F || !set || !strchr(set, c))
            break;
        p--;
    }
    return const_cast<char *>(p);
}
