// Host and browser announcements, and the service status report to ozk.ctrl.
#include "core/annc.h"

#include "codeset/qvulang.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/ozkintel.h"

#include <string.h>

namespace {

constexpr size_t kHostText = 65;
constexpr int kHostFixed = 10;
constexpr size_t kHostWire = 75;
const char kBrowsePath[] = "\\\\*\\MAILSLOT\\BROWSE";
// The group name every master browser holds, followed by the mailslot.
const char kMsBrowsePath[] = "\\\\\x01\x02__MSBROWSE__\x02\x01\\MAILSLOT\\BROWSE";

char anncmailslot[256];
bool anncread;

const char *announce_mailslot() {
    if (!anncread) {
        anncread = true;
        const char *v = Ini_str_value(INI_ANNCMAILSLOT);
        if (v == nullptr || *v == '\0')
            v = "\\\\*\\MAILSLOT\\LANMAN";
        strncpy(anncmailslot, v, sizeof anncmailslot - 1);
    }
    return anncmailslot;
}

} // namespace

extern "C" int OZKannounce_build(const char *server, const char *comment, int interval,
                                 uint32_t type, int major, int minor, unsigned char *out) {
    HostAnnounce h;
    memset(&h, 0, sizeof h);
    h.opcode = 1;
    h.body.type = type;
    h.body.major = (uint8_t)major;
    h.body.minor = (uint8_t)minor;
    h.body.periodicity = (uint16_t)interval;
    size_t textlen = 0;
    size_t nlen = server != nullptr ? strlen(server) : 0;
    if (nlen <= kHostText - 1) {
        if (nlen > 0)
            memcpy(h.body.text, server, nlen);
        textlen = nlen + 1;
    }
    // The comment fills what is left of the first 64 bytes; a longer one is cut there.
    size_t clen = comment != nullptr ? strlen(comment) : 0;
    size_t room = kHostText - 1 - textlen;
    if (textlen < kHostText - 1 && clen > 0)
        memcpy(h.body.text + textlen, comment, clen < room ? clen : room);
    if (textlen + clen <= kHostText - 1)
        textlen += clen + 1;
    else
        textlen = kHostText;
    unsigned char wire[kHostWire];
    memset(wire, 0, sizeof wire);
    OZKintel_pack(&h, 6, wire);
    memcpy(out, wire, kHostWire);
    return kHostFixed + (int)textlen;
}

extern "C" void OZKannounce(const char *server, const char *comment, int hidden, int interval,
                            uint32_t type, int major, int minor) {
    if (hidden)
        return;
    unsigned char msg[kHostWire];
    int len = OZKannounce_build(server, comment, interval, type, major, minor, msg);
    int rc = DosWriteMailslot(announce_mailslot(), (const char *)msg, (uint16_t)len, 0, 2, 1000);
    if (rc != 0)
        OZK_TRACE("OZKannounce: write to %s: %d\n", announce_mailslot(), rc);
}

extern "C" int BrowseAnnounce_build(const char *server, const char *comment, int opcode,
                                    uint32_t periodicity, uint32_t type, int major, int minor,
                                    unsigned char *out) {
    BrowseAnnounceRecord b;
    memset(&b, 0, sizeof b);
    b.opcode = (uint8_t)opcode;
    b.periodicity = periodicity;
    if (server != nullptr) {
        strncpy(b.servername, server, sizeof b.servername - 1);
        ServerToClientNString(b.servername, 0);
    }
    b.osmajor = (uint8_t)major;
    b.osminor = (uint8_t)minor;
    b.type = type;
    b.browserversion = opcode == BROWSE_DOMAINANNOUNCE ? 0 : BROWSE_VERSION_SIGNATURE;
    size_t clen = comment != nullptr ? strnlen(comment, BROWSE_COMMENT_MAX) : 0;
    if (clen > 0)
        memcpy(b.comment, comment, clen);
    OZKintel_pack(&b, 36, out);
    return BROWSE_ANNOUNCE_MAX - BROWSE_COMMENT_MAX + (int)clen;
}

extern "C" int BrowseAnnounce(const char *server, const char *comment, int opcode,
                              uint32_t periodicity, uint32_t type, int major, int minor) {
    const char *path;
    unsigned char suffix;
    switch (opcode) {
    case BROWSE_HOSTANNOUNCE:
        path = kBrowsePath;
        suffix = 0x1D;
        break;
    case BROWSE_MASTERANNOUNCE:
        path = kBrowsePath;
        suffix = 0x1E;
        break;
    case BROWSE_DOMAINANNOUNCE:
        path = kMsBrowsePath;
        suffix = 0x01;
        break;
    default:
        return 0;
    }
    unsigned char msg[BROWSE_ANNOUNCE_MAX];
    int len = BrowseAnnounce_build(server, comment, opcode, periodicity, type, major, minor, msg);
    int rc = remotemailslot(path, (const char *)msg, (uint16_t)len, 0, 1000, suffix);
    if (rc != 0)
        OZK_TRACE("BrowseAnnounce: opcode %d not sent: %d\n", opcode, rc);
    return 0;
}

extern "C" int NetServiceStatus(const void *record, int length) {
    if (record == nullptr || length < SVCSTATUS_SIZE)
        return NERR_ServiceStatusTooSmall;
    int rc = DosWriteMailslot(SERVICE_MAILSLOT, (const char *)record, SVCSTATUS_SIZE, 0, 2, 0);
    if (rc != 0) {
        OZK_TRACE("NetServiceStatus: mailslot write %d\n", rc);
        return NERR_ServiceStatusWrite;
    }
    return 0;
}

extern "C" void svcstatus_build(unsigned char rec[SVCSTATUS_SIZE], const char *name, int status,
                                uint32_t code, uint32_t pid, const char *text) {
    memset(rec, 0, SVCSTATUS_SIZE);
    if (name != nullptr)
        memcpy(rec + SVCSTATUS_NAME, name, strnlen(name, SVCSTATUS_NAMELEN - 1));
    rec[SVCSTATUS_STATUS] = (unsigned char)status;
    rec[SVCSTATUS_STATUS + 1] = (unsigned char)(status >> 8);
    for (int i = 0; i < 4; i++)
        rec[SVCSTATUS_CODE + i] = (unsigned char)(code >> (8 * i));
    rec[SVCSTATUS_PID] = (unsigned char)pid;
    rec[SVCSTATUS_PID + 1] = (unsigned char)(pid >> 8);
    rec[SVCSTATUS_PIDHIGH] = (unsigned char)(pid >> 16);
    rec[SVCSTATUS_PIDHIGH + 1] = (unsigned char)(pid >> 24);
    if (text != nullptr)
        memcpy(rec + SVCSTATUS_TEXT, text, strnlen(text, SVCSTATUS_TEXTLEN - 1));
}
