// Configuration tuples: format, send and receive one IniTuple record.
#include "core/stuple.h"

#include "core/inikeys.h"
#include "core/ipc.h"

#include <cstdio>
#include <cstring>

extern "C" {

// The record is cleared first, so the bytes after each text are zero and the end record carries an
// empty value.
void ozktuple_format(IniKeyId id, unsigned char rec[INITUPLE_SIZE]) {
    memset(rec, 0, INITUPLE_SIZE);
    snprintf(reinterpret_cast<char *>(rec + INITUPLE_ID), INITUPLE_IDLEN, "%u", unsigned(id));
    char *val = reinterpret_cast<char *>(rec + INITUPLE_VALUE);
    if (id == INITUPLE_END)
        return;
    // Bit 0x4000 marks the ids whose value is an integer; the others are read as strings, with
    // null sent as empty text.
    if (id & 0x4000) {
        snprintf(val, INITUPLE_VALUELEN, "%d", Ini_int_value(id));
    } else {
        const char *t = Ini_str_value(id);
        snprintf(val, INITUPLE_VALUELEN, "%s", t ? t : "");
    }
}

int ozkstuple(int fd, IniKeyId id) {
    unsigned char rec[INITUPLE_SIZE];
    ozktuple_format(id, rec);
    int err = 0;
    return pipe_send(fd, rec, INITUPLE_SIZE, nullptr, 0, 0, &err) == 0 ? 0 : -1;
}

// value needs room for INITUPLE_VALUELEN bytes. The end record also returns -1 and differs from a
// failure only by *id, which other failures leave untouched; callers should preset it.
int ozkgtuple(int fd, IniKeyId *id, char *value) {
    unsigned char rec[INITUPLE_SIZE];
    int err = 0;
    if (pipe_recvmax(fd, rec, INITUPLE_SIZE, &err) != INITUPLE_SIZE)
        return -1;
    const unsigned char *p = rec + INITUPLE_ID;
    unsigned long v = 0;
    int digits = 0;
    for (; digits < INITUPLE_IDLEN && p[digits] != 0; digits++) {
        if (p[digits] < '0' || p[digits] > '9')
            return -1;
        v = v * 10 + (p[digits] - '0');
        // Checked after each digit, so a long run of digits cannot overflow v.
        if (v > 0xFFFF)
            return -1;
    }
    // Refuses an empty id and one that fills its field without a terminator.
    if (digits == 0 || digits == INITUPLE_IDLEN)
        return -1;
    if (v == INITUPLE_END) {
        *id = INITUPLE_END;
        return -1;
    }
    const void *nul = memchr(rec + INITUPLE_VALUE, 0, INITUPLE_VALUELEN);
    if (!nul)
        return -1;
    *id = IniKeyId(v);
    memcpy(value, rec + INITUPLE_VALUE,
           size_t(static_cast<const unsigned char *>(nul) - (rec + INITUPLE_VALUE)) + 1);
    return 0;
}

void ozktuplefunc(IniKeyId id, int fd) {
    ozkstuple(fd, id);
}

} // extern "C"
