// The old accounts file (datafiles/accounts.ozk) and its change log (datafiles/uaschg.ozk): the
// layouts, opening and checking a file that may be damaged or hostile, the writer's byte lock,
// the sum hashes of the user, access and group tables, the enciphered passwords, and recording
// a change of the header the way the running server and the replicas expect.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace oldacct {

// ---- Layout --------------------------------------------------------------------------------

constexpr uint32_t kHeaderSize = 188;
constexpr uint32_t kGroupEntry = 80, kGroupCount = 256;
constexpr uint32_t kHashEntry = 24;
constexpr uint32_t kSlotSize = 1292;
constexpr uint32_t kLogRecord = 28, kLogRecords = 64;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kGroupTable = kHeaderSize;                            // 188
constexpr uint32_t kUserTable = kGroupTable + kGroupEntry * kGroupCount; // 20668
static_assert(kUserTable == 20668, "the user hash table follows 256 group entries");

// Header fields.
constexpr uint32_t kHdrVersion = 0, kHdrUserCount = 36, kHdrAccessCount = 40, kHdrComment = 44;
constexpr uint32_t kHdrCommentSize = 50;
constexpr uint32_t kHdrModals = 96, kHdrLocal = 116, kHdrPrimary = 140;
constexpr uint32_t kHdrRole = 176, kHdrLogIndex = 178, kHdrUserSlots = 180, kHdrAccessSlots = 182;
constexpr uint32_t kHdrUsers = 184, kHdrAccesses = 186;
// Domain-wide settings, from kHdrModals.
constexpr uint32_t kModMinLen = 0, kModMaxAge = 4, kModMinAge = 8, kModLogoff = 12,
                   kModHistory = 16, kModLockout = 18;
constexpr uint32_t kHistoryMax = 8;
// Computer records, from kHdrLocal and kHdrPrimary.
constexpr uint32_t kCompName = 0, kCompNameSize = 16, kCompDate = 16, kCompCounter = 20;
constexpr uint32_t kComputerSize = 24;
static_assert(kHdrPrimary + kComputerSize + 12 == kHdrRole && kHdrAccesses + 2 == kHeaderSize,
              "header layout");

enum Role { kStandalone = 0, kMember = 1, kBackup = 2, kPrimary = 3 };

// User record (the first 1000 bytes of a slot).
constexpr uint32_t kUserName = 0, kUserNameSize = 21, kUserUnix = 21, kUserUnixSize = 9;
constexpr uint32_t kUserGroups = 30, kUserPassword = 62, kUserPriv = 78, kUserId = 80;
constexpr uint32_t kUserOperators = 84, kUserPasswordAge = 92, kUserHome = 96;
constexpr uint32_t kUserComment = 352, kUserFlags = 402, kUserScript = 404, kUserFullName = 533;
constexpr uint32_t kUserUserComment = 582, kUserParms = 631, kUserLastLogon = 680;
constexpr uint32_t kUserLastLogoff = 684, kUserExpires = 692, kUserBadCount = 696;
constexpr uint32_t kUserLogons = 698, kUserHours = 700, kUserWorkstations = 721;
constexpr uint32_t kUserLogonServer = 977, kUserCountry = 996, kUserCodePage = 998;
constexpr uint32_t kUserRecordSize = 1000;
// Access record (a whole slot).
constexpr uint32_t kAccPath = 0, kAccPathSize = 1028, kAccDrive = 1028, kAccCount = 1032;
constexpr uint32_t kAccEntries = 1034, kAccMaxEntries = 64;
static_assert(kAccEntries + 4 * kAccMaxEntries <= kSlotSize, "access record");
// Hash entries: user {u16 record, name[22]}; access {4 unused, u16 record, u16 length, key[16]}.
constexpr uint32_t kUhRecord = 0, kUhName = 2, kUhNameSize = 22;
constexpr uint32_t kAhRecord = 4, kAhLength = 6, kAhKey = 8, kAhKeySize = 16;

uint16_t get16(const uint8_t *p, uint32_t off);
uint32_t get32(const uint8_t *p, uint32_t off);
void put16(uint8_t *p, uint32_t off, uint16_t v);
void put32(uint8_t *p, uint32_t off, uint32_t v);
// A NUL-terminated text of a field of size bytes (never past it).
std::string text(const uint8_t *p, uint32_t off, uint32_t size);
void set_text(uint8_t *p, uint32_t off, uint32_t size, const std::string &s);

std::string accounts_path();  // <root>/datafiles/accounts.ozk
std::string changelog_path(); // <root>/datafiles/uaschg.ozk

// ---- The open file -------------------------------------------------------------------------

struct File {
    int fd = -1;
    bool writable = false;
    off_t size = 0;
    uint8_t header[kHeaderSize] = {};
    std::vector<uint8_t> groups, users, access; // the three tables
    uint16_t user_slots() const { return get16(header, kHdrUserSlots); }
    uint16_t access_slots() const { return get16(header, kHdrAccessSlots); }
    off_t record_base() const;
    // Slots that lie whole inside the file; a partial last slot is not one.
    uint32_t whole_slots() const;
};

enum OpenResult { kOpened = 0, kNoFile = -1, kBadFile = -2 };
// Opens the file for reading and writing (or, refused that, for reading only; read_only asks
// for that at once), retrying once after the descriptor reserve is released when descriptors
// ran out. The header must be whole with version 4, and the counts must fit the slots and the
// tables the file: else kBadFile, with nothing read past the file.
int open_file(const std::string &path, bool read_only, File &f);
void close_file(File &f);

// The writer's lock: an fcntl write lock on the byte at 2147483647 (waiting). 0 or -1.
int lock(File &f);
int unlock(File &f);
// Reads the header again (under the lock, before a change): 0 or -1.
int reread_header(File &f);

// Records a change of the header: the user modification count goes up (0 becomes 1); on a
// primary the change-log index moves on and both computer counters take the new count; the
// header is written; when that worked, the server is told (control-pipe code 7) and, on a
// primary, the change record {count, 5, 2, empty name} is written at the index. 0, or -1 when
// the header could not be written (then nothing is told or logged).
int record_change(File &f);

// ---- Look-ups ------------------------------------------------------------------------------

// The first and second hash of a name in a table of the slot count.
uint32_t hash1(const std::string &name, uint32_t slots);
uint32_t hash2(const std::string &name, uint32_t slots);
// Look-ups try the first-hash slot, then the slots from the second-hash slot on, once round.
// The record number of a user (by the hash table), or -1.
int find_user(const File &f, const std::string &name);
// The id (0-255) of a group, or -1.
int find_group(const File &f, const std::string &name);
// The access key of a path: lower case, its last 14 characters when longer.
std::string access_key(const std::string &path);
// The record number of a resource's access list, or -1 (the full path is confirmed).
int find_access(const File &f, const std::string &path);
// Reads record slot n (kSlotSize bytes): 0, or -1 when it does not lie whole in the file.
int read_slot(const File &f, uint32_t n, uint8_t out[kSlotSize]);

// ---- Consistency ---------------------------------------------------------------------------

enum EntryKind { kUserEntry = 0, kAccessEntry = 1 };
struct Entry {
    uint16_t record;
    EntryKind kind;
};

// What the check of a file found; valid holds the usable records, ascending by record number.
struct Check {
    std::vector<Entry> valid;
    long users_claimed = 0, users_found = 0, users_valid = 0, users_invalid = 0, users_dup = 0;
    long access_claimed = 0, access_found = 0, access_valid = 0, access_invalid = 0, access_dup = 0,
         access_fixable = 0, unknown_users = 0, unknown_groups = 0;
    long unidentified = 0;
    bool extra = false;
    bool problems() const;
};

// Checks the hash tables against the records and the records against the tables, printing the
// findings and then the summary on out (with verbose the discarded and dropped details too).
Check check_consistency(const File &f, bool verbose, FILE *out);

// The LAN Manager one-way form of a user's password from its enciphered field.
void decipher_password(const std::string &user, const uint8_t enciphered[16], uint8_t owf[16]);
void encipher_password(const std::string &user, const uint8_t owf[16], uint8_t enciphered[16]);

} // namespace oldacct
