// Service security and configuration: the access check on service and database objects over a
// real ACL store, and the automatic-start list kept in srvservices (whole entries, so a service
// named NET is not taken for part of "netlogon").
#include "acltest.h"

#include <string.h>

#include "core/ini.h"
#include "core/inikeys.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/svcrec.h"
#include "svcctl/svcctl.h"
#include "testsupport/support.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using sectest::acl;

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
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), (uint32_t)rel.size(), 0), STATUS_SUCCESS);
    }
};

TEST_F(ScAccess, ServiceObjectGrantsWhatItsDaclAllows) {
    grant("/SC Manager Audit/SERVICE OBJECT/REPLICATOR", 0x4 | 0x10);
    ScHandle h = {kScServiceMagic, 0, "REPLICATOR"};
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x4), 0u);
    EXPECT_EQ(h.granted, 0x4u);
    h.granted = 0;
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x20), 5u) << "stop is not granted";
    EXPECT_EQ(h.granted, 0u) << "a refusal stores nothing";
    // Generic read maps to 0x2008D: more than the DACL gives.
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x80000000), 5u);
    grant("/SC Manager Audit/SERVICE OBJECT/REPLICATOR", 0x2008D);
    EXPECT_EQ(scsec::ScAccessCheck(&h, 0x80000000), 0u);
    EXPECT_EQ(h.granted, 0x2008Du);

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

    ScHandle odd = {0x12345678, 0, "ServicesActive"};
    EXPECT_EQ(scsec::ScAccessCheck(&odd, 0x1), 31u) << "neither kind";
    EXPECT_EQ(scsec::ScAccessCheck(nullptr, 0x1), 31u);
    EXPECT_EQ(ScAccessCheckByName(std::string(72, 'A').c_str(), 0x4, 1), 123);
    EXPECT_EQ(ScAccessCheckByName(nullptr, 0x4, 1), 87);
}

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

TEST(ScStartList, AddRemoveDelete) {
    for (const ListCase &c : kLists) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.name);
        EXPECT_EQ(scsec::start_list_add(c.list, c.name), c.added);
        EXPECT_EQ(scsec::start_list_remove(c.list, c.name), c.removed);
        EXPECT_EQ(scsec::start_list_delete(c.list, c.name), c.deleted);
    }
}

ServiceRecord record(const char *name, uint32_t start_type) {
    ServiceRecord r = {};
    r.name = name;
    r.start_type = start_type;
    return r;
}

// The running value and lanman.ini change together; a deletion changes the running value only.
TEST(ScStartList, SetStartTypeRewritesTheKey) {
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[server]\nsrvservices=alerter,netlogon,browser\n");
    Ini_recheck();
    ASSERT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser");

    ServiceRecord rep = record("REPLICATOR", 3);
    EXPECT_EQ(scsec::ScSetStartType(&rep, 2), 0u);
    EXPECT_EQ(rep.start_type, 2u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser,replicator");
    EXPECT_NE(ozktest::read_file(ozktest::root_path("lanman.ini"))
                  .find("srvservices=alerter,netlogon,browser,replicator"),
              std::string::npos);

    ServiceRecord net = record("NET", 3);
    EXPECT_EQ(scsec::ScSetStartType(&net, 2), 0u);
    EXPECT_EQ(net.start_type, 2u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "alerter,netlogon,browser,replicator,net");

    ServiceRecord browser = record("BROWSER", 2);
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

    std::string file = ozktest::read_file(ozktest::root_path("lanman.ini"));
    EXPECT_EQ(scsec::ScDeleteFromStartList("ALERTER"), 0u);
    EXPECT_STREQ(Ini_str_value(INI_SRVSERVICES), "netlogon,replicator,net");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("lanman.ini")), file) << "file untouched";
}

} // namespace
