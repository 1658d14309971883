// The output lines of redirsh's DIR, NET USE and NET VIEW.
#include "format.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace redirsh {

namespace {

std::string printf_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return std::string(buf, n < 0 ? 0 : (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

bool dot_entry(const std::string &n) {
    return n == "." || n == "..";
}

} // namespace

std::string dir_name(const std::string &name) {
    std::string base = name, ext;
    size_t dot = name.find('.');
    if (!dot_entry(name) && dot != std::string::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    return printf_text("%-8.8s %-3.3s ", base.c_str(), ext.c_str());
}

std::string dos_date(uint16_t date) {
    return printf_text("%2d-%2.2d-%2.2d ", (date >> 5) & 0x0F, date & 0x1F,
                       (1980 + (date >> 9)) % 100);
}

std::string dos_time(uint16_t time) {
    int hour = time >> 11, minute = (time >> 5) & 0x3F;
    char half = 'a';
    if (hour >= 13) {
        hour -= 12;
        half = 'p';
    }
    return printf_text(" %2d:%2.2d%c\n", hour, minute, half);
}

std::string dir_long(const std::string &name, unsigned attrs, uint32_t size, uint16_t date,
                     uint16_t time, const std::string &dirmark) {
    std::string s = dir_name(name);
    if (attrs & 0x10) {
        std::string m = dirmark;
        if (!m.empty() && m.back() == '\n')
            m.back() = ' ', m += '\t';
        s += m;
    } else
        s += printf_text("%8u   ", size);
    return s + dos_date(date) + dos_time(time);
}

std::string dir_wide(const std::string &name, unsigned attrs) {
    if ((attrs & 0x10) || dot_entry(name))
        return printf_text("%-12.12s ", ("[" + name + "]").c_str()) + "  ";
    return dir_name(name) + "  ";
}

std::string use_line(const std::string &local, const std::string &remote,
                     const std::string &status) {
    return printf_text("\t%-5.5s %-40.40s ", local.c_str(), remote.c_str()) + status;
}

std::string view_line(const char *name, size_t namefield, const char *comment, size_t commentmax) {
    std::string n(name, strnlen(name, namefield < 16 ? namefield : 16));
    std::string c = comment ? std::string(comment, strnlen(comment, commentmax)) : "";
    return "\\\\" + printf_text("%16.16s", n.c_str()) + "                " + c + "\n";
}

} // namespace redirsh
