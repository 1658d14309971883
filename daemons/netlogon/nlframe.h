// The logon mailslot frames of ozk.dmn: the layout of every frame it reads or writes on
// \MAILSLOT\NET\NETLOGON and \MAILSLOT\NET\NTLOGON, the builders and the parsers. A parser takes
// a received frame whose version tokens are already off (NetpLogonGetMessageVersion) and checks
// every field against the message: each ASCII and Unicode string ends inside it before it is
// converted, pad-to-even counts from the frame's first byte, a SID is at most 68 bytes, equal to
// 8 + 4 x its count and inside the message. All integers are little-endian.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace nlf {

// Opcodes: the first 16-bit word of a frame.
enum : uint16_t {
    kLogonRequest = 0,  // LAN Manager logon request
    kCentralQuery = 2,  // central initialisation query
    kDistQuery = 3,     // distributed initialisation query
    kInitAnswer = 4,    // answer to 2 and 3
    kLmLogonOk = 6,     // LAN Manager 2.0 logon response: success
    kPrimaryQuery = 7,  // primary query
    kPrimaryStart = 8,  // primary start-up announcement
    kPrimaryFailed = 9, // primary failure announcement
    kChangeAnnounce = 10,
    kNoUser = 11,
    kPrimaryResponse = 12,
    kRelogon = 13,
    kWkstaInfo = 14,
    kLmPaused = 15,
    kLmUnknown = 16,
    kSamLogon = 18,
    kSamOk = 19,
    kSamPaused = 20,
    kSamUnknown = 21,
    kUserList = 22,
    kRelay = 100,
    kCtlStart = 102,
    kCtlStop = 103,
    kCtlPause = 104,
    kCtlContinue = 105,
    kCtlFullSync = 106,
    kCtlPartial = 107,
    kCtlAnnounce = 108,
};

// Received frames of 2 to 274 bytes are processed (with the network byte of 0 and 18).
constexpr uint32_t kMinFrame = 2;
constexpr uint32_t kMaxFrame = 274;
// The mailslots' sizes.
constexpr uint16_t kSlotMsgSize = 896;
constexpr uint16_t kSlotSize = 14336;
// Networks a routed request may name.
constexpr uint8_t kMaxNetwork = 5;
constexpr uint32_t kMaxSid = 68;
// The user-name field of a logon request: 23 bytes and the terminator.
constexpr uint32_t kUserField = 24;

// A frame being built.
class Writer {
public:
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const void *p, uint32_t n);
    void ascii(const std::string &s);
    // The text in the server code set as UTF-16 with its terminator; at most max_bytes of
    // UTF-16 before the terminator (0: no limit), cut at a whole unit. False when it does not
    // convert (nothing written).
    bool unicode(const std::string &s, uint32_t max_bytes = 0);
    void pad_even();
    void align4();
    // NT version 1 and the two version tokens 0xFFFF 0xFFFF.
    void nt_tokens();
    const std::vector<uint8_t> &data() const { return b_; }
    uint32_t size() const { return (uint32_t)b_.size(); }

private:
    std::vector<uint8_t> b_;
};

// A received frame being read: any field that does not lie inside it clears ok and reads as
// empty.
class Reader {
public:
    Reader(const uint8_t *p, uint32_t n) : p_(p), n_(n) {}
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // An ASCII string terminated inside the message.
    std::string ascii();
    // A UTF-16 string terminated inside the message, converted to the server code set.
    std::string unicode();
    void pad_even();
    void align4();
    void skip(uint32_t n);
    bool ok() const { return ok_; }
    uint32_t at() const { return at_; }
    uint32_t left() const { return at_ <= n_ ? n_ - at_ : 0; }
    void fail() { ok_ = false; }

private:
    const uint8_t *p_;
    uint32_t n_, at_ = 0;
    bool ok_ = true;
};

// A SID's size when it is a valid SID (revision 1, at most 15 sub-authorities) held inside n
// bytes at p; 0 otherwise.
uint32_t sid_size(const uint8_t *p, uint32_t n);

// ---- Frames received ----------------------------------------------------------------------

// 0: LAN Manager logon request. The user name is as the client sent it (DOS code page).
struct LmLogonRequest {
    std::string computer, user, mailslot;
    uint16_t count_value = 0; // the request-count byte and the byte after it, 0 when absent
};
bool parse_lm_logon(const uint8_t *f, uint32_t n, LmLogonRequest *out);

// 18: SAM logon request.
struct SamLogonRequest {
    uint16_t request_count = 0;
    std::string computer, user, mailslot;
    uint32_t allowable = 0;
    uint32_t sid_field = 0;   // the SID size field
    std::vector<uint8_t> sid; // empty when the size field is 0
};
bool parse_sam_logon(const uint8_t *f, uint32_t n, SamLogonRequest *out);

// 7: primary query; the Unicode name only when it fits.
struct PrimaryQuery {
    std::string computer, mailslot, unicode_computer;
};
bool parse_primary_query(const uint8_t *f, uint32_t n, PrimaryQuery *out);

// 8: primary start-up announcement; the domain only when more than 8 bytes follow the Unicode
// primary name.
struct PrimaryStart {
    std::string primary, unicode_primary, domain;
};
bool parse_primary_start(const uint8_t *f, uint32_t n, PrimaryStart *out);

// 12: primary response; NT form when the Unicode part fits, else the ASCII name alone.
struct PrimaryResponse {
    std::string primary, unicode_primary, domain;
    bool nt = false;
};
bool parse_primary_response(const uint8_t *f, uint32_t n, PrimaryResponse *out);

// 10: account-database change announcement.
struct DbEntry {
    uint32_t index = 0;
    uint64_t serial = 0;
    uint64_t creation = 0; // NT time
};
struct ChangeAnnounce {
    uint32_t serial_low = 0, date = 0, pulse = 0, random = 0;
    std::string primary, domain, unicode_primary, unicode_domain;
    uint32_t db_count = 0;
    std::vector<DbEntry> dbs; // the three entries
    uint32_t sid_field = 0;
    std::vector<uint8_t> sid;
};
// The ASCII header (serials, names) alone: what a backup checks before anything else.
bool parse_change_header(const uint8_t *f, uint32_t n, ChangeAnnounce *out);
// The whole frame; false also when it holds fewer than three database entries.
bool parse_change_announce(const uint8_t *f, uint32_t n, ChangeAnnounce *out);

// 13 and 14.
struct UserTouch {
    std::string computer, user, domain;
};
bool parse_user_touch(const uint8_t *f, uint32_t n, UserTouch *out);

// 22: the users up to the first entry that does not lie inside the message.
struct UserList {
    uint16_t count = 0;
    std::string computer, domain;
    std::vector<std::string> users;
};
bool parse_user_list(const uint8_t *f, uint32_t n, UserList *out);

// ---- Frames sent --------------------------------------------------------------------------

// 6, 15, 16: "\\" + server, then 0xFFFF.
std::vector<uint8_t> lm_logon_response(uint16_t opcode, const std::string &server);
// 19, 20, 21: Unicode "\\" + server, user, domain (limits of 32, 42 and 32 bytes of UTF-16 for
// the server name, the user name and the domain), NT version 1 and tokens. Empty when a name
// does not convert.
std::vector<uint8_t> sam_logon_response(uint16_t opcode, const std::string &server,
                                        const std::string &user, const std::string &domain);
// 7 with the reply mailslot.
std::vector<uint8_t> primary_query(const std::string &computer, const std::string &mailslot);
// 12, NT form and LAN Manager form.
std::vector<uint8_t> primary_response_nt(const std::string &primary, const std::string &domain);
std::vector<uint8_t> primary_response_lm(const std::string &primary);
// 8.
std::vector<uint8_t> primary_start(const std::string &primary, const std::string &domain);
// 10; sid is the account domain SID.
std::vector<uint8_t> change_announce(const ChangeAnnounce &a, const std::vector<uint8_t> &sid);
// 100: the relay request to the own \MAILSLOT\LANMAN; 82 + the name + its terminator bytes.
std::vector<uint8_t> relay_request(const std::string &domain, uint32_t relogon_ms,
                                   const std::string &server);

// NT time (100 ns since 1601) and seconds since 1970.
uint64_t nt_time(uint32_t seconds);
uint32_t unix_seconds(uint64_t nt);

} // namespace nlf
