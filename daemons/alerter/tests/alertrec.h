// Alert records for the alerter's tests, and the recorder that stands in for
// NetMessageBufferSend.
#pragma once

#include "alertmsg.h"

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace alerttest {

struct Sent {
    std::string name;
    std::string text;
    int len;
};
inline std::vector<Sent> sent;
inline std::set<std::string> failing; // names whose delivery fails

inline void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}
inline void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + (size_t)i] = (char)(v >> (8 * i));
}

// The 40-byte head: time, class and service name.
inline std::string head(const char *cls, const char *service, uint32_t when) {
    std::string r(40, '\0');
    put32(r, AR_TIME, when);
    memcpy(&r[AR_CLASS], cls, strlen(cls));
    memcpy(&r[AR_SERVICE], service, strlen(service));
    return r;
}

inline std::string packed(const std::vector<std::string> &strings) {
    std::string s;
    for (const std::string &t : strings)
        s += t + std::string(1, '\0');
    return s;
}

// ADMIN or USER: code, count, the strings (for USER the user and computer follow them).
inline std::string admin(const char *cls, uint16_t code, uint16_t count,
                         const std::vector<std::string> &strings, uint32_t when = 0) {
    std::string r = head(cls, "SERVER", when) + std::string(4, '\0');
    put16(r, AR_CODE, code);
    put16(r, AR_COUNT, count);
    return r + packed(strings);
}

inline std::string printing(uint16_t job, uint16_t status, uint32_t submitted, uint32_t size,
                            const std::vector<std::string> &strings) {
    std::string r = head("PRINTING", "SPOOLER", 0) + std::string(12, '\0');
    put16(r, AR_CODE, job);
    put16(r, AR_COUNT, status);
    put32(r, AR_SUBMIT, submitted);
    put32(r, AR_SIZE, size);
    return r + packed(strings);
}

} // namespace alerttest

// The link seam: records each message instead of sending it.
extern "C" int NetMessageBufferSend(const char *, const char *name, const char *text, int len) {
    alerttest::sent.push_back({name, std::string(text, (size_t)(len > 0 ? len - 1 : 0)), len});
    return alerttest::failing.count(name) ? 2273 : 0;
}
