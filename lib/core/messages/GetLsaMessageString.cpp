// GetLsaMessageString: the display names of the well-known SIDs.
#include <stdlib.h>

#include "core/debug.h"
#include "core/messages.h"

extern "C" char *GetLsaMessageString(uint32_t id) {
    // "Authenticated Users" is a text of this product's own library.
    const char *dll = id == 6549 ? "qvumsg.dll" : "lsasrv.dll";
    char *text = nullptr;
    uint32_t n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE, dll,
                               id, 0, (char *)&text, 256, nullptr);
    if (n == 0 || !text) {
        OZK_TRACE("cannot find lsa string for id %d\n", (int)id);
        abort();
    }
    text[n - 1] = '\0';
    return text;
}
