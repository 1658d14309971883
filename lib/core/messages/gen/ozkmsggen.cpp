// ozkmsggen: builds the message libraries of the installation from our text sources.
//
//   ozkmsggen <source.txt> <output.dll|output.msg>
//
// A .dll output is a resource-only PE32 file with a message table (type 11, name 1, language
// 0x409) and, when the source has a .strings part, string tables (type 6, name id / 16 + 1). A .msg
// output is a LAN Manager message file.
//
// Source lines:
//   ; comment (also blank lines)
//   .messages          the entries that follow go to the message table (the default)
//   .strings           the entries that follow go to the string tables (ids 0-65535)
//   .prefix N TEXT     .msg only: prefix N (0 the component, 1-7 the message types), 3 characters
//   .type N            .msg only: message type (0-7) of the records that follow
//   ID TEXT            one entry; ID decimal or 0x hexadecimal, up to 32 bits; TEXT is the rest of
//                      the line after one blank, inserts written %1 .. as the readers expect
//    TEXT              a line starting with a blank or tab continues the entry above on a new line
//
// Message-table entries are ANSI, each line ended by CR LF as message compilers write them,
// NUL-terminated and padded to 4 bytes. .msg records end each line with LF.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Entry {
    uint32_t id;
    std::vector<std::string> lines;
    int type; // .msg message type
};

struct Source {
    std::vector<Entry> messages;
    std::vector<Entry> strings;
    std::string prefix[8];
};

[[noreturn]] void fail(const char *file, int line, const char *what) {
    if (line > 0)
        fprintf(stderr, "ozkmsggen: %s:%d: %s\n", file, line, what);
    else
        fprintf(stderr, "ozkmsggen: %s: %s\n", file, what);
    exit(1);
}

bool parse_number(const std::string &text, uint32_t *value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+')
        return false;
    *value = (uint32_t)v;
    return true;
}

Source read_source(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f)
        fail(path, 0, "cannot open");
    Source src;
    std::vector<Entry> *part = &src.messages;
    Entry *last = nullptr;
    int type = 0;
    std::string line;
    int lineno = 0;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line += (char)c;
        if (c == EOF) {
            more = false;
            if (line.empty())
                break;
        }
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!last)
                fail(path, lineno, "continuation line without an entry");
            last->lines.push_back(line.substr(1));
            continue;
        }
        if (line[0] == '.') {
            size_t sp = line.find(' ');
            std::string word = line.substr(0, sp);
            std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
            last = nullptr;
            if (word == ".messages") {
                part = &src.messages;
            } else if (word == ".strings") {
                part = &src.strings;
            } else if (word == ".type") {
                uint32_t v;
                if (!parse_number(rest, &v) || v > 7)
                    fail(path, lineno, "bad message type");
                type = (int)v;
            } else if (word == ".prefix") {
                size_t sp2 = rest.find(' ');
                uint32_t n;
                std::string text = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
                if (!parse_number(rest.substr(0, sp2), &n) || n > 7)
                    fail(path, lineno, "bad prefix number");
                if (text.size() > 3)
                    fail(path, lineno, "a prefix holds at most 3 characters");
                src.prefix[n] = text;
            } else {
                fail(path, lineno, "unknown directive");
            }
            continue;
        }
        size_t sp = line.find(' ');
        Entry e;
        if (!parse_number(line.substr(0, sp), &e.id))
            fail(path, lineno, "bad message id");
        e.lines.push_back(sp == std::string::npos ? "" : line.substr(sp + 1));
        e.type = type;
        for (const Entry &o : *part)
            if (o.id == e.id)
                fail(path, lineno, "duplicate id");
        part->push_back(e);
        last = &part->back();
    }
    fclose(f);
    return src;
}

void put16(std::string &b, size_t at, uint32_t v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)((v >> 8) & 0xFF);
}

void put32(std::string &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

void add16(std::string &b, uint32_t v) {
    b.append(2, '\0');
    put16(b, b.size() - 2, v);
}

void add32(std::string &b, uint32_t v) {
    b.append(4, '\0');
    put32(b, b.size() - 4, v);
}

void pad_to(std::string &b, size_t align) {
    while (b.size() % align)
        b += '\0';
}

std::string joined(const Entry &e, const char *eol, bool trailing) {
    std::string t;
    for (size_t i = 0; i < e.lines.size(); ++i) {
        if (i)
            t += eol;
        t += e.lines[i];
    }
    if (trailing)
        t += eol;
    return t;
}

// Message-table resource: block count, {low, high, offset} per run of consecutive ids, entries.
std::string message_table(const char *path, std::vector<Entry> msgs) {
    std::map<uint32_t, std::string> byid;
    for (const Entry &e : msgs)
        byid[e.id] = joined(e, "\r\n", true);
    std::vector<std::vector<std::pair<uint32_t, std::string>>> blocks;
    uint32_t prev = 0;
    for (auto &kv : byid) {
        if (blocks.empty() || kv.first != prev + 1)
            blocks.emplace_back();
        blocks.back().push_back(kv);
        prev = kv.first;
    }
    std::string out;
    add32(out, (uint32_t)blocks.size());
    size_t table = out.size();
    out.append(12 * blocks.size(), '\0');
    for (size_t i = 0; i < blocks.size(); ++i) {
        put32(out, table + 12 * i, blocks[i].front().first);
        put32(out, table + 12 * i + 4, blocks[i].back().first);
        put32(out, table + 12 * i + 8, (uint32_t)out.size());
        for (auto &kv : blocks[i]) {
            size_t len = 4 + kv.second.size() + 1;
            len = (len + 3) & ~(size_t)3;
            if (len > 0xFFFC)
                fail(path, 0, "message text too long");
            add16(out, (uint32_t)len);
            add16(out, 0); // ANSI
            out += kv.second;
            out += '\0';
            pad_to(out, 4);
        }
    }
    return out;
}

struct Resource {
    uint32_t type, name, lang;
    std::string data;
};

// String tables: one resource per 16 ids, each string a unit count and its UTF-16 units.
void string_tables(const char *path, const std::vector<Entry> &strs, std::vector<Resource> &out) {
    std::map<uint32_t, std::string> byid;
    for (const Entry &e : strs) {
        if (e.id > 0xFFFF)
            fail(path, 0, "string ids are 16-bit");
        byid[e.id] = joined(e, "\n", false);
    }
    std::map<uint32_t, std::string[16]> groups;
    for (auto &kv : byid)
        groups[kv.first / 16 + 1][kv.first % 16] = kv.second;
    for (auto &g : groups) {
        Resource r{6, g.first, 0x409, {}};
        for (const std::string &s : g.second) {
            if (s.size() > 0xFFFF)
                fail(path, 0, "string too long");
            add16(r.data, (uint32_t)s.size());
            for (unsigned char ch : s)
                add16(r.data, ch); // the sources are Latin-1
        }
        out.push_back(std::move(r));
    }
}

size_t tree_leaves(const std::map<uint32_t, std::map<uint32_t, const struct Resource *>> &tree) {
    size_t n = 0;
    for (auto &t : tree)
        n += t.second.size();
    return n;
}

// Resource directory tree (type, name, language; ids only, ascending), data entries, then data.
std::string resource_section(std::vector<Resource> res, uint32_t rva) {
    std::map<uint32_t, std::map<uint32_t, const Resource *>> tree;
    for (const Resource &r : res)
        tree[r.type][r.name] = &r;
    size_t size = 16 + 8 * tree.size();
    for (auto &t : tree)
        size += 16 + 8 * t.second.size() + t.second.size() * (16 + 8);
    size_t data_entries = size;
    std::string out(size + 16 * tree_leaves(tree), '\0');
    auto dir_header = [&](size_t at, size_t count) { put16(out, at + 14, (uint32_t)count); };
    dir_header(0, tree.size());
    size_t next = 16 + 8 * tree.size();
    size_t de = data_entries;
    size_t ti = 0;
    for (auto &t : tree) {
        put32(out, 16 + 8 * ti, t.first);
        put32(out, 16 + 8 * ti + 4, 0x80000000u | (uint32_t)next);
        ++ti;
        size_t namedir = next;
        dir_header(namedir, t.second.size());
        next += 16 + 8 * t.second.size();
        size_t ni = 0;
        for (auto &n : t.second) {
            put32(out, namedir + 16 + 8 * ni, n.first);
            put32(out, namedir + 16 + 8 * ni + 4, 0x80000000u | (uint32_t)next);
            ++ni;
            dir_header(next, 1);
            put32(out, next + 16, n.second->lang);
            put32(out, next + 20, (uint32_t)de);
            next += 24;
            de += 16;
        }
    }
    de = data_entries;
    for (auto &t : tree)
        for (auto &n : t.second) {
            pad_to(out, 8);
            put32(out, de, rva + (uint32_t)out.size());
            put32(out, de + 4, (uint32_t)n.second->data.size());
            out += n.second->data;
            de += 16;
        }
    return out;
}

uint32_t align(uint32_t v, uint32_t a) {
    return (v + a - 1) & ~(a - 1);
}

// A resource-only PE32 DLL: DOS header, "PE" header with a 224-byte optional header, one .rsrc
// section.
std::string pe_file(const std::string &rsrc) {
    const uint32_t file_align = 0x200, sect_align = 0x1000, rva = 0x1000, pe_at = 0x40;
    const uint32_t headers = align(pe_at + 4 + 20 + 224 + 40, file_align);
    uint32_t raw = align((uint32_t)rsrc.size(), file_align);
    std::string f(headers, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put16(f, 24, 0x40); // e_lfarlc
    put32(f, 60, pe_at);
    size_t p = pe_at;
    memcpy(&f[p], "PE\0\0", 4);
    size_t coff = p + 4;
    put16(f, coff + 0, 0x14C);   // i386
    put16(f, coff + 2, 1);       // sections
    put16(f, coff + 16, 224);    // optional header size
    put16(f, coff + 18, 0x210E); // executable, no line numbers or symbols, 32-bit, DLL
    size_t opt = coff + 20;
    put16(f, opt + 0, 0x10B);       // PE32
    f[opt + 2] = 1;                 // linker version 1.0
    put32(f, opt + 8, raw);         // initialised data
    put32(f, opt + 20, rva);        // base of code
    put32(f, opt + 24, rva);        // base of data
    put32(f, opt + 28, 0x10000000); // image base
    put32(f, opt + 32, sect_align);
    put32(f, opt + 36, file_align);
    put16(f, opt + 40, 4);                                              // OS version 4.0
    put16(f, opt + 48, 4);                                              // subsystem version 4.0
    put32(f, opt + 56, rva + align((uint32_t)rsrc.size(), sect_align)); // image size
    put32(f, opt + 60, headers);
    put16(f, opt + 68, 2);           // GUI subsystem
    put32(f, opt + 72, 0x100000);    // stack reserve
    put32(f, opt + 76, 0x1000);      // stack commit
    put32(f, opt + 80, 0x100000);    // heap reserve
    put32(f, opt + 84, 0x1000);      // heap commit
    put32(f, opt + 92, 16);          // data directories
    put32(f, opt + 96 + 2 * 8, rva); // resource directory
    put32(f, opt + 96 + 2 * 8 + 4, (uint32_t)rsrc.size());
    size_t sec = opt + 224;
    memcpy(&f[sec], ".rsrc\0\0\0", 8);
    put32(f, sec + 8, (uint32_t)rsrc.size());
    put32(f, sec + 12, rva);
    put32(f, sec + 16, raw);
    put32(f, sec + 20, headers);
    put32(f, sec + 36, 0x40000040); // initialised data, readable
    f += rsrc;
    f.append(raw - rsrc.size(), '\0');
    return f;
}

// LAN Manager message file: first and last number, eight 4-byte prefixes, one offset per number,
// then the records {length, number, type, text}.
std::string msg_file(const char *path, const Source &src) {
    if (src.messages.empty())
        fail(path, 0, "a message file needs at least one message");
    std::map<uint32_t, const Entry *> byid;
    for (const Entry &e : src.messages) {
        if (e.id > 0xFFFF)
            fail(path, 0, "message file numbers are 16-bit");
        byid[e.id] = &e;
    }
    uint32_t first = byid.begin()->first, last = byid.rbegin()->first;
    std::string out;
    add16(out, first);
    add16(out, last);
    for (const std::string &p : src.prefix) {
        std::string field = p;
        field.resize(4, '\0');
        out += field;
    }
    size_t table = out.size();
    out.append(4 * (size_t)(last - first + 1), '\0');
    for (auto &kv : byid) {
        std::string text = joined(*kv.second, "\n", true);
        if (text.size() > 0xFFFF)
            fail(path, 0, "message text too long");
        if (out.size() > 0xFFFFFFF0u)
            fail(path, 0, "message file too large");
        put32(out, table + 4 * (kv.first - first), (uint32_t)out.size());
        add16(out, (uint32_t)text.size());
        add16(out, kv.first);
        add16(out, (uint32_t)kv.second->type);
        out += text;
    }
    return out;
}

bool ends_with(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ozkmsggen source.txt output.dll|output.msg\n");
        return 2;
    }
    Source src = read_source(argv[1]);
    std::string out = argv[2], image;
    if (ends_with(out, ".msg")) {
        if (!src.strings.empty())
            fail(argv[1], 0, "a message file has no string tables");
        image = msg_file(argv[1], src);
    } else if (ends_with(out, ".dll")) {
        std::vector<Resource> res;
        if (!src.messages.empty())
            res.push_back({11, 1, 0x409, message_table(argv[1], src.messages)});
        string_tables(argv[1], src.strings, res);
        if (res.empty())
            fail(argv[1], 0, "nothing to write");
        image = pe_file(resource_section(res, 0x1000));
    } else {
        fail(argv[2], 0, "the output must end in .dll or .msg");
    }
    std::string tmp = out + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0)
        fail(tmp.c_str(), 0, "cannot write");
    if (rename(tmp.c_str(), out.c_str()) != 0)
        fail(out.c_str(), 0, "cannot rename");
    return 0;
}
