// The database files: provisioning of both roles, start-up and the domain globals, refusals of
// missing and previous-format databases, many writers at once, writers killed at every write,
// and no password in any file.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ledger_fixture.h"
#include "ledger_reader.h"
#include "ledgerpriv.h"
#include "secstore/security.h"

namespace {

// Runs the reader in a child; returns the hard faults, soft faults are written to *soft.
int read_db(bool controller, int *soft = nullptr, std::vector<std::string> *users = nullptr) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = ozktest::start_child([&]() {
        close(fds[0]);
        reader::Report r = reader::check(fixture::account_path(controller), controller);
        std::string out = std::to_string(r.hard.size()) + " " + std::to_string(r.soft.size());
        for (const std::string &u : r.users)
            out += " " + u;
        out += "\n";
        for (const std::string &f : r.hard)
            fprintf(stderr, "hard: %s\n", f.c_str());
        for (const std::string &f : r.soft)
            fprintf(stderr, "soft: %s\n", f.c_str());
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
    if (ozktest::wait_child(pid) != 0)
        return -1;
    int hard = -1, s = -1;
    char *end = nullptr;
    hard = (int)strtol(text.c_str(), &end, 10);
    s = (int)strtol(end, &end, 10);
    if (soft)
        *soft = s;
    if (users) {
        std::string rest = end;
        size_t p = 0;
        while ((p = rest.find_first_not_of(" \n", p)) != std::string::npos) {
            size_t q = rest.find_first_of(" \n", p);
            users->push_back(rest.substr(p, q - p));
            p = q;
        }
    }
    return hard;
}

void expect_clean(bool controller) {
    int soft = -1;
    EXPECT_EQ(read_db(controller, &soft), 0);
    EXPECT_EQ(soft, 0);
}

struct FileRow {
    const char *rel;
    uint32_t type;
    mode_t mode;
};

TEST(Provision, BothRolesGiveExactlyTheDefaults) {
    for (bool controller : {true, false}) {
        int st = ozktest::run_in_child([&]() {
            fixture::provision(controller);
            if (::testing::Test::HasFailure())
                return 1;
            std::string acct = controller ? "domains/TESTDOM" : "domains/TESTSRV";
            FileRow rows[] = {{acct.c_str(), 1, 0600},
                              {"datafiles/Builtin", 1, 0600},
                              {"datafiles/lsa", 2, 0600},
                              {"datafiles/chglog.ozk", 3, 0644}};
            for (const FileRow &r : rows) {
                struct stat sb;
                std::string p = ozktest::root_path(r.rel);
                if (stat(p.c_str(), &sb) != 0 || (sb.st_mode & 0777) != r.mode)
                    return 2;
                std::string head = ozktest::read_file(p);
                if (head.size() < 8 || SampGet32(head.data(), 4) != r.type)
                    return 3;
                struct passwd *pw = getpwnam("lanman");
                if (ozktest::is_root() && pw && sb.st_uid != pw->pw_uid)
                    return 4;
            }
            int soft = -1;
            std::vector<std::string> users;
            if (read_db(controller, &soft, &users) != 0 || soft != 0)
                return 5;
            if (users != std::vector<std::string>{"ADMINISTRATOR", "GUEST"})
                return 6;
            // A second provision refuses and changes nothing.
            std::string before = ozktest::read_file(fixture::account_path(controller));
            uint8_t nt[16] = {};
            if (LedgerProvision(controller, nt) != 0xC0000035)
                return 7;
            if (ozktest::read_file(fixture::account_path(controller)) != before)
                return 8;
            // The role must be the one lanman.ini gives.
            if (LedgerProvision(!controller, nt) == 0)
                return 9;
            return 0;
        });
        EXPECT_EQ(ozktest::exit_code(st), 0) << "controller " << controller;
        ozktest::remove_tree(ozktest::root_path("domains"));
        ozktest::remove_tree(ozktest::root_path("datafiles"));
    }
}

TEST(Start, MissingDatabaseFailsAndCreatesNothing) {
    fixture::configure(true);
    EXPECT_LT((int32_t)SamIInitialize(0), 0);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("datafiles")));
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("domains/TESTDOM")));
    uint32_t role = 0;
    EXPECT_NE(GetNetlogonRole(&role), 0u);
}

TEST(Start, PreviousFormatDatabaseIsRefused) {
    fixture::provision(true);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileOpen(ozktest::root_path("datafiles/Builtin").c_str(), &h), 0u);
    uint32_t pos = 0, key;
    while ((key = BlobEnum(h, &pos)) != BLOB_NOKEY) {
        uint32_t type;
        ASSERT_EQ(BlobPeekType(h, (int32_t)key, &type), 0u);
        if (type != SampDomainObjectType)
            continue;
        void *data;
        uint32_t len;
        ASSERT_EQ(BlobFetch(h, (int32_t)key, &len, &data, &type, 0), 0u);
        SampPut32(data, SAMP_DOMAIN_REVISION, SAMP_REVISION_PREVIOUS);
        SampPut32(data, 108, SAMP_REVISION_PREVIOUS);
        ASSERT_EQ(BlobReplaceByKey(h, type, len, data, 0, (int32_t)key), 0u);
        BlobFree(h, data);
    }
    BlobFileClose(h);
    EXPECT_EQ(SamIInitialize(0), 0xC0000059u);
}

TEST(Start, ControllerFillsTheGlobals) {
    fixture::provision(true);
    ASSERT_EQ(SamIInitialize(0), 0u);
    ASSERT_EQ(SampSrvInitialize(), 0u); // later calls give the first result
    ASSERT_NE(SeAccountDomainSid, nullptr);
    EXPECT_EQ(*RtlSubAuthorityCountSid(SeAccountDomainSid), 4);
    EXPECT_EQ(*RtlSubAuthoritySid(SeAccountDomainSid, 0), 21u);
    ASSERT_NE(SeBuiltinDomainSid, nullptr);
    EXPECT_EQ(*RtlSubAuthorityCountSid(SeBuiltinDomainSid), 1);
    EXPECT_EQ(*RtlSubAuthoritySid(SeBuiltinDomainSid, 0), 32u);
    EXPECT_EQ(std::string(SeAccountDomainName.Buffer, SeAccountDomainName.Length), "TESTDOM");
    EXPECT_EQ(std::string(PolicynameDomainName.Buffer, PolicynameDomainName.Length), "TESTDOM");
    ASSERT_NE(PolicynameDomainSid, nullptr);
    EXPECT_TRUE(RtlEqualSid(PolicynameDomainSid, SeAccountDomainSid));
    EXPECT_TRUE(SeUasCompatibilityRequired);
    EXPECT_NE(SeAccountDomainHandle, nullptr);
    EXPECT_NE(SeBuiltinDomainHandle, nullptr);
    EXPECT_NE(SePolicyHandle, nullptr);
    uint32_t role = 0;
    EXPECT_EQ(GetNetlogonRole(&role), 0u);
    EXPECT_EQ(role, 1u);
}

TEST(Start, MemberServerRoleAndNames) {
    fixture::provision(false);
    ASSERT_EQ(SamIInitialize(0), 0u);
    uint32_t role = 0;
    EXPECT_EQ(GetNetlogonRole(&role), 0u);
    EXPECT_EQ(role, 3u);
    EXPECT_EQ(std::string(SeAccountDomainName.Buffer, SeAccountDomainName.Length), "TESTSRV");
    EXPECT_EQ(PolicynameDomainSid, nullptr);
}

TEST(Handles, StaleAndForgedHandlesAreRefused) {
    fixture::provision(true);
    SAMPR_HANDLE h = nullptr;
    ASSERT_EQ(SamIConnect(&h, SAM_SERVER_ALL_ACCESS, 1), 0u);
    SAMPR_HANDLE copy = h;
    EXPECT_EQ(VorSamrCloseHandle(&h), 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(VorSamrCloseHandle(&copy), 0xC0000008u);
    SAMPR_HANDLE forged = reinterpret_cast<SAMPR_HANDLE>((uintptr_t)0x7777);
    EXPECT_EQ(VorSamrCloseHandle(&forged), 0xC0000008u);
    SAMPR_HANDLE ptr = &copy;
    EXPECT_EQ(VorSamrCloseHandle(&ptr), 0xC0000008u);
}

LEDGER_NETWORK_LOGON clear_logon(const char *user, const char *pw) {
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str(user);
    l.ParameterControl = LEDGER_CLEARTEXT_ALLOWED;
    l.LmResponse = (const uint8_t *)pw;
    l.LmResponseLength = (uint32_t)strlen(pw);
    return l;
}

NTSTATUS logon(const char *user, const char *pw) {
    LEDGER_NETWORK_LOGON l = clear_logon(user, pw);
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                               SeAccountDomainSid, 2, &ui);
    if (ui)
        lmfree(ui);
    return s;
}

NTSTATUS set_password(const char *user, const char *pw) {
    uint8_t nt[16], lm[16];
    bool has_lm = false;
    fixture::owfs(pw, nt, lm, &has_lm);
    return LedgerSetPassword(user, nt, has_lm ? lm : nullptr);
}

TEST(Store, ManyWritersAndLogonsAtOnce) {
    fixture::provision(true);
    ASSERT_EQ(SamIInitialize(0), 0u);
    ASSERT_EQ(set_password("Administrator", "Adm1n-Secret"), 0u);
    constexpr int kWriters = 8, kEach = 200, kLoggers = 4;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; w++)
        kids.push_back(ozktest::start_child([w]() {
            for (int i = 0; i < kEach; i++) {
                std::string n = "w" + std::to_string(w) + "u" + std::to_string(i);
                if (LedgerAddUser(n.c_str(), "lmworld", nullptr) != 0)
                    return 1;
                if (i % 2 == 0 && set_password(n.c_str(), "pw-of-user") != 0)
                    return 2;
            }
            return 0;
        }));
    for (int k = 0; k < kLoggers; k++)
        kids.push_back(ozktest::start_child([]() {
            for (int i = 0; i < 150; i++)
                if (logon("administrator", "Adm1n-Secret") != 0)
                    return 3;
            return 0;
        }));
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    std::vector<std::string> users;
    int soft = -1;
    EXPECT_EQ(read_db(true, &soft, &users), 0);
    EXPECT_EQ(soft, 0);
    EXPECT_EQ(users.size(), 2u + kWriters * kEach);
    EXPECT_EQ(logon("W3U198", "pw-of-user"), 0u);
}

// A writer is killed at its n-th change, for every n until it runs to the end: the database
// still opens, everything made before is intact, and once the next open has completed or
// dropped the change there is nothing for a repair run to rebuild.
void killed_writer(const char *what, const std::function<NTSTATUS(int)> &op,
                   const std::function<void(int)> &after) {
    for (int n = 1; n < 400; n++) {
        int st = ozktest::run_in_child([&]() {
            BlobFaultSetLimit(n);
            return op(n) == 0 ? 0 : 1;
        });
        int code = ozktest::exit_code(st);
        ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << what << " at " << n << ": " << code;
        int rec = ozktest::run_in_child([]() { return LedgerRecoverJournal() == 0 ? 0 : 1; });
        ASSERT_EQ(ozktest::exit_code(rec), 0) << what << " killed at change " << n;
        int soft = -1;
        ASSERT_EQ(read_db(true, &soft), 0) << what << " killed at change " << n;
        EXPECT_EQ(soft, 0) << what << " killed at change " << n;
        after(n);
        if (code == 0) {
            EXPECT_GT(n, 2) << what << " made no changes to kill";
            return;
        }
    }
    FAIL() << what << " never completed";
}

TEST(Store, KilledUseraddLosesNothing) {
    fixture::provision(true);
    ASSERT_EQ(SamIInitialize(0), 0u);
    ASSERT_EQ(LedgerAddUser("before", "lmworld", nullptr), 0u);
    ASSERT_EQ(set_password("before", "b-pass"), 0u);
    killed_writer(
        "useradd",
        [](int n) { return LedgerAddUser(("f" + std::to_string(n)).c_str(), "lmworld", nullptr); },
        [](int) {
            int st = ozktest::run_in_child([]() { return logon("BEFORE", "b-pass") == 0 ? 0 : 1; });
            EXPECT_EQ(ozktest::exit_code(st), 0);
        });
    EXPECT_EQ(logon("before", "b-pass"), 0u);
}

TEST(Store, KilledPasswdAndLogonAreWholeOrAbsent) {
    fixture::provision(true);
    ASSERT_EQ(SamIInitialize(0), 0u);
    ASSERT_EQ(LedgerAddUser("victim", "lmworld", nullptr), 0u);
    ASSERT_EQ(set_password("victim", "old-pass"), 0u);
    killed_writer(
        "passwd", [](int) { return set_password("victim", "new-pass"); },
        [](int) {
            int st = ozktest::run_in_child([]() {
                return logon("victim", "old-pass") == 0 || logon("victim", "new-pass") == 0 ? 0 : 1;
            });
            EXPECT_EQ(ozktest::exit_code(st), 0);
        });
    EXPECT_EQ(logon("victim", "new-pass"), 0u);
    killed_writer(
        "logon", [](int) { return logon("victim", "new-pass"); }, [](int) {});
    int soft = -1;
    EXPECT_EQ(read_db(true, &soft), 0);
    EXPECT_EQ(soft, 0);
}

// No file under the root holds a password in ASCII or UTF-16.
void scan(const std::string &dir, const std::vector<std::string> &needles,
          const std::string &skip) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string p = dir + "/" + n;
        struct stat sb;
        if (lstat(p.c_str(), &sb) != 0 || p == skip)
            continue;
        if (S_ISDIR(sb.st_mode)) {
            scan(p, needles, skip);
            continue;
        }
        std::string data = ozktest::read_file(p);
        for (const std::string &x : needles)
            EXPECT_EQ(data.find(x), std::string::npos) << p;
    }
    closedir(d);
}

std::vector<std::string> forms(const std::string &pw) {
    std::string wide;
    for (char c : pw)
        wide += std::string(1, c) + std::string(1, '\0');
    return {pw, wide};
}

TEST(Ledgerctl, ProvisionUseraddPasswdKeepPasswordsOut) {
    if (!ozktest::is_root())
        GTEST_SKIP() << "the password file must belong to root";
    fixture::configure(true);
    std::string pwfile = ozktest::root_path("pw.txt");
    const std::string admin = "Ctl-Admin-Pw", user = "Ctl-User-Pw";
    std::string out = ozktest::root_path("out.txt");
    auto run = [&](const std::string &args) {
        std::string cmd = std::string(LEDGERCTL) + " " + args + " >>" + out + " 2>&1 </dev/null";
        return WEXITSTATUS(system(cmd.c_str()));
    };
    ASSERT_TRUE(ozktest::write_file(pwfile, admin + "\n", 0644));
    EXPECT_EQ(run("provision -d --password-file " + pwfile), 1); // mode 0644 is refused
    chmod(pwfile.c_str(), 0600);
    EXPECT_EQ(run("provision -d"), 1); // no terminal, no file
    EXPECT_EQ(run("provision -d --password-file " + pwfile), 0);
    EXPECT_EQ(run("provision -d --password-file " + pwfile), 1);
    EXPECT_EQ(run("useradd alice -u lmworld"), 0);
    EXPECT_EQ(run("useradd ALICE -u lmworld"), 1);
    EXPECT_EQ(run("useradd Administrators -u lmworld"), 1); // an alias's name
    EXPECT_EQ(run("useradd bob -u no-such-unix-user"), 1);
    ASSERT_TRUE(ozktest::write_file(pwfile, user + "\n", 0600));
    EXPECT_EQ(run("passwd alice --password-file " + pwfile), 0);
    ASSERT_EQ(SamIInitialize(0), 0u);
    EXPECT_EQ(logon("alice", user.c_str()), 0u);
    EXPECT_EQ(logon("administrator", admin.c_str()), 0u);
    expect_clean(true);
    std::vector<std::string> needles = forms(admin);
    for (const std::string &x : forms(user))
        needles.push_back(x);
    scan(ozktest::root(), needles, pwfile);
}

} // namespace
