// FormatMessage: a message from a library's message table (or the caller's text) with its
// inserts, line ends and line width applied, as the Win32 call of that name does.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "msgint.h"

namespace {

constexpr uint32_t ERR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERR_INVALID_PARAMETER = 87;
constexpr uint32_t ERR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERR_MR_MID_NOT_FOUND = 317;

// Size of the slot arrays. parse_insert refuses an insert whose value would lie beyond it, so
// later indexing needs no check.
constexpr unsigned MAX_SLOTS = 200;
// Longest conversion text; put_insert sizes its format buffer from this plus the percent sign and
// the NUL.
constexpr size_t MAX_CONVERSION = 30;

// The formatted text, with line wrapping done as characters arrive.
struct Out {
    char *p = nullptr;
    size_t len = 0, cap = 0;
    size_t limit = 0; // the text may grow past its final length by one wrapped line
    // Index of the current line's first character; the width is measured from here.
    size_t line_start = 0;
    unsigned width = 0; // 0 or 0xFF: no wrapping
    // Set when a wrap leaves the new line empty; put then drops blanks until another character
    // arrives.
    bool after_break = false;
    // Once set, put ignores further characters and format stops its loop.
    uint32_t error = 0;
};

// Makes room for need bytes, doubling from 256 and never going past limit. A need above limit is
// an error, not a truncation. If the reallocation fails, o.p still holds the old block, which
// FormatMessage frees.
bool grow(Out &o, size_t need) {
    if (need <= o.cap)
        return true;
    if (need > o.limit) {
        o.error = ERR_INSUFFICIENT_BUFFER;
        return false;
    }
    size_t cap = o.cap ? o.cap * 2 : 256;
    if (cap < need)
        cap = need;
    if (cap > o.limit)
        cap = o.limit;
    char *n = (char *)lmrealloc(o.p, cap);
    if (!n) {
        o.error = ERR_NOT_ENOUGH_MEMORY;
        return false;
    }
    o.p = n;
    o.cap = cap;
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The line has reached width + 1 characters: break it at its last blank (dropping the blanks and
// tabs around the break), or before its last character when it has none.
void break_line(Out &o) {
    size_t p = o.len;
    // Only spaces are break points, not tabs. The scan stops short of line_start, so a space that
    // opens the line is not chosen.
    for (size_t i = o.len; i-- > o.line_start + 1;)
        if (o.p[i] == ' ') {
            p = i;
            break;
        }
    // No space found: the last character moves down a line. With width 5, "abcdef" becomes
    // "abcde\nf".
    if (p == o.len) {
        if (!grow(o, o.len + 1))
            return;
        o.p[o.len] = o.p[o.len - 1];
        o.p[o.len - 1] = '\n';
        o.line_start = o.len;
        ++o.len;
        return;
    }
    // With width 5, "ab  cd" breaks at the second space: rest points at c, q moves back to the
    // first space, and the result is "ab\ncd". At least one blank gives way to the newline, so the
    // text cannot grow here.
    size_t rest = p + 1;
    while (rest < o.len && is_blank(o.p[rest]))
        ++rest;
    size_t q = p;
    while (q > o.line_start && is_blank(o.p[q - 1]))
        --q;
    o.p[q] = '\n';
    memmove(o.p + q + 1, o.p + rest, o.len - rest);
    o.len = q + 1 + (o.len - rest);
    o.line_start = q + 1;
    // True when the blank that overflowed the line was its last character, so nothing was carried
    // over.
    o.after_break = o.len == o.line_start;
}

void put(Out &o, char c) {
    if (o.error)
        return;
    bool wrap = o.width != 0 && o.width != 0xFF;
    // A newline that was asked for clears after_break, so blanks that follow it are kept, unlike
    // those after a wrap.
    if (c == '\n') {
        if (!grow(o, o.len + 1))
            return;
        o.p[o.len++] = '\n';
        o.line_start = o.len;
        o.after_break = false;
        return;
    }
    if (wrap && o.after_break && is_blank(c))
        return;
    o.after_break = false;
    if (!grow(o, o.len + 1))
        return;
    o.p[o.len++] = c;
    // The character is stored before the test, so a line of exactly width characters stays whole
    // and the break happens on the next one.
    if (wrap && o.len - o.line_start > o.width)
        break_line(o);
}

void put_text(Out &o, const char *s, size_t n) {
    for (size_t i = 0; i < n && !o.error; ++i)
        put(o, s[i]);
}

// One insert: %N with an optional printf conversion between exclamation marks.
struct Insert {
    unsigned number;  // 1-999
    // Points into the message text, which must outlive the Insert.
    const char *text; // the conversion between the marks
    size_t textlen;   // 0: the default "s"
    unsigned stars;   // asterisks for width and precision
    bool width_star, prec_star;
    char lenmod; // 0, 'h' or 'l'
    char conv;   // d i u x X o c s
    size_t end;  // index after the insert
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only integer, character and text conversions with flags, width, precision and h or l pass.
bool check_conversion(Insert &in) {
    const char *s = in.text;
    size_t n = in.textlen, i = 0;
    in.stars = 0;
    in.width_star = in.prec_star = false;
    in.lenmod = 0;
    if (n == 0) {
        in.conv = 's';
        return true;
    }
    if (n > MAX_CONVERSION)
        return false;
    // strchr also matches a NUL, so this relies on the text containing none; FormatMessage and
    // find_message both measure it up to the first NUL.
    while (i < n && strchr("-+ #0", s[i]))
        ++i;
    if (i < n && s[i] == '*') {
        in.width_star = true;
        ++i;
    } else {
        while (i < n && is_digit(s[i]))
            ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i < n && s[i] == '*') {
            in.prec_star = true;
            ++i;
        } else {
            while (i < n && is_digit(s[i]))
                ++i;
        }
    }
    if (i < n && (s[i] == 'h' || s[i] == 'l'))
        in.lenmod = s[i++];
    // Exactly one character, the conversion letter, may remain: "ld" passes, while "lld" has two
    // left after the first l and fails.
    if (i + 1 != n)
        return false;
    char c = s[i];
    if (c == 'S')
        c = 's';
    else if (c == 'C')
        c = 'c';
    if (!strchr("diuxXocs", c))
        return false;
    // With l these would make the C formatter expect wide characters.
    if ((c == 's' || c == 'c') && in.lenmod)
        return false;
    in.conv = c;
    in.stars = (in.width_star ? 1 : 0) + (in.prec_star ? 1 : 0);
    return true;
}

// Parses the insert whose digits start at i; 0 or 87.
uint32_t parse_insert(const char *t, size_t n, size_t i, Insert &in) {
    unsigned num = 0, digits = 0;
    // At most three digits are taken, and a fourth makes the insert invalid. Callers have checked
    // that the first digit is 1 to 9, so number - 1 below cannot wrap.
    while (i < n && is_digit(t[i]) && digits < 3) {
        num = num * 10 + (unsigned)(t[i] - '0');
        ++i;
        ++digits;
    }
    if (i < n && is_digit(t[i]))
        return ERR_INVALID_PARAMETER;
    in.number = num;
    in.text = nullptr;
    in.textlen = 0;
    if (i < n && t[i] == '!') {
        const char *close = (const char *)memchr(t + i + 1, '!', n - i - 1);
        if (!close)
            return ERR_INVALID_PARAMETER;
        in.text = t + i + 1;
        in.textlen = (size_t)(close - in.text);
        // An empty pair of marks is refused because a textlen of 0 stands for the default
        // conversion.
        if (in.textlen == 0)
            return ERR_INVALID_PARAMETER;
        i = (size_t)(close - t) + 1;
    }
    if (!check_conversion(in))
        return ERR_INVALID_PARAMETER;
    // Tests the slot of the value, the last one the insert uses: %200 takes slot 199 and passes,
    // but with one asterisk it would need slot 200 and fails.
    if (in.number - 1 + in.stars >= MAX_SLOTS)
        return ERR_INVALID_PARAMETER;
    in.end = i;
    return 0;
}

// The pointer kind is zero, so slots that no insert names are read as pointers.
enum SlotKind : unsigned char { SLOT_POINTER, SLOT_INT, SLOT_LONG };

// A va_list is read once in slot order, each slot as the conversions that name it expect.
uint32_t read_list(const char *t, size_t n, va_list *ap, uintptr_t *slots) {
    SlotKind kind[MAX_SLOTS] = {};
    unsigned used = 0;
    // This scan has to step over the text just as format does, or the slots would not match the
    // inserts. %0 ends both, and the pair %% is skipped whole so that %%1 is not taken for insert
    // 1.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (t[i] != '%')
            continue;
        char d = t[i + 1];
        if (d == '0')
            break;
        if (d < '1' || d > '9') {
            ++i;
            continue;
        }
        Insert in;
        uint32_t r = parse_insert(t, n, i + 1, in);
        if (r)
            return r;
        // Width, precision and value take consecutive slots from number - 1: %1!*.*d! uses slots
        // 0, 1 and 2, and the next unused argument is %4.
        unsigned base = in.number - 1;
        if (in.width_star)
            kind[base] = SLOT_INT;
        if (in.prec_star)
            kind[base + (in.width_star ? 1 : 0)] = SLOT_INT;
        kind[base + in.stars] = in.conv == 's'     ? SLOT_POINTER
                                : in.lenmod == 'l' ? SLOT_LONG
                                                   : SLOT_INT;
        if (base + in.stars + 1 > used)
            used = base + in.stars + 1;
        // The loop's own increment then lands on the character after the insert.
        i = in.end - 1;
    }
    // Reading from a copy leaves the caller's list where it was.
    va_list copy;
    va_copy(copy, *ap);
    // Arguments can only be fetched in order, so a text with just %3 still reads the two before
    // it.
    for (unsigned s = 0; s < used; ++s) {
        switch (kind[s]) {
        case SLOT_INT:
            slots[s] = (uintptr_t)(intptr_t)va_arg(copy, int);
            break;
        case SLOT_LONG:
            slots[s] = (uintptr_t)va_arg(copy, long);
            break;
        default:
            slots[s] = (uintptr_t)va_arg(copy, void *);
            break;
        }
    }
    va_end(copy);
    return 0;
}

// Fetches one argument from the caller's array or from the slots read_list filled. Array entries
// are pointer-sized, and memcpy avoids any demand on their alignment.
uintptr_t slot(const uintptr_t *slots, const unsigned char *array, unsigned index) {
    if (array) {
        uintptr_t v;
        memcpy(&v, array + sizeof(uintptr_t) * index, sizeof v);
        return v;
    }
    return slots[index];
}

// Formats one insert with the C formatter; the conversion has been checked.
void put_insert(Out &o, const Insert &in, const uintptr_t *slots, const unsigned char *array) {
    unsigned base = in.number - 1;
    int width = 0, prec = 0;
    if (in.width_star)
        width = (int)(intptr_t)slot(slots, array, base);
    if (in.prec_star)
        prec = (int)(intptr_t)slot(slots, array, base + (in.width_star ? 1 : 0));
    uintptr_t v = slot(slots, array, base + in.stars);
    // A width or precision the buffer cannot hold is refused before the formatter pads it.
    long long room = (long long)(o.limit - o.len);
    // A negative width pads on the other side, so its magnitude counts too. It is widened before
    // negation because the smallest int has no positive counterpart.
    if ((long long)width > room || -(long long)width > room || (long long)prec > room) {
        o.error = ERR_INSUFFICIENT_BUFFER;
        return;
    }
    char fmt[MAX_CONVERSION + 2];
    fmt[0] = '%';
    if (in.textlen) {
        // The conversion letter lands at fmt[textlen] and is overwritten with the checked one:
        // "-5S" becomes "%-5s".
        memcpy(fmt + 1, in.text, in.textlen);
        fmt[in.textlen] = in.conv; // S and C as s and c
        fmt[in.textlen + 1] = '\0';
    } else {
        strcpy(fmt + 1, "s");
    }
    // Widths and precisions written as digits get the same limit as those passed by asterisk.
    // Reading stops once the value exceeds room, so a long run of digits cannot overflow it. Zeros
    // are skipped as flags: in "08" only the 8 counts.
    for (size_t i = 1; fmt[i]; ++i) {
        if (is_digit(fmt[i]) && fmt[i] != '0') {
            long long value = 0;
            size_t j = i;
            while (is_digit(fmt[j]) && value <= room)
                value = value * 10 + (fmt[j++] - '0');
            if (value > room) {
                o.error = ERR_INSUFFICIENT_BUFFER;
                return;
            }
            i = j - 1;
        }
    }
    const char *text = (const char *)v;
    if (in.conv == 's' && !text)
        text = "(null)";
    int n = 0;
    char small[64];
    char *buf = small;
    // The first pass tries the stack buffer and learns the full length. A result of up to 63
    // characters fits with its NUL; a longer one is formatted again into a block of exactly n + 1
    // bytes.
    for (int pass = 0; pass < 2; ++pass) {
        size_t cap = pass ? (size_t)n + 1 : sizeof small;
// The number of arguments has to match the asterisks in fmt, hence one call for each case.
#define OZK_FMT(arg)                                                                               \
    (in.width_star && in.prec_star   ? snprintf(buf, cap, fmt, width, prec, arg)                   \
     : in.width_star || in.prec_star ? snprintf(buf, cap, fmt, in.width_star ? width : prec, arg)  \
                                     : snprintf(buf, cap, fmt, arg))
        if (in.conv == 's')
            n = OZK_FMT(text);
        else if (in.lenmod == 'l')
            n = OZK_FMT((long)v);
        else
            n = OZK_FMT((int)(intptr_t)v);
#undef OZK_FMT
        if (n < 0) {
            o.error = ERR_INVALID_PARAMETER;
            break;
        }
        if ((size_t)n < sizeof small || pass) {
            // Inserted text is wrapped like the rest, but its newlines stay newlines even where
            // those of the message become blanks.
            put_text(o, buf, (size_t)n);
            break;
        }
        if ((long long)n > room) {
            o.error = ERR_INSUFFICIENT_BUFFER;
            break;
        }
        buf = (char *)lmmalloc((size_t)n + 1);
        if (!buf) {
            o.error = ERR_NOT_ENOUGH_MEMORY;
            break;
        }
    }
    if (buf != small)
        lmfree(buf);
}

// Applies the insert and line rules to text[0..n) into o.
uint32_t format(Out &o, const char *t, size_t n, uint32_t flags, void *arguments) {
    bool ignore = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Any nonzero width, 0xFF included, turns the message's own line ends into blanks unless they
    // are to be kept; %n still gives a real newline.
    bool eol_blank = o.width != 0 && !(flags & FORMAT_MESSAGE_KEEP_LINE_ENDS);
    uintptr_t slots[MAX_SLOTS];
    const unsigned char *array = nullptr;
    bool have_args = false;
    if (!ignore && arguments) {
        if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
            array = (const unsigned char *)arguments;
        } else {
            // Parses every insert up front, so with a va_list a malformed one fails before any
            // output.
            uint32_t r = read_list(t, n, (va_list *)arguments, slots);
            if (r)
                return r;
        }
        have_args = true;
    }
    size_t i = 0;
    while (i < n && !o.error) {
        char c = t[i];
        if (c == '\r' || c == '\n') {
            char other = c == '\r' ? '\n' : '\r';
            // A CR LF or LF CR pair counts as one line end, two equal characters as two.
            i += (i + 1 < n && t[i + 1] == other) ? 2 : 1;
            put(o, eol_blank ? ' ' : '\n');
            continue;
        }
        if (c != '%') {
            put(o, c);
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            put(o, '%');
            ++i;
            continue;
        }
        char d = t[i + 1];
        if (d >= '1' && d <= '9') {
            Insert in;
            uint32_t r = parse_insert(t, n, i + 1, in);
            if (r)
                return r;
            // The insert is copied as written, yet it was parsed first, so a malformed one is an
            // error even when inserts are ignored.
            if (ignore) {
                put_text(o, t + i, in.end - i);
            } else {
                // Missing arguments matter only once an insert is met; a text without inserts
                // formats without them.
                if (!have_args)
                    return ERR_INVALID_PARAMETER;
                put_insert(o, in, slots, array);
            }
            i = in.end;
            continue;
        }
        // Ends the message here, also when inserts are ignored.
        if (d == '0')
            break;
        i += 2;
        if (ignore) {
            put(o, '%');
            put(o, d);
            continue;
        }
        // These go through put, so a %b or %t that follows a wrap onto an empty line is dropped
        // like any blank.
        switch (d) {
        case 'n':
            put(o, '\n');
            break;
        case 'r':
            put(o, '\r');
            break;
        case 't':
            put(o, '\t');
            break;
        case 'b':
            put(o, ' ');
            break;
        default:
            put(o, d);
            break;
        }
    }
    return o.error;
}

// The text of message id in the message table of library name; 0, 8 or 317.
uint32_t find_message(const char *name, uint32_t id, uint32_t language, char **text, size_t *len) {
    char *path = msg_dll_path(name);
    if (!path)
        return ERR_NOT_ENOUGH_MEMORY;
    void *data = nullptr;
    uint32_t size = 0;
    uint32_t r = LoadResourceSized(path, RT_MESSAGETABLE, 0, language, &data, &size);
    lmfree(path);
    if (r || !data)
        return ERR_MR_MID_NOT_FOUND;
    const unsigned char *d = (const unsigned char *)data;
    r = ERR_MR_MID_NOT_FOUND;
    uint32_t blocks = size >= 4 ? msg_get32(d) : 0;
    // The table is a count followed by 12-byte blocks of lowest id, highest id and offset. The
    // 64-bit index keeps the bounds test from wrapping for a large count.
    for (uint64_t b = 0; b < blocks && 4 + 12 * (b + 1) <= size; ++b) {
        const unsigned char *blk = d + 4 + 12 * b;
        uint32_t low = msg_get32(blk), high = msg_get32(blk + 4);
        uint64_t pos = msg_get32(blk + 8);
        if (id < low || id > high)
            continue;
        // Entries of a block follow each other; an odd or too short length ends the block.
        for (uint32_t k = low;; ++k) {
            if (pos + 4 > size)
                break;
            uint32_t elen = msg_get16(d + pos);
            // The length includes the 4-byte header, so the lower bound keeps the unsigned elen -
            // 4 below from wrapping.
            if ((elen & 1) || elen < 4 || pos + elen > size)
                break;
            if (k == id) {
                const char *s = (const char *)d + pos + 4;
                // Stops at the first NUL, so padding at the end of an entry is left out.
                size_t n = strnlen(s, elen - 4);
                *text = (char *)lmmalloc(n + 1);
                if (!*text) {
                    r = ERR_NOT_ENOUGH_MEMORY;
                    break;
                }
                memcpy(*text, s, n);
                (*text)[n] = '\0';
                *len = n;
                r = 0;
                break;
            }
            pos += elen;
        }
        // Only the first block whose range covers the id is searched, even if its entries end
        // early.
        break;
    }
    lmfree(data);
    return r;
}

} // namespace

// A configured directory is used alone, and an empty setting counts as none. Returns a block the
// caller frees, or null when memory runs out.
char *msg_dll_path(const char *name) {
    const char *dir = Ini_str_value(INI_DLL_DIR);
    const char *root = "";
    const char *tail = "";
    if (!dir || !*dir) {
        root = getozkpath();
        dir = "";
        tail = "/shares/qvu/system32";
    }
    size_t n = strlen(root) + strlen(dir) + strlen(tail) + 1 + strlen(name) + 1;
    char *path = (char *)lmmalloc(n);
    if (path)
        snprintf(path, n, "%s%s%s/%s", root, dir, tail, name);
    return path;
}

extern "C" uint32_t FormatMessage(uint32_t flags, const void *source, uint32_t msgid,
                                  uint32_t language, char *buffer, uint32_t size, void *arguments) {
    // An empty result also returns 0, so a caller can tell it from a failure only by the last
    // error being 0.
    SetLastError(0);
    uint32_t sources = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                                FORMAT_MESSAGE_FROM_SYSTEM);
    // An HRESULT that wraps a Win32 error is reduced to its code: 0x80070005 looks up message 5.
    // This applies only when the system is the sole source.
    if (sources == FORMAT_MESSAGE_FROM_SYSTEM && (msgid & 0xFFFF0000u) == 0x80070000u)
        msgid &= 0xFFFF;
    if (!buffer) {
        SetLastError(ERR_INVALID_PARAMETER);
        return 0;
    }
    char *owned = nullptr;
    const char *text = nullptr;
    size_t textlen = 0;
    uint32_t r = 0;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        text = (const char *)source;
        if (!text)
            r = ERR_INVALID_PARAMETER;
        else
            textlen = strlen(text);
    } else if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        if (!source) {
            r = ERR_INVALID_PARAMETER;
        } else {
            r = find_message((const char *)source, msgid, language, &owned, &textlen);
            // The system table is tried only when the id was not found, not when memory ran out.
            if (r == ERR_MR_MID_NOT_FOUND && (flags & FORMAT_MESSAGE_FROM_SYSTEM))
                r = find_message("kernel32.dll", msgid, language, &owned, &textlen);
        }
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        r = find_message("kernel32.dll", msgid, language, &owned, &textlen);
    } else {
        r = ERR_INVALID_PARAMETER;
    }
    if (owned)
        text = owned;
    if (r) {
        lmfree(owned);
        SetLastError(r);
        return 0;
    }
    Out o;
    o.width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // Wrapping can still remove blanks, so the text may run over size for a while; the final
    // length is tested after format.
    o.limit = (size_t)size + o.width + 2;
    r = format(o, text, textlen, flags, arguments);
    lmfree(owned);
    // Counts the NUL, and size is a bound even when the buffer is allocated: 256 admits at most
    // 255 characters.
    if (!r && o.len + 1 > size)
        r = ERR_INSUFFICIENT_BUFFER;
    if (r) {
        lmfree(o.p);
        SetLastError(r);
        return 0;
    }
    // Here buffer is really the address of the caller's pointer, which receives a new block that
    // the caller then owns.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char *out = (char *)lmmalloc(o.len + 1);
        if (!out) {
            lmfree(o.p);
            SetLastError(ERR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        if (o.len)
            memcpy(out, o.p, o.len);
        out[o.len] = '\0';
        memcpy(buffer, &out, sizeof out);
    } else {
        // An empty text never allocated o.p, so it is null here and must not reach memcpy.
        if (o.len)
            memcpy(buffer, o.p, o.len);
        buffer[o.len] = '\0';
    }
    lmfree(o.p);
    return (uint32_t)o.len;
}
