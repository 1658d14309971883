#include "toolscommon/objname.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void object_path_error(const char *text, const char *path) {
    fprintf(stderr, "%s: %s\n", text, path);
}

int object_absolute_path(const char *prog, const char *name, char *buf) {
    if (!*name) {
        object_path_error("pathname may not be empty", name);
        return -1;
    }
    size_t nlen = strlen(name);
    if (name[0] == '/') {
        if (nlen > TOOL_MAX_PATH) {
            object_path_error("pathname may not be longer than 1024 characters", name);
            return -1;
        }
        memcpy(buf, name, nlen + 1);
        return 0;
    }
    char cwd[TOOL_MAX_PATH + 1];
    if (!getcwd(cwd, sizeof cwd)) {
        fprintf(stderr, "%s: cannot get the current directory: %s\n", prog, strerror(errno));
        return -1;
    }
    size_t clen = strlen(cwd);
    const char *sep = strcmp(cwd, "/") == 0 ? "" : "/";
    size_t slen = strlen(sep);
    if (clen + slen + nlen > TOOL_MAX_PATH) {
        object_path_error("pathname may not be longer than 1024 characters", name);
        return -1;
    }
    memcpy(buf, cwd, clen);
    memcpy(buf + clen, sep, slen);
    memcpy(buf + clen + slen, name, nlen + 1);
    return 0;
}

int object_path_refused(const char *path) {
    static const struct {
        const char *bad, *text;
    } refusals[] = {{"//", "pathname may not contain '//' strings"},
                    {"/./", "pathname may not contain '/./' strings"},
                    {"/../", "pathname may not contain '/../' strings"}};
    for (const auto &r : refusals)
        if (strstr(path, r.bad)) {
            object_path_error(r.text, path);
            return -1;
        }
    return 0;
}

uint32_t object_names_from_input(uint32_t (*fn)(const char *name, void *ctx), void *ctx,
                                 uint32_t bad_line) {
    char line[TOOL_MAX_PATH + 2];
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') {
            line[--n] = 0;
        } else if (n > TOOL_MAX_PATH) {
            for (int ch; (ch = getchar()) != EOF && ch != '\n';) {
            }
            fprintf(stderr, "pathname may not be longer than 1024 characters: %.40s...\n", line);
            return bad_line;
        }
        uint32_t st = fn(line, ctx);
        if (st != 0)
            return st;
    }
    return 0;
}
