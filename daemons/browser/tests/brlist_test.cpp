// The browse lists with a fake clock: recording and expiry, backups a master asks for, merging
// of retrieved lists, backup-list names, the announcement schedules, the name server's names and
// the enumeration replies.
#include "brfake.h"

#include "core/ntbytes.h"

using namespace brfake;

namespace {

using ListFixture = Fixture;

void hear(BrowserNetwork *ctx, const char *name, uint32_t type, uint32_t period = 720,
          const char *comment = "") {
    std::vector<unsigned char> a = announcement(1, name, period, type, comment);
    br_record(ctx, a.data(), (int)a.size());
}

std::vector<std::string> names(const BrowseList &l) {
    std::vector<std::string> out;
    for (const BrowseEntry &e : l)
        out.push_back(e.name);
    return out;
}

TEST_F(ListFixture, RecordSortedAndExpireAfterThreePeriods) {
    hear(ctx, "ZED", 0x3);
    hear(ctx, "ALPHA", 0x3, 720, "first");
    hear(ctx, "MID", 0x3, 60);
    EXPECT_EQ(names(ctx->servers), (std::vector<std::string>{"ALPHA", "MID", "ZED"}));
    const BrowseEntry &a = ctx->servers[0];
    EXPECT_EQ(a.periodicity, 720u);
    EXPECT_EQ(a.direct, 1);
    EXPECT_EQ(a.judged, 0x010F);
    EXPECT_STREQ(a.comment, "first");
    EXPECT_EQ(a.expiry, clock_s + 2160);
    clock_s += 2160;
    br_expire(ctx->servers, nullptr, nullptr, nullptr);
    EXPECT_EQ(names(ctx->servers), (std::vector<std::string>{"ALPHA", "ZED"}));
    clock_s += 1;
    br_expire(ctx->servers, nullptr, nullptr, nullptr);
    EXPECT_TRUE(ctx->servers.empty());
}

TEST_F(ListFixture, AnnouncementWithoutServerBitRemoves) {
    hear(ctx, "PEERSRV", 0x3);
    ASSERT_EQ(ctx->servers.size(), 1u);
    hear(ctx, "PEERSRV", 0x1);
    EXPECT_TRUE(ctx->servers.empty());
    hear(ctx, "NEVER", 0x1); // not recorded either
    EXPECT_TRUE(ctx->servers.empty());
    // Domain announcements go to the domain list under their own bit.
    std::vector<unsigned char> d = announcement(12, "OTHERDOM", 900, 0x80001000, "OTHERPDC", 0);
    br_record(ctx, d.data(), (int)d.size());
    ASSERT_EQ(ctx->domains.size(), 1u);
    EXPECT_STREQ(ctx->domains[0].comment, "OTHERPDC");
    d = announcement(12, "OTHERDOM", 900, 0x00001000, "", 0);
    br_record(ctx, d.data(), (int)d.size());
    EXPECT_TRUE(ctx->domains.empty());
}

TEST_F(ListFixture, JudgedVersion) {
    EXPECT_EQ(br_judge(0x0123, 0xAA55, 0x1000), 0x0123);
    EXPECT_EQ(br_judge(0x0123, 0x0000, 0x1000), 0);
    EXPECT_EQ(br_judge(0x0123, 0x0000, 0x0003), 0x010F);
}

TEST_F(ListFixture, CopiedEntriesNeverOverwriteHeardOnes) {
    hear(ctx, "HEARD", 0x3, 720, "heard comment");
    br_copy(ctx->servers, {{"HEARD", 9, 9, 0x7, "copied"}, {"COPIED", 4, 0, 0x3, "a copy"}});
    ASSERT_EQ(ctx->servers.size(), 2u);
    const BrowseEntry *h = br_find(ctx->servers, "HEARD");
    EXPECT_STREQ(h->comment, "heard comment");
    EXPECT_EQ(h->type, 0x3u);
    EXPECT_EQ(h->expiry, clock_s + 2160);
    const BrowseEntry *c = br_find(ctx->servers, "COPIED");
    EXPECT_EQ(c->direct, 0);
    EXPECT_EQ(c->expiry, clock_s + 2160);
    // A copied entry is updated by a later copy; comments are cut to 49 characters.
    clock_s += 100;
    std::string longc(60, 'c');
    br_copy(ctx->servers, {{"COPIED", 5, 1, 0xB, longc}});
    c = br_find(ctx->servers, "COPIED");
    EXPECT_EQ(c->major, 5);
    EXPECT_EQ(c->type, 0xBu);
    EXPECT_EQ(strlen(c->comment), 49u);
    EXPECT_EQ(c->expiry, clock_s + 2160);
}

// 33 directly heard servers need two backups, 32 one.
TEST_F(ListFixture, BackupsNeededByCount) {
    for (int total : {32, 33}) {
        SetUp();
        ctx->role = BR_MASTER | BR_POTENTIAL;
        up_ms = 901 * 1000;
        for (int i = 0; i < total; i++) {
            char n[16];
            snprintf(n, sizeof n, "SRV%02d", i);
            hear(ctx, n, 0x3 | BR_POTENTIAL);
        }
        br_master_duty(ctx);
        EXPECT_EQ(count_sent(11), total == 33 ? 2 : 1) << total;
        EXPECT_EQ(sent[0].suffix, 0x1Eu);
        EXPECT_EQ(std::string((const char *)sent[0].data.data() + 1), "SRV00");
        EXPECT_EQ(ctx->servers[0].asked, 1);
    }
}

TEST_F(ListFixture, BackupsKeptOnlyAfter900Seconds) {
    ctx->role = BR_MASTER;
    up_ms = 900 * 1000;
    hear(ctx, "CAND", 0x3 | BR_POTENTIAL);
    br_master_duty(ctx);
    EXPECT_EQ(count_sent(11), 0);
}

TEST_F(ListFixture, TooManyBackupsAreReset) {
    ctx->role = BR_MASTER;
    up_ms = 1000 * 1000;
    hear(ctx, "PERM", 0x3 | BR_BACKUP);                 // permanent: backup without potential
    hear(ctx, "FLOAT", 0x3 | BR_BACKUP | BR_POTENTIAL); // current, not permanent
    br_master_duty(ctx);
    // needed 1, permanent 1, current 2: the potential backups are told to reset.
    ASSERT_EQ(count_sent(14), 1);
    const Sent &s = sent[0];
    EXPECT_EQ(s.path, "\\\\FLOAT\\MAILSLOT\\BROWSE");
    EXPECT_EQ(s.data, (std::vector<unsigned char>{14, 0x02}));
    // A MasterAnnouncement goes to the primary controller when there is one.
    EXPECT_EQ(count_sent(13), 0);
    br_self.pdc = "PDC";
    br_master_duty(ctx);
    ASSERT_EQ(count_sent(13), 1);
    EXPECT_EQ(sent.back().path, "\\\\PDC\\MAILSLOT\\BROWSE");
    // 30 s later the lists are merged from it (this server is no controller).
    fetches.clear();
    advance(30);
    EXPECT_EQ(fetches, (std::vector<std::string>{"\\\\PDC:servers", "\\\\PDC:domains"}));
}

TEST_F(ListFixture, BackupListNames) {
    ctx->role = BR_MASTER;
    hear(ctx, "B1", 0x3 | BR_BACKUP);
    hear(ctx, "B2DC", 0x3 | BR_BACKUP | 0x10);
    hear(ctx, "B3", 0x3 | BR_BACKUP);
    hear(ctx, "WFW", 0x3 | BR_BACKUP | 0x2000);        // never listed
    hear(ctx, "MASTER2", 0x3 | BR_BACKUP | BR_MASTER); // not a current backup
    EXPECT_EQ(br_backup_names(ctx, 10), (std::vector<std::string>{"TESTSRV", "B2DC", "B1", "B3"}));
    EXPECT_EQ(br_backup_names(ctx, 2), (std::vector<std::string>{"TESTSRV", "B2DC"}));
}

TEST_F(ListFixture, HostAnnouncementSchedule) {
    br_announce(ctx);
    advance(60 + 60 + 120 + 240 + 480 + 600 + 720 + 720);
    std::vector<uint32_t> periods;
    std::vector<time_t> gaps;
    for (size_t i = 0; i < anns.size(); i++) {
        periods.push_back(anns[i].period_ms / 1000);
        if (i > 0)
            gaps.push_back(anns[i].at - anns[i - 1].at);
    }
    EXPECT_EQ(periods, (std::vector<uint32_t>{60, 60, 120, 240, 480, 600, 720, 720, 720}));
    EXPECT_EQ(gaps, (std::vector<time_t>{60, 60, 120, 240, 480, 600, 720, 720}));
    EXPECT_EQ(anns[0].opcode, 1);
    EXPECT_EQ(anns[0].comment, "the test server");
    EXPECT_EQ(counts[BRS_SERVERANNOUNCE], 9);
}

TEST_F(ListFixture, DomainAnnouncementScheduleAndHidden) {
    ctx->role = BR_MASTER;
    br_self.hidden = 1;
    br_self.type = 0x08;
    br_domain_announce(ctx);
    br_host_announce(ctx);
    advance(60 + 60 + 300 + 300 + 600 + 600 + 900);
    std::vector<uint32_t> periods;
    for (const Ann &a : anns) {
        EXPECT_EQ(a.opcode, 12); // no host announcement while hidden
        EXPECT_EQ(a.type, 0x80000808u);
        periods.push_back(a.period_ms / 1000);
    }
    EXPECT_EQ(periods, (std::vector<uint32_t>{60, 60, 300, 300, 600, 600, 900, 900}));
    // A controller's host announcements carry 0x00080000.
    br_self.hidden = 0;
    anns.clear();
    br_announce_now(ctx);
    ASSERT_EQ(anns.size(), 1u);
    EXPECT_EQ(anns[0].opcode, 15);
    EXPECT_EQ(anns[0].type, 0x08u | BR_MASTER | 0x00080000u);
}

TEST_F(ListFixture, NameServerBrowserNames) {
    wins = {std::string("OTHERDOM       \x1B", 16), std::string("X             A\x1B", 16),
            std::string("LONGDOMAINNAME1\x1B", 16)};
    br_wins_names(ctx);
    EXPECT_EQ(names(ctx->domains),
              (std::vector<std::string>{"LONGDOMAINNAME1", "OTHERDOM", "X             A"}));
    const BrowseEntry *d = br_find(ctx->domains, "OTHERDOM");
    EXPECT_EQ(d->periodicity, 900u);
    EXPECT_EQ(d->type, 0x80001000u);
    EXPECT_EQ(d->major, 0);
    EXPECT_EQ(d->expiry, clock_s + 2700);
}

TEST_F(ListFixture, RetrieveReplaceAndFailure) {
    hear(ctx, "OLD", 0x3);
    lists["\\\\PEERSRV:servers"] = {{"NEW", 4, 0, 0x3, "new"}};
    lists["\\\\PEERSRV:domains"] = {{"TESTDOM", 4, 0, 0x80001000, "PEERSRV"}};
    EXPECT_EQ(br_retrieve(ctx, "PEERSRV", BR_REPLACE), 0);
    EXPECT_EQ(names(ctx->servers), (std::vector<std::string>{"NEW"}));
    EXPECT_EQ(names(ctx->domains), (std::vector<std::string>{"TESTDOM"}));
    EXPECT_TRUE(events.empty());
    br_self.morelog = 1; // each copy named in the log
    EXPECT_EQ(br_retrieve(ctx, "PEERSRV", BR_MERGE), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 0x00001F59u);
    EXPECT_EQ(events[0].ins, (std::vector<std::string>{"\\\\PEERSRV", "", "2", "2"}));
    br_self.morelog = 0;
    events.clear();
    fetch_rc = 2351;
    EXPECT_EQ(br_retrieve(ctx, "PEERSRV", BR_REPLACE), 2351);
    EXPECT_EQ(names(ctx->servers), (std::vector<std::string>{"NEW"})); // kept
    ASSERT_TRUE(has_event(0x80001F55));
    EXPECT_EQ(events.back().ins, (std::vector<std::string>{"\\\\PEERSRV", ""}));
    EXPECT_EQ(ozkbytes::ld32(events.back().data.data()), 2351u);
    events.clear();
    EXPECT_EQ(br_retrieve(ctx, "PEERSRV", BR_MERGE), 2351); // merge mode: no events
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(br_retrieve(ctx, nullptr, BR_REPLACE), -1); // no master known
}

std::vector<unsigned char> request(int net, int list, int local, const char *domain) {
    std::vector<unsigned char> r(28, 0);
    r[0] = (unsigned char)net;
    r[1] = (unsigned char)list;
    r[2] = (unsigned char)local;
    memcpy(&r[3], domain, strlen(domain));
    r[24] = 0x77; // returned unchanged
    return r;
}

std::vector<std::string> reply_names(const std::vector<unsigned char> &r) {
    std::vector<std::string> out;
    EXPECT_GE(r.size(), 28u);
    uint32_t len = ozkbytes::ld32(&r[20]);
    EXPECT_EQ(r.size(), 28 + len);
    for (size_t at = 28; at + 36 <= r.size();) {
        out.push_back(std::string((const char *)&r[at + 8]));
        at += 36 + strlen((const char *)&r[at + 36]) + 1;
    }
    return out;
}

TEST_F(ListFixture, EnumerationReplies) {
    ctx->role = BR_MASTER;
    hear(ctx, "PEERSRV", 0x3, 720, "peer");
    br_copy(ctx->servers, {{"COPIED", 4, 0, 0x3, ""}});
    BrowserNetwork *two = &br_nets[1];
    two->net = 1;
    two->role = BR_MASTER;
    hear(two, "PEERSRV", 0x3);
    hear(two, "ONLYTWO", 0x3);

    std::vector<unsigned char> r = br_enum_reply(request(0, 1, 0, "TESTDOM").data(), 28);
    EXPECT_EQ(reply_names(r), (std::vector<std::string>{"COPIED", "PEERSRV"}));
    EXPECT_EQ(r[24], 0x77);
    // Record layout: periodicity at 4, name at 8, versions at 24, type at 28, comment after 36.
    size_t rec = 28 + 36 + 1;
    EXPECT_EQ(ozkbytes::ld32(&r[rec + 4]), 720u);
    EXPECT_EQ(r[rec + 24], 4);
    EXPECT_EQ(ozkbytes::ld32(&r[rec + 28]), 0x3u);
    EXPECT_EQ(ozkbytes::ld16(&r[rec + 32]), 0x010Fu);
    EXPECT_EQ(ozkbytes::ld16(&r[rec + 34]), 0xAA55u);
    EXPECT_STREQ((const char *)&r[rec + 36], "peer");
    // Local only: the directly heard entries.
    r = br_enum_reply(request(0, 1, 1, "").data(), 28);
    EXPECT_EQ(reply_names(r), (std::vector<std::string>{"PEERSRV"}));
    // All networks: each name once.
    r = br_enum_reply(request('*', 1, 0, "testdom").data(), 28);
    EXPECT_EQ(reply_names(r), (std::vector<std::string>{"COPIED", "PEERSRV", "ONLYTWO"}));
    // All networks for a foreign domain, a network above 5, a bad request: no data.
    for (auto req : {request('*', 1, 0, "OTHERDOM"), request(6, 1, 0, "")}) {
        r = br_enum_reply(req.data(), 28);
        EXPECT_EQ(r.size(), 28u);
        EXPECT_EQ(ozkbytes::ld32(&r[20]), 0u);
    }
    std::vector<unsigned char> unterminated = request(0, 1, 0, "");
    memset(&unterminated[3], 'D', 17);
    EXPECT_EQ(br_enum_reply(unterminated.data(), 28).size(), 28u);
    EXPECT_TRUE(br_enum_reply(unterminated.data(), 27).empty());
    // Local only on a network that is not master: the value 71.
    two->role = BR_BACKUP;
    r = br_enum_reply(request(1, 1, 1, "").data(), 28);
    ASSERT_EQ(r.size(), 30u);
    EXPECT_EQ(ozkbytes::ld16(&r[28]), 71u);
}

TEST_F(ListFixture, ForeignDomainFromItsMaster) {
    ctx->role = BR_MASTER;
    std::vector<unsigned char> d = announcement(12, "OTHERDOM", 900, 0x80001000, "OTHERMAS", 0);
    br_record(ctx, d.data(), (int)d.size());
    lists["\\\\OTHERMAS:servers"] = {{"FAR1", 4, 0, 0x3, "far"}, {"FAR2", 4, 0, 0x3, ""}};
    std::vector<unsigned char> r = br_enum_reply(request(0, 1, 0, "otherdom").data(), 28);
    EXPECT_EQ(reply_names(r), (std::vector<std::string>{"FAR1", "FAR2"}));
    EXPECT_EQ(fetches, (std::vector<std::string>{"\\\\OTHERMAS:servers"}));
    // A domain that is not in the list: no data.
    r = br_enum_reply(request(0, 1, 0, "NOWHERE").data(), 28);
    EXPECT_EQ(r.size(), 28u);
}

TEST_F(ListFixture, ReplyStopsGrowingAt64KiB) {
    ctx->role = BR_MASTER;
    std::string comment(47, 'c');
    for (int i = 0; i < 1000; i++) {
        char n[16];
        snprintf(n, sizeof n, "S%04d", i);
        hear(ctx, n, 0x3, 720, comment.c_str());
    }
    std::vector<unsigned char> r = br_enum_reply(request(0, 1, 0, "").data(), 28);
    uint32_t len = ozkbytes::ld32(&r[20]);
    EXPECT_LE(len, 64u * 1024);
    std::vector<std::string> got = reply_names(r);
    EXPECT_EQ(got.size(), (size_t)(len / (36 + 48)));
    EXPECT_LT(got.size(), 1000u);
    EXPECT_TRUE(has_event(6023)); // the reply could not grow: a warning, the records so far
    EXPECT_EQ(got.back(), "S" + std::string(4 - std::to_string(got.size() - 1).size(), '0') +
                              std::to_string(got.size() - 1));
}

} // namespace
