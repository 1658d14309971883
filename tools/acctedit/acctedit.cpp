// acctedit: sets the password of one domain user (-p), or makes the user a normal enabled
// account or a disabled one that needs no password (-n yes, -n no). -A without an argument
// works on the account domain's administrator. A password is never left on the command line.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsize.h"
#include "core/messages.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "svc/extinit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/password.h"
#include "toolscommon/samclean.h"

namespace {

constexpr size_t kMaxName = 256, kMaxPassword = 256;

const char *prog = "acctedit";
char password[kMaxPassword + 1];

[[noreturn]] void usage() {
    explicit_bzero(password, sizeof password);
    fprintf(stderr, "usage: %s [ option ] domain:user\n", prog);
    fputs("\t-A            user is Administrator in local domain\n"
          "\t-f            ignore failure\n"
          "\t-n \"yes/no\"   set this as a normal account (do not)\n"
          "\t-p  password  set password to \"password\"\n"
          "\t-v            verbose mode\n"
          "\n",
          stderr);
    exit(1);
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

// Opens the user; false after a failure message (a name that is no user: not a failure, *skip).
bool open_user(const std::string &domain, const std::string &user, bool started, bool *skip) {
    *skip = false;
    MBSCHAR_STRING dn = counted(domain);
    PSID dsid = nullptr;
    NTSTATUS s = started ? 0 : 0xC0000001;
    hold_signals(1);
    if (s == 0)
        s = SamConnect(nullptr, &tool_sam.server, 0xF003F, nullptr);
    if (s == 0)
        s = SamLookupDomainInSamServer(tool_sam.server, &dn, &dsid);
    if (s == 0)
        s = SamOpenDomain(tool_sam.server, 0xF07FF, dsid, &tool_sam.domain);
    hold_signals(0);
    SamFreeMemory(dsid);
    if (s != 0) {
        fprintf(stderr, "Error opening domain %s.\n", domain.c_str());
        return false;
    }
    MBSCHAR_STRING un = counted(user);
    uint32_t *rids = nullptr, *kinds = nullptr;
    hold_signals(1);
    s = SamLookupNamesInDomain(tool_sam.domain, 1, &un, &rids, &kinds);
    hold_signals(0);
    uint32_t rid = s == 0 && rids ? rids[0] : 0, kind = s == 0 && kinds ? kinds[0] : 0;
    SamFreeMemory(rids);
    SamFreeMemory(kinds);
    if (s != 0) {
        fprintf(stderr, "Error opening user %s.\n", user.c_str());
        return false;
    }
    if (kind != 1) {
        fprintf(stderr, "User: %s is not a SID type User\n", user.c_str());
        *skip = true;
        return false;
    }
    hold_signals(1);
    s = SamOpenUser(tool_sam.domain, 0xF07FF, rid, &tool_sam.user);
    hold_signals(0);
    if (s != 0) {
        fprintf(stderr, "Error opening user %s.\n", user.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    extinit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    DebugSetProgramName("acctedit");
    set_fsize_limit();

    opterr = 0;
    int c, changes = 0;
    bool admin = false, set_password = false;
    uint32_t control = 0;
    char *password_arg = nullptr;
    while ((c = getopt(argc, argv, "Afn:p:v")) != -1) {
        switch (c) {
        case 'A':
            admin = true;
            break;
        case 'f':
        case 'v':
            break;
        case 'n':
            changes++;
            if (!*optarg) {
                DisplayLMerror(0, 6310, "Cannot set NULL Account type", nullptr);
                usage();
            }
            if (strcmp(optarg, "yes") != 0 && strcmp(optarg, "no") != 0) {
                DisplayLMerror(0, 6310, "Option -n can set only yes or no", nullptr);
                usage();
            }
            control = strcmp(optarg, "yes") == 0 ? 0x10 : 0x15;
            break;
        case 'p':
            changes++;
            if (password_arg)
                explicit_bzero(password_arg, strlen(password_arg));
            password_arg = optarg;
            set_password = true;
            break;
        default:
            if (password_arg)
                explicit_bzero(password_arg, strlen(password_arg));
            usage();
        }
    }
    if (password_arg && tool_password(prog, password_arg, 1, password, kMaxPassword) != 0)
        usage();
    if (changes != 1 || argc - optind > 1)
        usage();
    int started = (int32_t)accounts_startup(nullptr) >= 0;
    std::string domain, user;
    if (optind < argc) {
        std::string target = argv[optind];
        size_t colon = target.find(':');
        if (colon == std::string::npos || colon + 1 == target.size())
            usage();
        domain = target.substr(0, colon);
        user = target.substr(colon + 1);
    } else if (admin && started) {
        domain.assign(SeAccountDomainName.Buffer ? SeAccountDomainName.Buffer : "",
                      SeAccountDomainName.Length);
        char *name = GetSamMessageString(8192);
        user = name ? name : "";
        lmfree(name);
    } else {
        usage();
    }
    if (domain.size() > kMaxName || user.size() > kMaxName)
        usage();

    bool failed = false, skip = false;
    if (open_user(domain, user, started, &skip)) {
        NTSTATUS s;
        hold_signals(1);
        if (set_password) {
            SAMPR_USER_SET_PASSWORD_INFORMATION pw{};
            pw.Password = MBSCHAR_STRING{(uint16_t)strlen(password),
                                         (uint16_t)(strlen(password) + 1), password};
            s = SamSetInformationUser(tool_sam.user, 15, &pw);
        } else {
            s = SamSetInformationUser(tool_sam.user, 16, &control);
        }
        hold_signals(0);
        failed = (int32_t)s < 0;
    } else {
        failed = !skip;
    }
    explicit_bzero(password, sizeof password);
    clean_sam(0, 0, 0, nullptr);
    if (failed)
        DisplayLMerror(1, 6310, "", nullptr);
    return 0;
}
