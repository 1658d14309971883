// Internals of the LSA operation set: the LSA handle kinds, the policy record, the IIDs and
// counts of new LSA objects and the end of every LSA change (the policy's ModifiedId moved on
// and one delta under it in the change log).
#pragma once

#include <stdint.h>

#include <string>

#include "ledger/lsa.h"
#include "samp.h"

namespace ledger {

constexpr NTSTATUS kObjectNameNotFound = 0xC0000034;
constexpr NTSTATUS kObjectNameCollision = 0xC0000035;
constexpr NTSTATUS kNoSuchPrivilege = 0xC0000060;
constexpr NTSTATUS kNotSupported = 0xC00000BB;

// LSA objects live in the account domain's file, keyed by IID.
enum { HANDLE_ACCOUNT = 7, HANDLE_TRUST = 8, HANDLE_SECRET = 9 };

// Delta types of the LSA changes (DBIndex 2).
enum {
    DELTA_POLICY = 13,
    DELTA_TRUST = 14,
    DELTA_DELETE_TRUST = 15,
    DELTA_ACCOUNT = 16,
    DELTA_DELETE_ACCOUNT = 17,
    DELTA_SECRET = 18,
    DELTA_DELETE_SECRET = 19,
};
constexpr uint32_t kLsaDbIndex = 2;

bool is_lsa_kind(uint32_t kind);

NTSTATUS load_policy(Obj &p);
// Ends an LSA change: tables written, the policy's ModifiedId + 1, the delta under that serial.
NTSTATUS lsa_commit(const Delta &d, const std::function<void(Obj &)> &edit = {});
// While held, lsa_commit writes the tables and the edit but moves no serial and logs nothing:
// changes applied from the primary are logged once each, under the primary's serial.
void lsa_commit_hold(bool hold);
// A new IID of the account domain and the count of the type moved by delta (+1 or -1).
NTSTATUS take_iid(uint32_t *iid);
NTSTATUS adjust_count(uint32_t type, int delta);
// Opens a child of a policy handle on an LSA object whose descriptor is sd.
NTSTATUS lsa_open_child(const HandleInfo &policy, uint32_t kind, uint32_t iid, const Bytes &sd,
                        uint32_t desired, LSAPR_HANDLE *out);
// The descriptor of a new account, trusted domain or secret.
NTSTATUS lsa_new_sd(uint32_t kind, Bytes &out);
// Removes a stored LSA object and its table entries (name or SID entry, IID entry).
NTSTATUS lsa_remove(Obj &o, const MBSCHAR_STRING *name, PSID sid);

// A name a caller gave: 1-max bytes, NUL only after Length.
NTSTATUS check_lsa_name(const MBSCHAR_STRING *name, uint32_t max);
std::string text_of(const MBSCHAR_STRING &s);

// Secret values of a secret record in the clear (deciphered from their rest form) and back.
NTSTATUS secret_values(const Obj &secret, Bytes *current, Bytes *old);
NTSTATUS put_secret_value(Obj &secret, uint32_t attr, const uint8_t *clear, uint32_t length,
                          bool present);
// The IID of a secret by name, or 0xC0000034.
NTSTATUS find_secret(const MBSCHAR_STRING &name, uint32_t *iid);
// Creates or sets the secret of a name with clear values (under the held write lock).
NTSTATUS store_secret(const std::string &name, const Bytes *current, const Bytes *old, bool create);
NTSTATUS delete_secret(const std::string &name);

// The installation key of secrets at rest; create: make the file when it is missing.
NTSTATUS lsa_key(uint8_t key[16], bool create);
// A secret value a caller gave, in the clear: deciphered under the session key for a caller with
// a session, taken as it is otherwise. present is false for a null value.
NTSTATUS value_in(const LSAPR_CR_CIPHER_VALUE *v, Bytes &clear, bool *present);
// A value for the caller (enciphered under the session key for a session caller), one block.
NTSTATUS value_out(const Bytes &clear, LSAPR_CR_CIPHER_VALUE **out);
// The caller has a session (an RPC manager's call), not the process's own subject.
bool caller_has_session();
// Names never handed to a session caller.
bool is_local_secret_name(const std::string &name);

// Deletes a trust (and its password secret) or an account by IID.
NTSTATUS trust_delete(uint32_t iid);
NTSTATUS account_delete(uint32_t iid);

// Every trusted domain in name order ignoring case (under a held lock).
struct TrustRef {
    uint32_t iid;
    std::string name;
    Bytes sid;
};
std::vector<TrustRef> trust_list();

// Wipes a byte vector.
void wipe(Bytes &b);

} // namespace ledger
