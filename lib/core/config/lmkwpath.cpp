// The value of a path key, relative values taken under the installation root.
#include "core/ini.h"

#include <limits.h>
#include <stdio.h>

extern "C" char *lmkwpath(IniKeyId id, char *buf) {
    const char *value = Ini_str_value(id);
    if (!value)
        buf[0] = '\0';
    else if (value[0] == '/')
        snprintf(buf, PATH_MAX, "%s", value);
    else
        snprintf(buf, PATH_MAX, "%s/%s", getozkpath(), value);
    return buf;
}
