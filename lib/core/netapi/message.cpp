// NetMessageBufferSend: a short text to a user or computer name over a NetBIOS session with the
// messenger SMBs, to every computer in a broadcast datagram, to a domain through its messenger
// mailslot, or through another server by RAP.
#include "netapipriv.h"

#include "codeset/qvulang.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "core/redir.h"
#include "core/util.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

using namespace netapi;

namespace {

constexpr unsigned kNetFail = 59;
constexpr unsigned kTimeout = 121;
constexpr unsigned kTextCut = 2289;
constexpr unsigned kNoRecipient = 2273;
constexpr unsigned kNotDelivered = 2282;

constexpr unsigned char kSingle = 0xD0;
constexpr unsigned char kBroadcast = 0xD1;
constexpr unsigned char kStart = 0xD5;
constexpr unsigned char kEnd = 0xD6;
constexpr unsigned char kText = 0xD7;

constexpr size_t kBlockText = 128; // text of one block, broadcast or domain message
constexpr size_t kMultiBuf = 228;  // each buffer of the multi-block exchange
constexpr size_t kHeader = 32;

void put16(unsigned char *p, size_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
unsigned get16(const unsigned char *p) {
    return p[0] | (unsigned)p[1] << 8;
}

// A messenger SMB in a zeroed buffer: the header, then the word count and its fields.
struct Smb {
    std::vector<unsigned char> b;
    explicit Smb(unsigned char command) : b(kHeader, 0) {
        b[0] = 0xFF;
        memcpy(&b[1], "SMB", 3);
        b[4] = command;
    }
    // Word count 0: the byte count follows at 33; finish() fills it.
    void bytes0() { b.insert(b.end(), {0, 0, 0}); }
    // Word count 1: the group id at 33, the byte count at 35.
    void bytes1(unsigned gid) {
        b.insert(b.end(), {1, (unsigned char)gid, (unsigned char)(gid >> 8), 0, 0});
    }
    void add(const void *p, size_t n) {
        const unsigned char *c = (const unsigned char *)p;
        b.insert(b.end(), c, c + n);
    }
    void byte(unsigned char c) { b.push_back(c); }
    void name(const char *s) {
        byte(0x04);
        add(s, strlen(s) + 1);
    }
    void text(const char *t, size_t n) {
        byte(0x01);
        unsigned char l[2];
        put16(l, n);
        add(l, 2);
        add(t, n);
    }
    void finish() {
        size_t at = b[32] == 0 ? 33 : 35;
        put16(&b[at], b.size() - at - 2);
    }
};

bool msgforward() {
    static int yes = -1;
    if (yes < 0)
        yes = Ini_yes_value(INI_MSGFORWARD) ? 1 : 0;
    return yes == 1;
}

// One exchange on the session: the whole message out, the reply in (at most kMultiBuf bytes
// kept; the rest of a longer reply is read and dropped). 0, 59 or 121.
unsigned sndrcv(int net, int fd, Smb &m, std::vector<unsigned char> &reply) {
    m.finish();
    for (;;) {
        int r = nb_send(net, fd, (char *)m.b.data(), (int)m.b.size(), 0);
        if (r >= 0)
            break;
        if (errno != EINTR)
            return kNetFail;
    }
    int wait = Ini_int_value(INI_NETMSGWAIT);
    reply.assign(kMultiBuf, 0);
    size_t got = 0;
    for (int more = 1; more;) {
        struct pollfd p = {fd, POLLIN, 0};
        int pr = poll(&p, 1, wait < 0 ? -1 : wait * 1000);
        if (pr <= 0) {
            if (pr < 0 && errno == EINTR)
                continue;
            return kTimeout;
        }
        char drop[512];
        char *into = got < reply.size() ? (char *)reply.data() + got : drop;
        int room = got < reply.size() ? (int)(reply.size() - got) : (int)sizeof drop;
        more = 0;
        int r = nb_recv(net, fd, into, room, &more);
        if (r < 0) {
            if (errno == EINTR) {
                more = 1;
                continue;
            }
            return kNetFail;
        }
        if (r == 0 && !more && got == 0)
            return kNetFail;
        if (into != drop)
            got += (size_t)r;
    }
    reply.resize(got);
    if (got <= 34 || reply[0] != 0xFF || memcmp(&reply[1], "SMB", 3) != 0)
        return kNetFail;
    return 0;
}

// The reply's error code: 0 and the codes 84 to 86 count as success.
bool checkerr(const std::vector<unsigned char> &reply) {
    unsigned code = get16(&reply[7]);
    return code == 0 || code == 84 || code == 85 || code == 86;
}

bool exchange(int net, int fd, Smb &m, std::vector<unsigned char> &reply) {
    return sndrcv(net, fd, m, reply) == 0 && checkerr(reply);
}

bool send_multimsg(int net, int fd, const char *from, const char *to, const char *text, size_t n) {
    std::vector<unsigned char> reply;
    Smb start(kStart);
    start.bytes0();
    start.name(from);
    start.name(to);
    if (!exchange(net, fd, start, reply))
        return false;
    unsigned gid = get16(&reply[33]);
    for (size_t off = 0; off < n;) {
        size_t k = n - off < kBlockText ? n - off : kBlockText;
        Smb block(kText);
        block.bytes1(gid);
        block.text(text + off, k);
        if (!exchange(net, fd, block, reply))
            return false;
        off += k;
    }
    Smb end(kEnd);
    end.bytes1(gid);
    return exchange(net, fd, end, reply);
}

// The server name behind "\\" names this server.
bool is_own_server(const char *server) {
    const char *own = getozkname();
    const char *name = strlen(server) >= 2 ? server + 2 : "";
    return own && strcmpi(name, own) == 0;
}

} // namespace

extern "C" unsigned NetMessageBufferSend(const char *server, const char *recipient,
                                         const char *text, unsigned length) {
    if (!recipient || !recipient[0])
        return kBadComputer;
    // A name is at most 15 characters, 16 with the final "*" of a domain.
    size_t rlen = strlen(recipient);
    if (rlen > 16 || (rlen == 16 && recipient[15] != '*'))
        return kBadComputer;
    std::string to(recipient);
    strupper(&to[0]);

    if (server && server[0] && !is_own_server(server))
        return NetRemoteApi(35, "zsT", "K", nullptr, 0, 0, server, to.c_str(), text, length);

    size_t tlen = text ? strnlen(text, length) : 0;
    std::vector<char> buf(2 * tlen + 2, 0);
    if (tlen)
        memcpy(buf.data(), text, tlen);
    std::vector<char> out(2 * tlen + 2, 0);
    UnixRedirExportDownLevelString(buf.data(), out.data());
    // The Western build converts in place and leaves the output alone.
    const char *msg = out[0] ? out.data() : buf.data();
    size_t n = strlen(msg);

    const char *from = getozkname();
    if (!from)
        from = "";
    unsigned rc = 0;
    if (to == "*") {
        if (n > kBlockText) {
            n = kBlockText;
            rc = kTextCut;
        }
        Smb m(kBroadcast);
        m.bytes0();
        m.name(from);
        m.name(to.c_str());
        m.text(msg, n);
        m.finish();
        Datagram_broadcast((const char *)m.b.data(), (int)m.b.size());
        return rc;
    }
    if (to.back() == '*') {
        to.pop_back();
        if (to == "*")
            return kNoRecipient;
        if (n > kBlockText) {
            n = kBlockText;
            rc = kTextCut;
        }
        std::string dm(from);
        dm.push_back(0);
        dm += to;
        dm.push_back(0);
        dm.append(msg, n);
        dm.push_back(0);
        std::string slot = "\\\\" + to + "\\MAILSLOT\\MESSNGR";
        DosWriteMailslot(slot.c_str(), dm.data(), (uint16_t)dm.size(), 5, 2, 0);
        return rc;
    }

    int net = -1;
    int fd = msgforward() ? callstation(to.c_str(), 0x05, nullptr, &net) : -1;
    if (fd < 0)
        fd = callstation(to.c_str(), 0x03, nullptr, &net);
    if (fd < 0)
        return kNoRecipient;
    bool ok;
    if (n <= kBlockText) {
        Smb m(kSingle);
        m.bytes0();
        m.name(from);
        m.name(to.c_str());
        m.text(msg, n);
        std::vector<unsigned char> reply;
        ok = exchange(net, fd, m, reply);
    } else
        ok = send_multimsg(net, fd, from, to.c_str(), msg, n);
    nb_close(net, fd);
    return ok ? 0 : kNotDelivered;
}
