// NetAlertRaise and ServerAlertRaise: alert records written to the alerter's local mailslot.
#include "core/alerts.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/names.h"
#include "core/ozkintel.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

namespace {

constexpr int kMaxInserts = 10;
constexpr size_t kAdminBuffer = 512;

inline void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

} // namespace

extern "C" int NetAlertRaise(const char *event, const void *record, uint16_t length, int) {
    if (!event || I_NetNameValidate(nullptr, event, NAMETYPE_EVENT, 0) != 0)
        return NERR_BadEventName;
    if (length < ALERT_HEAD_SIZE || !record)
        return NERR_BufTooSmall;
    if (length == 0xFFFF)
        return 87;
    size_t total = (size_t)length + 1;
    auto *msg = static_cast<unsigned char *>(lmmalloc(total));
    if (!msg)
        return 8;
    msg[0] = ALERT_RAISE;
    memcpy(msg + 1, record, length);

    AlertHead head;
    memset(&head, 0, sizeof head);
    OZKintel_unpack(msg + 1, 2, &head);
    head.timestamp = (uint32_t)time(nullptr);
    memset(head.eventname, 0, sizeof head.eventname);
    strncpy(head.eventname, event, sizeof head.eventname - 1);
    OZKintel_pack(&head, 2, msg + 1);

    int rc = DosWriteMailslot(ALERT_MAILSLOT, reinterpret_cast<const char *>(msg), (uint16_t)total,
                              0, 2, 0);
    if (rc != 0)
        OZK_TRACE("NetAlertRaise(%s): mailslot write %d\n", event, rc);
    lmfree(msg);
    return rc;
}

namespace {

// The 't' and 'p' records share their head; the recipient must be a mailslot path that fits.
int alert_register(char kind, const char *event, const char *recipient, uint16_t value,
                   int badevent) {
    if (!event || I_NetNameValidate(nullptr, event, NAMETYPE_EVENT, 0) != 0)
        return badevent;
    uint32_t type = 0;
    if (!recipient || strnlen(recipient, ALERT_RECIPIENTLEN) >= ALERT_RECIPIENTLEN ||
        WI_NetPathType(nullptr, recipient, &type, 0) != 0 ||
        (type != ITYPE_MAILSLOT_LOCAL && type != 0x2902u))
        return NERR_BadRecipient;
    size_t size = kind == ALERT_START ? ALERT_START_SIZE : ALERT_STOP_SIZE;
    auto *msg = static_cast<unsigned char *>(lmmalloc(size));
    if (!msg)
        return 8;
    memset(msg, 0, size);
    msg[0] = (unsigned char)kind;
    strncpy(reinterpret_cast<char *>(msg + ALERT_EVENT), event, ALERT_EVENTLEN);
    strcpy(reinterpret_cast<char *>(msg + ALERT_RECIPIENT), recipient);
    if (kind == ALERT_START)
        put16(msg + ALERT_RECIPIENT + ALERT_RECIPIENTLEN, value);
    int rc = DosWriteMailslot(ALERT_MAILSLOT, reinterpret_cast<const char *>(msg), (uint16_t)size,
                              0, 2, 0);
    lmfree(msg);
    return rc;
}

} // namespace

extern "C" int NetAlertStart(const char *event, const char *recipient, uint16_t value) {
    return alert_register(ALERT_START, event, recipient, value, NERR_AlertStartEvent);
}

extern "C" int NetAlertStop(const char *event, const char *recipient) {
    return alert_register(ALERT_STOP, event, recipient, 0, NERR_BadEventName);
}

extern "C" int ServerAlertRaise(unsigned msgno, ...) {
    auto *buf = static_cast<unsigned char *>(lmmalloc(kAdminBuffer));
    if (!buf)
        return 0;
    memset(buf, 0, ADMIN_ALERT_TEXT);

    const char *inserts[kMaxInserts];
    unsigned count = 0;
    va_list ap;
    va_start(ap, msgno);
    while (count < kMaxInserts) {
        const char *s = va_arg(ap, const char *);
        if (!s)
            break;
        inserts[count++] = s;
    }
    va_end(ap);

    put16(buf + ADMIN_ALERT_CODE, msgno);
    put16(buf + ADMIN_ALERT_COUNT, 1);
    char *text = reinterpret_cast<char *>(buf + ADMIN_ALERT_TEXT);
    text[0] = '\0';
    unsigned len = 0, full = 0;
    unsigned rc =
        lmgetmessage(inserts, count, text, ADMIN_ALERT_TEXTSIZE, msgno, -1, &len, &full, 0);
    if (rc != 0)
        OZK_TRACE("ServerAlertRaise: message %u: %u\n", msgno, rc);
    text[ADMIN_ALERT_TEXTSIZE - 1] = '\0';
    size_t n = strlen(text);
    NetAlertRaise("ADMIN", buf, (uint16_t)(ADMIN_ALERT_TEXT + n + 1), 0);
    lmfree(buf);
    return 0;
}
