// hostacct: makes this server's machine account in its domain and keeps the machine account
// password in the local LSA secret "$MACHINE.ACC", so that the server can take its role:
// primary controller (-P, the account is made in the local database), backup controller (-B)
// or member server (-M), whose account the primary controller makes at the administrator's
// request. It also tells the type of a machine account on a primary controller (-C) and a
// primary controller's domain name (-q).
//
// The primary controller is reached through the LSA and SAM clients and NetServerGetInfo32.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <string>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsize.h"
#include "core/netbios.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntacl.h"
#include "core/wksta.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
#include "netstub/machacct.h"
#include "netstub/netapibuf.h"
#include "netstub/sam.h"
#include "netstub/srvsvc32.h"
#include "rpcifs/srvsvc.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/password.h"

namespace {

constexpr NTSTATUS kUserExists = 0xC0000063;
constexpr NTSTATUS kNotFound = 0xC0000034;
constexpr NTSTATUS kNoSuchUser = 0xC0000073;
constexpr NTSTATUS kUnavailable = 0xC0020017; // the server cannot be reached
constexpr NTSTATUS kAccessDenied = 0xC0000022;
constexpr NTSTATUS kNotPdc = 0xC00000DE;
constexpr size_t kPasswordMax = 14;
constexpr size_t kComputerMax = 15;

const char *prog = "hostacct";
const char kAlphabet[] = "ABCDEFGHIJKLMOPQRSTUVWYZabcdefghijklmopqrstuvwyz0123456789";
static_assert(sizeof kAlphabet - 1 == 58, "the password alphabet");

int role = 0; // 'P', 'B' or 'M'
int count_a = 0, count_p = 0, count_s = 0, count_q = 0, count_C = 0, count_m = 0, count_e = 0;
const char *admin = nullptr, *pdc = nullptr, *machine = nullptr, *old_name = nullptr;
char admin_password[kPasswordMax + 1];

void help() {
    fprintf(stderr,
            "\nThis command creates the machine account for this server in the domain.\nIf this "
            "is a Backup Controller or Member Server and the -a, -p and -s options\nare "
            "supplied, it will also contact the Primary Controller and set up the\naccounts "
            "needed for this server to join the domain. If the -d option is\nspecified, the "
            "previous machine account will be removed.\n\nThis command should not be executed "
            "while the server is running.\n\nusage: %s -P | -B | -M [[-q] -a admin_account -p "
            "password -s primary_controller [-d old_name]]\n       %s -B | -M [ -s "
            "primary_controller -e ]\n       %s -C -m machine_account -s primary_controller\n   "
            "eg: %s -P\n",
            prog, prog, prog, prog);
    fprintf(stderr, "   eg: %s -B -a administrator -p - -s pdcserver\n", prog);
    fprintf(stderr, "   eg: %s -q -a administrator -p - -s pdcserver\n", prog);
}

[[noreturn]] void refuse(const char *message) {
    if (message)
        fprintf(stderr, "%s\n", message);
    help();
    explicit_bzero(admin_password, sizeof admin_password);
    exit(255);
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

// 14 characters of the alphabet, each drawn without bias from the kernel's random source.
bool random_password(char out[kPasswordMax + 1]) {
    size_t n = 0;
    while (n < kPasswordMax) {
        uint8_t b[32];
        if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b)
            return false;
        for (uint8_t v : b)
            if (v < 232 && n < kPasswordMax) // 232 = 4 x 58
                out[n++] = kAlphabet[v % 58];
        explicit_bzero(b, sizeof b);
    }
    out[n] = '\0';
    return true;
}

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// The machine account's control bits: the disabled, password-not-required, home-directory and
// account-type bits cleared, then the type of the role set.
uint32_t machine_control(uint32_t control, uint32_t type) {
    return (control & ~(0x1u | 0x4u | 0x8u | 0x10u | 0x40u | 0x80u | 0x100u)) | type;
}

// The account of name in the local account domain, created when missing, with the password and
// the server trust type.
NTSTATUS local_account(const std::string &name, const char *password) {
    SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
    MBSCHAR_STRING n = counted(name);
    hold_signals(1);
    NTSTATUS s = VorSamrConnect(&server, 0x21);
    if (s == 0)
        s = VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain);
    uint32_t rid = 0;
    if (s == 0) {
        // The library asks more than 0xB0 of a handle that changes the control bits: the new
        // account is opened with the access an existing one is opened with.
        s = VorSamrCreateUserInDomain(domain, &n, 0xF07FF, &user, &rid);
        if (s == kUserExists) {
            SAMPR_ULONG_ARRAY rids{0, nullptr}, use{0, nullptr};
            s = VorSamrLookupNamesInDomain(domain, 1, &n, &rids, &use);
            if (s == 0 && rids.Element)
                s = VorSamrOpenUser(domain, 0xF07FF, rids.Element[0], &user);
            lmfree(rids.Element);
            lmfree(use.Element);
        }
    }
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    if (s == 0)
        s = VorSamrQueryInformationUser(user, 16, &info);
    if (s == 0) {
        SAMPR_USER_SET_PASSWORD_INFORMATION pw{};
        pw.Password = MBSCHAR_STRING{(uint16_t)strlen(password), (uint16_t)(strlen(password) + 1),
                                     (char *)password};
        pw.PasswordExpired = 0;
        s = SamSetInformationUser(user, 15, &pw);
    }
    if (s == 0) {
        VOR_SAMPR_USER_INFO_BUFFER c{};
        c.Control = machine_control(info->Control, 0x100);
        s = VorSamrSetInformationUser(user, 16, &c);
    }
    if (info)
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 16);
    for (SAMPR_HANDLE *h : {&user, &domain, &server})
        if (*h)
            VorSamrCloseHandle(h);
    hold_signals(0);
    return s;
}

// The old machine account of this server's previous name in the local database.
NTSTATUS remove_local_account(const std::string &name) {
    SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
    MBSCHAR_STRING n = counted(name);
    hold_signals(1);
    NTSTATUS s = VorSamrConnect(&server, 0x21);
    if (s == 0)
        s = VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain);
    SAMPR_ULONG_ARRAY rids{0, nullptr}, use{0, nullptr};
    if (s == 0)
        s = VorSamrLookupNamesInDomain(domain, 1, &n, &rids, &use);
    if (s == 0 && rids.Element)
        s = VorSamrOpenUser(domain, 0xF07FF, rids.Element[0], &user);
    if (s == 0)
        s = VorSamrDeleteUser(&user);
    lmfree(rids.Element);
    lmfree(use.Element);
    for (SAMPR_HANDLE *h : {&user, &domain, &server})
        if (*h)
            VorSamrCloseHandle(h);
    hold_signals(0);
    return s;
}

// "$MACHINE.ACC": both its current and its old value become the password in UTF-16.
NTSTATUS set_secret(const char *password) {
    uint16_t wide[15] = {0};
    uint32_t bytes = 0;
    if (MbsCharToUnicodeString(password, wide, sizeof wide, &bytes) != 0)
        return 0xC0000001;
    LSAPR_CR_CIPHER_VALUE v{bytes, sizeof wide, (uint8_t *)wide};
    std::string name = "$MACHINE.ACC";
    MBSCHAR_STRING n = counted(name);
    LSAPR_HANDLE secret = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrOpenSecret(SePolicyHandle, &n, 0xF0003, &secret);
    if (s == kNotFound)
        s = VorSamrCreateSecret(SePolicyHandle, &n, 0xF0003, &secret);
    if (s == 0)
        s = VorSamrSetSecret(secret, &v, &v);
    if (secret)
        VorSamrCloseHandle(&secret);
    hold_signals(0);
    explicit_bzero(wide, sizeof wide);
    return s;
}

// The primary controller as its LSA names it: its account domain's name and SID.
struct Primary {
    std::string server; // two backslashes and the -s name
    std::string domain;
    std::vector<uint8_t> sid;
};

// Policy class 5 of the primary's LSA, the handle opened and closed here.
NTSTATUS remote_connect(Primary &p) {
    p.server = std::string("\\\\") + pdc;
    lsarpc::SECURITY_QUALITY_OF_SERVICE qos{12, 2, 1, 0};
    LSA_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    oa.SecurityQualityOfService = &qos;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS s = LsaOpenPolicy(p.server.c_str(), &oa, 0x2000000, &policy);
    if (s != 0)
        return s;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    s = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
    if (s == 0) {
        const LSAPR_POLICY_ACCOUNT_DOM_INFO *d = info ? &info->PolicyAccountDomainInfo : nullptr;
        if (!d || !d->DomainSid || !RtlValidSid(d->DomainSid) || !d->DomainName.Buffer) {
            s = 0xC0000001;
        } else {
            p.domain.assign(d->DomainName.Buffer, d->DomainName.Length);
            const uint8_t *b = static_cast<const uint8_t *>(d->DomainSid);
            p.sid.assign(b, b + RtlLengthRequiredSid(b[1]));
        }
    }
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    LsaClose(&policy);
    return s;
}

// A Net API status of the primary as the NT status the failure report tells.
NTSTATUS net_status(uint32_t rc) {
    switch (rc) {
    case 5:
        return kAccessDenied;
    case 53:
    case 1722:
    case 2351:
        return kUnavailable;
    default:
        return 0xC0000001;
    }
}

// The primary must be a domain controller (server type bit 0x8).
NTSTATUS controller_check(const Primary &p) {
    uint8_t *buf = nullptr;
    uint32_t rc = NetServerGetInfo32(p.server.c_str(), 101, &buf);
    uint32_t type =
        rc == 0 && buf ? reinterpret_cast<srvsvc::SERVER_INFO_101 *>(buf)->sv101_type : 0;
    if (buf)
        NetApiBufferFree(buf);
    if (rc != 0)
        return net_status(rc);
    return type & 0x8 ? 0 : kNotPdc;
}

// The SAM handles of one remote job, all closed when it ends.
struct SamJob {
    SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
    ~SamJob() {
        for (SAMPR_HANDLE h : {user, domain, server})
            if (h)
                C_SamCloseHandle(h);
    }
    NTSTATUS open(const Primary &p, uint32_t domain_access) {
        MBSCHAR_STRING name = counted(p.server);
        NTSTATUS s = C_SamConnect(&name, &server, 0x2000000, nullptr);
        if (s == 0)
            s = C_SamOpenDomain(server, domain_access,
                                const_cast<PSID>(static_cast<const void *>(p.sid.data())), &domain);
        return s;
    }
    // Opens the named account of the domain.
    NTSTATUS open_user(const std::string &account, uint32_t access) {
        MBSCHAR_STRING n = counted(account);
        uint32_t *rids = nullptr, *uses = nullptr;
        NTSTATUS s = C_SamLookupNamesInDomain(domain, 1, &n, &rids, &uses);
        if (s == 0 && rids)
            s = C_SamOpenUser(domain, access, rids[0], &user);
        C_SamFreeMemory(rids);
        C_SamFreeMemory(uses);
        return s;
    }
};

// The control bits of account on the primary, as -C and -e read them.
NTSTATUS remote_control(const Primary &p, const std::string &account, uint32_t *control) {
    SamJob j;
    NTSTATUS s = j.open(p, 0x200);
    if (s == 0)
        s = j.open_user(account, 0x2031A);
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    if (s == 0)
        s = C_SamQueryInformationUser(j.user, 16, &info);
    if (s == 0)
        *control = info->Control;
    C_SamFreeMemory(info);
    return s;
}

// This server's account on the primary, made anew with the role's type, its control bits and
// the password.
NTSTATUS remote_account(const Primary &p, const std::string &account, uint32_t type,
                        const char *password) {
    SamJob j;
    NTSTATUS s = j.open(p, 0x211);
    MBSCHAR_STRING n = counted(account);
    uint32_t granted = 0, rid = 0;
    if (s == 0)
        s = C_SamCreateUser2InDomain(j.domain, &n, type, 0xF07FF, &j.user, &granted, &rid);
    if (s == kUserExists) {
        // An old account goes, so that its type always matches the role.
        s = j.open_user(account, 0xF07FF);
        if (s == 0)
            s = C_SamDeleteUser(j.user);
        if (s == 0) {
            j.user = nullptr;
            s = C_SamCreateUser2InDomain(j.domain, &n, type, 0xF07FF, &j.user, &granted, &rid);
        }
    }
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    if (s == 0)
        s = C_SamQueryInformationUser(j.user, 16, &info);
    if (s == 0) {
        VOR_SAMPR_USER_INFO_BUFFER c{};
        c.Control = machine_control(info->Control, type);
        s = C_SamSetInformationUser(j.user, 16, &c);
    }
    C_SamFreeMemory(info);
    if (s == 0) {
        VOR_SAMPR_USER_INFO_BUFFER pw{};
        pw.SetPassword.Password = MBSCHAR_STRING{
            (uint16_t)strlen(password), (uint16_t)(strlen(password) + 1), (char *)password};
        pw.SetPassword.PasswordExpired = 0;
        s = C_SamSetInformationUser(j.user, 15, &pw);
    }
    return s;
}

void remote_failure(NTSTATUS s) {
    fputs("Failed\nERROR: Creation of remote account failed", stderr);
    switch (s) {
    case kUnavailable:
        fprintf(stderr,
                " - Server Unavailable.\n       Could not contact the server '%s'.\n       or is "
                "not connected to this network.\n",
                pdc);
        break;
    case kAccessDenied:
        fprintf(stderr,
                " - Access Denied.\n       The account or password is invalid or '%s'\n       "
                "is not an administrative account.\n",
                admin ? admin : "");
        break;
    case kNotPdc:
        fprintf(stderr, "\n       Server %s is not a PDC.\n", pdc);
        break;
    default:
        fprintf(stderr, "\n       Internal Server RPC Failure: '%s'\n", "");
    }
}

int query() {
    Primary p;
    NTSTATUS s = remote_connect(p);
    if (s == 0)
        s = controller_check(p);
    if (s != 0) {
        remote_failure(s);
        return 255;
    }
    printf("%s", p.domain.c_str());
    return 0;
}

// A failed reading of account's type on the primary, told as -C tells it: 3 not found, 2 the
// server unavailable, 255 any other failure.
int check_failure(NTSTATUS s, const std::string &account) {
    if (s == kNoSuchUser) {
        fprintf(stderr, "Machine account %s was not found on %s.\n", account.c_str(), pdc);
        return 3;
    }
    if (s == kUnavailable) {
        fprintf(stderr, "Could not contact the server '%s'.\n", pdc);
        return 2;
    }
    fprintf(stderr, "The command failed.\n");
    return 255;
}

int check_account() {
    std::string account = std::string(machine) + "$";
    Primary p;
    NTSTATUS s = remote_connect(p);
    uint32_t control = 0;
    if (s == 0)
        s = remote_control(p, account, &control);
    if (s != 0)
        return check_failure(s, account);
    printf("%s", control & 0x100  ? "DOMAIN_CONTROLLER"
                 : control & 0x80 ? "WORKSTATION"
                                  : "NEITHER");
    return 0;
}

int create() {
    if ((int32_t)accounts_startup(nullptr) < 0)
        return 255;
    std::string me = getozkname() ? getozkname() : "";
    std::string account = me + "$";
    char password[kPasswordMax + 1] = {0};
    if (role == 'P') {
        if (!random_password(password)) {
            fprintf(stderr, "%s: no random source\n", prog);
            return 255;
        }
    } else {
        for (size_t i = 0; i < me.size() && i < kPasswordMax; i++)
            password[i] = (char)tolower((unsigned char)me[i]);
    }
    int rc = 0;
    if (count_e) {
        // The existing account is only checked: its type must not be the other role's.
        Primary p;
        uint32_t control = 0;
        NTSTATUS s = remote_connect(p);
        if (s == 0 && controller_check(p) != 0) {
            fprintf(stderr, "%s is not a PDC \n", pdc);
            rc = 255;
        } else if (s == 0) {
            s = remote_control(p, account, &control);
        }
        if (rc == 0 && s != 0) {
            check_failure(s, account);
            rc = 255;
        } else if (rc == 0 && role == 'B' && (control & 0x80)) {
            fprintf(stderr, "Existing machine account is not a server account.\n");
            rc = 255;
        } else if (rc == 0 && role == 'M' && (control & 0x100)) {
            fprintf(stderr, "Existing machine account is not a workstation account.\n");
            rc = 255;
        }
    } else if (role == 'P') {
        if (NTSTATUS s = local_account(account, password)) {
            fprintf(stderr, "Failed\nERROR: Creation of the machine account %s failed: 0x%08X.\n",
                    account.c_str(), s);
            rc = 255;
        }
    } else if (strcasecmp(pdc, me.c_str()) == 0) {
        fputs("Failed\nERROR: Creation of remote account failed.\n       Local server name "
              "cannot be the same as the PDC name.\n",
              stderr);
        rc = 255;
    } else {
        // The administrator's name and password are the process's credentials for the primary.
        char user[LOGON_USERLEN] = {}, logondom[LOGON_DOMLEN] = {}, none[LOGON_SRVLEN] = {};
        char wksta[LOGON_CNAMELEN] = {};
        const char *dom = Ini_str_value(INI_DOMAIN);
        strncpy(user, admin, sizeof user - 1);
        strncpy(logondom, dom ? dom : "", sizeof logondom - 1);
        logoninfo(user, nullptr, admin_password, none, logondom, wksta, LOGON_SET);
        Primary p;
        NTSTATUS s = remote_connect(p);
        if (s == 0)
            s = controller_check(p);
        if (s == 0)
            s = remote_account(p, account, role == 'B' ? 0x100 : 0x80, password);
        if (s != 0) {
            remote_failure(s);
            rc = 255;
        }
    }
    if (rc == 0 && set_secret(password) != 0) {
        fprintf(stderr, "Failed\nERROR: The machine account password could not be stored.\n");
        rc = 255;
    }
    explicit_bzero(password, sizeof password);
    if (rc != 0 || !old_name)
        return rc;
    // The old account goes when its name differs from the primary's; a primary controller given
    // no -s keeps an old name that is its own.
    std::string old = upper(old_name);
    if (strcasecmp(old.c_str(), pdc ? pdc : me.c_str()) == 0)
        return 0;
    // On a backup or a member the old account goes on the primary, with the credentials the
    // creation used.
    bool removed =
        role == 'P' ? remove_local_account(old + "$") == 0
                    : NetDomainComputerDel((std::string("\\\\") + pdc).c_str(), old.c_str()) == 0;
    if (!removed) {
        fprintf(stderr, "Failed\nERROR: The machine account %s$ could not be removed.\n",
                old.c_str());
        return 255;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();

    opterr = 0;
    int c;
    char *password_arg = nullptr;
    while ((c = getopt(argc, argv, "PBMCqa:m:p:s:d:ve")) != -1) {
        switch (c) {
        case 'P':
        case 'B':
        case 'M':
            role = c;
            break;
        case 'C':
            count_C++;
            break;
        case 'q':
            count_q++;
            break;
        case 'a':
            count_a++;
            admin = optarg;
            break;
        case 'p':
            count_p++;
            if (password_arg && password_arg != optarg)
                explicit_bzero(password_arg, strlen(password_arg));
            password_arg = optarg;
            break;
        case 's':
            count_s++;
            pdc = optarg;
            break;
        case 'm':
            count_m++;
            machine = optarg;
            break;
        case 'd':
            old_name = optarg;
            break;
        case 'e':
            count_e++;
            break;
        case 'v':
            Debug_chgstate(1);
            break;
        default:
            if (password_arg)
                explicit_bzero(password_arg, strlen(password_arg));
            help();
            return optopt == '?' ? 0 : 255;
        }
    }
    // A literal password leaves the command line at once.
    if (password_arg && tool_password(prog, password_arg, 0, admin_password, kPasswordMax) != 0)
        refuse(nullptr);
    if (optind < argc)
        refuse(nullptr);
    for (const char *name : {pdc, machine, old_name})
        if (name && (!*name || strlen(name) > kComputerMax))
            refuse(nullptr);
    if (admin && (!*admin || strlen(admin) > 256))
        refuse(nullptr);

    bool all_remote = count_a + count_p + count_s == 3 && count_a && count_p && count_s;
    if (!count_C && !count_e && !count_q) {
        bool none = count_a + count_p + count_s == 0;
        if (!(none || all_remote) || ((role == 'B' || role == 'M') && !all_remote))
            refuse("ERROR:  Specify all remote options (-a -p -s) or none.");
    }
    if (count_C && !(count_s + count_m == 2 && count_s && count_m))
        refuse("ERROR:\t You must specify -s and -m when using option -C.");
    if (count_q >= 2)
        refuse(nullptr);
    if (count_q && !all_remote)
        refuse("ERROR:  A query (-q) must be remote (-a -p -s).");
    if (count_e) {
        if (count_s != 1)
            refuse(nullptr);
        if (role != 'B' && role != 'M')
            refuse("ERROR:  Role of the machine must be specified (-B or -M).");
    }
    if (!count_q && !count_C && !count_e && !role)
        refuse("ERROR:  Role of this machine must be specified (-P, -B, or -M).");

    int rc = count_q ? query() : count_C ? check_account() : create();
    explicit_bzero(admin_password, sizeof admin_password);
    return rc;
}
