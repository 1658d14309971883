// ozk.nvalert's alert mapping: alert record checks, the summary, the descriptor tables as data
// and the NMVT generic alert record (big-endian, character data in code page 037).
#include "nvamap.h"

#include "core/netapi.h"

#include <string.h>

#include <algorithm>

namespace {

// A cause or action code with up to two detail words (data ID high, selector low).
struct NvaCode {
    uint16_t code;
    // A count of its own, since a detail word can be 0: D2(F8C0, 7303, 0000) has two details, the
    // second with selector 0 and so without data.
    uint8_t ndetail;
    uint16_t detail[2];
};

// Each list ends at a code of 0 or after five entries. A present group may have an empty action
// list, as in descriptors 24 and 25; an absent one adds nothing to the record.
struct NvaGroup {
    bool present;
    NvaCode cause[5];
    NvaCode action[5];
};

struct NvaAlertDescriptor {
    uint8_t type;
    uint16_t description;
    uint16_t probable[5];
    uint32_t id;
    NvaGroup group[3]; // user causes 0x94, install causes 0x95, failure causes 0x96
};

// Codes end at the first 0 (no code of the tables is 0).
#define G(...)                                                                                     \
    { true, __VA_ARGS__ }
#define NONE                                                                                       \
    {                                                                                              \
        false, {}, {}                                                                              \
    }
// The arguments are bare hex digits pasted behind 0x, so C(310A) gives 0x310A and the prefix must
// not be written in the table.
#define C(c)                                                                                       \
    {                                                                                              \
        0x##c, 0, {                                                                                \
            0, 0                                                                                   \
        }                                                                                          \
    }
#define D1(c, a)                                                                                   \
    {                                                                                              \
        0x##c, 1, {                                                                                \
            0x##a, 0                                                                               \
        }                                                                                          \
    }
#define D2(c, a, b)                                                                                \
    {                                                                                              \
        0x##c, 2, {                                                                                \
            0x##a, 0x##b                                                                           \
        }                                                                                          \
    }

// A descriptor's number is its index plus 1. message_map and nva_summarize use these numbers, so
// moving a row or inserting one in the middle means changing both.
const NvaAlertDescriptor descriptors[NVA_DESCRIPTORS] = {
    // 1
    {0x11,
     0x5002,
     {0x0501, 0x7030},
     0x0206D99A,
     {G({C(0102), D1(F0A0, 2901), D1(F8A0, 950D)}, {C(310A), C(1019), C(1020)}),
      G({C(1715)}, {C(310A), C(1511)}), NONE}},
    // 2
    {0x01,
     0xC006,
     {0x7030},
     0xB57BD9C1,
     {G({C(7199), D1(F8A0, 950D)}, {C(3002), C(0164)}), G({C(1716)}, {C(310A), C(150F)}), NONE}},
    // 3
    {0x01,
     0xC007,
     {0x7030},
     0x4CD65E2F,
     {G({C(7199), D1(F8A0, 950D)}, {C(3002), C(0164)}), G({C(1717)}, {C(310A), C(150F)}), NONE}},
    // 4
    {0x12, 0xFFFF, {}, 0xD6CC1C6D, {NONE, NONE, NONE}},
    // 5
    {0x01,
     0xC000,
     {0x8020, 0x0501},
     0x8F579A61,
     {NONE, NONE,
      G({C(0501), D1(10A3, 760A), D1(10A4, 760A), D1(F8A0, 950D)},
        {C(3002), D1(F0A2, 760A), D1(10A6, 760A)})}},
    // 6
    {0x01,
     0x5107,
     {0x0012, 0x7030},
     0x74B32343,
     {G({D1(73A0, D00B), D1(F8A0, 950D)}, {C(101A), C(0167), C(310A)}),
      G({C(1718)}, {C(310A), C(0165)}), NONE}},
    // 7
    {0x01,
     0x5108,
     {0x0012, 0x7030},
     0xBD285A1B,
     {G({D1(73A0, D00C), D1(F8A0, 950D)}, {C(310A), C(101B), C(0164)}),
      G({C(1719)}, {C(310A), C(0165), C(101D)}), NONE}},
    // 8
    {0x11,
     0x5109,
     {0x0012, 0x7030},
     0x6FA9357A,
     {G({D1(73A3, D00B), D1(F8A0, 950D)}, {C(101A), C(0167), C(310A)}),
      G({C(1718)}, {C(310A), C(0165)}), NONE}},
    // 9
    {0x11,
     0x510A,
     {0x0012, 0x7030},
     0x5285D2C2,
     {G({D1(73A3, D00C), D1(F8A0, 950D)}, {C(310A), C(101B), C(0164)}),
      G({C(1719)}, {C(310A), C(0165), C(101D)}), NONE}},
    // 10
    {0x11,
     0x1412,
     {0x0220, 0x0012},
     0xF9D99F51,
     {NONE, NONE, G({C(0220), C(F101), D1(F8A0, 950D)}, {C(310A), C(0200), C(1B11)})}},
    // 11
    {0x01,
     0x1412,
     {0x0220, 0x0012},
     0x447FB2D3,
     {NONE, NONE,
      G({C(0220), C(0210), C(F07C), D1(F1A7, 950D), D1(F8A0, 950D)}, {C(310B), C(0200)})}},
    // 12
    {0x11,
     0x510B,
     {0x7030},
     0x868BEA02,
     {G({D1(71A4, 9801), D1(F8A0, 950D)}, {C(310A), C(F00C), C(1039)}),
      G({C(171A), D2(17C1, 7302, 7500)}, {C(310A), C(0166)}), NONE}},
    // 13
    {0x12,
     0x510C,
     {0x0012},
     0x6851CDD8,
     {NONE, G({C(171B), C(171C), D1(F8A0, 950D)}, {C(310A), C(0167), C(150F)}),
      G({C(3700)}, {C(310A), C(0167)})}},
    // 14
    {0x12,
     0x510D,
     {0x3700, 0x0012},
     0xC7B05EB3,
     {NONE, G({C(171D), D1(F8A0, 950D)}, {C(310A), C(150F)}),
      G({C(3700), C(3760), D2(F8C0, 7303, 0000)},
        {C(310A), C(310B), C(0167), D1(00B0, 7303), C(1004)})}},
    // 15
    {0x01,
     0x2201,
     {0x0501},
     0x55833F16,
     {NONE, NONE, G({C(0501), D1(F1A1, FE11), D1(F8A0, 950D)}, {C(310A), C(0135), C(1005)})}},
    // 16
    {0x12,
     0x3270,
     {0x3708},
     0x380C4690,
     {G({C(601A), D1(F8A0, 950D)}, {C(3103), C(0168), C(141D)}), NONE,
      G({C(3708), C(3700), C(3760)}, {C(3103), C(0167)})}},
    // 17
    {0x01,
     0xC008,
     {0x8020, 0x8021},
     0x068ECAF7,
     {G({C(711B), C(711C), D1(F8A0, 950D)}, {C(3103), C(103D), C(103F)}), NONE,
      G({D1(12AD, 780A)}, {C(3103), C(141E), D1(10A7, 780A)})}},
    // 18
    {0x01,
     0xC000,
     {0x8020, 0x0501},
     0xE5EF11A9,
     {NONE, NONE,
      G({C(0501), D1(10A3, 760A), D1(F8A0, 950D)}, {C(3002), D1(F0A1, 760A), D1(10A5, 760A)})}},
    // 19
    {0x01,
     0xC000,
     {0x8020, 0x0501},
     0xE5E811A9,
     {NONE, NONE,
      G({C(0501), D1(10A4, 760A), D1(F8A0, 950D)}, {C(3002), D1(F0A1, 760A), D1(10A5, 760A)})}},
    // 20
    {0x01,
     0x5003,
     {0x1057, 0x8005},
     0x88AC3327,
     {G({C(7144), D1(F8A0, 950D)}, {C(1206)}),
      G({D2(17C0, 730E, 750F), C(3700)}, {C(310A), C(150F), C(1503)}), NONE}},
    // 21
    {0x02, 0xA000, {0x0220}, 0x92C112E7, {NONE, NONE, G({C(0220), D1(F8A0, 950D)}, {C(0700)})}},
    // 22: 12 for the message 3037 text
    {0x11,
     0x510B,
     {0x7030},
     0x868BEA02,
     {G({D1(71A4, 9801), D1(F8A0, 950D)}, {C(310A), C(F00C), C(1039)}),
      G({C(171A), D2(17C1, 7302, 7500)}, {C(310A), C(0166)}), NONE}},
    // 23
    {0x01,
     0x1201,
     {0x6210, 0x0011},
     0x4DC7A231,
     {NONE, NONE, G({C(6210), D2(F8C0, 0010, 0000), D1(F8A0, 950D)}, {C(310B)})}},
    // 24
    {0x01,
     0x9000,
     {0x6210, 0x0011, 0x1011, 0x7010, 0x7004},
     0x855636EF,
     {G({C(6013), C(6001), D1(F8A0, 950D)}, {C(1301)}), NONE, G({D2(F8C0, 0010, 0000)}, {})}},
    // 25
    {0x01,
     0x9202,
     {0x6210, 0x7004},
     0x67643422,
     {G({C(5303), D1(F8A0, 950D)}, {C(1606)}), NONE, G({D2(F8C0, 0010, 0000)}, {})}},
};

#undef G
#undef NONE
#undef C
#undef D1
#undef D2

int detail_count(const NvaCode &c) {
    return c.ndetail;
}

struct MapEntry {
    uint16_t message;
    uint8_t descriptor;
};

// Must stay in ascending message order, as nva_message_descriptor does a binary search.
// Descriptors 22 to 25 do not appear because nva_summarize picks them itself. Messages may share a
// descriptor, as 3004 and 3012 do.
const MapEntry message_map[] = {
    {3000, 1},  {3001, 13}, {3002, 14}, {3003, 2},  {3004, 3},  {3006, 6},  {3007, 8},  {3008, 7},
    {3009, 9},  {3010, 15}, {3012, 3},  {3020, 10}, {3021, 21}, {3022, 11}, {3026, 15}, {3027, 18},
    {3028, 19}, {3029, 5},  {3033, 12}, {3034, 16}, {3035, 17}, {3101, 20}, {3126, 20}, {3180, 15},
    {3186, 5},  {3191, 20}, {3196, 15}, {3204, 20}, {3205, 15}, {3221, 15}, {3258, 6},  {3299, 13},
};

// Code page 037 of the blank, the digits, the letters and " % & ' ( ) * + , - . / : ; < = > ? _
const unsigned char ebcdic_of[128] = {
    // 0x00-0x1F: control characters
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // blank ! " # $ % & ' ( ) * + , - . /
    0x40,
    0,
    0x7F,
    0,
    0,
    0x6C,
    0x50,
    0x7D,
    0x4D,
    0x5D,
    0x5C,
    0x4E,
    0x6B,
    0x60,
    0x4B,
    0x61,
    // 0-9 : ; < = > ?
    0xF0,
    0xF1,
    0xF2,
    0xF3,
    0xF4,
    0xF5,
    0xF6,
    0xF7,
    0xF8,
    0xF9,
    0x7A,
    0x5E,
    0x4C,
    0x7E,
    0x6E,
    0x6F,
    // @ A-O
    0,
    0xC1,
    0xC2,
    0xC3,
    0xC4,
    0xC5,
    0xC6,
    0xC7,
    0xC8,
    0xC9,
    0xD1,
    0xD2,
    0xD3,
    0xD4,
    0xD5,
    0xD6,
    // P-Z [ \ ] ^ _
    0xD7,
    0xD8,
    0xD9,
    0xE2,
    0xE3,
    0xE4,
    0xE5,
    0xE6,
    0xE7,
    0xE8,
    0xE9,
    0,
    0,
    0,
    0,
    0x6D,
    // ` a-o
    0,
    0x81,
    0x82,
    0x83,
    0x84,
    0x85,
    0x86,
    0x87,
    0x88,
    0x89,
    0x91,
    0x92,
    0x93,
    0x94,
    0x95,
    0x96,
    // p-z { | } ~ DEL
    0x97,
    0x98,
    0x99,
    0xA2,
    0xA3,
    0xA4,
    0xA5,
    0xA6,
    0xA7,
    0xA8,
    0xA9,
    0,
    0,
    0,
    0,
    0,
};

// Puts little-endian bytes together one by one, so neither the host's byte order nor the alignment
// of p matters: B8 0B gives 3000. The caller must know that both bytes are inside the record.
uint16_t ld16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t ld32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The NUL-terminated field at off inside len bytes (at most n), or false.
bool field(const unsigned char *rec, int len, int off, int n, std::string *out) {
    if (off >= len)
        return false;
    // The search stops at the end of the field or of the record, whichever comes first; an
    // unterminated field gives false and leaves out untouched.
    int room = std::min(n, len - off);
    const void *nul = memchr(rec + off, 0, (size_t)room);
    if (nul == nullptr)
        return false;
    out->assign((const char *)rec + off, (size_t)((const unsigned char *)nul - rec - off));
    return true;
}

// count NUL-terminated strings from off, all inside limit bytes of the record.
bool strings_at(const unsigned char *rec, int len, int off, int count, int limit,
                std::vector<std::string> *out) {
    // limit counts from the first string but len from the start of the record: off 44 with limit
    // 980 ends at 1024, or at len if that is less.
    int end = std::min(len, off + limit);
    out->clear();
    for (int i = 0; i < count; i++) {
        // A count larger than the number of strings present fails here, and out then holds those
        // found so far. A count of 0 succeeds with an empty list.
        if (off >= end)
            return false;
        const void *nul = memchr(rec + off, 0, (size_t)(end - off));
        if (nul == nullptr)
            return false;
        int n = (int)((const unsigned char *)nul - rec - off);
        out->emplace_back((const char *)rec + off, (size_t)n);
        off += n + 1;
    }
    return true;
}

void put16(std::vector<unsigned char> &r, uint16_t v) {
    r.push_back((unsigned char)(v >> 8));
    r.push_back((unsigned char)v);
}

void put32(std::vector<unsigned char> &r, uint32_t v) {
    put16(r, (uint16_t)(v >> 16));
    put16(r, (uint16_t)v);
}

// Gives one byte for each character, which the fixed lengths in nva_record depend on; a character
// without a code becomes 0.
void put_ebcdic(std::vector<unsigned char> &r, const char *text) {
    for (const char *p = text; *p; p++)
        r.push_back(nva_ebcdic((unsigned char)*p));
}

bool one_of(uint16_t v, std::initializer_list<uint16_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The initial target of nva_config_get. out is written only on success, and strnlen bounds the
// text if the buffer holds no NUL.
unsigned config_default(const char *component, const char *parameter, std::string *out) {
    char buf[256];
    uint16_t n = 0;
    unsigned rc = NetConfigGet2(nullptr, nullptr, component, parameter, buf, sizeof buf, &n);
    if (rc == 0)
        out->assign(buf, strnlen(buf, sizeof buf));
    return rc;
}

// n counts from 1, as the selectors do. A string the alert lacks comes back empty, so callers need
// no check of their own.
std::string string_n(const NvaSummary &s, size_t n) {
    return n >= 1 && n <= s.strings.size() ? s.strings[n - 1] : std::string();
}

// The data of a detail selector.
std::string detail_data(const NvaSummary &s, const NvaWksta &w, int selector) {
    uint16_t m = s.message;
    // The selector is the low byte of a detail word, which the tables write in hex: 950D selects
    // 13, the computer name, and 7302 selects 2, the alert's second string. An unknown selector
    // gives empty data.
    switch (selector) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return string_n(s, (size_t)selector);
    case 10:
        return nva_path(w.root + "\\ACCOUNTS\\NET.ACC");
    case 11:
        return nva_path(w.root + (m == 3221 ? "\\LOGS\\FT.LOG" : "\\LOGS\\NET.ERR"));
    case 12:
        return nva_path(w.root + "\\LOGS\\NET.AUD");
    case 13:
        return w.computer;
    case 14:
        return m == 3204 ? std::string("THREADS =") : string_n(s, 1).substr(0, 260);
    case 15: {
        std::string value;
        // The first string names a parameter whose configured value is looked up. The component is
        // the alerting service for 3101 and 3191 and NETWORKS for 3126; other messages, 3204 among
        // them, have none and give empty data.
        const char *component = m == 3101 || m == 3191 ? s.service.c_str()
                                : m == 3126            ? "NETWORKS"
                                                       : nullptr;
        if (component == nullptr || s.strings.empty() ||
            nva_config_get(component, s.strings[0].c_str(), &value) != 0)
            return std::string();
        return value;
    }
    case 16: {
        // Joins the first two strings after removing two leading backslashes from the first, so
        // \\SRV1 and LPT1 become "SRV1 LPT1".
        std::string first = string_n(s, 1);
        if (first.compare(0, 2, "\\\\") == 0)
            first.erase(0, 2);
        return first + " " + string_n(s, 2);
    }
    case 17:
        if (one_of(m, {3010, 3026, 3180, 3196, 3205}) && !s.strings.empty())
            return nva_path(s.strings[0]);
        return std::string();
    default:
        return std::string();
    }
}

// The ID is the high byte of the word, except that 0xFE stands for an ID chosen by the message:
// 950D gives 0x95, while FE11 gives 0xD0 for 3010 and 0x8C for 3026.
uint8_t data_id(const NvaSummary &s, uint16_t word) {
    uint8_t id = (uint8_t)(word >> 8);
    if (id != 0xFE)
        return id;
    if (one_of(s.message, {3010, 3196, 3205}))
        return 0xD0;
    if (one_of(s.message, {3026, 3180}))
        return 0x8C;
    return 0x00;
}

// Appends the detailed-data sub-fields of codes, their data cut to what *room leaves.
void details(std::vector<unsigned char> &r, const NvaSummary &s, const NvaWksta &w,
             const NvaCode *codes, size_t *room) {
    for (int i = 0; i < 5 && codes[i].code != 0; i++)
        for (int k = 0; k < detail_count(codes[i]); k++) {
            uint16_t word = codes[i].detail[k];
            std::string data = detail_data(s, w, word & 0xFF);
            // Translation keeps the length, so the cut below can follow it. The result decides the
            // fifth header byte: 0x11 for translated data, 0x00 for data left as it came.
            bool ebcdic = nva_translate(&data);
            size_t n = std::min(data.size(), *room);
            // The length includes the 5 header bytes. With no room left the sub-field is still
            // written, with length 5 and no data, which is why nva_record reserves 5 bytes for
            // each detail beforehand.
            r.push_back((unsigned char)(5 + n));
            r.push_back(0x82);
            r.push_back(0x00);
            r.push_back(data_id(s, word));
            r.push_back(ebcdic ? 0x11 : 0x00);
            r.insert(r.end(), data.begin(), data.begin() + (long)n);
            *room -= n;
        }
}

int count_codes(const NvaCode *codes) {
    int n = 0;
    while (n < 5 && codes[n].code != 0)
        n++;
    return n;
}

int count_details(const NvaCode *codes) {
    int n = 0;
    for (int i = 0; i < count_codes(codes); i++)
        n += detail_count(codes[i]);
    return n;
}

} // namespace

// A variable, so the lookup behind selector 15 can be replaced; a replacement must return 0 on
// success and fill the string.
unsigned (*nva_config_get)(const char *, const char *, std::string *) = config_default;

// lower_bound finds the first entry not below message, so the equality test is needed: 3005 lands
// on the entry for 3006 and gives 0, which means no descriptor.
int nva_message_descriptor(uint16_t message) {
    const MapEntry *end = message_map + sizeof message_map / sizeof message_map[0];
    const MapEntry *e = std::lower_bound(
        message_map, end, message, [](const MapEntry &a, uint16_t m) { return a.message < m; });
    return e != end && e->message == message ? e->descriptor : 0;
}

// 0 means that the character has no code here, as for control characters, signs such as # and
// bytes from 128 up. The letter A (0x41) gives 0xC1.
unsigned char nva_ebcdic(unsigned char ch) {
    return ch < 128 ? ebcdic_of[ch] : 0;
}

// All or nothing: the first loop checks every character before the second changes one, so the text
// is never half converted. AB becomes C1 C2, but A#1 stays as it is and the result is false.
bool nva_translate(std::string *text) {
    for (char ch : *text)
        if (nva_ebcdic((unsigned char)ch) == 0)
            return false;
    for (char &ch : *text)
        ch = (char)nva_ebcdic((unsigned char)ch);
    return true;
}

// Shortens a path to 44 characters by putting "..." in place of its middle. Backslashes become
// slashes first, as the code page table has no entry for a backslash and nva_translate would
// refuse the whole path.
std::string nva_path(const std::string &path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() <= 44)
        return p;
    size_t first = p.find('/');
    size_t second = first == std::string::npos ? first : p.find('/', first + 1);
    // Without a second "/" within room for the tail, the head is left out.
    size_t head = second != std::string::npos && second + 1 + 3 < 44 ? second + 1 : 0;
    // For a long path starting with C:/LANMAN/ second is 9 and head 10, so 10 + 3 + the last 31
    // characters make 44. The test above leaves at least one character for the tail.
    return p.substr(0, head) + "..." + p.substr(p.size() - (44 - head - 3));
}

// Checks the record, picks a descriptor and fills the summary. Strings are read twice: first up to
// the end of the record, where a failure drops the alert, then within the summary's limits, where
// it gives NVA_SUMMARYFAIL.
NvaResult nva_summarize(const unsigned char *rec, int len, const std::string &msg3037,
                        NvaSummary *out) {
    *out = NvaSummary{};
    std::string cls, service;
    // 40 is where the two 18-byte name fields at 4 and 22 end. An unterminated class drops the
    // alert, whereas an unterminated service just stays empty.
    if (len < 40 || !field(rec, len, 4, 18, &cls))
        return NVA_DROPPED;
    field(rec, len, 22, 18, &service);
    bool admin = cls == "ADMIN", user = cls == "USER", errorlog = cls == "ERRORLOG",
         printing = cls == "PRINTING";
    std::vector<std::string> strings;
    if (admin || user) {
        // The length test comes first, so that the string count at 42 lies inside the record when
        // ld16 reads it.
        if (len < 44 || !strings_at(rec, len, 44, ld16(rec + 42), len, &strings))
            return NVA_DROPPED;
    } else if (printing) {
        if (len < 52 || !strings_at(rec, len, 52, 5, len, &strings))
            return NVA_DROPPED;
    } else if (errorlog) {
        // The error code at 40 must lie inside the record too.
        if (len < 42 || service == "NVALERT")
            return NVA_DROPPED;
    } else {
        return NVA_DROPPED;
    }

    int d = 0;
    uint16_t code = ld16(rec + 40);
    if (printing) {
        // A printing alert is mapped by the status bits at 42, not by a message number. The tests
        // run in order, so 0x0110 gives 23 for its 0x0010 bit, although 0x0100 alone would give
        // 25.
        code = ld16(rec + 42);
        d = code & 0x0090                                                  ? 23
            : code & (0x0008 | 0x0020 | 0x0040 | 0x0200 | 0x0400 | 0x0800) ? 24
            : code & 0x0100                                                ? 25
                                                                           : 0;
    } else {
        d = nva_message_descriptor(code);
        // Message 3033 maps to 12, but gets 22 when its second string is the text of message 3037.
        if (d == 12 && strings.size() > 1 && strings[1] == msg3037.substr(0, 32))
            d = 22;
    }
    if (d == 0)
        return NVA_NODESC;

    out->descriptor = d;
    out->code = code;
    // Status bits must not pass for a message number: 0x0BC2 would read as 3010 and bring in the
    // rules for that message below and in detail_data.
    out->message = printing ? 0 : code;
    out->when = ld32(rec);
    out->service = service;
    NvaResult r = NVA_OK;
    // 44 + 980 and 52 + 972 both make 1024, so this fails for strings that run past byte 1024 of a
    // record that passed the first reading. An ERRORLOG alert has no strings here, so messages
    // that need one are dropped for that class.
    if ((admin || user) && !strings_at(rec, len, 44, ld16(rec + 42), 980, &out->strings))
        r = NVA_SUMMARYFAIL;
    else if (printing && !strings_at(rec, len, 52, 5, 972, &out->strings))
        r = NVA_SUMMARYFAIL;
    else if (out->descriptor > NVA_DESCRIPTORS ||
             (one_of(out->message, {3010, 3026, 3101, 3180, 3191, 3196, 3205}) &&
              out->strings.empty()))
        r = NVA_DROPPED;
    if (r != NVA_OK)
        *out = NvaSummary{};
    return r;
}

std::vector<unsigned char> nva_record(const NvaSummary &s, const NvaWksta &w) {
    // The descriptor must be from 1 to NVA_DESCRIPTORS, as it is after NVA_OK from nva_summarize;
    // 0 would index before the table.
    const NvaAlertDescriptor &d = descriptors[s.descriptor - 1];
    // Bytes 8 and 9 are a length, filled in at the end when the size is known.
    std::vector<unsigned char> r = {0x41, 0x03, 0x8D, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    // Date and time of the alert, local time.
    time_t t = (time_t)s.when;
    struct tm tm = {};
    localtime_r(&t, &tm);
    // 0x0A counts all 10 bytes of this part, itself included. tm_year counts from 1900, so 2024 is
    // stored as 124, and tm_mon starts at 0, hence the + 1.
    r.insert(r.end(),
             {0x0A, 0x01, 0x08, 0x10, (unsigned char)tm.tm_year, (unsigned char)(tm.tm_mon + 1),
              (unsigned char)tm.tm_mday, (unsigned char)tm.tm_hour, (unsigned char)tm.tm_min,
              (unsigned char)tm.tm_sec});

    // Product set ID.
    r.insert(r.end(), {0x23, 0x10, 0x00, 0x20, 0x11, 0x0C, 0x08, 0x04});
    // The lengths in this part are written by hand and count themselves: 0x23 is all 35 bytes,
    // 0x20 the 32 from that byte on, 0x08 the piece with the version, the 0x0C below the 2 + 10
    // bytes of LANMANAGER and 0x09 the 2 + 7 of USER1 with its two blanks. A longer text needs its
    // own length and the first two changed.
    r.insert(r.end(), w.ver, w.ver + 4);
    r.insert(r.end(), {0xF0, 0xF0, 0x0C, 0x06});
    put_ebcdic(r, "LANMANAGER");
    r.insert(r.end(), {0x09, 0x08});
    put_ebcdic(r, "USER1  ");

    // Generic alert data.
    r.insert(r.end(), {0x0B, 0x92, 0x00, 0x00, d.type});
    put16(r, d.description);
    put32(r, d.id);

    // Probable causes.
    int np = 0;
    while (np < 5 && d.probable[np] != 0)
        np++;
    // Two bytes for each code and 2 for the length and the key: two probable causes give 6, none
    // gives 2.
    r.push_back((unsigned char)(2 + 2 * np));
    r.push_back(0x93);
    for (int i = 0; i < np; i++)
        put16(r, d.probable[i]);

    // Cause groups: each subvector's length is one byte and the record has 512 bytes, so the
    // detail data is cut to the room both leave.
    for (int g = 0; g < 3; g++) {
        const NvaGroup &grp = d.group[g];
        // The key below comes from g, so a skipped group does not shift the later ones: the third
        // is 0x96 even when it stands alone.
        if (!grp.present)
            continue;
        int k = count_codes(grp.cause), m = count_codes(grp.action);
        // All of the subvector except the detail data. The first group of descriptor 1 has 3
        // causes, 3 actions and 2 details, so 2 + 8 + 8 + 10 = 28, which leaves up to 227 bytes
        // for data.
        size_t fixed = 2 + (k ? 2 + 2 * (size_t)k : 0) + (m ? 2 + 2 * (size_t)m : 0) +
                       5 * (size_t)(count_details(grp.cause) + count_details(grp.action));
        // The sizes are unsigned, so this subtraction and the one for room are each guarded
        // against wrapping below 0.
        size_t left = r.size() < NVA_RECORDSIZE ? NVA_RECORDSIZE - r.size() : 0;
        size_t room = std::min<size_t>(255, left);
        room = room > fixed ? room - fixed : 0;
        size_t start = r.size();
        r.push_back(0);
        r.push_back((unsigned char)(0x94 + g));
        // room counts data only: each detail's 5 bytes are in fixed.
        if (k) {
            r.push_back((unsigned char)(2 + 2 * k));
            r.push_back(0x01);
            for (int i = 0; i < k; i++)
                put16(r, grp.cause[i].code);
            // Causes draw on room first and actions get what is left, so long cause data shortens
            // the data of the actions.
            details(r, s, w, grp.cause, &room);
        }
        if (m) {
            r.push_back((unsigned char)(2 + 2 * m));
            r.push_back(0x81);
            for (int i = 0; i < m; i++)
                put16(r, grp.action[i].code);
            details(r, s, w, grp.action, &room);
        }
        // Fits one byte: with five codes and two details each, fixed is at most 2 + 12 + 12 + 100
        // = 126, and the data takes no more than the rest up to 255.
        r[start] = (unsigned char)(r.size() - start);
    }

    // Counts from byte 8 to the end, its own 2 bytes included. Descriptor 4, without causes or
    // groups, makes 12 + 10 + 35 + 11 + 2 = 70 bytes, so 62 is stored as 00 3E.
    uint16_t mv = (uint16_t)(r.size() - 8);
    r[8] = (unsigned char)(mv >> 8);
    r[9] = (unsigned char)mv;
    return r;
}
