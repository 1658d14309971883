// net sid against scripted lookups: the SID text conversions both ways with their refusals,
// and the four rows of each direction.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netuser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The scripted lookup answers, shared by both fakes below. Tests change them freely, because SetUp
// puts the two names and the error back before the next test.
std::string domain_answer = "TESTDOM";
std::string name_answer = "tuser";
uint32_t lookup_err = 0;
std::vector<uint8_t> last_sid;

// S-1-5-21-1-2-3-1001 in binary: revision 1, five subauthorities, the authority as six bytes with
// the high byte first, then the subauthorities with the low byte first. The last one is E9 03 00
// 00, or 0x3E9 = 1001. That makes 8 + 4 * 5 = 28 bytes.
const uint8_t tuser_sid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                             0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE9, 3, 0, 0};

uint32_t f_lookup_name(const char *, const char *account, void *sid, uint32_t *sidsize,
                       char *domain, uint32_t *domainsize, uint32_t *use) {
    fake.calls.push_back(std::string("NetLookupAccountName ") + account);
    if (lookup_err)
        return lookup_err;
    // The size must hold the characters alone. No room is asked for a terminator, so a buffer of
    // exactly the name's length is accepted.
    if (*domainsize < domain_answer.size())
        return 2123;
    memcpy(sid, tuser_sid, sizeof tuser_sid);
    *sidsize = sizeof tuser_sid;
    // Copied without a null, so only the returned size tells the caller where the domain ends.
    memcpy(domain, domain_answer.data(), domain_answer.size());
    *domainsize = (uint32_t)domain_answer.size();
    *use = 1;
    return 0;
}

uint32_t f_lookup_sid(const char *, void *sid, char *name, uint32_t *namesize, char *domain,
                      uint32_t *domainsize, uint32_t *use) {
    const uint8_t *s = static_cast<const uint8_t *>(sid);
    // The second byte of a SID counts its subauthorities, so the whole length is 8 + 4 * count.
    // The bytes are copied here because the caller's buffer need not outlive the call.
    last_sid.assign(s, s + 8 + 4 * s[1]);
    if (lookup_err)
        return lookup_err;
    if (*namesize < name_answer.size() || *domainsize < domain_answer.size())
        return 2123;
    memcpy(name, name_answer.data(), name_answer.size());
    *namesize = (uint32_t)name_answer.size();
    memcpy(domain, domain_answer.data(), domain_answer.size());
    *domainsize = (uint32_t)domain_answer.size();
    *use = 4;
    return 0;
}

class NetSid : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        domain_answer = "TESTDOM";
        name_answer = "tuser";
        lookup_err = 0;
        net_api->NetLookupAccountName = f_lookup_name;
        net_api->NetLookupAccountSid = f_lookup_sid;
    }
    // Sets the command line, checks its switches, and runs the handler with a fresh message list,
    // so rows() shows this run alone. A handler that returns normally gives -1, which becomes 0
    // here so that tests compare against a plain success status.
    int run(const std::vector<std::string> &line, const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, sid_switches);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
    // One string per printed message: its number, a space and the first insert. A message without
    // inserts keeps the space, which is why the closing row reads "3500 " in the expectations.
    std::vector<std::string> rows() {
        std::vector<std::string> r;
        for (auto &p : printed)
            r.push_back(std::to_string(p.msg) + " " + (p.ins.empty() ? "" : p.ins[0]));
        return r;
    }
};

TEST_F(NetSid, TextRoundTrips) {
    // The edges of what is accepted: 255 as revision, 4294967295 as a decimal authority and as a
    // subauthority, and fifteen subauthorities. An authority that needs more than 32 bits is
    // written as 0x with twelve lowercase digits, and it may stand without subauthorities.
    const char *texts[] = {"S-1-5-32-544",
                           "S-1-5-21-1-2-3-1001",
                           "S-1-0x010000000005-7",
                           "S-1-0x00ff00000000",
                           "S-1-1-0",
                           "S-255-4294967295-4294967295",
                           "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"};
    for (const char *t : texts) {
        alignas(8) uint8_t sid[256];
        ASSERT_EQ(TranslateStringToSid(t, sid), 0u) << t;
        char back[256];
        TranslateSidToString(back, sid);
        EXPECT_STREQ(back, t);
    }
    alignas(8) uint8_t sid[256];
    // The leading letter may be lowercase on input. 544 is 0x220, stored as 20 02 00 00.
    ASSERT_EQ(TranslateStringToSid("s-1-5-32-544", sid), 0u);
    const uint8_t want[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    EXPECT_EQ(memcmp(sid, want, sizeof want), 0);
    // An authority of 32 bits whose high half is zero prints in decimal.
    ASSERT_EQ(TranslateStringToSid("S-1-0x000000000005-1", sid), 0u);
    char back[256];
    TranslateSidToString(back, sid);
    EXPECT_STREQ(back, "S-1-5-1");
}

TEST_F(NetSid, TextRefusals) {
    // Several entries lie one step past a limit that TextRoundTrips accepts: revision 256,
    // 4294967296 in either place, sixteen subauthorities. The hexadecimal authority is refused
    // with ten digits instead of twelve, and with a digit outside the hexadecimal range.
    const char *bad[] = {nullptr,
                         "",
                         "X-1-5",
                         "S-",
                         "S-1",
                         "S-1-",
                         "S-1-5-21-",
                         "S-1-5--21",
                         "S-1-5-21x",
                         "S-256-5-1",
                         "S-1-4294967296-1",
                         "S-1-5-4294967296",
                         "S-1-0x0000000005-1",
                         "S-1-0x00000000000g-1",
                         "S-1--5",
                         "S-1-5-+1",
                         "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"};
    for (const char *t : bad) {
        alignas(8) uint8_t sid[256];
        // A known fill makes a write visible: an accepted text would put its revision over the
        // first 0xAA.
        memset(sid, 0xAA, sizeof sid);
        EXPECT_EQ(TranslateStringToSid(t, sid), 1337u) << (t ? t : "(null)");
        EXPECT_EQ(sid[0], 0xAA) << "nothing written for " << (t ? t : "(null)");
    }
}

TEST_F(NetSid, NameToSid) {
    ASSERT_EQ(run({"sid", "/NAME:TESTDOM\\tuser"}, [] { name_to_sid(); }), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"6512 tuser", "6515 TESTDOM",
                                                "6513 S-1-5-21-1-2-3-1001", "6514 User", "3500 "}));
    // The lookup's own error is reported as the message, with status 2. It stays set for the empty
    // /NAME: below, where 3505 comes out instead, so the empty value is refused before the
    // lookup's error can count.
    lookup_err = 2221;
    EXPECT_EQ(run({"sid", "/NAME:nobody"}, [] { name_to_sid(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2221}));
    EXPECT_EQ(run({"sid", "/NAME:"}, [] { name_to_sid(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3505}));
}

TEST_F(NetSid, SidToName) {
    name_answer = "Administrators";
    domain_answer = "BUILTIN";
    // The SID row repeats the text as typed, lowercase s included, while the other rows come from
    // the lookup. Kind 4 from f_lookup_sid is shown as Alias, as kind 1 from f_lookup_name is
    // shown as User.
    ASSERT_EQ(run({"sid", "/SID:s-1-5-32-544"}, [] { sid_to_name(); }), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"6512 Administrators", "6515 BUILTIN",
                                                "6513 s-1-5-32-544", "6514 Alias", "3500 "}));
    // Two subauthorities give 8 + 4 * 2 = 16 bytes.
    EXPECT_EQ(last_sid.size(), 16u);
    EXPECT_EQ(run({"sid", "/SID:S-1-5-21-"}, [] { sid_to_name(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 1337}));
}

// Names that fill the lookup's whole buffer end where the call says, never past it.
TEST_F(NetSid, NamesFillingTheBuffers) {
    // The fakes accept 256 characters only if the handler offers at least that much room, and they
    // add no null. The rows match only when the handler stops at the returned length.
    name_answer = std::string(256, 'n');
    domain_answer = std::string(256, 'd');
    ASSERT_EQ(run({"sid", "/SID:S-1-5-21-1-2-3-500"}, [] { sid_to_name(); }), 0);
    EXPECT_EQ(rows()[0], "6512 " + name_answer);
    EXPECT_EQ(rows()[1], "6515 " + domain_answer);
    ASSERT_EQ(run({"sid", "/NAME:tuser"}, [] { name_to_sid(); }), 0);
    EXPECT_EQ(rows()[1], "6515 " + domain_answer);
}

} // namespace
