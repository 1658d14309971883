// Applying what the primary sends: every SAM delta type written to a fresh database with the
// primary's RIDs and serials, name clashes and missing objects, records refused whole before
// anything is stored, local logon statistics kept, and the pulls over entry 0 (a sync that
// deletes what the primary did not name, one broken off halfway, deltas behind a checked
// authenticator).
#include <string.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "lsap.h"
#include "nlclient_fixture.h"

namespace {

using nlclienttest::NlClient;
using samtest::Bytes;

// Delta records built in the test; the batch owns their storage.
struct Batch {
    std::deque<std::string> texts;
    std::vector<std::shared_ptr<void>> hold;
    std::vector<NETLOGON_DELTA_ENUM> d;
    NETLOGON_DELTA_ENUM_ARRAY array{};

    MBSCHAR_STRING s(const std::string &t) {
        texts.push_back(t);
        std::string &x = texts.back();
        return MBSCHAR_STRING{(uint16_t)x.size(), (uint16_t)(x.size() + 1), x.data()};
    }
    template <class R> R *rec() {
        auto p = std::make_shared<R>();
        hold.push_back(p);
        return p.get();
    }
    void *bytes(const Bytes &b) {
        auto p = std::make_shared<Bytes>(b);
        hold.push_back(p);
        return p->data();
    }
    void add(uint32_t type, uint32_t rid, void *r) {
        NETLOGON_DELTA_ENUM e{};
        e.DeltaType = type;
        e.DeltaID.Rid = rid;
        e.DeltaUnion.Record = r;
        d.push_back(e);
    }
    NETLOGON_DELTA_ENUM_ARRAY *get() {
        array.CountReturned = (uint32_t)d.size();
        array.Deltas = d.data();
        return &array;
    }

    NETLOGON_DELTA_GROUP *group(uint32_t rid, const char *name) {
        auto *g = rec<NETLOGON_DELTA_GROUP>();
        g->Name = s(name);
        g->RelativeId = rid;
        g->Attributes = 7;
        g->AdminComment = s(std::string(name) + " comment");
        add(AddOrChangeGroup, rid, g);
        return g;
    }
    NETLOGON_DELTA_USER *user(uint32_t rid, const char *name, const uint8_t key[16],
                              const uint8_t nt[16], const uint8_t lm[16]) {
        auto *u = rec<NETLOGON_DELTA_USER>();
        u->UserName = s(name);
        u->FullName = s(std::string("Full ") + name);
        u->UserId = rid;
        u->PrimaryGroupId = 513;
        u->HomeDirectory = s("\\\\TESTSRV\\home");
        u->Description = s("replicated");
        u->LogonHours.UnitsPerWeek = 168;
        Bytes hours(21, 0xFF);
        hours[3] = 0x0F;
        u->LogonHours.LogonHours = static_cast<uint8_t *>(bytes(hours));
        u->LogonCount = 3;
        u->PasswordLastSet.LowPart = 1700000000;
        u->AccountExpires.LowPart = 0xFFFFFFFF;
        u->UserAccountControl = USER_NORMAL_ACCOUNT;
        ledger::nl_encrypt16(nt, key, u->EncryptedNtOwfPassword);
        ledger::nl_encrypt16(lm, key, u->EncryptedLmOwfPassword);
        u->NtPasswordPresent = u->LmPasswordPresent = 1;
        u->CountryCode = 44;
        u->DummyString1 = s("\\\\TESTSRV\\profiles");
        add(AddOrChangeUser, rid, u);
        return u;
    }
    NETLOGON_DELTA_GROUP_MEMBER *members(uint32_t rid, std::vector<uint32_t> m) {
        auto *g = rec<NETLOGON_DELTA_GROUP_MEMBER>();
        auto list = std::make_shared<std::vector<uint32_t>>(m);
        auto attrs = std::make_shared<std::vector<uint32_t>>(m.size(), 7);
        hold.push_back(list);
        hold.push_back(attrs);
        g->Members = list->data();
        g->Attributes = attrs->data();
        g->MemberCount = (uint32_t)m.size();
        add(ChangeGroupMembership, rid, g);
        return g;
    }
    NETLOGON_DELTA_ALIAS *alias(uint32_t rid, const char *name) {
        auto *a = rec<NETLOGON_DELTA_ALIAS>();
        a->Name = s(name);
        a->RelativeId = rid;
        a->DummyString1 = s("alias comment");
        add(AddOrChangeAlias, rid, a);
        return a;
    }
    NETLOGON_DELTA_ALIAS_MEMBER *alias_members(uint32_t rid, const std::vector<Bytes> &sids) {
        auto *a = rec<NETLOGON_DELTA_ALIAS_MEMBER>();
        auto list = std::make_shared<std::vector<SAMPR_SID_INFORMATION>>(sids.size());
        hold.push_back(list);
        for (size_t i = 0; i < sids.size(); i++)
            (*list)[i].SidPointer = bytes(sids[i]);
        a->Members.Count = (uint32_t)sids.size();
        a->Members.Sids = list->data();
        add(ChangeAliasMembership, rid, a);
        return a;
    }
    NETLOGON_DELTA_DOMAIN *domain(uint64_t count, uint32_t created) {
        auto *r = rec<NETLOGON_DELTA_DOMAIN>();
        r->DomainName = s("TESTDOM");
        r->OemInformation = s("from the primary");
        r->MinPasswordLength = 9;
        r->PasswordHistoryLength = 4;
        r->MaxPasswordAge.LowPart = 86400 * 30;
        r->DomainModifiedCount.QuadPart = (int64_t)count;
        r->DomainCreationTime.LowPart = created;
        auto *lock = rec<VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION>();
        lock->LockoutThreshold = 5;
        lock->LockoutDuration.LowPart = 600;
        r->DummyString1.Buffer = reinterpret_cast<char *>(lock);
        r->DummyString1.Length = r->DummyString1.MaximumLength = (uint16_t)sizeof *lock;
        add(AddOrChangeDomain, 0, r);
        return r;
    }
    NETLOGON_DELTA_RENAME *rename(uint32_t type, uint32_t rid, const char *from, const char *to) {
        auto *r = rec<NETLOGON_DELTA_RENAME>();
        r->OldName = s(from);
        r->NewName = s(to);
        add(type, rid, r);
        return r;
    }
};

const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
const uint8_t kNt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kLm[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                         0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

class Apply : public NlClient {
protected:
    uint64_t serial(uint32_t db = 0) {
        uint64_t s = 0;
        EXPECT_EQ(ledger::nl_database_serial(db, &s, nullptr), 0u);
        return s;
    }
    // The RID of a name in the account domain, 0 when none.
    uint32_t lookup(const char *name) {
        ledger::StoreLock lk(false);
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t rid = 0;
        if (SampLookupRidOrIidByNameOrSid(&n, nullptr, 1, 0, &rid, nullptr) != 0)
            return 0;
        return rid;
    }
    bool load(uint32_t rid, uint32_t type, ledger::Obj &o, uint32_t file = 1) {
        ledger::StoreLock lk(false);
        return ledger::load(file, rid, type, o) == 0;
    }
    ledger::Obj dom() {
        ledger::Obj o;
        EXPECT_TRUE(load(0, SampDomainObjectType, o));
        return o;
    }
    Bytes user_sid(uint32_t rid) { return samtest::account_sid(rid); }
    // Group 1100, user 1200 in it, alias 1300 holding the user, the domain record.
    void full_batch(Batch &b, uint64_t count) {
        b.group(1100, "Staff");
        b.user(1200, "ruser", kKey, kNt, kLm);
        b.members(1100, {1200});
        b.alias(1300, "LocalAlias");
        b.alias_members(1300, {user_sid(1200)});
        b.domain(count, 12345);
    }
};

TEST_F(Apply, EveryAccountDeltaType) {
    uint64_t n = serial();
    ledger::Obj before = dom();
    Batch b;
    full_batch(b, n + 6);
    ASSERT_EQ(ledger::nl_apply_deltas(0, b.get(), kKey, n + 1, n + 6), 0u);

    ledger::Obj u, g, a, users;
    ASSERT_TRUE(load(1200, SampUserObjectType, u));
    EXPECT_EQ(u.text(SAMP_USER_ATTR_ACCOUNT_NAME), "ruser");
    EXPECT_EQ(u.text(SAMP_USER_ATTR_FULL_NAME), "Full ruser");
    EXPECT_EQ(u.text(SAMP_USER_ATTR_HOME_DIRECTORY), "\\\\TESTSRV\\home");
    EXPECT_EQ(u.text(SAMP_USER_ATTR_ADMIN_COMMENT), "replicated");
    EXPECT_EQ(u.text(SAMP_USER_ATTR_PROFILE_PATH), "\\\\TESTSRV\\profiles");
    EXPECT_EQ(u.u32(SAMP_USER_ACCOUNT_CONTROL), (uint32_t)USER_NORMAL_ACCOUNT);
    EXPECT_EQ(u.u32(SAMP_USER_PRIMARY_GROUP), 513u);
    EXPECT_EQ(u.u32(SAMP_USER_PASSWORD_LAST_SET), 1700000000u);
    EXPECT_EQ(u.u16(SAMP_USER_COUNTRY_CODE), 44);
    EXPECT_EQ(u.u16(SAMP_USER_LOGON_COUNT), 3);
    EXPECT_EQ(u.quals[SAMP_USER_ATTR_LOGON_HOURS], 168u);
    ASSERT_EQ(u.vals[SAMP_USER_ATTR_LOGON_HOURS].size(), 21u);
    EXPECT_EQ(u.vals[SAMP_USER_ATTR_LOGON_HOURS][3], 0x0F);
    // The stored forms are the primary's, as they were before the channel key.
    EXPECT_EQ(u.vals[SAMP_USER_ATTR_MBSCHAR_PWD], Bytes(kNt, kNt + 16));
    EXPECT_EQ(u.vals[SAMP_USER_ATTR_DBCS_PWD], Bytes(kLm, kLm + 16));
    std::vector<uint32_t> ug;
    for (const ledger::RidAttr &x : ledger::groups_of(u))
        ug.push_back(x.rid);
    EXPECT_EQ(ug, (std::vector<uint32_t>{513, 1100}));

    ASSERT_TRUE(load(1100, SampGroupObjectType, g));
    EXPECT_EQ(g.text(SAMP_GROUP_ATTR_NAME), "Staff");
    EXPECT_EQ(g.text(SAMP_GROUP_ATTR_COMMENT), "Staff comment");
    EXPECT_EQ(ledger::rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4), std::vector<uint32_t>{1200});
    ASSERT_TRUE(load(513, SampGroupObjectType, users));
    auto m513 = ledger::rids_of(users.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    EXPECT_NE(std::find(m513.begin(), m513.end(), 1200u), m513.end());
    ASSERT_TRUE(load(1300, SampAliasObjectType, a));
    EXPECT_EQ(a.text(SAMP_ALIAS_ATTR_COMMENT), "alias comment");
    EXPECT_EQ(ledger::sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]), std::vector<Bytes>{user_sid(1200)});
    EXPECT_EQ(lookup("ruser"), 1200u);
    EXPECT_EQ(lookup("Staff"), 1100u);
    EXPECT_EQ(lookup("LocalAlias"), 1300u);

    ledger::Obj d = dom();
    EXPECT_EQ(d.text(SAMP_DOMAIN_ATTR_OEM_INFORMATION), "from the primary");
    EXPECT_EQ(d.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH), 9);
    EXPECT_EQ(d.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD), 5);
    EXPECT_EQ(d.u32(SAMP_DOMAIN_LOCKOUT_DURATION), 600u);
    for (uint32_t f : {SAMP_DOMAIN_USER_COUNT, SAMP_DOMAIN_GROUP_COUNT, SAMP_DOMAIN_ALIAS_COUNT})
        EXPECT_EQ(d.u32(f), before.u32(f) + 1) << f;
    EXPECT_EQ(serial(), n + 6);
    // The change log holds the primary's serials, so a promoted backup serves them.
    std::vector<std::pair<uint64_t, uint32_t>> log;
    for (const samtest::DeltaRec &r : samtest::read_chglog())
        if (r.db == 0 && r.serial > n)
            log.push_back({r.serial, r.type});
    EXPECT_EQ(log, (std::vector<std::pair<uint64_t, uint32_t>>{
                       {n + 1, 2}, {n + 2, 5}, {n + 3, 8}, {n + 4, 9}, {n + 5, 12}, {n + 6, 1}}));
    samtest::expect_clean_db();
}

// A full synchronisation replaces the database: its change-log entries (of the database it
// replaced) go, the other databases' stay in order, and the log goes on from the sync's serial.
TEST_F(Apply, SyncStartsTheDatabasesChangeLogAgain) {
    auto entries = [](uint32_t db) {
        std::vector<uint64_t> out;
        for (const samtest::DeltaRec &r : samtest::read_chglog())
            if (r.db == db)
                out.push_back(r.serial);
        return out;
    };
    uint64_t n = serial();
    Batch a;
    full_batch(a, n + 6);
    ASSERT_EQ(ledger::nl_apply_deltas(0, a.get(), kKey, n + 1, n + 6), 0u);
    uint64_t nb = serial(1);
    Batch ba;
    ba.alias(1400, "BuiltinAlias");
    ba.domain(nb + 1, 12345);
    ASSERT_EQ(ledger::nl_apply_deltas(1, ba.get(), kKey, nb + 1, nb + 2), 0u);
    ASSERT_FALSE(entries(0).empty());
    std::vector<uint64_t> builtin = entries(1);
    ASSERT_FALSE(builtin.empty());

    void *state = ledger::nl_sync_state_new();
    Batch sync;
    full_batch(sync, n + 50);
    ASSERT_EQ(ledger::nl_apply_sync(0, sync.get(), kKey, state, true), 0u);
    ledger::nl_sync_state_free(state);
    EXPECT_EQ(serial(), n + 50);
    EXPECT_TRUE(entries(0).empty());
    EXPECT_EQ(entries(1), builtin);

    Batch next;
    next.alias(1301, "LaterAlias");
    ASSERT_EQ(ledger::nl_apply_deltas(0, next.get(), kKey, n + 51, n + 51), 0u);
    EXPECT_EQ(entries(0), std::vector<uint64_t>{n + 51});
}

TEST_F(Apply, NameClashesAndMissingObjects) {
    uint64_t n = serial();
    Batch a;
    full_batch(a, n + 6);
    ASSERT_EQ(ledger::nl_apply_deltas(0, a.get(), kKey, n + 1, n + 6), 0u);
    Batch b;
    b.rename(RenameUser, 1200, "ruser", "ruser2");
    // "Staff" now belongs to another RID on the primary: the local holder goes.
    b.user(1201, "Staff", kKey, kNt, kLm);
    b.add(DeleteAlias, 1999, nullptr);     // never here
    b.add(DeleteGroup, 1100, nullptr);     // gone with the clash already
    b.members(1500, {1200});               // a group missing here
    b.rename(RenameAlias, 1777, "x", "y"); // missing too
    b.add(DeleteAlias, 1300, nullptr);
    ASSERT_EQ(ledger::nl_apply_deltas(0, b.get(), kKey, n + 7, n + 13), 0u);
    EXPECT_EQ(lookup("ruser2"), 1200u);
    EXPECT_EQ(lookup("ruser"), 0u);
    EXPECT_EQ(lookup("Staff"), 1201u);
    ledger::Obj o;
    EXPECT_FALSE(load(1100, SampGroupObjectType, o));
    EXPECT_FALSE(load(1300, SampAliasObjectType, o));
    ASSERT_TRUE(load(1200, SampUserObjectType, o));
    // The deleted group left the user's list.
    for (const ledger::RidAttr &x : ledger::groups_of(o))
        EXPECT_NE(x.rid, 1100u);
    EXPECT_EQ(serial(), n + 13);
    samtest::expect_clean_db();
}

TEST_F(Apply, BadRecordsRefusedWhole) {
    struct Row {
        const char *what;
        uint32_t db;
        std::function<void(Batch &)> spoil;
    } rows[] = {
        {"empty user name", 0, [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->UserName = {}; }},
        {"user RID not the record's", 0,
         [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->UserId = 1201; }},
        {"name too long", 0,
         [](Batch &b) { b.d[0].DeltaUnion.DeltaGroup->Name = b.s(std::string(300, 'n')); }},
        {"string past its buffer", 0,
         [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->FullName.Buffer = nullptr; }},
        {"password flag", 0, [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->NtPasswordPresent = 2; }},
        {"logon hours without a buffer", 0,
         [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->LogonHours.LogonHours = nullptr; }},
        {"logon hours units", 0,
         [](Batch &b) { b.d[1].DeltaUnion.DeltaUser->LogonHours.UnitsPerWeek = 20000; }},
        {"member list missing", 0,
         [](Batch &b) { b.d[2].DeltaUnion.DeltaGroupMember->Members = nullptr; }},
        {"member RID 0", 0, [](Batch &b) { b.d[2].DeltaUnion.DeltaGroupMember->Members[0] = 0; }},
        {"bad member SID", 0,
         [](Batch &b) {
             Bytes bad = {7, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
             b.d[4].DeltaUnion.DeltaAliasMember->Members.Sids[0].SidPointer = b.bytes(bad);
         }},
        {"bad descriptor", 0,
         [](Batch &b) {
             auto *g = b.d[0].DeltaUnion.DeltaGroup;
             g->SecurityDescriptor.Length = 12;
             g->SecurityDescriptor.SecurityDescriptor =
                 static_cast<uint8_t *>(b.bytes(Bytes(12, 0xEE)));
         }},
        {"short lock-out record", 0,
         [](Batch &b) { b.d[5].DeltaUnion.DeltaDomain->DummyString1.Length = 4; }},
        {"no record", 0, [](Batch &b) { b.d[3].DeltaUnion.Record = nullptr; }},
        {"unknown type", 0, [](Batch &b) { b.d[3].DeltaType = 99; }},
        {"policy in the account database", 0, [](Batch &b) { b.d[3].DeltaType = 13; }},
        {"group in the builtin database", 1, [](Batch &) {}},
    };
    uint64_t n = serial();
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        Batch b;
        full_batch(b, n + 6);
        r.spoil(b);
        EXPECT_EQ(ledger::nl_apply_deltas(r.db, b.get(), kKey, n + 1, n + 6), 0xC0000134u);
        ledger::Obj o;
        EXPECT_FALSE(load(1100, SampGroupObjectType, o));
        EXPECT_FALSE(load(1200, SampUserObjectType, o));
        EXPECT_EQ(serial(), n);
    }
    // A null array too.
    EXPECT_EQ(ledger::nl_apply_deltas(0, nullptr, kKey, n + 1, n + 1), 0xC0000134u);
}

TEST_F(Apply, LocalLogonStatisticsStay) {
    uint32_t rid = add_user("localuser");
    {
        ledger::StoreLock lk(true);
        ledger::Obj u;
        ASSERT_EQ(ledger::load(1, rid, SampUserObjectType, u), 0u);
        u.put16(SAMP_USER_LOGON_COUNT, 5);
        u.put16(SAMP_USER_BAD_PASSWORD_COUNT, 2);
        u.put32(SAMP_USER_LAST_LOGON, 1234);
        ASSERT_EQ(u.save(), 0u);
    }
    uint64_t n = serial();
    Batch b;
    NETLOGON_DELTA_USER *d = b.user(rid, "localuser", kKey, kNt, kLm);
    d->LogonCount = 0;
    d->UserAccountControl = USER_NORMAL_ACCOUNT | USER_ACCOUNT_DISABLED;
    ASSERT_EQ(ledger::nl_apply_deltas(0, b.get(), kKey, n + 1, n + 1), 0u);
    ledger::Obj u;
    ASSERT_TRUE(load(rid, SampUserObjectType, u));
    EXPECT_EQ(u.u16(SAMP_USER_LOGON_COUNT), 5);
    EXPECT_EQ(u.u16(SAMP_USER_BAD_PASSWORD_COUNT), 2);
    EXPECT_EQ(u.u32(SAMP_USER_LAST_LOGON), 1234u);
    EXPECT_EQ(u.u32(SAMP_USER_ACCOUNT_CONTROL), USER_NORMAL_ACCOUNT | USER_ACCOUNT_DISABLED);
}

// The pulls over entry 0: the primary is this library's server side, its answers passed
// through (or changed) by the test.
struct Primary {
    static Primary *now;
    uint32_t preferred = 65536;
    int fail_at = -1; // the call that fails (after its authenticator step)
    int calls = 0;
    bool forge = false;
    std::string hide;   // a user the primary's sync leaves out
    uint64_t count = 0; // the serial the primary's domain record gives (the test's database
                        // is both sides: its own count is 0 while the sync runs)
    std::function<NETLOGON_DELTA_ENUM_ARRAY *(const uint8_t *key, NLPR_MODIFIED_COUNT *)> deltas;
    NTSTATUS deltas_status = 0;
    std::vector<NETLOGON_DELTA_ENUM_ARRAY *> hidden;

    ~Primary() {
        for (NETLOGON_DELTA_ENUM_ARRAY *a : hidden)
            NlFreeDeltaArray(a);
    }
    void leave_out(NETLOGON_DELTA_ENUM_ARRAY *a) {
        for (uint32_t i = 0; i < a->CountReturned; i++) {
            NETLOGON_DELTA_ENUM &e = a->Deltas[i];
            if (e.DeltaType != AddOrChangeUser ||
                std::string(e.DeltaUnion.DeltaUser->UserName.Buffer,
                            e.DeltaUnion.DeltaUser->UserName.Length) != hide)
                continue;
            auto *one = static_cast<NETLOGON_DELTA_ENUM_ARRAY *>(
                lmcalloc(1, sizeof(NETLOGON_DELTA_ENUM_ARRAY)));
            one->Deltas =
                static_cast<NETLOGON_DELTA_ENUM *>(lmcalloc(1, sizeof(NETLOGON_DELTA_ENUM)));
            one->Deltas[0] = e;
            one->CountReturned = 1;
            hidden.push_back(one);
            a->Deltas[i] = a->Deltas[--a->CountReturned];
            return;
        }
    }
    static NTSTATUS sync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                         NETLOGON_AUTHENTICATOR *ret, uint32_t db, uint32_t *context,
                         NETLOGON_DELTA_ENUM_ARRAY **out, uint32_t) {
        Primary &p = *now;
        NTSTATUS s =
            VorNetrDatabaseSync(primary, computer, auth, ret, db, context, out, p.preferred);
        if (p.calls++ == p.fail_at) {
            NlFreeDeltaArray(*out);
            *out = nullptr;
            return 0xC0000001;
        }
        if (s == 0 || s == 0x105) {
            if (!p.hide.empty())
                p.leave_out(*out);
            for (uint32_t i = 0; i < (*out)->CountReturned; i++)
                if ((*out)->Deltas[i].DeltaType == AddOrChangeDomain)
                    (*out)->Deltas[i].DeltaUnion.DeltaDomain->DomainModifiedCount.QuadPart =
                        (int64_t)p.count;
                else if ((*out)->Deltas[i].DeltaType == AddOrChangeLsaPolicy)
                    (*out)->Deltas[i].DeltaUnion.DeltaPolicy->ModifiedId.QuadPart =
                        (int64_t)p.count;
            if (p.forge)
                ret->Credential.data[0] ^= 1;
        }
        return s;
    }
    static NTSTATUS deltas_call(const char *, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                                NETLOGON_AUTHENTICATOR *ret, uint32_t, NLPR_MODIFIED_COUNT *serial,
                                NETLOGON_DELTA_ENUM_ARRAY **out, uint32_t) {
        Primary &p = *now;
        SERVER_SESSION ch;
        NTSTATUS s = ledger::nl_channel(computer, auth, ret, ServerSecureChannel, &ch);
        if (s)
            return s;
        p.calls++;
        if (p.forge)
            ret->Credential.data[0] ^= 1;
        if (p.deltas_status)
            return p.deltas_status;
        *out = p.deltas(ch.SessionKey, serial);
        return 0;
    }
};
Primary *Primary::now;

class Pull : public Apply {
protected:
    Primary primary;
    void SetUp() override {
        Apply::SetUp();
        Primary::now = &primary;
        NL_CLIENT_CALLS c = nlclienttest::server_calls();
        c.DatabaseSync = Primary::sync;
        c.DatabaseDeltas = Primary::deltas_call;
        c.FreeDeltas = [](NETLOGON_DELTA_ENUM_ARRAY *a) {
            // The test's own arrays are the batch's; the server's are freed as it made them.
            if (a && lm_owned(a))
                NlFreeDeltaArray(a);
        };
        NlSetClientCalls(&c);
        add_trust("PEERSRV$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
        secret("machine-pass", nullptr);
        ASSERT_EQ(setup(), 0u);
    }
    static std::vector<NETLOGON_DELTA_ENUM_ARRAY *> &test_arrays() {
        static std::vector<NETLOGON_DELTA_ENUM_ARRAY *> v;
        return v;
    }
    static bool lm_owned(NETLOGON_DELTA_ENUM_ARRAY *a) {
        for (NETLOGON_DELTA_ENUM_ARRAY *t : test_arrays())
            if (t == a)
                return false;
        return true;
    }
};

TEST_F(Pull, SyncDeletesWhatThePrimaryDoesNotName) {
    uint32_t stale = add_user("stale");
    uint32_t kept = add_user("kept");
    ASSERT_EQ(set_clear(kept, "kept-pass"), 0u);
    set_control(kept, USER_NORMAL_ACCOUNT);
    ledger::Obj before;
    ASSERT_TRUE(load(kept, SampUserObjectType, before));
    uint64_t n = serial();
    primary.count = n;
    primary.hide = "stale";
    primary.preferred = 1; // one record a batch: many calls, each a new authenticator
    ASSERT_EQ(NlSynchronize(0), 0u);
    EXPECT_GT(primary.calls, 5);
    ledger::Obj o;
    EXPECT_FALSE(load(stale, SampUserObjectType, o));
    ASSERT_TRUE(load(kept, SampUserObjectType, o));
    // The password forms came through the channel key unchanged: the user still logs on.
    EXPECT_EQ(o.vals[SAMP_USER_ATTR_MBSCHAR_PWD], before.vals[SAMP_USER_ATTR_MBSCHAR_PWD]);
    EXPECT_EQ(logon("kept", "kept-pass"), 0u);
    // The serial is the one the primary's domain record gave.
    EXPECT_EQ(serial(), n);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
    samtest::expect_clean_db();
}

TEST_F(Pull, SyncBrokenOffIsRedone) {
    primary.count = serial();
    primary.preferred = 1;
    primary.fail_at = 3;
    EXPECT_EQ(NlSynchronize(0), 0xC0000001u);
    EXPECT_EQ(serial(), 0u);
    NLPR_MODIFIED_COUNT at{};
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC0000134u);
    primary.fail_at = -1;
    EXPECT_EQ(NlSynchronize(0), 0u);
    EXPECT_NE(serial(), 0u);
}

TEST_F(Pull, SyncBehindAWrongAuthenticatorAppliesNothing) {
    uint32_t stale = add_user("stale");
    primary.hide = "stale";
    primary.forge = true;
    EXPECT_EQ(NlSynchronize(0), 0xC0000022u);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    ledger::Obj o;
    EXPECT_TRUE(load(stale, SampUserObjectType, o));
    EXPECT_EQ(serial(), 0u);
}

TEST_F(Pull, DeltasOverTheChannel) {
    uint64_t n = serial();
    primary.deltas = [&](const uint8_t *key, NLPR_MODIFIED_COUNT *at) {
        static Batch b;
        b = Batch();
        b.group(1100, "Staff");
        b.user(1200, "ruser", key, kNt, kLm);
        at->LowPart += 2;
        test_arrays().push_back(&b.array);
        return b.get();
    };
    NLPR_MODIFIED_COUNT at{};
    ASSERT_EQ(NlReplicateDeltas(0, &at, nullptr), 0u);
    EXPECT_EQ(at.LowPart, (uint32_t)n + 2);
    EXPECT_EQ(serial(), n + 2);
    ledger::Obj u;
    ASSERT_TRUE(load(1200, SampUserObjectType, u));
    EXPECT_EQ(u.vals[SAMP_USER_ATTR_MBSCHAR_PWD], Bytes(kNt, kNt + 16));

    // Another creation time, or the primary's word, needs a full sync; so does a forced one.
    uint32_t created = dom().u32(SAMP_DOMAIN_CREATION_TIME);
    OLD_LARGE_INTEGER other{created + 1, 0};
    int calls = primary.calls;
    EXPECT_EQ(NlReplicateDeltas(0, &at, &other), 0xC0000134u);
    EXPECT_EQ(primary.calls, calls);
    primary.deltas_status = 0xC0000134;
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC0000134u);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
    primary.deltas_status = 0;
    ASSERT_EQ(NlForceStartupSync(0), 0u);
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC0000134u);
}

TEST_F(Pull, LsaSyncAndDeltasOverTheChannel) {
    primary.count = 4242;
    ASSERT_EQ(NlSynchronize(2), 0u);
    EXPECT_EQ(serial(2), 4242u);
    // Nothing newer on the primary: the deltas call answers with the same serial.
    primary.deltas = [&](const uint8_t *, NLPR_MODIFIED_COUNT *) {
        static Batch b;
        b = Batch();
        test_arrays().push_back(&b.array);
        return b.get();
    };
    NLPR_MODIFIED_COUNT at{};
    EXPECT_EQ(NlReplicateDeltas(2, &at, nullptr), 0u);
    EXPECT_EQ(at.LowPart, 4242u);
    ASSERT_EQ(NlForceStartupSync(2), 0u);
    EXPECT_EQ(NlReplicateDeltas(2, &at, nullptr), 0xC0000134u);
}

TEST_F(Pull, DeltasBehindAWrongAuthenticatorApplyNothing) {
    uint64_t n = serial();
    primary.deltas = [&](const uint8_t *key, NLPR_MODIFIED_COUNT *at) {
        static Batch b;
        b = Batch();
        b.user(1200, "ruser", key, kNt, kLm);
        at->LowPart += 1;
        test_arrays().push_back(&b.array);
        return b.get();
    };
    primary.forge = true;
    NLPR_MODIFIED_COUNT at{};
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC0000022u);
    ledger::Obj u;
    EXPECT_FALSE(load(1200, SampUserObjectType, u));
    EXPECT_EQ(serial(), n);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    // Not set up again within 45 s: the next pull finds no channel.
    primary.forge = false;
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC000005Eu);
}

} // namespace

namespace {

// A backup controller's database starts from the primary's domain SID with every serial 0, so
// the first pull is a full sync; it is a consistent database meanwhile.
// ---- The LSA database -------------------------------------------------------------------------

// LSA records of a batch: the object a delta names goes by SID or by name.
struct LsaBatch : Batch {
    void add_id(uint32_t type, const Bytes *sid, const char *name, void *r) {
        add(type, 0, r);
        if (sid)
            d.back().DeltaID.Sid = bytes(*sid);
        if (name) {
            texts.push_back(name);
            d.back().DeltaID.Name = texts.back().data();
        }
    }
    NETLOGON_DELTA_POLICY *policy(uint64_t serial) {
        auto *p = rec<NETLOGON_DELTA_POLICY>();
        p->MaximumLogSize = 4096;
        p->AuditRetentionPeriod.LowPart = 86400;
        p->AuditingMode = 1;
        auto *opts = static_cast<uint32_t *>(bytes(Bytes(7 * 4, 0)));
        opts[0] = 3;
        opts[6] = 1;
        p->MaximumAuditEventCount = 7;
        p->EventAuditingOptions = opts;
        p->PrimaryDomainName = s("TESTDOM");
        p->PrimaryDomainSid = bytes(samtest::sid_of(SeAccountDomainSid));
        p->QuotaLimits.PagedPoolLimit = 11;
        p->QuotaLimits.TimeLimit.LowPart = 66;
        p->ModifiedId.QuadPart = (int64_t)serial;
        p->DatabaseCreationTime.LowPart = 777;
        add(AddOrChangeLsaPolicy, 0, p);
        return p;
    }
    NETLOGON_DELTA_ACCOUNTS *account(const Bytes &sid, std::vector<const char *> privs) {
        auto *a = rec<NETLOGON_DELTA_ACCOUNTS>();
        a->PrivilegeEntries = (uint32_t)privs.size();
        a->PrivilegeNames = static_cast<MBSCHAR_STRING *>(
            bytes(Bytes(sizeof(MBSCHAR_STRING) * (privs.size() + 1), 0)));
        a->PrivilegeAttributes = static_cast<uint32_t *>(bytes(Bytes(4 * (privs.size() + 1), 0)));
        for (size_t i = 0; i < privs.size(); i++) {
            a->PrivilegeNames[i] = s(privs[i]);
            a->PrivilegeAttributes[i] = 3;
        }
        a->QuotaLimits.PagefileLimit = 22;
        a->SystemAccessFlags = 0x1;
        add_id(AddOrChangeLsaAccount, &sid, nullptr, a);
        return a;
    }
    NETLOGON_DELTA_TRUSTED_DOMAINS *trust(const Bytes &sid, const char *name) {
        auto *t = rec<NETLOGON_DELTA_TRUSTED_DOMAINS>();
        t->DomainName = s(name);
        t->DummyLong1 = 0x80000;
        add_id(AddOrChangeLsaTDomain, &sid, nullptr, t);
        return t;
    }
    // A secret whose values go enciphered under key.
    NETLOGON_DELTA_SECRET *secret(const char *name, const uint8_t *key, const std::string &cur,
                                  const std::string &old) {
        auto *r = rec<NETLOGON_DELTA_SECRET>();
        for (auto [v, clear] : {std::pair{&r->CurrentValue, &cur}, std::pair{&r->OldValue, &old}}) {
            if (clear->empty())
                continue;
            uint8_t *buf = static_cast<uint8_t *>(bytes(Bytes(clear->size() + 32, 0)));
            CLEAR_DATA c{(uint32_t)clear->size(), (uint32_t)clear->size(), (void *)clear->data()};
            DATA_KEY k{16, 16, (void *)key};
            CYPHER_DATA o{0, (uint32_t)clear->size() + 32, buf};
            EXPECT_EQ(SystemFunction004(&c, &k, &o), 0u);
            *v = NLPR_CR_CIPHER_VALUE{o.Length, o.MaximumLength, buf};
        }
        r->CurrentValueSetTime.LowPart = 1700000100;
        r->OldValueSetTime.LowPart = 1700000000;
        add_id(AddOrChangeLsaSecret, nullptr, name, r);
        return r;
    }
};

class ApplyLsa : public Apply {
protected:
    uint32_t iid_of(const Bytes &sid, uint32_t type) {
        ledger::StoreLock lk(false);
        uint32_t iid = 0;
        if (SampLookupRidOrIidByNameOrSid(nullptr, (PSID)sid.data(), ledger::FILE_ACCOUNT, type,
                                          &iid, nullptr) != 0)
            return 0;
        return iid;
    }
    bool lsa_obj(uint32_t iid, uint32_t type, ledger::Obj &o) {
        ledger::StoreLock lk(false);
        return iid && ledger::load_iid(ledger::FILE_ACCOUNT, iid, type, o) == 0;
    }
    // A secret's current and old values in the clear; false when there is none of the name.
    bool secret_of(const char *name, std::string *cur, std::string *old) {
        ledger::StoreLock lk(false);
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t iid = 0;
        ledger::Obj o;
        if (ledger::find_secret(n, &iid) != 0 ||
            ledger::load_iid(ledger::FILE_ACCOUNT, iid, SampSecretObjectType, o) != 0)
            return false;
        Bytes c, d;
        EXPECT_EQ(ledger::secret_values(o, &c, &d), 0u);
        *cur = std::string(c.begin(), c.end());
        *old = std::string(d.begin(), d.end());
        return true;
    }
    void SetUp() override {
        Apply::SetUp();
        acct = samtest::account_sid(1200);
        other = samtest::sid({21, 7, 8, 9});
    }
    Bytes acct, other;
};

TEST_F(ApplyLsa, EveryLsaDeltaType) {
    secret("machine-pass", nullptr);
    std::string mcur, mold;
    ASSERT_TRUE(secret_of("$MACHINE.ACC", &mcur, &mold));
    uint64_t n = serial(2);
    LsaBatch b;
    b.policy(n + 5);
    b.account(acct, {"SeShutdownPrivilege", "SeBackupPrivilege"});
    b.trust(other, "OTHERDOM");
    b.secret("G$$OTHERDOM", kKey, "trust-pass", "older-pass");
    b.secret("$MACHINE.ACC", kKey, "the primary's own", ""); // never this server's
    ASSERT_EQ(ledger::nl_apply_deltas(2, b.get(), kKey, n + 1, n + 5), 0u);

    ledger::Obj p;
    {
        ledger::StoreLock lk(false);
        ASSERT_EQ(ledger::load_policy(p), 0u);
    }
    EXPECT_EQ(p.u32(SAMP_POLICY_MAXIMUM_LOG_SIZE), 4096u);
    EXPECT_EQ(p.u32(SAMP_POLICY_AUDIT_RETENTION), 86400u);
    EXPECT_EQ(p.u32(SAMP_POLICY_AUDITING_MODE), 1u);
    EXPECT_EQ(p.u32(SAMP_POLICY_EVENT_AUDITING), 3u);
    EXPECT_EQ(p.u32(SAMP_POLICY_EVENT_AUDITING + 24), 1u);
    EXPECT_EQ(p.u32(SAMP_POLICY_PAGED_POOL), 11u);
    EXPECT_EQ(p.u32(SAMP_POLICY_TIME_LIMIT), 66u);
    EXPECT_EQ(p.text(SAMP_POLICY_ATTR_PRIMARY_NAME), "TESTDOM");
    EXPECT_EQ(p.vals[SAMP_POLICY_ATTR_PRIMARY_SID], samtest::sid_of(SeAccountDomainSid));
    EXPECT_EQ(serial(2), n + 5);

    ledger::Obj a, t;
    ASSERT_TRUE(lsa_obj(iid_of(acct, SampAccountObjectType), SampAccountObjectType, a));
    const Bytes &pv = a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE];
    ASSERT_EQ(pv.size(), 8u + 24u);
    EXPECT_EQ(SampGet32(pv.data(), 0), 2u);
    // In LUID order: backup (17) before shutdown (19), each with its attributes.
    EXPECT_EQ(SampGet32(pv.data(), 8), 17u);
    EXPECT_EQ(SampGet32(pv.data(), 20), 19u);
    EXPECT_EQ(SampGet32(pv.data(), 16), 3u);
    EXPECT_EQ(a.u32(SAMP_ACCOUNT_PAGEFILE), 22u);
    EXPECT_EQ(a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS), 1u);
    ASSERT_TRUE(lsa_obj(iid_of(other, SampTrustObjectType), SampTrustObjectType, t));
    EXPECT_EQ(t.text(SAMP_TRUST_ATTR_NAME), "OTHERDOM");
    EXPECT_EQ(t.u32(SAMP_TRUST_POSIX_ID), 0x80000u);
    std::string cur, old;
    ASSERT_TRUE(secret_of("G$$OTHERDOM", &cur, &old));
    EXPECT_EQ(cur, "trust-pass");
    EXPECT_EQ(old, "older-pass");
    ASSERT_TRUE(secret_of("$MACHINE.ACC", &cur, &old));
    EXPECT_EQ(cur, mcur) << "the machine password stays this server's";
    // Logged under the primary's serials; the skipped local secret logs nothing.
    std::vector<std::pair<uint64_t, uint32_t>> log;
    for (const samtest::DeltaRec &r : samtest::read_chglog())
        if (r.db == 2 && r.serial > n)
            log.push_back({r.serial, r.type});
    EXPECT_EQ(log, (std::vector<std::pair<uint64_t, uint32_t>>{
                       {n + 1, 13}, {n + 2, 16}, {n + 3, 14}, {n + 4, 18}}));

    // The deletes; one of an object that is not here is no error.
    LsaBatch del;
    del.add_id(DeleteLsaAccount, &acct, nullptr, nullptr);
    del.add_id(DeleteLsaTDomain, &other, nullptr, nullptr);
    del.add_id(DeleteLsaSecret, nullptr, "G$$OTHERDOM", nullptr);
    del.add_id(DeleteLsaSecret, nullptr, "$MACHINE.ACC", nullptr);
    Bytes never = samtest::sid({21, 5, 5, 5});
    del.add_id(DeleteLsaAccount, &never, nullptr, nullptr);
    ASSERT_EQ(ledger::nl_apply_deltas(2, del.get(), kKey, n + 6, n + 10), 0u);
    EXPECT_EQ(iid_of(acct, SampAccountObjectType), 0u);
    EXPECT_EQ(iid_of(other, SampTrustObjectType), 0u);
    EXPECT_FALSE(secret_of("G$$OTHERDOM", &cur, &old));
    EXPECT_TRUE(secret_of("$MACHINE.ACC", &cur, &old));
    EXPECT_EQ(serial(2), n + 10);
    samtest::expect_clean_db();
}

// WORLD's account has IID 0 (an account's IID is its SID's last sub-authority): a change finds
// it there instead of making a second object of the SID, and a delete removes it.
TEST_F(ApplyLsa, WorldsAccountAtIidZero) {
    const Bytes world = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    auto world_obj = [&](ledger::Obj &o) {
        ledger::StoreLock lk(false);
        uint32_t iid = 99;
        return SampLookupRidOrIidByNameOrSid(nullptr, (PSID)world.data(), ledger::FILE_ACCOUNT,
                                             SampAccountObjectType, &iid, nullptr) == 0 &&
               iid == 0 && ledger::load_iid(ledger::FILE_ACCOUNT, 0, SampAccountObjectType, o) == 0;
    };
    ledger::Obj o;
    ASSERT_TRUE(world_obj(o)) << "the provisioned WORLD account";
    uint64_t n = serial(2);
    LsaBatch change;
    change.account(world, {"SeChangeNotifyPrivilege", "SeBackupPrivilege"});
    ASSERT_EQ(ledger::nl_apply_deltas(2, change.get(), kKey, n + 1, n + 1), 0u);
    ASSERT_TRUE(world_obj(o));
    EXPECT_EQ(o.quals[SAMP_ACCOUNT_ATTR_PRIVILEGE], 2u);
    samtest::expect_clean_db();
    LsaBatch del;
    del.add_id(DeleteLsaAccount, &world, nullptr, nullptr);
    ASSERT_EQ(ledger::nl_apply_deltas(2, del.get(), kKey, n + 2, n + 2), 0u);
    EXPECT_FALSE(world_obj(o));
    samtest::expect_clean_db();
}

TEST_F(ApplyLsa, BadLsaRecordsRefusedWhole) {
    uint64_t n = serial(2);
    struct Case {
        const char *what;
        std::function<void(LsaBatch &)> bad;
    } cases[] = {
        {"unknown privilege", [&](LsaBatch &b) { b.account(other, {"SeNoSuchPrivilege"}); }},
        {"too many privileges", [&](LsaBatch &b) { b.account(other, {})->PrivilegeEntries = 26; }},
        {"short secret value",
         [&](LsaBatch &b) { b.secret("S1", kKey, "value", "")->CurrentValue.Length = 4; }},
        {"value past its buffer",
         [&](LsaBatch &b) {
             auto *r = b.secret("S1", kKey, "value", "");
             r->CurrentValue.MaximumLength = r->CurrentValue.Length - 1;
         }},
        {"secret without a name", [&](LsaBatch &b) { b.secret("", kKey, "value", ""); }},
        {"trust with a bad SID",
         [&](LsaBatch &b) {
             Bytes bad = other;
             bad[1] = 30; // more sub-authorities than a SID holds
             b.trust(bad, "BADDOM");
         }},
        {"policy with eight audit events",
         [&](LsaBatch &b) { b.policy(n + 1)->MaximumAuditEventCount = 8; }},
        {"a SAM record in the LSA database", [&](LsaBatch &b) { b.group(1100, "Staff"); }},
    };
    for (const Case &c : cases) {
        LsaBatch b;
        b.account(acct, {"SeBackupPrivilege"});
        c.bad(b);
        EXPECT_EQ(ledger::nl_apply_deltas(2, b.get(), kKey, n + 1, n + 2), 0xC0000134u) << c.what;
        EXPECT_EQ(iid_of(acct, SampAccountObjectType), 0u) << c.what << ": nothing stored";
        EXPECT_EQ(serial(2), n) << c.what;
    }
}

TEST_F(ApplyLsa, SyncRemovesWhatThePrimaryDoesNotName) {
    secret("machine-pass", nullptr);
    uint64_t n = serial(2);
    LsaBatch first;
    first.account(acct, {"SeBackupPrivilege"});
    first.trust(other, "OTHERDOM");
    first.secret("G$$OTHERDOM", kKey, "trust-pass", "");
    ASSERT_EQ(ledger::nl_apply_deltas(2, first.get(), kKey, n + 1, n + 3), 0u);

    // The primary's sync names the policy and another account, in two batches.
    Bytes second = samtest::account_sid(1201);
    void *state = ledger::nl_sync_state_new();
    LsaBatch b1, b2;
    b1.policy(n + 40);
    b2.account(second, {});
    b2.secret("L$local", kKey, "theirs", ""); // a local name: never taken
    EXPECT_EQ(ledger::nl_apply_sync(2, b1.get(), kKey, state, false), 0u);
    EXPECT_EQ(ledger::nl_apply_sync(2, b2.get(), kKey, state, true), 0u);
    ledger::nl_sync_state_free(state);
    EXPECT_EQ(iid_of(acct, SampAccountObjectType), 0u);
    EXPECT_EQ(iid_of(other, SampTrustObjectType), 0u);
    EXPECT_NE(iid_of(second, SampAccountObjectType), 0u);
    std::string cur, old;
    EXPECT_FALSE(secret_of("G$$OTHERDOM", &cur, &old));
    EXPECT_FALSE(secret_of("L$local", &cur, &old));
    EXPECT_TRUE(secret_of("$MACHINE.ACC", &cur, &old)) << "this server's own secret stays";
    uint64_t s = 0;
    uint32_t created = 0;
    ASSERT_EQ(ledger::nl_database_serial(2, &s, &created), 0u);
    EXPECT_EQ(s, n + 40);
    EXPECT_EQ(created, 777u);
    // A sync without the policy record is not whole.
    state = ledger::nl_sync_state_new();
    LsaBatch b3;
    b3.account(second, {});
    EXPECT_EQ(ledger::nl_apply_sync(2, b3.get(), kKey, state, true), 0xC0000134u);
    ledger::nl_sync_state_free(state);
    samtest::expect_clean_db();
}

TEST(BackupProvision, PrimarySidAndNoSerials) {
    fixture::configure(true);
    Bytes sid = samtest::sid({21, 111, 222, 333});
    for (Bytes bad :
         {samtest::sid({21, 1, 2}), samtest::sid({32, 1, 2, 3}), samtest::sid({21, 1, 2, 3}, 1)})
        EXPECT_EQ(LedgerProvisionBackup(bad.data()), 0xC000000Du);
    EXPECT_EQ(LedgerProvisionBackup(nullptr), 0xC000000Du);
    ASSERT_EQ(LedgerProvisionBackup(sid.data()), 0u);
    EXPECT_EQ(LedgerProvisionBackup(sid.data()), 0xC0000035u);
    ASSERT_EQ(SamIInitialize(0), 0u);
    EXPECT_EQ(samtest::sid_of(SeAccountDomainSid), sid);
    for (uint32_t db : {0u, 1u}) {
        uint64_t n = 1;
        EXPECT_EQ(ledger::nl_database_serial(db, &n, nullptr), 0u);
        EXPECT_EQ(n, 0u) << db;
    }
    ledger::Obj d, admin;
    {
        ledger::StoreLock lk(false);
        ASSERT_EQ(ledger::load(1, 0, SampDomainObjectType, d), 0u);
        ASSERT_EQ(ledger::load(1, 500, SampUserObjectType, admin), 0u);
    }
    EXPECT_EQ(d.u32(SAMP_DOMAIN_SERVER_ROLE), 2u);
    EXPECT_TRUE(admin.vals[SAMP_USER_ATTR_MBSCHAR_PWD].empty());
    NLPR_MODIFIED_COUNT at{};
    EXPECT_EQ(NlReplicateDeltas(0, &at, nullptr), 0xC0000134u);
    samtest::expect_clean_db();
}

// A backup's database names the backup itself as replica source until a replication names the
// primary (NlSetPrimaryName with flag 1): promote and srvposition read the primary there. The
// record moves no serial of the backup.
TEST(BackupProvision, ReplicationRecordsThePrimaryAsReplicaSource) {
    fixture::configure(true);
    Bytes sid = samtest::sid({21, 111, 222, 333});
    ASSERT_EQ(LedgerProvisionBackup(sid.data()), 0u);
    ASSERT_EQ(SamIInitialize(0), 0u);
    auto sources = [] {
        ledger::Obj d, p;
        ledger::StoreLock lk(false);
        EXPECT_EQ(ledger::load(1, 0, SampDomainObjectType, d), 0u);
        EXPECT_EQ(ledger::load_policy(p), 0u);
        return std::pair{d.text(SAMP_DOMAIN_ATTR_REPLICA), p.text(SAMP_POLICY_ATTR_REPLICA_SOURCE)};
    };
    auto serials = [] {
        std::vector<uint64_t> out;
        for (uint32_t db : {0u, 1u, 2u}) {
            uint64_t n = 0;
            EXPECT_EQ(ledger::nl_database_serial(db, &n, nullptr), 0u);
            out.push_back(n);
        }
        return out;
    };
    std::vector<uint64_t> before = serials();
    auto own = sources();
    EXPECT_FALSE(own.first.empty());
    EXPECT_EQ(own.first, own.second);
    // A start's record (flag 0) is the shared field alone.
    EXPECT_NE(NlSetPrimaryName("\\\\testsrv", 0), 0u);
    EXPECT_EQ(sources(), own);
    EXPECT_NE(NlSetPrimaryName("\\\\testsrv", 1), 0u);
    EXPECT_EQ(sources(), (std::pair<std::string, std::string>{"TESTSRV", "TESTSRV"}));
    char got[16];
    NlGetPrimaryName(got);
    EXPECT_STREQ(got, "TESTSRV");
    // A name that is no computer name records nothing.
    EXPECT_EQ(NlSetPrimaryName("BAD*NAME", 1), 0u);
    EXPECT_EQ(sources(), (std::pair<std::string, std::string>{"TESTSRV", "TESTSRV"}));
    EXPECT_EQ(serials(), before);
    // The domain's class 6, as the tools read it.
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    ASSERT_EQ(VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &info), 0u);
    EXPECT_EQ(std::string(info->Replication.Buffer, info->Replication.Length), "TESTSRV");
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 6);
    samtest::expect_clean_db();
}

TEST(BackupProvision, SessionCallersChangeNothing) {
    fixture::configure(true);
    Bytes sid = samtest::sid({21, 111, 222, 333});
    ASSERT_EQ(LedgerProvisionBackup(sid.data()), 0u);
    ASSERT_EQ(SamIInitialize(0), 0u);
    samtest::install_hook();
    SAMPR_HANDLE server = nullptr, account = nullptr;
    ASSERT_EQ(SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1), 0u);
    ASSERT_EQ(VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account), 0u);
    samtest::Caller caller(samtest::account_sid(500), {samtest::sid({32, 544})});
    auto create_user = [&](const char *name) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0, granted = 0;
        NTSTATUS s = VorSamrCreateUser2InDomain(account, &n, USER_NORMAL_ACCOUNT, 0xF07FF, &h,
                                                &granted, &rid);
        VorSamrCloseHandle(&h);
        return s;
    };
    auto create_secret = [&](const char *name) {
        MBSCHAR_STRING n = fixture::str(name);
        LSAPR_HANDLE h = nullptr;
        NTSTATUS s = VorSamrCreateSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
        VorSamrCloseHandle(&h);
        return s;
    };
    // SAM and LSA changes of a session caller: the primary holds the databases.
    EXPECT_EQ(samtest::as(&caller, [&] { return create_user("sessionuser"); }), 0xC00000DEu);
    EXPECT_EQ(samtest::as(&caller, [&] { return create_secret("G$$OTHERDOM"); }), 0xC00000DEu);
    VOR_SAMPR_DOMAIN_INFO_BUFFER oem{};
    oem.Oem = fixture::str("not here");
    EXPECT_EQ(samtest::as(&caller, [&] { return VorSamrSetInformationDomain(account, 4, &oem); }),
              0xC00000DEu);
    // The role and the replica source still change (promotion), and in-process tools write.
    VOR_SAMPR_DOMAIN_INFO_BUFFER role{};
    role.Role = 2;
    EXPECT_EQ(samtest::as(&caller, [&] { return VorSamrSetInformationDomain(account, 7, &role); }),
              0u);
    VOR_SAMPR_DOMAIN_INFO_BUFFER source{};
    source.Replication = fixture::str("TESTSRV");
    EXPECT_EQ(
        samtest::as(&caller, [&] { return VorSamrSetInformationDomain(account, 6, &source); }), 0u);
    EXPECT_EQ(create_user("tooluser"), 0u);
    // The primary's changes are applied whoever runs the pull.
    Batch b;
    b.group(1100, "Staff");
    EXPECT_EQ(samtest::as(&caller, [&] { return ledger::nl_apply_deltas(0, b.get(), kKey, 1, 1); }),
              0u);
    VorSamrCloseHandle(&account);
    VorSamrCloseHandle(&server);
    samtest::current_subject() = nullptr;
    AdtSetSessionSubjectFunction(nullptr);
}

} // namespace
