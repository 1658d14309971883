// The srvservices list: comma-separated, leading blanks ignored, case-insensitive.
#include "svc/svc_listed.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <string.h>
#include <strings.h>

extern "C" int svc_listed(const char *name) {
    if (name == nullptr)
        return -1;
    const char *list = Ini_str_value(INI_SRVSERVICES);
    if (list == nullptr)
        list = "alerter,netlogon,browser";
    size_t n = strlen(name);
    for (const char *p = list; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *end = strchr(p, ',');
        size_t len = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (len == n && strncasecmp(p, name, n) == 0)
            return 0;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return -1;
}
