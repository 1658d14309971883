// UUIDs: time-based creation with a node address made from the host's node name, the text
// form, comparison, hashing and the nil tests.
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include "core/alloc.h"
#include "rpcpriv.h"

extern "C" {
const UUID uuid_g_nil_uuid = {};
uint16_t rpc_g_clock_sequence;
}

namespace rpc {

namespace {

// 100-nanosecond units from 15 October 1582 to the UNIX epoch.
constexpr uint64_t kEpochOffset = 0x01B21DD213814000ull;
// UUIDs one millisecond can hold: the time is counted in milliseconds of 10000 units each.
constexpr uint32_t kPerTick = 10000;

uint64_t LastTime;
uint32_t Adjust;

NodeNameFn NodeHook;
bool NodeCached;
bool NodeValid;
uint8_t Node[6];

int real_nodename(char *out, size_t size) {
    struct utsname u;
    if (uname(&u) != 0)
        return -1;
    snprintf(out, size, "%s", u.nodename);
    return 0;
}

int hexval(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// n hexadecimal digits at p into v; false on any other character.
bool hexfield(const char *p, int n, uint32_t *v) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++) {
        int d = hexval(p[i]);
        if (d < 0)
            return false;
        r = r << 4 | (uint32_t)d;
    }
    *v = r;
    return true;
}

} // namespace

void set_nodename_hook(NodeNameFn fn) {
    NodeHook = fn;
    NodeCached = false;
}

void uuid_test_reset() {
    NodeCached = false;
    LastTime = 0;
    Adjust = 0;
}

} // namespace rpc

using namespace rpc;

extern "C" {

int rpc__oem_get_if_addr(uint8_t *node, int length) {
    if (!NodeCached) {
        char name[256] = {};
        NodeCached = true;
        NodeValid = false;
        if ((NodeHook ? NodeHook : real_nodename)(name, sizeof name) == 0) {
            size_t n = strnlen(name, sizeof name - 1);
            if (n == 1) {
                memset(Node, name[0], 6);
                NodeValid = true;
            } else if (n == 2) {
                for (int i = 0; i < 6; i++)
                    Node[i] = (uint8_t)name[i % 2];
                NodeValid = true;
            } else if (n >= 3) {
                memcpy(Node, name, 3);
                memcpy(Node + 3, name + n - 3, 3);
                NodeValid = true;
            }
        }
    }
    if (!NodeValid)
        return -1;
    if (length > 6)
        length = 6;
    if (length > 0)
        memcpy(node, Node, (size_t)length);
    return 0;
}

int rpc__os_get_if_addr(uint8_t node[6]) {
    return rpc__oem_get_if_addr(node, 6);
}

RPC_STATUS UuidCreate(UUID *uuid) {
    RPC_INIT();
    struct timeval tv {};
    rpc__os_get_time(&tv);
    uint64_t now =
        ((uint64_t)tv.tv_sec * 1000 + (uint64_t)(tv.tv_usec / 1000)) * 10000 + kEpochOffset;
    if (now < LastTime) {
        rpc_g_clock_sequence = (uint16_t)(rpc__random_rand() & 0x3FFF);
        Adjust = 0;
    } else if (now > LastTime) {
        Adjust = 0;
    } else {
        // The next adjustment would reach into the following millisecond's time stamps.
        if (Adjust + 1 >= kPerTick)
            return RPC_S_INTERNAL_ERROR;
        Adjust++;
    }
    LastTime = now;
    uint64_t t = now + Adjust;
    uuid->time_low = (uint32_t)t;
    uuid->time_mid = (uint16_t)(t >> 32);
    uuid->time_hi_and_version = (uint16_t)(((t >> 48) & 0x0FFF) | 0x1000);
    uuid->clock_seq_hi_and_reserved = (uint8_t)(((rpc_g_clock_sequence >> 8) & 0x3F) | 0x80);
    uuid->clock_seq_low = (uint8_t)rpc_g_clock_sequence;
    if (rpc__os_get_if_addr(uuid->node) != 0)
        return RPC_S_UUID_NO_ADDRESS;
    return RPC_S_OK;
}

RPC_STATUS UuidToString(const UUID *uuid, char **text) {
    RPC_INIT();
    if (!uuid)
        uuid = &uuid_g_nil_uuid;
    char *s = static_cast<char *>(lmmalloc(37));
    *text = s;
    if (!s)
        return RPC_S_OUT_OF_MEMORY;
    snprintf(s, 37, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid->time_low,
             uuid->time_mid, uuid->time_hi_and_version, uuid->clock_seq_hi_and_reserved,
             uuid->clock_seq_low, uuid->node[0], uuid->node[1], uuid->node[2], uuid->node[3],
             uuid->node[4], uuid->node[5]);
    return RPC_S_OK;
}

RPC_STATUS UuidFromString(const char *text, UUID *uuid) {
    RPC_INIT();
    *uuid = uuid_g_nil_uuid;
    if (!text || !*text)
        return RPC_S_OK;
    // Fields: width, then the separator that must follow ('\0' at the end).
    static const struct {
        int width;
        char after;
    } kFields[] = {{8, '-'}, {4, '-'}, {4, '-'}, {2, 0}, {2, '-'}, {2, 0},
                   {2, 0},   {2, 0},   {2, 0},   {2, 0}, {2, '\0'}};
    uint32_t v[11];
    const char *p = text;
    for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; i++) {
        if (strnlen(p, (size_t)kFields[i].width) < (size_t)kFields[i].width ||
            !hexfield(p, kFields[i].width, &v[i]))
            return RPC_S_INVALID_STRING_UUID;
        p += kFields[i].width;
        if (kFields[i].after == '-') {
            if (*p != '-')
                return RPC_S_INVALID_STRING_UUID;
            p++;
        } else if (i == sizeof kFields / sizeof kFields[0] - 1 && *p != '\0') {
            return RPC_S_INVALID_STRING_UUID;
        }
    }
    UUID u;
    u.time_low = v[0];
    u.time_mid = (uint16_t)v[1];
    u.time_hi_and_version = (uint16_t)v[2];
    u.clock_seq_hi_and_reserved = (uint8_t)v[3];
    u.clock_seq_low = (uint8_t)v[4];
    for (int i = 0; i < 6; i++)
        u.node[i] = (uint8_t)v[5 + i];
    *uuid = u;
    return RPC_S_OK;
}

void uuid__create_nil(UUID *uuid, RPC_STATUS *status) {
    RPC_INIT();
    *uuid = uuid_g_nil_uuid;
    *status = RPC_S_OK;
}

int uuid__equal(const UUID *a, const UUID *b, RPC_STATUS *status) {
    RPC_INIT();
    *status = RPC_S_OK;
    return memcmp(a, b, sizeof(UUID)) == 0;
}

int uuid__is_nil(const UUID *uuid, RPC_STATUS *status) {
    RPC_INIT();
    *status = RPC_S_OK;
    return !uuid || memcmp(uuid, &uuid_g_nil_uuid, sizeof(UUID)) == 0;
}

int uuid__compare(const UUID *a, const UUID *b, RPC_STATUS *status) {
    RPC_INIT();
    *status = RPC_S_OK;
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    if (a->time_low != b->time_low)
        return (int32_t)(a->time_low - b->time_low) < 0 ? -1 : 1;
    if (a->time_mid != b->time_mid)
        return a->time_mid < b->time_mid ? -1 : 1;
    if (a->time_hi_and_version != b->time_hi_and_version)
        return a->time_hi_and_version < b->time_hi_and_version ? -1 : 1;
    const uint8_t *pa = &a->clock_seq_hi_and_reserved;
    const uint8_t *pb = &b->clock_seq_hi_and_reserved;
    for (int i = 0; i < 8; i++)
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

uint16_t uuid__hash(const UUID *uuid, RPC_STATUS *status) {
    RPC_INIT();
    *status = RPC_S_OK;
    unsigned char bytes[sizeof(UUID)];
    memcpy(bytes, uuid, sizeof bytes);
    uint32_t h = 0;
    for (unsigned char c : bytes)
        h = h * 65599u + c;
    return (uint16_t)(h % 65535u);
}

} // extern "C"
