// ledgerctl: creates this server's accounts database and keeps its users.
//   ledgerctl provision -d|-m [--password-file PATH]
//   ledgerctl useradd NAME [-u UNIXNAME]
//   ledgerctl passwd NAME [--password-file PATH]
//   ledgerctl secret NAME [--password-file PATH]   (an LSA secret's current value)
// Passwords come from the terminal (twice, without echo) or from a file that root owns and only
// root may read; never from the command line.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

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
            "        %s useradd NAME [-u UNIXNAME]\n"
            "        %s passwd NAME [--password-file PATH]\n"
            "        %s secret NAME [--password-file PATH]\n",
            prog, prog, prog, prog);
    return 1;
}

using ledger_secret::Secret;

bool get_password(const char *file, Secret &s) {
    return ledger_secret::get_password(prog, file, s);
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
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--password-file" && i + 1 < argc)
            file = argv[++i];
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
    if (cmd == "provision") {
        if (role < 0 || name || unixname)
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
            LSAPR_CR_CIPHER_VALUE v{(uint32_t)pw.len, (uint32_t)pw.len, (uint8_t *)pw.buf};
            s = LocalLsaSetSecret(secret, &v, nullptr);
            VorSamrCloseHandle(&secret);
        }
        VorSamrCloseHandle(&policy);
        return s ? fail("secret", s) : 0;
    }
    return usage();
}
