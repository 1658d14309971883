// The share file image of share records.
#include "svc/sharefile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/ini.h"

namespace {

const char kTag1[] = "sharefile";
const char kTag2[] = "ShareQvu4.0";

void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A string field: at most size - 1 characters, NUL-terminated.
void put_text(unsigned char *p, const char *s, size_t size) {
    size_t n = strnlen(s, size - 1);
    memcpy(p, s, n);
    memset(p + n, 0, size - n);
}
void get_text(const unsigned char *p, char *s, size_t field, size_t size) {
    size_t n = strnlen(reinterpret_cast<const char *>(p), (field < size ? field : size) - 1);
    memset(s, 0, size);
    memcpy(s, p, n);
}

uint32_t seq_count(uint32_t stored, const unsigned char *bytes) {
    if (stored <= 300)
        return stored;
    return uint32_t(strnlen(reinterpret_cast<const char *>(bytes), 300));
}

bool write_all(int fd, const unsigned char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

std::string sharefile_path() {
    return std::string(getozkpath()) + "/sharefile";
}

void sharefile_pack(const SHAREENTRY *e, unsigned char r[SHAREFILE_V2_RECORD]) {
    memset(r, 0, SHAREFILE_V2_RECORD);
    put_text(r + 0, e->sharename, 13);
    put16(r + 14, e->type);
    put_text(r + 16, e->remark, sizeof e->remark);
    put16(r + 66, e->perm);
    put16(r + 68, e->maxusers);
    put_text(r + 70, e->physname, 129);
    put_text(r + 199, e->passwd, 15);
    r[214] = e->passwd_encrypted;
    put_text(r + 215, e->cmdstring, 257);
    uint32_t pre = e->preset_cnt > 300 ? 300 : e->preset_cnt;
    uint32_t post = e->post_cnt > 300 ? 300 : e->post_cnt;
    put32(r + 472, pre);
    memcpy(r + 476, e->preset_seq, pre);
    put32(r + 780, post);
    memcpy(r + 784, e->post_seq, post);
    r[1085] = e->priority;
    put16(r + 1086, e->starttime);
    put16(r + 1088, e->stoptime);
    put_text(r + 1090, e->separator, 129);
    put_text(r + 1219, e->parameters, 129);
    put_text(r + 1348, e->queue_remark, 49);
    put_text(r + 1397, e->driver_name, 49);
    put_text(r + 1446, e->driver_data, 50);
    put32(r + 1496, e->resume_key);
}

void sharefile_unpack(const unsigned char *r, size_t size, SHAREENTRY *e) {
    memset(e, 0, sizeof *e);
    get_text(r + 0, e->sharename, 13, sizeof e->sharename);
    e->type = get16(r + 14);
    get_text(r + 16, e->remark, 50, sizeof e->remark);
    e->perm = get16(r + 66);
    e->maxusers = get16(r + 68);
    get_text(r + 70, e->physname, 129, sizeof e->physname);
    get_text(r + 199, e->passwd, 15, sizeof e->passwd);
    e->passwd_encrypted = r[214];
    get_text(r + 215, e->cmdstring, 257, sizeof e->cmdstring);
    memcpy(e->preset_seq, r + 476, 300);
    e->preset_cnt = seq_count(get32(r + 472), r + 476);
    memcpy(e->post_seq, r + 784, 300);
    e->post_cnt = seq_count(get32(r + 780), r + 784);
    e->priority = r[1085];
    e->starttime = get16(r + 1086);
    e->stoptime = get16(r + 1088);
    get_text(r + 1090, e->separator, 129, sizeof e->separator);
    get_text(r + 1219, e->parameters, 129, sizeof e->parameters);
    get_text(r + 1348, e->queue_remark, 49, sizeof e->queue_remark);
    if (size >= SHAREFILE_V2_RECORD) {
        get_text(r + 1397, e->driver_name, 49, sizeof e->driver_name);
        get_text(r + 1446, e->driver_data, 50, sizeof e->driver_data);
    }
}

int sharefile_version(const unsigned char *r, size_t size) {
    if (size < 1 + sizeof kTag2 || r[0] != 0)
        return 0;
    if (memcmp(r + 1, kTag1, sizeof kTag1) == 0)
        return 1;
    if (memcmp(r + 1, kTag2, sizeof kTag2) == 0)
        return 2;
    return 0;
}

int sharefile_read(const char *path, const std::function<bool(const SHAREENTRY &)> &fn) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    unsigned char rec[SHAREFILE_V2_RECORD];
    size_t size = 0;
    if (fread(rec, 1, SHAREFILE_V1_RECORD, f) == SHAREFILE_V1_RECORD) {
        int v = sharefile_version(rec, SHAREFILE_V1_RECORD);
        size = v == 1 ? SHAREFILE_V1_RECORD : v == 2 ? SHAREFILE_V2_RECORD : 0;
    }
    int result = -1;
    if (size && fread(rec + SHAREFILE_V1_RECORD, 1, size - SHAREFILE_V1_RECORD, f) ==
                    size - SHAREFILE_V1_RECORD) {
        SHAREENTRY e;
        for (;;) {
            size_t got = fread(rec, 1, size, f);
            if (got == 0) {
                result = ferror(f) ? -1 : 0;
                break;
            }
            if (got != size)
                break;
            if (rec[0] == 0)
                continue;
            sharefile_unpack(rec, size, &e);
            if (!fn(e)) {
                result = 0;
                break;
            }
        }
    }
    fclose(f);
    return result;
}

int sharefile_write(const char *path, int version, const SHAREENTRY *entries, size_t count) {
    if (version != 1 && version != 2)
        return -1;
    size_t size = version == 1 ? SHAREFILE_V1_RECORD : SHAREFILE_V2_RECORD;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    unsigned char rec[SHAREFILE_V2_RECORD] = {};
    const char *tag = version == 1 ? kTag1 : kTag2;
    memcpy(rec + 1, tag, strlen(tag) + 1);
    bool ok = write_all(fd, rec, size);
    for (size_t i = 0; ok && i < count; i++) {
        sharefile_pack(&entries[i], rec);
        if (size == SHAREFILE_V1_RECORD)
            memset(rec + 1397, 0, 3);
        ok = write_all(fd, rec, size);
    }
    return close(fd) == 0 && ok ? 0 : -1;
}
