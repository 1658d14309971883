// The reading of one event record and the parameter references of message texts.
#include "logfmt.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/messages.h"
#include "core/ntbytes.h"
#include "secstore/eventlog.h"

namespace {

constexpr uint32_t kParamSize = 256;

// The NUL-terminated text at off, cut at the record's end; *next is the byte after it.
std::string text_at(const uint8_t *r, uint32_t len, uint32_t off, uint32_t *next, bool *whole) {
    if (off >= len) {
        *whole = false;
        *next = len;
        return std::string();
    }
    const void *nul = memchr(r + off, 0, len - off);
    uint32_t end = nul ? (uint32_t)((const uint8_t *)nul - r) : len;
    *whole = nul != nullptr;
    *next = nul ? end + 1 : len;
    return std::string((const char *)r + off, end - off);
}

// The text of a "%%" parameter number: msobjs.dll, else kernel32.dll, else "(Error# n)".
std::string parameter(unsigned long number) {
    char buf[kParamSize];
    for (const char *dll : {"msobjs.dll", "kernel32.dll"}) {
        if (number > UINT32_MAX)
            break;
        uint32_t n =
            FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | 255, dll,
                          (uint32_t)number, 0, buf, sizeof buf, nullptr);
        if (n != 0) {
            std::string s(buf, n);
            while (!s.empty() && isspace((unsigned char)s.back()))
                s.pop_back();
            return s;
        }
    }
    snprintf(buf, sizeof buf, "(Error# %ld)", (long)number);
    return buf;
}

} // namespace

void logfmt_parse(const uint8_t *r, uint32_t len, EventRecord *rec) {
    *rec = EventRecord();
    rec->written = ozkbytes::ld32(r + ELR_TIMEWRITTEN);
    rec->event_id = ozkbytes::ld32(r + ELR_EVENTID);
    rec->type = ozkbytes::ld16(r + ELR_EVENTTYPE);
    rec->category = ozkbytes::ld16(r + ELR_EVENTCATEGORY);
    uint32_t next = 0;
    bool whole = false;
    rec->source = text_at(r, len, ELF_RECORD_FIXED_SIZE, &next, &whole);
    if (whole)
        rec->computer = text_at(r, len, next, &next, &whole);
    uint32_t count = ozkbytes::ld16(r + ELR_NUMSTRINGS);
    uint32_t at = ozkbytes::ld32(r + ELR_STRINGOFFSET);
    if (count > LOGFMT_MAX_STRINGS)
        count = LOGFMT_MAX_STRINGS;
    for (uint32_t i = 0; i < count && at < len; i++) {
        std::string s = text_at(r, len, at, &at, &whole);
        if (!whole)
            break;
        rec->strings.push_back(s);
    }
    uint32_t sidlen = ozkbytes::ld32(r + ELR_USERSIDLENGTH);
    uint32_t sidoff = ozkbytes::ld32(r + ELR_USERSIDOFFSET);
    // A SID: revision 1, its sub-authorities inside the stated length and the record.
    if (sidlen >= 8 && sidoff <= len && sidlen <= len - sidoff && r[sidoff] == 1 &&
        r[sidoff + 1] <= 15 && 8u + 4u * r[sidoff + 1] <= sidlen)
        rec->sid = r + sidoff;
    uint32_t dlen = ozkbytes::ld32(r + ELR_DATALENGTH);
    uint32_t doff = ozkbytes::ld32(r + ELR_DATAOFFSET);
    if (dlen != 0 && doff <= len && dlen <= len - doff) {
        rec->data = r + doff;
        rec->data_length = dlen;
    }
}

std::string logfmt_expand(const std::string &t) {
    std::string out;
    size_t n = t.size();
    for (size_t i = 0; i < n && out.size() < LOGFMT_DESC_SIZE - 1;) {
        char c = t[i];
        if (c == '\r') {
            i += 2;
            continue;
        }
        if (c != '%' || i + 1 >= n) {
            out += c;
            i++;
            continue;
        }
        char d = t[i + 1];
        if (d == '%') {
            size_t j = i + 2;
            if (j + 1 < n && t[j] == '0' && (t[j + 1] == 'x' || t[j + 1] == 'X') && j + 2 < n &&
                isxdigit((unsigned char)t[j + 2])) {
                size_t k = j + 2, end = k;
                while (end < n && end - k < 4 && isxdigit((unsigned char)t[end]))
                    end++;
                out += parameter(strtoul(t.substr(k, end - k).c_str(), nullptr, 16));
                i = end;
                continue;
            }
            if (j < n && isdigit((unsigned char)t[j])) {
                size_t end = j;
                while (end < n && isdigit((unsigned char)t[end]) && end - j < 10)
                    end++;
                out += parameter(strtoul(t.substr(j, end - j).c_str(), nullptr, 10));
                i = end;
                continue;
            }
        }
        out += d == 'n' ? '\n' : d == 't' ? '\t' : d;
        i += 2;
    }
    if (out.size() > LOGFMT_DESC_SIZE - 1)
        out.resize(LOGFMT_DESC_SIZE - 1);
    return out;
}
