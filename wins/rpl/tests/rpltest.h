// What the replicators' tests share: stand-ins for the replication message unit, the name
// handling's version renewal and the pull replicator that record what they are given, dialogues
// over socket pairs whose far end the test reads, and the queues' contents.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbkit.h"
#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winsrpl.h"

namespace rpltest {

// What the message unit's stand-ins were given.
struct MapCall {
    int short_form;
    uint32_t opcode, size;
    std::vector<RplMapEntry> entries;
    uint32_t initiator;
};
struct RecordCall {
    int short_form;
    uint32_t count;
    std::vector<uint8_t> name;
    uint32_t group, member_count, address, flags;
    std::vector<NmsDbPair> pairs;
    uint64_t version;
    int first;
};
struct Calls {
    std::mutex lock;
    std::vector<MapCall> maps;
    std::vector<RecordCall> records;
    std::vector<std::pair<int, uint32_t>> parsed_requests; // short form, length given
    std::vector<std::vector<uint8_t>> renewed;             // names given to UpdateLocalVersion
    uint8_t renew_status = 0;
    uint32_t map_length = 0;         // when set, the length FormatVersionMap claims to have written
    std::vector<void *> pull_starts; // arguments of PullThread
};
extern Calls calls;
void reset_calls();

// A replication association and its responder dialogue whose socket's far end is `peer`.
struct Link {
    Association *assoc = nullptr;
    Dialogue *dialogue = nullptr;
    DialogueHandle handle{};
    int peer = -1;
};
// major 1 short form, 2 long form.
Link make_link(uint32_t ip, uint32_t major = 2);
void close_link(Link *l);

// One frame read from the far end: the association message type and what follows the header
// (for a stop: the whole message). False when none came within 10 s or the frame was odd.
struct Frame {
    uint32_t type;
    std::vector<uint8_t> body;
};
bool read_frame(int peer, Frame *out);
// True when nothing is waiting on the far end.
bool nothing_sent(int peer);

// A received replication message in a TCP message buffer: the pointer past the association
// header, as the transport hands it on.
uint8_t *message(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> be32(uint32_t v);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);

// The requests linked on a queue, front first (left linked).
std::vector<ReplicationRequest *> queued(int queue);
// Unlinks and frees every request of queues 1 and 2 (messages of kinds 2 and 5 released).
void drain_queues();
// Queue heads, pools and events the units expect from start-up; once per process.
void init_process();

// Ends the thread's session and lays a new empty database with both tables, so one test can run
// several cases each on a database of its own.
inline void fresh_database(NmsDbTables *t) {
    if (NameDbCurrentSession())
        NameDbEndSession();
    StoreReset();
    NmsDbResetState();
    ozktest::remove_tree(ozktest::root_path("wins"));
    ozktest::fresh_dir("wins");
    ASSERT_EQ(0, JetInit(nullptr));
    ASSERT_EQ(0, JetCreateDatabase(0, dbkit::rows_path().c_str(), NMSDB_CONNECT, nullptr, 0));
    ASSERT_EQ(0, NmsDbCreateTables(0, 0, t));
}

// A partner list ended by its marker.
std::vector<PartnerRecord> partners(std::initializer_list<uint32_t> ips);

template <typename F> uint32_t raised(F f) {
    uint32_t code = 0;
    ExcEnter {
        f();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    return code;
}

// Waits (polling) until pred holds, at most 60 s; false when it never did.
template <typename P> bool wait_until(P pred) {
    for (int i = 0; i < 60000; i++) {
        if (pred())
            return true;
        usleep(1000);
    }
    return pred();
}

} // namespace rpltest
