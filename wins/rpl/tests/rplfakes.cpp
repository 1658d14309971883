// Stand-ins for the replication message unit, the version renewal and the pull replicator, and
// the dialogues, messages and queues the replicators' tests work with.
#include "rpltest.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wins/winsprs.h"

namespace dbkit {
Fakes fakes;
}

namespace rpltest {

Calls calls;

// Also puts the chosen answers back: renewals report status 0 and the version map has its normal 4
// bytes.
void reset_calls() {
    std::lock_guard<std::mutex> g(calls.lock);
    calls.maps.clear();
    calls.records.clear();
    calls.parsed_requests.clear();
    calls.renewed.clear();
    calls.renew_status = 0;
    calls.map_length = 0;
    calls.pull_starts.clear();
}

// Builds by hand an association and its responder dialogue, as if a partner at ip had connected.
// The association holds one end of a socket pair and the test reads replies from the other,
// l.peer. A major of 1 stands for a partner that uses the short message form.
Link make_link(uint32_t ip, uint32_t major) {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    Link l;
    l.assoc = assoc_alloc_association();
    l.assoc->Socket = sv[0];
    l.assoc->PeerMajor = major;
    l.assoc->PeerMinor = 1;
    l.assoc->PeerContext = 0x5151;
    l.assoc->OwnContext = 0x4242;
    l.assoc->State = COMM_STATE_ACTIVE;
    l.assoc->Type = COMM_TYPE_REPLICATION;
    l.assoc->Peer.Family = 2;
    l.assoc->Peer.IpAddress = ip;
    l.dialogue = assoc_alloc_dialogue();
    l.dialogue->Association = assoc_handle_of(l.assoc);
    l.dialogue->Type = COMM_TYPE_REPLICATION;
    l.dialogue->Role = COMM_ROLE_RESPONDER;
    l.dialogue->Peer = l.assoc->Peer;
    // The association and the dialogue name each other by handle, so both must exist before the
    // link is complete in either direction.
    l.assoc->Dialogue = assoc_handle_of(l.dialogue);
    l.handle = l.assoc->Dialogue;
    l.peer = sv[1];
    return l;
}

// Closes both socket ends and frees both blocks. The reset at the end clears assoc, so a second
// call does nothing.
void close_link(Link *l) {
    if (l->assoc) {
        close(l->assoc->Socket);
        close(l->peer);
        assoc_free_dialogue(l->dialogue);
        assoc_free_association(l->assoc);
    }
    *l = Link{};
}

namespace {

// Loops because a stream socket may deliver a frame in pieces. The 10 seconds apply to each wait,
// not to the whole read; a timeout, an error or a closed peer gives false.
bool read_exact(int fd, uint8_t *p, size_t n) {
    while (n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 10000) <= 0)
            return false;
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// High word first: 00000001 00000002 gives 0x100000002.
uint64_t get64(const uint8_t *p) {
    return uint64_t(get32(p)) << 32 | get32(p + 4);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

// Reads one frame: a 4-byte length that does not count itself, then that many bytes with the
// message type at offset 8. A data message keeps only what follows its 12 header bytes, so a
// length of 17 leaves a body of 5; other types keep the header in body.
bool read_frame(int peer, Frame *out) {
    uint8_t len[4];
    if (!read_exact(peer, len, 4))
        return false;
    uint32_t n = get32(len);
    // Below 12 the type word and the header cut would run past the buffer; the upper limit keeps a
    // garbled length from causing a huge allocation.
    if (n < 12 || n > (64u << 20))
        return false;
    std::vector<uint8_t> b(n);
    if (!read_exact(peer, b.data(), n))
        return false;
    out->type = get32(b.data() + 8);
    if (out->type == COMM_MSG_DATA)
        out->body.assign(b.begin() + 12, b.end());
    else
        out->body = b;
    return true;
}

// Looks once without waiting, so it proves something only after the call that might have sent has
// returned. A closed connection also makes poll report the socket, and the result is then false.
bool nothing_sent(int peer) {
    pollfd pf{peer, POLLIN, 0};
    return poll(&pf, 1, 0) == 0;
}

// Returns the address after the association header, as ReplicationRequest holds it. Whoever frees
// the message must subtract COMM_ASSOC_HEADER again, as push_handle_request does.
uint8_t *message(const std::vector<uint8_t> &bytes) {
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + bytes.size());
    if (!bytes.empty())
        memcpy(m + COMM_ASSOC_HEADER, bytes.data(), bytes.size());
    return m + COMM_ASSOC_HEADER;
}

std::vector<uint8_t> be32(uint32_t v) {
    std::vector<uint8_t> b(4);
    put32(b.data(), v);
    return b;
}

// Joins words into a request. For example, be32 of 2, an owner, 0, 9, 0 and 1 makes the 24 bytes
// of a short-form records request for versions 1 to 9.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the pointers under the queue's lock but leaves the requests queued and owned by the
// queue, so they are valid only until something removes them. The cast relies on Links being at
// the start of the request.
std::vector<ReplicationRequest *> queued(int queue) {
    std::vector<ReplicationRequest *> v;
    QueueHead *q = &QueueTable[queue];
    UxLockHolder hold(&q->lock);
    for (UxListEntry *e = q->list.Flink; e != &q->list; e = e->Flink)
        v.push_back(reinterpret_cast<ReplicationRequest *>(e));
    return v;
}

void drain_queues() {
    for (int queue : {QUE_PULL, QUE_PUSH}) {
        void *e = nullptr;
        while (QueRemove(queue, &e) == 0) {
            auto *r = static_cast<ReplicationRequest *>(e);
            // For these two kinds Message is a transport buffer that the request owns; for other
            // kinds it is left alone.
            if ((r->Kind == RPL_KIND_MESSAGE || r->Kind == RPL_KIND_NOTIFICATION) && r->Message)
                comm_free_message(static_cast<uint8_t *>(r->Message) - COMM_ASSOC_HEADER);
            QueFree(RplRequestHeap, r);
        }
        // The inserts set the event, and it may still be set with the queue now empty; left so, it
        // would wake the next test's waiter for nothing.
        UxResetEvent(QueueTable[queue].event);
    }
}

// Runs its body once per process, since the pools, heaps, queue heads and events are global. The
// flag is a plain bool, so the calls must not overlap.
void init_process() {
    static bool done = false;
    if (done)
        return;
    done = true;
    ExcProcessInit();
    ExcThreadInit();
    comm_create_pools();
    for (int queue : {QUE_PULL, QUE_PUSH, QUE_TIMER})
        QueInitHead(&QueueTable[queue]);
    RplRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
    TmmRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
    MscCreateEvent(nullptr, 1, &WinsTermEvt);
    MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
    MscCreateEvent(COMM_HANDOVER_EVENT_NAME, 0, &RplPullSynchWTcpThdEvtHd);
}

// Numbers the generations from 1 in list order and closes the list with the end marker: two
// addresses give three elements, with generations 1, 2 and 0.
std::vector<PartnerRecord> partners(std::initializer_list<uint32_t> ips) {
    std::vector<PartnerRecord> v;
    uint32_t generation = 1;
    for (uint32_t ip : ips) {
        PartnerRecord p{};
        p.Generation = generation++;
        p.Address = WinsAddress{4, ip, 0};
        p.TimeInterval = CNF_NOT_GIVEN;
        p.UpdateCount = CNF_NOT_GIVEN;
        v.push_back(p);
    }
    PartnerRecord end{};
    end.Address.IpAddress = CNF_END_MARKER;
    v.push_back(end);
    return v;
}

} // namespace rpltest

using namespace rpltest;

// ---- The message unit: real opcode and request reading, tagged output --------------------------

uint32_t ParseReplicationOpcode(const uint8_t *message) {
    // Needs 4 readable bytes; push_handle_request checks the length before it calls.
    return get32(message);
}

// Writes "MAP" and the entry count.
uint32_t FormatVersionMap(int short_form, uint32_t opcode, uint8_t *buffer, uint32_t size,
                          const RplMapEntry *entries, uint32_t count,
                          const WinsAddress *initiator) {
    {
        std::lock_guard<std::mutex> g(calls.lock);
        // The entries are copied because the caller's array is on its stack. A null initiator is
        // recorded as ~0u, which sets it apart from the address 0 the push replicator passes.
        calls.maps.push_back(MapCall{short_form, opcode, size,
                                     std::vector<RplMapEntry>(entries, entries + count),
                                     initiator ? initiator->IpAddress : ~0u});
    }
    memcpy(buffer, "MAP", 3);
    buffer[3] = uint8_t(count);
    // A test can set map_length above the buffer size to make push_send_version_map raise an
    // exception instead of replying; no more than the 4 bytes above are written in either case.
    return calls.map_length ? calls.map_length : 4;
}

// The recorded length leaves out the opcode, so a 24-byte request is noted as 20. The type word
// that ends the long form is not read.
void ParseSendEntriesRequest(int short_form, const uint8_t *position, uint32_t length,
                             WinsAddress *owner, uint64_t *max_version, uint64_t *min_version) {
    {
        std::lock_guard<std::mutex> g(calls.lock);
        calls.parsed_requests.push_back({short_form, length});
    }
    *owner = WinsAddress{4, get32(position), 0};
    *max_version = get64(position + 4);
    *min_version = get64(position + 12);
}

// The first record writes "HDR" and the count; each record "R" and the version's low 3 bytes.
uint8_t *FormatSendEntriesRecord(int short_form, uint8_t *position, uint32_t count,
                                 const uint8_t *name, uint32_t name_length, uint32_t group,
                                 uint32_t member_count, const NmsDbAddress *address,
                                 const NmsDbPair *pairs, uint32_t flags, uint64_t version,
                                 int first) {
    {
        std::lock_guard<std::mutex> g(calls.lock);
        // Names and pairs are copied, since push_send_records destroys the pool they live in
        // before it returns.
        RecordCall c{short_form, count,        std::vector<uint8_t>(name, name + name_length),
                     group,      member_count, address ? address->ip : 0,
                     flags,      {},           version,
                     first};
        if (pairs)
            c.pairs.assign(pairs, pairs + member_count);
        calls.records.push_back(c);
    }
    if (first) {
        memcpy(position, "HDR", 3);
        position[3] = uint8_t(count);
        position += 4;
    }
    // After the first record of version 0x010203 the buffer holds H D R, the count, then R 01 02
    // 03, and the result points 8 bytes past the start.
    position[0] = 'R';
    position[1] = uint8_t(version >> 16);
    position[2] = uint8_t(version >> 8);
    position[3] = uint8_t(version);
    return position + 4;
}

void ParseVersionUpdateRequest(const uint8_t *position, uint8_t *name, uint32_t *name_length) {
    *name_length = get32(position);
    // Relies on push_renew_version having checked the length against both the message and the name
    // buffer.
    memcpy(name, position + 4, *name_length);
}

uint32_t FormatVersionUpdateResponse(uint8_t *buffer, uint8_t status) {
    memset(buffer, 0, 3);
    buffer[3] = 7;
    buffer[4] = status;
    return 5;
}

// Keeps each name as raw bytes in call order and answers with the status the test chose.
uint32_t UpdateLocalVersion(const uint8_t *name, uint32_t name_length, uint8_t *status,
                            const WinsAddress *) {
    std::lock_guard<std::mutex> g(calls.lock);
    calls.renewed.emplace_back(name, name + name_length);
    *status = calls.renew_status;
    return 0;
}

// Notes its argument and returns at once, so nothing here takes requests off the pull queue and
// tests can inspect them with queued().
uint32_t PullThread(void *arg) {
    std::lock_guard<std::mutex> g(calls.lock);
    calls.pull_starts.push_back(arg);
    return 0;
}

// ---- What the transport and the configuration call in units these tests do not hold ----------

void name_dispatch_message(const DialogueHandle *, void *datagram, uint32_t) {
    comm_free_message(datagram);
}
uint32_t name_register_unique(DialogueHandle *, const uint8_t *, uint32_t, const WinsAddress *,
                              uint32_t, int, int) {
    return 0;
}
uint32_t name_register_group(DialogueHandle *, const uint8_t *, uint32_t, const WinsMemberList *,
                             int, int, int) {
    return 0;
}
