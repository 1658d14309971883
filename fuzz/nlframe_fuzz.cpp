// The logon mailslot frames of ozk.dmn: every parser over the input as received (a frame of 2 to
// 274 bytes, version tokens kept) and as NetpLogonGetMessageVersion leaves it. A parser reads
// only inside the frame; a frame it accepts is rebuilt where a builder of the same opcode exists.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ledger/netlogon.h"
#include "nlframe.h"

namespace {

void parse_all(const uint8_t *f, uint32_t n) {
    nlf::LmLogonRequest lm;
    nlf::SamLogonRequest sam;
    nlf::PrimaryQuery pq;
    nlf::PrimaryStart ps;
    nlf::PrimaryResponse pr;
    nlf::ChangeAnnounce ca;
    nlf::UserTouch ut;
    nlf::UserList ul;
    nlf::parse_lm_logon(f, n, &lm);
    if (nlf::parse_sam_logon(f, n, &sam))
        nlf::sam_logon_response(nlf::kSamOk, "TESTSRV", sam.user, "TESTDOM");
    if (nlf::parse_primary_query(f, n, &pq))
        nlf::primary_query(pq.computer, pq.mailslot);
    nlf::parse_primary_start(f, n, &ps);
    nlf::parse_primary_response(f, n, &pr);
    nlf::parse_change_header(f, n, &ca);
    if (nlf::parse_change_announce(f, n, &ca))
        nlf::change_announce(ca, ca.sid);
    nlf::parse_user_touch(f, n, &ut);
    nlf::parse_user_list(f, n, &ul);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < nlf::kMinFrame || size > nlf::kMaxFrame)
        return 0;
    // A copy of the exact size, so that a read past the end is caught.
    std::vector<uint8_t> frame(data, data + size);
    parse_all(frame.data(), (uint32_t)frame.size());
    uint32_t n = (uint32_t)frame.size();
    NetpLogonGetMessageVersion(frame.data(), &n);
    if (n <= frame.size()) {
        std::vector<uint8_t> cut(frame.begin(), frame.begin() + n);
        parse_all(cut.data(), n);
    }
    return 0;
}
