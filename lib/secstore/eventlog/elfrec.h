// The event record builder shared by WriteSystemLog and the handle API: the reserved room of
// every text from its length in the server code set, then the record filled in place.
#pragma once

#include <stdint.h>

#include <vector>

#include "core/ntstring.h"

namespace elf {

struct RecordParts {
    const char *source;
    const char *computer;
    const void *sid; // null: no user SID
    uint32_t string_count;
    const MBSCHAR_STRING *strings;
    const void *data;
    uint32_t data_length;
    uint16_t type, category, flags;
    uint32_t event_id;
    uint32_t time_generated, time_written;
};

struct RecordLayout {
    uint32_t source_room, computer_room;
    uint32_t sid_offset, sid_length;
    uint32_t string_offset, data_offset;
    uint32_t length;
};

// False when the record would not be a sane size.
bool record_layout(const RecordParts &p, RecordLayout *l);
// rec holds l.length bytes.
void fill_record(const RecordParts &p, const RecordLayout &l, uint8_t *rec);

} // namespace elf
