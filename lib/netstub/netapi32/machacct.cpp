// Machine accounts: the account NAME$ of a workstation or server in a server's account domain,
// made with its initial password and type, and deleted unless it is the domain's own primary
// controller.
#include "netstub/machacct.h"

#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "core/util.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"

namespace {

constexpr uint32_t kInvalidComputer = 2351, kBadAccountType = 6120, kNoTrustAccount = 1317,
                   kPrimaryController = 1373;
constexpr uint32_t kAddAccess = 0x11, kDelAccess = 0x204, kAllAccess = 0xF07FF;
constexpr uint32_t kControlClass = 16, kPasswordClass = 25, kNameClass = 5;
constexpr uint32_t kCleared = 0x1 | 0x4 | 0x1D8, kWorkstation = 0x80, kServer = 0x100;
constexpr size_t kComputerChars = 15, kPasswordChars = 14;

// NAME$ in the 32-byte work area; false for a name that is no computer name.
bool AccountName(const char *computer, char (&area)[32], MBSCHAR_STRING *name) {
    size_t n = computer ? strlen(computer) : 0;
    if (n == 0 || n > kComputerChars)
        return false;
    memcpy(area, computer, n);
    area[n] = '$';
    area[n + 1] = '\0';
    *name = {(uint16_t)(n + 1), (uint16_t)(n + 2), area};
    return true;
}

uint32_t Api(NTSTATUS status) {
    return NtStatusToApiStatus(status);
}

// The new account's type and initial password; 0 or the first failure.
NTSTATUS SetUp(SAMPR_HANDLE user, const char *computer, uint32_t type_bit) {
    VOR_SAMPR_USER_INFO_BUFFER *control = nullptr;
    NTSTATUS status = C_SamQueryInformationUser(user, kControlClass, &control);
    if (status != STATUS_SUCCESS)
        return status;
    uint32_t bits = control->Control;
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(control, kControlClass);
    // The joining computer derives the same password from its name.
    char password[kPasswordChars + 1] = {};
    strncpy(password, computer, kPasswordChars);
    strlower(password);
    VOR_SAMPR_USER_INFO_BUFFER set{};
    set.SetPassword.Password = {(uint16_t)strlen(password), (uint16_t)sizeof password, password};
    set.SetPassword.PasswordExpired = 0;
    status = C_SamSetInformationUser(user, kPasswordClass, &set);
    memset(password, 0, sizeof password);
    if (status != STATUS_SUCCESS)
        return status;
    VOR_SAMPR_USER_INFO_BUFFER account{};
    account.Control = (bits & ~kCleared) | type_bit;
    return C_SamSetInformationUser(user, kControlClass, &account);
}

// Whether the computer of a server account is this domain's primary controller: 1373, a status
// that stops the deletion, or 0 to delete.
uint32_t PrimaryCheck(SAMPR_HANDLE domain, const char *computer) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *own = nullptr;
    NTSTATUS status = C_SamQueryInformationDomain(domain, kNameClass, &own);
    if (status != STATUS_SUCCESS)
        return Api(status);
    LSAPR_HANDLE policy = nullptr;
    uint32_t result = 0;
    if (OpenPolicy(computer, 0x1, &policy) == STATUS_SUCCESS) {
        VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
        status = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
        bool same = false;
        if (status == STATUS_SUCCESS) {
            const MBSCHAR_STRING &a = info->PolicyAccountDomainInfo.DomainName;
            const MBSCHAR_STRING &b = own->Name;
            same = a.Buffer && b.Buffer && a.Length == b.Length &&
                   strncasecmp(a.Buffer, b.Buffer, a.Length) == 0;
            LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
        }
        if (same) {
            info = nullptr;
            status = LsaQueryInformationPolicy(policy, 6, &info);
            if (status != STATUS_SUCCESS)
                result = Api(status);
            else if (info->PolicyServerRoleInfo.LsaServerRole == 3)
                result = kPrimaryController;
            if (info)
                LsaIFree_VOR_LSAPR_POLICY_INFORMATION(6, info);
        }
        LsaClose(&policy);
    }
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(own, kNameClass);
    return result;
}

} // namespace

extern "C" {

uint32_t NetDomainComputerAdd(const char *server, const char *computer, uint32_t type) {
    char area[32];
    MBSCHAR_STRING name;
    if (!AccountName(computer, area, &name))
        return kInvalidComputer;
    if (type != 1 && type != 2)
        return kBadAccountType;
    SAMPR_HANDLE domain = nullptr;
    uint32_t result = UaspOpenDomain(server, kAddAccess, 1, &domain, nullptr);
    if (result != 0)
        return result;
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    NTSTATUS status = C_SamCreateUserInDomain(domain, &name, kAllAccess, &user, &rid);
    if (status == STATUS_SUCCESS) {
        status = SetUp(user, computer, type == 1 ? kWorkstation : kServer);
        // A half-made account does not stay.
        if (status != STATUS_SUCCESS)
            C_SamDeleteUser(user);
        else
            C_SamCloseHandle(user);
    }
    UaspCloseDomain(domain);
    return Api(status);
}

uint32_t NetDomainComputerDel(const char *server, const char *computer) {
    char area[32]; // the 20 bytes the name needs at most
    MBSCHAR_STRING name;
    if (!AccountName(computer, area, &name))
        return kInvalidComputer;
    SAMPR_HANDLE domain = nullptr;
    uint32_t result = UaspOpenDomain(server, kDelAccess, 1, &domain, nullptr);
    if (result != 0)
        return result;
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    result = UserpOpenUser(domain, kAllAccess, area, &user, &rid);
    VOR_SAMPR_USER_INFO_BUFFER *control = nullptr;
    if (result == 0)
        result = Api(C_SamQueryInformationUser(user, kControlClass, &control));
    if (result == 0) {
        uint32_t bits = control->Control;
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(control, kControlClass);
        if (!(bits & (kWorkstation | kServer)))
            result = kNoTrustAccount;
        else if (bits & kServer)
            result = PrimaryCheck(domain, computer);
        if (result == 0) {
            result = Api(C_SamDeleteUser(user));
            user = result == 0 ? nullptr : user;
        }
    }
    if (user)
        C_SamCloseHandle(user);
    UaspCloseDomain(domain);
    return result;
}

} // extern "C"
