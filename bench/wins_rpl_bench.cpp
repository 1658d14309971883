// The push replicator and the timer manager of ozk.wins: a send-records answer of 5000 records
// for one owner built and sent on a loopback TCP connection (baseline: the database read of the
// same records alone), a map answer with 100 owners (baseline: one send of a 3216-byte reply),
// a timer insert with 1000 requests queued (baseline: a work-queue insert) and the owner lookup
// of a known address among 100 (baseline: taking the owner map lock and reading the count).
// The message unit is stood in for by formatters that write the records' wire layout.
#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/nmsdb.h"
#include "wins/winsprs.h"
#include "wins/winsrpl.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes the high byte first, as the replication messages need on any host: 5000 becomes 00 00 13
// 88.
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

// ---- The message unit, the renewal and the pull replicator --------------------------------------

uint32_t ParseReplicationOpcode(const uint8_t *message) {
    return get32(message);
}

// Lays out opcode and count, 24 bytes per owner, and a closing zero word, then returns the length.
// With 100 owners that is 8 + 2400 + 4 = 2412 bytes. The caller must provide that much room, as
// the size argument is not looked at.
uint32_t FormatVersionMap(int, uint32_t opcode, uint8_t *buffer, uint32_t,
                          const RplMapEntry *entries, uint32_t count, const WinsAddress *) {
    put32(buffer, opcode);
    put32(buffer + 4, count);
    uint8_t *p = buffer + 8;
    for (uint32_t i = 0; i < count; i++, p += 24) {
        put32(p, entries[i].Address.IpAddress);
        // 64-bit versions go out as two words, high word first; ParseSendEntriesRequest joins them
        // in the same order.
        put32(p + 4, uint32_t(entries[i].Highest >> 32));
        put32(p + 8, uint32_t(entries[i].Highest));
        put32(p + 12, uint32_t(entries[i].StartVersion >> 32));
        put32(p + 16, uint32_t(entries[i].StartVersion));
        put32(p + 20, entries[i].StartTime);
    }
    put32(p, 0);
    return uint32_t(p + 4 - buffer);
}

// The position is just past the opcode, so offset 16 here is offset 20 in the whole message, where
// records_request puts its minimum.
void ParseSendEntriesRequest(int, const uint8_t *position, uint32_t, WinsAddress *owner,
                             uint64_t *max_version, uint64_t *min_version) {
    *owner = WinsAddress{4, get32(position), 0};
    *max_version = uint64_t(get32(position + 4)) << 32 | get32(position + 8);
    *min_version = uint64_t(get32(position + 12)) << 32 | get32(position + 16);
}

// Appends one record and returns where the next one starts, so calls are chained through the
// result. Only the first call writes the opcode 3 and the total count, which must therefore be
// known before any record is formatted.
uint8_t *FormatSendEntriesRecord(int, uint8_t *position, uint32_t count, const uint8_t *name,
                                 uint32_t name_length, uint32_t group, uint32_t,
                                 const NmsDbAddress *address, const NmsDbPair *, uint32_t flags,
                                 uint64_t version, int first) {
    uint8_t *p = position;
    if (first) {
        put32(p, 3);
        put32(p + 4, count);
        p += 8;
    }
    put32(p, name_length);
    memcpy(p + 4, name, name_length);
    uint32_t q = 4 + name_length;
    // The name is always followed by one to four bytes of padding. A 17-byte name gives q = 21 and
    // moves on by 24; a 16-byte name gives q = 20, already a multiple of four, and still moves on
    // by 24.
    p += q + 4 - q % 4;
    put32(p, flags);
    p[4] = uint8_t(group);
    put32(p + 8, uint32_t(version >> 32));
    put32(p + 12, uint32_t(version));
    put32(p + 16, address ? address->ip : 0);
    put32(p + 20, 0xFFFFFFFF);
    put32(p + 24, 0xFFFFFFFF);
    return p + 24;
}

void ParseVersionUpdateRequest(const uint8_t *position, uint8_t *name, uint32_t *name_length) {
    *name_length = get32(position);
    memcpy(name, position + 4, *name_length);
}

uint32_t FormatVersionUpdateResponse(uint8_t *buffer, uint8_t status) {
    // Three zero bytes and the 7 after them form the opcode word, high byte first; the status
    // makes the fifth byte.
    memset(buffer, 0, 3);
    buffer[3] = 7;
    buffer[4] = status;
    return 5;
}

uint32_t UpdateLocalVersion(const uint8_t *, uint32_t, uint8_t *status, const WinsAddress *) {
    *status = 0;
    return 0;
}

// Returns at once, so no pulling competes with the measured work.
uint32_t PullThread(void *) {
    return 0;
}

// The datagram is handed over with the call, so it is freed here although nothing reads it.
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

namespace {

constexpr uint32_t kRecords = 5000;
constexpr uint32_t kOwnerIp = 0x0A010001;

// Process-wide state that the benchmarks share: scratch directory, configuration, pools, queues
// and request heaps. The constructor has to finish before a Loopback is made or a timer request is
// inserted.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/wins_rpl_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        // Set before the initialisation calls and the first use of the database, so that files
        // land in the scratch root.
        setenv("OZK_ROOT", dir.c_str(), 1);
        mkdir((dir + "/wins").c_str(), 0755);
        ExcProcessInit();
        ExcThreadInit();
        cnf_set_defaults(&WinsCnf);
        WinsCnf.LoggingOn = 0;
        WinsCnf.RefreshInterval = 600;
        WinsCnf.RplOnlyWCnfPnrs = 0;
        comm_create_pools();
        for (int queue : {QUE_PULL, QUE_PUSH, QUE_TIMER})
            QueInitHead(&QueueTable[queue]);
        // handle_message takes its requests from this heap, so it must exist before the first
        // message.
        RplRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
        TmmRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
        RplCurrentConfig = &WinsCnf;
    }
    ~Root() { system(("rm -rf '" + dir + "'").c_str()); }
};

// Made on first use: the platform layer's own globals are set up by then.
void setup() {
    // A function-local static is built once, on the first call, and destroyed at normal exit,
    // which removes the directory.
    static Root root;
}

// A database with this server, 99 other owners and 5000 records of owner 1; the push
// replicator's session on the calling thread.
bool made = false;
// Filled once and reused by later benchmarks. The push session belongs to the thread that made the
// first call, so benchmarks that need it must run on that thread.
void database() {
    setup();
    if (made)
        return;
    made = true;
    NameDbInit();
    NmsDbAddress self{4, 0x7F000001, 0};
    uint64_t v = 0;
    uint32_t uid = 1;
    // Id 0 is this server itself, which is why the loop below starts at 1.
    NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, 0, &self, 0, &v, &uid);
    for (uint32_t id = 1; id < NMSDB_MAX_OWNERS; id++) {
        NmsDbAddress a{4, kOwnerIp + id - 1, 0};
        int add = 1;
        uint32_t owner = 0;
        uint64_t start = 10;
        rpl_find_or_add_owner(&a, &add, &owner, RPL_PRECEDENCE_ALWAYS, 0, &start, nullptr, &uid,
                              nullptr);
        NmsDbSetOwnerHighest(id, 100);
    }
    NmsDbAddress address{4, 0x0B000001, 0};
    for (uint32_t i = 0; i < kRecords; i++) {
        char buf[17];
        snprintf(buf, sizeof buf, "HOST%011u", i);
        // 15 characters of text, 0x20 and a zero byte make 17 bytes, and the zero counts in
        // name_length. The formatter pads such a name to 24 bytes with its length word.
        std::vector<uint8_t> n(buf, buf + 15);
        n.push_back(0x20);
        n.push_back(0);
        NameRecord r{}, a{};
        r.name = n.data();
        r.name_length = uint32_t(n.size());
        r.address = &address;
        r.owner = 1;
        r.version = i + 1;
        r.timestamp = 2000000000;
        r.node_type = NMSDB_HNODE;
        r.update_version = r.update_timestamp = 1;
        NameDbInsertUnique(&r, &a);
    }
    // Replaces the 100 set in the loop above, so that owner 1's highest version matches its
    // records, numbered 1 to 5000. The counter then starts at 5001.
    NmsDbSetOwnerHighest(1, kRecords);
    NmsDbSetVersionCounter(kRecords + 1);
    // The session used for the inserts is closed before this thread opens the push session.
    NameDbEndSession();
    NameDbStartSession(NMSDB_KIND_PUSH);
}

// A responder dialogue on one end of a loopback TCP connection; a thread drains the other end
// and counts the frames.
struct Loopback {
    Association *assoc;
    Dialogue *dialogue;
    DialogueHandle handle;
    int far = -1;
    // Written by the drain thread and read by the benchmark thread, hence atomic.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    // Declared after the counters, so they are initialised before the thread can touch them.
    std::thread drain;
    Loopback() {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(l, 1);
        // The bind used port 0, so the kernel chose the port; it is read back here for the
        // connect.
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
        far = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection from the listen backlog, so one thread can connect
        // first and accept afterwards without blocking.
        connect(far, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int near = accept(l, nullptr, nullptr);
        close(l);
        assoc = assoc_alloc_association();
        assoc->Socket = near;
        assoc->PeerMajor = 2;
        assoc->State = COMM_STATE_ACTIVE;
        assoc->Peer.IpAddress = 0x7F000002;
        dialogue = assoc_alloc_dialogue();
        dialogue->Association = assoc_handle_of(assoc);
        dialogue->Role = COMM_ROLE_RESPONDER;
        dialogue->Peer = assoc->Peer;
        handle = assoc_handle_of(dialogue);
        // Started last, when far is valid. Without a reader the socket buffers would fill and a
        // large answer would block the sender.
        drain = std::thread([this] {
            std::vector<uint8_t> b(1 << 20);
            // These live outside the read loop because a length word or a frame can be split
            // between two reads.
            uint64_t got = 0, want = 4;
            uint32_t have = 0;
            uint8_t head[4];
            for (;;) {
                ssize_t n = read(far, b.data(), b.size());
                if (n <= 0)
                    return;
                // Added before the frames of this read are counted, so once wait_frames returns
                // the total includes the awaited frame.
                bytes += uint64_t(n);
                // Count whole frames by their length words.
                for (ssize_t i = 0; i < n;) {
                    // have tells a length word from a body: for a 4-byte body want is again 4, but
                    // have is already 4, so the bytes count as body.
                    if (want == 4 && have < 4) {
                        head[have++] = b[size_t(i++)];
                        if (have == 4) {
                            want = get32(head);
                            got = 0;
                        }
                        continue;
                    }
                    // Takes no more than the frame lacks or the read holds. If a 10-byte body has
                    // 6 bytes in this read, got becomes 6 and the next read supplies 4.
                    uint64_t take = std::min<uint64_t>(want - got, uint64_t(n - i));
                    got += take;
                    i += ssize_t(take);
                    if (got == want) {
                        frames++;
                        want = 4;
                        have = 0;
                    }
                }
            }
        });
    }
    ~Loopback() {
        // The drain thread sits in a blocking read; the shutdown ends that read with 0. Joining
        // first would hang, and closing far first would pull the descriptor from under the thread.
        shutdown(assoc->Socket, SHUT_RDWR);
        drain.join();
        close(far);
        close(assoc->Socket);
    }
    // Runs the push replicator on the calling thread, as if the request had come from the network.
    // Message and request are new each time, because push_handle_request takes them over and
    // nothing is freed here.
    void handle_message(const std::vector<uint8_t> &bytes) {
        uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + bytes.size());
        memcpy(m + COMM_ASSOC_HEADER, bytes.data(), bytes.size());
        auto *r = static_cast<ReplicationRequest *>(
            QueAlloc(RplRequestHeap, sizeof(ReplicationRequest), nullptr));
        r->Kind = RPL_KIND_MESSAGE;
        r->Dialogue = handle;
        // The message pointer is past the association header, whose room stays in front of it in
        // the same buffer.
        r->Message = m + COMM_ASSOC_HEADER;
        r->Length = uint32_t(bytes.size());
        push_handle_request(r);
    }
    // frames counts from construction and is never reset, so callers pass the running total of
    // answers, not 1.
    void wait_frames(uint64_t n) {
        while (frames < n)
            std::this_thread::yield();
    }
};

std::vector<uint8_t> records_request() {
    std::vector<uint8_t> m(28, 0);
    put32(m.data(), 2);
    put32(m.data() + 4, kOwnerIp);
    put32(m.data() + 20, 1); // minimum 1, maximum 0: every record
    return m;
}

void BM_SendRecords5000(benchmark::State &state) {
    database();
    Loopback l;
    std::vector<uint8_t> request = records_request();
    uint64_t sent = 0;
    for (auto _ : state) {
        l.handle_message(request);
        // Each iteration ends when the whole answer has been drained, so the time covers reading,
        // formatting, sending and receipt.
        l.wait_frames(++sent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    state.counters["bytes_per_answer"] = double(l.bytes) / double(sent ? sent : 1);
}
BENCHMARK(BM_SendRecords5000)->Unit(benchmark::kMillisecond);

void BM_ReadRecords5000Baseline(benchmark::State &state) {
    database();
    NameDbSession *s = NameDbCurrentSession();
    NmsDbAddress owner{4, kOwnerIp, 0};
    for (auto _ : state) {
        NameDbOpenTables(NMSDB_KIND_PUSH);
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        NameDbGetRecords(NMSDB_KIND_PUSH, 0, 1, 0, 0, true, false, nullptr, &owner, false, &records,
                         &size, &count);
        NameDbCloseTables();
        benchmark::DoNotOptimize(count);
        // The records live in the session's heap. Destroying it frees them all, and the handle is
        // cleared so that the next read does not use a dead heap.
        UxHeapDestroy(s->heap);
        s->heap = 0;
    }
}
BENCHMARK(BM_ReadRecords5000Baseline)->Unit(benchmark::kMillisecond);

void BM_MapOf100Owners(benchmark::State &state) {
    database();
    Loopback l;
    // Four zero bytes are opcode 0, the request for the owner map.
    std::vector<uint8_t> request(4, 0);
    uint64_t sent = 0;
    for (auto _ : state) {
        l.handle_message(request);
        l.wait_frames(++sent);
    }
    state.counters["bytes_per_answer"] = double(l.bytes) / double(sent ? sent : 1);
}
BENCHMARK(BM_MapOf100Owners)->Unit(benchmark::kMicrosecond);

void BM_Send3216BytesBaseline(benchmark::State &state) {
    setup();
    Loopback l;
    // The send room in front of the payload is part of the buffer, and comm_send_reply gets a
    // pointer past it, so headers can be put in place without a copy.
    std::vector<uint8_t> buffer(MSGBUF_SEND_ROOM + RPL_MAP_BUFFER, 1);
    uint64_t sent = 0;
    for (auto _ : state) {
        comm_send_reply(&l.handle, buffer.data() + MSGBUF_SEND_ROOM, RPL_MAP_BUFFER);
        l.wait_frames(++sent);
    }
}
BENCHMARK(BM_Send3216BytesBaseline)->Unit(benchmark::kMicrosecond);

void BM_TimerInsertWith1000Queued(benchmark::State &state) {
    setup();
    static QueueHead client;
    QueInitHead(&client);
    // These carry the times 1000000 to 1000999 and the id 2; the measured request has the later
    // time 2000000 and id 1, so it belongs behind all of them.
    for (uint32_t i = 0; i < 1000; i++)
        tmm_insert_request(nullptr, 2, TMM_SET_TIMER, 1000000 + i, 600, &client, nullptr, nullptr);
    TimerRequest *r =
        tmm_insert_request(nullptr, 1, TMM_SET_TIMER, 2000000, 600, &client, nullptr, nullptr);
    for (auto _ : state) {
        {
            // The inner scope drops the queue lock before tmm_insert_request is called.
            UxLockHolder hold(&QueueTable[QUE_TIMER].lock);
            UxRemoveEntryList(&r->Links);
        }
        // Passing r reuses the unlinked request, so the loop does not allocate a new one each
        // time.
        tmm_insert_request(r, 1, TMM_SET_TIMER, 2000000, 600, &client, nullptr, nullptr);
    }
    // Both groups leave the queue by id, so another run of this function starts without the old
    // requests.
    tmm_cancel_requests(1);
    tmm_cancel_requests(2);
}
BENCHMARK(BM_TimerInsertWith1000Queued);

void BM_QueueInsertBaseline(benchmark::State &state) {
    setup();
    static QueueHead q;
    QueInitHead(&q);
    UxListEntry e;
    for (auto _ : state) {
        QueInsert(&e, 0, &q);
        UxLockHolder hold(&q.lock);
        // The entry is on the stack and must be off the static queue before the function returns;
        // removing it also keeps the queue empty for each insert.
        UxRemoveEntryList(&e);
    }
    UxResetEvent(q.event);
}
BENCHMARK(BM_QueueInsertBaseline);

void BM_OwnerLookupAmong100(benchmark::State &state) {
    database();
    NmsDbAddress a{4, kOwnerIp + 98, 0}; // the last owner: the whole map walked
    for (auto _ : state) {
        // Set again each time because it is passed by address; 0 asks for a lookup that adds
        // nothing.
        int add = 0;
        uint32_t id = 0;
        benchmark::DoNotOptimize(rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_NEVER, 0,
                                                       nullptr, nullptr, nullptr, nullptr));
    }
}
BENCHMARK(BM_OwnerLookupAmong100);

void BM_OwnerMapLockBaseline(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        UxLockHolder map(NmsDbOwnerMapLock());
        benchmark::DoNotOptimize(NmsDbGetOwnerCount());
    }
}
BENCHMARK(BM_OwnerMapLockBaseline);

} // namespace
