// The LOGON task's work on one received message: the length and network-byte checks, the
// service filter, the version, the dispatch on the opcode and the reply; the logon request
// handler of opcodes 0 and 18.
#include "dmn.h"

#include "nlframe.h"

#include "codeset/qvulang.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <string.h>
#include <strings.h>

namespace {

bool same(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

uint32_t shm32(uint32_t off) {
    return Scnts != nullptr ? shm_get32(Scnts + off) : 0;
}

// The account-type bits of the account-control word.
constexpr uint32_t kAccountTypes = 0x1D8;
constexpr uint32_t kDisabled = 0x1;
constexpr NTSTATUS kNoSuchUser = 0xC0000064;

void foreign_sid(const std::string &computer) {
    std::vector<std::string> ins = {computer, dmn.server, dmn.domain};
    dmn_calls.alert(kMsgForeignLogon, ins);
    dmn_calls.event(kMsgForeignLogon, 1, ins);
}

} // namespace

std::vector<uint8_t> dmn_logon_request(const uint8_t *frame, uint32_t length, uint32_t version) {
    // 1.
    uint32_t max = shm32(SC_MAXCLIENTS);
    if (max != 0 && shm32(SC_CLIENTS) >= max)
        return {};
    std::string computer, user;
    uint32_t allowable = 0x10;
    uint16_t count_value = 0;
    if (version == 2) {
        // 2.
        nlf::SamLogonRequest r;
        if (!nlf::parse_sam_logon(frame, length, &r))
            return {};
        if (r.sid_field != 0 && r.sid != dmn.sid) {
            foreign_sid(r.computer);
            return {};
        }
        computer = r.computer;
        user = r.user;
        allowable = r.allowable;
    } else {
        // 3. The user name as the client's DOS code page has it, converted to the server's.
        nlf::LmLogonRequest r;
        if (!nlf::parse_lm_logon(frame, length, &r))
            return {};
        computer = r.computer;
        user = r.user;
        if (user.size() < nlf::kUserField) {
            std::string buf(2 * user.size() + 1, '\0');
            memcpy(buf.data(), user.data(), user.size());
            char work[2];
            UnixRedirImportDownLevelString(work, buf.data());
            user.assign(buf.c_str());
        }
        count_value = r.count_value;
    }
    uint16_t result = 0;
    auto unknown = [&] {
        return version == 2 ? nlf::kSamUnknown : version == 1 ? nlf::kLmUnknown : 0;
    };
    if (dmn_paused()) {
        // 4.
        result = version == 2                      ? nlf::kSamPaused
                 : version == 1 && count_value > 2 ? nlf::kLmPaused
                                                   : 0;
    } else if (user.size() >= nlf::kUserField) {
        // A name that does not fit the 24-byte field is no user of this domain: looking up a
        // cut name could answer for another account.
        result = (uint16_t)unknown();
    } else {
        // 5-8.
        uint32_t control = 0;
        NTSTATUS s = dmn_calls.user_control(user.c_str(), &control);
        if (s == kNoSuchUser)
            result = (uint16_t)unknown();
        else if (s != 0)
            return {};
        else if (version == 2 && (control & kDisabled))
            result = nlf::kSamUnknown;
        else if ((control & allowable & kAccountTypes) == 0)
            result = (uint16_t)unknown();
        else if (dmn_calls.ensure_shares() != 0)
            return {};
        else
            result = version == 2 ? nlf::kSamOk : version == 1 ? nlf::kLmLogonOk : 0;
    }
    if (result == 0)
        return {};
    // 9.
    if ((result == nlf::kSamUnknown || result == nlf::kLmUnknown) && computer != dmn.server)
        dmn_calls.audit_failed(user.c_str(), dmn.domain.c_str(), computer.c_str());
    // 10.
    if (result == nlf::kSamOk || result == nlf::kSamPaused || result == nlf::kSamUnknown)
        return nlf::sam_logon_response(result, dmn.server, user, dmn.domain);
    return nlf::lm_logon_response(result, dmn.server);
}

void dmn_message(uint8_t *msg, uint32_t length) {
    // 3.
    if (length < nlf::kMinFrame || length > nlf::kMaxFrame)
        return;
    uint16_t op = (uint16_t)(msg[0] | msg[1] << 8);
    // Control and local requests count only as 2-byte frames.
    if (op >= nlf::kCtlStart && op <= nlf::kCtlAnnounce && length != 2)
        return;
    // 4.
    int network = -1;
    if (op == nlf::kLogonRequest || op == nlf::kSamLogon) {
        network = msg[length - 1];
        length--;
        if (network > nlf::kMaxNetwork || length < 2)
            return;
    }
    // 5.
    if (!dmn_filter(op))
        return;
    // 6. The reply target.
    std::string target, mailslot;
    if (op == nlf::kLogonRequest || op == nlf::kCentralQuery || op == nlf::kDistQuery ||
        op == nlf::kPrimaryQuery) {
        nlf::Reader r(msg, length);
        r.u16();
        target = r.ascii();
        if (op != nlf::kLogonRequest)
            mailslot = r.ascii();
        if (!r.ok() && op != nlf::kCentralQuery && op != nlf::kDistQuery)
            return;
    }
    // 7.
    uint32_t n = length;
    uint32_t version = NetpLogonGetMessageVersion(msg, &n);
    if (dmn.role == kRoleMember)
        return;
    std::vector<uint8_t> reply;
    switch (op) {
    case nlf::kLogonRequest:
    case nlf::kSamLogon: {
        if (op == nlf::kSamLogon) {
            nlf::SamLogonRequest r;
            if (version != 2 || !nlf::parse_sam_logon(msg, n, &r))
                return;
            target = r.computer;
            mailslot = r.mailslot;
        } else {
            nlf::LmLogonRequest r;
            if (!nlf::parse_lm_logon(msg, n, &r))
                return;
            mailslot = r.mailslot;
        }
        reply = dmn_logon_request(msg, n, version);
        break;
    }
    case nlf::kCentralQuery:
        if (version != 0)
            return;
        [[fallthrough]];
    case nlf::kDistQuery:
        if (target.empty() || mailslot.empty())
            return;
        reply = {nlf::kInitAnswer, 0};
        break;
    case nlf::kPrimaryQuery: {
        std::string primary = dmn_primary();
        if (version == 2) {
            if (dmn.role != kRolePrimary)
                return;
            reply = nlf::primary_response_nt(primary, dmn.domain);
        } else {
            if (dmn.role != kRolePrimary) {
                CLIENT_SESSION *e = dmn_entry0();
                if (!same(mailslot, DMN_NETLOGON_SLOT) || primary.empty() || e == nullptr ||
                    e->State != NL_CLIENT_UP)
                    return;
            }
            reply = nlf::primary_response_lm(primary);
        }
        break;
    }
    case nlf::kRelogon:
    case nlf::kWkstaInfo: {
        nlf::UserTouch t;
        if (nlf::parse_user_touch(msg, n, &t) && same(t.domain, dmn.domain))
            dmn_calls.touch_user(t.user.c_str());
        return;
    }
    case nlf::kUserList: {
        nlf::UserList l;
        if (!nlf::parse_user_list(msg, n, &l) || !same(l.domain, dmn.domain))
            return;
        for (const std::string &u : l.users)
            dmn_calls.touch_user(u.c_str());
        return;
    }
    case nlf::kSamOk:
    case nlf::kSamPaused:
    case nlf::kSamUnknown:
        if (version == 2)
            NlDcDiscoveryHandler(msg, length, 2);
        return;
    case nlf::kPrimaryStart:
    case nlf::kChangeAnnounce:
        if (version == 2)
            dmn_announcement(op, msg, n);
        return;
    case nlf::kPrimaryFailed:
        dmn_announcement(op, msg, n);
        return;
    case nlf::kCtlFullSync:
    case nlf::kCtlPartial:
    case nlf::kCtlAnnounce:
        dmn_local_request(op);
        return;
    default:
        // 11 is accepted and ignored, like every opcode not listed.
        return;
    }
    if (reply.empty() || target.empty() || mailslot.empty())
        return;
    std::string to = "\\\\" + target + mailslot;
    dmn_calls.write_slot(to.c_str(), reply.data(), (uint32_t)reply.size(), network);
}
