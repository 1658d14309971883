// The name handlers: registration and refresh of unique, group and multihomed names, release
// and query, the rules that settle a registration meeting a stored record, and the answers.
// Every database change happens under the registration lock, which also guards the version
// counter.
#include "wins/nms.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "wins/msgbuf.h"

NmsStatistics NmsStats;

namespace {

uint32_t now() {
    return uint32_t(time(nullptr));
}

void count(uint32_t *counter) {
    UxLockHolder hold(&WinsStatisticsLock);
    (*counter)++;
}

// The special-name byte: the 16th byte, or 0x1B for a name stored with 0x1B in front.
uint8_t special(const uint8_t *name, uint32_t length) {
    if (length < 16)
        return 0;
    return name[0] == 0x1B ? 0x1B : name[15];
}

bool is_member(const NameRecord *r, uint32_t ip, bool *local) {
    for (uint32_t i = 0; i < r->member_count && i < NMSDB_MAX_MEMBERS; i++)
        if (r->members[i].address.ip == ip) {
            if (local)
                *local = r->members[i].owner == NMSDB_LOCAL_OWNER;
            return true;
        }
    return false;
}

uint32_t first_ip(const NameRecord *n) {
    return n->address ? n->address->ip : n->members[0].address.ip;
}

// A new record of the caller's request: active, this server's, the time stamp written.
struct Request {
    NameRecord r{};
    NmsDbAddress address;
};

void make_request(Request *q, uint8_t *name, uint32_t length, uint32_t node_type, int is_static,
                  int admin, const uint8_t *datagram) {
    q->r.name = name;
    q->r.name_length = length;
    q->r.timestamp = now();
    q->r.state = NMSDB_ACTIVE;
    q->r.node_type = uint8_t(node_type & 3);
    q->r.owner = NMSDB_LOCAL_OWNER;
    q->r.update_version = 1;
    q->r.update_timestamp = 1;
    q->r.is_static = is_static != 0;
    q->r.admin = admin != 0;
    if (!is_static && !admin && datagram) {
        WinsAddress source;
        int local = 0;
        NmsDatagramSource(datagram, &source, &local);
        q->r.local = local != 0;
    }
}

// Stamps the record's time and members under the registration lock.
void stamp(NameRecord *r) {
    r->timestamp += WinsCnf.RefreshInterval;
    for (uint32_t i = 0; i < r->member_count; i++)
        r->members[i].timestamp = r->timestamp;
}

void push_address_change() {
    if (WinsCnf.RplOnAddressChg)
        rpl_notify_push_partners(1, 0, nullptr, nullptr);
}

void send(uint32_t kind, const DialogueHandle *dialogue, uint8_t *datagram, uint32_t length,
          uint32_t encoded_length, uint32_t rcode, uint32_t ttl, const NameRecord *members) {
    ResponseDescriptor d{};
    d.rcode = rcode;
    d.buffer = datagram;
    d.request_length = length;
    d.encoded_length = encoded_length;
    d.ttl = ttl;
    if (members) {
        d.members = members->members;
        d.member_count = members->member_count;
        d.node_type = members->node_type;
        d.entry_type = members->entry_type;
    }
    // The datagram is freed whatever the send does, a raise included.
    ExcEnter {
        if (FormatNameResponse(kind, &d) == 0) {
            if (comm_send_reply(dialogue, datagram, d.length) && kind == NMS_OP_QUERY)
                EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMS_EVT_SEND_FAILED, __FILE__, __LINE__,
                       nullptr);
        } else {
            comm_end_dialogue(dialogue);
        }
    }
    ExcLeave {
        comm_free_message(datagram);
        ExcRaise(ExcGetCode());
    }
    comm_free_message(datagram);
}

// Replaces the stored record with r; a new version advances the counter afterwards.
uint32_t replace(NameRecord *r, NameRecord *e, bool new_version) {
    r->update_version = new_version;
    if (NameDbReplaceConflicting(r, e))
        return NMS_RCODE_SERVER_FAILURE;
    if (new_version)
        NmsDbLocalVersionUsed();
    return NMS_RCODE_OK;
}

void event_with_name(uint32_t id, const uint8_t *name, uint32_t length, uint32_t status,
                     uint64_t version) {
    char text[NMS_STORED_NAME_MAX];
    uint32_t n = length < 16 ? length : 16;
    for (uint32_t i = 0; i < n; i++)
        text[i] = name[i] >= 0x20 && name[i] < 0x7F ? char(name[i]) : '.';
    text[n] = 0;
    EvtLogDetail(0, id, __FILE__, __LINE__, "sdd", text, int(status), int(version));
}

} // namespace

int RemoveMember(const NmsDbAddress *address, NameRecord *r, int *was_local) {
    uint32_t n = r->member_count < NMSDB_MAX_MEMBERS ? r->member_count : NMSDB_MAX_MEMBERS;
    for (uint32_t i = 0; i < n; i++) {
        const NmsDbAddress &a = r->members[i].address;
        if (a.family == address->family && a.ip == address->ip && a.zero == address->zero) {
            if (was_local)
                *was_local = r->members[i].owner == NMSDB_LOCAL_OWNER;
            memmove(&r->members[i], &r->members[i + 1], (n - i - 1) * sizeof(NmsDbMember));
            r->member_count = n - 1;
            return 1;
        }
    }
    return 0;
}

void DecideUniqueConflict(const NameRecord *n, NameRecord *e, int refresh, NmsDecision *out) {
    *out = NmsDecision{};
    uint32_t ip = first_ip(n);
    bool differ = true;
    if (e->entry_type == NMSDB_UNIQUE)
        differ = e->members[0].address.ip != ip;
    else if (e->entry_type == NMSDB_MULTIHOMED && refresh)
        differ = !is_member(e, ip, nullptr);
    if (e->is_static) {
        if (n->is_static) {
            out->update = true;
            out->new_version = differ || e->owner != NMSDB_LOCAL_OWNER;
            out->propagate = differ;
            return;
        }
        if (!differ) {
            out->positive = true;
            return;
        }
        if (!(WinsCnf.MigrateOn &&
              (e->entry_type == NMSDB_UNIQUE || e->entry_type == NMSDB_MULTIHOMED)))
            return;
    }
    switch (e->entry_type) {
    case NMSDB_UNIQUE:
        if (e->state == NMSDB_ACTIVE) {
            if (differ)
                out->challenge = true;
            else
                out->update = true, out->new_version = e->owner != NMSDB_LOCAL_OWNER;
        } else if (e->state == NMSDB_RELEASED || e->state == NMSDB_TOMBSTONE) {
            out->update = out->new_version = true;
            out->propagate = differ;
        } else {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
                   nullptr);
        }
        return;
    case NMSDB_NORMAL_GROUP:
        return;
    case NMSDB_SPECIAL_GROUP:
        if (e->state == NMSDB_TOMBSTONE)
            out->update = out->new_version = true;
        return;
    default: // multihomed
        if (e->state != NMSDB_ACTIVE) {
            out->update = out->new_version = true;
            return;
        }
        bool local = false;
        if (refresh && is_member(e, ip, &local)) {
            out->add_member = true;
            out->new_version = !local;
            return;
        }
        NmsDbAddress a{4, ip, 0};
        int was_local = 0;
        int removed = RemoveMember(&a, e, &was_local);
        if (e->member_count == 0) {
            out->update = true;
            out->new_version = !(removed && was_local);
        } else {
            out->challenge = true;
        }
        return;
    }
}

void DecideGroupConflict(const NameRecord *n, NameRecord *e, int, NmsDecision *out) {
    *out = NmsDecision{};
    uint32_t nt = n->entry_type, et = e->entry_type;
    // Takes each of n's members out of e; reports whether one of them was not a member owned by
    // this server, and whether a removed one was another server's.
    auto remove_each = [&](bool *some_not_local_member, bool *removed_foreign) {
        *some_not_local_member = *removed_foreign = false;
        for (uint32_t i = 0; i < n->member_count; i++) {
            int was_local = 0;
            if (RemoveMember(&n->members[i].address, e, &was_local)) {
                if (!was_local)
                    *removed_foreign = *some_not_local_member = true;
            } else {
                *some_not_local_member = true;
            }
        }
    };
    if (e->is_static) {
        if (n->is_static) {
            if (nt == NMSDB_SPECIAL_GROUP && et == NMSDB_SPECIAL_GROUP) {
                bool missing, foreign;
                remove_each(&missing, &foreign);
                if (missing)
                    out->union_members = out->new_version = true;
                else
                    out->positive = true;
            } else {
                out->update = out->new_version = true;
            }
            return;
        }
        if ((nt == NMSDB_NORMAL_GROUP && et == NMSDB_NORMAL_GROUP) ||
            (nt == NMSDB_SPECIAL_GROUP && et == NMSDB_SPECIAL_GROUP)) {
            out->positive = true;
            return;
        }
        if (nt == NMSDB_MULTIHOMED && et == NMSDB_MULTIHOMED && !WinsCnf.MigrateOn) {
            out->positive = is_member(e, first_ip(n), nullptr);
            return;
        }
        if (!(WinsCnf.MigrateOn && (et == NMSDB_UNIQUE || et == NMSDB_MULTIHOMED)))
            return;
    }
    uint32_t state = e->state;
    bool foreign_owner = e->owner != NMSDB_LOCAL_OWNER;
    if (nt == NMSDB_NORMAL_GROUP) {
        if (state == NMSDB_TOMBSTONE) {
            out->update = out->new_version = true;
        } else if (state == NMSDB_RELEASED) {
            out->update = true;
            out->new_version = et != NMSDB_NORMAL_GROUP || foreign_owner;
        } else if (state == NMSDB_ACTIVE) {
            if (et == NMSDB_NORMAL_GROUP)
                out->update = true, out->new_version = foreign_owner;
            else if (et == NMSDB_UNIQUE)
                out->challenge = true;
            else if (et == NMSDB_MULTIHOMED) {
                if (e->member_count)
                    out->challenge = true;
                else
                    out->update = out->new_version = true;
            }
        } else {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
                   nullptr);
        }
        return;
    }
    if (nt == NMSDB_MULTIHOMED) {
        if (state == NMSDB_TOMBSTONE) {
            out->update = out->new_version = true;
        } else if (state == NMSDB_RELEASED) {
            if (et != NMSDB_NORMAL_GROUP)
                out->update = out->new_version = true;
        } else if (state == NMSDB_ACTIVE) {
            if (et == NMSDB_MULTIHOMED) {
                bool missing, foreign;
                remove_each(&missing, &foreign);
                out->new_version = foreign;
                if (e->member_count)
                    out->challenge = true;
                else
                    out->union_members = true;
            } else if (et == NMSDB_UNIQUE) {
                if (n->member_count == 1 && n->members[0].address.ip == e->members[0].address.ip)
                    out->update = out->new_version = true;
                else
                    out->challenge = true;
            }
        } else {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
                   nullptr);
        }
        return;
    }
    // n is a special group.
    if (et == NMSDB_SPECIAL_GROUP) {
        if (state == NMSDB_ACTIVE) {
            out->union_members = out->new_version = true;
            if (n->is_static) {
                bool missing, foreign;
                remove_each(&missing, &foreign);
            } else {
                int was_local = 0;
                bool found = n->member_count && RemoveMember(&n->members[0].address, e, &was_local);
                out->new_version = !(found && e->owner == NMSDB_LOCAL_OWNER);
            }
        } else {
            out->update = out->new_version = true;
        }
    } else if (et == NMSDB_NORMAL_GROUP || state != NMSDB_ACTIVE) {
        out->update = out->new_version = true;
    } else if (et == NMSDB_UNIQUE || e->member_count) {
        out->challenge = true;
    } else {
        out->update = out->new_version = true;
    }
}

uint32_t RegisterUniqueName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                            const WinsAddress *address, uint32_t node_type, uint8_t *datagram,
                            uint32_t datagram_length, uint32_t encoded_length, int refresh,
                            int is_static, int admin) {
    uint32_t rcode = NMS_RCODE_OK;
    bool deferred = false;
    uint8_t code = special(name, name_length);
    if (code == 0x1C || code == 0x1E) {
        rcode = NMS_RCODE_REFUSED;
    } else if (code != 0x1D) {
        Request q;
        make_request(&q, name, name_length, node_type, is_static, admin, datagram);
        q.address = NmsDbAddress{4, address->IpAddress, 0};
        q.r.address = &q.address;
        q.r.entry_type = NMSDB_UNIQUE;
        NameRecord e{};
        UxLockHolder reg(NmsDbRegistrationLock());
        ExcEnter {
            stamp(&q.r);
            count(refresh ? &NmsStats.UniqueRefreshes : &NmsStats.UniqueRegistrations);
            q.r.version = NmsDbGetVersionCounter();
            if (NameDbInsertUnique(&q.r, &e)) {
                rcode = NMS_RCODE_SERVER_FAILURE;
            } else if (e.match_result != NMSDB_MATCH_EXISTS) {
                NmsDbLocalVersionUsed();
            } else {
                NmsDecision d;
                DecideUniqueConflict(&q.r, &e, refresh, &d);
                if (d.challenge) {
                    count(&NmsStats.UniqueConflicts);
                    StartChallenge(CHL_KIND_CLIENT, CHL_ORIGIN_CLIENT, dialogue, datagram,
                                   datagram_length, encoded_length, &q.r, &e, nullptr);
                    deferred = true;
                } else if (d.update) {
                    if (d.new_version)
                        count(&NmsStats.UniqueConflicts);
                    rcode = replace(&q.r, &e, d.new_version);
                    if (rcode == NMS_RCODE_OK && d.new_version && d.propagate)
                        push_address_change();
                } else if (d.positive) {
                    rcode = NMS_RCODE_OK;
                } else if (d.add_member) {
                    // The stored members without the requester's, then the requester.
                    NameRecord m = q.r;
                    m.address = nullptr;
                    m.entry_type = NMSDB_MULTIHOMED;
                    m.member_count = 0;
                    RemoveMember(&q.address, &e, nullptr);
                    for (uint32_t i = 0; i < e.member_count && m.member_count < 24; i++)
                        m.members[m.member_count++] = e.members[i];
                    m.members[m.member_count++] =
                        NmsDbMember{NMSDB_LOCAL_OWNER, q.r.timestamp, q.address};
                    rcode = replace(&m, &e, d.new_version);
                } else {
                    rcode = NMS_RCODE_ACTIVE;
                }
            }
        }
        ExcLeave {
            event_with_name(NMS_EVT_UNIQUE_FAILED, name, name_length, ExcGetCode(), e.version);
            rcode = NMS_RCODE_SERVER_FAILURE;
        }
    }
    if (!deferred && !is_static && !admin && datagram)
        send(NMS_OP_REGISTRATION, dialogue, datagram, datagram_length, encoded_length, rcode,
             WinsCnf.RefreshInterval, nullptr);
    return admin && !deferred && rcode != NMS_RCODE_OK ? WINS_EXC_FAILURE : 0;
}

uint32_t RegisterGroupName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                           const NmsAddressList *addresses, uint32_t node_type, uint8_t *datagram,
                           uint32_t datagram_length, uint32_t encoded_length, int multihomed,
                           int refresh, int is_static, int admin) {
    uint32_t rcode = NMS_RCODE_OK;
    bool deferred = false, store = true;
    uint8_t code = special(name, name_length);
    Request q;
    make_request(&q, name, name_length, node_type, is_static, admin, datagram);
    uint32_t n = addresses->count < NMS_MAX_ADDRESSES ? addresses->count : NMS_MAX_ADDRESSES;
    if (code == 0x1C || multihomed) {
        q.r.entry_type = code == 0x1C ? NMSDB_SPECIAL_GROUP : NMSDB_MULTIHOMED;
        for (uint32_t i = 0; i < n; i++)
            q.r.members[q.r.member_count++] =
                NmsDbMember{NMSDB_LOCAL_OWNER, 0, {4, addresses->addresses[i].IpAddress, 0}};
        if (code == 0x1D)
            store = false;
        else if (code == 0x1E)
            rcode = NMS_RCODE_REFUSED, store = false;
    } else if (code == 0x1B) {
        rcode = NMS_RCODE_REFUSED, store = false;
    } else {
        q.r.entry_type = NMSDB_NORMAL_GROUP;
        q.address = NmsDbAddress{4, n ? addresses->addresses[0].IpAddress : 0, 0};
        q.r.address = &q.address;
    }
    if (store && (n == 0 || q.r.node_type > 3))
        rcode = NMS_RCODE_SERVER_FAILURE, store = false;
    if (store) {
        NameRecord e{};
        UxLockHolder reg(NmsDbRegistrationLock());
        ExcEnter {
            stamp(&q.r);
            count(refresh ? &NmsStats.GroupRefreshes : &NmsStats.GroupRegistrations);
            q.r.version = NmsDbGetVersionCounter();
            if (NameDbInsertGroup(&q.r, &e)) {
                rcode = NMS_RCODE_SERVER_FAILURE;
            } else if (e.match_result != NMSDB_MATCH_EXISTS) {
                NmsDbLocalVersionUsed();
            } else {
                NmsDecision d;
                DecideGroupConflict(&q.r, &e, refresh, &d);
                if (d.challenge) {
                    count(&NmsStats.GroupConflicts);
                    StartChallenge(CHL_KIND_CLIENT, CHL_ORIGIN_CLIENT, dialogue, datagram,
                                   datagram_length, encoded_length, &q.r, &e, nullptr);
                    deferred = true;
                } else if (d.update) {
                    if (d.new_version)
                        count(&NmsStats.GroupConflicts);
                    rcode = replace(&q.r, &e, d.new_version);
                } else if (d.union_members) {
                    // The new members first, then the stored ones still left, up to 25.
                    NameRecord u = q.r;
                    u.address = nullptr;
                    if (u.entry_type == NMSDB_NORMAL_GROUP)
                        u.entry_type = e.entry_type;
                    for (uint32_t i = 0; i < e.member_count && u.member_count < NMSDB_MAX_MEMBERS;
                         i++)
                        u.members[u.member_count++] = e.members[i];
                    rcode = replace(&u, &e, d.new_version);
                } else if (d.positive) {
                    rcode = NMS_RCODE_OK;
                } else {
                    rcode = NMS_RCODE_ACTIVE;
                }
            }
        }
        ExcLeave {
            event_with_name(NMS_EVT_GROUP_FAILED, name, name_length, ExcGetCode(), e.version);
            rcode = NMS_RCODE_SERVER_FAILURE;
        }
    }
    if (!deferred && !is_static && !admin && datagram)
        send(NMS_OP_REGISTRATION, dialogue, datagram, datagram_length, encoded_length, rcode,
             WinsCnf.RefreshInterval, nullptr);
    return admin && !deferred && rcode != NMS_RCODE_OK ? WINS_EXC_FAILURE : 0;
}

uint32_t ReleaseName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                     const WinsAddress *address, int group, uint8_t *datagram,
                     uint32_t datagram_length, uint32_t encoded_length, int admin) {
    uint32_t rcode = NMS_RCODE_OK;
    if (group || special(name, name_length) != 0x1D) {
        NmsDbAddress a{4, address->IpAddress, 0};
        NameRecord r{}, e{};
        r.name = name;
        r.name_length = name_length;
        r.address = &a;
        r.entry_type = group ? NMSDB_NORMAL_GROUP : NMSDB_UNIQUE;
        r.timestamp = now();
        r.admin = admin != 0;
        UxLockHolder reg(NmsDbRegistrationLock());
        ExcEnter {
            r.version = NmsDbGetVersionCounter();
            if (NameDbReleaseIfMatch(&r, &e) || e.match_result == NMSDB_MATCH_REFUSED)
                rcode = NMS_RCODE_ACTIVE;
        }
        ExcLeave {
            if (WinsCnf.LogDetailedEvents)
                event_with_name(NMS_EVT_RELEASE_FAILED, name, name_length, ExcGetCode(), 0);
            rcode = NMS_RCODE_SERVER_FAILURE;
        }
    }
    count(rcode == NMS_RCODE_OK ? &NmsStats.ReleasesOk : &NmsStats.ReleasesFailed);
    if (!admin && datagram)
        send(NMS_OP_RELEASE, dialogue, datagram, datagram_length, encoded_length, rcode, 0,
             nullptr);
    return admin && rcode != NMS_RCODE_OK ? WINS_EXC_FAILURE : 0;
}

uint32_t QueryName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                   uint8_t *datagram, uint32_t datagram_length, uint32_t encoded_length, int admin,
                   NameRecord *out) {
    uint32_t rcode = NMS_RCODE_NAME_ERROR;
    uint8_t code = special(name, name_length);
    NameRecord r{}, a{};
    if (code != 0x1D) {
        r.name = name;
        r.name_length = name_length;
        r.timestamp = now();
        r.admin = admin != 0;
        ExcEnter {
            if (NameDbQuery(&r, &a) == 0 && a.match_result != NMSDB_MATCH_REFUSED)
                rcode = NMS_RCODE_OK;
            if (rcode == NMS_RCODE_OK && code == 0x1C && !a.local && name_length >= 16) {
                // The domain master browser (the 0x1B name) answers first.
                uint8_t dmb[NMS_STORED_NAME_MAX];
                memcpy(dmb, name, name_length);
                dmb[15] = name[0];
                dmb[0] = 0x1B;
                NameRecord r1 = r, b{};
                r1.name = dmb;
                if (NameDbQuery(&r1, &b) == 0 && b.match_result != NMSDB_MATCH_REFUSED &&
                    b.member_count) {
                    uint32_t at =
                        a.member_count < NMSDB_MAX_MEMBERS ? a.member_count : NMSDB_MAX_MEMBERS - 1;
                    if (a.member_count)
                        a.members[at] = a.members[0];
                    a.member_count = at + 1;
                    a.members[0].address = b.members[0].address;
                }
            }
        }
        ExcLeave {
            if (WinsCnf.LogDetailedEvents)
                event_with_name(NMS_EVT_QUERY_FAILED, name, name_length, ExcGetCode(), 0);
            rcode = NMS_RCODE_SERVER_FAILURE;
        }
    }
    count(rcode == NMS_RCODE_OK ? &NmsStats.QueriesOk : &NmsStats.QueriesFailed);
    if (admin) {
        if (rcode != NMS_RCODE_OK)
            return WINS_EXC_FAILURE;
        if (out) {
            *out = a;
            out->name = name;
            out->name_length = name_length;
        }
        return 0;
    }
    if (datagram)
        send(NMS_OP_QUERY, dialogue, datagram, datagram_length, encoded_length, rcode, 0, &a);
    return 0;
}

void SendRegistrationResponse(const DialogueHandle *dialogue, ResponseDescriptor *d) {
    send(NMS_OP_REGISTRATION, dialogue, d->buffer, d->request_length, d->encoded_length, d->rcode,
         d->ttl, nullptr);
}

namespace {

// A caller's name copied into storage of the handlers' own.
struct NameCopy {
    uint8_t bytes[NMS_STORED_NAME_MAX] = {};
    uint32_t length = 0;
    bool ok = false;
    NameCopy(const uint8_t *name, uint32_t n) {
        if (name && n >= 1 && n <= NMSDB_NAME_MAX) {
            memcpy(bytes, name, n);
            length = n;
            ok = true;
        }
    }
};

} // namespace

// The layout of the static loader's member list.
struct WinsMemberList {
    uint32_t Count;
    const WinsAddress *Addresses;
};

uint32_t name_register_unique(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                              const WinsAddress *address, uint32_t node_type, int static_flag,
                              int admin_flag) {
    NameCopy n(name, length);
    if (!n.ok || !address)
        return WINS_EXC_FAILURE;
    return RegisterUniqueName(dialogue, n.bytes, n.length, address, node_type, nullptr, 0, 0, 0,
                              static_flag, admin_flag);
}

uint32_t name_register_group(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                             const WinsMemberList *members, int multihomed, int static_flag,
                             int admin_flag) {
    NameCopy n(name, length);
    if (!n.ok || !members || (members->Count && !members->Addresses))
        return WINS_EXC_FAILURE;
    NmsAddressList list{};
    for (uint32_t i = 0; i < members->Count && list.count < NMS_MAX_ADDRESSES; i++)
        list.addresses[list.count++] = members->Addresses[i];
    return RegisterGroupName(dialogue, n.bytes, n.length, &list, 0, nullptr, 0, 0, multihomed, 0,
                             static_flag, admin_flag);
}

uint32_t name_release(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                      const WinsAddress *address, int group, int admin_flag) {
    NameCopy n(name, length);
    if (!n.ok || !address)
        return WINS_EXC_FAILURE;
    return ReleaseName(dialogue, n.bytes, n.length, address, group, nullptr, 0, 0, admin_flag);
}

uint32_t name_query(DialogueHandle *dialogue, const uint8_t *name, uint32_t length, int admin_flag,
                    NameRecord *out) {
    NameCopy n(name, length);
    if (!n.ok)
        return WINS_EXC_FAILURE;
    uint32_t r = QueryName(dialogue, n.bytes, n.length, nullptr, 0, 0, admin_flag, out);
    if (out)
        out->name = nullptr; // the copy is gone
    return r;
}

// ---- Replicas ---------------------------------------------------------------------------------
// Records a pull partner sent, stored or settled against the local record, and a partner's
// request for a new version of a locally owned record.

namespace {

bool dead(uint32_t state) {
    return state == NMSDB_RELEASED || state == NMSDB_TOMBSTONE;
}

bool same_address(const NmsDbAddress &a, const NmsDbAddress &b) {
    return a.family == b.family && a.ip == b.ip && a.zero == b.zero;
}

uint32_t owner_word(uint32_t owner) {
    NmsDbOwnerEntry e{};
    if (owner == NMSDB_LOCAL_OWNER)
        return 1;
    return NmsDbGetOwnerEntry(owner, &e) ? e.member_precedence : 0;
}

// The replica as a name record: state, node type and static flag from the record flags, the
// expiry from the owner (this server: RefreshInterval, another: VerifyInterval).
void make_replica(NameRecord *r, uint8_t *name, uint32_t length, uint32_t type, uint32_t flags,
                  uint32_t owner, uint64_t version) {
    *r = NameRecord{};
    r->name = name;
    r->name_length = length;
    r->entry_type = uint8_t(type & NMSDB_TYPE_MASK);
    r->state = NmsDbState(flags);
    r->node_type = uint8_t(NmsDbNodeType(flags));
    r->is_static = (flags & NMSDB_STATIC) != 0;
    r->owner = uint8_t(owner);
    r->version = version;
    r->update_version = 1;
    r->update_timestamp = 1;
    r->timestamp =
        now() + (owner == NMSDB_LOCAL_OWNER ? WinsCnf.RefreshInterval : WinsCnf.VerifyInterval);
}

void static_kept(const NameRecord *e) {
    if (!WinsCnf.LogDetailedEvents)
        return;
    char text[NMS_STORED_NAME_MAX];
    uint32_t n = e->name_length < 16 ? e->name_length : 16;
    for (uint32_t i = 0; i < n; i++)
        text[i] = e->name[i] >= 0x20 && e->name[i] < 0x7F ? char(e->name[i]) : '.';
    text[n] = 0;
    EvtLogDetail(0, NMS_EVT_STATIC_KEPT, __FILE__, __LINE__, "s", text);
}

void bad_state(int line) {
    EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, line, nullptr);
    ExcRaise(WINS_EXC_FAILURE);
}

// Takes R's addresses out of the local E, then E's members of R's owner; the challenge when some
// member remains, else the replica replaces E.
void against_local_members(const NameRecord *r, NameRecord *e, NmsReplicaDecision *out) {
    if (r->address) {
        RemoveMember(r->address, e, nullptr);
    } else {
        for (uint32_t i = 0; i < r->member_count; i++)
            RemoveMember(&r->members[i].address, e, nullptr);
    }
    RemoveOwnerMembers(e, r->owner);
    if (e->member_count) {
        out->challenge = out->query_first = true;
    } else {
        out->replace = true;
    }
}

void replica_failed(uint32_t id, const NameRecord *r, uint32_t status, const WinsAddress *partner) {
    char text[NMS_STORED_NAME_MAX];
    uint32_t n = r->name_length < 16 ? r->name_length : 16;
    for (uint32_t i = 0; i < n; i++)
        text[i] = r->name[i] >= 0x20 && r->name[i] < 0x7F ? char(r->name[i]) : '.';
    text[n] = 0;
    char where[32] = "SEE AN EARLIER LOG";
    char dotted[INET_ADDRSTRLEN];
    if (partner) {
        in_addr a{htonl(partner->IpAddress)};
        if (inet_ntop(AF_INET, &a, dotted, sizeof dotted))
            snprintf(where, sizeof where, "%s", dotted);
    }
    EvtLogDetail(0, id, __FILE__, __LINE__, "sdsdd", text, int(status), where,
                 int(uint32_t(r->version)), int(uint32_t(r->version >> 32)));
}

// Applies a decision under the registration lock; 0 or 0xE0000001.
uint32_t apply_replica(NameRecord *r, NameRecord *e, const NmsReplicaDecision &d,
                       const WinsAddress *partner) {
    if (d.challenge) {
        StartChallenge(d.query_first ? CHL_KIND_REPLICA : CHL_KIND_DISPLACE, CHL_ORIGIN_REPLICA,
                       nullptr, nullptr, 0, 0, r, e, partner);
        return 0;
    }
    if (d.union_members) {
        if (d.local_new_version) {
            r->owner = NMSDB_LOCAL_OWNER;
            r->version = NmsDbGetVersionCounter();
        } else {
            r->owner = e->owner;
            r->version = e->version;
            r->update_version = 0; // the stored owner and version stay
        }
        r->update_timestamp = d.update_timestamp;
        if (NameDbReplaceConflicting(r, e))
            return WINS_EXC_FAILURE;
        if (d.local_new_version)
            NmsDbLocalVersionUsed();
        return 0;
    }
    if (d.local_new_version) {
        r->version = NmsDbGetVersionCounter();
        // A renewed expiry of the local record counts from now as a local client's would.
        r->update_timestamp = d.update_timestamp;
        r->timestamp = now() + WinsCnf.RefreshInterval;
        if (NameDbRefresh(true, r, e))
            return WINS_EXC_FAILURE;
        NmsDbLocalVersionUsed();
        return 0;
    }
    if (d.replace)
        return NameDbReplaceConflicting(r, e) ? WINS_EXC_FAILURE : 0;
    return 0;
}

} // namespace

void RemoveOwnerMembers(NameRecord *record, uint32_t owner) {
    uint32_t n =
        record->member_count < NMSDB_MAX_MEMBERS ? record->member_count : NMSDB_MAX_MEMBERS;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++)
        if (record->members[i].owner != owner)
            record->members[kept++] = record->members[i];
    record->member_count = kept;
}

int MergeSpecialGroupMembers(NameRecord *r, NameRecord *e) {
    bool changed = false;
    uint32_t rn = r->member_count < NMSDB_MAX_MEMBERS ? r->member_count : NMSDB_MAX_MEMBERS;
    if (e->member_count > NMSDB_MAX_MEMBERS)
        e->member_count = NMSDB_MAX_MEMBERS;
    // E's members of R's owner that R no longer lists go.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < e->member_count; i++) {
        const NmsDbMember &m = e->members[i];
        bool listed = m.owner != r->owner;
        for (uint32_t j = 0; j < rn && !listed; j++)
            listed =
                r->members[j].owner == m.owner && same_address(r->members[j].address, m.address);
        if (listed)
            e->members[kept++] = m;
        else
            changed = true;
    }
    e->member_count = kept;
    for (uint32_t j = 0; j < rn; j++) {
        const NmsDbMember &m = r->members[j];
        bool found = false;
        for (uint32_t i = 0; i < e->member_count && !found; i++)
            if (same_address(e->members[i].address, m.address)) {
                found = true;
                if (e->members[i].owner != m.owner) {
                    e->members[i].owner = m.owner;
                    changed = true;
                }
            }
        if (found)
            continue;
        if (e->member_count < NMSDB_MAX_MEMBERS) {
            e->members[e->member_count++] = m;
            changed = true;
        } else if (owner_word(m.owner) == 1) {
            // A full list gives up its first member of a server without precedence.
            for (uint32_t i = 0; i < e->member_count; i++)
                if (e->members[i].owner != NMSDB_LOCAL_OWNER &&
                    owner_word(e->members[i].owner) == 0) {
                    e->members[i] = m;
                    changed = true;
                    break;
                }
        }
    }
    if (changed) {
        r->member_count = e->member_count;
        memcpy(r->members, e->members, e->member_count * sizeof(NmsDbMember));
    }
    return changed;
}

void DecideUniqueReplicaConflict(NameRecord *r, NameRecord *e, NmsReplicaDecision *out) {
    *out = NmsReplicaDecision{};
    out->update_timestamp = true;
    const NmsDbAddress &ra = *r->address;
    bool local = e->owner == NMSDB_LOCAL_OWNER;
    bool same_owner = e->owner == r->owner;
    if (e->is_static) {
        if (r->is_static && (same_owner || (e->entry_type == NMSDB_UNIQUE &&
                                            same_address(e->members[0].address, ra)))) {
            out->replace = true;
            return;
        }
        if (!WinsCnf.MigrateOn || e->entry_type == NMSDB_NORMAL_GROUP ||
            e->entry_type == NMSDB_SPECIAL_GROUP) {
            static_kept(e);
            return;
        }
    } else if (r->is_static) {
        out->replace = true;
        return;
    }
    bool r_active = r->state == NMSDB_ACTIVE;
    switch (e->entry_type) {
    case NMSDB_UNIQUE:
        if (dead(e->state)) {
            out->replace = true;
        } else if (e->state != NMSDB_ACTIVE) {
            bad_state(__LINE__);
        } else if (r_active) {
            if (!same_address(e->members[0].address, ra) && local)
                out->challenge = out->query_first = true;
            else
                out->replace = true;
        } else if (local) {
            out->local_new_version = true;
        } else {
            out->replace = same_owner;
        }
        return;
    case NMSDB_NORMAL_GROUP:
        return;
    case NMSDB_SPECIAL_GROUP:
        out->replace = dead(e->state);
        return;
    default: // multihomed
        if (e->state != NMSDB_ACTIVE) {
            out->replace = true;
        } else if (!r_active) {
            out->replace = same_owner;
        } else if (same_owner || !local) {
            out->replace = true;
        } else {
            against_local_members(r, e, out);
        }
        return;
    }
}

void DecideGroupReplicaConflict(NameRecord *r, NameRecord *e, NmsReplicaDecision *out) {
    *out = NmsReplicaDecision{};
    out->update_timestamp = true;
    uint32_t rt = r->entry_type, et = e->entry_type, es = e->state;
    bool local = e->owner == NMSDB_LOCAL_OWNER;
    bool same_owner = e->owner == r->owner;
    bool r_active = r->state == NMSDB_ACTIVE;
    bool e_named = et == NMSDB_UNIQUE || et == NMSDB_MULTIHOMED; // a unique or multihomed E
    if (e->is_static) {
        if (r->is_static && same_owner) {
            out->replace = true;
            return;
        }
        if (!(WinsCnf.MigrateOn && rt == NMSDB_MULTIHOMED && et == NMSDB_MULTIHOMED)) {
            static_kept(e);
            return;
        }
    } else if (r->is_static) {
        out->replace = true;
        return;
    }
    if (es > NMSDB_TOMBSTONE && rt != NMSDB_SPECIAL_GROUP)
        bad_state(__LINE__);
    if (rt == NMSDB_SPECIAL_GROUP) {
        if (es == NMSDB_RELEASED) {
            out->replace = et != NMSDB_NORMAL_GROUP;
        } else if (es != NMSDB_ACTIVE) {
            out->replace = true;
        } else if (et == NMSDB_SPECIAL_GROUP) {
            if (r->state == NMSDB_TOMBSTONE) {
                if (local) {
                    out->local_new_version = true;
                    out->update_timestamp = false;
                }
            } else if (MergeSpecialGroupMembers(r, e)) {
                out->union_members = true;
                out->local_new_version = local;
            }
        } else if (et == NMSDB_NORMAL_GROUP) {
            // a normal group keeps its name
        } else if (local && r_active) {
            out->challenge = true;
        } else {
            out->replace = same_owner;
        }
        return;
    }
    if (rt == NMSDB_MULTIHOMED) {
        if (es == NMSDB_RELEASED) {
            out->replace = et != NMSDB_NORMAL_GROUP;
        } else if (es == NMSDB_TOMBSTONE) {
            out->replace = true;
        } else if (!e_named) {
            // an active group keeps its name
        } else if (r->state == NMSDB_TOMBSTONE) {
            if (!local) {
                out->replace = same_owner;
                return;
            }
            if (et == NMSDB_MULTIHOMED) {
                bool removed = false;
                for (uint32_t i = 0; i < r->member_count; i++)
                    if (r->members[i].owner == r->owner &&
                        RemoveMember(&r->members[i].address, e, nullptr))
                        removed = true;
                if (removed) {
                    r->member_count = e->member_count;
                    memcpy(r->members, e->members, e->member_count * sizeof(NmsDbMember));
                    if (r->member_count)
                        r->state = NMSDB_ACTIVE;
                    out->union_members = true;
                }
            }
            out->local_new_version = true;
        } else if (same_owner) {
            out->replace = true;
        } else if (local) {
            against_local_members(r, e, out);
        }
        return;
    }
    // A normal group.
    if (dead(es)) {
        out->replace = true;
    } else if (e_named) {
        if (r_active)
            out->challenge = local, out->replace = !local;
    } else if (et == NMSDB_NORMAL_GROUP) {
        out->replace = local ? r->state != NMSDB_TOMBSTONE : same_owner;
    }
}

uint32_t RegisterUniqueReplica(uint8_t *name, uint32_t name_length, const NmsDbAddress *address,
                               uint32_t flags, uint32_t owner, uint64_t version,
                               const WinsAddress *partner) {
    NameRecord r;
    make_replica(&r, name, name_length, NMSDB_UNIQUE, flags, owner, version);
    NmsDbAddress a = *address;
    r.address = &a;
    uint32_t result = 0;
    UxLockHolder reg(NmsDbRegistrationLock());
    ExcEnter {
        NameRecord e{};
        if (r.state > NMSDB_TOMBSTONE) {
            bad_state(__LINE__);
        } else if (NameDbInsertUnique(&r, &e)) {
            result = WINS_EXC_FAILURE;
        } else if (e.match_result == NMSDB_MATCH_EXISTS) {
            NmsReplicaDecision d;
            DecideUniqueReplicaConflict(&r, &e, &d);
            if (d.challenge) {
                r.members[0] = NmsDbMember{r.owner, r.timestamp, a};
                r.member_count = 1;
            }
            result = apply_replica(&r, &e, d, partner);
        }
    }
    ExcLeave {
        result = ExcGetCode() ? ExcGetCode() : WINS_EXC_FAILURE;
    }
    if (result) {
        replica_failed(NMS_EVT_UNIQUE_REPLICA_FAILED, &r, result, partner);
        return WINS_EXC_FAILURE;
    }
    return 0;
}

uint32_t RegisterGroupReplica(uint8_t *name, uint32_t name_length, uint32_t entry_type,
                              const NmsDbMember *members, uint32_t member_count, uint32_t flags,
                              uint32_t owner, uint64_t version, const WinsAddress *partner) {
    NameRecord r;
    make_replica(&r, name, name_length, entry_type, flags, owner, version);
    NmsDbAddress first{4, 0, 0};
    uint32_t n = member_count < NMSDB_MAX_MEMBERS ? member_count : NMSDB_MAX_MEMBERS;
    if (r.entry_type == NMSDB_NORMAL_GROUP) {
        if (n)
            first = members[0].address;
        r.address = &first;
    } else {
        for (uint32_t i = 0; i < n; i++)
            r.members[r.member_count++] =
                NmsDbMember{members[i].owner, r.timestamp, members[i].address};
        if (r.entry_type == NMSDB_SPECIAL_GROUP)
            r.node_type = 0;
    }
    uint32_t result = 0;
    UxLockHolder reg(NmsDbRegistrationLock());
    ExcEnter {
        NameRecord e{};
        if (r.entry_type == NMSDB_UNIQUE || r.state > NMSDB_TOMBSTONE) {
            bad_state(__LINE__);
        } else if (NameDbInsertGroup(&r, &e)) {
            result = WINS_EXC_FAILURE;
        } else if (e.match_result == NMSDB_MATCH_EXISTS) {
            NmsReplicaDecision d;
            DecideGroupReplicaConflict(&r, &e, &d);
            result = apply_replica(&r, &e, d, partner);
        }
    }
    ExcLeave {
        result = ExcGetCode() ? ExcGetCode() : WINS_EXC_FAILURE;
    }
    if (result) {
        replica_failed(NMS_EVT_GROUP_REPLICA_FAILED, &r, result, partner);
        return WINS_EXC_FAILURE;
    }
    return 0;
}

uint32_t UpdateLocalVersion(const uint8_t *name, uint32_t name_length, uint8_t *status,
                            const WinsAddress *) {
    NameCopy n(name, name_length);
    if (!n.ok)
        return WINS_EXC_FAILURE;
    NameDbSession *s = NameDbCurrentSession();
    bool opened = s && !s->nam_open;
    if (opened)
        NameDbOpenTables(NMSDB_KIND_PUSH);
    uint32_t result = 0;
    ExcEnter {
        NameDbSetIndex(0, NmsDbNamIndexes[0].name);
        bool renewed = false;
        {
            UxLockHolder reg(NmsDbRegistrationLock());
            NameRecord r{}, a{};
            r.name = n.bytes;
            r.name_length = n.length;
            r.version = NmsDbGetVersionCounter();
            a.owner = NMSDB_MARKER_OWNER; // stays so when there is no row
            if (NameDbRefresh(false, &r, &a))
                ExcRaise(WINS_EXC_FAILURE);
            // A missing row or another server's is left alone and the counter stays.
            renewed = a.owner == NMSDB_LOCAL_OWNER;
            *status = 0;
            if (renewed)
                NmsDbLocalVersionUsed();
        }
    }
    ExcLeave {
        if (WinsCnf.LogDetailedEvents)
            EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMS_EVT_RENEW_FAILED, __FILE__, __LINE__, nullptr);
        result = WINS_EXC_FAILURE;
    }
    ExcEnter {
        NameDbSetIndex(0, NmsDbNamIndexes[1].name);
    }
    ExcLeave {}
    if (opened)
        NameDbCloseTables();
    return result;
}
