// GetSamMessageString: the names and comments the accounts database gives its built-in objects.
#include <stdlib.h>

#include "core/debug.h"
#include "core/messages.h"

extern "C" char *GetSamMessageString(uint32_t id) {
    char *text = nullptr;
    uint32_t n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE,
                               "samsrv.dll", id, 0, (char *)&text, 256, nullptr);
    if (n == 0 || !text) {
        OZK_TRACE("cannot find sam string for id %d\n", (int)id);
        abort();
    }
    text[n - 1] = '\0';
    return text;
}
