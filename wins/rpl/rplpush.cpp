// The push replicator: answers the replication messages partners send on associations they
// started with this server (the owner-version map, the records of one owner, update
// notifications handed to the pull replicator, version renewals of one name), and ends itself
// after a minute without work until the next message starts it again.
#include "wins/winsrpl.h"

#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winsevt.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

int32_t default_wait(uint32_t count, UxEventObject *const *objects, int32_t timeout) {
    return UxWaitForObjects(count, objects, 0, timeout);
}

void error_event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_ERROR, id, __FILE_NAME__, line, nullptr);
}

// An informational event with the peer's dotted address, written when detailed events are on.
void detail_event(uint32_t id, uint32_t ip) {
    if (!WinsCnf.LogDetailedEvents)
        return;
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{htonl(ip)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    MscLogStringEvent(text, id, 1);
}

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

CnfBlock *config() {
    return RplCurrentConfig ? RplCurrentConfig : &WinsCnf;
}

// Whether the requester may replicate with us: always unless RplOnlyWCnfPnrs is set, else only a
// partner of the list (push for pulls from us, pull for notifications). *failed when the test
// raised.
bool allowed(const ReplicationRequest *r, int which, uint32_t failure_event, bool *failed) {
    bool ok = false;
    *failed = false;
    UxLockHolder hold(&CnfConfigurationLock);
    ExcEnter {
        ok = !config()->RplOnlyWCnfPnrs || rpl_find_partner(which, &r->Dialogue, nullptr);
    }
    ExcLeave {
        error_event(ExcGetCode(), failure_event, __LINE__);
        *failed = true;
        ok = false;
    }
    return ok;
}

// A map or records request from a server that may not pull: the association is stopped.
bool refuse_pull(ReplicationRequest *r, uint32_t ip) {
    bool failed = false;
    if (allowed(r, 1, RPL_EVT_PARTNER_LOOKUP, &failed))
        return false;
    if (!failed)
        detail_event(RPL_EVT_MAP_REFUSED, ip);
    comm_end_dialogue(&r->Dialogue);
    return true;
}

// A malformed request: not answered, the association stopped.
void drop(ReplicationRequest *r, int line) {
    error_event(WINS_EXC_FAILURE, RPL_EVT_UNEXPECTED, line);
    comm_end_dialogue(&r->Dialogue);
}

} // namespace

int32_t (*RplPushWait)(uint32_t count, UxEventObject *const *objects,
                       int32_t timeout) = default_wait;

uint32_t push_thread(void *) {
    ExcThreadInit();
    RplPushThreadId = UxGetCurrentThreadId();
    QueueHead *q = &QueueTable[QUE_PUSH];
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_PUSH);
        UxEventObject *objects[2] = {WinsTermEvt, q->event};
        for (;;) {
            ExcEnter {
                int32_t r = RplPushWait(2, objects, RPL_PUSH_IDLE_MS);
                if (r == 0)
                    MscTerminateThread(0, 0);
                void *e = nullptr;
                if (r == UX_WAIT_TIMEOUT) {
                    // Idle: the thread goes when the queue is still empty under its lock, so the
                    // next insert sees the mark cleared and starts a new one.
                    UxEnterCriticalSection(&q->lock);
                    if (QueRemove(QUE_PUSH, &e) != 0) {
                        RplPushRunning = 0;
                        {
                            UxLockHolder table(&WinsThreadTableLock);
                            WinsThreads.Slots[RPL_SLOT_PUSH] = WinsThreadSlot{};
                            if (WinsThreads.Count)
                                WinsThreads.Count--;
                        }
                        UxLeaveCriticalSection(&q->lock);
                        MscTerminateThread(0, 0);
                    }
                    UxLeaveCriticalSection(&q->lock);
                    push_handle_request(static_cast<ReplicationRequest *>(e));
                    MscCheckTermination(0);
                } else if (r != 1) {
                    ExcRaise(WINS_EXC_BAD_HANDLE);
                }
                while (QueRemove(QUE_PUSH, &e) == 0) {
                    push_handle_request(static_cast<ReplicationRequest *>(e));
                    MscCheckTermination(0);
                }
            }
            ExcLeave {
                error_event(ExcGetCode(), RPL_EVT_PUSH_REQUEST, __LINE__);
            }
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_PUSH_THREAD, __LINE__);
        MscTerminateThread(WINS_EXC_FAILURE, 0);
    }
    return 0;
}

void push_handle_request(ReplicationRequest *r) {
    auto *m = static_cast<uint8_t *>(r->Message);
    bool passed = false;
    ExcEnter {
        uint32_t opcode = m && r->Length >= 4 ? ParseReplicationOpcode(m) : UINT32_MAX;
        switch (opcode) {
        case 0:
            push_send_version_map(r);
            break;
        case 2:
            push_send_records(r);
            break;
        case 4:
        case 5:
            passed = true;
            push_handle_notification(r);
            break;
        case 6:
            push_renew_version(r);
            break;
        default:
            error_event(WINS_EXC_FAILURE, RPL_EVT_UNEXPECTED, __LINE__);
            break;
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_PUSH_REQUEST, __LINE__);
    }
    if (!passed && m)
        comm_free_message(m - COMM_ASSOC_HEADER);
    QueFree(RplRequestHeap, r);
}

void push_send_version_map(ReplicationRequest *r) {
    uint32_t ip = 0, major = 2;
    rpl_dialogue_peer(&r->Dialogue, &ip, &major);
    if (refuse_pull(r, ip))
        return;

    RplMapEntry entries[RPL_MAP_MAX];
    uint32_t n = 0;
    NmsDbOwnerEntry self{};
    NmsDbGetOwnerEntry(NMSDB_LOCAL_OWNER, &self);
    uint64_t highest = 0;
    {
        UxLockHolder version(NmsDbRegistrationLock());
        uint64_t counter = NmsDbGetVersionCounter();
        if (counter > 1) {
            highest = counter - 1;
            entries[n++] =
                RplMapEntry{{4, self.address.ip, 0}, highest, self.start_version, self.uid};
        }
    }
    {
        // The owner map lock before the owner version table lock, as everywhere in the server.
        UxLockHolder map(NmsDbOwnerMapLock());
        UxLockHolder versions(&RplOwnerVersionLock);
        ExcEnter {
            uint32_t count = NmsDbGetOwnerCount();
            for (uint32_t id = 1; id < count && id < NMSDB_MAX_OWNERS && n < RPL_MAP_MAX; id++) {
                NmsDbOwnerEntry e{};
                uint64_t h = NmsDbGetOwnerHighest(id);
                if (h > 0 && NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE)
                    entries[n++] = RplMapEntry{{4, e.address.ip, 0}, h, e.start_version, e.uid};
            }
        }
        ExcLeave {
            error_event(ExcGetCode(), RPL_EVT_PARTNER_LOOKUP, __LINE__);
        }
        if (highest)
            NmsDbSetOwnerHighest(NMSDB_LOCAL_OWNER, highest);
    }
    uint8_t buffer[MSGBUF_SEND_ROOM + RPL_MAP_BUFFER];
    WinsAddress none{4, 0, 0};
    uint32_t length = FormatVersionMap(major == 1, 1, buffer + MSGBUF_SEND_ROOM, RPL_MAP_BUFFER,
                                       entries, n, &none);
    if (length > RPL_MAP_BUFFER)
        ExcRaise(WINS_EXC_FAILURE);
    comm_send_reply(&r->Dialogue, buffer + MSGBUF_SEND_ROOM, length);
}

uint32_t push_send_records(ReplicationRequest *r) {
    uint32_t ip = 0, major = 2;
    rpl_dialogue_peer(&r->Dialogue, &ip, &major);
    if (refuse_pull(r, ip))
        return 0;
    int short_form = major == 1;
    // Owner address and the two versions: 20 bytes after the opcode, and a type word in the long
    // form.
    if (r->Length < 4 + (short_form ? 20u : 24u)) {
        drop(r, __LINE__);
        return 0;
    }
    NameDbSession *s = NameDbCurrentSession();
    if (!s)
        return WINS_EXC_FAILURE;
    uint32_t result = 0;
    bool opened = false;
    ExcEnter {
        PartnerRecord *p = rpl_find_partner(1, &r->Dialogue, nullptr);
        bool only_dynamic = p && p->OnlyDynRecs;
        auto *m = static_cast<uint8_t *>(r->Message);
        WinsAddress owner{};
        uint64_t max_version = 0, min_version = 0;
        ParseSendEntriesRequest(short_form, m + 4, r->Length - 4, &owner, &max_version,
                                &min_version);
        NameDbOpenTables(NMSDB_KIND_PUSH);
        opened = true;
        NmsDbAddress address{4, owner.IpAddress, 0};
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        // A maximum of 0 asks for every record from the minimum on. An unknown owner has none.
        NameDbGetRecords(NMSDB_KIND_PUSH, 0, min_version, max_version, 0, max_version == 0, false,
                         nullptr, &address, only_dynamic, &records, &size, &count);
        NameDbCloseTables();
        opened = false;
        if (count > NMSDB_PUSH_LIMIT)
            count = NMSDB_PUSH_LIMIT;
        size_t room = size_t(size) < 8 ? 8 : size_t(size);
        if (!s->heap) // an unknown owner: the read made no pool
            s->heap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, MSGBUF_SEND_ROOM + room);
        auto *buffer = static_cast<uint8_t *>(UxHeapAlloc(
            s->heap, UX_HEAP_GENERATE_EXCEPTIONS | UX_HEAP_ZERO_MEMORY, MSGBUF_SEND_ROOM + room));
        uint8_t *start = buffer + MSGBUF_SEND_ROOM;
        uint8_t *end = start + 8;
        if (count == 0) {
            // The header and a count of 0.
            memset(start, 0, 8);
            start[3] = 3;
        }
        for (uint32_t i = 0; i < count; i++) {
            const ReadRecord &rec = records[i];
            end = FormatSendEntriesRecord(short_form, i == 0 ? start : end, count, rec.name,
                                          rec.name_length, rec.group, rec.member_count,
                                          &rec.address, rec.pairs, rec.flags, rec.version, i == 0);
        }
        comm_send_reply(&r->Dialogue, start, uint32_t(end - start));
    }
    ExcLeave {
        if (opened)
            NameDbCloseTables();
        error_event(ExcGetCode(), RPL_EVT_PUSH_REQUEST, __LINE__);
        result = WINS_EXC_FAILURE;
    }
    // The names, member lists, records and the response all live in the read's pool.
    if (s->heap) {
        UxHeapDestroy(s->heap);
        s->heap = 0;
    }
    return result;
}

void push_handle_notification(ReplicationRequest *r) {
    uint32_t ip = 0;
    rpl_dialogue_peer(&r->Dialogue, &ip, nullptr);
    auto *m = static_cast<uint8_t *>(r->Message);
    bool failed = false;
    if (!allowed(r, 0, RPL_EVT_NOTIFY_ACCESS, &failed)) {
        if (!failed)
            detail_event(RPL_EVT_NOTIFY_REFUSED, ip);
        comm_free_message(m - COMM_ASSOC_HEADER);
        comm_end_dialogue(&r->Dialogue);
        return;
    }
    // The TCP thread gives the connection up; the pull replicator then owns it and the message.
    if (comm_set_connection_watch(&r->Dialogue, COMM_STOP_WATCHING) == 0) {
        comm_free_message(m - COMM_ASSOC_HEADER);
        return;
    }
    detail_event(RPL_EVT_NOTIFY_TAKEN, ip);
    rpl_post_request(RPL_KIND_NOTIFICATION, &r->Dialogue, m, r->Length, nullptr, nullptr);
}

void push_renew_version(ReplicationRequest *r) {
    uint32_t ip = 0;
    rpl_dialogue_peer(&r->Dialogue, &ip, nullptr);
    detail_event(RPL_EVT_RENEW, ip);
    auto *m = static_cast<uint8_t *>(r->Message);
    // The name must fit the name buffer and lie inside the message.
    uint32_t length = r->Length >= 8 ? be32(m + 4) : 0;
    if (r->Length < 8 || length == 0 || length >= RPL_NAME_BUFFER || length > r->Length - 8) {
        drop(r, __LINE__);
        return;
    }
    uint8_t name[RPL_NAME_BUFFER];
    uint32_t name_length = 0;
    ParseVersionUpdateRequest(m + 4, name, &name_length);
    uint8_t status = 2;
    WinsAddress partner{4, ip, 0};
    UpdateLocalVersion(name, name_length, &status, &partner);
    uint8_t out[MSGBUF_SEND_ROOM + 8];
    uint32_t n = FormatVersionUpdateResponse(out + MSGBUF_SEND_ROOM, status);
    comm_send_reply(&r->Dialogue, out + MSGBUF_SEND_ROOM, n);
}
