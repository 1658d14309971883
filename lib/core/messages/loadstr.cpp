// LoadString: one string of a library's string tables in the server code set; and the
// per-process last-error word of the message readers.
#include <atomic>
#include <string.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/messages.h"
#include "core/ntstatus.h"
#include "msgint.h"

namespace {

constexpr uint32_t ERR_INVALID_ADDRESS = 14;
constexpr uint32_t ERR_INVALID_PARAMETER = 87;
constexpr uint32_t ERR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERR_MR_MID_NOT_FOUND = 317;

std::atomic<uint32_t> last_error{0};

int fail(uint32_t code) {
    SetLastError(code);
    return 0;
}

} // namespace

extern "C" {

void SetLastError(uint32_t code) {
    last_error.store(code, std::memory_order_relaxed);
}

uint32_t GetLastError(void) {
    return last_error.load(std::memory_order_relaxed);
}

int LoadString(const char *dll, uint32_t id, char *buffer, int size) {
    if (!dll || !buffer || size <= 0)
        return fail(ERR_INVALID_PARAMETER);
    char *path = msg_dll_path(dll);
    if (!path)
        return fail(ERR_INVALID_ADDRESS);
    void *data = nullptr;
    uint32_t dsize = 0;
    uint32_t r = LoadResourceSized(path, RT_STRING, id / 16 + 1, 0, &data, &dsize);
    lmfree(path);
    if (r || !data)
        return fail(ERR_MR_MID_NOT_FOUND);
    // Sixteen strings, each a count of UTF-16 units followed by the units.
    const unsigned char *d = (const unsigned char *)data;
    uint64_t pos = 0;
    uint32_t units = 0;
    bool found = false;
    for (uint32_t k = 0; k <= id % 16; ++k) {
        if (pos + 2 > dsize)
            break;
        units = msg_get16(d + pos);
        if (pos + 2 + 2 * (uint64_t)units > dsize)
            break;
        if (k == id % 16) {
            found = true;
            break;
        }
        pos += 2 + 2 * (uint64_t)units;
    }
    if (!found || units == 0) {
        lmfree(data);
        return fail(ERR_MR_MID_NOT_FOUND);
    }
    if ((uint32_t)size < units + 1) {
        lmfree(data);
        return fail(ERR_INSUFFICIENT_BUFFER);
    }
    uint16_t *text = (uint16_t *)lmmalloc(2 * (size_t)units);
    if (!text) {
        lmfree(data);
        return fail(ERR_INVALID_ADDRESS);
    }
    for (uint32_t i = 0; i < units; ++i)
        text[i] = (uint16_t)msg_get16(d + pos + 2 + 2 * i);
    lmfree(data);
    uint32_t produced = 0;
    NTSTATUS status =
        NtFixedUnicodeBufferToMbsBuffer(text, 2 * units, buffer, (uint32_t)size - 1, &produced, 0);
    lmfree(text);
    if (status)
        return fail(NtStatusToApiStatus(status));
    if (produced > (uint32_t)size - 1)
        produced = (uint32_t)size - 1;
    buffer[produced] = '\0';
    return (int)produced;
}
}
