// The netlogon client against a fake netlogon server on the loopback: the logon identity it
// sends, which validation fields it converts at which levels, and the conversion of replication
// deltas; and what an unreachable server gives.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.h"
#include "netloop.h"
#include "netstub/netlogon.h"
#include "netstub/netstub.h"

namespace {

// Sends client calls over a loopback to the two server functions defined here and compares what
// the client makes of their replies. The server side notes the identity it received in the Seen
// globals and answers with one known time and UTF-16 names, so converted and unconverted fields
// can be told apart. A call reaches it while a netloop::Use is in scope and the test body runs in
// netloop::in_task. The last test sets up neither and so finds no server.
constexpr int32_t kSeconds = 1000000000; // 2001-09-09
std::string SeenUser, SeenDomain;
bool SeenWorkstationBuffer;
uint32_t DeltaMode; // 0 a user delta, 1 count 0 without entries

// Keeps the low byte of each UTF-16 unit, which is enough for ASCII. Length counts bytes, so 10
// gives five characters. A null buffer gives an empty string.
std::string narrow(const MBSCHAR_STRING &s) {
    std::string out;
    for (uint16_t i = 0; s.Buffer && i + 1 < s.Length; i += 2)
        out.push_back(s.Buffer[i]);
    return out;
}

// NT time counts 100-nanosecond units from 1601 and needs both 32-bit halves, while the converted
// form is a single number of seconds.
LARGE_INTEGER nt_time(int32_t seconds) {
    LARGE_INTEGER t;
    RtlSecondsSince1970ToTime(seconds, &t);
    return t;
}

void put_time(OLD_LARGE_INTEGER *slot, int32_t seconds) {
    LARGE_INTEGER t = nt_time(seconds);
    slot->LowPart = t.LowPart;
    slot->HighPart = t.HighPart;
}

// UTF-16 "text" at *at inside the block.
void put_text(MBSCHAR_STRING *s, const char *text, uint8_t *&at) {
    size_t n = strlen(text);
    // Both lengths are in bytes and leave out the terminator: "alice" has 10.
    s->Length = s->MaximumLength = (uint16_t)(2 * n);
    s->Buffer = reinterpret_cast<char *>(at);
    for (size_t i = 0; i < n; i++)
        at[2 * i] = (uint8_t)text[i];
    // Steps over the text and a two-byte terminator, 12 bytes for "alice". The terminator and the
    // high bytes are zero because the block came from lmcalloc.
    at += 2 * n + 2;
}

uint32_t m_logon(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *,
                 uint16_t logon_level, NETLOGON_LEVEL *logon, uint16_t validation_level,
                 NETLOGON_VALIDATION *validation, uint8_t *authoritative) {
    // Level 2 carries its identity in the network record, level 1 in the interactive one.
    const NETLOGON_LOGON_IDENTITY_INFO &id =
        logon_level == 2 ? logon->LogonNetwork->Identity : logon->LogonInteractive->Identity;
    SeenUser = narrow(id.UserName);
    SeenDomain = narrow(id.LogonDomainName);
    SeenWorkstationBuffer = id.Workstation.Buffer != nullptr;
    // The level 3 record is larger. It is filled through the level 2 type below, which relies on
    // both starting with the same fields.
    size_t head = validation_level == 3 ? sizeof(NETLOGON_VALIDATION_SAM_INFO2)
                                        : sizeof(NETLOGON_VALIDATION_SAM_INFO);
    // The extra 256 bytes hold the three names, which use 12 + 8 + 8 = 28.
    auto *block = static_cast<uint8_t *>(lmcalloc(1, head + 256));
    auto *v = reinterpret_cast<NETLOGON_VALIDATION_SAM_INFO *>(block);
    for (OLD_LARGE_INTEGER *t :
         {&v->LogonTime, &v->LogoffTime, &v->KickOffTime, &v->PasswordLastSet,
          &v->PasswordCanChange, &v->PasswordMustChange})
        put_time(t, kSeconds);
    // The names must start behind the full record for the level, or they would overwrite its last
    // fields.
    uint8_t *at = block + head;
    put_text(&v->EffectiveName, "alice", at);
    put_text(&v->LogonServer, "PDC", at);
    put_text(&v->LogonDomainName, "DOM", at);
    v->UserId = 1001;
    validation->ValidationSam = v;
    *authoritative = 1;
    return 0;
}

uint32_t m_deltas(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *, uint32_t,
                  NLPR_MODIFIED_COUNT *, NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t) {
    // Zeroed, so returning early in mode 1 leaves a count of 0 and a null entry pointer.
    auto *a =
        static_cast<NETLOGON_DELTA_ENUM_ARRAY *>(lmcalloc(1, sizeof(NETLOGON_DELTA_ENUM_ARRAY)));
    *deltas = a;
    if (DeltaMode == 1)
        return 0;
    a->CountReturned = 1;
    a->Deltas = static_cast<NETLOGON_DELTA_ENUM *>(lmcalloc(1, sizeof(NETLOGON_DELTA_ENUM)));
    a->Deltas[0].DeltaType = AddOrChangeUser;
    a->Deltas[0].DeltaID.Rid = 1001;
    auto *u = static_cast<NETLOGON_DELTA_USER *>(lmcalloc(1, sizeof(NETLOGON_DELTA_USER)));
    a->Deltas[0].DeltaUnion.DeltaUser = u;
    // Three UTF-16 units, 6 bytes. The buffer has 8, which leaves a zero unit at the end.
    u->UserName.Length = u->UserName.MaximumLength = 6;
    u->UserName.Buffer = static_cast<char *>(lmcalloc(1, 8));
    memcpy(u->UserName.Buffer, "b\0o\0b\0", 6);
    u->UserId = 1001;
    put_time(&u->PasswordLastSet, kSeconds);
    // A second time, 60 seconds later so that it cannot be confused with PasswordLastSet. It
    // travels in the two dummy fields with the high half first.
    LARGE_INTEGER bad = nt_time(kSeconds + 60);
    u->DummyLong1 = (uint32_t)bad.HighPart;
    u->DummyLong2 = bad.LowPart;
    return 0;
}

ndrstub::Server &server() {
    // The index is the procedure number of the call, 2 for the logon and 7 for the deltas. The
    // server is static and takes its table on the first call, so later changes to m would have no
    // effect.
    std::vector<ndrstub::Manager> m(20);
    m[2] = ndrstub::manager<m_logon>;
    m[7] = ndrstub::manager<m_deltas>;
    static ndrstub::Server s(netlogon::stubs(), netlogon::ClientRecord, m);
    return s;
}

struct NetlogonClient : ::testing::Test {
    // Points the client at port 1 on the loopback, where no server is expected. Tests that need
    // one bring netloop::Use.
    void SetUp() override { netstub_test_binding("netlogon", "ncacn_ip_tcp:127.0.0.1[1]"); }
    void TearDown() override { netstub_test_binding("netlogon", nullptr); }
};

// The caller's side uses one byte per character. Length leaves out the terminator and
// MaximumLength includes it: 5 and 6 for "alice".
MBSCHAR_STRING text(const char *t) {
    return {(uint16_t)strlen(t), (uint16_t)(strlen(t) + 1), const_cast<char *>(t)};
}

TEST_F(NetlogonClient, ValidationConversionByLevel) {
    netloop::Use use(server());
    // An ASSERT that fails in here returns from the lambda, not from the test.
    netloop::in_task([] {
        // Workstation stays zeroed, and the server must then see a null buffer, not an empty
        // string.
        NETLOGON_INTERACTIVE_INFO interactive{};
        interactive.Identity.LogonDomainName = text("DOM");
        interactive.Identity.UserName = text("alice");
        NETLOGON_NETWORK_INFO network{};
        network.Identity = interactive.Identity;
        NETLOGON_AUTHENTICATOR auth{}, ret{};
        // Interactive logons at validation level 2 get all six times converted. Network logons get
        // just the logoff and kickoff times, and level 3 is left as the server sent it.
        struct Row {
            uint16_t logon_level, validation_level;
            bool logon_times_converted, logoff_converted;
        } rows[] = {{1, 2, true, true}, {2, 2, false, true}, {1, 3, false, false}};
        for (const Row &r : rows) {
            // Just the member that belongs to the level is set; the server function makes the same
            // choice when reading.
            NETLOGON_LEVEL logon{};
            if (r.logon_level == 2)
                logon.LogonNetwork = &network;
            else
                logon.LogonInteractive = &interactive;
            NETLOGON_VALIDATION v{};
            uint8_t authoritative = 0;
            ASSERT_EQ(I_NetLogonSamLogon("\\\\pdc", "WS1", &auth, &ret, r.logon_level, &logon,
                                         r.validation_level, &v, &authoritative),
                      0u);
            EXPECT_EQ(SeenUser, "alice");
            EXPECT_EQ(SeenDomain, "DOM");
            EXPECT_FALSE(SeenWorkstationBuffer);
            // The caller's record is untouched.
            EXPECT_EQ(std::string(interactive.Identity.UserName.Buffer), "alice");
            NETLOGON_VALIDATION_SAM_INFO *s = v.ValidationSam;
            ASSERT_NE(s, nullptr);
            LARGE_INTEGER nt = nt_time(kSeconds);
            // A converted time has its seconds in the low half.
            auto seconds = [&](const OLD_LARGE_INTEGER &t) { return (int32_t)t.LowPart; };
            // Compared with the flag so that both directions are checked: a time converted when it
            // should not be fails as well.
            EXPECT_EQ(seconds(s->LogoffTime) == kSeconds, r.logoff_converted);
            EXPECT_EQ(seconds(s->KickOffTime) == kSeconds, r.logoff_converted);
            for (const OLD_LARGE_INTEGER *t : {&s->LogonTime, &s->PasswordLastSet,
                                               &s->PasswordCanChange, &s->PasswordMustChange}) {
                if (r.logon_times_converted)
                    EXPECT_EQ(seconds(*t), kSeconds);
                else
                    EXPECT_EQ(t->LowPart, nt.LowPart);
            }
            if (r.validation_level == 2) {
                // After conversion Length counts single bytes, 5 for "alice", and decides where
                // the string ends.
                EXPECT_EQ(std::string(s->EffectiveName.Buffer, s->EffectiveName.Length), "alice");
                EXPECT_EQ(std::string(s->LogonServer.Buffer, s->LogonServer.Length), "PDC");
            } else {
                EXPECT_EQ(s->EffectiveName.Length, 10u); // still UTF-16
            }
            lmfree(s);
        }
    });
}

TEST_F(NetlogonClient, DeltaConversion) {
    netloop::Use use(server());
    netloop::in_task([] {
        NETLOGON_AUTHENTICATOR auth{}, ret{};
        NLPR_MODIFIED_COUNT serial{};
        NETLOGON_DELTA_ENUM_ARRAY *deltas = nullptr;
        DeltaMode = 0;
        ASSERT_EQ(I_NetDatabaseDeltas("\\\\pdc", "BDC", &auth, &ret, 0, &serial, &deltas, 1000),
                  0u);
        ASSERT_NE(deltas, nullptr);
        // Checked before the entry is followed, because Deltas may be null when the count is 0.
        ASSERT_EQ(deltas->CountReturned, 1u);
        NETLOGON_DELTA_USER *u = deltas->Deltas[0].DeltaUnion.DeltaUser;
        EXPECT_EQ(std::string(u->UserName.Buffer, u->UserName.Length), "bob");
        EXPECT_EQ((int32_t)u->PasswordLastSet.LowPart, kSeconds);
        // The two halves are replaced by seconds in the first dummy field.
        EXPECT_EQ((int32_t)u->DummyLong1, kSeconds + 60);
        // Freed from the inside out, since each pointer is read from a block that is freed later.
        lmfree(u->UserName.Buffer);
        lmfree(u);
        lmfree(deltas->Deltas);
        lmfree(deltas);
        DeltaMode = 1;
        ASSERT_EQ(I_NetDatabaseDeltas("\\\\pdc", "BDC", &auth, &ret, 0, &serial, &deltas, 1000),
                  0u);
        ASSERT_NE(deltas, nullptr);
        // An empty reply is still a success with an array to free; the conversion has no entries
        // to follow.
        EXPECT_EQ(deltas->CountReturned, 0u);
        EXPECT_EQ(deltas->Deltas, nullptr);
        lmfree(deltas);
    });
}

TEST_F(NetlogonClient, UnreachableServer) {
    NETLOGON_AUTHENTICATOR auth{}, ret{};
    NLPR_MODIFIED_COUNT serial{};
    NETLOGON_DELTA_ENUM_ARRAY *deltas = nullptr;
    // Without netloop::Use the call goes to the unreachable port. 0xC0020017 is the NT status for
    // an unavailable RPC server and 1722 the Win32 code for the same condition. I_NetLogonControl
    // returns the Win32 form, while I_NetLogonControl2 and the delta call return the NT status.
    EXPECT_EQ(I_NetDatabaseDeltas("\\\\pdc", "BDC", &auth, &ret, 0, &serial, &deltas, 1000),
              0xC0020017u);
    EXPECT_EQ(deltas, nullptr);
    NETLOGON_CONTROL_QUERY_INFORMATION info{};
    EXPECT_EQ(I_NetLogonControl("\\\\pdc", 1, 1, &info), 1722u);
    NETLOGON_CONTROL_DATA_INFORMATION data{};
    EXPECT_EQ(I_NetLogonControl2("\\\\pdc", 1, 1, &data, &info), 0xC0020017u);
}

} // namespace
