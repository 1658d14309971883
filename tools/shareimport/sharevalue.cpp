// The registry's share definition value into a share record and back.
#include "sharevalue.h"

#include <string.h>

namespace {

// Offsets of the eleven string offsets, in field order.
enum {
    // The eleven offsets fill bytes 4 to 47, four bytes each. Bytes 0 to 3 are neither read nor
    // set by a field here, so a packed value holds zeros there.
    OFF_REMARK = 4,
    OFF_PATH = 8,
    OFF_PASSWD = 12,
    OFF_CMD = 16,
    OFF_PRESET = 20,
    OFF_POSTSET = 24,
    OFF_SEPARATOR = 28,
    OFF_PARAMETERS = 32,
    OFF_QREMARK = 36,
    OFF_DRIVER = 40,
    OFF_LASTQ = 44,
    // Two 32-bit lengths, five 16-bit numbers and two single bytes follow: 48 + 8 + 10 + 2 = 68,
    // which is SHAREVALUE_FIXED.
    OFF_PRESET_LEN = 48,
    OFF_POSTSET_LEN = 52,
    OFF_TYPE = 56,
    OFF_FLAGS = 58,
    OFF_MAXUSERS = 60,
    OFF_START = 62,
    OFF_UNTIL = 64,
    OFF_HASHED = 66,
    OFF_PRIORITY = 67,
};

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// The string an offset field points to, or null when it does not lie and end inside the value.
const char *string_at(const unsigned char *value, size_t size, size_t field, size_t *len) {
    uint32_t off = get32(value + field);
    // An offset equal to size is refused too, so size - off below is at least 1 and cannot wrap.
    if (off >= size)
        return nullptr;
    const void *nul = memchr(value + off, 0, size - off);
    if (!nul)
        return nullptr;
    *len = size_t(static_cast<const unsigned char *>(nul) - (value + off));
    return reinterpret_cast<const char *>(value + off);
}

} // namespace

bool sharevalue_unpack(const unsigned char *value, size_t size, const char *name, SHAREENTRY *e) {
    // Clearing comes first because the copies below add no terminators: the zero byte after each
    // string is left from here. When false is returned later, the record may be partly filled.
    memset(e, 0, sizeof *e);
    if (!value || size < SHAREVALUE_FIXED)
        return false;
    struct Text {
        size_t field;
        char *to;
        size_t room;
    };
    const Text texts[] = {
        {OFF_REMARK, e->remark, sizeof e->remark},
        {OFF_PATH, e->physname, sizeof e->physname},
        {OFF_PASSWD, e->passwd, sizeof e->passwd},
        {OFF_CMD, e->cmdstring, sizeof e->cmdstring},
        {OFF_SEPARATOR, e->separator, sizeof e->separator},
        {OFF_PARAMETERS, e->parameters, sizeof e->parameters},
        {OFF_QREMARK, e->queue_remark, sizeof e->queue_remark},
        {OFF_DRIVER, e->driver_name, sizeof e->driver_name},
        {OFF_LASTQ, e->driver_data, sizeof e->driver_data},
    };
    for (const Text &t : texts) {
        size_t len;
        const char *s = string_at(value, size, t.field, &len);
        if (!s)
            return false;
        // At most room - 1 bytes are taken. The remark field has 49 bytes, so a remark of 80
        // characters keeps 48.
        memcpy(t.to, s, len < t.room - 1 ? len : t.room - 1);
    }
    size_t pre_len, post_len;
    const char *pre = string_at(value, size, OFF_PRESET, &pre_len);
    const char *post = string_at(value, size, OFF_POSTSET, &post_len);
    if (!pre || !post)
        return false;
    // The length found by string_at ends at the first zero byte, so a stored sequence 1B 00 45
    // gives one copied byte while its count stays 3.
    memcpy(e->preset_seq, pre, pre_len < 300 ? pre_len : 300);
    memcpy(e->post_seq, post, post_len < 300 ? post_len : 300);
    // The counts are not limited here and may exceed the bytes copied, so a user of the record has
    // to cap them as sharevalue_pack does.
    e->preset_cnt = get32(value + OFF_PRESET_LEN);
    e->post_cnt = get32(value + OFF_POSTSET_LEN);

    snprintf(e->sharename, sizeof e->sharename, "%s", name ? name : "");
    e->type = get16(value + OFF_TYPE);
    e->perm = get16(value + OFF_FLAGS);
    e->maxusers = get16(value + OFF_MAXUSERS);
    e->starttime = get16(value + OFF_START);
    e->stoptime = get16(value + OFF_UNTIL);
    e->passwd_encrypted = value[OFF_HASHED];
    e->priority = value[OFF_PRIORITY];
    return true;
}

std::string sharevalue_pack(const SHAREENTRY *e) {
    std::string v(SHAREVALUE_FIXED, '\0');
    // The offset is the value's size before the append, so the first string lands at 68. A remark
    // of "Public" takes 7 bytes with its terminator, which puts the path at 75.
    auto text = [&](size_t field, const char *s, size_t n) {
        put32(v, field, uint32_t(v.size()));
        v.append(s, n);
        v.push_back('\0');
    };
    // strnlen keeps a field that is full and has no terminator from being read past its end.
    auto str = [&](size_t field, const char *s, size_t room) { text(field, s, strnlen(s, room)); };
    str(OFF_REMARK, e->remark, sizeof e->remark);
    str(OFF_PATH, e->physname, sizeof e->physname);
    str(OFF_PASSWD, e->passwd, sizeof e->passwd);
    str(OFF_CMD, e->cmdstring, sizeof e->cmdstring);
    // Only the bytes appended are capped. A count of 400 stores 300 bytes, yet 400 is written as
    // the length further down.
    uint32_t pre = e->preset_cnt > 300 ? 300 : e->preset_cnt;
    uint32_t post = e->post_cnt > 300 ? 300 : e->post_cnt;
    text(OFF_PRESET, reinterpret_cast<const char *>(e->preset_seq), pre);
    text(OFF_POSTSET, reinterpret_cast<const char *>(e->post_seq), post);
    str(OFF_SEPARATOR, e->separator, sizeof e->separator);
    str(OFF_PARAMETERS, e->parameters, sizeof e->parameters);
    str(OFF_QREMARK, e->queue_remark, sizeof e->queue_remark);
    str(OFF_DRIVER, e->driver_name, sizeof e->driver_name);
    str(OFF_LASTQ, e->driver_data, sizeof e->driver_data);
    put32(v, OFF_PRESET_LEN, e->preset_cnt);
    put32(v, OFF_POSTSET_LEN, e->post_cnt);
    put16(v, OFF_TYPE, e->type);
    put16(v, OFF_FLAGS, e->perm);
    put16(v, OFF_MAXUSERS, e->maxusers);
    put16(v, OFF_START, e->starttime);
    put16(v, OFF_UNTIL, e->stoptime);
    v[OFF_HASHED] = char(e->passwd_encrypted);
    v[OFF_PRIORITY] = char(e->priority);
    return v;
}
