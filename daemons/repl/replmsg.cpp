// Replicator messages: packing and reading the pulse and query layouts, the mailslot sends and
// the acceptance rule.
#include "replmsg.h"

#include <stdio.h>
#include <string.h>

#include "codeset/qvulang.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/names.h"
#include "secstore/eventlog.h"
#include "svc/svcdaemon.h"

namespace {

// Matches ReplSendFn, so the real mailslot writer and a test recorder are interchangeable behind
// the sender pointer.
int default_send(const char *path, const char *data, uint16_t size, uint16_t priority,
                 uint16_t msclass, long timeout) {
    return DosWriteMailslot(path, data, size, priority, msclass, timeout);
}

// 3208 is an error even when it is not fatal; the others are warnings.
void default_event(uint32_t event, const char *a, const char *b) {
    // The insertions end at the first null pointer, so b is passed only when a is there; without
    // a, the event goes out with no insertion.
    svcd_event(SVCD_LOG, event == 3208 ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, event, a,
               a ? b : nullptr, (char *)nullptr);
}

// Neither pointer is ever null: the setters put the default back for a null argument, so the
// callers below use them without a check.
ReplSendFn sender = default_send;
ReplEventFn eventer = default_event;

// Writes the low byte first, one byte at a time, so the layout depends neither on the host's byte
// order nor on alignment. 357 (0x0165) is stored as 65 01.
void put16(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
// The counterpart of put16: both bytes are unsigned, so a high byte of 0x80 or more does not turn
// the value negative.
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16;
}

// A name in a zero-filled field of n bytes (cut to n - 1 bytes).
void put_name(unsigned char *p, size_t n, const std::string &s) {
    // The zero fill supplies the terminator that get_name demands. In a 16-byte field a 15-byte
    // name is kept whole, and a 16-byte name loses its last byte so that a zero still follows.
    memset(p, 0, n);
    memcpy(p, s.data(), s.size() < n ? s.size() : n - 1);
}

// A NUL-terminated name inside a field of n bytes; false when it has no terminator there.
bool get_name(const unsigned char *p, size_t n, std::string *out) {
    // The search stays within the field, so an unterminated name never draws in bytes of the next
    // field.
    const void *nul = memchr(p, 0, n);
    if (!nul)
        return false;
    out->assign((const char *)p, size_t((const unsigned char *)nul - p));
    return true;
}

std::string conv(const std::string &s, bool to_client) {
    // The conversion works in place, so the buffer leaves room for two bytes per input byte plus a
    // terminating zero.
    std::vector<char> buf(2 * s.size() + 1, 0);
    memcpy(buf.data(), s.data(), s.size());
    char work[8];
    if (to_client)
        ServerToClientCodeSetConv(buf.data(), work);
    else
        ClientToServerCodeSetConv(buf.data(), work);
    // The result ends at the first NUL, so a name with a NUL inside comes back shortened to the
    // part before it.
    return std::string(buf.data());
}

// Fills the 44 header bytes: type at 0, computer at 2, domain at 18, four 16-bit numbers from 34,
// and the entry count at 42. The count starts at 0 and replmsg_pack raises it with each entry it
// adds.
void pack_header(unsigned char *m, const ReplHeader &h) {
    put16(m, h.type);
    put_name(m + 2, REPL_NAME_FIELD, h.computer);
    put_name(m + 18, REPL_NAME_FIELD, h.domain);
    put16(m + 34, h.random);
    put16(m + 36, h.interval);
    put16(m + 38, h.pulse_period);
    put16(m + 40, h.guard);
    put16(m + 42, 0);
}

} // namespace

void replmsg_set_sender(ReplSendFn fn) {
    sender = fn ? fn : default_send;
}

void replmsg_set_events(ReplEventFn fn) {
    eventer = fn ? fn : default_event;
}

void repl_event(uint32_t event, const char *a, const char *b) {
    eventer(event, a, b);
}

int replmsg_send(const std::string &name, const char *slot, const unsigned char *data,
                 size_t size) {
    // For the name SRV and the client slot this gives \\SRV\MAILSLOT\NET\REPL_CLI. A domain name
    // goes in the same place when there is no list.
    std::string path = "\\\\" + name + slot;
    int rc = sender(path.c_str(), (const char *)data, uint16_t(size), 9, 2, 500);
    if (rc != 0) {
        char num[12];
        snprintf(num, sizeof num, "%d", rc);
        repl_event(3212, num);
    }
    return rc;
}

int repl_name_ok(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return 0;
    // The explicit length 3 keeps the NUL in the set of refused characters; built from the bare
    // literal, the string would end before it.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void replmsg_header(ReplBuilder *b, const std::string &computer, const std::string &domain,
                    uint32_t random, uint32_t interval_minutes, uint32_t pulse, uint32_t guard_s) {
    b->header.computer = computer;
    b->header.domain = domain;
    b->header.random = uint16_t(random);
    b->header.interval = uint16_t(interval_minutes);
    // The message carries the pulse as a time, not as a count: a pulse of 3 with an interval of 5
    // minutes is sent as 15. The product is cut to 16 bits.
    b->header.pulse_period = uint16_t(pulse * interval_minutes);
    // Whole minutes, rounded down: 120 seconds become 2, 90 become 1, and anything under 60
    // becomes 0.
    b->header.guard = uint16_t(guard_s / 60);
}

// Drops entries left from an earlier list but keeps the other header fields, so replmsg_header
// need not be called again for each type.
void replmsg_start(ReplBuilder *b, uint16_t type) {
    b->header.type = type;
    b->pending.clear();
}

void replmsg_add(ReplBuilder *b, const ReplPulseEntry &e) {
    b->pending.push_back(e);
}

// Fills a message from both ends: fixed 14-byte entries grow upwards from byte 44 while the names
// grow downwards from byte 357. A message is closed when the gap between them is too small for the
// next entry and its name.
std::vector<std::vector<unsigned char>> replmsg_pack(const ReplBuilder &b) {
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> m;
    size_t n = 0, low = REPL_PULSE_SIZE;
    auto fresh = [&]() {
        m.assign(REPL_PULSE_SIZE, 0);
        pack_header(m.data(), b.header);
        n = 0;
        low = REPL_PULSE_SIZE;
    };
    for (const ReplPulseEntry &e : b.pending) {
        std::string name = conv(e.name, true);
        // Space for the name, its NUL and its entry: "scripts" needs 7 + 1 + 14 = 22 bytes, and as
        // the first name it lands at offset 349.
        size_t need = name.size() + 1 + REPL_PULSE_ENTRY;
        // An empty message has 357 - 44 = 313 bytes free and the need must stay below that, so the
        // longest converted name is 297 bytes. Without this test an oversized name would be
        // written outside the buffer even after a fresh start.
        if (REPL_PULSE_SIZE - REPL_PULSE_HEADER <= need) {
            OZK_TRACE("repl: directory name %s too long for a message\n", e.name.c_str());
            continue;
        }
        // The first message is begun only when an entry is really going in, so an empty list, or
        // one with nothing but oversized names, makes no message.
        if (m.empty())
            fresh();
        // low is the start of the lowest name so far, and the subtracted part is the end of the
        // entry table. Names and entries therefore never meet.
        if (low - (REPL_PULSE_HEADER + REPL_PULSE_ENTRY * n) <= need) {
            out.push_back(m);
            fresh();
        }
        low -= name.size() + 1;
        memcpy(m.data() + low, name.c_str(), name.size() + 1);
        unsigned char *p = m.data() + REPL_PULSE_HEADER + REPL_PULSE_ENTRY * n;
        put16(p, uint32_t(low));
        put16(p + 2, e.opcode);
        put32(p + 4, e.checksum);
        put16(p + 8, e.count);
        put16(p + 10, e.integrity);
        put16(p + 12, e.extent);
        // The count in the header is brought up to date with each entry, so the message is
        // complete whenever it is pushed.
        put16(m.data() + 42, uint32_t(++n));
    }
    if (n > 0)
        out.push_back(m);
    return out;
}

// A failed send is reported by replmsg_send and does not hold up the other receivers. The pending
// list is cleared whatever the sends returned, so nothing is sent again from here.
size_t replmsg_flush(ReplBuilder *b, const std::vector<std::string> &list,
                     const std::string &domain) {
    std::vector<std::vector<unsigned char>> msgs = replmsg_pack(*b);
    for (const std::vector<unsigned char> &m : msgs) {
        if (list.empty()) {
            replmsg_send(domain, REPL_CLI_SLOT, m.data(), m.size());
            continue;
        }
        for (const std::string &to : list)
            replmsg_send(to, REPL_CLI_SLOT, m.data(), m.size());
    }
    b->pending.clear();
    return msgs.size();
}

// Works on local copies and writes to out only at the end, so a dropped message leaves the
// caller's structure as it was.
bool replmsg_parse_pulse(const unsigned char *m, size_t len, ReplPulse *out) {
    if (len != REPL_PULSE_SIZE)
        return false;
    ReplHeader h;
    h.type = get16(m);
    if (h.type < REPL_MSG_SYNC || h.type > REPL_MSG_PULSE)
        return false;
    if (!get_name(m + 2, REPL_NAME_FIELD, &h.computer) ||
        !get_name(m + 18, REPL_NAME_FIELD, &h.domain))
        return false;
    h.random = get16(m + 34);
    h.interval = get16(m + 36);
    h.pulse_period = get16(m + 38);
    h.guard = get16(m + 40);
    // The count comes from the sender, so the table's end is checked before an entry is read: 22
    // entries end at byte 352 and pass, 23 would end at 366 and are refused.
    size_t n = get16(m + 42);
    size_t names_from = REPL_PULSE_HEADER + REPL_PULSE_ENTRY * n;
    if (names_from > REPL_PULSE_SIZE)
        return false;
    std::vector<ReplPulseEntry> entries;
    for (size_t i = 0; i < n; i++) {
        const unsigned char *p = m + REPL_PULSE_HEADER + REPL_PULSE_ENTRY * i;
        ReplPulseEntry e;
        size_t off = get16(p);
        e.opcode = get16(p + 2);
        e.checksum = get32(p + 4);
        e.count = get16(p + 8);
        e.integrity = get16(p + 10);
        e.extent = get16(p + 12);
        // A name offset inside the header or the entry table, or past the end of the message,
        // drops the whole message, not just this entry.
        if (off < names_from || off >= REPL_PULSE_SIZE)
            return false;
        if (!get_name(m + off, REPL_PULSE_SIZE - off, &e.name))
            return false;
        if (e.opcode < REPL_OP_NEW || e.opcode > REPL_OP_UNCHANGED || e.integrity < 1 ||
            e.integrity > 2 || e.extent < 1 || e.extent > 2)
            return false;
        // Converted before the name test, so the test sees the name in the form in which it will
        // be used as a directory.
        e.name = conv(e.name, false);
        if (!repl_name_ok(e.name)) {
            OZK_TRACE("repl: pulse entry with a bad directory name dropped\n");
            continue;
        }
        entries.push_back(e);
    }
    out->header = h;
    out->entries = std::move(entries);
    return true;
}

// The directory field starts at byte 34 and its 260 bytes end the message at 294. A converted name
// longer than 259 bytes is cut there.
std::vector<unsigned char> replmsg_query(uint16_t type, const std::string &computer,
                                         const std::string &domain, const std::string &dir) {
    std::vector<unsigned char> m(REPL_QUERY_SIZE, 0);
    put16(m.data(), type);
    put_name(m.data() + 2, REPL_NAME_FIELD, computer);
    put_name(m.data() + 18, REPL_NAME_FIELD, domain);
    put_name(m.data() + 34, REPL_DIR_FIELD, conv(dir, true));
    return m;
}

bool replmsg_parse_query(const unsigned char *m, size_t len, ReplQuery *out) {
    if (len != REPL_QUERY_SIZE)
        return false;
    ReplQuery q;
    q.type = get16(m);
    if (q.type < REPL_MSG_IS_SUPPORTED || q.type > REPL_MSG_COLLISION)
        return false;
    if (!get_name(m + 2, REPL_NAME_FIELD, &q.computer) ||
        !get_name(m + 18, REPL_NAME_FIELD, &q.domain) || !get_name(m + 34, REPL_DIR_FIELD, &q.dir))
        return false;
    // As with pulse entries, the name is tested after conversion; a query has just one name, so a
    // bad one drops the message.
    q.dir = conv(q.dir, false);
    if (!repl_name_ok(q.dir)) {
        OZK_TRACE("repl: query with a bad directory name dropped\n");
        return false;
    }
    *out = q;
    return true;
}

bool replmsg_accept(const std::vector<std::string> &list, const std::string &own_domain,
                    const std::string &computer, const std::string &domain) {
    if (list.empty())
        return I_NetNameCompare(nullptr, domain.c_str(), own_domain.c_str(), NAMETYPE_DOMAIN, 0) ==
               0;
    // With a list, the own domain counts only if it is listed too. Empty sender names are skipped,
    // so they are never compared with an item.
    for (const std::string &item : list) {
        if (!computer.empty() &&
            I_NetNameCompare(nullptr, computer.c_str(), item.c_str(), NAMETYPE_COMPUTER, 0) == 0)
            return true;
        if (!domain.empty() &&
            I_NetNameCompare(nullptr, domain.c_str(), item.c_str(), NAMETYPE_DOMAIN, 0) == 0)
            return true;
    }
    return false;
}
