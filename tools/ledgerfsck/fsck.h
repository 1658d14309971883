// ledgerfsck's shared model: the database files and their work copies, the decoded objects of
// both record formats, the file contexts the reader fills, the problem table and the change-log
// ring. Decoded objects own copies of their values (no pointer into a fetched record survives
// the decode), with the fixed part held in the current format's layout whatever the file's.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ntstatus.h"
#include "ledger/ledger_tables.h"
#include "ledger/ledger_types.h"
#include "secstore/blob.h"

namespace fsck {

using Bytes = std::vector<uint8_t>;

constexpr NTSTATUS kFailure = 0xC0000001;
constexpr NTSTATUS kLogCorrupt = 0xC00000E4;

// ---- Files (fsckfile) ------------------------------------------------------------------------

enum FileId { kAccountFile = 0, kBuiltinFile = 1, kLsaFile = 2, kChangeLog = 3 };

// Live path of a database file: the account domain file is named after the account domain
// (lanman.ini's domain on a controller, this server's name on a member server).
std::string live_path(FileId f, bool controller);
std::string work_dir();    // <root>/samsave
std::string work_subdir(); // <root>/samsave/X
// Work copy of a file whose path is given (the account domain file's last component is kept).
std::string work_copy(FileId f, const std::string &path);
std::string saved_copy(FileId f); // empty for the change log

// Makes samsave and samsave/X root-owned 0700 when missing and refuses a directory that is a
// symlink, not a directory, owned by another user or open to others: 0 or -1.
int make_work_dirs();
// The side files of a database file: the suffixes of the entries of its directory named
// "<file>.<suffix>".
std::vector<std::string> family_suffixes(const std::string &path);
// Copies path and its side files to target (and target.<suffix>) through the file-system
// interface, each copy mode 0600 (keep: the source's mode and owner), each copy flushed to disk:
// 0, 1 when path does not exist, -1 on failure.
int copy_family(const std::string &path, const std::string &target, bool keep = false);
// Removes path and its side files; 0, -1 when one could not be removed.
int remove_family(const std::string &path);

// Version probe of an open file: the version, and *failed when no record decided it.
uint32_t probe_version(BLOB_HANDLE h, bool *failed);

// ---- Problem table (fsckread) ----------------------------------------------------------------

enum Row {
    kReadFailed = 0,
    kBadSize,
    kBadPacking,
    kUnknownType,
    kBadRid,
    kBadIid,
    kBadSid,
    kBadSd,
    kBadLuid,
    kMissing,
    kDuplicate,
    kBadLink,
    kBadRole,
    kDupEntry,
    kBadEntry,
    kNotInTable,
    kWrongKey,
    kWrongType,
    kWrongId,
    kWrongControl,
    kWrongDisplaySize,
    kWrongNameLength,
    kWrongPrefix,
    kWrongRank,
    kMiscellaneous,
    kRowCount
};

struct ProblemRow {
    const char *detail;
    const char *summary;
    uint32_t count;
};
extern ProblemRow Problems[kRowCount];

// Counts a problem of the row; with verbose prints its detail message with the arguments.
void problem(int row, bool verbose, ...);
// Prints a detail line without counting (verbose only).
void detail(bool verbose, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void reset_problems();
uint32_t problems_found();

// ---- Decoded objects (fsckrec) ---------------------------------------------------------------

struct GroupRef {
    uint32_t rid;
    uint32_t attributes;
};
struct Privilege {
    uint32_t low;
    int32_t high;
    uint32_t attributes;
};
struct TrustServer {
    uint16_t length;
    uint16_t maximum_length;
    Bytes name; // the name bytes that lie inside the record
};

struct Object {
    uint32_t type = 0;
    int32_t key = BLOB_INVALID_KEY;
    uint32_t length = 0; // of the record as stored
    Bytes fixed;         // the current format's fixed part
    std::vector<Bytes> val;
    std::vector<uint32_t> qual;
    // Lists decoded from the values, kept sorted ascending once the reader has run.
    std::vector<uint32_t> rids;   // group Members, membership RidList
    std::vector<GroupRef> groups; // user Groups
    std::vector<Bytes> sids;      // alias Members
    bool members_cut = false;     // alias: a member SID did not fit in the value
    std::vector<Privilege> privileges;
    uint32_t privilege_control = 0;
    std::vector<TrustServer> servers;
    bool admin_group = false; // previous-release group flag (kept for its dump)
    std::string unix_name;    // SidUName
    Bytes sid;                // SidUName

    uint32_t u32(uint32_t off) const { return SampGet32(fixed.data(), off); }
    int32_t s32(uint32_t off) const { return (int32_t)SampGet32(fixed.data(), off); }
    uint16_t u16(uint32_t off) const { return SampGet16(fixed.data(), off); }
    void set32(uint32_t off, uint32_t v) { SampPut32(fixed.data(), off, v); }
    void set16(uint32_t off, uint16_t v) { SampPut16(fixed.data(), off, v); }
    // The RID (groups, aliases, users) or IID (LSA objects and memberships) of the object.
    uint32_t id() const;
};
using ObjectPtr = std::unique_ptr<Object>;

// Geometry of a type in a format version (every fixed size 0 for an unknown version).
uint32_t fixed_size(uint32_t type, uint32_t version);
uint32_t attribute_count(uint32_t type, uint32_t version);
const char *type_line(uint32_t type); // "The object type is ...\n"

enum DecodeResult { kDecoded = 0, kKeptTooLong = 1, kDropped = 2 };
// Decodes a record of type 0-10 of a file of the version into *out, counting and (verbose)
// telling its problems. Nothing outside data[0, length) is read.
DecodeResult decode_record(uint32_t type, const uint8_t *data, uint32_t length, uint32_t version,
                           bool verbose, Object *out);

// ---- File contexts and the reader (fsckread) --------------------------------------------------

struct HashArea {
    Bytes data;
    uint32_t length = 0;
    uint32_t arg1 = 0, arg2 = 0;
    uint32_t entries = 0;
};

enum FileKind { kDomainFile = 1, kRootFile = 2 };

struct FileContext {
    BLOB_HANDLE handle = nullptr;
    int kind = kDomainFile;
    HashArea area[3];
    uint32_t version = SAMP_REVISION_CURRENT;
    std::vector<ObjectPtr> lists[11];
};

// Progress of -i: dots and counts on standard error.
struct Progress {
    uint32_t count = 0;
    const char *what = "read";
    void step();
};

// Reads the open file whole into the context. Problems are counted and passed over.
void read_file(FileContext &fc, bool verbose, Progress *progress);
// Sorting of the lists (descending keys) and of the lists inside objects (ascending).
void sort_lists(FileContext &fc);
void sort_inner(Object &o);
// SID order: revision, authority bytes, sub-authorities as unsigned words, shorter prefix first.
int sid_compare(const Bytes &a, const Bytes &b);
int name_compare_nocase(const Bytes &a, const Bytes &b);

// ---- Change log ----------------------------------------------------------------------------

constexpr uint32_t kRingEntries = 2048;
constexpr uint32_t kRingEntrySize = 16;
constexpr uint32_t kDeltaFixed = 24;

struct RingEntry {
    int32_t key;
    uint64_t serial;
    uint32_t db_index;
};
struct Delta {
    int32_t key;
    uint32_t length;
    uint32_t type_word;
    uint64_t modification_count;
    uint32_t size;
    uint16_t delta_type;
    uint8_t db_index;
    uint8_t replicate_immediately;
    uint32_t object_rid;
    uint16_t sid_offset, name_offset;
    Bytes sid; // empty when none
    std::string name;
    bool has_name = false;
};
struct ChangeLog {
    HashArea ring;
    std::vector<RingEntry> slots; // every slot of the ring, from 0
    std::vector<Delta> deltas;    // newest first
};
// Reads the ring and its live deltas: 0 or kLogCorrupt.
NTSTATUS read_change_log(BLOB_HANDLE h, ChangeLog &log);
// The live ring indexes from arg1 up to, not including, arg2; false when an index lies outside
// the ring.
bool ring_walk(uint32_t arg1, uint32_t arg2, std::vector<uint32_t> &indexes);

// ---- Validation and duplicates (fsckvalid) --------------------------------------------------

// A SID value: revision 1, at most 15 sub-authorities, exactly 8 + 4n bytes.
bool valid_sid(const Bytes &sid);
bool valid_sd(const Bytes &sd);
// Checks every list by its type's rules; removes what cannot be trusted, sets fields that have
// one right value.
void validate(FileContext &fc, bool verbose);
void remove_duplicates(FileContext &fc, bool verbose);
// The domain object's SID must begin as its domain's (S-1-5-32 for Builtin, S-1-5-21-x-y-z for
// the account domain); otherwise the object is removed. domain: 1 account, 0 Builtin.
NTSTATUS check_domain_sid(FileContext &fc, uint32_t domain, bool verbose);

// ---- Sorted lists and membership links (fsckindex) -------------------------------------------

// Binary searches over the lists (descending keys): the object or null, and the position where
// the key is or would go.
Object *find_by_rid(FileContext &fc, uint32_t type, uint32_t rid, size_t *pos = nullptr);
Object *find_membership(FileContext &fc, const Bytes &sid, size_t *pos = nullptr);
Object *find_account(FileContext &fc, const Bytes &sid);
Object *find_siduname(FileContext &fc, const Bytes &sid);
// Inserts a new group, alias, user or membership at its sorted place (others at the front).
void insert_object(FileContext &fc, ObjectPtr o);
// Sorted inner lists.
bool has_rid(const std::vector<uint32_t> &v, uint32_t rid);
bool has_group(const Object &user, uint32_t rid);
bool has_sid(const Object &alias, const Bytes &sid);
void add_rid(std::vector<uint32_t> &v, uint32_t rid);
void add_group(Object &user, uint32_t rid, uint32_t attributes);
void add_sid(Object &alias, const Bytes &sid);
void drop_rid(std::vector<uint32_t> &v, uint32_t rid);
void drop_sid(Object &alias, const Bytes &sid);
// Removes an object from its list (by identity).
bool remove_object(FileContext &fc, const Object *o);
void pair_group_user(FileContext &fc, uint32_t group, uint32_t user, bool verbose);
void pair_alias_sid(FileContext &fc, uint32_t alias, const Bytes &sid, bool verbose);
NTSTATUS cross_check_groups(FileContext &fc, bool verbose);
void cross_check_aliases(FileContext &fc, bool verbose);
// Moves every member of the alias into alias target: 0 or kFailure.
NTSTATUS migrate_members(FileContext &fc, Object &from, uint32_t target, bool verbose);

// ---- Hash tables (fsckhash) ------------------------------------------------------------------

// Installs the file's tables and handle as the library's domain, then finds every object
// through them; the blob file must still be open. domain: 1 account, 0 Builtin.
NTSTATUS check_hash_tables(FileContext &fc, uint32_t domain, bool verbose);
void check_root_table(FileContext &fc, bool verbose);

// ---- Identity, role and creation time (fsckident) ---------------------------------------------

struct Identity {
    bool controller = false;
    bool primary_named = false; // -p
    bool delete_operators = false;
    std::string server; // upper case, at most 15 characters
    std::string account_name, primary_name;
    Bytes account_sid, primary_sid; // primary_sid empty: none
    // Built from the account domain SID.
    Bytes builtin_sid, d500, d501, d512, d513, d514;
    uint32_t role = 3;
    int32_t creation_time = 0;
};

Bytes sid_with_rid(const Bytes &domain, uint32_t rid);
Bytes builtin_alias_sid(uint32_t rid); // S-1-5-32-rid
Bytes world_sid();
Bytes local_system_sid();
void build_domain_sids(Identity &id);
uint32_t settle_role(Identity &id, FileContext &account, FileContext &builtin, bool verbose);
// -p: the name and SID of the account domain of the primary domain controller `primary` (with or
// without its two leading backslashes), asked over LSA; the NT status of the first failure.
NTSTATUS primary_identity(const char *primary, std::string &name, Bytes &sid);
// 0 when the clock cannot be read.
int32_t settle_creation_time(Identity &id, FileContext &account, FileContext &builtin,
                             bool verbose);
// This server's name as the accounts library takes it.
std::string this_server_name();

// ---- Default objects (fsckdefault) -----------------------------------------------------------

// Supplies the Administrator's NT one-way password when that user must be made.
using AdminPassword = bool (*)(uint8_t owf[16]);
// Recreate the missing default objects of each file: 0 or kFailure.
NTSTATUS account_defaults(FileContext &fc, const Identity &id, bool verbose,
                          AdminPassword password);
NTSTATUS builtin_defaults(FileContext &fc, const Identity &id, bool verbose);
NTSTATUS lsa_defaults(FileContext &fc, const Identity &id, bool verbose);

// ---- Upgrade and writer (fsckupgrade, fsckwrite) --------------------------------------------

// The revision words, and for a previous-release database the administrator and operator
// counts and the policy's primary domain; all three contexts are current afterwards.
void upgrade(FileContext &account, FileContext &builtin, FileContext &lsa);
// Writes a context into the new file registered as domain d (SampDefinedDomains) or as the
// root file (SampRootBlobHandle): 0 or kFailure.
NTSTATUS write_domain(FileContext &fc, uint32_t d, Progress *progress);
NTSTATUS write_lsa(FileContext &fc, Progress *progress);

// ---- Phases (fsckphase) ---------------------------------------------------------------------

// The per-file phases of a file just read: domain 1 account, 0 Builtin, -1 the lsa file. The
// blob file is closed on the way.
NTSTATUS file_phases(FileContext &fc, int domain, bool verbose);
// The cross-file phases once the identity is settled: SIDs, role, creation time, defaults, the
// group-user and alias-membership cross-checks. 0 or kFailure.
NTSTATUS cross_file_phases(FileContext files[3], Identity &id, bool verbose,
                           AdminPassword password);

// ---- Dump (fsckdump) -------------------------------------------------------------------------

void dump_change_log(const ChangeLog &log, bool verbose);
void dump_file(const FileContext &fc, bool verbose);

} // namespace fsck

static_assert(SAMP_RID_ENTRY_SIZE == 48 && SAMP_OTHER_ENTRY_SIZE == 12 &&
                  SAMP_IID_ENTRY_SIZE == 12 && SAMP_ROOT_ENTRY_SIZE == 4 &&
                  SAMP_UNAME_ENTRY_SIZE == 32 && SAMP_SIDU_ENTRY_SIZE == 12,
              "hash entry sizes");
static_assert(fsck::kRingEntrySize == 16 && fsck::kDeltaFixed == 24, "change-log layout");
