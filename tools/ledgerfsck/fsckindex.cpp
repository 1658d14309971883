// Lookups over the sorted lists (the lists themselves are the indexes: groups, aliases and users
// in descending RID order, memberships in descending SID order), sorted insertion and removal in
// the lists inside objects, and the cross-checks that make a group's members and its users'
// group lists agree, and an alias's member SIDs and their membership records.
#include <algorithm>

#include "fsck.h"
#include "secstore/security.h"

namespace fsck {

namespace {

void show_sid(const Bytes &s) {
    if (s.size() >= 8 && s.size() >= 8u + 4u * s[1])
        SepDumpSidToFile(stdout, (PSID)s.data());
    else
        SepDumpSidToFile(stdout, nullptr);
}

const Bytes &membership_sid(const Object &m) {
    return m.val[SAMP_MEMBERSHIP_ATTR_SID];
}

} // namespace

Object *find_by_rid(FileContext &fc, uint32_t type, uint32_t rid, size_t *pos) {
    auto &l = fc.lists[type];
    auto it = std::lower_bound(l.begin(), l.end(), rid,
                               [](const ObjectPtr &o, uint32_t r) { return o->id() > r; });
    if (pos)
        *pos = (size_t)(it - l.begin());
    return it != l.end() && (*it)->id() == rid ? it->get() : nullptr;
}

Object *find_membership(FileContext &fc, const Bytes &sid, size_t *pos) {
    auto &l = fc.lists[SampMembershipObjectType];
    auto it = std::lower_bound(l.begin(), l.end(), sid, [](const ObjectPtr &o, const Bytes &s) {
        return sid_compare(membership_sid(*o), s) > 0;
    });
    if (pos)
        *pos = (size_t)(it - l.begin());
    return it != l.end() && sid_compare(membership_sid(**it), sid) == 0 ? it->get() : nullptr;
}

Object *find_account(FileContext &fc, const Bytes &sid) {
    for (ObjectPtr &o : fc.lists[SampAccountObjectType])
        if (o->val[SAMP_ACCOUNT_ATTR_SID] == sid)
            return o.get();
    return nullptr;
}

Object *find_siduname(FileContext &fc, const Bytes &sid) {
    for (ObjectPtr &o : fc.lists[SampSidUNameObjectType])
        if (o->sid == sid)
            return o.get();
    return nullptr;
}

void insert_object(FileContext &fc, ObjectPtr o) {
    auto &l = fc.lists[o->type];
    size_t pos = 0;
    switch (o->type) {
    case SampGroupObjectType:
    case SampAliasObjectType:
    case SampUserObjectType:
        find_by_rid(fc, o->type, o->id(), &pos);
        break;
    case SampMembershipObjectType:
        find_membership(fc, membership_sid(*o), &pos);
        break;
    }
    l.insert(l.begin() + (long)pos, std::move(o));
}

bool remove_object(FileContext &fc, const Object *o) {
    auto &l = fc.lists[o->type];
    for (auto it = l.begin(); it != l.end(); ++it)
        if (it->get() == o) {
            l.erase(it);
            return true;
        }
    return false;
}

bool has_rid(const std::vector<uint32_t> &v, uint32_t rid) {
    return std::binary_search(v.begin(), v.end(), rid);
}

bool has_group(const Object &u, uint32_t rid) {
    return std::binary_search(u.groups.begin(), u.groups.end(), GroupRef{rid, 0},
                              [](const GroupRef &a, const GroupRef &b) { return a.rid < b.rid; });
}

bool has_sid(const Object &a, const Bytes &sid) {
    return std::binary_search(a.sids.begin(), a.sids.end(), sid,
                              [](const Bytes &x, const Bytes &y) { return sid_compare(x, y) < 0; });
}

void add_rid(std::vector<uint32_t> &v, uint32_t rid) {
    v.insert(std::lower_bound(v.begin(), v.end(), rid), rid);
}

void add_group(Object &u, uint32_t rid, uint32_t attributes) {
    auto it = std::lower_bound(u.groups.begin(), u.groups.end(), rid,
                               [](const GroupRef &g, uint32_t r) { return g.rid < r; });
    u.groups.insert(it, GroupRef{rid, attributes});
}

void add_sid(Object &a, const Bytes &sid) {
    auto it =
        std::lower_bound(a.sids.begin(), a.sids.end(), sid,
                         [](const Bytes &x, const Bytes &y) { return sid_compare(x, y) < 0; });
    a.sids.insert(it, sid);
}

void drop_rid(std::vector<uint32_t> &v, uint32_t rid) {
    auto it = std::lower_bound(v.begin(), v.end(), rid);
    if (it != v.end() && *it == rid)
        v.erase(it);
}

void drop_sid(Object &a, const Bytes &sid) {
    for (auto it = a.sids.begin(); it != a.sids.end(); ++it)
        if (sid_compare(*it, sid) == 0) {
            a.sids.erase(it);
            return;
        }
}

void pair_group_user(FileContext &fc, uint32_t g, uint32_t u, bool verbose) {
    Object *group = find_by_rid(fc, SampGroupObjectType, g);
    Object *user = find_by_rid(fc, SampUserObjectType, u);
    if (group && !has_rid(group->rids, u)) {
        detail(verbose, "User %d is not a member of Group %d.\n", (int)u, (int)g);
        problem(kBadLink, false);
        add_rid(group->rids, u);
    }
    if (user && !has_group(*user, g)) {
        detail(verbose, "Group %d is not in User %d 's groups.\n", (int)g, (int)u);
        problem(kBadLink, false);
        add_group(*user, g, 7);
    }
}

void pair_alias_sid(FileContext &fc, uint32_t a, const Bytes &sid, bool verbose) {
    Object *alias = find_by_rid(fc, SampAliasObjectType, a);
    if (alias && !has_sid(*alias, sid)) {
        if (verbose) {
            printf("MembershipSid:");
            show_sid(sid);
            printf("is not in alias %d 's members.\n", (int)a);
        }
        problem(kBadLink, false);
        add_sid(*alias, sid);
    }
    Object *m = find_membership(fc, sid);
    if (m && !has_rid(m->rids, a)) {
        if (verbose) {
            printf("Alias %d is not in Membership's ridlist.\n", (int)a);
            printf("MembershipSid:");
            show_sid(sid);
        }
        problem(kBadLink, false);
        add_rid(m->rids, a);
    }
}

NTSTATUS cross_check_groups(FileContext &fc, bool verbose) {
    for (ObjectPtr &up : fc.lists[SampUserObjectType]) {
        Object &u = *up;
        uint32_t rid = u.id();
        uint32_t pg = u.u32(SAMP_USER_PRIMARY_GROUP);
        Object *primary = find_by_rid(fc, SampGroupObjectType, pg);
        if (!primary) {
            pg = has_group(u, 513) ? 513 : 514;
            u.set32(SAMP_USER_PRIMARY_GROUP, pg);
            if (!(primary = find_by_rid(fc, SampGroupObjectType, pg)))
                return kFailure;
        }
        if (!has_group(u, pg)) {
            detail(verbose, "Group %d is not in User %d 's groups.\n", (int)pg, (int)rid);
            problem(kBadLink, false);
            add_group(u, pg, 7);
        }
        if (!has_rid(primary->rids, rid)) {
            detail(verbose, "User %d is not a member of Group %d.\n", (int)rid, (int)pg);
            problem(kBadLink, false);
            add_rid(primary->rids, rid);
        }
        std::vector<GroupRef> kept;
        for (const GroupRef &g : u.groups) {
            Object *group = find_by_rid(fc, SampGroupObjectType, g.rid);
            if (group && has_rid(group->rids, rid)) {
                kept.push_back(g);
                continue;
            }
            detail(verbose,
                   group ? "User %d is not a member of Group %d.\n"
                         : "User %d is a member of nonexistent Group %d.\n",
                   (int)rid, (int)g.rid);
            problem(kBadLink, false);
        }
        u.groups = std::move(kept);
    }
    for (ObjectPtr &gp : fc.lists[SampGroupObjectType]) {
        Object &g = *gp;
        std::vector<uint32_t> kept;
        for (uint32_t m : g.rids) {
            Object *user = find_by_rid(fc, SampUserObjectType, m);
            if (user && has_group(*user, g.id())) {
                kept.push_back(m);
                continue;
            }
            detail(verbose,
                   user ? "Group %d is not in User %d 's groups.\n"
                        : "Group %d has a nonexistent member, User %d.\n",
                   (int)g.id(), (int)m);
            problem(kBadLink, false);
        }
        g.rids = std::move(kept);
    }
    return 0;
}

void cross_check_aliases(FileContext &fc, bool verbose) {
    for (ObjectPtr &ap : fc.lists[SampAliasObjectType]) {
        Object &a = *ap;
        std::vector<Bytes> kept;
        for (const Bytes &s : a.sids) {
            Object *m = find_membership(fc, s);
            if (m && has_rid(m->rids, a.id())) {
                kept.push_back(s);
                continue;
            }
            detail(verbose,
                   m ? "A member object is not in alias %d.\n"
                     : "A member of alias %d does not exist.\n",
                   (int)a.id());
            if (verbose) {
                printf("Member SID is:  ");
                show_sid(s);
            }
            problem(kBadLink, false);
        }
        a.sids = std::move(kept);
    }
    for (ObjectPtr &mp : fc.lists[SampMembershipObjectType]) {
        Object &m = *mp;
        std::vector<uint32_t> kept;
        for (uint32_t r : m.rids) {
            Object *alias = find_by_rid(fc, SampAliasObjectType, r);
            if (alias && has_sid(*alias, membership_sid(m))) {
                kept.push_back(r);
                continue;
            }
            detail(verbose,
                   alias ? "A member object is not in alias %d.\n"
                         : "Non-existent alias %d listed by membership object.\n",
                   (int)r);
            if (verbose) {
                printf("Membership SID is:  ");
                show_sid(membership_sid(m));
            }
            problem(kBadLink, false);
        }
        m.rids = std::move(kept);
    }
}

NTSTATUS migrate_members(FileContext &fc, Object &from, uint32_t target, bool verbose) {
    Object *to = find_by_rid(fc, SampAliasObjectType, target);
    size_t rounds = from.sids.size();
    for (size_t n = 0; n < rounds && !from.sids.empty(); n++) {
        Bytes s = from.sids.front();
        if (!to) {
            if (verbose) {
                printf("Failed to add a member ");
                show_sid(s);
                printf("to alias %d.\n", (int)target);
            }
            return kFailure;
        }
        if (!has_sid(*to, s)) {
            if (verbose) {
                printf("Adding a member");
                show_sid(s);
                printf("to alias %d.\n", (int)target);
            }
            add_sid(*to, s);
        }
        Object *m = find_membership(fc, s);
        if (m && !has_rid(m->rids, target)) {
            if (verbose) {
                printf("Adding an alias %d to a member", (int)target);
                show_sid(s);
            }
            add_rid(m->rids, target);
        }
        if (m)
            drop_rid(m->rids, from.id());
        drop_sid(from, s);
    }
    if (!from.sids.empty()) {
        if (verbose)
            fprintf(stderr, "Something has gone wrong.\nCould not migrate all the members.\n");
        return kFailure;
    }
    return 0;
}

} // namespace fsck
