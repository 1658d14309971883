// The file calls: files open on a server.
#include "netapipriv.h"

using namespace netapi;

namespace {

const Level kFile[] = {
    {0, "W", sizeof(file_info_0)},
    {1, "WWWzz", sizeof(file_info_1)},
    {2, "D", sizeof(file_info_2)},
    {3, "DWWzz", sizeof(file_info_3)},
};

void clear_enum(uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
}

} // namespace

extern "C" {

unsigned NetFileEnum(const char *server, const char *base, unsigned level, char *buf,
                     unsigned buflen, uint16_t *read, uint16_t *total) {
    clear_enum(read, total);
    const Level *l = find_level(kFile, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(10, "zWrLeh", l->desc, nullptr, l->size, 0, server, base, level, buf,
                        buflen, read, total);
}

unsigned NetFileEnum2(const char *server, const char *base, const char *user, unsigned level,
                      char *buf, unsigned buflen, uint16_t *read, uint16_t *total,
                      unsigned char *resume) {
    clear_enum(read, total);
    const Level *l = find_level(kFile, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(112, "zzWrLehb8g8", l->desc, nullptr, l->size, 0, server, base, user, level,
                        buf, buflen, read, total, resume, resume);
}

unsigned NetFileGetInfo(const char *server, unsigned id, unsigned level, char *buf, unsigned buflen,
                        uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kFile, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(11, "WWrLh", l->desc, nullptr, l->size, 0, server, id & 0xFFFF,
                               level, buf, buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetFileGetInfo2(const char *server, uint32_t id, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kFile, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(124, "DWrLh", l->desc, nullptr, l->size, 0, server, id, level, buf,
                               buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetFileClose(const char *server, unsigned id) {
    return NetRemoteApi(12, "W", nullptr, nullptr, 0, 0, server, id & 0xFFFF);
}

unsigned NetFileClose2(const char *server, uint32_t id) {
    return NetRemoteApi(125, "D", nullptr, nullptr, 0, 0, server, id);
}

} // extern "C"
