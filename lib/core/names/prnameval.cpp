// Printer and queue names.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

extern "C" int ValidateName(const char *name, int maxlen) {
    if (!name || !*name || name[0] == ' ' || name[0] == '.' || maxlen < 0)
        return 123;
    size_t len = names::bounded_len(name, (size_t)maxlen);
    if (len > (size_t)maxlen)
        return 123;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)name[i];
        if ((c >= 0x01 && c <= 0x1F) || strchr("\"/\\[]:|<>+=;,?*", c))
            return 123;
    }
    return 0;
}
