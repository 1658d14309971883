// ledgerctl: creates this server's accounts database and keeps its users.
//   ledgerctl provision -d|-m [--password-file PATH]
//   ledgerctl provision -b DOMAIN-SID              (a backup controller's database)
//   ledgerctl machine NAME -w|-s [--password-file PATH]   (the trust account NAME$)
//   ledgerctl useradd NAME [-u UNIXNAME]
//   ledgerctl passwd NAME [--password-file PATH]
//   ledgerctl secret NAME [--password-file PATH]   (an LSA secret's current value)
// Passwords come from the terminal (twice, without echo) or from a file that root owns and only
// root may read; never from the command line.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/debug.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/ledger_secret.h"

namespace {

const char *prog = "ledgerctl";

int usage() {
    fprintf(stderr,
            "usage:  %s provision -d|-m [--password-file PATH]\n"
            "        %s provision -b DOMAIN-SID\n"
            "        %s machine NAME -w|-s [--password-file PATH]\n"
            "        %s useradd NAME [-u UNIXNAME]\n"
            "        %s passwd NAME [--password-file PATH]\n"
            "        %s secret NAME [--password-file PATH]\n",
            prog, prog, prog, prog, prog, prog);
    return 1;
}

using ledger_secret::Secret;

bool get_password(const char *file, Secret &s) {
    return ledger_secret::get_password(prog, file, s);
}

// "S-1-5-21-a-b-c" as a SID.
bool parse_domain_sid(const char *text, uint8_t sid[24]) {
    unsigned long v[3];
    char tail = 0;
    if (sscanf(text, "S-1-5-21-%lu-%lu-%lu%c", &v[0], &v[1], &v[2], &tail) != 3)
        return false;
    memset(sid, 0, 24);
    sid[0] = 1;
    sid[1] = 4;
    sid[7] = 5;
    uint32_t subs[4] = {21, 0, 0, 0};
    for (int i = 0; i < 3; i++) {
        if (v[i] > 0xFFFFFFFFul)
            return false;
        subs[i + 1] = (uint32_t)v[i];
    }
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 4; b++)
            sid[8 + 4 * i + b] = (uint8_t)(subs[i] >> (8 * b));
    return true;
}

// The NT one-way form of a password as its UTF-16 code units.
bool password_owf(const Secret &pw, uint8_t owf[16], std::vector<uint16_t> *units = nullptr) {
    uint16_t wide[sizeof pw.buf];
    uint32_t bytes = 0;
    if (MbsCharToUnicodeString(pw.buf, wide, sizeof wide, &bytes) != 0)
        return false;
    UNICODE_STRING u{(uint16_t)bytes, (uint16_t)sizeof wide, wide};
    SystemFunction007(&u, owf);
    if (units)
        units->assign(wide, wide + bytes / 2);
    explicit_bzero(wide, sizeof wide);
    return true;
}

int fail(const char *what, NTSTATUS s) {
    fprintf(stderr, "%s: %s failed (status 0x%08x)\n", prog, what, (unsigned)s);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Debug_signal_init();
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    const char *file = nullptr, *unixname = nullptr, *name = nullptr;
    int role = -1;
    const char *backup_sid = nullptr;
    uint32_t machine = 0;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--password-file" && i + 1 < argc)
            file = argv[++i];
        else if (a == "-b" && i + 1 < argc && role < 0)
            backup_sid = argv[++i];
        else if (a == "-w" && !machine)
            machine = 0x80;
        else if (a == "-s" && !machine)
            machine = 0x100;
        else if (a == "-u" && i + 1 < argc)
            unixname = argv[++i];
        else if (a == "-d")
            role = LEDGER_ROLE_CONTROLLER;
        else if (a == "-m")
            role = LEDGER_ROLE_MEMBER;
        else if (a[0] != '-' && !name)
            name = argv[i];
        else
            return usage();
    }
    if (cmd == "provision" && backup_sid) {
        // No password: the Administrator arrives with the first sync.
        uint8_t sid[24];
        if (role >= 0 || name || unixname || file || machine)
            return usage();
        if (!parse_domain_sid(backup_sid, sid)) {
            fprintf(stderr, "%s: %s is not a domain SID (S-1-5-21-a-b-c)\n", prog, backup_sid);
            return 1;
        }
        NTSTATUS s = LedgerProvisionBackup(sid);
        if (s == 0xC0000035) {
            fprintf(stderr, "%s: an accounts database exists already; nothing was changed\n", prog);
            return 1;
        }
        return s ? fail("provision", s) : 0;
    }
    if (cmd == "machine") {
        if (!name || !machine || role >= 0 || unixname || backup_sid)
            return usage();
        Secret pw;
        if (!get_password(file, pw))
            return 1;
        uint8_t owf[16];
        if (!password_owf(pw, owf))
            return fail("password conversion", 0xC000000D);
        NTSTATUS s = LedgerAddMachine(name, machine, owf);
        explicit_bzero(owf, sizeof owf);
        if (s == 0xC0000063) {
            fprintf(stderr, "%s: the name %s$ is taken\n", prog, name);
            return 1;
        }
        return s ? fail("machine", s) : 0;
    }
    if (cmd == "provision") {
        if (role < 0 || name || unixname || machine)
            return usage();
        Secret pw;
        if (!get_password(file, pw))
            return 1;
        uint16_t wide[sizeof pw.buf];
        uint32_t bytes = 0;
        uint8_t owf[16];
        if (MbsCharToUnicodeString(pw.buf, wide, sizeof wide, &bytes) != 0)
            return fail("password conversion", 0xC000000D);
        UNICODE_STRING u{(uint16_t)bytes, (uint16_t)sizeof wide, wide};
        SystemFunction007(&u, owf);
        explicit_bzero(wide, sizeof wide);
        NTSTATUS s = LedgerProvision(role, owf);
        explicit_bzero(owf, sizeof owf);
        if (s == 0xC0000035) {
            fprintf(stderr, "%s: an accounts database exists already; nothing was changed\n", prog);
            return 1;
        }
        return s ? fail("provision", s) : 0;
    }
    if (machine || backup_sid)
        return usage();
    if (cmd == "useradd") {
        if (!name || file || role >= 0)
            return usage();
        std::string u = unixname ? unixname : name;
        if (!unixname)
            for (char &c : u)
                c = (char)tolower((unsigned char)c);
        uint32_t rid = 0;
        NTSTATUS s = LedgerAddUser(name, u.c_str(), &rid);
        if (s == 0xC0000063) {
            fprintf(stderr, "%s: the name %s is taken\n", prog, name);
            return 1;
        }
        if (s == 0xC0000073) {
            fprintf(stderr, "%s: %s is not a UNIX user\n", prog, u.c_str());
            return 1;
        }
        if (s)
            return fail("useradd", s);
        printf("%s: RID %u\n", name, (unsigned)rid);
        return 0;
    }
    if (cmd == "passwd") {
        if (!name || unixname || role >= 0)
            return usage();
        Secret pw;
        if (!get_password(file, pw))
            return 1;
        MBSCHAR_STRING text{(uint16_t)pw.len, (uint16_t)sizeof pw.buf, pw.buf};
        BOOLEAN ntp = 0, lmp = 0;
        uint8_t nt[16], lm[16];
        NTSTATUS s = ComputeOwfPasswords(&text, &ntp, nt, &lmp, lm);
        if (s == 0 && ntp)
            s = LedgerSetPassword(name, nt, lmp && pw.len <= 14 ? lm : nullptr);
        else if (s == 0)
            s = 0xC000000D;
        explicit_bzero(nt, sizeof nt);
        explicit_bzero(lm, sizeof lm);
        return s ? fail("passwd", s) : 0;
    }
    if (cmd == "secret") {
        if (!name || unixname || role >= 0)
            return usage();
        Secret pw;
        if (!get_password(file, pw))
            return 1;
        LSAPR_HANDLE policy = nullptr, secret = nullptr;
        NTSTATUS s = VorSamrOpenPolicy(nullptr, POLICY_CREATE_SECRET, &policy);
        if (s)
            return fail("policy open", s);
        MBSCHAR_STRING n{(uint16_t)strlen(name), (uint16_t)(strlen(name) + 1), (char *)name};
        s = VorSamrCreateSecret(policy, &n, SECRET_SET_VALUE, &secret);
        if (s == 0xC0000035)
            s = VorSamrOpenSecret(policy, &n, SECRET_SET_VALUE, &secret);
        if (s == 0) {
            // A trust secret holds its password as UTF-16 code units, the form the machine
            // password change writes and the channel set-up reads.
            std::string nm = name;
            bool trust = nm == "$MACHINE.ACC" || nm.compare(0, 3, "G$$") == 0;
            std::vector<uint16_t> units;
            uint8_t owf[16];
            if (trust && !password_owf(pw, owf, &units))
                s = 0xC000000D;
            explicit_bzero(owf, sizeof owf);
            LSAPR_CR_CIPHER_VALUE v{(uint32_t)pw.len, (uint32_t)pw.len, (uint8_t *)pw.buf};
            if (trust)
                v = {(uint32_t)(2 * units.size()), (uint32_t)(2 * units.size()),
                     (uint8_t *)units.data()};
            if (s == 0)
                s = LocalLsaSetSecret(secret, &v, nullptr);
            if (!units.empty())
                explicit_bzero(units.data(), 2 * units.size());
            VorSamrCloseHandle(&secret);
        }
        VorSamrCloseHandle(&policy);
        return s ? fail("secret", s) : 0;
    }
    return usage();
}
