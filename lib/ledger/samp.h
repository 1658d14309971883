// Internals of the SAM operation set: object handles with their granted access, the access
// checks, editable object records, the change-log writer and the helpers the operation modules
// share.
#pragma once

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/sam.h"
#include "ledgerpriv.h"
#include "secstore/security.h"

namespace ledger {

typedef std::vector<uint8_t> Bytes;
struct Obj;

constexpr NTSTATUS kAccessDenied = 0xC0000022;
constexpr NTSTATUS kInvalidInfoClass = 0xC0000003;
constexpr NTSTATUS kGroupExists = 0xC0000065;
constexpr NTSTATUS kAliasExists = 0xC0000154;
constexpr NTSTATUS kNoSuchGroup = 0xC0000066;
constexpr NTSTATUS kNoSuchAlias = 0xC0000151;
constexpr NTSTATUS kNoSuchDomain = 0xC00000DF;
constexpr NTSTATUS kMemberInGroup = 0xC0000067;
constexpr NTSTATUS kMemberNotInGroup = 0xC0000068;
constexpr NTSTATUS kMemberInAlias = 0xC0000153;
constexpr NTSTATUS kMemberNotInAlias = 0xC0000152;
constexpr NTSTATUS kNoSuchMember = 0xC000017A;
constexpr NTSTATUS kInvalidGroupAttributes = 0xC00000A4;
constexpr NTSTATUS kSpecialAccount = 0xC0000124;
constexpr NTSTATUS kPasswordRestriction = 0xC000006C;
constexpr NTSTATUS kWrongPassword = 0xC000006A;
constexpr NTSTATUS kNtCrossRequired = 0xC000015D;
constexpr NTSTATUS kInsufficientResources = 0xC000009A;
constexpr NTSTATUS kTooManyNames = 0xC00000CD;
constexpr NTSTATUS kInvalidSecurityDescr = 0xC0000079;
constexpr NTSTATUS kPrivilegeNotHeld = 0xC0000061;
constexpr NTSTATUS kMoreEntries = 0x105;
constexpr NTSTATUS kSomeMapped = 0x107;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kMemberInUse = 0xC0000173; // primary group of a member

// ---- Handles --------------------------------------------------------------------------------

enum { HANDLE_GROUP = 4, HANDLE_ALIAS = 5, HANDLE_USER = 6 };

struct HandleInfo {
    uint32_t kind = 0;
    uint32_t domain = 0;
    uint32_t rid = 0;
    uint32_t granted = 0;
    bool trusted = false;
};

constexpr uint32_t kAllAccess = 0xFFFFFFFFu;

// A handle of a kind with the access it was granted (kAllAccess: trusted).
NTSTATUS handle_open_object(uint32_t kind, uint32_t domain, uint32_t rid, uint32_t granted,
                            SAMPR_HANDLE *out);
// 0xC0000008 for a stale, forged or wrong-kind handle, 0xC0000022 when need is not granted.
NTSTATUS handle_get(SAMPR_HANDLE h, uint32_t kind, uint32_t need, HandleInfo *out);
// Any open handle (kind 0 matches every kind).
NTSTATUS handle_peek(SAMPR_HANDLE h, HandleInfo *out);
// Frees the slot of a handle value; 0xC0000008 when it names none.
NTSTATUS handle_release(SAMPR_HANDLE h);
// Closes every handle of an object (after a delete).
void handle_close_object(uint32_t kind, uint32_t domain, uint32_t rid);

// Start of an operation on a handle: the library started, the handle of the kind holding need.
NTSTATUS begin(SAMPR_HANDLE h, uint32_t kind, uint32_t need, HandleInfo &hi);
uint32_t type_of_kind(uint32_t kind);
uint32_t kind_of_type(uint32_t type);
// The record a handle names (server, domain, group, alias or user).
NTSTATUS load_handle_object(const HandleInfo &hi, Obj &o);
// Opens a handle on an object below parent: the desired access checked against the object's
// descriptor (a trusted parent makes a trusted child).
NTSTATUS open_child(const HandleInfo &parent, uint32_t kind, uint32_t domain, uint32_t rid,
                    const Bytes &sd, uint32_t desired, SAMPR_HANDLE *out, uint32_t *granted);

// Opens a group, alias or user of the domain handle's domain by RID.
NTSTATUS open_account(SAMPR_HANDLE domain, uint32_t type, uint32_t access, uint32_t rid,
                      SAMPR_HANDLE *out);
NTSTATUS create_account(SAMPR_HANDLE domain, uint32_t type, const MBSCHAR_STRING *name,
                        uint32_t uac, uint32_t access, SAMPR_HANDLE *out, uint32_t *granted,
                        uint32_t *rid);
// Removes a SID from every alias of a domain whose membership record lists it.
NTSTATUS remove_from_aliases(uint32_t domain, const Bytes &sid, bool *changed);

// SamSetInformationUser: the in-process password forms.
NTSTATUS set_user_local(SAMPR_HANDLE h, uint32_t info_class, void *buffer);

// ---- Access ---------------------------------------------------------------------------------

const GENERIC_MAPPING *mapping_of(uint32_t kind);
// Maps desired through the kind's mapping and checks it against the descriptor for the caller;
// the granted mask or 0xC0000022.
NTSTATUS access_check(uint32_t kind, const Bytes &sd, uint32_t desired, uint32_t *granted);
// The caller is the system (in-process tools and trusted callers).
bool caller_is_system();
// The caller's logon is anonymous (no token, or the anonymous SID).
bool caller_is_anonymous();
struct AceRow {
    Bytes sid;
    uint32_t mask;
};
NTSTATUS build_sd(const std::vector<AceRow> &aces, const GENERIC_MAPPING &map, bool sam,
                  Bytes &out);
// One descriptor routine for new users, groups and aliases.
NTSTATUS new_object_sd(uint32_t type, uint32_t domain, uint32_t rid, Bytes &out);

// ---- Records --------------------------------------------------------------------------------

// An object record taken apart for editing.
struct Obj {
    uint32_t type = 0;
    uint32_t domain = 0;
    uint32_t id = 0; // RID or IID
    int32_t key = BLOB_INVALID_KEY;
    Bytes fixed;
    std::vector<Bytes> vals;
    std::vector<uint32_t> quals;

    void init(uint32_t t, uint32_t d);
    NTSTATUS take(uint32_t t, uint32_t d, const SAMP_RECORD &dec, int32_t k);
    uint32_t u32(uint32_t off) const { return SampGet32(fixed.data(), off); }
    uint16_t u16(uint32_t off) const { return SampGet16(fixed.data(), off); }
    void put32(uint32_t off, uint32_t v) { SampPut32(fixed.data(), off, v); }
    void put16(uint32_t off, uint16_t v) { SampPut16(fixed.data(), off, v); }
    std::string text(uint32_t i) const { return std::string(vals[i].begin(), vals[i].end()); }
    void set_text(uint32_t i, const char *p, uint32_t n) { vals[i].assign(p, p + n); }
    void set_text(uint32_t i, const MBSCHAR_STRING &s);
    NTSTATUS encode(Record &out) const;
    // Replaces the stored record (one replacement).
    NTSTATUS save() const;
    // Stores a new record; key is set.
    NTSTATUS store_new();
};

// Loads a group, alias or user (type 2-4) of a domain by RID, or the domain object (type 1).
NTSTATUS load(uint32_t domain, uint32_t rid, uint32_t type, Obj &o);
NTSTATUS load_iid(uint32_t domain, uint32_t iid, uint32_t type, Obj &o);
NTSTATUS load_server(Obj &o);

// RID list helpers over an attribute value (4-byte RIDs, or 8-byte {RID, attributes}).
std::vector<uint32_t> rids_of(const Bytes &v, uint32_t stride);
void put_rids(Obj &o, uint32_t attr, const std::vector<uint32_t> &rids);
struct RidAttr {
    uint32_t rid, attributes;
};
std::vector<RidAttr> groups_of(const Obj &user);
void put_groups(Obj &user, const std::vector<RidAttr> &g);
// SID list helpers (SIDs packed back to back, in SID order).
std::vector<Bytes> sids_of(const Bytes &v);
void put_sids(Obj &o, uint32_t attr, std::vector<Bytes> sids);
bool sid_less(const Bytes &a, const Bytes &b);
Bytes sid_bytes(PSID sid);
Bytes sid_with_rid(PSID domain, uint32_t rid);
// A SID a client gave: valid, at most 15 sub-authorities.
bool valid_sid(PSID sid);

// ---- Names ----------------------------------------------------------------------------------

// 1-256 bytes; 0xC000000D otherwise.
NTSTATUS check_name(const MBSCHAR_STRING *name);
// 0 when no user, group or alias of the domain has the name (ignoring case); else the status of
// the holder's kind. except: a RID that may hold it (renames).
NTSTATUS name_free(uint32_t domain, const MBSCHAR_STRING &name, uint32_t except);

// Entry of the RID table rewritten after the name, control word or display texts changed.
NTSTATUS reenter(const Obj &o);
uint32_t display_size(const Obj &o);

// An enumeration batch from an ordered list: from the context's position, entries until the
// preferred length is passed (at least one); 0x105 while more follow, 0 for the last batch,
// 0x8000001A when the context is past the end.
struct EnumEntry {
    uint32_t rid;
    std::string name;
};
NTSTATUS enum_batch(const std::vector<EnumEntry> &all, uint32_t *context, uint32_t preferred,
                    SAMPR_ENUMERATION_BUFFER **buffer, uint32_t *count);
// Counted-string copy into a new lmmalloc block (NUL-terminated); false when memory runs out.
bool dup_string(MBSCHAR_STRING &out, const std::string &text);
// The name of a group, alias or user by RID-table entry (record read only past the prefix).
std::string entry_name(uint32_t domain, const uint8_t *entry);

// ---- Domain bookkeeping and change log --------------------------------------------------------

// Delta types.
enum {
    DELTA_DOMAIN = 1,
    DELTA_GROUP = 2,
    DELTA_DELETE_GROUP = 3,
    DELTA_RENAME_GROUP = 4,
    DELTA_USER = 5,
    DELTA_DELETE_USER = 6,
    DELTA_RENAME_USER = 7,
    DELTA_GROUP_MEMBERSHIP = 8,
    DELTA_ALIAS = 9,
    DELTA_DELETE_ALIAS = 10,
    DELTA_RENAME_ALIAS = 11,
    DELTA_ALIAS_MEMBERSHIP = 12,
};

struct Delta {
    uint32_t type = 0;
    uint32_t rid = 0;
    std::string name;
    Bytes sid;
    bool immediate = false;
};

// Ends a change: the tables are written, the domain object is re-read, edited (counts, NextRid,
// class sets) and stored with ModifiedCount + 1, then the delta goes to the change log under
// that serial number.
NTSTATUS commit(uint32_t domain, const Delta &d, const std::function<void(Obj &)> &edit = {});
NTSTATUS chglog_append(uint32_t db_index, uint64_t serial, const Delta &d);
// Drops every entry of a database from the change log: a full synchronisation replaced that
// database, so its log starts again at the synchronised serial (deltas from before it are
// answered with a full sync, never with another database's changes).
NTSTATUS chglog_forget(uint32_t db_index);
// Opens the change-log file, creating it empty when it is missing.
NTSTATUS chglog_open(const std::string &path, BLOB_HANDLE *out);

uint64_t modified_count(const Obj &dom);

// ---- Membership ---------------------------------------------------------------------------

// Recomputes AdminCount/OperatorCount of an account-domain group or user from the builtin
// alias memberships (and, for a user, of its groups).
NTSTATUS recount(uint32_t rid);
// Alias RIDs of the membership record of a SID in a domain (empty when none).
std::vector<uint32_t> alias_rids_of(uint32_t domain, PSID sid);
// Adds or removes alias rid in the membership record of sid in domain (created or deleted as
// needed).
NTSTATUS membership_add(uint32_t domain, const Bytes &sid, uint32_t alias);
NTSTATUS membership_remove(uint32_t domain, const Bytes &sid, uint32_t alias);

// Removes the SidUName mapping of a SID, if any (under the held lock).
NTSTATUS unmap_sid(PSID sid);

// Password handling of the set and change calls.
struct PasswordForms {
    bool nt = false, lm = false;
    uint8_t ntowf[16] = {}, lmowf[16] = {};
    ~PasswordForms() {
        explicit_bzero(ntowf, sizeof ntowf);
        explicit_bzero(lmowf, sizeof lmowf);
    }
};
// One-way forms of a clear password (LM up to 14 characters, unless NoLMHash).
NTSTATUS forms_of_clear(const MBSCHAR_STRING &pw, PasswordForms &f);
// Checks the domain rules for a new clear password (length and complexity).
NTSTATUS check_clear_rules(const Obj &dom, const Obj &user, const MBSCHAR_STRING &pw,
                           bool check_length);
// Stores new forms in the user (history, PasswordLastSet); history repeats give 0xC000006C.
NTSTATUS store_password(const Obj &dom, Obj &user, const PasswordForms &f, bool expired);
// The user's stored forms.
void stored_forms(const Obj &user, PasswordForms &f);

bool same16(const uint8_t *a, const uint8_t *b);

} // namespace ledger
