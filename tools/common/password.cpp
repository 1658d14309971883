#include "toolscommon/password.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ledger/ledger_secret.h"

int tool_password(const char *prog, char *value, int is_new, char *out, size_t max) {
    memset(out, 0, max + 1);
    ledger_secret::Secret s;
    if (strcmp(value, "-") != 0) {
        s.len = strlen(value);
        bool fits = s.len < sizeof s.buf;
        if (fits)
            memcpy(s.buf, value, s.len);
        explicit_bzero(value, strlen(value));
        if (!fits)
            s.len = max + 1;
    } else if (const char *file = getenv("OZK_ADMIN_PASSWORD_FILE")) {
        if (!ledger_secret::from_file(prog, file, s))
            return -1;
    } else if (is_new) {
        if (!ledger_secret::get_password(prog, nullptr, s))
            return -1;
    } else {
        if (!isatty(STDIN_FILENO)) {
            fprintf(stderr, "%s: no terminal to ask the password on; use OZK_ADMIN_PASSWORD_FILE\n",
                    prog);
            return -1;
        }
        if (!ledger_secret::prompt("Password: ", s))
            return -1;
    }
    if (s.len > max) {
        fprintf(stderr, "%s: the password is longer than %zu characters\n", prog, max);
        return -1;
    }
    memcpy(out, s.buf, s.len);
    return 0;
}
