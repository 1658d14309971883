// The character-classification locale from the key lang, set once per process.
#include "core/ini.h"
#include "core/inikeys.h"

#include <locale.h>

namespace {
bool locale_done;
}

extern "C" int SetServerLocale(void) {
    if (locale_done)
        return 1;
    locale_done = true;
    const char *lang = Ini_str_value(INI_LANG);
    if (lang && *lang && !setlocale(LC_CTYPE, lang))
        return 0;
    return 1;
}
