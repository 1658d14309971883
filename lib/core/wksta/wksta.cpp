// The workstation name of the process: this server's name with "~X" when the redirector is
// pre-bound to it, else the node name and the process id.
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "core/wksta.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

extern "C" char *getwkstaname(char *buf) {
    char text[40];
    if (Ini_yes_value(INI_PREBINDUXREDIR)) {
        const char *own = getozkname();
        size_t n = own ? strnlen(own, 13) : 0;
        while (n && own[n - 1] == ' ')
            n--;
        snprintf(text, sizeof text, "%.*s~X", (int)n, own ? own : "");
    } else {
        struct utsname u;
        char node[10] = "UNIXOZK";
        if (uname(&u) == 0)
            snprintf(node, sizeof node, "%.9s", u.nodename);
        for (char *p = node; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        snprintf(text, sizeof text, "%s_%u", node, (unsigned)(getpid() % 100000));
    }
    size_t n = strnlen(text, 15);
    memset(buf, ' ', 15);
    memcpy(buf, text, n);
    buf[15] = 0;
    buf[16] = 0;
    return buf;
}
