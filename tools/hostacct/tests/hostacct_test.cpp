// hostacct as a program over a provisioned controller database: the checks of the options in
// their order, the local machine account and secret of -P (twice, and with an old name to
// remove), the remote forms failing as an unreachable primary controller, and the password of
// -p taken from a protected file only.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using tooltest::quote;
using tooltest::Result;

Result hostacct(const std::string &args, const std::string &env = "") {
    return tooltest::run(env + " " + std::string(HOSTACCT) + " " + args);
}

std::string help_text() {
    std::string p = HOSTACCT;
    return "\nThis command creates the machine account for this server in the domain.\nIf this is "
           "a Backup Controller or Member Server and the -a, -p and -s options\nare supplied, it "
           "will also contact the Primary Controller and set up the\naccounts needed for this "
           "server to join the domain. If the -d option is\nspecified, the previous machine "
           "account will be removed.\n\nThis command should not be executed while the server is "
           "running.\n\nusage: " +
           p +
           " -P | -B | -M [[-q] -a admin_account -p password -s primary_controller [-d "
           "old_name]]\n       " +
           p + " -B | -M [ -s primary_controller -e ]\n       " + p +
           " -C -m machine_account -s primary_controller\n   eg: " + p + " -P\n   eg: " + p +
           " -B -a administrator -p - -s pdcserver\n   eg: " + p +
           " -q -a administrator -p - -s pdcserver\n";
}

class Hostacct : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "samsave"})
            ozktest::remove_tree(ozktest::root_path(d));
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("addon/fsaddon"))).c_str()), 0);
        ASSERT_EQ(ozktest::run_in_child([] {
                      fixture::provision(true);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
    }
};

// What the library holds: the control bits of the account (-1 when there is none) and the
// current and old values of "$MACHINE.ACC" (empty when there is no secret).
struct Machine {
    int64_t control = -1;
    std::string current, old;
};

Machine machine(const std::string &account) {
    std::string file = ozktest::root_path("machine.txt");
    ozktest::remove_tree(file);
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        std::string text;
        SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
        MBSCHAR_STRING n = fixture::str(account.c_str());
        SAMPR_ULONG_ARRAY rids{0, nullptr}, use{0, nullptr};
        int64_t control = -1;
        if (VorSamrConnect(&server, 0xF003F) == 0 &&
            VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain) == 0 &&
            VorSamrLookupNamesInDomain(domain, 1, &n, &rids, &use) == 0 &&
            VorSamrOpenUser(domain, 0xF07FF, rids.Element[0], &user) == 0) {
            VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
            if (VorSamrQueryInformationUser(user, 16, &b) == 0)
                control = b->Control;
            SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 16);
            VorSamrCloseHandle(&user);
        }
        text += std::to_string(control) + "\n";
        LSAPR_HANDLE secret = nullptr;
        MBSCHAR_STRING sn = fixture::str("$MACHINE.ACC");
        if (VorSamrOpenSecret(SePolicyHandle, &sn, 0xF0003, &secret) == 0) {
            LSAPR_CR_CIPHER_VALUE *cur = nullptr, *old = nullptr;
            if (LocalLsaQuerySecret(secret, &cur, nullptr, &old, nullptr) == 0) {
                for (LSAPR_CR_CIPHER_VALUE *v : {cur, old}) {
                    // UTF-16 of ASCII: every other byte.
                    for (uint32_t i = 0; v && i < v->Length; i += 2)
                        text += (char)v->Buffer[i];
                    text += "\n";
                }
            }
            lmfree(cur);
            lmfree(old);
            VorSamrCloseHandle(&secret);
        }
        if (domain)
            VorSamrCloseHandle(&domain);
        if (server)
            VorSamrCloseHandle(&server);
        return ozktest::write_file(file, text) ? 0 : 2;
    });
    Machine m;
    if (rc != 0)
        return m;
    std::string t = ozktest::read_file(file);
    size_t a = t.find('\n'), b = t.find('\n', a + 1),
           c = b == std::string::npos ? std::string::npos : t.find('\n', b + 1);
    m.control = std::stoll(t.substr(0, a));
    if (b != std::string::npos && c != std::string::npos) {
        m.current = t.substr(a + 1, b - a - 1);
        m.old = t.substr(b + 1, c - b - 1);
    }
    return m;
}

bool from_alphabet(const std::string &pw) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMOPQRSTUVWYZabcdefghijklmopqrstuvwyz0123456789";
    return pw.size() == 14 && pw.find_first_not_of(alphabet) == std::string::npos;
}

TEST_F(Hostacct, ChecksInTheirOrder) {
    const std::string h = help_text();
    struct Row {
        std::string args;
        int status;
        std::string err; // before the help text
    } rows[] = {
        {"", 255, "ERROR:  Role of this machine must be specified (-P, -B, or -M).\n"},
        {"-B", 255, "ERROR:  Specify all remote options (-a -p -s) or none.\n"},
        {"-B -a x -p y", 255, "ERROR:  Specify all remote options (-a -p -s) or none.\n"},
        {"-P -s pdc", 255, "ERROR:  Specify all remote options (-a -p -s) or none.\n"},
        {"-P -a x -a y -p z", 255, "ERROR:  Specify all remote options (-a -p -s) or none.\n"},
        {"-C -s pdc", 255, "ERROR:\t You must specify -s and -m when using option -C.\n"},
        {"-C -s pdc -m a -m b", 255, "ERROR:\t You must specify -s and -m when using option -C.\n"},
        {"-q -q -a x -p y -s z", 255, ""},
        {"-q -a x", 255, "ERROR:  A query (-q) must be remote (-a -p -s).\n"},
        {"-B -e", 255, ""},
        {"-e -s pdc", 255, "ERROR:  Role of the machine must be specified (-B or -M).\n"},
        {"-P -e -s pdc", 255, "ERROR:  Role of the machine must be specified (-B or -M).\n"},
        {"-P extra", 255, ""},
        {"-P -d " + std::string(16, 'n'), 255, ""},
        {"-x", 255, ""},
        {"-?", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        Result got = hostacct(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, r.err + h);
    }
    // Nothing was made by a refused run.
    EXPECT_EQ(machine("TESTPDC$").control, -1);
}

// A primary controller that cannot be reached: every remote form fails with its text and
// status, and nothing local changes (the remote steps themselves run in the test bed).
TEST_F(Hostacct, RemoteFormsFailAsAnUnreachableServer) {
    struct Row {
        std::string args;
        int status;
        std::string err;
    } rows[] = {
        {"-C -m PEERSRV -s PDC1", 2, "Could not contact the server 'PDC1'.\n"},
        {"-q -a administrator -p pw -s PDC1", 255,
         "Failed\nERROR: Creation of remote account failed - Server Unavailable.\n       Could "
         "not contact the server 'PDC1'.\n       or is not connected to this network.\n"},
        {"-B -a administrator -p pw -s PDC1", 255,
         "Failed\nERROR: Creation of remote account failed - Server Unavailable.\n       Could "
         "not contact the server 'PDC1'.\n       or is not connected to this network.\n"},
        {"-M -a administrator -p pw -s testpdc", 255,
         "Failed\nERROR: Creation of remote account failed.\n       Local server name cannot be "
         "the same as the PDC name.\n"},
        {"-B -e -s PDC1", 255, "Could not contact the server 'PDC1'.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        Result got = hostacct(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, r.err);
    }
    Machine m = machine("TESTPDC$");
    EXPECT_EQ(m.control, -1);
    EXPECT_EQ(m.current, "");
}

// -P makes the account with the server trust type and a random password of the alphabet, which
// is both values of the secret; a second run sets a new one on the same account. The password
// is never printed, even with the trace on.
TEST_F(Hostacct, PrimaryMakesTheLocalAccountAndSecret) {
    Result r = hostacct("-P -v");
    ASSERT_EQ(r.status, 0) << r.err;
    Machine first = machine("TESTPDC$");
    EXPECT_EQ(first.control, 0x100);
    EXPECT_TRUE(from_alphabet(first.current)) << first.current;
    EXPECT_EQ(first.old, first.current);
    EXPECT_EQ(r.out.find(first.current), std::string::npos);
    EXPECT_EQ(r.err.find(first.current), std::string::npos);

    ASSERT_EQ(hostacct("-P").status, 0);
    Machine second = machine("TESTPDC$");
    EXPECT_EQ(second.control, 0x100);
    EXPECT_TRUE(from_alphabet(second.current));
    EXPECT_NE(second.current, first.current);
    EXPECT_EQ(second.old, second.current);
    Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
}

// An account of the old name goes; an old name that is this server's own stays.
TEST_F(Hostacct, PrimaryRemovesTheOldAccount) {
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 1;
                  SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
                  MBSCHAR_STRING n = fixture::str("OLDSRV$");
                  uint32_t rid = 0;
                  if (VorSamrConnect(&server, 0xF003F) != 0 ||
                      VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain) != 0 ||
                      VorSamrCreateUserInDomain(domain, &n, 0xF07FF, &user, &rid) != 0)
                      return 2;
                  VorSamrCloseHandle(&user);
                  VorSamrCloseHandle(&domain);
                  VorSamrCloseHandle(&server);
                  return 0;
              }),
              0);
    ASSERT_NE(machine("OLDSRV$").control, -1);
    Result r = hostacct("-P -d oldsrv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(machine("OLDSRV$").control, -1);
    EXPECT_EQ(hostacct("-P -d testpdc").status, 0);
    EXPECT_EQ(machine("TESTPDC$").control, 0x100);
    EXPECT_EQ(tooltest::run(std::string(LEDGERFSCK) + " -s").status, 0);
}

// -p - reads the password from the file the variable names, which must be root's alone.
TEST_F(Hostacct, PasswordFileMustBeProtected) {
    std::string file = ozktest::root_path("adminpw");
    ASSERT_TRUE(ozktest::write_file(file, "secret\n"));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    std::string env = "OZK_ADMIN_PASSWORD_FILE=" + quote(file);
    Result r = hostacct("-q -a administrator -p - -s PDC1", env);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("the password file must be a regular file owned by root"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    r = hostacct("-q -a administrator -p - -s PDC1", env);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.find("Failed\nERROR: Creation of remote account failed - Server Unavailable."),
              0u)
        << r.err;
    EXPECT_EQ(hostacct("-q -a administrator -p 123456789012345 -s PDC1")
                  .err.find("the password is longer than 14 characters"),
              std::string(HOSTACCT).size() + 2);
}

TEST_F(Hostacct, NotRootGetsMessage6016) {
    Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(HOSTACCT) + " -P");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

} // namespace
