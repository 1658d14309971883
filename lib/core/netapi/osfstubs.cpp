// NetPackString: strings of records at a buffer's start placed from the buffer's end.
#include "core/netapi.h"

#include <string.h>

extern "C" unsigned NetPackString(char **str, char *fixed_end, char **free_end) {
    if (!*str) {
        if (*free_end <= fixed_end)
            return 0;
        *--*free_end = 0;
        *str = *free_end;
        return 1;
    }
    size_t n = strlen(*str) + 1;
    if (*free_end < fixed_end || n > (size_t)(*free_end - fixed_end)) {
        *str = nullptr;
        return 0;
    }
    *free_end -= n;
    memmove(*free_end, *str, n);
    *str = *free_end;
    return (unsigned)n;
}
