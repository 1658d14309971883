// The stream part of NT path names that clients send: file name, stream name, attribute name
// and number, separated by colons in the last component.
#include "core/names.h"
#include "namespriv.h"

#include <string.h>
#include <strings.h>

namespace {

const char *const NtfsAttributes[] = {
    "$DATA",           "$STANDARD_INFORMATION",
    "$ATTRIBUTE_LIST", "$FILE_NAME",
    "$VOLUME_VERSION", "$SECURITY_DESCRIPTOR",
    "$VOLUME_NAME",    "$VOLUME_INFORMATION",
    "$INDEX_ROOT",     "$INDEX_ALLOCATION",
    "$BITMAP",         "$SYMBOLIC_LINK",
    "$EA_INFORMATION", "$EA",
};
constexpr int NATTR = sizeof NtfsAttributes / sizeof NtfsAttributes[0];

constexpr NTSTATUS OBJECT_NAME_INVALID = 0xC0000033u;
constexpr NTSTATUS OBJECT_NAME_NOT_FOUND = 0xC0000034u;
constexpr NTSTATUS ACCESS_DENIED = 0xC0000022u;
constexpr NTSTATUS INVALID_PARAMETER = 0xC000000Du;

bool legal(const char *part) {
    return RtlIsNameLegalNtName(part) != 0;
}

int attribute_number(const char *name) {
    for (int i = 0; i < NATTR; i++)
        if (strcasecmp(name, NtfsAttributes[i]) == 0)
            return i;
    return NATTR;
}

} // namespace

extern "C" int ParseNtPathName(char *path, NtPathParse *parse) {
    NtPathParse r = {nullptr, nullptr, nullptr, nullptr, -1};
    if (parse)
        *parse = r;
    if (!path)
        return 0;
    char *comp = strrchr(path, '\\');
    if (!comp)
        comp = path;
    else if (comp[1] != '\0')
        comp++;
    size_t len = strlen(comp);
    if (len == 0 || comp[len - 1] == ':')
        return 0;

    int colons = 0;
    for (size_t i = 0; i < len; i++)
        if (comp[i] == ':')
            colons++;
    if (colons > 3)
        return 0;

    // Cut the parts apart in place; the path then ends with the file name.
    char *parts[4] = {comp, nullptr, nullptr, nullptr};
    int n = 1;
    for (size_t i = 0; i < len; i++) {
        if (comp[i] == ':') {
            comp[i] = '\0';
            parts[n++] = comp + i + 1;
        }
    }
    if (parts[0][0] == '\0' && n > 1 && parts[1][0] == '\0' && len >= 2)
        comp[0] = '.';

    const char **slots[4] = {&r.file, &r.stream, &r.attribute, &r.number};
    for (int i = 0; i < n; i++) {
        if (parts[i][0] == '\0')
            continue;
        if (!(i == 0 && parts[i][0] == '\\' && parts[i][1] == '\0') && !legal(parts[i]))
            return 0;
        *slots[i] = parts[i];
    }
    if (r.attribute)
        r.attrnum = attribute_number(r.attribute);
    if (r.number && !r.file)
        return 0;
    if (parse)
        *parse = r;
    return 1;
}

extern "C" NTSTATUS FixupInputNtPathname(char *path, int refuse_attribute, int stream_denied) {
    if (!path || !*path)
        return 0;
    NtPathParse r;
    if (!ParseNtPathName(path, &r))
        return OBJECT_NAME_INVALID;
    if (r.number)
        return OBJECT_NAME_INVALID;
    if (r.attribute) {
        if (r.attrnum == NATTR)
            return INVALID_PARAMETER;
        if (r.attrnum != 0 || refuse_attribute || !r.file)
            return ACCESS_DENIED;
    }
    if (r.stream)
        return stream_denied ? ACCESS_DENIED : OBJECT_NAME_NOT_FOUND;
    if (r.file)
        return 0;
    return OBJECT_NAME_INVALID;
}
