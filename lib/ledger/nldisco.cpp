// Finding a domain's controllers: the primary query (opcode 7) to the domain's 0x1B name and
// the SAM logon request (opcode 18) to its 0x1C name, sent on the discovery transport and
// answered on a reply mailslot of the caller's own, three rounds of one second each; the
// answers of controllers (19-21) seen elsewhere refresh a five-minute cache that getdc2 answers
// from. Every received frame is untrusted: lengths, NUL-terminated names within the frame, the
// domain it names and the answering name as a computer name are checked before use.
#include <poll.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kCacheSeconds = 300;
constexpr int kRounds = 3;
constexpr int kRoundMs = 1000;
constexpr uint32_t kMaxFrame = 896;

std::mutex lock_;
NL_DISCO_TRANSPORT transport;
struct Cached {
    std::string name;
    time_t at;
};
std::map<std::string, Cached> cache; // upper-case domain -> controller

void put16(std::vector<uint8_t> &f, uint16_t v) {
    f.push_back((uint8_t)v);
    f.push_back((uint8_t)(v >> 8));
}
void put32(std::vector<uint8_t> &f, uint32_t v) {
    put16(f, (uint16_t)v);
    put16(f, (uint16_t)(v >> 16));
}
void ascii(std::vector<uint8_t> &f, const std::string &s) {
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(0);
}
// Names are plain ASCII here: each character one UTF-16 unit.
void unicode(std::vector<uint8_t> &f, const std::string &s) {
    for (char c : s)
        put16(f, (uint8_t)c);
    put16(f, 0);
}
void pad_even(std::vector<uint8_t> &f) {
    if (f.size() & 1)
        f.push_back(0);
}
void tokens(std::vector<uint8_t> &f) {
    put32(f, 1); // NT version 1
    put32(f, 0xFFFFFFFFu);
}

// A reader of a received frame: every field within the length, names NUL-terminated in it.
struct Reader {
    const uint8_t *p;
    uint32_t n, at = 0;
    bool ok = true;
    Reader(const uint8_t *b, uint32_t len) : p(b), n(len) {}
    uint16_t u16() {
        if (at + 2 > n) {
            ok = false;
            return 0;
        }
        uint16_t v = (uint16_t)(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    }
    std::string asc(uint32_t max) {
        uint32_t i = at;
        while (i < n && p[i])
            i++;
        if (i >= n || i - at > max) {
            ok = false;
            return std::string();
        }
        std::string s((const char *)p + at, i - at);
        at = i + 1;
        return s;
    }
    // A UTF-16 name of printable ASCII characters, at most max of them.
    std::string uni(uint32_t max) {
        std::string s;
        for (;;) {
            uint16_t c = u16();
            if (!ok)
                return std::string();
            if (c == 0)
                return s;
            if (c < 0x20 || c > 0x7E || s.size() >= max) {
                ok = false;
                return std::string();
            }
            s.push_back((char)c);
        }
    }
    void even() {
        if (at & 1)
            at++;
    }
};

bool same_domain(const std::string &a, const MBSCHAR_STRING &b) {
    if (!b.Buffer || b.Length == 0)
        return false;
    return upper(a.data(), (uint32_t)a.size()) == upper(b.Buffer, b.Length);
}

// The answering controller's name, upper-cased; empty when it is no computer name.
std::string computer(const std::string &name) {
    char out[16];
    if (nl_computer_name(name.c_str(), out) != 0)
        return std::string();
    return std::string(out, strnlen(out, 16));
}

std::string own_name() {
    const char *n = Ini_str_value(INI_LISTENNAME);
    return n ? upper(n, (uint32_t)strnlen(n, 15)) : std::string();
}

} // namespace

// A SAM logon response (19-21) after NetpLogonGetMessageVersion said 2: the opcode, the
// controller's name (without the "\\") and the domain. False for anything else.
bool nl_parse_sam_response(const uint8_t *frame, uint32_t length, uint16_t *opcode,
                           std::string *controller, std::string *domain) {
    Reader r(frame, length);
    uint16_t op = r.u16();
    if (!r.ok || op < 19 || op > 21)
        return false;
    std::string unc = r.uni(17), user = r.uni(21), dom = r.uni(15);
    if (!r.ok || unc.size() < 3 || unc.compare(0, 2, "\\\\") != 0 || dom.empty())
        return false;
    std::string name = computer(unc.substr(2));
    if (name.empty())
        return false;
    *opcode = op;
    *controller = name;
    *domain = dom;
    return true;
}

// A primary response (12), NT form, after the version tokens were taken off.
bool nl_parse_primary_response(const uint8_t *frame, uint32_t length, std::string *primary,
                               std::string *domain) {
    Reader r(frame, length);
    if (r.u16() != 12 || !r.ok)
        return false;
    std::string a = r.asc(15);
    if (!r.ok)
        return false;
    r.even();
    std::string u = r.uni(15), d = r.uni(15);
    if (!r.ok || d.empty())
        return false;
    std::string name = computer(u.empty() ? a : u);
    if (name.empty())
        return false;
    *primary = name;
    *domain = d;
    return true;
}

std::vector<uint8_t> nl_primary_query(const std::string &me, const std::string &reply) {
    std::vector<uint8_t> f;
    put16(f, 7);
    ascii(f, me);
    ascii(f, reply);
    pad_even(f);
    unicode(f, me);
    tokens(f);
    return f;
}

std::vector<uint8_t> nl_sam_request(const std::string &me, const std::string &account,
                                    const std::string &reply, PSID sid) {
    std::vector<uint8_t> f;
    put16(f, 18);
    put16(f, 0);
    unicode(f, me);
    unicode(f, account);
    ascii(f, reply);
    put32(f, USER_NORMAL_ACCOUNT | USER_WORKSTATION_TRUST_ACCOUNT | USER_SERVER_TRUST_ACCOUNT);
    uint32_t len = sid && valid_sid(sid) ? 8 + 4 * static_cast<const uint8_t *>(sid)[1] : 0;
    put32(f, len);
    if (len) {
        while (f.size() & 3)
            f.push_back(0);
        const uint8_t *s = static_cast<const uint8_t *>(sid);
        f.insert(f.end(), s, s + len);
    }
    tokens(f);
    return f;
}

void nl_forget_controllers() {
    std::lock_guard<std::mutex> g(lock_);
    cache.clear();
}

namespace {

// Sends the frame to each name of the rounds and waits for an answer that done() accepts.
bool ask(const NL_DISCO_TRANSPORT &t, const std::string &domain, const uint8_t *suffixes, int count,
         const std::vector<uint8_t> &frame, int fd,
         const std::function<bool(const uint8_t *, uint32_t)> &done) {
    uint8_t buf[kMaxFrame];
    for (int round = 0; round < kRounds; round++) {
        for (int i = 0; i < count; i++)
            t.Send(domain.c_str(), suffixes[i], frame.data(), (uint32_t)frame.size());
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent =
                (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= kRoundMs)
                break;
            // A caller that can yield waits through the hook, so its process serves others.
            int r = nl_hook_wait(fd, (uint32_t)(kRoundMs - spent));
            if (r < 0) {
                struct pollfd p = {fd, POLLIN, 0};
                r = poll(&p, 1, (int)(kRoundMs - spent));
            }
            if (r <= 0)
                continue;
            uint32_t len = 0;
            if (t.Read(fd, buf, sizeof buf, &len) != 0 || len > sizeof buf)
                continue;
            if (done(buf, len))
                return true;
        }
    }
    return false;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

void NlSetDiscoveryTransport(const NL_DISCO_TRANSPORT *t) {
    std::lock_guard<std::mutex> g(lock_);
    if (t)
        transport = *t;
    else
        memset(&transport, 0, sizeof transport);
}

uint32_t NlDcDiscoveryHandler(const void *frame, uint32_t length, uint32_t version) {
    if (!frame || version != 2 || length < 2 || length > kMaxFrame)
        return 0;
    uint16_t op = 0;
    std::string name, domain;
    uint32_t n = length;
    if (NetpLogonGetMessageVersion(frame, &n) != 2 ||
        !nl_parse_sam_response(static_cast<const uint8_t *>(frame), n, &op, &name, &domain))
        return 0;
    // Only the primary domain's controllers are of interest; another domain's answer is ignored.
    if (!same_domain(domain, PolicynameDomainName))
        return 0;
    std::lock_guard<std::mutex> g(lock_);
    cache[upper(domain.data(), (uint32_t)domain.size())] = Cached{name, time(nullptr)};
    return 1;
}

NTSTATUS getdc(const char *domain, char name[16], uint32_t flag, uint32_t *kind) {
    if (!domain || !name || strnlen(domain, 16) == 0 || strnlen(domain, 16) > 15)
        return kInvalidParameter;
    memset(name, 0, 16);
    if (kind)
        *kind = 0;
    NL_DISCO_TRANSPORT t;
    {
        std::lock_guard<std::mutex> g(lock_);
        t = transport;
    }
    if (!t.OpenReply || !t.Send || !t.Read || !t.CloseReply)
        return kNoLogonServers;
    char reply[64] = {};
    int fd = -1;
    if (t.OpenReply(reply, &fd) != 0)
        return kNoLogonServers;
    reply[sizeof reply - 1] = 0;
    std::string dom(domain), found;
    std::vector<uint8_t> q = nl_primary_query(own_name(), reply);
    const uint8_t suffixes[3] = {0x1B, 0x1C, 0x00};
    bool got = ask(t, dom, suffixes, flag == 1 ? 3 : 1, q, fd, [&](const uint8_t *b, uint32_t n) {
        std::string d;
        return NetpLogonGetMessageVersion(b, &n) == 2 &&
               nl_parse_primary_response(b, n, &found, &d) &&
               upper(d.data(), (uint32_t)d.size()) == upper(dom.data(), (uint32_t)dom.size());
    });
    t.CloseReply(fd);
    if (!got)
        return kNoLogonServers;
    memcpy(name, found.data(), found.size());
    if (kind)
        *kind = 2;
    return 0;
}

NTSTATUS getdc2(const NL_GETDC_REQUEST *request, char answer[18], uint32_t flags) {
    (void)flags;
    if (!request || !answer || request->Type != 2 || !request->Domain || !request->Account ||
        strnlen(request->Domain, 16) == 0 || strnlen(request->Domain, 16) > 15 ||
        strnlen(request->Account, 21) > 20)
        return kInvalidParameter;
    memset(answer, 0, 18);
    std::string dom = upper(request->Domain, (uint32_t)strlen(request->Domain));
    NL_DISCO_TRANSPORT t;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = cache.find(dom);
        if (it != cache.end() && time(nullptr) - it->second.at < (time_t)kCacheSeconds) {
            std::string a = "\\\\" + it->second.name;
            memcpy(answer, a.data(), a.size());
            return 0;
        }
        t = transport;
    }
    if (!t.OpenReply || !t.Send || !t.Read || !t.CloseReply)
        return kNoLogonServers;
    char reply[64] = {};
    int fd = -1;
    if (t.OpenReply(reply, &fd) != 0)
        return kNoLogonServers;
    reply[sizeof reply - 1] = 0;
    std::vector<uint8_t> q = nl_sam_request(own_name(), request->Account, reply, request->Sid);
    const uint8_t suffix = 0x1C;
    uint16_t op = 0;
    std::string found;
    bool got = ask(t, dom, &suffix, 1, q, fd, [&](const uint8_t *b, uint32_t n) {
        std::string d;
        return NetpLogonGetMessageVersion(b, &n) == 2 &&
               nl_parse_sam_response(b, n, &op, &found, &d) &&
               upper(d.data(), (uint32_t)d.size()) == dom;
    });
    t.CloseReply(fd);
    if (!got || op != 19)
        return kNoLogonServers;
    {
        std::lock_guard<std::mutex> g(lock_);
        cache[dom] = Cached{found, time(nullptr)};
    }
    std::string a = "\\\\" + found;
    memcpy(answer, a.data(), a.size());
    return 0;
}

} // extern "C"
