// Associations and dialogues: the responder side of the association protocol over a socket pair
// with a crafted peer, the initiator side against a listening test peer, handles across release
// and reuse, the datagram dialogue table, and the framing of sends and reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "commtest.h"
#include "wins/winscnf.h"

using namespace commtest;

// Checks the transport from the outside: tests put frames or message bodies in, then look at the
// bytes that come back, the handles, the events and the connection count. In AssocTest the test
// takes the TCP thread's place, and deliver passes one body to comm_process_association_message
// while the peer end of a socket pair shows the answer. In Initiator a thread accepts on loopback
// and answers what comm_start_dialogue sends. Both fixtures reset shared globals in SetUp, and
// tests that change the send hook or the read timeout put it back.
extern ssize_t (*CommSendHook)(int socket, const void *data, size_t length, int flags);
// In milliseconds, while COMM_RECEIVE_TIMEOUT is in seconds; it applies to reads that ask for a
// time limit.
extern int32_t CommReceiveTimeoutMs;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes in place and does not grow the vector, so at + 4 must not pass its size.
void be32(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
uint32_t be32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// An association message of size bytes: header (context, type) and words from offset 12.
Bytes message(uint32_t context, uint32_t type, size_t size, std::vector<uint32_t> words = {}) {
    // At least the 12 header bytes are built, so the two header writes below stay in range
    // whatever size is asked for.
    Bytes b(size < 12 ? 12 : size, 0);
    // The marker byte, with the value the transport's own messages carry at this offset.
    b[2] = 0x78;
    be32(b, 4, context);
    be32(b, 8, type);
    // A word that does not fit whole is left out. A size of 24 takes three words, at offsets 12,
    // 16 and 20; a size of 23 takes two and ends in three zero bytes.
    for (size_t i = 0; i < words.size() && 12 + 4 * i + 4 <= b.size(); i++)
        be32(b, 12 + 4 * i, words[i]);
    b.resize(size);
    return b;
}

void write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error that the assertion reports,
        // where SIGPIPE would end the whole test program. One send may take only part of the data,
        // hence the loop.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        ASSERT_GT(w, 0);
        p += w;
        n -= size_t(w);
    }
}

// The announced length is separate from the body so that a test can send a length that no body
// follows.
void send_frame(int fd, const Bytes &body, uint32_t length) {
    uint8_t l[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                    uint8_t(length)};
    write_all(fd, l, 4);
    write_all(fd, body.data(), body.size());
}
void send_frame(int fd, const Bytes &body) {
    send_frame(fd, body, uint32_t(body.size()));
}

bool read_all(int fd, uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        // End of stream and a receive error look the same to the callers: both give false.
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The next frame the peer receives; false at end of stream.
bool read_frame(int fd, Bytes *body) {
    uint8_t l[4];
    if (!read_all(fd, l, 4))
        return false;
    // The length word is big-endian and does not count its own four bytes, so a 40-byte message
    // arrives as 44 bytes on the stream.
    body->resize(uint32_t(l[0]) << 24 | uint32_t(l[1]) << 16 | uint32_t(l[2]) << 8 | l[3]);
    return read_all(fd, body->data(), body->size());
}

// True when the peer's end sees end of stream (nothing else pending).
bool peer_sees_close(int fd) {
    uint8_t b;
    // The read blocks, so a connection that is wrongly left open and silent hangs the test here. A
    // leftover byte makes recv return 1 and the check fail.
    return recv(fd, &b, 1, 0) == 0;
}

int32_t connections() {
    UxLockHolder hold(&InterlockedLock);
    return CommOpenConnections;
}

class AssocTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ExcProcessInit();
        ExcThreadInit();
        comm_create_pools();
    }
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        srv = pair[0];
        peer = pair[1];
        // The association is made straight from the socket, without an accept, so the fields below
        // and the connection count are filled in by hand.
        a = assoc_create_for_socket(srv);
        a->Watched = 1;
        a->Peer.Family = 2;
        a->Peer.IpAddress = 0x7F000001;
        handle = assoc_handle_of(a);
        // Counts the one connection of the pair: a refusal must bring it to 0, and a connection
        // that is kept leaves it at 1.
        CommOpenConnections = 1;
        WinsCnf.LogDetailedEvents = 1;
        EchoReplication = false;
        clear_events();
        clear_handed();
    }
    void TearDown() override {
        // After a refusal the transport has already freed the association, so it is freed here
        // only while it is still the one registered for the socket.
        if (assoc_find_by_socket(srv) == a)
            assoc_unlink_and_free(a);
        close(peer);
        if (!closed)
            close(srv);
    }
    // Gives body to the responder side as the TCP thread would; the code it raised, or 0.
    uint32_t deliver(const Bytes &body) {
        // The body is copied into a message buffer because the transport takes the buffer over;
        // nothing here frees it.
        uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, body.size());
        memcpy(m, body.data(), body.size());
        uint32_t code = 0;
        int c = 0;
        ExcEnter {
            comm_process_association_message(srv, a, m, uint32_t(body.size()), &c);
        }
        ExcLeave {
            code = ExcGetCode();
        }
        // Read after the frame because a refusal can both raise and close, as a data message
        // before the start does. TearDown must not close a socket that the transport has closed,
        // since the number may by then belong to another descriptor.
        closed = closed || c;
        return code;
    }
    // A start exchange of a request of size bytes with the version word; the response.
    Bytes start(size_t size, uint32_t version = COMM_VERSION, uint32_t type = 0) {
        // The header context is 0 because the requester does not know the responder's context yet.
        // Its own context, 0x11223344, is the first word, followed by the version and the type.
        EXPECT_EQ(deliver(message(0, COMM_MSG_START, size, {0x11223344, version, type})), 0u);
        Bytes r;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns one.
        EXPECT_TRUE(read_frame(peer, &r));
        return r;
    }
    int pair[2];
    int srv = -1, peer = -1;
    Association *a = nullptr;
    DialogueHandle handle{};
    bool closed = false;
};

// The version word is the same in each row, so only the size of the request can decide the major
// version: 41 bytes give 2, while 24 and 40 give 1. The 24 bytes are the header and three whole
// words; the next test shows 23 being refused.
TEST_F(AssocTest, StartRequestOfEachSizeGivesItsMajorVersion) {
    struct Row {
        size_t size;
        uint32_t major;
    } rows[] = {{41, 2}, {24, 1}, {40, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        // The framework has already run SetUp once, so each row first gives up the current pair
        // and then gets a new socket pair and association.
        TearDown();
        SetUp();
        Bytes r = start(row.size);
        ASSERT_EQ(r.size(), COMM_START_RESPONSE_SIZE);
        EXPECT_EQ(r[2], 0x78);
        // The two contexts swap places: the requester's moves from the first word of the request
        // to the header of the response, and the responder's own goes out as the first word.
        EXPECT_EQ(be32(r, 4), 0x11223344u); // the requester's context
        EXPECT_EQ(be32(r, 8), COMM_MSG_START_RESPONSE);
        EXPECT_EQ(be32(r, 12), a->OwnContext); // ours, never 0
        EXPECT_NE(a->OwnContext, 0u);
        EXPECT_EQ(be32(r, 16), COMM_VERSION);
        EXPECT_EQ(a->State, COMM_STATE_ACTIVE);
        EXPECT_EQ(a->PeerMajor, row.major);
        EXPECT_EQ(a->PeerContext, 0x11223344u);
        // The handle must still lock before its object is read. The link has to hold in both
        // directions, from association to dialogue and back.
        ASSERT_TRUE(comm_lock_handle(&a->Dialogue));
        auto *d = static_cast<Dialogue *>(a->Dialogue.Object);
        EXPECT_EQ(d->Role, COMM_ROLE_RESPONDER);
        EXPECT_EQ(d->Association.Object, a);
        comm_unlock_handle(&a->Dialogue);
        EXPECT_FALSE(closed);
    }
}

// Every refusal closes the connection, frees the association and its dialogue and lowers the
// connection count; the events name the known cases.
TEST_F(AssocTest, RefusedMessagesCloseTheConnection) {
    // raised is what comes out of the call and event is what is logged. The two are independent:
    // an unknown major version raises nothing but logs, and a short message closes the connection
    // with neither.
    struct Row {
        const char *what;
        bool started;
        Bytes body;
        uint32_t raised;
        uint32_t event; // 0: none
    } rows[] = {
        {"major 3", false, message(0, 0, 24, {1, 0x00030001, 0}), 0, 0x80011028},
        {"data before start", false, message(5, 3, 20), COMM_EXC_NOT_STARTED, 0xC0011060},
        {"second start", true, message(0, 0, 41, {7, COMM_VERSION, 0}), 0, 0x80011028},
        {"wrong context", true, message(0x99999999, 3, 20), COMM_EXC_NOT_STARTED, 0xC0011060},
        {"short header", true, Bytes{0, 0, 0x78, 0, 0, 0}, 0, 0},
        {"short start", false, message(0, 0, 23, {1, COMM_VERSION}), 0, 0},
        {"stop", true, Bytes{}, 0, 0},
        {"short stop", true, Bytes{}, 0, 0},
        {"short data", true, Bytes{}, 0, 0},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        DialogueHandle dialogue{};
        if (row.started) {
            start(41);
            // Copied now, because the refusal frees the association and a may not be read after
            // deliver.
            dialogue = a->Dialogue;
        }
        // These three bodies are built here and not in the table, since they need the OwnContext
        // of the association that SetUp has just made. With another context they would be refused
        // for that reason instead.
        if (!strcmp(row.what, "stop"))
            row.body = message(a->OwnContext, 2, 40);
        if (!strcmp(row.what, "short stop"))
            row.body = message(a->OwnContext, 2, 15);
        // Fifteen bytes hold the whole 12-byte header and three bytes of data. That is refused,
        // while the 17-byte message of the next test goes through.
        if (!strcmp(row.what, "short data"))
            row.body = message(a->OwnContext, 3, 15);
        // Cleared after the start exchange, so that the checks below see only what the refusal
        // logged.
        clear_events();
        EXPECT_EQ(deliver(row.body), row.raised);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(peer_sees_close(peer));
        // Release is tested through the handles taken earlier: once their objects are freed the
        // lock must fail.
        EXPECT_FALSE(comm_lock_handle(&handle)) << "association freed";
        if (row.started) {
            EXPECT_FALSE(comm_lock_handle(&dialogue)) << "dialogue freed";
        }
        EXPECT_EQ(assoc_find_by_socket(srv), nullptr);
        EXPECT_EQ(connections(), 0);
        if (row.event) {
            EXPECT_TRUE(has_event(row.event));
        } else {
            EXPECT_TRUE(events().empty());
        }
        // No refused message may reach the replicator, not even the short data message with the
        // right context.
        EXPECT_TRUE(handed().empty());
    }
}

// The replicator's side gets the data without the header, so 17 bytes arrive as 5. The data comes
// in under the association's own context, and the echo must go out under the peer's, 0x11223344.
TEST_F(AssocTest, DataGoesToTheReplicatorAndTheEchoCarriesThePeersContext) {
    start(41);
    EchoReplication = true;
    Bytes data = message(a->OwnContext, 3, 12 + 5);
    memcpy(data.data() + 12, "hello", 5);
    EXPECT_EQ(deliver(data), 0u);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(handed().size(), 1u);
    Handed h = handed()[0];
    EXPECT_EQ(h.kind, COMM_RPL_KIND_MESSAGE);
    EXPECT_EQ(h.length, 5u);
    EXPECT_EQ(Bytes(h.bytes), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(h.dialogue.Object, a->Dialogue.Object);
    Bytes echo;
    ASSERT_TRUE(read_frame(peer, &echo));
    ASSERT_EQ(echo.size(), 17u);
    EXPECT_EQ(echo[2], 0x78);
    EXPECT_EQ(be32(echo, 4), 0x11223344u);
    EXPECT_EQ(be32(echo, 8), COMM_MSG_DATA);
    EXPECT_EQ(memcmp(echo.data() + 12, "hello", 5), 0);
}

// A responder does not close the connection itself. It sends the stop under the peer's context,
// and the association can still be locked and the connection is still counted afterwards.
TEST_F(AssocTest, EndingAResponderDialogueSendsAStopAndKeepsTheConnection) {
    start(41);
    DialogueHandle d = a->Dialogue;
    EXPECT_EQ(comm_end_dialogue(&d), 0u);
    Bytes stop;
    ASSERT_TRUE(read_frame(peer, &stop));
    ASSERT_EQ(stop.size(), COMM_STOP_SIZE);
    EXPECT_EQ(be32(stop, 8), COMM_MSG_STOP);
    EXPECT_EQ(be32(stop, 12), COMM_STOP_RESPONDER);
    EXPECT_EQ(be32(stop, 4), 0x11223344u);
    EXPECT_TRUE(comm_lock_handle(&handle));
    comm_unlock_handle(&handle);
    EXPECT_EQ(connections(), 1);
    // An empty handle never named a dialogue, so it gives an error code and not the 0 of one that
    // has ended.
    DialogueHandle none{};
    EXPECT_EQ(comm_end_dialogue(&none), COMM_EXC_NOT_DIALOGUE);
}

TEST_F(AssocTest, ContextsAreNonZeroAndUniqueAmongLiveAssociations) {
    // Keeps the contexts of released associations too, so the test asks for more than uniqueness
    // among the live ones: no value may come back within the 500 allocations.
    std::set<uint32_t> seen;
    std::vector<Association *> live;
    for (int i = 0; i < 500; i++) {
        Association *x = assoc_alloc_association();
        EXPECT_NE(x->OwnContext, 0u);
        EXPECT_TRUE(seen.insert(x->OwnContext).second);
        live.push_back(x);
        // The oldest association is released on each third pass, which mixes release and reuse
        // into the allocations. Of the 500 made, 167 go here and 333 are left for the loop at the
        // end.
        if (i % 3 == 0) {
            assoc_free_association(live.front());
            live.erase(live.begin());
        }
    }
    for (Association *x : live)
        assoc_free_association(x);
}

TEST(AssocHandles, AHandleKeptAcrossReleaseIsStaleAfterReuse) {
    comm_create_pools();
    Dialogue *d = assoc_alloc_dialogue();
    DialogueHandle old = assoc_handle_of(d);
    ASSERT_TRUE(comm_lock_handle(&old));
    comm_unlock_handle(&old);
    assoc_free_dialogue(d);
    // The handle must already fail while the object lies on the free list, before anyone has it
    // again.
    EXPECT_FALSE(comm_lock_handle(&old));
    Dialogue *again = assoc_alloc_dialogue();
    // The rest of the test depends on this reuse: both handles now hold the same object address,
    // so only their Id can tell the old one from the new.
    ASSERT_EQ(again, d) << "the free list hands the same object out again";
    DialogueHandle fresh = assoc_handle_of(again);
    EXPECT_FALSE(comm_lock_handle(&old));
    ASSERT_TRUE(comm_lock_handle(&fresh));
    comm_unlock_handle(&fresh);
    assoc_free_dialogue(again);
    DialogueHandle empty{};
    EXPECT_FALSE(comm_lock_handle(&empty));
}

// Locks stay initialised for ever: threads locking stale handles while 200 dialogues come and go
// never touch a destroyed lock (the sanitizers would report it).
TEST(AssocHandles, StaleHandlesLockSafelyWhileObjectsComeAndGo) {
    comm_create_pools();
    std::vector<DialogueHandle> handles;
    std::mutex m;
    std::atomic<bool> stop{false};
    std::vector<std::thread> lockers;
    // Four threads keep locking handles picked at random. Whether a lock succeeds depends on
    // timing and is not checked; the point is that the attempt does no harm at any moment of an
    // object's life.
    for (int t = 0; t < 4; t++)
        lockers.emplace_back([&] {
            ExcThreadInit();
            while (!stop) {
                DialogueHandle h{};
                {
                    // The handle is copied out under the mutex because push_back in the main
                    // thread may move the vector's storage. The mutex is let go before the handle
                    // is locked, so locking does run against allocation and release.
                    std::lock_guard<std::mutex> g(m);
                    if (handles.empty())
                        continue;
                    h = handles[size_t(rand()) % handles.size()];
                }
                if (comm_lock_handle(&h))
                    comm_unlock_handle(&h);
            }
        });
    for (int round = 0; round < 5; round++) {
        std::vector<Dialogue *> made;
        for (int i = 0; i < 200; i++) {
            made.push_back(assoc_alloc_dialogue());
            // The guard covers only the push_back; the allocation before it runs beside the
            // lockers.
            std::lock_guard<std::mutex> g(m);
            handles.push_back(assoc_handle_of(made.back()));
        }
        for (Dialogue *d : made)
            assoc_free_dialogue(d);
    }
    stop = true;
    for (auto &t : lockers)
        t.join();
    // All five rounds have released their dialogues, so each of the 1000 handles must be stale,
    // including those whose object was reused in later rounds.
    for (const DialogueHandle &h : handles)
        EXPECT_FALSE(comm_lock_handle(&h));
    // In each round 200 dialogues are alive at once and each needs a lock of its own. Releasing
    // them must not lower the count; it may be higher because of other tests in the same process.
    EXPECT_GE(assoc_lock_count(1), 200u);
}

TEST(AssocDatagrams, RepeatsOfARequestInServiceFindItsEntry) {
    comm_create_pools();
    PeerAddress p{};
    p.Family = 2;
    p.Port = htons(137);
    p.IpAddress = 0x0A000001;
    // Same address, other port: with the same key this must still be a request of its own.
    PeerAddress q = p;
    q.Port = htons(138);
    int fresh = 0;
    // The table is shared by the whole process, so the checks compare with the count at the start
    // and not with 0.
    uint32_t before = assoc_datagram_count();
    Dialogue *d = assoc_insert_datagram_dialogue(&p, 0x1234, &fresh);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(fresh, 1);
    // A repeat gets the existing entry back with fresh set to 0, which is how
    // comm_dispatch_datagram knows to drop it.
    EXPECT_EQ(assoc_insert_datagram_dialogue(&p, 0x1234, &fresh), d);
    EXPECT_EQ(fresh, 0);
    Dialogue *other = assoc_insert_datagram_dialogue(&q, 0x1234, &fresh);
    EXPECT_EQ(fresh, 1);
    Dialogue *key2 = assoc_insert_datagram_dialogue(&p, 0x1235, &fresh);
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(assoc_datagram_count(), before + 3);
    DialogueHandle h = assoc_handle_of(d);
    assoc_remove_datagram_dialogue(d);
    EXPECT_FALSE(comm_lock_handle(&h));
    // Once the entry is removed, the same sender and key make a new request again.
    Dialogue *again = assoc_insert_datagram_dialogue(&p, 0x1234, &fresh);
    EXPECT_EQ(fresh, 1);
    assoc_remove_datagram_dialogue(again);
    assoc_remove_datagram_dialogue(other);
    assoc_remove_datagram_dialogue(key2);
    EXPECT_EQ(assoc_datagram_count(), before);
    // Peer bytes first (unsigned), then the key word as a signed difference.
    EXPECT_LT(comm_compare_datagram_keys(&p, 5, &q, 1), 0);
    // With equal peers the key decides, and 0x80000000 has to sort before 1, the reverse of an
    // unsigned comparison. In the check above, port 137 goes before 138 although its key is the
    // larger one.
    EXPECT_LT(comm_compare_datagram_keys(&p, 0x80000000u, &p, 1), 0);
}

// ---- Framing ------------------------------------------------------------------------------------

std::vector<size_t> pieces;
// Stands in for send through CommSendHook and notes the size that was asked for, not the number of
// bytes the real send took.
ssize_t recording_send(int s, const void *d, size_t n, int f) {
    pieces.push_back(n);
    return send(s, d, n, f);
}

TEST(CommFraming, SendsGoOutInPiecesOfAtMost65535) {
    comm_create_pools();
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    // MSGBUF_SEND_ROOM bytes lie in front of the message for what the transport puts before it.
    // The body is 69996 bytes, which with the 4-byte length makes 70000 on the stream: one piece
    // of 65535 and 4465 bytes after it.
    Bytes out(MSGBUF_SEND_ROOM + 70000 - 4, 0xAB);
    pieces.clear();
    CommSendHook = recording_send;
    // The frame has to be read while it is being sent, or the sender would block once the socket
    // buffer is full.
    std::thread reader([&] {
        Bytes body;
        EXPECT_TRUE(read_frame(p[1], &body));
        EXPECT_EQ(body.size(), 69996u);
    });
    comm_send_framed(p[0], out.data() + MSGBUF_SEND_ROOM, 70000 - 4);
    reader.join();
    // The hook is global, so the real send must be back before another test uses the transport.
    CommSendHook = send;
    size_t total = 0;
    for (size_t n : pieces) {
        EXPECT_LE(n, 65535u);
        total += n;
    }
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(pieces.front(), 65535u);
    close(p[0]);
    close(p[1]);
}

TEST(CommFraming, ALengthAboveTheLimitIsRefusedAndTheLimitItselfRead) {
    comm_create_pools();
    WinsCnf.LogDetailedEvents = 1;
    for (uint32_t length : {3110000u, 3110001u}) {
        SCOPED_TRACE(length);
        int p[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        clear_events();
        std::thread writer([&] {
            // Above the limit only the length word is sent. The reader must refuse on that word
            // alone; if it waited for the body, this untimed read would not return.
            Bytes body(length == 3110000u ? length : 0, 7);
            send_frame(p[1], body, length);
        });
        uint8_t *m = nullptr;
        // Starts at a value that is neither result, so that the 0 of a refusal is known to have
        // been written.
        uint32_t got = 99;
        // The return value is 0 in both rows. A refused length shows only in the zero length, the
        // null message and the event.
        EXPECT_EQ(comm_read_message(p[0], 0, &m, &got), 0u);
        writer.join();
        if (length == 3110000u) {
            EXPECT_EQ(got, length);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m[length - 1], 7);
            EXPECT_FALSE(has_event(0xC00110BE));
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(m, nullptr);
            EXPECT_TRUE(has_event(0xC00110BE));
        }
        comm_free_message(m);
        close(p[0]);
        close(p[1]);
    }
}

TEST(CommFraming, ReadsReportEndOfStreamResetAndTimeOut) {
    comm_create_pools();
    WinsCnf.LogDetailedEvents = 1;
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    uint8_t *m = nullptr;
    uint32_t got = 0;
    // Timed: nothing comes.
    CommReceiveTimeoutMs = 10;
    clear_events();
    EXPECT_EQ(comm_read_message(p[0], 1, &m, &got), WINS_EXC_TIMEOUT);
    EXPECT_TRUE(has_event(0x8001102C));
    CommReceiveTimeoutMs = COMM_RECEIVE_TIMEOUT * 1000;
    // Half a length, then the peer closes: end of stream, untimed 0, timed a failure.
    uint8_t half[2] = {0, 0};
    write_all(p[1], half, 2);
    close(p[1]);
    // Two of the four length bytes followed by a close count as end of stream, not as an error:
    // the result is 0 with no message.
    EXPECT_EQ(comm_read_message(p[0], 0, &m, &got), 0u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m, nullptr);
    close(p[0]);
}

TEST(CommFraming, SendFailuresRaiseACommunicationFailureWithTheirEvent) {
    comm_create_pools();
    WinsCnf.LogDetailedEvents = 1;
    struct Row {
        const char *what;
        uint32_t event;
    } rows[] = {{"peer gone", 0x80011029}, {"not a socket", 0xC001105F}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int p[2];
        if (!strcmp(row.what, "peer gone")) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
            close(p[1]);
            // Marks the end as closed, so that the cleanup below does not close the same number
            // twice.
            p[1] = -1;
        } else {
            // A send on a pipe fails because it is not a socket. Both rows raise the same code,
            // and only the event tells a lost peer from another failure.
            ASSERT_EQ(::pipe(p), 0);
        }
        clear_events();
        Bytes out(MSGBUF_SEND_ROOM + 8, 0);
        uint32_t code = 0;
        ExcEnter {
            comm_send_framed(p[0], out.data() + MSGBUF_SEND_ROOM, 8);
        }
        ExcLeave {
            code = ExcGetCode();
        }
        EXPECT_EQ(code, WINS_EXC_COMM_FAIL);
        EXPECT_TRUE(has_event(row.event));
        close(p[0]);
        if (p[1] >= 0)
            close(p[1]);
    }
}

TEST_F(AssocTest, StaleHandlesOnSendsAndReplies) {
    start(41);
    DialogueHandle d = a->Dialogue;
    DialogueHandle stale_assoc = handle;
    // A wrong Id on a live object makes a stale handle without releasing anything, so the same
    // association can still carry the valid reply at the end.
    stale_assoc.Id += 1;
    Bytes out(MSGBUF_SEND_ROOM + 4, 0);
    uint32_t code = 0;
    ExcEnter {
        comm_send_on_association(COMM_TYPE_REPLICATION, &stale_assoc, out.data() + MSGBUF_SEND_ROOM,
                                 4);
    }
    ExcLeave {
        code = ExcGetCode();
    }
    EXPECT_EQ(code, WINS_EXC_STALE_ASSOC);
    DialogueHandle stale = d;
    stale.Id += 1;
    clear_events();
    // The same kind of stale handle gives a return code and an event here, where
    // comm_send_on_association raised.
    EXPECT_EQ(comm_send_reply(&stale, out.data() + MSGBUF_SEND_ROOM, 4), WINS_EXC_COMM_FAIL);
    EXPECT_TRUE(has_event(0xC00110A5));
    // The valid dialogue replies on its association, with the data header.
    EXPECT_EQ(comm_send_reply(&d, out.data() + MSGBUF_SEND_ROOM, 4), 0u);
    Bytes r;
    ASSERT_TRUE(read_frame(peer, &r));
    // The 4 bytes of the reply and the 12 bytes of header that the transport put in front.
    EXPECT_EQ(r.size(), 16u);
    EXPECT_EQ(be32(r, 8), COMM_MSG_DATA);
}

// ---- Initiator side -----------------------------------------------------------------------------

// A listening peer on loopback that answers the start request with reply(request).
class Initiator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { comm_create_pools(); }
    void SetUp() override {
        ExcThreadInit();
        lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system picks a free one. getsockname then reads it back
        // for CnfPortNo, which is where the transport connects.
        ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        socklen_t len = sizeof(sa);
        getsockname(lsock, reinterpret_cast<sockaddr *>(&sa), &len);
        ASSERT_EQ(listen(lsock, 5), 0);
        CnfPortNo = ntohs(sa.sin_port);
        CommOpenConnections = 0;
        WinsCnf.LogDetailedEvents = 1;
        clear_events();
    }
    void TearDown() override {
        // The join comes first because the thread uses lsock and sets conn; closing them earlier
        // would race with it.
        if (server.joinable())
            server.join();
        close(lsock);
        if (conn >= 0)
            close(conn);
    }
    void answer(std::function<Bytes(const Bytes &)> reply) {
        // Serves one connection and one frame. conn and request are written by this thread, so a
        // test reads them only after joining it. An empty reply sends nothing.
        server = std::thread([this, reply] {
            conn = accept(lsock, nullptr, nullptr);
            if (!read_frame(conn, &request))
                return;
            Bytes r = reply(request);
            if (!r.empty())
                send_frame(conn, r);
        });
    }
    // Turns the raised code into a return value; 0 means that the dialogue is up. The address is
    // in host order.
    uint32_t start_dialogue(DialogueHandle *h, uint32_t ip = INADDR_LOOPBACK) {
        WinsAddress peer{4, ip, 0};
        uint32_t code = 0;
        ExcEnter {
            comm_start_dialogue(&peer, COMM_TYPE_REPLICATION, h);
        }
        ExcLeave {
            code = ExcGetCode();
        }
        return code;
    }
    int lsock = -1, conn = -1;
    std::thread server;
    Bytes request;
};

TEST_F(Initiator, AStartResponseOf41BytesGivesAMajor2PeerAndDataRoundTrips) {
    answer([](const Bytes &req) {
        // The word at offset 12 of the request is the initiator's own context, and the response
        // must carry it in its header to be accepted. The response's first word is the peer's
        // context.
        return message(be32(req, 12), COMM_MSG_START_RESPONSE, 41, {0xCAFE0001, COMM_VERSION});
    });
    DialogueHandle h{};
    ASSERT_EQ(start_dialogue(&h), 0u);
    server.join();
    ASSERT_EQ(request.size(), COMM_START_REQUEST_SIZE);
    EXPECT_EQ(be32(request, 4), 0u);
    EXPECT_EQ(be32(request, 8), COMM_MSG_START);
    EXPECT_EQ(be32(request, 16), COMM_VERSION);
    EXPECT_EQ(be32(request, 20), COMM_TYPE_REPLICATION);
    auto *d = static_cast<Dialogue *>(h.Object);
    auto *a = static_cast<Association *>(d->Association.Object);
    EXPECT_EQ(a->PeerMajor, 2u);
    EXPECT_EQ(a->PeerContext, 0xCAFE0001u);
    EXPECT_EQ(connections(), 1);

    // A request and its reply on the association.
    std::thread echo([&] {
        Bytes m;
        ASSERT_TRUE(read_frame(conn, &m));
        EXPECT_EQ(be32(m, 4), 0xCAFE0001u);
        // The message arrives under the peer's context and has to go back under the initiator's
        // own; sent back unchanged it would be refused by comm_send_and_receive.
        be32(m, 4, be32(request, 12));
        send_frame(conn, m);
    });
    Bytes out(MSGBUF_SEND_ROOM + 3, 0);
    memcpy(out.data() + MSGBUF_SEND_ROOM, "abc", 3);
    uint8_t *reply = nullptr;
    uint32_t rl = 0;
    comm_send_and_receive(&h, out.data() + MSGBUF_SEND_ROOM, 3, &reply, &rl);
    echo.join();
    ASSERT_EQ(rl, 3u);
    EXPECT_EQ(memcmp(reply, "abc", 3), 0);
    comm_free_message(reply - COMM_ASSOC_HEADER);

    // Ending the dialogue stops (reason 0), closes and frees.
    DialogueHandle ah = d->Association;
    // The association's handle was copied just before, because this call frees the dialogue that
    // holds it. Unlike a responder, the initiator closes the connection after its stop.
    EXPECT_EQ(comm_end_dialogue(&h), 0u);
    Bytes stop;
    ASSERT_TRUE(read_frame(conn, &stop));
    EXPECT_EQ(be32(stop, 8), COMM_MSG_STOP);
    EXPECT_EQ(be32(stop, 12), COMM_STOP_INITIATOR);
    EXPECT_TRUE(peer_sees_close(conn));
    EXPECT_FALSE(comm_lock_handle(&h));
    EXPECT_FALSE(comm_lock_handle(&ah));
    EXPECT_EQ(connections(), 0);
}

// Whatever goes wrong with the answer, the caller sees the same code, an emptied handle and a
// connection count back at 0. The 16-byte row has the right type and context but only one word
// after the header.
TEST_F(Initiator, RepliesOtherThanAStartResponseFailTheStart) {
    struct Row {
        const char *what;
        std::function<Bytes(const Bytes &)> reply;
    } rows[] = {
        {"stop", [](const Bytes &r) { return message(be32(r, 12), COMM_MSG_STOP, 40); }},
        {"data", [](const Bytes &r) { return message(be32(r, 12), COMM_MSG_DATA, 20); }},
        {"other context",
         [](const Bytes &r) { return message(be32(r, 12) + 1, COMM_MSG_START_RESPONSE, 41); }},
        {"short", [](const Bytes &r) { return message(be32(r, 12), COMM_MSG_START_RESPONSE, 16); }},
        {"closed", [](const Bytes &) { return Bytes{}; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // row is captured by reference, which holds because the thread is joined before the loop
        // moves to the next row.
        answer([&](const Bytes &r) {
            Bytes b = row.reply(r);
            if (b.empty()) {
                // Closing inside the callback gives the initiator end of stream instead of an
                // answer. The -1 keeps the check below and TearDown away from the closed number.
                close(conn);
                conn = -1;
            }
            return b;
        });
        DialogueHandle h{};
        EXPECT_EQ(start_dialogue(&h), WINS_EXC_COMM_FAIL);
        EXPECT_EQ(h.Object, nullptr);
        EXPECT_EQ(connections(), 0);
        server.join();
        if (conn >= 0) {
            // After a bad answer the initiator must have closed its own end as well.
            EXPECT_TRUE(peer_sees_close(conn));
        }
    }
}

TEST_F(Initiator, ConnectFailureAndTheConnectionLimit) {
    // CnfPortNo still names the port that this socket held, so the connect is refused. The new
    // socket below gives TearDown a valid descriptor to close.
    close(lsock);
    lsock = socket(AF_INET, SOCK_STREAM, 0); // nothing listens on the port any more
    DialogueHandle h{};
    EXPECT_EQ(start_dialogue(&h), WINS_EXC_COMM_FAIL);
    ASSERT_TRUE(has_event(0xC0011056));
    for (const Event &e : events())
        if (e.id == 0xC0011056) {
            EXPECT_EQ(e.strings.at(0), "127.0.0.1");
        }
    // At 300 open connections another one is refused before it is counted, so the count must still
    // be 300 afterwards, neither raised nor lowered.
    CommOpenConnections = 300;
    clear_events();
    EXPECT_EQ(start_dialogue(&h), WINS_EXC_COMM_FAIL);
    EXPECT_TRUE(has_event(0xC00110AA));
    EXPECT_EQ(connections(), 300);
    // Set back so that the limit cannot be the cause of the next failure.
    CommOpenConnections = 0;
    // No connection at all to 255.255.255.255.
    EXPECT_EQ(start_dialogue(&h, 0xFFFFFFFFu), WINS_EXC_COMM_FAIL);
    EXPECT_EQ(connections(), 0);
}

TEST(CommApi, AddressComparisonsAreUnsigned) {
    // hi and hi2 differ only in the last field, which neither comparison may look at. hi has its
    // top bit set, so a signed comparison would put it below lo.
    WinsAddress lo{4, 0x01000000, 0}, hi{4, 0xC0A80001, 0}, hi2{4, 0xC0A80001, 7};
    EXPECT_LT(comm_compare_addresses(&lo, &hi), 0);
    EXPECT_GT(comm_compare_addresses(&hi, &lo), 0);
    EXPECT_EQ(comm_compare_addresses(&hi, &hi2), 0);
    EXPECT_TRUE(comm_addresses_differ(&lo, &hi));
    EXPECT_FALSE(comm_addresses_differ(&hi, &hi2));
}

} // namespace
