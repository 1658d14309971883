// What the transport's tests share: the recorded events, and stand-ins for the name handling and
// the replicators that record what the transport hands them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "wins/comm.h"

namespace commtest {

struct Event {
    uint16_t type;
    uint32_t id;
    std::vector<std::string> strings;
    std::vector<uint32_t> data; // 32-bit words: the line, then the status or numbers
};
std::vector<Event> events();
void clear_events();
bool has_event(uint32_t id);

// One message handed on: to the name handling (kind ~0u) or as a replication request.
struct Handed {
    uint32_t kind;
    DialogueHandle dialogue;
    std::vector<uint8_t> bytes;
    uint32_t length;
};
std::vector<Handed> handed();
void clear_handed();
// Replication data messages are sent back on their dialogue when set.
extern bool EchoReplication;
// When 0 or more, the name handling answers each query with the real formatter, in the request's
// own buffer: 0 a negative answer, 1 a unique name's, more a normal group of that many members.
extern int AnswerMembers;

} // namespace commtest
