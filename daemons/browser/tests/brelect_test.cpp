// Elections and roles with a fake clock and a fake datagram sender: the criteria, the decision
// table, and the transitions of a network context.
#include "brfake.h"

#include "core/ntbytes.h"

using namespace brfake;

namespace {

using ElectFixture = Fixture;

TEST_F(ElectFixture, CriteriaBits) {
    struct Row {
        uint32_t role, type, roles;
        int maintain, dommaster;
        bool lists;
        uint32_t want;
    } rows[] = {
        {3, 0, BR_POTENTIAL, 1, 0, false, 0x10010F00},
        {1, 0, BR_POTENTIAL, 1, 0, false, 0x20010F00},
        {3, 0, BR_POTENTIAL, 1, 0, true, 0x10010F02},
        {3, 0, BR_POTENTIAL, 0, 0, true, 0x10010F00}, // MaintainServerList not YES/AUTO
        {3, 0x08, BR_POTENTIAL, 1, 0, false, 0x10010F80},
        {3, 0, BR_POTENTIAL, 1, 1, false, 0x10010F08},
        {3, 0, BR_MASTER | BR_BACKUP, 1, 0, false, 0x10010F04},
        {3, 0, BR_BACKUP, 1, 0, false, 0x10010F01},
        {3, 0x08, BR_MASTER, -1, 1, true, 0x10010F00}, // unreadable: no desire bits
        {3, 0x08, BR_MASTER, 1, -1, true, 0x10010F00},
        {1, 0x08, BR_MASTER, 1, 1, true, 0x20010F8E},
    };
    for (const Row &r : rows) {
        br_self.role = r.role;
        br_self.type = r.type;
        ctx->role = r.roles;
        maintain_v = r.maintain;
        dommaster_v = r.dommaster;
        ctx->servers.clear();
        ctx->domains.clear();
        if (r.lists) {
            ctx->servers.push_back(BrowseEntry{});
            ctx->domains.push_back(BrowseEntry{});
        }
        EXPECT_EQ(br_criteria(ctx), r.want) << std::hex << r.want;
    }
}

TEST_F(ElectFixture, DecisionTable) {
    up_ms = 5000;
    uint32_t mine = br_criteria(ctx); // 0x10010F00
    struct Row {
        int version;
        uint32_t criteria, uptime;
        const char *name;
        bool win;
    } rows[] = {
        {1, mine - 1, 99999, "ZZZ", true},
        {1, mine + 1, 0, "AAA", false},
        {1, 0x20010F00, 0, "AAA", false},
        {1, 0x01FFFFFF, 99999, "AAA", true},
        {1, mine, 4999, "AAA", true},
        {1, mine, 5001, "ZZZ", false},
        {1, mine, 5000, "TESTSRW", true},
        {1, mine, 5000, "TESTSRU", false},
        {0, 0xFFFFFFFF, 0xFFFFFFFF, "A", true},
        {2, 0, 0, "ZZZ", false},
        {7, 0, 0, "ZZZ", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(br_wins(ctx, r.version, r.criteria, r.uptime, r.name), r.win)
            << r.version << " " << std::hex << r.criteria << " " << r.uptime << " " << r.name;
    // Unsigned: an uptime with the top bit set is greater.
    up_ms = 0x80000000u;
    EXPECT_TRUE(br_wins(ctx, 1, mine, 1, "AAA"));
}

// With nobody else: five AnnouncementRequests two seconds apart, then an election whose four
// rounds end in the queue value that makes the BROWS task master.
TEST_F(ElectFixture, NobodyElseBecomesMaster) {
    timer_add(br_network_start, ctx, 2); // as start-up schedules it
    advance(10);
    EXPECT_EQ(count_sent(2), 5);
    for (const Sent &s : sent) {
        EXPECT_EQ(s.path, "\\\\*\\MAILSLOT\\BROWSE");
        EXPECT_EQ(s.suffix, 0x1Du);
    }
    EXPECT_EQ(ctx->estate, BR_IDLE);
    advance(2);
    EXPECT_EQ(ctx->estate, BR_RUNNING);
    EXPECT_EQ(count_sent(8), 0);
    advance(4);
    EXPECT_EQ(count_sent(8), 4);
    EXPECT_EQ(queued, 0);
    advance(1);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(ctx->estate, BR_WON);
    br_become_master(ctx);
    EXPECT_EQ(opened, (std::vector<std::string>{"0"}));
    EXPECT_TRUE(ctx->role & BR_MASTER);
    EXPECT_EQ(br_name16(ctx->master), "TESTSRV");
    EXPECT_EQ(running, 1);
    EXPECT_EQ(ctx->estate, BR_IDLE);
    // Domain and host announcements start at step 0; the master duty is armed.
    ASSERT_EQ(anns.size(), 2u);
    EXPECT_EQ(anns[0].opcode, 12);
    EXPECT_EQ(anns[0].server, "TESTDOM");
    EXPECT_EQ(anns[0].comment, "TESTSRV");
    EXPECT_EQ(anns[0].type, 0x80000800u);
    EXPECT_EQ(anns[0].major, 3);
    EXPECT_EQ(anns[0].minor, 10);
    EXPECT_EQ(anns[1].opcode, 15);
    EXPECT_EQ(anns[1].type, BR_POTENTIAL | BR_MASTER);
    EXPECT_NE(ctx->timers[BRT_MASTER], nullptr);
}

TEST_F(ElectFixture, ForcedElectionAfterLostOne) {
    up_ms = 1000;
    // Lose an election that was running.
    ctx->estate = BR_RUNNING;
    std::vector<unsigned char> strong = election(1, 0x20010F00, 50000, "PEERSRV");
    br_recv_election(ctx, strong.data(), (int)strong.size());
    EXPECT_EQ(ctx->estate, BR_IDLE);
    EXPECT_EQ(ctx->lost_at, clock_s);
    std::vector<unsigned char> forced = election(1, 0, 0, "");
    clock_s += 5;
    br_recv_election(ctx, forced.data(), (int)forced.size());
    EXPECT_EQ(ctx->estate, BR_IDLE);
    EXPECT_EQ(count_sent(8), 0);
    clock_s += 7; // 12 s after
    br_recv_election(ctx, forced.data(), (int)forced.size());
    EXPECT_EQ(ctx->estate, BR_RUNNING);
    EXPECT_EQ(ctx->lost_at, 0);
    ASSERT_EQ(count_sent(8), 1);
    EXPECT_EQ(sent[0].data.size(), 22u); // the full form, at once
    EXPECT_EQ(sent[0].suffix, 0x1Eu);
    // Running: another forced one is ignored.
    br_recv_election(ctx, forced.data(), (int)forced.size());
    EXPECT_EQ(count_sent(8), 1);
}

TEST_F(ElectFixture, ElectionOutcomes) {
    up_ms = 5000;
    // Own name: ignored.
    std::vector<unsigned char> self = election(1, 0x01000000, 0, "TESTSRV");
    br_recv_election(ctx, self.data(), (int)self.size());
    EXPECT_EQ(ctx->estate, BR_IDLE);
    // A weaker one: this server starts an election, by its timer only.
    std::vector<unsigned char> weak = election(1, 0x01000000, 0, "PEERSRV");
    br_recv_election(ctx, weak.data(), (int)weak.size());
    EXPECT_EQ(ctx->estate, BR_RUNNING);
    EXPECT_EQ(count_sent(8), 0);
    advance(1);
    EXPECT_EQ(count_sent(8), 1);
    // Won state ignores everything.
    ctx->estate = BR_WON;
    std::vector<unsigned char> strong = election(2, 1, 0, "PEERSRV");
    br_recv_election(ctx, strong.data(), (int)strong.size());
    EXPECT_EQ(ctx->estate, BR_WON);
    // A master that loses steps down and becomes potential again.
    ctx->estate = BR_IDLE;
    ctx->role = BR_POTENTIAL | BR_MASTER;
    br_recv_election(ctx, strong.data(), (int)strong.size());
    EXPECT_FALSE(ctx->role & BR_MASTER);
    EXPECT_TRUE(ctx->role & BR_POTENTIAL);
    EXPECT_EQ(closed, (std::vector<std::string>{"0"}));
    EXPECT_EQ(ctx->lost_at, 0); // no election was running
    EXPECT_EQ(counts[BRS_ELECTIONS], 4);
}

TEST_F(ElectFixture, ControllerLogsLostElection) {
    br_self.type = 0x08;
    up_ms = 100;
    std::vector<unsigned char> strong = election(2, 0x20010F00, 777, "PEERSRV");
    br_recv_election(ctx, strong.data(), (int)strong.size());
    ASSERT_TRUE(has_event(0x40001F5B));
    const Ev &e = events.back();
    ASSERT_EQ(e.data.size(), 24u);
    EXPECT_EQ(ozkbytes::ld32(&e.data[0]), 2u);
    EXPECT_EQ(ozkbytes::ld32(&e.data[4]), 0x20010F00u);
    EXPECT_EQ(ozkbytes::ld32(&e.data[8]), 777u);
    EXPECT_EQ(ozkbytes::ld32(&e.data[12]), 1u);
    EXPECT_EQ(ozkbytes::ld32(&e.data[16]), br_criteria(ctx));
    EXPECT_EQ(ozkbytes::ld32(&e.data[20]), 100u);
    EXPECT_EQ(e.ins, (std::vector<std::string>{"", "PEERSRV", ""}));
}

TEST_F(ElectFixture, MaintainServerListGatesRoles) {
    maintain_v = -1; // unreadable: nothing changes
    ctx->estate = BR_WON;
    br_become_master(ctx);
    EXPECT_FALSE(ctx->role & BR_MASTER);
    EXPECT_EQ(exits, 0);
    maintain_v = 0; // "No": the process ends with 2550
    EXPECT_THROW(br_become_master(ctx), Exit2550);
    EXPECT_THROW(br_become_backup(ctx), Exit2550);
    EXPECT_EQ(exits, 2);
}

TEST_F(ElectFixture, MasterNamesThatCannotOpen) {
    open_rc = -1;
    memcpy(ctx->master, "OLDMASTER", 9);
    br_become_master(ctx);
    EXPECT_FALSE(ctx->role & BR_MASTER);
    EXPECT_TRUE(has_event(0xC0001F49));
    EXPECT_EQ(events.back().ins, (std::vector<std::string>{"OLDMASTER"}));
    EXPECT_EQ(running, 1);
}

TEST_F(ElectFixture, BackupLifecycle) {
    memcpy(ctx->master, "PEERSRV", 7);
    lists["\\\\PEERSRV:servers"] = {{"PEERSRV", 4, 0, 0x00040003, "master"}};
    br_network_start(ctx); // the master is known: become backup
    EXPECT_TRUE(ctx->role & BR_BACKUP);
    EXPECT_EQ(running, 1);
    ASSERT_EQ(ctx->servers.size(), 1u);
    EXPECT_EQ(ctx->servers[0].direct, 0);
    EXPECT_EQ(anns.back().opcode, 1);
    EXPECT_EQ(anns.back().type, BR_POTENTIAL | BR_BACKUP);
    // Backup update after BackupUpdate seconds; five failures force an election.
    fetch_rc = 53;
    advance(720);
    EXPECT_EQ(ctx->failures, 1);
    advance(30 * 3);
    EXPECT_EQ(ctx->failures, 4);
    EXPECT_EQ(count_sent(8), 0);
    advance(30);
    EXPECT_EQ(ctx->failures, 5);
    ASSERT_EQ(count_sent(8), 1);
    EXPECT_EQ(sent.back().data.size(), 21u);
    EXPECT_TRUE(has_event(0x40001F61));
    EXPECT_TRUE(has_event(0x80001F55));
    size_t before = fetches.size();
    advance(3600);
    EXPECT_EQ(fetches.size(), before); // not rescheduled
}

TEST_F(ElectFixture, BecomeBackupRetriesThenGivesUp) {
    memcpy(ctx->master, "PEERSRV", 7);
    fetch_rc = 53;
    br_become_backup(ctx);
    EXPECT_EQ(ctx->failures, 1);
    advance(30 * 4);
    EXPECT_EQ(ctx->failures, 5);
    EXPECT_TRUE(has_event(0xC0001F60));
    EXPECT_FALSE(ctx->role & BR_BACKUP);
    size_t before = fetches.size();
    advance(300);
    EXPECT_EQ(fetches.size(), before);
}

TEST_F(ElectFixture, GiveUpAndRecover) {
    memcpy(ctx->master, "PEERSRV", 7);
    br_become_backup(ctx);
    ASSERT_TRUE(ctx->role & BR_BACKUP);
    ctx->role &= ~BR_POTENTIAL;
    unsigned char reset[2] = {14, 0x02};
    br_recv_reset(ctx, reset, 2);
    EXPECT_FALSE(ctx->role & BR_BACKUP);
    EXPECT_EQ(ctx->gaveup_at, clock_s);
    // Asked again before BackupRecovery seconds: refused without asking the master.
    size_t before = fetches.size();
    advance(100);
    const char bb[] = "\x0Btestsrv";
    br_recv_becomebackup(ctx, (const unsigned char *)bb, sizeof bb);
    EXPECT_FALSE(ctx->role & BR_BACKUP);
    EXPECT_EQ(fetches.size(), before);
    advance(1700);
    EXPECT_EQ(ctx->gaveup_at, 0);
    EXPECT_TRUE(ctx->role & BR_POTENTIAL);
    br_recv_becomebackup(ctx, (const unsigned char *)bb, sizeof bb);
    EXPECT_TRUE(ctx->role & BR_BACKUP);
    // BecomeBackup for another server: nothing.
    ctx->role = BR_POTENTIAL;
    const char other[] = "\x0BOTHER";
    br_recv_becomebackup(ctx, (const unsigned char *)other, sizeof other);
    EXPECT_FALSE(ctx->role & BR_BACKUP);
}

TEST_F(ElectFixture, BecomeBackupToMasterOnlyWarns) {
    ctx->role = BR_MASTER;
    const char bb[] = "\x0BTESTSRV";
    br_recv_becomebackup(ctx, (const unsigned char *)bb, sizeof bb);
    EXPECT_TRUE(has_event(0x80001F44));
    EXPECT_FALSE(ctx->role & BR_BACKUP);
}

TEST_F(ElectFixture, ResetStateRequestFlags) {
    ctx->role = BR_MASTER | BR_BACKUP;
    unsigned char one[2] = {14, 0x01};
    br_recv_reset(ctx, one, 2);
    EXPECT_EQ(ctx->role, BR_BACKUP); // a backup master steps down to backup
    EXPECT_NE(ctx->timers[BRT_BACKUP], nullptr);
    unsigned char four[2] = {14, 0x04};
    br_recv_reset(ctx, four, 2);
    EXPECT_EQ(stopped_all, 1);
}

TEST_F(ElectFixture, LocalMasterAnnouncements) {
    // An election running: ignored.
    ctx->estate = BR_RUNNING;
    std::vector<unsigned char> a = announcement(15, "PEERSRV", 720, 0x00041003);
    br_recv_localmaster(ctx, a.data(), (int)a.size());
    EXPECT_EQ(ctx->master[0], 0);
    // A non-controller master hears a controller: conflict, steps down, no forced election.
    ctx->estate = BR_IDLE;
    ctx->role = BR_POTENTIAL | BR_MASTER;
    std::vector<unsigned char> dc = announcement(15, "PDC", 720, 0x0004100B);
    br_recv_localmaster(ctx, dc.data(), (int)dc.size());
    EXPECT_EQ(br_name16(ctx->master), "PDC");
    EXPECT_FALSE(ctx->role & BR_MASTER);
    EXPECT_TRUE(has_event(0xC0001F43));
    EXPECT_EQ(counts[BRS_CONFLICTS], 1);
    EXPECT_EQ(count_sent(8), 0);
    // A potential browser that has not lost an election forces one against a plain master.
    sent.clear();
    br_recv_localmaster(ctx, a.data(), (int)a.size());
    EXPECT_EQ(count_sent(8), 1);
    // After a lost election it accepts that master.
    sent.clear();
    ctx->lost_at = clock_s;
    br_recv_localmaster(ctx, a.data(), (int)a.size());
    EXPECT_EQ(count_sent(8), 0);
    // A controller retrieves the lists and forces an election.
    br_self.type = 0x08;
    br_recv_localmaster(ctx, a.data(), (int)a.size());
    EXPECT_EQ(count_sent(8), 1);
    EXPECT_TRUE(has_event(0x40001F4F));
    EXPECT_EQ(fetches[fetches.size() - 2], "\\\\PEERSRV:servers");
    // Its own announcement only records the name.
    sent.clear();
    std::vector<unsigned char> own = announcement(15, "TESTSRV", 720, 0x00041003);
    br_recv_localmaster(ctx, own.data(), (int)own.size());
    EXPECT_EQ(br_name16(ctx->master), "TESTSRV");
    EXPECT_TRUE(sent.empty());
}

} // namespace
