// The upgrade before a clean copy is written: the revision words of the current format, and for
// a previous-release database the administrator and operator counts recomputed from the Builtin
// memberships and the policy's primary domain taken from the server and domain objects.
#include "fsck.h"

namespace fsck {

namespace {

// Gives null for an empty list, so callers test the result. The list keeps ownership of the
// object.
Object *first(FileContext &fc, uint32_t type) {
    return fc.lists[type].empty() ? nullptr : fc.lists[type].front().get();
}

// Judges each file by its own version, so it has to run before upgrade() overwrites that word. For
// a previous-release file it also zeroes the counts, which admin_counts() relies on because it
// only visits SIDs that have a membership and later adds to what it finds.
void revisions(FileContext &fc) {
    bool prev = fc.version == SAMP_REVISION_PREVIOUS;
    if (Object *s = first(fc, SampServerObjectType))
        s->set32(SAMP_SERVER_REVISION_LEVEL, SAMP_SERVER_REVISION);
    if (Object *d = first(fc, SampDomainObjectType)) {
        if (prev) {
            d->set32(SAMP_DOMAIN_UNUSED1, 0);
            bool primary = d->u32(SAMP_DOMAIN_SERVER_ROLE) == 3;
            // Copies the 8-byte modified count as two 32-bit words, at offsets 0 and 4. A domain
            // whose role is not 3 gets zero in both.
            for (uint32_t w = 0; w < 8; w += 4)
                d->set32(SAMP_DOMAIN_MODIFIED_AT_PROMOTION + w,
                         primary ? d->u32(SAMP_DOMAIN_MODIFIED_COUNT + w) : 0);
            // Stored as the bit pattern of a negative number; check() reads both fields as signed
            // and rejects values above zero.
            d->set32(SAMP_DOMAIN_LOCKOUT_DURATION, (uint32_t)-1800);
            d->set32(SAMP_DOMAIN_LOCKOUT_WINDOW, (uint32_t)-1800);
            d->set16(SAMP_DOMAIN_LOCKOUT_THRESHOLD, 0);
        }
        d->set32(SAMP_DOMAIN_REVISION, SAMP_REVISION_CURRENT);
    }
    for (ObjectPtr &g : fc.lists[SampGroupObjectType]) {
        if (prev) {
            g->set32(SAMP_GROUP_UNUSED1, 0);
            g->fixed[SAMP_GROUP_ADMIN_COUNT] = 0;
            g->fixed[SAMP_GROUP_OPERATOR_COUNT] = 0;
        } else {
            // A current-format file keeps its stored count, and only the decoded flag is derived
            // from it.
            g->admin_group = g->fixed[SAMP_GROUP_ADMIN_COUNT] != 0;
        }
        g->set32(SAMP_GROUP_REVISION, SAMP_REVISION_CURRENT);
    }
    for (ObjectPtr &u : fc.lists[SampUserObjectType]) {
        if (prev) {
            u->set32(SAMP_USER_UNUSED1, 0);
            u->set32(SAMP_USER_LAST_BAD_PASSWORD, 0);
            u->set16(SAMP_USER_ADMIN_COUNT, 0);
            u->set16(SAMP_USER_UNUSED2, 0);
            u->set16(SAMP_USER_OPERATOR_COUNT, 0);
        }
        u->set32(SAMP_USER_REVISION, SAMP_REVISION_CURRENT);
    }
}

// Administrator and operator counts of the account domain's groups and users, from the
// Builtin memberships of their SIDs and then from the groups each user belongs to.
void admin_counts(FileContext &account, FileContext &builtin) {
    Object *dom = first(account, SampDomainObjectType);
    if (!dom)
        return;
    const Bytes &d = dom->val[SAMP_DOMAIN_ATTR_SID];
    for (ObjectPtr &m : builtin.lists[SampMembershipObjectType]) {
        const Bytes &sid = m->val[SAMP_MEMBERSHIP_ATTR_SID];
        // Accepts only a SID exactly one subauthority below the domain's: 4 bytes longer, count
        // byte one higher, everything else equal. A 24-byte domain SID with 4 subauthorities
        // matches a 28-byte SID with 5, whose RID is then read at offset 24. The size tests come
        // first because the later ones index into both values.
        if (d.size() < 8 || sid.size() != d.size() + 4 || sid[1] != d[1] + 1 ||
            !std::equal(d.begin() + 2, d.end(), sid.begin() + 2) || sid[0] != d[0])
            continue;
        uint32_t rid = SampGet32(sid.data(), (uint32_t)sid.size() - 4);
        uint32_t admins = 0, operators = 0;
        // A RID list of {544, 545, 551} gives one administrator and one operator membership.
        for (uint32_t a : m->rids) {
            admins += a == 544;
            operators += a >= 548 && a <= 551;
        }
        if (Object *g = find_by_rid(account, SampGroupObjectType, rid)) {
            g->fixed[SAMP_GROUP_ADMIN_COUNT] = (uint8_t)admins;
            g->fixed[SAMP_GROUP_OPERATOR_COUNT] = (uint8_t)operators;
        }
        if (Object *u = find_by_rid(account, SampUserObjectType, rid)) {
            u->set16(SAMP_USER_ADMIN_COUNT, (uint16_t)admins);
            u->set16(SAMP_USER_OPERATOR_COUNT, (uint16_t)operators);
        }
    }
    // Needs the finished group counts, so it cannot be merged into the loop above. Each counted
    // group adds 1, however high its own count: a user with 1 direct membership, in one group
    // whose count is 2, ends at 2.
    for (ObjectPtr &u : account.lists[SampUserObjectType])
        for (const GroupRef &gr : u->groups) {
            Object *g = find_by_rid(account, SampGroupObjectType, gr.rid);
            if (!g)
                continue;
            if (g->fixed[SAMP_GROUP_ADMIN_COUNT])
                u->set16(SAMP_USER_ADMIN_COUNT, (uint16_t)(u->u16(SAMP_USER_ADMIN_COUNT) + 1));
            if (g->fixed[SAMP_GROUP_OPERATOR_COUNT])
                u->set16(SAMP_USER_OPERATOR_COUNT,
                         (uint16_t)(u->u16(SAMP_USER_OPERATOR_COUNT) + 1));
        }
}

} // namespace

void upgrade(FileContext &account, FileContext &builtin, FileContext &lsa) {
    bool prev = account.version == SAMP_REVISION_PREVIOUS;
    for (FileContext *fc : {&account, &builtin, &lsa})
        revisions(*fc);
    if (prev) {
        admin_counts(account, builtin);
        Object *server = first(lsa, SampServerObjectType);
        Object *dom = first(account, SampDomainObjectType);
        Object *policy = first(account, SampPolicyObjectType);
        // With any of the three objects absent, the policy keeps the values it was read with.
        if (server && dom && policy) {
            policy->val[SAMP_POLICY_ATTR_PRIMARY_SID] = dom->val[SAMP_DOMAIN_ATTR_SID];
            policy->val[SAMP_POLICY_ATTR_PRIMARY_NAME] = server->val[SAMP_SERVER_ATTR_DOMAIN_NAME];
        }
    }
    for (FileContext *fc : {&account, &builtin, &lsa})
        fc->version = SAMP_REVISION_CURRENT;
}

} // namespace fsck
