// The user accounts layer: the account policy (modals) and the server role.
#include "accpriv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr uint32_t kUnlimited = 0x80000000;

// A policy time as the library keeps it: negated seconds, 0x80000000 for unlimited.
uint32_t acc_deltatime(uint32_t seconds) {
    return int32_t(seconds) < 0 ? kUnlimited : uint32_t(-int32_t(seconds));
}
uint32_t acc_fromdelta(uint32_t low, bool unlimited_ok) {
    if (unlimited_ok && low == kUnlimited)
        return 0xFFFFFFFF;
    return uint32_t(-int32_t(low));
}

// The server's role in the LSA policy and in the builtin domain, kept in step with the account
// domain's.
NTSTATUS get_rolepolicy(uint16_t *role) {
    VOR_LSAPR_POLICY_INFORMATION *p = nullptr;
    NTSTATUS s = VorSamrQueryInformationPolicy(SePolicyHandle, PolicyLsaServerRoleInformation, &p);
    if (s == 0)
        *role = p->PolicyServerRoleInfo.LsaServerRole;
    lmfree(p);
    return s;
}
NTSTATUS acc_rolepolicy(uint32_t role) {
    VOR_LSAPR_POLICY_INFORMATION p{};
    p.PolicyServerRoleInfo.LsaServerRole = uint16_t(role);
    return VorSamrSetInformationPolicy(SePolicyHandle, PolicyLsaServerRoleInformation, &p);
}
NTSTATUS get_rolebuiltin(uint32_t *role) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    NTSTATUS s = VorSamrQueryInformationDomain(SeBuiltinDomainHandle, 7, &b);
    if (s == 0)
        *role = b->Role;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 7);
    return s;
}
NTSTATUS acc_rolebuiltin(uint32_t role) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER b{};
    b.Role = role;
    return VorSamrSetInformationDomain(SeBuiltinDomainHandle, 7, &b);
}

} // namespace

int acc_modalsget(int level, void *rec) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE d = nullptr;
    uint32_t access = level == 0 ? DOMAIN_READ_PASSWORD_PARAMETERS | DOMAIN_READ_OTHER_PARAMETERS
                                 : DOMAIN_READ_OTHER_PARAMETERS;
    int st = acc_opendomain(nullptr, access, ACC_ACCOUNT, &d, nullptr);
    if (st)
        return st;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *a = nullptr, *b = nullptr;
    uint32_t ca = level == 0 ? 1 : 7, cb = level == 0 ? 3 : 6;
    NTSTATUS s = VorSamrQueryInformationDomain(d, ca, &a);
    if (s == 0)
        s = VorSamrQueryInformationDomain(d, cb, &b);
    if (s) {
        st = int(NtStatusToApiStatus(s));
    } else if (level == 0) {
        UserModals0 *m = static_cast<UserModals0 *>(rec);
        m->min_passwd_len = a->Password.MinPasswordLength;
        m->password_hist_len = a->Password.PasswordHistoryLength;
        m->max_passwd_age = acc_fromdelta(a->Password.MaxPasswordAge.LowPart, true);
        m->min_passwd_age = acc_fromdelta(a->Password.MinPasswordAge.LowPart, false);
        m->force_logoff = acc_fromdelta(b->Logoff.LowPart, true);
    } else if (a->Role != 2 && a->Role != 3) {
        st = 2140;
    } else {
        UserModals1 *m = static_cast<UserModals1 *>(rec);
        m->role = a->Role;
        m->primary = static_cast<char *>(lmmalloc(size_t(b->Replication.Length) + 1));
        if (!m->primary) {
            st = 8;
        } else {
            if (b->Replication.Length)
                memcpy(m->primary, b->Replication.Buffer, b->Replication.Length);
            m->primary[b->Replication.Length] = 0;
        }
    }
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(a, ca);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, cb);
    VorSamrCloseHandle(&d);
    return st;
}

int acc_modalsset(int level, const void *rec) {
    // The classes of the level in the order they are written, with the access each needs.
    struct Class {
        uint32_t number, access;
        VOR_SAMPR_DOMAIN_INFO_BUFFER *old = nullptr;
        VOR_SAMPR_DOMAIN_INFO_BUFFER now{};
        bool written = false;
    };
    Class classes[2];
    int nclasses = 0;
    const UserModals0 *m0 = static_cast<const UserModals0 *>(rec);
    const UserModals1 *m1 = static_cast<const UserModals1 *>(rec);
    if (level == 0) {
        if (m0->min_passwd_len > 0xFFFF || m0->password_hist_len > 0xFFFF)
            return 87;
        classes[0].number = 1;
        classes[0].access = DOMAIN_READ_PASSWORD_PARAMETERS | DOMAIN_WRITE_PASSWORD_PARAMS;
        classes[1].number = 3;
        classes[1].access = DOMAIN_READ_OTHER_PARAMETERS | DOMAIN_WRITE_OTHER_PARAMETERS;
        nclasses = 2;
    } else if (level == 1) {
        if (m1->role != 2 && m1->role != 3)
            return 87;
        classes[0].number = 7;
        classes[0].access = DOMAIN_ADMINISTER_SERVER | DOMAIN_READ_OTHER_PARAMETERS;
        nclasses = 1;
        if (m1->primary) {
            classes[1].number = 6;
            classes[1].access = classes[0].access;
            nclasses = 2;
        }
    } else {
        return 124;
    }
    uint32_t access = 0;
    for (int i = 0; i < nclasses; i++)
        access |= classes[i].access;
    SAMPR_HANDLE d = nullptr;
    int st = acc_opendomain(nullptr, access, ACC_ACCOUNT, &d, nullptr);
    if (st)
        return st;

    NTSTATUS s = 0;
    for (int i = 0; s == 0 && i < nclasses; i++) {
        Class &c = classes[i];
        s = VorSamrQueryInformationDomain(d, c.number, &c.old);
        if (s)
            break;
        c.now = *c.old;
        switch (c.number) {
        case 1:
            c.now.Password.MinPasswordLength = uint16_t(m0->min_passwd_len);
            c.now.Password.PasswordHistoryLength = uint16_t(m0->password_hist_len);
            c.now.Password.MaxPasswordAge.LowPart = acc_deltatime(m0->max_passwd_age);
            c.now.Password.MinPasswordAge.LowPart = acc_deltatime(m0->min_passwd_age);
            break;
        case 3:
            c.now.Logoff.LowPart = acc_deltatime(m0->force_logoff);
            break;
        case 6: {
            size_t n = strlen(m1->primary);
            c.now.Replication = MBSCHAR_STRING{uint16_t(n > 0xFFFE ? 0xFFFF : n),
                                               uint16_t(n > 0xFFFE ? 0xFFFF : n + 1), m1->primary};
            break;
        }
        case 7:
            c.now.Role = m1->role;
            break;
        }
    }

    // The role goes to the LSA policy and the builtin domain first; what they held is kept so
    // that a failure leaves all three agreeing.
    uint16_t old_policy = 0;
    uint32_t old_builtin = 0;
    bool policy_set = false, builtin_set = false;
    for (int i = 0; s == 0 && i < nclasses; i++) {
        Class &c = classes[i];
        if (c.number == 7) {
            s = get_rolepolicy(&old_policy);
            if (s == 0)
                s = get_rolebuiltin(&old_builtin);
            if (s == 0 && (s = acc_rolepolicy(c.now.Role)) == 0)
                policy_set = true;
            if (s == 0 && (s = acc_rolebuiltin(c.now.Role)) == 0)
                builtin_set = true;
            if (s)
                break;
        }
        s = VorSamrSetInformationDomain(d, c.number, &c.now);
        c.written = s == 0;
    }
    if (s) {
        st = int(NtStatusToApiStatus(s));
        for (int i = nclasses - 1; i >= 0; i--)
            if (classes[i].written)
                VorSamrSetInformationDomain(d, classes[i].number, classes[i].old);
        if (builtin_set)
            acc_rolebuiltin(old_builtin);
        if (policy_set)
            acc_rolepolicy(old_policy);
    }
    for (int i = 0; i < nclasses; i++)
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(classes[i].old, classes[i].number);
    VorSamrCloseHandle(&d);
    return st;
}
