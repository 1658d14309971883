// Service security and configuration: the access check on service and database objects over a
// real ACL store, and the automatic-start list kept in srvservices (whole entries, so a service
// named NET is not taken for part of "netlogon").
#include "acltest.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/ini.h"
#include "core/inikeys.h"
#include "srvsmb/srvmain.h"
#include "svc/svcrec.h"
#include "svcctl/svcctl.h"
#include "testsupport/support.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using sectest::acl;

// Sets up a real ACL store for the checks. The tests build ScHandle records on the stack instead
// of opening them, so there is nothing to close; TearDown closes the store before it drops the
// segment.
class ScAccess : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(AclOpen(2), STATUS_SUCCESS);
    }
    void TearDown() override {
        AclClose();
        acltest::drop_segment();
    }
    // The object grants the system the rights in mask and no others.
    void grant(const char *path, ACCESS_MASK mask) {
        auto dacl = acl({{0, 0, mask, SeLocalSystemSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        // Clears an earlier descriptor at this path, so a test can call grant twice and have the
        // second mask alone count. The result is ignored, as the path may be empty.
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), (uint32_t)rel.size(), 0), STATUS_SUCCESS);
    }
};

TEST_F(ScAccess, ServiceObjectGrantsWhatItsDaclAllows) {
    grant("/SC Manager Audit/SERVICE OBJECT/REPLICATOR", 0x4 | 0x10);
    // The magic selects the kind of object and the name selects which one, so this record is
    // checked against the path granted above.
    ScHandle h = {kScServiceMagic, 0, "REPLICATOR"};
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x4), 0u);
    // Holds the rights asked for, 0x4, and not the 0x14 that the DACL would allow.
    EXPECT_EQ(h.granted, 0x4u);
    // Cleared first, since the 0x4 from the check above would otherwise hide whether the refusal
    // below stored something.
    h.granted = 0;
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x20), 5u) << "stop is not granted";
    EXPECT_EQ(h.granted, 0u) << "a refusal stores nothing";
    // Generic read maps to 0x2008D: more than the DACL gives.
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x80000000), 5u);
    // Now the DACL holds just what generic read maps to: 0x20000 + 0x80 + 0x8 + 0x4 + 0x1. The
    // check passes, and the record keeps the mapped rights in place of the generic bit.
    grant("/SC Manager Audit/SERVICE OBJECT/REPLICATOR", 0x2008D);
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x80000000), 0u);
    EXPECT_EQ(h.granted, 0x2008Du);

    // The last argument names the kind, 1 for a service and 0 for the database. The second grant
    // replaced the first, so 0x10 is now refused.
    EXPECT_EQ(ScAccessCheckByName("REPLICATOR", 0x4, 1), 0);
    EXPECT_EQ(ScAccessCheckByName("REPLICATOR", 0x10, 1), 5);
}

TEST_F(ScAccess, DatabaseObjectAndBadRecords) {
    grant("/SC Manager Audit/SC_MANAGER OBJECT/ServicesActive", 0x1 | 0x4);
    ScHandle db = {kScDatabaseMagic, 0, "ServicesActive"};
    EXPECT_EQ(scsec::ScAccessCheck(&db, 0x1 | 0x4), 0u);
    EXPECT_EQ(db.granted, 0x5u);
    EXPECT_EQ(scsec::ScAccessCheck(&db, 0x8), 5u) << "lock is not granted";
    EXPECT_EQ(ScAccessCheckByName("ServicesActive", 0x4, 0), 0);

    // Carries a valid database name, so the magic alone makes it fail. A null record gets the same
    // general failure, 31.
    ScHandle odd = {0x12345678, 0, "ServicesActive"};
    EXPECT_EQ(scsec::ScAccessCheck(&odd, 0x1), 31u) << "neither kind";
    EXPECT_EQ(scsec::ScAccessCheck(nullptr, 0x1), 31u);
    // By name, the argument is judged too: 72 characters are too many (123), and a null name is an
    // invalid parameter (87).
    EXPECT_EQ(ScAccessCheckByName(std::string(72, 'A').c_str(), 0x4, 1), 123);
    EXPECT_EQ(ScAccessCheckByName(nullptr, 0x4, 1), 87);
}

// One list and one name, with the result expected from each of three operations. Each starts from
// the same list, so the columns do not build on one another.
struct ListCase {
    const char *list, *name, *added, *removed, *deleted;
};

// Whole entries without case; a name that is only part of an entry is not that entry.
const ListCase kLists[] = {
    {"alerter,netlogon,browser", "REPLICATOR", "alerter,netlogon,browser,replicator",
     "alerter,netlogon,browser", "alerter,netlogon,browser"},
    {"alerter,netlogon,browser", "BROWSER", "alerter,netlogon,browser", "alerter,netlogon",
     "alerter,netlogon"},
    {"alerter,netlogon,browser", "ALERTER", "alerter,netlogon,browser", "netlogon,browser",
     "netlogon,browser"},
    {"alerter,netlogon,browser", "NET", "alerter,netlogon,browser,net", "alerter,netlogon,browser",
     "alerter,netlogon,browser"},
    {"alerter,netlogon,browser", "LOGON", "alerter,netlogon,browser,logon",
     "alerter,netlogon,browser", "alerter,netlogon,browser"},
    {"netlogon,browser", "ALERT", "netlogon,browser,alert", "netlogon,browser", "netlogon,browser"},
    {"Alerter, NetLogon,browser", "netlogon", "Alerter, NetLogon,browser", "alerter,browser",
     "Alerter,browser"},
    {"", "REPLICATOR", "replicator", "", ""},
    {"replicator", "Replicator", "replicator", "", ""},
};

// Adding appends the name in lower case, or returns the list untouched if the entry is there.
// Removing and deleting drop the same entry but differ in spelling: without netlogon, "Alerter,
// NetLogon,browser" becomes "alerter,browser" when removed and "Alerter,browser" when deleted. An
// empty list gains no leading comma, and dropping the sole entry leaves an empty string.
TEST(ScStartList, AddRemoveDelete) {
    for (const ListCase &c : kLists) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.name);
        EXPECT_EQ(scsec::start_list_add(c.list, c.name), c.added);
        EXPECT_EQ(scsec::start_list_remove(c.list, c.name), c.removed);
        EXPECT_EQ(scsec::start_list_delete(c.list, c.name), c.deleted);
    }
}

// Sets the two fields that these tests use and zeroes the rest. The name is not copied, so it must
// outlive the record.
ServiceRecord record(const char *name, uint32_t start_type) {
    ServiceRecord r = {};
    r.name = name;
    r.start_type = start_type;
    return r;
}

// The running value and lanman.ini change together; a deletion changes the running value only.
TEST(ScStartList, SetStartTypeRewritesTheKey) {
    // The file has to be written before Ini_recheck reads it. The ASSERT then makes sure that the
    // steps below start from this list, since each builds on the result of the one before.
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[server]\nsrvservices=alerter,netlogon,browser\n");
    Ini_recheck();
    ASSERT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser");

    ServiceRecord rep = record("REPLICATOR", 3);
    // Going from 3 (on demand) to 2 (automatic) adds the service to the list, and the new type is
    // stored in the record passed in.
    EXPECT_EQ(scsec::ScSetStartType(&rep, 2), 0u);
    EXPECT_EQ(rep.start_type, 2u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser,replicator");
    EXPECT_NE(ozktest::read_file(ozktest::root_path("lanman.ini"))
                  .find("srvservices=alerter,netlogon,browser,replicator"),
              std::string::npos);

    // The list already contains "netlogon", yet NET has to be added as an entry of its own.
    ServiceRecord net = record("NET", 3);
    EXPECT_EQ(scsec::ScSetStartType(&net, 2), 0u);
    EXPECT_EQ(net.start_type, 2u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser,replicator,net");

    ServiceRecord browser = record("BROWSER", 2);
    // The opposite change, 2 to 3, takes the entry out and leaves its neighbours in order.
    EXPECT_EQ(scsec::ScSetStartType(&browser, 3), 0u);
    EXPECT_EQ(browser.start_type, 3u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,replicator,net");

    // Other pairs and the two fixed services change nothing.
    ServiceRecord server = record("SERVER", 3);
    EXPECT_EQ(scsec::ScSetStartType(&server, 2), 0u);
    EXPECT_EQ(server.start_type, 3u);
    ServiceRecord same = record("ALERTER", 2);
    EXPECT_EQ(scsec::ScSetStartType(&same, 2), 0u);
    ServiceRecord disabled = record("ALERTER", 4);
    EXPECT_EQ(scsec::ScSetStartType(&disabled, 3), 0u);
    EXPECT_EQ(disabled.start_type, 4u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,replicator,net");

    // Read before the deletion, so the comparison at the end covers the whole file and not just
    // this key.
    std::string file = ozktest::read_file(ozktest::root_path("lanman.ini"));
    EXPECT_EQ(scsec::ScDeleteFromStartList("ALERTER"), 0u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "netlogon,replicator,net");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.ini")), file) << "file untouched";
}

// A fake registry value, account list and secret store for the account steps; each step can be
// made to fail.
struct FakeAccounts {
    // The account currently stored for the service. With value_present false the read answers
    // LocalSystem whatever this holds.
    std::string object_name = "LocalSystem";
    bool value_present = true;
    std::string secret; // empty: no secret
    // Each step other than the read adds its name and target before it looks at its failure flag,
    // so the log shows failed attempts too, in order. Passwords are not logged.
    std::string log;
    // Failing reads and writes answer 5, the three secret steps 1057. A flag stays set for the
    // whole case, so a step that is repeated fails each time.
    bool fail_read = false, fail_write = false, fail_create = false, fail_update = false,
         fail_delete = false;
};
FakeAccounts fake;

// Builds the table of steps that ScSetServiceAccount calls. The lambdas capture nothing and work
// on the global fake, so one table serves all cases as long as fake is reset between them.
scsec::ScAccountOps fake_ops() {
    scsec::ScAccountOps ops;
    ops.read_account = [](const char *, char *out, uint32_t size) -> uint32_t {
        if (fake.fail_read)
            return 5;
        // Copies at most size bytes, terminator included, into the caller's buffer.
        snprintf(out, size, "%s", fake.value_present ? fake.object_name.c_str() : "LocalSystem");
        return 0;
    };
    ops.write_account = [](const char *, const char *account) -> uint32_t {
        fake.log += std::string("write ") + account + ";";
        if (fake.fail_write)
            return 5;
        fake.object_name = account;
        return 0;
    };
    ops.account_exists = [](const char *full) -> uint32_t {
        fake.log += std::string("lookup ") + full + ";";
        // Two accounts exist, compared without case and with the domain in front. Any other name
        // is answered with 1057.
        return strcasecmp(full, "TESTDOM\\tuser") == 0 || strcasecmp(full, "TESTDOM\\other") == 0
                   ? 0
                   : 1057;
    };
    // Create and update both just store the password; neither checks whether a secret is already
    // there. Which of them was chosen can be seen in the log alone.
    ops.create_secret = [](const char *name, const char *password) -> uint32_t {
        fake.log += std::string("create ") + name + ";";
        if (fake.fail_create)
            return 1057;
        fake.secret = password;
        return 0;
    };
    ops.update_secret = [](const char *name, const char *password) -> uint32_t {
        fake.log += std::string("update ") + name + ";";
        if (fake.fail_update)
            return 1057;
        fake.secret = password;
        return 0;
    };
    ops.delete_secret = [](const char *name) -> uint32_t {
        fake.log += std::string("delete ") + name + ";";
        if (fake.fail_delete)
            return 1057;
        fake.secret.clear();
        return 0;
    };
    // The domain that replaces the dot: ".\tuser" is looked up as "TESTDOM\tuser".
    ops.domain = []() -> const char * { return "TESTDOM"; };
    return ops;
}

// A case gives the state before, the request, the step to break, and then the return code, the
// state after and the exact log.
struct AccountCase {
    const char *what;
    const char *current, *secret; // the state before
    const char *account, *password;
    // A pointer to member, so a row can name one of the fail flags of fake directly.
    bool FakeAccounts::*fail; // the step made to fail, or null
    uint32_t rc;
    const char *object_name, *secret_after, *log;
};

// A new user is looked up, then the value is written, then the secret is created, or updated if
// the old account was a user. Going to LocalSystem skips the lookup and deletes the secret. For
// example, a failed create logs lookup, write, create and a second write that restores
// LocalSystem. An empty log means that the request was settled without a logged step, as for the
// same user without a password.
const AccountCase kAccounts[] = {
    {"same user, no password", "TESTDOM\\tuser", "pw", ".\\TUSER", nullptr, nullptr, 0,
     "TESTDOM\\tuser", "pw", ""},
    {"same user, new password", "TESTDOM\\tuser", "pw", ".\\tuser", "new", nullptr, 0,
     "TESTDOM\\tuser", "new", "update _sc_replicator;"},
    {"same user, update fails", "TESTDOM\\tuser", "pw", ".\\tuser", "new",
     &FakeAccounts::fail_update, 1057, "TESTDOM\\tuser", "pw", "update _sc_replicator;"},
    {"LocalSystem again with a password", "LocalSystem", "", ".\\LocalSystem", "pw", nullptr, 0,
     "LocalSystem", "", ""},
    {"other user without a password", "TESTDOM\\tuser", "pw", "TESTDOM\\other", nullptr, nullptr,
     1057, "TESTDOM\\tuser", "pw", ""},
    {"to LocalSystem", "TESTDOM\\tuser", "pw", ".\\LocalSystem", nullptr, nullptr, 0, "LocalSystem",
     "", "write LocalSystem;delete _sc_replicator;"},
    {"to LocalSystem, delete fails", "TESTDOM\\tuser", "pw", "LocalSystem", nullptr,
     &FakeAccounts::fail_delete, 1057, "TESTDOM\\tuser", "pw",
     "write LocalSystem;delete _sc_replicator;write TESTDOM\\tuser;"},
    {"from LocalSystem", "LocalSystem", "", ".\\tuser", "pw", nullptr, 0, "TESTDOM\\tuser", "pw",
     "lookup TESTDOM\\tuser;write TESTDOM\\tuser;create _sc_replicator;"},
    {"from LocalSystem, create fails", "LocalSystem", "", ".\\tuser", "pw",
     &FakeAccounts::fail_create, 1057, "LocalSystem", "",
     "lookup TESTDOM\\tuser;write TESTDOM\\tuser;create _sc_replicator;write LocalSystem;"},
    {"from LocalSystem, unknown account", "LocalSystem", "", ".\\nobody", "pw", nullptr, 1057,
     "LocalSystem", "", "lookup TESTDOM\\nobody;"},
    {"from LocalSystem, value write fails", "LocalSystem", "", ".\\tuser", "pw",
     &FakeAccounts::fail_write, 5, "LocalSystem", "",
     "lookup TESTDOM\\tuser;write TESTDOM\\tuser;"},
    {"account to account", "TESTDOM\\tuser", "pw", "TESTDOM\\other", "pw2", nullptr, 0,
     "TESTDOM\\other", "pw2", "lookup TESTDOM\\other;write TESTDOM\\other;update _sc_replicator;"},
    {"account to account, update fails", "TESTDOM\\tuser", "pw", "TESTDOM\\other", "pw2",
     &FakeAccounts::fail_update, 1057, "TESTDOM\\tuser", "pw",
     "lookup TESTDOM\\other;write TESTDOM\\other;update _sc_replicator;write TESTDOM\\tuser;"},
    {"account read fails", "LocalSystem", "", ".\\tuser", "pw", &FakeAccounts::fail_read, 5,
     "LocalSystem", "", ""},
    {"no user part", "LocalSystem", "", "TESTDOM\\", "pw", nullptr, 1057, "LocalSystem", "", ""},
};

// Each step in order; every failure after the value was written puts the previous value back,
// so the value and the secret stay in step.
TEST(ScServiceAccount, Steps) {
    const scsec::ScAccountOps ops = fake_ops();
    for (const AccountCase &c : kAccounts) {
        SCOPED_TRACE(c.what);
        // Starts each case from the defaults, which also clears the log and the failure flag of
        // the row before.
        fake = FakeAccounts();
        fake.object_name = c.current;
        fake.secret = c.secret;
        if (c.fail)
            fake.*c.fail = true;
        EXPECT_EQ(scsec::ScSetServiceAccount("REPLICATOR", c.account, c.password, ops), c.rc);
        // The value, the secret and the log are compared separately, since a correct return code
        // could still hide a half-finished change.
        EXPECT_EQ(fake.object_name, c.object_name);
        EXPECT_EQ(fake.secret, c.secret_after);
        EXPECT_EQ(fake.log, c.log);
    }
    // An absent value stands for LocalSystem.
    fake = FakeAccounts();
    // The request names the account that the read reports, so nothing is written and no secret is
    // touched.
    fake.value_present = false;
    EXPECT_EQ(scsec::ScSetServiceAccount("REPLICATOR", "LocalSystem", nullptr, ops), 0u);
    EXPECT_EQ(fake.log, "");
    // The secret's name is a fixed prefix and the service name in lower case, so differently
    // spelled names lead to the same secret.
    EXPECT_EQ(scsec::ScSecretName("RePlicator"), "_sc_replicator");
}

// Without a session key there is nothing to decrypt with.
TEST(ScServiceAccount, DecryptNeedsASessionKey) {
    const unsigned char blob[16] = {};
    // Starts as a non-null marker, so the null below must have been written by the call. After the
    // failure (31) the caller has no buffer to free.
    char *clear = reinterpret_cast<char *>(1);
    EXPECT_EQ(scsec::ScDecryptPassword(blob, sizeof blob, &clear), 31u);
    EXPECT_EQ(clear, nullptr);
}

} // namespace
