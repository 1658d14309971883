// The transport's start-up records this server as owner 0 in a scratch name database: a new row
// when entry 0 was empty, the row replaced when it held another address, nothing written when it
// holds this server's address already.
#include <gtest/gtest.h>

#include <string>

#include "dbkit.h"
#include "wins/comm.h"
#include "wins/winscnf.h"

namespace {

class LocalOwner : public dbkit::ScratchDb {
protected:
    void SetUp() override {
        ExcProcessInit();
        ExcThreadInit();
        dbkit::ScratchDb::SetUp();
        db = dbkit::rows_path();
        WinsCnf.DbFileName = db.data();
        WinsCnf.BackupDirPath = nullptr;
        WinsCnf.LoggingOn = 0;
        WinsCnf.PushInitTimeReplication = 0;
        WinsCnf.PushPartnersWithUpdateCount = 0;
    }
    void TearDown() override {
        if (NameDbCurrentSession())
            NameDbEndSession();
        WinsCnf.DbFileName = nullptr;
        WinsLocalAddress = {};
        dbkit::ScratchDb::TearDown();
    }
    // Starts the database as a new process would, with the given row of owner 0 (none: ip 0).
    void start(uint32_t owner0_ip) {
        if (owner0_ip) {
            ASSERT_EQ(0, put_owner({0, {4, owner0_ip, 0}, 0, 7, 0x55}));
        }
        StoreReset();
        NmsDbResetState();
        NmsDbSetVersionCounter(1);
        ASSERT_EQ(0u, NameDbInit());
        t = NameDbCurrentSession()->tables;
    }
    bool owner_row(uint8_t id, NmsDbOwnRow *out) {
        uint8_t raw[NMSDB_OWN_ROW];
        if (JetSetCurrentIndex(0, t.own, NmsDbOwnIndex.name) ||
            JetMakeKey(0, t.own, &id, 1, JET_bitNewKey) || JetSeek(0, t.own, JET_bitSeekEQ) ||
            NmsDbGetOwnColumns(0, &t, raw))
            return false;
        NmsDbUnpackOwnRow(raw, out);
        return true;
    }
    // comm_record_local_owner; the code it raised, 0 none.
    uint32_t record() {
        uint32_t code = 0;
        ExcEnter {
            comm_record_local_owner();
        }
        ExcLeave {
            code = ExcGetCode();
        }
        return code;
    }
    std::string db;
};

TEST_F(LocalOwner, EntryZeroBecomesThisServer) {
    constexpr uint32_t kSelf = 0x0A000001, kOther = 0x0A000002;
    struct {
        const char *what;
        uint32_t before; // owner 0's address in the table, 0 none
        bool written;    // a row of this start-up (its start time and version)
    } rows[] = {
        {"empty entry", 0, true},
        {"another address", kOther, true},
        {"this server's address", kSelf, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        start(r.before);
        WinsLocalAddress = WinsAddress{4, kSelf, 0};
        ASSERT_EQ(record(), 0u);
        NmsDbOwnerEntry e{};
        ASSERT_TRUE(NmsDbGetOwnerEntry(0, &e));
        EXPECT_EQ(e.address.ip, kSelf);
        NmsDbOwnRow o{};
        ASSERT_TRUE(owner_row(0, &o));
        EXPECT_EQ(o.address.ip, kSelf);
        EXPECT_EQ(o.address.family, 4u);
        if (r.written) {
            EXPECT_EQ(o.uid, NmsDbGetStartTime());
            EXPECT_EQ(e.start_version, NmsDbGetVersionCounter());
        } else {
            EXPECT_EQ(o.uid, 0x55u) << "the row is left as it was";
            EXPECT_EQ(o.version, 7u);
        }
        // A second start-up with the same address writes nothing more.
        NmsDbOwnRow before = o;
        ASSERT_EQ(record(), 0u);
        ASSERT_TRUE(owner_row(0, &o));
        EXPECT_EQ(o.uid, before.uid);
        EXPECT_EQ(o.version, before.version);
    }
}

} // namespace
