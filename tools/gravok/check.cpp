// gravok -C: the check and repair of the ACL store. The store is opened with its own check, then
// every stored descriptor is rebuilt from the parts of it that are sound; an entry that cannot be
// rebuilt whole is fixed (owner and group sound) or deleted, after a question. With -p the
// operator aliases' entries pass to Power Users on the way.
//
// Stored records are untrusted: the rebuild reads the stored bytes with every offset and size
// checked against the descriptor's length and takes its parts into buffers of its own.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "gravok.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "stdacl.h"
#include "toolscommon/holdsig.h"

namespace gravok {
namespace {

constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kUnsuccessful = 0xC0000001;
constexpr const char *kCorrupt =
    "The ACL entry for this object is corrupt, would you like to delete it?";
// Room for the Power Users ACEs the operator merge may append (three of 8 + 16 bytes).
constexpr uint32_t kMergeRoom = 3 * 24;

uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The rebuilt descriptor: an absolute descriptor over copies of the sound parts, and the mask of
// the parts found sound (1 owner, 2 group, 8 SACL, 4 DACL).
struct Rebuilt {
    SECURITY_DESCRIPTOR sd;
    std::vector<uint32_t> owner, group, sacl, dacl;
    unsigned mask = 0;
};

bool is_operator(PSID sid) {
    return RtlEqualSid(sid, SeAliasAccountOpsSid) || RtlEqualSid(sid, SeAliasSystemOpsSid) ||
           RtlEqualSid(sid, SeAliasPrintOpsSid);
}

// Copies the SID at off into out when it lies within the n bytes and is valid.
bool take_sid(const uint8_t *b, uint32_t n, uint32_t off, std::vector<uint32_t> &out) {
    if (off < SECURITY_DESCRIPTOR_MIN_LENGTH || off > n || n - off < 8)
        return false;
    uint32_t len = 8 + 4 * uint32_t(b[off + 1]);
    if (n - off < len)
        return false;
    out.assign((len + 3) / 4, 0);
    memcpy(out.data(), b + off, len);
    if (!RtlValidSid(out.data()))
        return false;
    if (given('p') && is_operator(out.data())) {
        uint32_t pu = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(SeAliasPowerUsersSid));
        out.assign((pu + 3) / 4, 0);
        RtlCopySid(pu, out.data(), SeAliasPowerUsersSid);
    }
    return true;
}

// Copies the ACL at off into out (with room to grow): 1 when it is valid, 0 when it is not, -1
// when its header lies outside the n bytes.
int take_acl(const uint8_t *b, uint32_t n, uint32_t off, std::vector<uint32_t> &out) {
    if (off < SECURITY_DESCRIPTOR_MIN_LENGTH || off > n || n - off < 8)
        return -1;
    uint32_t size = get16(b + off + 2);
    if (size < 8 || size > n - off)
        return 0;
    out.assign((size + kMergeRoom + 3) / 4, 0);
    memcpy(out.data(), b + off, size);
    return RtlValidAclLength(reinterpret_cast<PACL>(out.data()), size) ? 1 : 0;
}

// An ACE of type, flags and mask for the SID, as the bytes RtlAddAce takes.
std::vector<uint32_t> make_ace(uint8_t type, uint8_t flags, ACCESS_MASK mask, PSID sid) {
    uint32_t sidlen = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid));
    uint32_t size = 8 + sidlen;
    std::vector<uint32_t> ace((size + 3) / 4, 0);
    auto *p = reinterpret_cast<uint8_t *>(ace.data());
    p[0] = type;
    p[1] = flags;
    p[2] = uint8_t(size);
    p[3] = uint8_t(size >> 8);
    memcpy(p + 4, &mask, 4);
    RtlCopySid(sidlen, p + 8, sid);
    return ace;
}

// The operator merge of -p on a valid ACL (held in a buffer with kMergeRoom bytes to spare):
// the operator aliases' ACEs are removed and their access passes to Power Users, by type.
NTSTATUS merge_operators(std::vector<uint32_t> &buf) {
    auto *acl = reinterpret_cast<PACL>(buf.data());
    bool seen[3] = {false, false, false};
    uint8_t flags[3] = {0, 0, 0};
    ACCESS_MASK masks[3] = {0, 0, 0};
    for (uint32_t i = 0; i < acl->AceCount;) {
        void *p = nullptr;
        NTSTATUS st = RtlGetAce(acl, i, &p);
        if (st != 0)
            return st;
        auto *ace = static_cast<KNOWN_ACE *>(p);
        if (ace->Header.AceType > SYSTEM_ALARM_ACE_TYPE || !is_operator(&ace->SidStart)) {
            i++;
            continue;
        }
        uint8_t t = ace->Header.AceType;
        if (t > SYSTEM_AUDIT_ACE_TYPE)
            return kUnsuccessful;
        seen[t] = true;
        flags[t] |= ace->Header.AceFlags;
        masks[t] |= ace->Mask;
        if ((st = RtlDeleteAce(acl, i)) != 0)
            return st;
    }
    for (uint32_t i = 0; i < acl->AceCount;) {
        void *p = nullptr;
        NTSTATUS st = RtlGetAce(acl, i, &p);
        if (st != 0)
            return st;
        auto *ace = static_cast<KNOWN_ACE *>(p);
        uint8_t t = ace->Header.AceType;
        if (t > SYSTEM_AUDIT_ACE_TYPE || !RtlEqualSid(&ace->SidStart, SeAliasPowerUsersSid)) {
            i++;
            continue;
        }
        flags[t] |= ace->Header.AceFlags;
        masks[t] |= ace->Mask;
        if (!seen[t]) {
            i++;
            continue;
        }
        if ((st = RtlDeleteAce(acl, i)) != 0)
            return st;
    }
    if (seen[0] && seen[1])
        masks[1] &= ~masks[0];
    uint32_t size = acl->AclSize + kMergeRoom;
    if (size > 0xFFFC)
        return kUnsuccessful;
    acl->AclSize = uint16_t(size);
    for (uint8_t t = 0; t <= SYSTEM_AUDIT_ACE_TYPE; t++) {
        if (!seen[t] || (t == ACCESS_DENIED_ACE_TYPE && masks[t] == 0))
            continue;
        std::vector<uint32_t> ace = make_ace(t, flags[t], masks[t], SeAliasPowerUsersSid);
        NTSTATUS st = RtlAddAce(acl, ACL_REVISION, 0xFFFFFFFF, ace.data(),
                                get16(reinterpret_cast<uint8_t *>(ace.data()) + 2));
        if (st != 0)
            return st;
    }
    return 0;
}

// Rebuilds the n stored bytes at b into r; 0 with the mask reached, or the status that failed
// the rebuild.
NTSTATUS rebuild(const uint8_t *b, uint32_t n, Rebuilt &r) {
    NTSTATUS st = RtlCreateSecurityDescriptor(&r.sd, SECURITY_DESCRIPTOR_REVISION);
    if (st != 0)
        return st;
    if (b[0] != SECURITY_DESCRIPTOR_REVISION)
        return 0;
    uint16_t control = get16(b + 2);
    uint32_t owner = get32(b + 4), group = get32(b + 8), sacl = get32(b + 12), dacl = get32(b + 16);
    if (owner && take_sid(b, n, owner, r.owner)) {
        RtlSetOwnerSecurityDescriptor(&r.sd, r.owner.data(), 0);
        r.mask |= 1;
    }
    if (group && take_sid(b, n, group, r.group)) {
        RtlSetGroupSecurityDescriptor(&r.sd, r.group.data(), 0);
        r.mask |= 2;
    }
    if (!(control & SE_SACL_PRESENT)) {
        r.mask |= 8;
    } else if (!sacl) {
        RtlSetSaclSecurityDescriptor(&r.sd, 1, nullptr, 0);
        r.mask |= 8;
    } else if (take_acl(b, n, sacl, r.sacl) == 1) {
        if (given('p') && (st = merge_operators(r.sacl)) != 0)
            return st;
        RtlSetSaclSecurityDescriptor(&r.sd, 1, reinterpret_cast<PACL>(r.sacl.data()), 0);
        r.mask |= 8;
    }
    if (!(control & SE_DACL_PRESENT)) {
        r.mask |= 4;
    } else if (!dacl) {
        RtlSetDaclSecurityDescriptor(&r.sd, 1, nullptr, 0);
        r.mask |= 4;
    } else {
        int got = take_acl(b, n, dacl, r.dacl);
        if (got < 0)
            return STATUS_INVALID_SECURITY_DESCR;
        if (got == 1) {
            if (given('p') && (st = merge_operators(r.dacl)) != 0)
                return st;
            RtlSetDaclSecurityDescriptor(&r.sd, 1, reinterpret_cast<PACL>(r.dacl.data()), 0);
            r.mask |= 4;
        }
    }
    return 0;
}

// The descriptor of a stored path: its working descriptor, or the stored bytes of a damaged
// one. 0, or the status that makes the entry unreadable.
NTSTATUS read_entry(const char *path, std::vector<uint8_t> &out) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0;
    hold_signals(1);
    NTSTATUS st = AclQuerySD(path, nullptr, nullptr, &SeSystemSubject, 15, &sd, 0, &SepFileMapping);
    if (st == 0)
        len = RtlLengthSecurityDescriptor(sd);
    else if (st == STATUS_INVALID_SECURITY_DESCR)
        st = VapfFetchStoredSD(path, &sd, &len);
    hold_signals(0);
    if (st != 0)
        return st;
    out.assign(static_cast<uint8_t *>(sd), static_cast<uint8_t *>(sd) + len);
    lmfree(sd);
    // A header that is not a self-relative descriptor's cannot be read at all.
    if (len < SECURITY_DESCRIPTOR_MIN_LENGTH || !(get16(out.data() + 2) & SE_SELF_RELATIVE))
        return STATUS_INVALID_SECURITY_DESCR;
    return 0;
}

NTSTATUS delete_entry(const char *path) {
    hold_signals(1);
    NTSTATUS st = AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    hold_signals(0);
    if (st == 0)
        repairs_made = true;
    return st;
}

// "/" has nothing to inherit from: its rebuilt descriptor is stored as it is, in place of the
// old one.
NTSTATUS replace_root(Rebuilt &r) {
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(&r.sd, nullptr, &len);
    void *rel = lmmalloc(len ? len : 1);
    if (!rel)
        return STATUS_NO_MEMORY;
    NTSTATUS st = RtlMakeSelfRelativeSD(&r.sd, rel, &len);
    if (st == 0)
        st = VapfReplaceSD("/", rel, len, 0);
    lmfree(rel);
    return st;
}

// Checks one stored entry; 0, or the status that ends the check.
NTSTATUS check_entry(const char *path) {
    std::vector<uint8_t> bytes;
    Rebuilt r;
    NTSTATUS st = read_entry(path, bytes);
    // An entry gone since the enumeration (the store's check dropped a duplicate) is no question.
    if (st == STATUS_OBJECT_NAME_NOT_FOUND)
        return 0;
    if (st != 0 || rebuild(bytes.data(), uint32_t(bytes.size()), r) != 0)
        return question(path, kCorrupt, DELETE_QUESTION) ? delete_entry(path) : 0;
    if (!given('p') && r.mask == 15)
        return 0;
    std::string text = "security descriptor contains invalid ";
    const struct {
        unsigned bit;
        const char *name;
    } parts[] = {{1, "owner"}, {2, "group"}, {8, "SACL"}, {4, "DACL"}};
    bool first = true;
    for (const auto &p : parts)
        if (!(r.mask & p.bit)) {
            text += first ? "" : ", ";
            text += p.name;
            first = false;
        }
    bool repairable = (r.mask & 3) == 3;
    text += repairable ? "; repair it?" : "; delete it?";
    if (!given('p') && !question(path, text.c_str(), repairable ? FIX_QUESTION : DELETE_QUESTION))
        return 0;
    if (!repairable)
        return delete_entry(path);
    // The assignment replaces the stored record in one write, so that a failure or a crash
    // leaves the old entry or the new one, never the path without an entry of its own (it would
    // take its parent's descriptor, which may grant more).
    hold_signals(1);
    st = strcmp(path, "/") == 0
             ? replace_root(r)
             : AclAssignSD(path, nullptr, nullptr, &SeSystemSubject, &r.sd, 0, &SepFileMapping, 1);
    hold_signals(0);
    if (st == 0)
        repairs_made = true;
    return st;
}

// The depth of a path: its number of '/'.
size_t depth(const std::string &p) {
    return size_t(std::count(p.begin(), p.end(), '/'));
}

void print_figures(const VAPF_STORE_STATISTICS &s) {
    long free_bytes = long(s.FreeFragments) * 128;
    long percent = s.TotalFragments ? long(uint64_t(s.FreeFragments) * 100 / s.TotalFragments) : 0;
    printf("ACL store is %ld bytes long; %ld free data bytes remain (%ld%%)\n", long(s.FileSize),
           free_bytes, percent);
    printf("%d Access Control List records stored.\n", int(s.Records));
}

NTSTATUS statistics(VAPF_STORE_STATISTICS *s) {
    hold_signals(1);
    NTSTATUS st = VapfStoreStatistics(s);
    hold_signals(0);
    return st;
}

} // namespace

int check_store() {
    if (shared_memory) {
        DisplayLMerror(0, 6319, nullptr);
        return 4;
    }
    // The audit start-up opened the store already, without its check: open it again with it.
    hold_signals(1);
    AclClose();
    hold_signals(0);
    if (!open_store(1, "Check Option"))
        return 4;
    FSI_init();
    // "/" without an entry of its own gets the standard set first.
    PSECURITY_DESCRIPTOR root = nullptr;
    hold_signals(1);
    NTSTATUS st =
        AclQueryExistingSD("/", nullptr, nullptr, &SeSystemSubject, 15, &root, 1, &SepFileMapping);
    hold_signals(0);
    lmfree(root);
    if (st == STATUS_OBJECT_NAME_NOT_FOUND) {
        hold_signals(1);
        st = GravokWriteStandardAcls();
        hold_signals(0);
        if (st != 0)
            return 4;
    } else if (st != 0 && st != STATUS_INVALID_SECURITY_DESCR) {
        return 4;
    }

    std::vector<std::string> paths;
    ACL_ENUM_STATE state{0, 0};
    char path[ACL_MAX_PATH + 1];
    for (;;) {
        hold_signals(1);
        st = AclEnumerateSD(nullptr, &state, path);
        hold_signals(0);
        if (st == kNoMoreEntries)
            break;
        if (st != 0)
            return 4;
        paths.push_back(path);
    }
    // Parents before their children: a child's repair inherits from the parent's repaired entry.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string &a, const std::string &b) {
        return depth(a) < depth(b);
    });
    for (const std::string &p : paths)
        if ((st = check_entry(p.c_str())) != 0) {
            fprintf(stderr, "gravok: the check of %s failed: 0x%08X\n", p.c_str(), unsigned(st));
            return 4;
        }

    VAPF_STORE_STATISTICS stats{};
    if (statistics(&stats) != 0)
        return 4;
    if (stats.Records == 0) {
        hold_signals(1);
        st = GravokWriteStandardAcls();
        hold_signals(0);
        if (st != 0 || statistics(&stats) != 0)
            return 4;
        repairs_made = true;
    }
    int status = flag_status();
    print_figures(stats);
    return status;
}

} // namespace gravok
