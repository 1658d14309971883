// Remote administration of resource permissions over the file ACL store. The handlers check
// the caller against the resource's own descriptor before they read or change it.
#include "srvtrans/accessapi.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "ledger/lsa.h"
#include "secstore/acl.h"
#include "secstore/share.h"
#include "srvprint/print.h"
#include "srvsmb/access.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "rapvalues.h"

namespace {

using namespace rapvalues;

constexpr size_t kNameMax = 256;
constexpr size_t kShareMax = 12;
constexpr uint16_t kAllBits = 0x7F, kGroupBit = 0x8000;
constexpr uint32_t kReadControl = 0x20000, kWriteDac = 0x40000, kDelete = 0x10000;
constexpr uint32_t kSystemSecurity = 0x1000000;
constexpr uint32_t kDaclInfo = 0x4, kSaclInfo = 0x8;
constexpr uint32_t kAceRoom = 52;
// Printer rights: use, administer, delete, write DAC (in the order of the audit bits).
constexpr uint32_t kPrinterAudit[4] = {0x8, 0x4, 0x10000, 0x40000};

int memfail() {
    seterror(0xC0000205, 1, 8);
    return 5;
}

std::string client_form(const SmbRequest *req, const char *path) {
    std::vector<char> t(path, path + strlen(path) + 1);
    todospath(req, t.data());
    return std::string(t.data());
}

bool starts(const char *s, const char *prefix) {
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

// The name of an ACE's SID: 0 when it resolves to one account of a kept kind.
bool name_of_sid(PSID sid, std::string *name, uint16_t *use) {
    LSAPR_SID_INFORMATION info{sid};
    LSAPR_SID_ENUM_BUFFER in{1, &info};
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_NAMES names{};
    uint32_t mapped = 0;
    NTSTATUS s = VorSamrLookupSids(SePolicyHandle, &in, &domains, &names, 1, &mapped);
    bool ok = (s == 0 || s == 0x107) && mapped == 1 && names.Entries == 1 && names.Names &&
              names.Names[0].Use != 6 && names.Names[0].Use != 8;
    if (ok) {
        const MBSCHAR_STRING &n = names.Names[0].Name;
        *name = n.Buffer ? std::string(n.Buffer, n.Length) : std::string();
        *use = names.Names[0].Use;
    }
    for (uint32_t i = 0; names.Names && i < names.Entries; i++)
        lmfree(names.Names[i].Name.Buffer);
    lmfree(names.Names);
    if (domains) {
        for (uint32_t i = 0; domains->Domains && i < domains->Entries; i++) {
            lmfree(domains->Domains[i].Name.Buffer);
            lmfree(domains->Domains[i].Sid);
        }
        lmfree(domains->Domains);
        lmfree(domains);
    }
    return ok;
}

// The SID of a user or group name: 0, 2221 or 5 (memory).
int sid_of_name(const std::string &name, PSID *sid) {
    *sid = nullptr;
    MBSCHAR_STRING n{uint16_t(name.size()), uint16_t(name.size() + 1),
                     const_cast<char *>(name.c_str())};
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_SIDS sids{};
    uint32_t mapped = 0;
    NTSTATUS s = VorSamrLookupNames(SePolicyHandle, 1, &n, &domains, &sids, 1, &mapped);
    int st = 2221;
    if (s == 0 && mapped == 1 && sids.Entries == 1 && sids.Sids && domains) {
        const LSA_TRANSLATED_SID &t = sids.Sids[0];
        bool kind = t.Use == 1 || t.Use == 2 || t.Use == 4 || t.Use == 5;
        if (kind && t.DomainIndex >= 0 && uint32_t(t.DomainIndex) < domains->Entries)
            st = RtlBuildExtendedSid(sid, domains->Domains[t.DomainIndex].Sid, t.RelativeId) == 0
                     ? 0
                     : memfail();
    }
    lmfree(sids.Sids);
    if (domains) {
        for (uint32_t i = 0; domains->Domains && i < domains->Entries; i++) {
            lmfree(domains->Domains[i].Name.Buffer);
            lmfree(domains->Domains[i].Sid);
        }
        lmfree(domains->Domains);
        lmfree(domains);
    }
    return st;
}

struct AccessEntry {
    std::string name;
    uint16_t rights;
};
struct AccessList {
    uint16_t attributes = 0;
    std::vector<AccessEntry> entries;
};

// The list of a descriptor: the DACL's entries, the attributes from the SACL's audit ACEs.
void access_fromsd(const AccessTarget &t, PSECURITY_DESCRIPTOR sd, AccessList *out) {
    BOOLEAN present = 0, defaulted = 0;
    PACL dacl = nullptr, sacl = nullptr;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted) != 0 || !present)
        dacl = nullptr;
    if (!dacl) {
        out->entries.push_back({"WORLD", uint16_t(kAllBits | kGroupBit)});
    } else {
        for (uint32_t i = 0; i < dacl->AceCount; i++) {
            KNOWN_ACE *ace = nullptr;
            if (RtlGetAce(dacl, i, reinterpret_cast<void **>(&ace)) != 0 || !ace)
                break;
            if (ace->Header.AceFlags & INHERIT_ONLY_ACE)
                continue;
            uint16_t bits;
            if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
                bits = access_tobits(t, ace->Mask);
            else if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
                bits = 0;
            else
                continue;
            std::string name;
            uint16_t use = 0;
            if (!name_of_sid(reinterpret_cast<PSID>(&ace->SidStart), &name, &use))
                continue;
            if (use != 1)
                bits |= kGroupBit;
            out->entries.push_back({name, bits});
        }
    }
    present = 0;
    if (RtlGetSaclSecurityDescriptor(sd, &present, &sacl, &defaulted) != 0 || !present || !sacl)
        return;
    for (uint32_t i = 0; i < sacl->AceCount; i++) {
        KNOWN_ACE *ace = nullptr;
        if (RtlGetAce(sacl, i, reinterpret_cast<void **>(&ace)) != 0 || !ace)
            break;
        if (ace->Header.AceType != SYSTEM_AUDIT_ACE_TYPE)
            continue;
        if (!t.printer) {
            out->attributes |= access_tobits(t, ace->Mask);
            continue;
        }
        for (int b = 0; b < 4; b++) {
            if (!(ace->Mask & kPrinterAudit[b]))
                continue;
            if (ace->Header.AceFlags & SUCCESSFUL_ACCESS_ACE_FLAG)
                out->attributes |= uint16_t(0x10 << b);
            if (ace->Header.AceFlags & FAILED_ACCESS_ACE_FLAG)
                out->attributes |= uint16_t(0x100 << b);
        }
    }
}

// The absolute descriptor of a list, its ACLs after it in one block: the DACL denies every
// entry without rights first, then allows the others; a print queue also gets its audit ACEs.
int access_tosd(const AccessTarget &t, const AccessList &l, PSECURITY_DESCRIPTOR *out,
                bool *with_sacl) {
    *out = nullptr;
    *with_sacl = t.printer;
    const uint32_t dlen = uint32_t(sizeof(ACL) + kAceRoom * (l.entries.size() + 1));
    const uint32_t slen = t.printer ? 100 : 0;
    const size_t sdlen = (sizeof(SECURITY_DESCRIPTOR) + 7) & ~size_t(7);
    auto *block = static_cast<unsigned char *>(lmcalloc(1, sdlen + dlen + slen));
    if (!block)
        return memfail();
    PSECURITY_DESCRIPTOR sd = block;
    PACL dacl = reinterpret_cast<PACL>(block + sdlen);
    int st = 0;
    if (RtlCreateSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) != 0 ||
        RtlCreateAcl(dacl, dlen, ACL_REVISION) != 0)
        st = memfail();
    for (int pass = 0; st == 0 && pass < 2; pass++) {
        for (const AccessEntry &e : l.entries) {
            bool denied = (e.rights & kAllBits) == 0;
            if (denied != (pass == 0))
                continue;
            uint32_t mask = access_tomask(t, denied ? kAllBits : e.rights);
            if (mask == 0) {
                st = 87;
                break;
            }
            PSID sid = nullptr;
            if ((st = sid_of_name(e.name, &sid)) != 0)
                break;
            NTSTATUS s = denied
                             ? RtlAddAccessDeniedAceWithFlags(dacl, ACL_REVISION, mask, sid, 0x3)
                             : RtlAddAccessAllowedAceWithFlags(dacl, ACL_REVISION, mask, sid, 0x3);
            lmfree(sid);
            if (s)
                st = memfail();
            if (st)
                break;
        }
    }
    if (st == 0 && RtlSetDaclSecurityDescriptor(sd, 1, dacl, 0) != 0)
        st = memfail();
    if (st == 0 && t.printer) {
        PACL sacl = reinterpret_cast<PACL>(block + sdlen + dlen);
        uint32_t ok = 0, bad = 0;
        if (l.attributes == 1) {
            ok = bad = 0x5000C;
        } else {
            for (int b = 0; b < 4; b++) {
                if (l.attributes & (0x10 << b))
                    ok |= kPrinterAudit[b];
                if (l.attributes & (0x100 << b))
                    bad |= kPrinterAudit[b];
            }
        }
        if (RtlCreateAcl(sacl, slen, ACL_REVISION) != 0 ||
            (ok && RtlAddAuditAccessAce(sacl, ACL_REVISION, ok, SeWorldSid, 1, 0) != 0) ||
            (bad && RtlAddAuditAccessAce(sacl, ACL_REVISION, bad, SeWorldSid, 0, 1) != 0) ||
            RtlSetSaclSecurityDescriptor(sd, 1, sacl, 0) != 0)
            st = memfail();
    }
    if (st) {
        lmfree(block);
        return st;
    }
    *out = sd;
    return 0;
}

// The caller's check of desired on the resource; 0 or 5.
int check(SmbRequest *req, AccessTarget &t, uint32_t desired) {
    SUBJECT_CONTEXT *subj = subject_of(req);
    NTSTATUS s = 0;
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {};
    if (!subj || !accesscheckaudit(t.path, t.file ? &t.pid : nullptr, subj, desired,
                                   BOOLEAN(t.container), t.mapping(), nullptr, &granted, &s, audit))
        return 5;
    return 0;
}

// The security privilege switched on in the caller's token for one call, off again after it;
// held tells whether the token has it at all.
struct SecurityPrivilege {
    SECURITY_TOKEN *token;
    uint16_t saved = 0;
    bool held = false;
    explicit SecurityPrivilege(SUBJECT_CONTEXT *subj) : token(subj ? subj->Token : nullptr) {
        if (token && (token->Privileges[SE_LM_SECURITY] & 0xFF)) {
            held = true;
            saved = token->Privileges[SE_LM_SECURITY];
            token->Privileges[SE_LM_SECURITY] |= 0x1;
        }
    }
    ~SecurityPrivilege() {
        if (held)
            token->Privileges[SE_LM_SECURITY] = saved;
    }
};

} // namespace

const GENERIC_MAPPING *AccessTarget::mapping() const {
    return printer ? &SpoolerGenericMapping[1] : &SepFileMapping;
}

uint32_t access_tomask(const AccessTarget &t, uint16_t bits) {
    if (t.printer)
        return ApiAccessToSpoolMask(bits);
    uint32_t m = 0;
    if (starts(t.path, "/$SHARE/")) {
        if (bits & 0x09)
            m |= 0xA0000000;
        if (bits & 0x36)
            m |= 0xE0010000;
        if (bits & 0x40)
            m |= 0x10000000;
        return m;
    }
    if (bits & 0x01)
        m |= 0x80000000;
    if (bits & 0x06)
        m |= 0x40000000;
    if (bits & 0x08)
        m |= 0x20000000;
    if (bits & 0x10)
        m |= kDelete;
    if (bits & 0x40)
        m |= kWriteDac;
    if ((bits & kAllBits) == kAllBits)
        m |= 0x10000000;
    return m;
}

uint16_t access_tobits(const AccessTarget &t, uint32_t m) {
    uint16_t b = 0;
    if (t.printer) {
        if (m & 0x4)
            b |= 0x40;
        if (m & 0x8)
            b |= 0x04;
        return b;
    }
    if (m & (0x80000000 | 0x1))
        b |= 0x01;
    if (m & (0x40000000 | 0x2))
        b |= 0x22;
    if (m & 0x2)
        b |= 0x04;
    if (m & (0x20000000 | 0x20))
        b |= 0x08;
    if (m & kDelete)
        b |= 0x10;
    if (m & kWriteDac)
        b |= 0x40;
    if ((m & 0x10000000) || (m & 0x1F01FF) == 0x1F01FF)
        b |= kAllBits;
    return b;
}

int access_resolve(SmbRequest *req, const char *name, AccessTarget *t, bool want_pid,
                   bool want_display) {
    t->path[0] = 0;
    t->container = t->printer = t->file = 0;
    t->display.clear();
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > kNameMax)
        return 87;
    // The path built below loses a trailing separator; a share named with one is refused.
    const bool trailing = name[n - 1] == '\\' || name[n - 1] == '/';
    bool drive = false;
    if (n >= 2 && name[1] == ':') {
        if (toupper(static_cast<unsigned char>(name[0])) != 'C')
            return 87;
        drive = true;
        name += 2;
    }
    if (buildpath(req, name, t->path, "") != 0) {
        seterror(0, 0, 0);
        return 53;
    }
    char *p = t->path;
    bool file = drive;
    size_t mapat = 0; // names below a share's directory are mapped from there on
    if (!drive && starts(p, "/print/")) {
        t->container = 1;
        t->printer = 1;
        if (want_display) {
            if (!PrintQueueFind(p + 7, 0))
                return PrintSpoolerCheck(0) == -1 ? 2161 : 2222;
            t->display = client_form(req, p);
        }
        return 0;
    }
    if (!drive &&
        (strcasecmp(p, "/print") == 0 || starts(p, "/pipe/") || strcasecmp(p, "/pipe") == 0)) {
        if (want_display)
            t->display = client_form(req, p);
        bool was_print = strcasecmp(p, "/print") == 0;
        if (starts(p, "/pipe")) {
            std::string rest(p + 5);
            snprintf(p, SRV_PATHSIZE, "/$IPC%s", rest.c_str());
        }
        t->container = strcmp(p, "/$IPC") == 0 || was_print;
        return 0;
    }
    if (!file) {
        // A network name: [\\server\]share[\path]; the server part is not looked at.
        std::string text(p + 1);
        if (text[0] == '/')
            text.erase(0, 1);
        std::string share, inside;
        bool itself = true;
        size_t slash = text.find('/');
        if (slash == std::string::npos) {
            share = text;
        } else {
            std::string after = text.substr(slash + 1);
            size_t second = after.find('/');
            share = after.substr(0, second);
            if (second == std::string::npos && trailing)
                return 87;
            if (second != std::string::npos) {
                if (second + 1 == after.size())
                    return 87;
                inside = after.substr(second + 1);
                itself = false;
            }
        }
        if (share.empty() || share.size() > kShareMax)
            return 2310;
        SHAREENTRY *e = Share_se_alloc();
        if (!e)
            return memfail();
        int found = Share_read_sharename(share.c_str(), e);
        uint16_t type = e->type;
        std::string physname = e->physname, sharename = e->sharename;
        Share_se_free(e);
        if (found != 1)
            return 2310;
        if (type > 3)
            return 5;
        static const char *const kRoot[4] = {nullptr, "/print/", "/$DEVICE/", "/$IPC/"};
        const char *root = type == 0 ? physname.c_str() : kRoot[type];
        const std::string from = !itself ? inside : type == 0 ? std::string() : share;
        if (buildpath(req, from.c_str(), t->path, root) != 0 || strlen(t->path) > kNameMax) {
            seterror(0, 0, 0);
            return 87;
        }
        if (type == 0) {
            if (want_display)
                t->display = "C:" + client_form(req, t->path);
            if (itself) {
                RtlCreateShareAclPath(t->path, sharename.c_str());
                return 0;
            }
            mapat = strlen(root) < strlen(t->path) ? strlen(root) : 0;
            file = true;
        } else {
            static const char *const kShown[4] = {nullptr, "/print/", "/comm/", "/pipe/"};
            t->printer = type == 1;
            t->container = type == 1;
            if (want_display)
                t->display = client_form(req, (std::string(kShown[type]) + share).c_str());
            return 0;
        }
    } else if (want_display) {
        t->display = "C:" + client_form(req, t->path);
    }
    t->file = 1;
    if (want_pid && FSI_getpathid(t->path, t->path + mapat, name_mode(req), &t->pid) != 0)
        return 2222;
    if (want_pid)
        t->container = S_ISDIR(t->pid.xs.st.st_mode);
    return 0;
}

int access_get(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint16_t buflen = rap_arg(req, b + 3);
    AccessTarget t;
    if (int st = access_resolve(req, name, &t, true, true))
        return status_only(req, st);
    if (level != 0 && level != 1)
        return status_only(req, 124);
    // The descriptor is the resource's to show: the caller needs READ_CONTROL on it, and the
    // audit settings only come with the security privilege.
    if (check(req, t, kReadControl) != 0)
        return status_only(req, 5);
    SUBJECT_CONTEXT *subj = subject_of(req);
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS s;
    {
        SecurityPrivilege priv(subj);
        uint32_t info = kDaclInfo | (priv.held ? kSaclInfo : 0);
        s = AclQuerySD(t.path, t.file ? &t.pid : nullptr, nullptr, subj, info, &sd,
                       BOOLEAN(t.container), t.mapping());
    }
    if (s != 0) {
        lmfree(sd);
        return status_only(req, 5);
    }
    AccessList l;
    access_fromsd(t, sd, &l);
    lmfree(sd);
    std::string shown = client_name(t.display.c_str());
    uint32_t need = uint32_t(shown.size()) + 5;
    Values v;
    v.t(shown);
    if (level == 1) {
        need = uint32_t(shown.size()) + 9 + 260 * uint32_t(l.entries.size());
        v.w(l.attributes);
        v.w(uint32_t(l.entries.size()));
        for (const AccessEntry &e : l.entries) {
            v.b(client_name(e.name.c_str()), 21);
            v.w(0);
            v.w(e.rights);
        }
    }
    req->rap_auxcount = buflen && level == 1 ? uint32_t(l.entries.size()) : 0;
    return reply(req, {uint16_t(need)}, buflen ? v : Values{}, buflen ? 1 : 0);
}

int access_set(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    int field = rap_arg(req, b + 3);
    AccessTarget t;
    if (int st = access_resolve(req, name, &t, true, false))
        return status_only(req, st);
    if (level != 1)
        return status_only(req, 124);
    if (field == 2)
        return status_only(req, 50);
    if (field != 0)
        return status_only(req, 87);
    // The record: resource name (2 cells), attributes, count, then per entry name (2), pad,
    // rights.
    AccessList l;
    l.attributes = rap_arg(req, b + 6);
    uint32_t count = rap_arg(req, b + 7);
    const uint32_t first = b + 8;
    if (first + 4 * count > req->tr_argcount)
        return status_only(req, 87);
    for (uint32_t i = 0; i < count; i++) {
        std::string n;
        if (!sent_name(req, first + 4 * i, &n) || n.empty() || n.size() > kNameMax)
            return status_only(req, 87);
        for (char &c : n)
            c = char(toupper(static_cast<unsigned char>(c)));
        l.entries.push_back({n, rap_arg(req, first + 4 * i + 3)});
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    bool with_sacl = false;
    if (int st = access_tosd(t, l, &sd, &with_sacl))
        return status_only(req, st);
    int st = check(req, t, kWriteDac | (with_sacl ? kSystemSecurity : 0));
    if (st == 0) {
        SUBJECT_CONTEXT *subj = subject_of(req);
        NTSTATUS s = AclSetSD(t.path, t.file ? &t.pid : nullptr, nullptr, subj,
                              kDaclInfo | (with_sacl ? kSaclInfo : 0), sd, BOOLEAN(t.container),
                              t.mapping());
        st = s ? 5 : 0;
    }
    lmfree(sd);
    return status_only(req, st);
}

int access_add(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    if (level != 1)
        return status_only(req, 124);
    AccessTarget t;
    int st = access_resolve(req, text(req, b + 1), &t, true, false);
    return status_only(req, st ? st : 2225);
}

int access_del(SmbRequest *req) {
    AccessTarget t;
    if (int st = access_resolve(req, text(req, base(req)), &t, true, false))
        return status_only(req, st);
    if (check(req, t, kWriteDac | kDelete) != 0)
        return status_only(req, 5);
    NTSTATUS s = AclDeleteSD(t.path, t.file ? &t.pid : nullptr, nullptr, subject_of(req));
    return status_only(req, s ? 5 : 0);
}
