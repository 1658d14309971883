// The logon mailslot frames: builders and bounded parsers (see nlframe.h).
#include "nlframe.h"

#include "codeset/qvulang.h"

#include <string.h>

namespace nlf {

void Writer::u16(uint16_t v) {
    b_.push_back((uint8_t)v);
    b_.push_back((uint8_t)(v >> 8));
}

void Writer::u32(uint32_t v) {
    u16((uint16_t)v);
    u16((uint16_t)(v >> 16));
}

void Writer::u64(uint64_t v) {
    u32((uint32_t)v);
    u32((uint32_t)(v >> 32));
}

void Writer::bytes(const void *p, uint32_t n) {
    const uint8_t *s = static_cast<const uint8_t *>(p);
    b_.insert(b_.end(), s, s + n);
}

void Writer::ascii(const std::string &s) {
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
}

bool Writer::unicode(const std::string &s, uint32_t max_bytes) {
    std::vector<uint16_t> u(2 * s.size() + 2);
    uint32_t out = 0;
    if (!s.empty() && NtFixedMbsBufferToUnicodeBuffer(s.data(), (uint32_t)s.size(), u.data(),
                                                      (uint32_t)(u.size() * 2), &out, 0) != 0)
        return false;
    uint32_t units = out / 2;
    if (max_bytes != 0 && units > max_bytes / 2)
        units = max_bytes / 2;
    for (uint32_t i = 0; i < units; i++)
        u16(u[i]);
    u16(0);
    return true;
}

void Writer::pad_even() {
    if (b_.size() & 1)
        b_.push_back(0);
}

void Writer::align4() {
    while (b_.size() & 3)
        b_.push_back(0);
}

void Writer::nt_tokens() {
    u32(1);
    u16(0xFFFF);
    u16(0xFFFF);
}

uint16_t Reader::u16() {
    if (!ok_ || n_ - at_ < 2 || at_ > n_) {
        ok_ = false;
        return 0;
    }
    uint16_t v = (uint16_t)(p_[at_] | p_[at_ + 1] << 8);
    at_ += 2;
    return v;
}

uint32_t Reader::u32() {
    uint32_t lo = u16();
    uint32_t hi = u16();
    return ok_ ? lo | hi << 16 : 0;
}

uint64_t Reader::u64() {
    uint64_t lo = u32();
    uint64_t hi = u32();
    return ok_ ? lo | hi << 32 : 0;
}

std::string Reader::ascii() {
    if (!ok_ || at_ >= n_) {
        ok_ = false;
        return std::string();
    }
    const void *nul = memchr(p_ + at_, 0, n_ - at_);
    if (nul == nullptr) {
        ok_ = false;
        return std::string();
    }
    uint32_t len = (uint32_t)(static_cast<const uint8_t *>(nul) - (p_ + at_));
    std::string s((const char *)p_ + at_, len);
    at_ += len + 1;
    return s;
}

std::string Reader::unicode() {
    if (!ok_)
        return std::string();
    // The terminator must lie inside the message before anything is converted.
    std::vector<uint16_t> u;
    for (uint32_t i = at_;; i += 2) {
        if (i > n_ || n_ - i < 2) {
            ok_ = false;
            return std::string();
        }
        uint16_t c = (uint16_t)(p_[i] | p_[i + 1] << 8);
        if (c == 0)
            break;
        u.push_back(c);
    }
    at_ += (uint32_t)(u.size() * 2 + 2);
    if (u.empty())
        return std::string();
    std::string s(u.size() * 3 + 1, '\0');
    uint32_t out = 0;
    if (NtFixedUnicodeBufferToMbsBuffer(u.data(), (uint32_t)(u.size() * 2), s.data(),
                                        (uint32_t)s.size(), &out, 0) != 0) {
        ok_ = false;
        return std::string();
    }
    s.resize(out);
    return s;
}

void Reader::pad_even() {
    if (at_ & 1)
        skip(1);
}

void Reader::align4() {
    while (ok_ && (at_ & 3))
        skip(1);
}

void Reader::skip(uint32_t n) {
    if (!ok_ || at_ > n_ || n_ - at_ < n) {
        ok_ = false;
        return;
    }
    at_ += n;
}

uint32_t sid_size(const uint8_t *p, uint32_t n) {
    if (n < 8 || p[0] != 1 || p[1] > 15)
        return 0;
    uint32_t size = 8 + 4 * (uint32_t)p[1];
    return size <= n ? size : 0;
}

namespace {

// A SID size field then the SID at the next 4-aligned offset: the field at most 68, equal to
// 8 + 4 x the count and the SID inside the message.
bool read_sid(Reader &r, const uint8_t *f, uint32_t *field, std::vector<uint8_t> *sid) {
    *field = r.u32();
    if (!r.ok() || *field > kMaxSid)
        return false;
    if (*field == 0)
        return true;
    r.align4();
    if (!r.ok() || r.left() < *field)
        return false;
    const uint8_t *s = f + r.at();
    if (sid_size(s, *field) != *field)
        return false;
    sid->assign(s, s + *field);
    r.skip(*field);
    return r.ok();
}

} // namespace

bool parse_lm_logon(const uint8_t *f, uint32_t n, LmLogonRequest *out) {
    Reader r(f, n);
    if (r.u16() != kLogonRequest)
        return false;
    out->computer = r.ascii();
    out->user = r.ascii();
    out->mailslot = r.ascii();
    if (!r.ok())
        return false;
    out->count_value = 0;
    if (r.left() >= 2)
        out->count_value = r.u16();
    return true;
}

bool parse_sam_logon(const uint8_t *f, uint32_t n, SamLogonRequest *out) {
    Reader r(f, n);
    if (r.u16() != kSamLogon)
        return false;
    out->request_count = r.u16();
    out->computer = r.unicode();
    out->user = r.unicode();
    out->mailslot = r.ascii();
    out->allowable = r.u32();
    out->sid.clear();
    return r.ok() && read_sid(r, f, &out->sid_field, &out->sid);
}

bool parse_primary_query(const uint8_t *f, uint32_t n, PrimaryQuery *out) {
    Reader r(f, n);
    if (r.u16() != kPrimaryQuery)
        return false;
    out->computer = r.ascii();
    out->mailslot = r.ascii();
    if (!r.ok())
        return false;
    out->unicode_computer.clear();
    Reader u = r;
    u.pad_even();
    std::string name = u.unicode();
    if (u.ok())
        out->unicode_computer = name;
    return true;
}

bool parse_primary_start(const uint8_t *f, uint32_t n, PrimaryStart *out) {
    Reader r(f, n);
    if (r.u16() != kPrimaryStart)
        return false;
    out->primary = r.ascii();
    r.pad_even();
    out->unicode_primary = r.unicode();
    if (!r.ok())
        return false;
    out->domain.clear();
    if (r.left() > 8) {
        out->domain = r.unicode();
        if (!r.ok())
            return false;
    }
    return true;
}

bool parse_primary_response(const uint8_t *f, uint32_t n, PrimaryResponse *out) {
    Reader r(f, n);
    if (r.u16() != kPrimaryResponse)
        return false;
    out->primary = r.ascii();
    if (!r.ok())
        return false;
    out->nt = false;
    out->unicode_primary.clear();
    out->domain.clear();
    Reader u = r;
    u.pad_even();
    std::string up = u.unicode();
    std::string dom = u.unicode();
    if (u.ok()) {
        out->nt = true;
        out->unicode_primary = up;
        out->domain = dom;
    }
    return true;
}

namespace {

// Opcode, the four words and the two ASCII names.
bool change_header(Reader &r, ChangeAnnounce *out) {
    if (r.u16() != kChangeAnnounce)
        return false;
    out->serial_low = r.u32();
    out->date = r.u32();
    out->pulse = r.u32();
    out->random = r.u32();
    out->primary = r.ascii();
    out->domain = r.ascii();
    return r.ok();
}

} // namespace

bool parse_change_header(const uint8_t *f, uint32_t n, ChangeAnnounce *out) {
    Reader r(f, n);
    return change_header(r, out);
}

bool parse_change_announce(const uint8_t *f, uint32_t n, ChangeAnnounce *out) {
    Reader r(f, n);
    if (!change_header(r, out))
        return false;
    r.pad_even();
    out->unicode_primary = r.unicode();
    out->unicode_domain = r.unicode();
    out->db_count = r.u32();
    if (!r.ok() || out->db_count < 3)
        return false;
    out->dbs.clear();
    for (int i = 0; i < 3; i++) {
        DbEntry e;
        e.index = r.u32();
        e.serial = r.u64();
        e.creation = r.u64();
        out->dbs.push_back(e);
    }
    // Entries past the three this server keeps are skipped.
    for (uint32_t i = 3; i < out->db_count && r.ok(); i++)
        r.skip(20);
    out->sid.clear();
    return r.ok() && read_sid(r, f, &out->sid_field, &out->sid);
}

bool parse_user_touch(const uint8_t *f, uint32_t n, UserTouch *out) {
    Reader r(f, n);
    uint16_t op = r.u16();
    if (op != kRelogon && op != kWkstaInfo)
        return false;
    r.skip(4);
    out->computer = r.ascii();
    out->user = r.ascii();
    out->domain = r.ascii();
    return r.ok();
}

bool parse_user_list(const uint8_t *f, uint32_t n, UserList *out) {
    Reader r(f, n);
    if (r.u16() != kUserList)
        return false;
    out->count = r.u16();
    out->computer = r.unicode();
    out->domain = r.unicode();
    if (!r.ok())
        return false;
    out->users.clear();
    for (uint32_t i = 0; i < out->count; i++) {
        r.skip(8);
        std::string u = r.unicode();
        if (!r.ok())
            break;
        out->users.push_back(u);
    }
    return true;
}

std::vector<uint8_t> lm_logon_response(uint16_t opcode, const std::string &server) {
    Writer w;
    w.u16(opcode);
    w.ascii("\\\\" + server);
    w.u16(0xFFFF);
    return w.data();
}

std::vector<uint8_t> sam_logon_response(uint16_t opcode, const std::string &server,
                                        const std::string &user, const std::string &domain) {
    Writer w;
    w.u16(opcode);
    // The server name is limited to 32 bytes of UTF-16 after the "\\".
    w.u16('\\');
    w.u16('\\');
    if (!w.unicode(server, 32) || !w.unicode(user, 42) || !w.unicode(domain, 32))
        return {};
    w.nt_tokens();
    return w.data();
}

std::vector<uint8_t> primary_query(const std::string &computer, const std::string &mailslot) {
    Writer w;
    w.u16(kPrimaryQuery);
    w.ascii(computer);
    w.ascii(mailslot);
    w.pad_even();
    if (!w.unicode(computer))
        return {};
    w.nt_tokens();
    return w.data();
}

std::vector<uint8_t> primary_response_nt(const std::string &primary, const std::string &domain) {
    Writer w;
    w.u16(kPrimaryResponse);
    w.ascii(primary);
    w.pad_even();
    if (!w.unicode(primary) || !w.unicode(domain))
        return {};
    w.nt_tokens();
    return w.data();
}

std::vector<uint8_t> primary_response_lm(const std::string &primary) {
    Writer w;
    w.u16(kPrimaryResponse);
    w.ascii(primary);
    return w.data();
}

std::vector<uint8_t> primary_start(const std::string &primary, const std::string &domain) {
    Writer w;
    w.u16(kPrimaryStart);
    w.ascii(primary);
    w.pad_even();
    if (!w.unicode(primary) || !w.unicode(domain))
        return {};
    w.nt_tokens();
    return w.data();
}

std::vector<uint8_t> change_announce(const ChangeAnnounce &a, const std::vector<uint8_t> &sid) {
    Writer w;
    w.u16(kChangeAnnounce);
    w.u32(a.serial_low);
    w.u32(a.date);
    w.u32(a.pulse);
    w.u32(a.random);
    w.ascii(a.primary);
    w.ascii(a.domain);
    w.pad_even();
    if (!w.unicode(a.primary) || !w.unicode(a.domain))
        return {};
    w.u32((uint32_t)a.dbs.size());
    for (const DbEntry &e : a.dbs) {
        w.u32(e.index);
        w.u64(e.serial);
        w.u64(e.creation);
    }
    w.u32((uint32_t)sid.size());
    w.align4();
    w.bytes(sid.data(), (uint32_t)sid.size());
    w.nt_tokens();
    return w.data();
}

std::vector<uint8_t> relay_request(const std::string &domain, uint32_t relogon_ms,
                                   const std::string &server) {
    Writer w;
    w.u16(kRelay);
    // The target mailslot in a NUL-padded field that ends at offset 37 (cut to fit it).
    std::string target = "\\\\" + domain + "\\MAILSLOT\\LANMAN";
    if (target.size() > 34)
        target.resize(34);
    w.ascii(target);
    std::vector<uint8_t> f = w.data();
    f.resize(37, 0);
    Writer d;
    d.u16(4);
    d.u32(relogon_ms);
    d.u32(1);
    d.ascii("\\MAILSLOT\\NET\\NETLOGON");
    d.ascii("\\\\" + server);
    d.nt_tokens();
    f.insert(f.end(), d.data().begin(), d.data().end());
    return f;
}

uint64_t nt_time(uint32_t seconds) {
    return ((uint64_t)seconds + 11644473600ull) * 10000000ull;
}

uint32_t unix_seconds(uint64_t nt) {
    uint64_t s = nt / 10000000ull;
    return s < 11644473600ull ? 0 : (uint32_t)(s - 11644473600ull);
}

} // namespace nlf
