// Shared pieces of the SAM operation tests: a provisioned controller database opened through
// the trusted handles, test subjects standing for callers of remote requests (installed through
// the session-subject hook and the task library's session pointer), the in-test reader run in a
// child, and the change-log ring read back.
#pragma once

#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "ledger_reader.h"
#include "samp.h"
#include "secstore/audit.h"
#include "secstore/security.h"

namespace samtest {

typedef std::vector<uint8_t> Bytes;

// The subject the hook gives, and the session pointer the task library gives while one is set.
inline SUBJECT_CONTEXT *&current_subject() {
    static SUBJECT_CONTEXT *s;
    return s;
}

} // namespace samtest

// Without the task library's sessions a test stands in for the session pointer.
extern "C" void *task_QuerySStructPtr(void) {
    static int session;
    return samtest::current_subject() ? &session : nullptr;
}

namespace samtest {

inline Bytes sid(std::initializer_list<uint32_t> subs, uint8_t authority = 5) {
    Bytes b = {1, (uint8_t)subs.size(), 0, 0, 0, 0, 0, authority};
    for (uint32_t v : subs)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

inline Bytes sid_of(PSID p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return Bytes(b, b + 8 + 4 * b[1]);
}

inline Bytes account_sid(uint32_t rid) {
    Bytes d = sid_of(SeAccountDomainSid);
    d[1]++;
    for (int i = 0; i < 4; i++)
        d.push_back((uint8_t)(rid >> (8 * i)));
    return d;
}

// A caller: user SID, group SIDs, a session key.
struct Caller {
    Bytes user;
    std::vector<Bytes> groups;
    SECURITY_TOKEN *token = nullptr;
    SUBJECT_CONTEXT subject{};
    Caller(Bytes u, std::vector<Bytes> g, uint8_t key_byte = 0x5A)
        : user(std::move(u)), groups(std::move(g)) {
        std::vector<SID_AND_ATTRIBUTES> ga;
        for (Bytes &x : groups)
            ga.push_back({x.data(), 7});
        SID_AND_ATTRIBUTES us = {user.data(), 0};
        LUID auth = {77, 0};
        MBSCHAR_STRING domain = fixture::str("TESTDOM");
        EXPECT_EQ(SepCreateToken(&token, 1, &auth, &us, (uint32_t)ga.size(), ga.data(), 0, nullptr,
                                 user.data(), nullptr, 0, 65534, "user", 65534, &domain, 1),
                  0u);
        memset(token->UserSessionKey, key_byte, 16);
        SeSetupSubjectContext(token, &subject);
    }
    ~Caller() { SepFreeToken(token); }
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;
};

// Runs fn as the caller (null: as the system).
inline NTSTATUS as(Caller *c, const std::function<NTSTATUS()> &fn) {
    current_subject() = c ? &c->subject : nullptr;
    NTSTATUS s = fn();
    current_subject() = nullptr;
    return s;
}

// No caller is the system, named as the server names it for its own work: the hook's null is
// the anonymous logon.
inline void install_hook() {
    AdtSetSessionSubjectFunction([](void *) {
        SUBJECT_CONTEXT *s = current_subject();
        return s ? s : &SeSystemSubject;
    });
}

// The reader's hard and soft findings, from a child process.
inline void expect_clean_db() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = ozktest::start_child([&]() {
        close(fds[0]);
        reader::Report r = reader::check(fixture::account_path(true), true);
        std::string out;
        for (const std::string &f : r.hard)
            out += "hard: " + f + "\n";
        for (const std::string &f : r.soft)
            out += "soft: " + f + "\n";
        if (write(fds[1], out.data(), out.size()) < 0)
            return 2;
        return 0;
    });
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(fds[0]);
    EXPECT_EQ(ozktest::wait_child(pid), 0);
    EXPECT_EQ(text, "");
}

struct DeltaRec {
    uint64_t serial;
    uint32_t db, type, rid;
    bool immediate;
    Bytes sid;
    std::string name;
};

// The live ring entries of the change log, oldest first, with their delta records.
inline std::vector<DeltaRec> read_chglog(uint32_t *first = nullptr, uint32_t *end = nullptr) {
    std::vector<DeltaRec> out;
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(ozktest::root_path("datafiles/chglog.ozk").c_str(), &h) != 0)
        return out;
    void *buf = nullptr;
    uint32_t size = 0, a = 0, b = 0;
    if (BlobRefreshHash(h, 0, &size, &buf, &a, &b) == 0 && size == 2048 * 16) {
        const uint8_t *ring = static_cast<const uint8_t *>(buf);
        for (uint32_t i = a; i != b; i = (i + 1) % 2048) {
            const uint8_t *e = ring + 16 * i;
            void *data = nullptr;
            uint32_t len = 0, type = 0;
            DeltaRec d{};
            d.serial = SampGet32(e, 4) | ((uint64_t)SampGet32(e, 8) << 32);
            d.db = SampGet32(e, 12);
            if (BlobFetch(h, (int32_t)SampGet32(e, 0), &len, &data, &type, 0) != 0 || len < 24 ||
                type != 0) {
                d.type = 0xFFFF;
                out.push_back(d);
                continue;
            }
            const uint8_t *p = static_cast<const uint8_t *>(data);
            EXPECT_EQ(SampGet32(p, 0) | ((uint64_t)SampGet32(p, 4) << 32), d.serial);
            EXPECT_EQ(p[14], d.db);
            d.type = SampGet16(p, 12);
            d.immediate = p[15];
            d.rid = SampGet32(p, 16);
            uint16_t so = SampGet16(p, 20), no = SampGet16(p, 22);
            if (so && so + 8u <= len)
                d.sid.assign(p + so, p + so + 8 + 4 * p[so + 1]);
            if (no && no < len)
                d.name = std::string((const char *)p + no, strnlen((const char *)p + no, len - no));
            BlobFree(h, data);
            out.push_back(d);
        }
    }
    if (buf)
        lmfree(buf);
    if (first)
        *first = a;
    if (end)
        *end = b;
    BlobFileClose(h);
    return out;
}

class Sam : public ::testing::Test {
protected:
    SAMPR_HANDLE server = nullptr, account = nullptr, builtin = nullptr;
    void SetUp() override {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        install_hook();
        ASSERT_EQ(SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1), 0u);
        ASSERT_EQ(VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account), 0u);
        ASSERT_EQ(VorSamrOpenDomain(server, 0xF07FF, SeBuiltinDomainSid, &builtin), 0u);
    }
    void TearDown() override {
        current_subject() = nullptr;
        AdtSetSessionSubjectFunction(nullptr);
    }
    uint32_t add_user(const char *name, uint32_t type = USER_NORMAL_ACCOUNT) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0, granted = 0;
        EXPECT_EQ(VorSamrCreateUser2InDomain(account, &n, type, 0xF07FF, &h, &granted, &rid), 0u)
            << name;
        VorSamrCloseHandle(&h);
        return rid;
    }
    uint32_t add_group(const char *name) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_HANDLE h = nullptr;
        uint32_t rid = 0;
        EXPECT_EQ(VorSamrCreateGroupInDomain(account, &n, 0xF001F, &h, &rid), 0u) << name;
        VorSamrCloseHandle(&h);
        return rid;
    }
    SAMPR_HANDLE open_user(uint32_t rid, uint32_t access = 0xF07FF) {
        SAMPR_HANDLE h = nullptr;
        EXPECT_EQ(VorSamrOpenUser(account, access, rid, &h), 0u);
        return h;
    }
    // A user handle opened by a caller from the connect on (not from the trusted handles).
    SAMPR_HANDLE open_user_as(Caller *c, uint32_t rid, uint32_t access) {
        SAMPR_HANDLE h = nullptr;
        NTSTATUS s = as(c, [&]() {
            SAMPR_HANDLE srv = nullptr, d = nullptr;
            NTSTATUS st = VorSamrConnect(&srv, 0x20);
            if (st == 0)
                st = VorSamrOpenDomain(srv, 0x200, SeAccountDomainSid, &d);
            if (st == 0)
                st = VorSamrOpenUser(d, access, rid, &h);
            VorSamrCloseHandle(&d);
            VorSamrCloseHandle(&srv);
            return st;
        });
        EXPECT_EQ(s, 0u);
        return h;
    }
    // A set of the in-process form with one clear password (class 25: no length check).
    NTSTATUS set_clear(uint32_t rid, const char *pw, uint32_t cls = 25) {
        SAMPR_HANDLE h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.SetPassword.Password = fixture::str(pw);
        NTSTATUS s = SamSetInformationUser(h, cls, &b);
        VorSamrCloseHandle(&h);
        return s;
    }
    // A network logon with an NTLM response for the password.
    NTSTATUS logon(const char *user, const char *pw, bool lm_only = false) {
        uint8_t nt[16], lm[16], r[24];
        fixture::owfs(pw, nt, lm);
        uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        LEDGER_NETWORK_LOGON l{};
        l.UserName = fixture::str(user);
        l.LogonDomainName = fixture::str("TESTDOM");
        memcpy(l.Challenge, challenge, 8);
        if (lm_only)
            SystemFunction008(challenge, lm, r);
        else
            SystemFunction009(challenge, nt, r);
        if (lm_only) {
            l.LmResponse = r;
            l.LmResponseLength = 24;
        } else {
            l.NtResponse = r;
            l.NtResponseLength = 24;
        }
        LEDGER_USER_INFO *ui = nullptr;
        NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                                   SeAccountDomainSid, 2, &ui);
        lmfree(ui);
        return s;
    }
    ledger::Obj user_obj(uint32_t rid) {
        ledger::StoreLock lk(false);
        ledger::Obj o;
        EXPECT_EQ(ledger::load(1, rid, SampUserObjectType, o), 0u);
        return o;
    }
};

} // namespace samtest
