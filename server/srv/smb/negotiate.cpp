// NEGOTIATE (0x72): the first row of the server's dialect table that the client offers wins; the
// reply carries that dialect's parameters and, for dialects that log on with challenge and
// response, a fresh random challenge.
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "codeset/qvulang.h"
#include "core/crypto.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/nttime.h"
#include "core/shmem.h"
#include "core/util.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/negotiate.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "tasks/task.h"
#include "core/scnts.h"

// Answers a NEGOTIATE in two stages: negotiate_reply stages the parameter words in the request and
// records in challenge_due whether a challenge goes out, then emit writes the words, ByteCount and
// byte area at req->wp. smb_negotiate picks the row from the client's strings, while
// negotiate_passed is handed a row, builds the whole message in its own buffer and sends it.
// Because challenge_due is shared by the file, emit must follow the negotiate_reply it belongs to.
// Row order is the order of preference, and the level column selects the reply's layout.
const DialectRow dialects[] = {
    {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"},
    {"LANMAN2.1", 4, 0x19, 3, "OS/2 LM 2.1"},
    {"DOS LANMAN2.1", 4, 0x0A, 3, "DOS LM 2.1"},
    {"LM1.2X002", 3, 0x19, 3, "OS/2 LM 2.0"},
    {"LANMAN1.0", 2, 0x18, 3, "OS/2 LM 1.0"},
    {"DOS LM1.2X002", 3, 0x0E, 3, "DOS LM 2.0"},
    {"MICROSOFT NETWORKS 3.0", 2, 0x0E, 3, "DOS LM"},
    {"MICROSOFT NETWORKS 1.03", 1, 0x26, 3, "DOWN LEVEL"},
    {"PC NETWORK PROGRAM 1.0", 0, 0x26, 3, "DOWN LEVEL"},
    {"UNIX SERVER 1.0", 0, 0x26, 3, "DOWN LEVEL"},
    {"UNIX SERVER 1.0, LP", 0, 0x26, 3, "DOWN LEVEL"},
    {nullptr, 0, 0, 0, nullptr},
};

namespace {

uint32_t challenge_counter;
// Set by negotiate_reply and read by emit. A value left from an earlier reply does no harm when no
// row was chosen, since emit tests the row first.
bool challenge_due;

// An out-of-range value becomes the default, not the nearest bound: a SC_MAXMPXCT of 200 gives 50,
// not 100.
uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi, uint32_t dflt) {
    return v < lo || v > hi ? dflt : v;
}

// The primary domain name as ozk.ctrl keeps it in the control block.
void domain_name(char out[SC_DOMAINNAME_SIZE]) {
    // Zeroing first and copying at most one byte less than the size keeps the name terminated,
    // which neither memcpy nor a truncating strncpy would do.
    memset(out, 0, SC_DOMAINNAME_SIZE);
    if (Scnts)
        memcpy(out, Scnts + SC_DOMAINNAME, SC_DOMAINNAME_SIZE - 1);
    else if (const char *d = Ini_str_value(INI_DOMAIN))
        strncpy(out, d, SC_DOMAINNAME_SIZE - 1);
}

// Staged level-5 parameters are byte-packed: one byte buffer folded into the staged words.
struct Packed {
    unsigned char b[2 * SMB_MAXWORDS] = {};
    // Joins byte pairs low byte first. With security mode 3 in b[2] and an mpx of 50 (0x32) in
    // b[3], word 1 becomes 0x3203.
    void store(SmbRequest *req, int nbytes) const {
        for (int i = 0; i < nbytes / 2; i++)
            req->rwords[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    }
};

long tz_minutes(time_t now) {
    struct tm tm;
    localtime_r(&now, &tm);
    return lmtime(&tm) / 60;
}

// Parameters, ByteCount and byte area of the reply at req->wp for the chosen row (null: none).
void emit(SmbRequest *req, const DialectRow *row) {
    // Kept from before smb_putwords moves wp, so that the challenge length, staged as 0, can be
    // patched into the words already written.
    unsigned char *params = req->wp;
    smb_putwords();
    unsigned char *bc = req->wp;
    req->wp += 2;
    if (!row || !challenge_due)
        return;
    SmbSession *s = req->session;
    memcpy(req->wp, s->challenge, 8);
    req->wp += 8;
    char dom[SC_DOMAINNAME_SIZE];
    domain_name(dom);
    if (row->level == 4) {
        smb_put16(params + 2 * 11, 8);
        size_t n = strlen(dom) + 1;
        memcpy(req->wp, dom, n);
        req->wp += n;
        // ByteCount covers the challenge and the terminated name: a domain of three characters
        // gives 8 + 4 = 12.
        smb_put16(bc, uint16_t(8 + n));
    } else if (row->level == 5) {
        params[33] = 8;
        // The UTF-16 name follows the challenge at once: clients refuse a pad byte here.
        uint32_t room = uint32_t(req->reply + req->replysize - req->wp);
        uint32_t bytes = 0;
        // Two bytes of the room are held back for the 16-bit terminator. A failed conversion sends
        // an empty name instead of failing the negotiation.
        if (room < 2 || MbsCharToUnicodeString(dom, reinterpret_cast<uint16_t *>(req->wp), room - 2,
                                               &bytes) != 0)
            bytes = 0;
        req->wp[bytes] = req->wp[bytes + 1] = 0;
        req->wp += bytes + 2;
        smb_put16(bc, uint16_t(8 + bytes + 2));
    } else {
        smb_put16(params + 2 * 11, 8);
        smb_put16(bc, 8);
    }
}

} // namespace

// Gives 3, 7 or 15. Requiring signatures counts only when they are enabled as well; otherwise the
// mode stays 3.
uint8_t negotiate_secmode(void) {
    uint8_t mode = 3;
    if (srv_param(SC_ENABLESECURITYSIGNATURE, 0)) {
        mode = 7;
        if (srv_param(SC_REQUIRESECURITYSIGNATURE, 0))
            mode = 15;
    }
    return mode;
}

// getrandom may deliver fewer than 8 bytes, so the loop continues where it stopped. On an error
// all 8 bytes are drawn again from the other generator.
void make_challenge(SmbRequest *req) {
    challenge_counter++;
    unsigned char *c = req->session->challenge;
    size_t got = 0;
    while (got < 8) {
        ssize_t n = getrandom(c + got, 8 - got, 0);
        if (n <= 0) {
            // Never hand out a predictable challenge.
            SspGenerateRandomBits(c, 8);
            return;
        }
        got += size_t(n);
    }
}

// index is the position of the string in the client's list, not the table row. row must not be
// null, and a session must be attached.
void negotiate_reply(const DialectRow *row, int index, SmbRequest *req) {
    SmbSession *s = req->session;
    s->dialect = row;
    req->rwords[0] = uint16_t(index);
    req->reply[9] |= 0x80;
    uint32_t mpx = clamp(srv_param(SC_MAXMPXCT, 50), 1, 100, 50);
    time_t now = time(nullptr);
    switch (row->level) {
    case 0:
        req->rwordcount = 1;
        challenge_due = false;
        return;
    case 1:
    case 2:
    case 3:
    case 4:
        req->rwords[1] = 3;
        req->rwords[2] = uint16_t(s->maxmsg);
        req->rwords[3] = uint16_t(mpx);
        req->rwords[4] = 1;
        req->rwords[5] = 3;
        req->rwords[6] = req->rwords[7] = 0;
        // Level 1 ends after word 7: no time, zone or challenge follows.
        if (row->level == 1) {
            req->rwordcount = 8;
            challenge_due = false;
            return;
        }
        req->rwordcount = 13;
        u_time_d(now, &req->rwords[9], &req->rwords[8]);
        req->rwords[10] = uint16_t(tz_minutes(now));
        req->rwords[11] = req->rwords[12] = 0;
        req->reply[9] |= 0x01;
        break;
    // Level 5 has fields at odd offsets (3, 7, 11), so they are laid out as bytes and then folded:
    // 34 bytes make 17 words.
    default: {
        req->rwordcount = 17;
        Packed p;
        smb_put16(p.b, uint16_t(index));
        p.b[2] = negotiate_secmode();
        smb_put16(p.b + 3, uint16_t(mpx));
        smb_put16(p.b + 5, 1);
        smb_put32(p.b + 7, s->maxmsg);
        smb_put32(p.b + 11, clamp(srv_param(SC_MAXRAWSIZE, 32768), 8192, 65535, 32768));
        smb_put32(p.b + 15, 0);
        smb_put32(p.b + 19, row->caps);
        LARGE_INTEGER t;
        RtlSecondsSince1970ToTime(int32_t(now), &t);
        smb_put32(p.b + 23, t.LowPart);
        smb_put32(p.b + 27, uint32_t(t.HighPart));
        smb_put16(p.b + 31, uint16_t(tz_minutes(now)));
        p.b[33] = 0;
        p.store(req, 34);
    }
    }
    challenge_due = true;
    make_challenge(req);
}

void smb_negotiate(SmbRequest *req) {
    SmbSession *s = req->session;
    // The answer when nothing matches: a single word 0xFFFF, which negotiate_reply overwrites once
    // a row is chosen.
    req->rwordcount = 1;
    req->rwords[0] = 0xFFFF;
    // The dialects offered follow lanman.ini as it is now.
    Ini_recheck();
    // The first row allowed: 1 leaves out "NT LM 0.12". As an unsigned number, a negative setting
    // lies past the table, so no dialect is chosen.
    uint32_t start = uint32_t(Ini_int_value(INI_PROTOCOL));
    const DialectRow *chosen = nullptr;
    bool ripl = false;
    // Table rows run outside and client strings inside, so the server's preference decides. For
    // "LANMAN1.0", "LANMAN2.1" with start 0, row 1 matches the second string and the index
    // returned is 1.
    for (uint32_t r = start; r < NEG_NDIALECTS && !chosen; r++) {
        for (int i = 0; i < req->nelems; i++) {
            const SmbElement &e = req->elems[i];
            if (e.format != 2) {
                seterror(0xC000000D, 2, 1);
                s->caps = 0;
                return;
            }
            // A marker, not a dialect. ripl outlives the pass over one row, so a marker placed
            // after the matching string still counts if an earlier row went through the whole
            // list.
            if (strcmp(e.data, "NOTHINGS") == 0) {
                s->flags |= SES_REMOTEBOOT;
                ripl = true;
            } else if (strcmp(e.data, dialects[r].name) == 0) {
                chosen = &dialects[r];
                negotiate_reply(chosen, i, req);
                if (ripl) {
                    OZK_TRACE("RIPL client\n");
                    size_t n = strnlen(s->clientname, sizeof s->clientname - 1);
                    McpPiece pieces[] = {{uint32_t(n + 1), s->clientname}, {0, nullptr}};
                    mcpsend(_mcp_RIPLCLIENT, pieces, nullptr);
                }
                break;
            }
        }
    }
    s->caps = chosen ? chosen->caps : 0;
    emit(req, chosen);
    if (chosen && chosen->level == 5)
        smb_put16(req->reply + SMBH_FLAGS2, 0x0003);
}

void negotiate_passed(int fd, SmbSession *s, int client_index, int row, uint16_t pid,
                      uint16_t mid) {
    unsigned char buf[256] = {};
    SmbRequest local{};
    local.reply = buf;
    local.replysize = sizeof buf;
    local.session = s;
    // The SMB header takes 32 bytes; the word count follows at 32 and the parameters start at 33.
    local.wordcount = buf + 32;
    local.wp = buf + 33;
    const DialectRow *chosen = nullptr;
    if (row >= 0 && row < NEG_NDIALECTS) {
        chosen = &dialects[row];
        negotiate_reply(chosen, client_index, &local);
    } else {
        local.rwordcount = 1;
        local.rwords[0] = 0xFFFF;
    }
    memcpy(buf, "\xffSMB", 4);
    buf[4] = 0x72;
    smb_put16(buf + 26, pid);
    smb_put16(buf + 30, mid);
    buf[32] = local.rwordcount;
    // smb_putwords works on the running task's context: stand in for it.
    void *saved = task_QuerySStructPtr();
    task_SetSStructPtr(&local);
    emit(&local, chosen);
    task_SetSStructPtr(saved);
    s->caps = chosen ? chosen->caps : 0;
    // Assigned, not or-ed: this replaces the flag bits negotiate_reply set in the same byte.
    buf[9] = 0x88;
    if (chosen && chosen->level == 5)
        smb_put16(buf + SMBH_FLAGS2, 0x0003);
    srv_transport.send(s->netidx[0], fd, reinterpret_cast<char *>(buf), int(local.wp - buf), 0);
}
