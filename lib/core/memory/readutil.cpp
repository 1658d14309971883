// Readers of length-framed record files: each record starts and ends with a 16-bit
// little-endian copy of its whole length. Records are read whole or not at all; a record longer
// than the room left is left unread (length 0, no error).
#include "core/util.h"

#include <errno.h>
#include <unistd.h>

namespace {

constexpr int kSeekFailed = 2440;
constexpr int kCorrupt = 2379;
constexpr int kShortLength = 65;

// Reads exactly n bytes unless the file ends first; returns the count read, -1 on error.
long read_full(int fd, char *buf, unsigned n) {
    unsigned done = 0;
    while (done < n) {
        ssize_t r = read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += unsigned(r);
    }
    return long(done);
}

unsigned length_word(const char *p) {
    return unsigned(static_cast<unsigned char>(p[0])) |
           (unsigned(static_cast<unsigned char>(p[1])) << 8);
}

// Whether a record of len bytes fits into room (unsigned, so lengths 0 and 1 never fit).
bool fits(uint16_t room, unsigned len) {
    return unsigned(room - 2) >= (len - 2u);
}

// The record that ends at byte `end` counted with `whence` (SEEK_SET from the start, SEEK_END
// from the end of the file, end then being zero or negative).
int read_backward(int fd, off_t end, int whence, char *buf, unsigned room_in, unsigned *length,
                  int *eof) {
    uint16_t room = uint16_t(room_in);
    *length = 0;
    if (room <= 2)
        return 0;
    if (lseek(fd, end - 2, whence) < 0)
        return kSeekFailed;
    if (read_full(fd, buf, 2) != 2)
        return kShortLength;
    unsigned len = length_word(buf);
    if (!fits(room, len))
        return 0;
    if (lseek(fd, end - off_t(len), whence) < 0)
        return kSeekFailed;
    if (read_full(fd, buf, len) != long(len)) {
        *eof = 1;
        return kCorrupt;
    }
    *length = len;
    return 0;
}

} // namespace

extern "C" {

int nextrec_chron(int fd, long offset, char *buf, unsigned room_in, unsigned *length, int *eof) {
    uint16_t room = uint16_t(room_in);
    *length = 0;
    if (room <= 2)
        return 0;
    if (lseek(fd, offset, SEEK_SET) < 0)
        return kSeekFailed;
    if (read_full(fd, buf, 2) != 2) {
        *eof = 1;
        return 0;
    }
    unsigned len = length_word(buf);
    if (!fits(room, len))
        return 0;
    if (lseek(fd, offset + 2, SEEK_SET) < 0)
        return kSeekFailed;
    if (read_full(fd, buf + 2, len - 2) != long(len - 2)) {
        *eof = 1;
        return kCorrupt;
    }
    *length = len;
    return 0;
}

int nextrec_rchron(int fd, long back, char *buf, unsigned room, unsigned *length, int *eof) {
    return read_backward(fd, -off_t(back), SEEK_END, buf, room, length, eof);
}

int nextrec_rchron_back(int fd, long pos, char *buf, unsigned room, unsigned *length, int *eof) {
    return read_backward(fd, off_t(pos), SEEK_SET, buf, room, length, eof);
}

int read_records(int fd, long offset, char *buf, unsigned bufsize_in, uint16_t *used, long,
                 int flags, unsigned *count, long total) {
    if (total == 0)
        return 0;
    uint16_t bufsize = uint16_t(bufsize_in);
    long remaining = total;
    int eof = 0;
    while (*used < bufsize && !eof) {
        unsigned room = unsigned(bufsize - *used);
        unsigned len = 0;
        int st = (flags & 1)
                     ? nextrec_rchron_back(fd, total - offset, buf + *used, room, &len, &eof)
                     : nextrec_chron(fd, offset, buf + *used, room, &len, &eof);
        if (st != 0)
            return st;
        if (len == 0)
            return 0;
        *used = uint16_t(*used + len);
        offset += long(len);
        (*count)++;
        remaining -= long(len);
        if (remaining <= 0 || ((flags & 1) && offset == total))
            break;
    }
    return 0;
}

} // extern "C"
