// Stand-ins for the name handling and the replicators, and the event recorder.
#include "commtest.h"

#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/winsevt.h"
#include "wins/winsprs.h"

#include <mutex>
#include <string.h>

namespace commtest {

bool EchoReplication;
// At -1 a message is only recorded and freed, with no answer sent.
int AnswerMembers = -1;

namespace {

// Guards both lists, since the transport's threads add to them while a test reads. It is not
// recursive, so nothing that may report an event is called with it held.
std::mutex lock;
std::vector<Event> seen;
std::vector<Handed> given;

void hook(uint16_t type, uint32_t id, uint16_t count, const char *const *strings, uint32_t length,
          const void *data) {
    Event e{type, id, {}, {}};
    for (uint16_t i = 0; i < count; i++)
        e.strings.push_back(strings[i] ? strings[i] : "");
    // Only whole words are kept: a length of 10 gives the words at 0 and 4 and drops the last two
    // bytes. The memcpy avoids relying on the alignment of data.
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint32_t w;
        memcpy(&w, static_cast<const uint8_t *>(data) + i, 4);
        e.data.push_back(w);
    }
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(e);
}

struct HookSetter {
    // Installs the recorder during static initialization, so a test needs no call of its own.
    HookSetter() { UxReportEventHook = hook; }
} hook_setter;

} // namespace

std::vector<Event> events() {
    // The copy is made under the lock, so a caller can walk it while other threads go on
    // recording.
    std::lock_guard<std::mutex> g(lock);
    return seen;
}
void clear_events() {
    std::lock_guard<std::mutex> g(lock);
    seen.clear();
}
bool has_event(uint32_t id) {
    for (const Event &e : events())
        if (e.id == id)
            return true;
    return false;
}
std::vector<Handed> handed() {
    std::lock_guard<std::mutex> g(lock);
    return given;
}
void clear_handed() {
    std::lock_guard<std::mutex> g(lock);
    given.clear();
}

} // namespace commtest

using namespace commtest;

namespace {

// Answers a query as the name handling does: the real formatter writes into the request's buffer.
void answer_query(const DialogueHandle *dialogue, uint8_t *m, uint32_t length) {
    NmsDbMember members[NMS_MAX_ADDRESSES] = {};
    for (int i = 0; i < AnswerMembers && i < int(NMS_MAX_ADDRESSES); i++)
        members[i].address.ip = 0x0A000001u + uint32_t(i);
    ResponseDescriptor d{};
    d.rcode = AnswerMembers == 0 ? 3 : 0;
    d.buffer = m;
    d.request_length = length;
    d.members = members;
    d.member_count = uint32_t(AnswerMembers);
    d.encoded_length = 34; // a name without a scope
    d.node_type = 1;
    d.entry_type = AnswerMembers > 1 ? NMSDB_NORMAL_GROUP : NMSDB_UNIQUE;
    // The formatter sets d.length, the size of the reply, so it has to run first; when it fails
    // nothing is sent.
    if (FormatNameResponse(NMS_OP_QUERY, &d) == 0)
        comm_send_reply(dialogue, m, d.length);
}

} // namespace

void name_dispatch_message(const DialogueHandle *dialogue, void *datagram, uint32_t length) {
    auto *m = static_cast<uint8_t *>(datagram);
    {
        std::lock_guard<std::mutex> g(lock);
        // The bytes are copied before the answer is written over the same buffer and before the
        // message is freed.
        given.push_back(Handed{~0u, *dialogue, std::vector<uint8_t>(m, m + length), length});
    }
    if (AnswerMembers >= 0)
        answer_query(dialogue, m, length);
    comm_free_message(datagram);
}

uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *dialogue, void *message,
                          uint32_t length, void *, void *) {
    auto *m = static_cast<uint8_t *>(message);
    {
        std::lock_guard<std::mutex> g(lock);
        given.push_back(Handed{kind, *dialogue, std::vector<uint8_t>(m, m + length), length});
    }
    if (EchoReplication) {
        // The reply needs MSGBUF_SEND_ROOM bytes in front of it, so the message is copied into a
        // larger buffer rather than sent from its own.
        std::vector<uint8_t> out(MSGBUF_SEND_ROOM + length);
        memcpy(out.data() + MSGBUF_SEND_ROOM, m, length);
        comm_send_reply(dialogue, out.data() + MSGBUF_SEND_ROOM, length);
    }
    // The message pointer lies past the association header; the buffer to free begins
    // COMM_ASSOC_HEADER bytes earlier.
    comm_free_message(m - COMM_ASSOC_HEADER);
    return 0;
}

// The handlers the packet parser calls; these tests hand packets on before the parser, but link
// its formatter.
uint32_t RegisterUniqueName(const DialogueHandle *, uint8_t *, uint32_t, const WinsAddress *,
                            uint32_t, uint8_t *, uint32_t, uint32_t, int, int, int) {
    return 0;
}
uint32_t RegisterGroupName(const DialogueHandle *, uint8_t *, uint32_t, const NmsAddressList *,
                           uint32_t, uint8_t *, uint32_t, uint32_t, int, int, int, int) {
    return 0;
}
uint32_t ReleaseName(const DialogueHandle *, uint8_t *, uint32_t, const WinsAddress *, int,
                     uint8_t *, uint32_t, uint32_t, int) {
    return 0;
}
uint32_t QueryName(const DialogueHandle *, uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t, int,
                   NameRecord *) {
    return 0;
}

// What the configuration and the database layer call in units these tests do not hold.
uint32_t name_register_unique(DialogueHandle *, const uint8_t *, uint32_t, const WinsAddress *,
                              uint32_t, int, int) {
    return 0;
}
uint32_t name_register_group(DialogueHandle *, const uint8_t *, uint32_t, const WinsMemberList *,
                             int, int, int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
