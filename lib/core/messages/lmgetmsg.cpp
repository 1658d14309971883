// lmgetmessage: numbered texts from a LAN Manager message file, or from the message libraries of
// [ozkserver] lmgetmsg_path, with their inserts filled in.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "msgint.h"

namespace {

constexpr unsigned ERR_NOT_ENOUGH_MEMORY = 8;
constexpr unsigned ERR_READ_FAULT = 30;
constexpr unsigned ERR_MR_MID_NOT_FOUND = 317;
constexpr unsigned NERR_BUFTOOSMALL_MSG = 2317;

constexpr size_t HEADER = 36;
constexpr unsigned MAX_INSERTS = 200;

const char DEFAULT_PATH[] = "netmsg.dll,kernel32.dll,localspl.dll,qvumsg.dll";

// Copies as much of text as fits, always terminated; true when all of it fitted.
bool copy_text(char *buffer, unsigned size, const char *text) {
    if (!buffer || size == 0)
        return false;
    size_t n = strlen(text);
    bool fits = n < size;
    if (!fits)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return fits;
}

// The fallback text followed by an explanation.
void copy_fault(char *buffer, unsigned size, const char *fallback, const char *prefix,
                const char *what) {
    char text[96];
    snprintf(text, sizeof text, "%s%s2290E: Error reading msg file%s\n", fallback, prefix, what);
    copy_text(buffer, size, text);
}

struct Sink {
    char *buf;
    unsigned size, len, full;
    bool cut;
};

void emit(Sink &s, char c) {
    ++s.full;
    if (s.buf && s.len < s.size)
        s.buf[s.len++] = c;
    else
        s.cut = true;
}

void emit_text(Sink &s, const char *t, size_t n) {
    for (size_t i = 0; i < n; ++i)
        emit(s, t[i]);
}

// Copies the body with %1 .. %99 replaced; %0 (and class R) drops the line ends that follow.
void substitute(Sink &s, const char *t, size_t n, bool no_eol, const char *const *inserts,
                unsigned count) {
    size_t i = 0;
    while (i < n) {
        char c = t[i];
        if (c == '%' && i + 1 < n && t[i + 1] >= '1' && t[i + 1] <= '9') {
            unsigned num = (unsigned)(t[i + 1] - '0');
            size_t seq = 2;
            if (i + 2 < n && t[i + 2] >= '0' && t[i + 2] <= '9') {
                num = num * 10 + (unsigned)(t[i + 2] - '0');
                seq = 3;
            }
            if (num <= count) {
                const char *ins = inserts[num - 1];
                if (ins)
                    emit_text(s, ins, strlen(ins));
            } else {
                emit_text(s, t + i, seq);
            }
            i += seq;
        } else if (c == '%' && i + 1 < n && t[i + 1] == '0') {
            no_eol = true;
            i += 2;
        } else if (c == '%' && i + 1 < n) {
            emit_text(s, t + i, 2);
            i += 2;
        } else if ((c == '\n' || c == '\r') && no_eol) {
            ++i;
        } else {
            emit(s, c);
            ++i;
        }
    }
}

unsigned from_file(const char *const *inserts, unsigned count, char *buffer, unsigned size,
                   unsigned msgno, int fd, unsigned *length, unsigned *fulllength) {
    char fallback[32];
    snprintf(fallback, sizeof fallback, "Error Number %04d?:\n", (int)msgno);
    unsigned char hdr[HEADER];
    if (!msg_pread(fd, hdr, sizeof hdr, 0)) {
        copy_fault(buffer, size, fallback, "Error ", " 1");
        return ERR_READ_FAULT;
    }
    unsigned first = msg_get16(hdr), last = msg_get16(hdr + 2);
    char prefix[8][5] = {};
    for (int p = 0; p < 8; ++p)
        memcpy(prefix[p], hdr + 4 + 4 * p, 4);
    if (msgno < first || msgno > last) {
        copy_text(buffer, size, fallback);
        return ERR_MR_MID_NOT_FOUND;
    }
    unsigned char word[4];
    if (!msg_pread(fd, word, sizeof word, HEADER + 4 * (uint64_t)(msgno - first))) {
        copy_fault(buffer, size, fallback, prefix[0], " 3");
        return ERR_READ_FAULT;
    }
    uint32_t off = msg_get32(word);
    if (off == 0) {
        char text[32];
        snprintf(text, sizeof text, "%s%04d?:\n", prefix[0], (int)msgno);
        return copy_text(buffer, size, text) ? ERR_MR_MID_NOT_FOUND : NERR_BUFTOOSMALL_MSG;
    }
    unsigned char rec[6];
    if (!msg_pread(fd, rec, sizeof rec, off) || msg_get16(rec + 2) != msgno) {
        copy_fault(buffer, size, fallback, prefix[0], " 4");
        return ERR_READ_FAULT;
    }
    unsigned textlen = msg_get16(rec), type = msg_get16(rec + 4);
    const char *pfx = prefix[0];
    if (type >= 1 && type <= 7 && prefix[type][0])
        pfx = prefix[type];
    char *text = (char *)lmmalloc(textlen ? textlen : 1);
    if (!text) {
        copy_fault(buffer, size, fallback, pfx, "");
        return NERR_BUFTOOSMALL_MSG;
    }
    if (!msg_pread(fd, text, textlen, (uint64_t)off + sizeof rec)) {
        lmfree(text);
        copy_fault(buffer, size, fallback, pfx, " 5");
        return ERR_READ_FAULT;
    }
    // Class letters before the first colon: P, I, R (body two past the colon; R also drops the
    // line ends), H (one past); otherwise the whole text with "X:" shown as ": ".
    size_t body = 0;
    bool no_eol = false;
    const char *colon = (const char *)memchr(text, ':', textlen);
    if (colon && colon > text) {
        size_t c = (size_t)(colon - text);
        char cls = text[c - 1];
        if (cls == 'P' || cls == 'I' || cls == 'R') {
            body = c + 2;
            no_eol = cls == 'R';
        } else if (cls == 'H') {
            body = c + 1;
        } else {
            text[c - 1] = ':';
            text[c] = ' ';
        }
        if (body > textlen)
            body = textlen;
    }
    Sink s{buffer, buffer ? size : 0, 0, 0, false};
    substitute(s, text + body, textlen - body, no_eol, inserts, inserts ? count : 0);
    lmfree(text);
    if (s.size > 0) {
        if (s.len < s.size)
            s.buf[s.len] = '\0';
        else
            s.buf[s.size - 1] = '\0';
    }
    *length = s.len;
    *fulllength = s.full;
    return s.cut ? NERR_BUFTOOSMALL_MSG : 0;
}

unsigned from_libraries(const char *const *inserts, unsigned count, char *buffer, unsigned size,
                        unsigned msgno, unsigned *length, unsigned *fulllength) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    // The library search reads a fixed array: inserts the message names beyond the caller's
    // count stand for themselves, as they do in a message file.
    uintptr_t slots[MAX_INSERTS];
    char spare[MAX_INSERTS][5];
    if (count > MAX_INSERTS)
        count = MAX_INSERTS;
    if (!inserts)
        count = 0;
    for (unsigned i = 0; i < MAX_INSERTS; ++i) {
        if (i < count) {
            slots[i] = (uintptr_t)(inserts[i] ? inserts[i] : "");
        } else {
            snprintf(spare[i], sizeof spare[i], "%%%u", i + 1);
            slots[i] = (uintptr_t)spare[i];
        }
    }
    const char *list = Ini_str_value(INI_LMGETMSG_PATH);
    if (!list || !*list)
        list = DEFAULT_PATH;
    char *names = lmstrdup(list);
    if (!names)
        return ERR_NOT_ENOUGH_MEMORY;
    uint32_t flags = count ? 0x2800 : 0x2A00;
    uint32_t r = 0;
    char *save = nullptr;
    SetLastError(ERR_MR_MID_NOT_FOUND); // a list without names finds nothing
    for (char *name = strtok_r(names, ",", &save); name; name = strtok_r(nullptr, ",", &save)) {
        while (*name == ' ' || *name == '\t')
            ++name;
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t'))
            name[--n] = '\0';
        if (!*name)
            continue;
        r = FormatMessage(flags, name, msgno, 0, buffer, size, count ? slots : nullptr);
        if (r)
            break;
    }
    lmfree(names);
    if (r) {
        *length = r;
        *fulllength = r;
        return 0;
    }
    return GetLastError();
}

} // namespace

extern "C" unsigned lmgetmessage(const char *const *inserts, unsigned count, char *buffer,
                                 unsigned size, unsigned msgno, int fd, unsigned *length,
                                 unsigned *fulllength, unsigned country) {
    unsigned len_dummy, full_dummy;
    if (!length)
        length = &len_dummy;
    if (!fulllength)
        fulllength = &full_dummy;
    *length = 0;
    *fulllength = 0;
    // The country selects no other texts: each installation carries the texts of one language.
    if (country == 0)
        country = (unsigned)Ini_int_value(INI_COUNTRY);
    (void)country;
    if (fd == -1)
        return from_libraries(inserts, count, buffer, size, msgno, length, fulllength);
    return from_file(inserts, count, buffer, size, msgno, fd, length, fulllength);
}
