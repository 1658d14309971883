// The activity monitor's data: the connection to the running server (its segment, told apart
// from a restarted server's by the creation time, and the activity-monitor channel of
// ozk.ctrl), the sorted snapshot of the live clients, the start and stop requests that make a
// server process report a client, the texts of a client record (current request, connection
// rows with their open modes) and the processor statistics of the title line.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

struct AmConn {
    bool attached = false;
    int chan = -1;
    uint32_t ctime = 0; // the attached segment's creation time
};

// Connects when not connected or when the segment was made anew; true when the server is
// reachable.
bool am_connect(AmConn &c);
void am_drop(AmConn &c);

// The client-name table's entries that have a name and a live process, sorted by name; the
// shared list index is clamped to the last entry.
struct AmClient {
    std::string name;
    uint32_t pid;
};
struct AmList {
    std::vector<AmClient> clients;
    int index = 0;
};
void am_snapshot(AmList &l);

// Sends one 20-byte request (0 start following the client, 1 stop) and reads the 20-byte
// answer; a failed send or receive or a short answer drops the connection. Empty names and a
// closed channel send nothing. True when 20 bytes came back.
bool am_request(AmConn &c, int command, const std::string &name);

// The Clientinfo entry of that name whose activity-monitor count is not 0, or null.
const unsigned char *am_find(const std::string &name);

// The current request of a client record: the remote-administration call of a transaction
// (transaction_text when it has none), else the SMB command's name; at most 23 characters,
// empty without a name.
std::string am_request_text(const unsigned char *rec, const std::string &transaction_text);

// "R/", "W/" or "RW/" by the access, then "CMP", "DRW", "DW", "DR" or "DN" by the sharing mode.
std::string am_openmode_text(uint16_t mode);

// One connection row of the client view.
struct AmRow {
    std::string share;
    std::string note;     // the marked text of a marked print share (column 19)
    std::string file;     // an open file's name (column 20)
    bool highlighted;     // the file name is shown highlighted
    std::string openmode; // its open-mode text (column 31), empty for mode 0
};
std::vector<AmRow> am_rows(const unsigned char *rec, const std::string &marked_text);

// A client panel: the record it shows, the client it waits for, and its title.
struct AmPanel {
    const unsigned char *rec = nullptr; // the bound Clientinfo record
    bool pinned = false;                // the operator chose the client
    bool waiting = false;               // a start request went out, the record is not seen yet
    std::string wait_name;
    time_t wait_since = 0;
    std::string title;
};
// The title texts: pinned and automatic (each with "%1" for the name), and the waiting prefix.
struct AmTitles {
    std::string pinned, automatic, waiting;
};

// Whether a client panel other than k shows the name (or, with waiting, waits for it): then a
// start request for it is not sent, nor a stop request while one still shows or waits for it.
bool am_elsewhere(const std::vector<AmPanel> &panels, size_t k, const std::string &name,
                  bool waiting);
// Releases panel k: a waiting panel forgets the name it waits for, a bound one its record;
// both lose the title and the pinned mark, and a stop request goes out for the name.
void am_release(AmConn &c, std::vector<AmPanel> &panels, size_t k);
// One pass of the client view for panel k: binds a waiting panel to its client's record, gives
// an automatic panel the next client of the list nobody shows (lowering the list index when
// none is left), gives up a wait of more than 9 seconds, sets the title, and releases a record
// that changed its name. True when the panel's values are to be drawn.
bool am_client_update(AmConn &c, bool reachable, AmList &l, std::vector<AmPanel> &panels, size_t k,
                      time_t now, const AmTitles &t);

// The title line's statistics from /proc/stat: busy percentage and the context switches and
// interrupts per second between two samples taken at least 4 seconds apart. A machine without
// /proc/stat has no statistics for the rest of the run.
struct AmCpu {
    bool have = false;  // a first sample was taken
    bool dead = false;  // /proc/stat could not be read: no statistics any more
    time_t when = 0;    // time of the last sample
    uint64_t total = 0; // all processor times
    uint64_t idle = 0;  // idle and iowait
    uint64_t ctxt = 0;  // context switches
    uint64_t intr = 0;  // interrupts
    int busy = -1;      // -1 until two samples were compared
    unsigned long rate1 = 0, rate2 = 0;
};
// Parses the text of /proc/stat into the sample fields; false when a field is missing.
bool am_parse_stat(const std::string &text, AmCpu &sample);
// Takes a sample when more than 4 seconds passed since the last one (path: /proc/stat in the
// program). True when new statistics were computed.
bool am_cpu_sample(AmCpu &cpu, time_t now, const char *path = "/proc/stat");
