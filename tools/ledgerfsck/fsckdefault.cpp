// Recreation of the default objects a database must hold, from the same records provisioning
// stores (ledger/ledger_defaults.h): each missing one is made, counted as missing and put in its
// list; on a member server what only a controller may hold is removed, and with -P the operator
// accounts and local groups are taken out, their members moved into Power Users.
#include <string.h>

#include "core/alloc.h"
#include "fsck.h"
#include "ledger/ledger_defaults.h"
#include "secstore/security.h"

namespace fsck {

namespace {

struct Made {
    SAMP_DEFAULTS *d = nullptr;
    ~Made() {
        if (d)
            SampFreeDefaults(d);
    }
};

NTSTATUS defaults_of(const Identity &id, Made &m) {
    return SampCreateDefaults(id.controller, (PSID)id.account_sid.data(), id.server.c_str(),
                              id.account_name.c_str(), id.primary_name.c_str(),
                              id.primary_sid.empty() ? nullptr : (PSID)id.primary_sid.data(),
                              id.creation_time, id.role, &m.d);
}

// Decodes a default record into a new object and puts it in its list.
NTSTATUS add(FileContext &fc, uint32_t type, NTSTATUS built, void *rec, uint32_t len,
             const char *word, bool verbose) {
    if (built != 0 || !rec)
        return kFailure;
    auto o = std::make_unique<Object>();
    DecodeResult r =
        decode_record(type, (const uint8_t *)rec, len, SAMP_REVISION_CURRENT, false, o.get());
    explicit_bzero(rec, len);
    lmfree(rec);
    if (r != kDecoded)
        return kFailure;
    sort_inner(*o);
    problem(kMissing, verbose, word);
    if (type >= SampGroupObjectType && type <= SampUserObjectType)
        insert_object(fc, std::move(o));
    else if (type == SampMembershipObjectType)
        insert_object(fc, std::move(o));
    else
        fc.lists[type].insert(fc.lists[type].begin(), std::move(o));
    return 0;
}

std::string text_of(uint32_t id) {
    char *t = SampDefaultText(id);
    std::string s = t ? t : "";
    if (t)
        lmfree(t);
    return s;
}

struct Operator {
    uint32_t rid;
    uint32_t name;
};
const Operator kOperators[] = {{548, 0x200A}, {549, 0x2006}, {550, 0x200B}};

bool same_text(const Bytes &a, const std::string &b, bool ignore_case) {
    if (a.size() != b.size())
        return false;
    if (!ignore_case)
        return memcmp(a.data(), b.data(), a.size()) == 0;
    return name_compare_nocase(a, Bytes(b.begin(), b.end())) == 0;
}

} // namespace

NTSTATUS account_defaults(FileContext &fc, const Identity &id, bool verbose,
                          AdminPassword password) {
    Made m;
    if (defaults_of(id, m) != 0)
        return kFailure;
    void *rec = nullptr;
    uint32_t len = 0;
    NTSTATUS s;
    if (fc.lists[SampDomainObjectType].empty()) {
        s = SampDefaultDomainRecord(m.d, 0, &rec, &len);
        if (add(fc, SampDomainObjectType, s, rec, len, "account domain object", verbose))
            return kFailure;
    }
    static const struct {
        uint32_t rid;
        const char *word;
    } groups[] = {{512, "Domain Admins global group"},
                  {513, "Domain Users global group"},
                  {514, "Domain Guests global group"}};
    for (const auto &g : groups) {
        if (find_by_rid(fc, SampGroupObjectType, g.rid))
            continue;
        s = SampDefaultGroupRecord(m.d, g.rid, &rec, &len);
        if (add(fc, SampGroupObjectType, s, rec, len, g.word, verbose))
            return kFailure;
    }
    if (!find_by_rid(fc, SampUserObjectType, 500)) {
        uint8_t owf[16];
        if (!password || !password(owf))
            return kFailure;
        s = SampDefaultUserRecord(m.d, 500, owf, &rec, &len);
        explicit_bzero(owf, sizeof owf);
        if (add(fc, SampUserObjectType, s, rec, len, "Administrator user", verbose))
            return kFailure;
    }
    if (!find_by_rid(fc, SampUserObjectType, 501)) {
        s = SampDefaultUserRecord(m.d, 501, nullptr, &rec, &len);
        if (add(fc, SampUserObjectType, s, rec, len, "Guest user", verbose))
            return kFailure;
    }
    if (id.controller) {
        pair_group_user(fc, 512, 500, verbose);
        pair_group_user(fc, 513, 500, verbose);
        pair_group_user(fc, 514, 501, verbose);
    }
    auto &policies = fc.lists[SampPolicyObjectType];
    if (policies.empty()) {
        s = SampDefaultPolicyRecord(m.d, &rec, &len);
        if (add(fc, SampPolicyObjectType, s, rec, len, "Policy object", verbose))
            return kFailure;
    } else if (fc.version > SAMP_REVISION_PREVIOUS) {
        Object &p = *policies.front();
        if (!same_text(p.val[SAMP_POLICY_ATTR_PRIMARY_NAME], id.primary_name, true)) {
            detail(verbose, "The domain name in the policy object is incorrect.\n");
            problem(kMiscellaneous, false);
            p.val[SAMP_POLICY_ATTR_PRIMARY_NAME].assign(id.primary_name.begin(),
                                                        id.primary_name.end());
        }
    }
    auto account = [&](uint32_t alias, const char *word) {
        Bytes sid = alias ? builtin_alias_sid(alias) : world_sid();
        if (find_account(fc, sid))
            return NTSTATUS(0);
        NTSTATUS b = SampDefaultAccountRecord(m.d, alias, &rec, &len);
        return add(fc, SampAccountObjectType, b, rec, len, word, verbose);
    };
    if (account(0, "Everyone account object") || account(544, "Administrators account object"))
        return kFailure;
    if (id.controller) {
        if (account(548, "Account Operators account object") ||
            account(549, "System Operators account object") ||
            account(550, "Print Operators account object"))
            return kFailure;
    } else {
        if (id.delete_operators)
            for (const Operator &op : kOperators) {
                Object *a = find_account(fc, builtin_alias_sid(op.rid));
                if (!a)
                    continue;
                detail(verbose, "Deleting %s Object in Account Database.\n",
                       text_of(op.name).c_str());
                if (!remove_object(fc, a))
                    return kFailure;
            }
        if (account(547, "Power Users account object"))
            return kFailure;
    }
    return account(551, "Backup Operators account object");
}

NTSTATUS builtin_defaults(FileContext &fc, const Identity &id, bool verbose) {
    Made m;
    if (defaults_of(id, m) != 0)
        return kFailure;
    void *rec = nullptr;
    uint32_t len = 0;
    if (fc.lists[SampDomainObjectType].empty()) {
        NTSTATUS s = SampDefaultDomainRecord(m.d, 1, &rec, &len);
        if (add(fc, SampDomainObjectType, s, rec, len, "builtin domain object", verbose))
            return kFailure;
    }
    auto alias = [&](uint32_t rid, const char *word) {
        if (find_by_rid(fc, SampAliasObjectType, rid))
            return NTSTATUS(0);
        NTSTATUS b = SampDefaultAliasRecord(m.d, rid, &rec, &len);
        return add(fc, SampAliasObjectType, b, rec, len, word, verbose);
    };
    if (alias(544, "Administrators local group") || alias(545, "Users local group") ||
        alias(546, "Guests local group"))
        return kFailure;
    if (!id.controller) {
        if (alias(547, "Power Users local group"))
            return kFailure;
        if (id.delete_operators)
            for (const Operator &op : kOperators) {
                Object *a = find_by_rid(fc, SampAliasObjectType, op.rid);
                if (!a)
                    continue;
                detail(verbose, "Deleting %s Object in Builtin Database.\n",
                       text_of(op.name).c_str());
                if (migrate_members(fc, *a, 547, verbose) != 0)
                    return kFailure;
                remove_object(fc, a);
            }
    } else if (alias(548, "Account Operators local group") ||
               alias(549, "Server Operators local group") ||
               alias(550, "Print Operators local group")) {
        return kFailure;
    }
    if (alias(551, "Backup Operators local group") || alias(552, "Replicator local group"))
        return kFailure;
    auto membership = [&](uint32_t rid, const Bytes &sid, const char *word) {
        if (find_membership(fc, sid))
            return NTSTATUS(0);
        NTSTATUS b = SampDefaultMembershipRecord(m.d, rid, &rec, &len);
        return add(fc, SampMembershipObjectType, b, rec, len, word, verbose);
    };
    if (membership(500, id.d500, "Administrator membership object"))
        return kFailure;
    static const struct {
        uint32_t rid, alias;
        const char *word, *found;
    } groups[] = {
        {512, 544, "Domain Admins membership object", "Found Domain Admins in Member Server\n"},
        {513, 545, "Domain Users membership object", "Found Domain Users in Member Server\n"},
        {514, 546, "Domain Guests membership object", "Found Domain Guests in Member Server\n"},
    };
    for (const auto &g : groups) {
        const Bytes &sid = g.rid == 512 ? id.d512 : g.rid == 513 ? id.d513 : id.d514;
        if (id.controller) {
            if (membership(g.rid, sid, g.word))
                return kFailure;
            continue;
        }
        Object *mm = find_membership(fc, sid);
        if (!mm)
            continue;
        detail(verbose, "%s", g.found);
        if (Object *a = find_by_rid(fc, SampAliasObjectType, g.alias))
            drop_sid(*a, sid);
        else
            detail(true, "Could not find the member of Alias %d to delete\n", (int)g.alias);
        remove_object(fc, mm);
    }
    if (!id.controller && membership(501, id.d501, "Guest membership object"))
        return kFailure;
    pair_alias_sid(fc, 544, id.d500, verbose);
    if (id.controller) {
        pair_alias_sid(fc, 544, id.d512, verbose);
        pair_alias_sid(fc, 545, id.d513, verbose);
        pair_alias_sid(fc, 546, id.d514, verbose);
    } else {
        pair_alias_sid(fc, 546, id.d501, verbose);
    }
    return 0;
}

NTSTATUS lsa_defaults(FileContext &fc, const Identity &id, bool verbose) {
    Made m;
    if (defaults_of(id, m) != 0)
        return kFailure;
    void *rec = nullptr;
    uint32_t len = 0;
    auto &servers = fc.lists[SampServerObjectType];
    if (servers.empty()) {
        NTSTATUS s = SampDefaultServerRecord(m.d, &rec, &len);
        if (add(fc, SampServerObjectType, s, rec, len, "Server object", verbose))
            return kFailure;
    } else if (!same_text(servers.front()->val[SAMP_SERVER_ATTR_DOMAIN_NAME], id.account_name,
                          false)) {
        detail(verbose, "The domain name in the server object is incorrect.\n");
        problem(kMiscellaneous, false);
        servers.front()->val[SAMP_SERVER_ATTR_DOMAIN_NAME].assign(id.account_name.begin(),
                                                                  id.account_name.end());
    }
    auto uname = [&](const Bytes &sid, const char *name, const char *word) {
        if (find_siduname(fc, sid))
            return NTSTATUS(0);
        void *r = nullptr;
        uint32_t n = 0;
        NTSTATUS b = SampEncodeSidUName(name, (PSID)sid.data(), &r, &n);
        return add(fc, SampSidUNameObjectType, b, r, n, word, verbose);
    };
    if (uname(local_system_sid(), "root", "Local System siduname object") ||
        uname(builtin_alias_sid(544), "ozkadmin", "Administrators siduname object") ||
        uname(builtin_alias_sid(546), "ozkguest", "Guests siduname object"))
        return kFailure;
    if (id.controller) {
        if (uname(builtin_alias_sid(548), "ozkadmin", "Account Operators siduname object") ||
            uname(builtin_alias_sid(549), "ozkadmin", "System Operators siduname object") ||
            uname(builtin_alias_sid(550), "ozkadmin", "Print Operators siduname object"))
            return kFailure;
    } else {
        if (id.delete_operators)
            for (const Operator &op : kOperators) {
                Object *u = find_siduname(fc, builtin_alias_sid(op.rid));
                if (!u)
                    continue;
                detail(verbose, "Deleting %s Object in LSA Database.\n", text_of(op.name).c_str());
                if (!remove_object(fc, u))
                    return kFailure;
            }
        if (uname(builtin_alias_sid(547), "ozkadmin", "Power Users siduname object"))
            return kFailure;
    }
    if (uname(builtin_alias_sid(551), "ozkadmin", "Backup Operators siduname object") ||
        uname(id.d500, "ozkadmin", "Administrator siduname object") ||
        uname(id.d501, "ozkguest", "Guest siduname object") ||
        uname(id.d512, "ozkadmin", "Domain Admins siduname object") ||
        uname(id.d514, "ozkguest", "Domain Guests siduname object"))
        return kFailure;
    return 0;
}

} // namespace fsck
