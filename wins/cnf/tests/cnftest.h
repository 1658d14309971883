// What the configuration tests share: the registry below the Wins key in the test's root, the
// events the unit reports, and the recording stand-in for the name handling's registrations.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "secstore/registry.h"
#include "wins/nmsdb.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsprs.h"

namespace cnftest {

extern const char *const kWins; // System\CurrentControlSet\Services\Wins

// One event the unit reported.
struct Event {
    uint16_t type;
    uint32_t id;
    std::vector<std::string> strings;
    std::vector<uint32_t> data; // the record's data as 32-bit words
};

// Events since the last clear (UxReportEventHook), in order.
std::vector<Event> events();
void clear_events();
std::vector<uint32_t> event_ids();
// The first event with id, or null.
const Event *find_event(uint32_t id);

// One registration the loader made.
struct Registration {
    bool group;
    std::vector<uint8_t> name; // the bytes passed, length of them
    uint32_t length;
    uint32_t address; // unique: the address
    std::vector<uint32_t> members;
    int static_flag;
    int admin_flag;
};
std::vector<Registration> registrations();
void clear_registrations();

// Registry: keys below the Wins key by relative path ("" the Wins key itself, "Partners\Pull").
REGISTRY_HANDLE *hklm();
void wipe_wins();
REGISTRY_HANDLE *create(const std::string &rel);
void close(REGISTRY_HANDLE *k);
void set_dword(const std::string &rel, const char *name, uint32_t v);
void set_value(const std::string &rel, const char *name, uint32_t type, const void *data,
               uint32_t size);
void set_string(const std::string &rel, const char *name, const std::string &text,
                uint32_t type = REG_SZ);
void set_multi(const std::string &rel, const char *name, const std::vector<std::string> &list);
void remove_key(const std::string &rel);
bool get_dword(const std::string &rel, const char *name, uint32_t *v);
bool get_string(const std::string &rel, const char *name, std::string *text, uint32_t *type);
bool key_exists(const std::string &rel);

// The unit's process state as a fresh ozk.wins has it before cnf_init: keys closed, flags clear,
// the live block at its defaults, the version counter 1 with its marks.
void reset_unit();
// cnf_init's first step without the reads: the Wins key opened and the sub-keys found.
void open_wins_key();

} // namespace cnftest
