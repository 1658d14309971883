// The naming rules of the name and datagram units, a unit of their own so their tests can hold
// it: the server's name for a node name, and a process's own datagram name.
#include "ozkname.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

void upper(char *s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = (char)(*s - 'a' + 'A');
}

void upper(char *p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = (char)(p[i] - 'a' + 'A');
}

void copy_cut(char *dst, const char *src, size_t max) {
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

void ozkname_compute(const char *node, char *out, int *err) {
    *err = 0;
    const char *lname = Ini_str_value(INI_LISTENNAME);
    if (lname && strlen(lname) > 15) {
        char cut[16];
        copy_cut(cut, lname, 15);
        Ini_kadd(INI_LISTENNAME, cut);
        lname = Ini_str_value(INI_LISTENNAME);
    }
    bool have_lname = lname && *lname;
    if (have_lname && !Ini_yes_value(INI_LISTENNAMECHK)) {
        copy_cut(out, lname, 15);
        upper(out);
        return;
    }
    if (have_lname && strcasecmp(lname, node) == 0)
        *err = 1;
    const char *ext = Ini_str_value(INI_LISTENEXTENSION);
    if (!ext)
        ext = "";
    size_t elen = strnlen(ext, 15);
    char name[17];
    copy_cut(name, node, 15 - elen);
    strncat(name, ext, elen);
    if (have_lname) {
        if (*err == 0 && strcasecmp(lname, name) == 0)
            *err = 1;
        if (*err == 0)
            copy_cut(name, lname, 15);
    }
    upper(name);
    strcpy(out, name);
}

void dg_ownname(char *out, const char *node, unsigned long pid) {
    char digits[24];
    int nd = snprintf(digits, sizeof digits, "%05lu", pid);
    // The pid stays whole: the node name gives way.
    int cut = 15 - 1 - nd;
    if (cut > 9)
        cut = 9;
    if (cut < 0)
        cut = 0;
    char text[32];
    snprintf(text, sizeof text, "%.*s#%s", cut, node, digits);
    memset(out, ' ', NB_NAMELEN);
    size_t len = strnlen(text, 15);
    memcpy(out, text, len);
    upper(out, 15);
    out[15] = 0;
}
