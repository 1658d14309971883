// The reading of one event record and the parameter references of message texts.
#include "logfmt.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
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

// The message table of one library: the text of each id, as the message readers take it (up to
// its NUL inside the entry).
typedef std::map<uint32_t, std::string> MessageTable;

// Reads the table of the library once per process; a library that cannot be read has none.
const MessageTable &table(const char *dll) {
    static std::map<std::string, MessageTable> tables;
    auto found = tables.find(dll);
    if (found != tables.end())
        return found->second;
    MessageTable &t = tables[dll];
    const char *dir = Ini_str_value(INI_DLL_DIR);
    std::string path = dir && *dir ? std::string(dir) + "/" + dll
                                   : std::string(getozkpath()) + "/shares/qvu/system32/" + dll;
    void *data = nullptr;
    uint32_t size = 0;
    if (LoadResourceSized(path.c_str(), RT_MESSAGETABLE, 0, 0, &data, &size) != 0 || !data)
        return t;
    const uint8_t *d = (const uint8_t *)data;
    uint32_t blocks = size >= 4 ? ozkbytes::ld32(d) : 0;
    for (uint64_t b = 0; b < blocks && 4 + 12 * (b + 1) <= size; ++b) {
        const uint8_t *blk = d + 4 + 12 * b;
        uint32_t low = ozkbytes::ld32(blk), high = ozkbytes::ld32(blk + 4);
        uint64_t pos = ozkbytes::ld32(blk + 8);
        // Entries follow each other; an odd or too short length ends the block.
        for (uint64_t id = low; id <= high; ++id) {
            if (pos + 4 > size)
                break;
            uint32_t elen = ozkbytes::ld16(d + pos);
            if ((elen & 1) || elen < 4 || pos + elen > size)
                break;
            const char *text = (const char *)d + pos + 4;
            t.emplace((uint32_t)id, std::string(text, strnlen(text, elen - 4)));
            pos += elen;
        }
    }
    lmfree(data);
    return t;
}

// The text of a "%%" parameter number: msobjs.dll, else kernel32.dll, else "(Error# n)".
std::string parameter(unsigned long number) {
    for (const char *dll : {"msobjs.dll", "kernel32.dll"}) {
        if (number > UINT32_MAX)
            break;
        const MessageTable &t = table(dll);
        auto found = t.find((uint32_t)number);
        if (found == t.end())
            continue;
        char buf[kParamSize];
        uint32_t n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS | 255,
                                   found->second.c_str(), 0, 0, buf, sizeof buf, nullptr);
        if (n != 0) {
            std::string s(buf, n);
            while (!s.empty() && isspace((unsigned char)s.back()))
                s.pop_back();
            return s;
        }
    }
    char buf[64];
    snprintf(buf, sizeof buf, "(Error# %ld)", (long)number);
    return buf;
}

} // namespace

std::string logfmt_message(const char *dll, uint32_t id, const std::vector<std::string> &strings) {
    if (!dll)
        return std::string();
    const MessageTable &t = table(dll);
    auto found = t.find(id);
    if (found == t.end())
        return std::string();
    // Insertions past the record's strings read as empty.
    std::vector<const char *> args(100, "");
    for (size_t i = 0; i < strings.size() && i < args.size(); i++)
        args[i] = strings[i].c_str();
    std::vector<char> buf(LOGFMT_DESC_SIZE);
    uint32_t n =
        FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | 255,
                      found->second.c_str(), 0, 0, buf.data(), LOGFMT_DESC_SIZE, args.data());
    return std::string(buf.data(), n);
}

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
