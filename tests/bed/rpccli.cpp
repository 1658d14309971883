// rpccli: a driver of the RPC client library for the end-to-end scripts. One wrapper call per
// line of standard input, one result line per call: "rc=N" (the call's status, in hex for NT
// statuses) and the outputs as name=value. Handles are kept by name (policy, account, secret,
// server, domain, user, group, alias) between lines. SIDs are written S-1-...; "-" is an empty
// text, "@null" a null one. Secrets are printed only as the test gave them: a test sets them.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "netstub/netapibuf.h"
#include "core/wksta.h"
#include "ledger/lsa.h"
#include "ledger/netlogon.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/netlogon.h"
#include "netstub/sam.h"
#include "rpc/ndrhandle.h"

// The administration lines (rpccli_admin.cpp).
bool admin_calls(const std::vector<std::string> &a);
// The server-service and service start-up lines of net32 (rpccli_srv32.cpp).
bool srv32_calls(const std::vector<std::string> &a);

namespace {

std::map<std::string, void *> Handles;

std::string arg(const std::vector<std::string> &a, size_t i, const char *def = "") {
    if (i >= a.size())
        return def;
    return a[i] == "-" ? "" : a[i];
}
uint32_t num(const std::vector<std::string> &a, size_t i, uint32_t def = 0) {
    return i < a.size() ? (uint32_t)strtoul(a[i].c_str(), nullptr, 0) : def;
}

std::string hex32(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

void out(uint32_t rc, const std::string &rest = "") {
    printf("rc=%s%s%s\n", hex32(rc).c_str(), rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

// A counted string over a text the line holds (kept alive by the caller's vector).
MBSCHAR_STRING counted(const std::string &s) {
    return {(uint16_t)s.size(), (uint16_t)(s.size() + 1), const_cast<char *>(s.c_str())};
}

std::string text(const MBSCHAR_STRING &s) {
    std::string t = s.Buffer ? std::string(s.Buffer, s.Length) : "";
    for (char &c : t)
        if (c == ' ')
            c = '_';
    return t.empty() ? "-" : t;
}

std::string sid_text(const void *sid) {
    if (!sid)
        return "-";
    auto *p = static_cast<const uint8_t *>(sid);
    uint64_t auth = 0;
    for (int i = 2; i < 8; i++)
        auth = auth << 8 | p[i];
    std::string s = "S-" + std::to_string(p[0]) + "-" + std::to_string(auth);
    for (int i = 0; i < p[1]; i++) {
        uint32_t v;
        memcpy(&v, p + 8 + 4 * i, 4);
        s += "-" + std::to_string(v);
    }
    return s;
}

std::vector<uint8_t> sid_bytes(const std::string &s) {
    std::vector<uint32_t> parts;
    std::stringstream ss(s.substr(2));
    std::string p;
    while (std::getline(ss, p, '-'))
        parts.push_back((uint32_t)strtoul(p.c_str(), nullptr, 10));
    std::vector<uint8_t> b(8 + 4 * (parts.size() - 2));
    b[0] = (uint8_t)parts[0];
    b[1] = (uint8_t)(parts.size() - 2);
    b[7] = (uint8_t)parts[1];
    for (size_t i = 2; i < parts.size(); i++)
        memcpy(&b[8 + 4 * (i - 2)], &parts[i], 4);
    return b;
}

void *&h(const std::string &name) {
    return Handles[name];
}

std::vector<MBSCHAR_STRING> texts(const std::vector<std::string> &a, size_t from) {
    std::vector<MBSCHAR_STRING> v;
    for (size_t i = from; i < a.size(); i++)
        v.push_back(counted(a[i]));
    return v;
}

bool lsa(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "lsa.open") { // lsa.open SERVER [ACCESS]
        LSA_OBJECT_ATTRIBUTES oa{};
        oa.Length = sizeof oa;
        std::string server = arg(a, 1);
        out(LsaOpenPolicy(server.empty() ? nullptr : server.c_str(), &oa, num(a, 2, 0x02000000),
                          &h("policy")));
    } else if (c == "lsa.close") { // lsa.close NAME
        out(LsaClose(&h(arg(a, 1, "policy"))));
    } else if (c == "lsa.delete") {
        void *&x = h(arg(a, 1));
        NTSTATUS st = LsaDelete(x);
        if (st == 0)
            x = nullptr;
        out(st);
    } else if (c == "lsa.query") { // lsa.query CLASS
        uint32_t cls = num(a, 1);
        VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
        NTSTATUS st = LsaQueryInformationPolicy(h("policy"), cls, &info);
        std::string s;
        if (st == 0 && info && (cls == 3 || cls == 5))
            s = "name=" + text(info->PolicyPrimaryDomainInfo.Name) +
                " sid=" + sid_text(info->PolicyPrimaryDomainInfo.Sid);
        if (st == 0 && info && cls == 6)
            s = "role=" + std::to_string(info->PolicyServerRoleInfo.LsaServerRole);
        if (info)
            LsaIFree_VOR_LSAPR_POLICY_INFORMATION(cls, info);
        out(st, s);
    } else if (c == "key") { // key NAME: whether the handle's connection gives a session key
        unsigned char key[16];
        NTSTATUS st = _RtlGetUserSessionKeyClient(h(arg(a, 1, "policy")), key);
        explicit_bzero(key, sizeof key);
        out(st);
    } else if (c == "lsa.lookupnames") { // lsa.lookupnames NAME...
        std::vector<MBSCHAR_STRING> names = texts(a, 1);
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        LSA_TRANSLATED_SID *sids = nullptr;
        uint32_t mapped = 0;
        NTSTATUS st = LsaICLookupNames(h("policy"), (uint32_t)names.size(), names.data(), &domains,
                                       &sids, 1, &mapped);
        std::string s = "mapped=" + std::to_string(mapped);
        for (size_t i = 0; sids && i < names.size(); i++)
            s += " rid" + std::to_string(i) + "=" + std::to_string(sids[i].RelativeId) + " use" +
                 std::to_string(i) + "=" + std::to_string(sids[i].Use) + " dom" +
                 std::to_string(i) + "=" + std::to_string(sids[i].DomainIndex);
        for (uint32_t i = 0; domains && domains->Domains && i < domains->Entries; i++) {
            s += " domain" + std::to_string(i) + "=" + text(domains->Domains[i].Name) + " dsid" +
                 std::to_string(i) + "=" + sid_text(domains->Domains[i].Sid);
            lmfree(domains->Domains[i].Name.Buffer);
            lmfree(domains->Domains[i].Sid);
        }
        if (domains) {
            lmfree(domains->Domains);
            lmfree(domains);
        }
        lmfree(sids);
        out(st, s);
    } else if (c == "lsa.lookupsids") { // lsa.lookupsids SID...
        std::vector<std::vector<uint8_t>> keep;
        std::vector<PSID> sids;
        for (size_t i = 1; i < a.size(); i++)
            keep.push_back(sid_bytes(a[i]));
        for (auto &k : keep)
            sids.push_back(k.data());
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        LSAPR_TRANSLATED_NAME *names = nullptr;
        uint32_t mapped = 0;
        NTSTATUS st = LsaICLookupSids(h("policy"), (uint32_t)sids.size(), sids.data(), &domains,
                                      &names, 1, &mapped);
        std::string s = "mapped=" + std::to_string(mapped);
        for (size_t i = 0; names && i < sids.size(); i++) {
            s += " name" + std::to_string(i) + "=" + text(names[i].Name) + " use" +
                 std::to_string(i) + "=" + std::to_string(names[i].Use);
            lmfree(names[i].Name.Buffer);
        }
        for (uint32_t i = 0; domains && domains->Domains && i < domains->Entries; i++) {
            s += " domain" + std::to_string(i) + "=" + text(domains->Domains[i].Name);
            lmfree(domains->Domains[i].Name.Buffer);
            lmfree(domains->Domains[i].Sid);
        }
        if (domains) {
            lmfree(domains->Domains);
            lmfree(domains);
        }
        lmfree(names);
        out(st, s);
    } else if (c == "lsa.trusted") {
        uint32_t context = 0, count = 0;
        LSAPR_TRUST_INFORMATION *d = nullptr;
        NTSTATUS st = LsaEnumerateTrustedDomains(h("policy"), &context, &d, 32000, &count);
        std::string s = "count=" + std::to_string(count);
        for (uint32_t i = 0; i < count; i++) {
            s += " name" + std::to_string(i) + "=" + text(d[i].Name);
            lmfree(d[i].Name.Buffer);
            lmfree(d[i].Sid);
        }
        lmfree(d);
        out(st, s);
    } else if (c == "lsa.secret.create" || c == "lsa.secret.open") { // NAME [ACCESS]
        std::string n = arg(a, 1);
        MBSCHAR_STRING name = counted(n);
        out(c == "lsa.secret.create"
                ? LsaCreateSecret(h("policy"), &name, num(a, 2, 0xF0003), &h("secret"))
                : LsaOpenSecret(h("policy"), &name, num(a, 2, 0xF0003), &h("secret")));
    } else if (c == "lsa.secret.set") { // lsa.secret.set CURRENT|@null OLD|@null
        std::string cur = arg(a, 1), old = arg(a, 2);
        MBSCHAR_STRING cv = counted(cur), ov = counted(old);
        out(LsaSetSecret(h("secret"), a.size() > 1 && a[1] != "@null" ? &cv : nullptr,
                         a.size() > 2 && a[2] != "@null" ? &ov : nullptr));
    } else if (c == "lsa.secret.query") {
        MBSCHAR_STRING *cur = nullptr, *old = nullptr;
        int32_t cs = 0, os = 0;
        NTSTATUS st = LsaQuerySecret(h("secret"), &cur, &cs, &old, &os);
        std::string s = "current=" + (cur ? text(*cur) : std::string("@null")) +
                        " old=" + (old ? text(*old) : std::string("@null")) +
                        " current_set=" + std::to_string(cs) + " old_set=" + std::to_string(os);
        LsaFreeMemory(cur);
        LsaFreeMemory(old);
        out(st, s);
    } else if (c == "lsa.account.open" || c == "lsa.account.create") { // SID [ACCESS]
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        out(c == "lsa.account.open"
                ? LsaOpenAccount(h("policy"), sid.data(), num(a, 2, 0xF000F), &h("account"))
                : LsaCreateAccount(h("policy"), sid.data(), num(a, 2, 0xF000F), &h("account")));
    } else if (c == "lsa.account.addpriv") { // lsa.account.addpriv LUID...
        size_t n = a.size() - 1;
        std::vector<uint8_t> block(LSAPR_PRIVILEGE_SET_SIZE(n));
        auto *set = reinterpret_cast<LSAPR_PRIVILEGE_SET *>(block.data());
        set->PrivilegeCount = (uint32_t)n;
        for (size_t i = 0; i < n; i++)
            set->Privilege[i].Luid.LowPart = num(a, i + 1);
        out(LsaAddPrivilegesToAccount(h("account"), set));
    } else if (c == "lsa.account.privs") {
        LSAPR_PRIVILEGE_SET *set = nullptr;
        NTSTATUS st = LsaEnumeratePrivilegesOfAccount(h("account"), &set);
        std::string s = "count=" + std::to_string(set ? set->PrivilegeCount : 0) + " luids=";
        for (uint32_t i = 0; set && i < set->PrivilegeCount; i++)
            s += (i ? "," : "") + std::to_string(set->Privilege[i].Luid.LowPart);
        LsaFreeMemory(set);
        out(st, s);
    } else if (c == "lsa.account.access") {
        uint32_t word = 0;
        NTSTATUS st = LsaGetSystemAccessAccount(h("account"), &word);
        out(st, "access=" + hex32(word));
    } else if (c == "lsa.getusername") { // lsa.getusername SERVER
        MBSCHAR_STRING *user = nullptr, *domain = nullptr;
        std::string server = arg(a, 1);
        NTSTATUS st = LsaGetUserName(server.empty() ? nullptr : server.c_str(), &user, &domain);
        std::string s = "user=" + (user ? text(*user) : std::string("@null")) +
                        " domain=" + (domain ? text(*domain) : std::string("@null"));
        for (MBSCHAR_STRING *t : {user, domain})
            if (t) {
                lmfree(t->Buffer);
                lmfree(t);
            }
        out(st, s);
    } else if (c == "lsa.rights.add" || c == "lsa.rights.remove") { // SID [all] RIGHT...
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        bool all = a.size() > 2 && a[2] == "all";
        std::vector<MBSCHAR_STRING> rights = texts(a, all ? 3 : 2);
        out(c == "lsa.rights.add" ? LsaAddAccountRights(h("policy"), sid.data(), rights.data(),
                                                        (uint32_t)rights.size())
                                  : LsaRemoveAccountRights(h("policy"), sid.data(), all,
                                                           rights.data(), (uint32_t)rights.size()));
    } else if (c == "lsa.rights.enum") { // lsa.rights.enum SID
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        MBSCHAR_STRING *rights = nullptr;
        uint32_t count = 0;
        NTSTATUS st = LsaEnumerateAccountRights(h("policy"), sid.data(), &rights, &count);
        std::string s = "count=" + std::to_string(count) + " rights=";
        for (uint32_t i = 0; i < count; i++)
            s += (i ? "," : "") + text(rights[i]);
        LsaFreeMemory(rights);
        out(st, s);
    } else if (c == "lsa.rights.accounts") { // lsa.rights.accounts RIGHT
        std::string r = arg(a, 1);
        MBSCHAR_STRING right = counted(r);
        PSID *sids = nullptr;
        uint32_t count = 0;
        NTSTATUS st = LsaEnumerateAccountsWithUserRight(h("policy"), &right, &sids, &count);
        std::string s = "count=" + std::to_string(count) + " sids=";
        for (uint32_t i = 0; i < count; i++) {
            s += (i ? "," : "") + sid_text(sids[i]);
            lmfree(sids[i]);
        }
        lmfree(sids);
        out(st, s);
    } else if (c == "lsa.store") { // lsa.store KEY VALUE|@null
        std::string k = arg(a, 1), v = arg(a, 2);
        MBSCHAR_STRING key = counted(k), value = counted(v);
        out(LsaStorePrivateData(h("policy"), &key,
                                a.size() > 2 && a[2] == "@null" ? nullptr : &value));
    } else if (c == "lsa.retrieve") { // lsa.retrieve KEY
        std::string k = arg(a, 1);
        MBSCHAR_STRING key = counted(k), *value = nullptr;
        NTSTATUS st = LsaRetrievePrivateData(h("policy"), &key, &value);
        out(st, "value=" + (value ? text(*value) : std::string("@null")));
        LsaFreeMemory(value);
    } else if (c == "lsa.tdinfo") { // lsa.tdinfo SID CLASS
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        void *info = nullptr;
        NTSTATUS st = LsaQueryTrustedDomainInfo(h("policy"), sid.data(), num(a, 2), &info);
        if (info)
            LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(
                num(a, 2), static_cast<VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(info));
        out(st);
    } else {
        return false;
    }
    return true;
}

void free_entries(SAMPR_RID_ENUMERATION *e, uint32_t n) {
    for (uint32_t i = 0; e && i < n; i++)
        lmfree(e[i].Name.Buffer);
    lmfree(e);
}

bool sam(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "sam.connect") { // sam.connect SERVER
        std::string server = arg(a, 1);
        MBSCHAR_STRING name = counted(server);
        out(C_SamConnect(server.empty() ? nullptr : &name, &h("server"), num(a, 2, 0x02000000),
                         nullptr));
    } else if (c == "sam.close") { // sam.close NAME
        void *&x = h(arg(a, 1));
        NTSTATUS st = C_SamCloseHandle(x);
        if (st == 0)
            x = nullptr;
        out(st);
    } else if (c == "sam.lookupdomain") { // sam.lookupdomain NAME
        std::string n = arg(a, 1);
        MBSCHAR_STRING name = counted(n);
        PSID sid = nullptr;
        NTSTATUS st = C_SamLookupDomainInSamServer(h("server"), &name, &sid);
        out(st, "sid=" + sid_text(sid));
        lmfree(sid);
    } else if (c == "sam.opendomain") { // sam.opendomain SID [ACCESS]
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        out(C_SamOpenDomain(h("server"), num(a, 2, 0x02000000), sid.data(), &h("domain")));
    } else if (c == "sam.enumusers" || c == "sam.enumgroups" || c == "sam.enumaliases") {
        uint32_t context = 0, count = 0;
        SAMPR_RID_ENUMERATION *e = nullptr;
        NTSTATUS st = c == "sam.enumusers"
                          ? C_SamEnumerateUsersInDomain(h("domain"), &context, 0, &e, 65536, &count)
                      : c == "sam.enumgroups"
                          ? C_SamEnumerateGroupsInDomain(h("domain"), &context, &e, 65536, &count)
                          : C_SamEnumerateAliasesInDomain(h("domain"), &context, &e, 65536, &count);
        std::string s = "count=" + std::to_string(count) + " names=";
        for (uint32_t i = 0; i < count; i++)
            s += (i ? "," : "") + text(e[i].Name) + ":" + std::to_string(e[i].RelativeId);
        free_entries(e, count);
        out(st, s);
    } else if (c == "sam.createuser" || c == "sam.creategroup" || c == "sam.createalias") {
        std::string n = arg(a, 1);
        MBSCHAR_STRING name = counted(n);
        uint32_t rid = 0;
        const char *slot = c == "sam.createuser"    ? "user"
                           : c == "sam.creategroup" ? "group"
                                                    : "alias";
        NTSTATUS st = c == "sam.createuser"
                          ? C_SamCreateUserInDomain(h("domain"), &name, 0xF07FF, &h(slot), &rid)
                      : c == "sam.creategroup"
                          ? C_SamCreateGroupInDomain(h("domain"), &name, 0xF001F, &h(slot), &rid)
                          : C_SamCreateAliasInDomain(h("domain"), &name, 0xF001F, &h(slot), &rid);
        out(st, "rid=" + std::to_string(rid));
    } else if (c == "sam.createuser2") { // sam.createuser2 NAME TYPE
        std::string n = arg(a, 1);
        MBSCHAR_STRING name = counted(n);
        uint32_t rid = 0, granted = 0;
        NTSTATUS st = C_SamCreateUser2InDomain(h("domain"), &name, num(a, 2, 0x10), 0xF07FF,
                                               &h("user"), &granted, &rid);
        out(st, "rid=" + std::to_string(rid) + " granted=" + hex32(granted));
    } else if (c == "sam.openuser" || c == "sam.opengroup" || c == "sam.openalias") { // RID
        NTSTATUS st = c == "sam.openuser"
                          ? C_SamOpenUser(h("domain"), num(a, 2, 0xF07FF), num(a, 1), &h("user"))
                      : c == "sam.opengroup"
                          ? C_SamOpenGroup(h("domain"), num(a, 2, 0xF001F), num(a, 1), &h("group"))
                          : C_SamOpenAlias(h("domain"), num(a, 2, 0xF001F), num(a, 1), &h("alias"));
        out(st);
    } else if (c == "sam.deleteuser" || c == "sam.deletegroup" || c == "sam.deletealias") {
        const char *slot = c == "sam.deleteuser"    ? "user"
                           : c == "sam.deletegroup" ? "group"
                                                    : "alias";
        void *&x = h(slot);
        NTSTATUS st = c == "sam.deleteuser"    ? C_SamDeleteUser(x)
                      : c == "sam.deletegroup" ? C_SamDeleteGroup(x)
                                               : C_SamDeleteAlias(x);
        if (st == 0)
            x = nullptr;
        out(st);
    } else if (c == "sam.addmember") { // sam.addmember RID (to the group)
        out(C_SamAddMemberToGroup(h("group"), num(a, 1), 7));
    } else if (c == "sam.groupmembers") {
        uint32_t *m = nullptr, *at = nullptr, n = 0;
        NTSTATUS st = C_SamGetMembersInGroup(h("group"), &m, &at, &n);
        std::string s = "count=" + std::to_string(n) + " rids=";
        for (uint32_t i = 0; i < n; i++)
            s += (i ? "," : "") + std::to_string(m[i]);
        lmfree(m);
        lmfree(at);
        out(st, s);
    } else if (c == "sam.addaliasmember" || c == "sam.removealiasmember") { // SID
        std::vector<uint8_t> sid = sid_bytes(arg(a, 1));
        out(c == "sam.addaliasmember" ? C_SamAddMemberToAlias(h("alias"), sid.data())
                                      : C_SamRemoveMemberFromAlias(h("alias"), sid.data()));
    } else if (c == "sam.aliasmembers") {
        PSID *m = nullptr;
        uint32_t n = 0;
        NTSTATUS st = C_SamGetMembersInAlias(h("alias"), &m, &n);
        std::string s = "count=" + std::to_string(n) + " sids=";
        for (uint32_t i = 0; i < n; i++)
            s += (i ? "," : "") + sid_text(m[i]);
        lmfree(m); // the array and its SIDs are one block
        out(st, s);
    } else if (c == "sam.setpassword") { // sam.setpassword CLASS PASSWORD (15, 25, 21, 24)
        uint32_t cls = num(a, 1);
        std::string pw = arg(a, 2);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        NTSTATUS st;
        if (cls == 21) {
            b.All.WhichFields = USER_ALL_NTPASSWORDPRESENT;
            b.All.NtOwfPassword = counted(pw);
            st = C_SamSetInformationUser(h("user"), 21, &b);
        } else if (cls == 24) {
            std::u16string w(pw.begin(), pw.end());
            UNICODE_STRING u{(uint16_t)(2 * w.size()), (uint16_t)(2 * w.size()),
                             reinterpret_cast<uint16_t *>(w.data())};
            st = SampEncryptClearPassword(h("user"), &u, &b.Internal5.UserPassword);
            if (st == 0)
                st = C_SamSetInformationUser(h("user"), 24, &b);
        } else {
            b.SetPassword.Password = counted(pw);
            st = C_SamSetInformationUser(h("user"), cls, &b);
        }
        out(st);
    } else if (c == "sam.setowf") { // sam.setowf CLASS PASSWORD: the one-way forms given (18, 21)
        uint32_t cls = num(a, 1);
        std::string pw = arg(a, 2);
        std::u16string w(pw.begin(), pw.end());
        UNICODE_STRING u{(uint16_t)(2 * w.size()), (uint16_t)(2 * w.size()),
                         reinterpret_cast<uint16_t *>(w.data())};
        uint8_t nt[16], lm[16], ntp = 0, lmp = 0;
        NTSTATUS st = C_SampOwfPassword(h("user"), &u, &ntp, nt, &lmp, lm, 1);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        if (st == 0 && cls == 18) {
            memcpy(b.Internal1.EncryptedNtOwfPassword, nt, 16);
            memcpy(b.Internal1.EncryptedLmOwfPassword, lm, 16);
            b.Internal1.NtPasswordPresent = ntp;
            b.Internal1.LmPasswordPresent = lmp;
            st = C_SamSetInformationUser(h("user"), 18, &b);
        } else if (st == 0) {
            b.All.WhichFields =
                USER_ALL_NTPASSWORDPRESENT | USER_ALL_LMPASSWORDPRESENT | USER_ALL_OWFPASSWORD;
            b.All.NtPasswordPresent = ntp;
            b.All.LmPasswordPresent = lmp;
            b.All.NtOwfPassword = {16, 16, reinterpret_cast<char *>(nt)};
            b.All.LmOwfPassword = {16, 16, reinterpret_cast<char *>(lm)};
            st = C_SamSetInformationUser(h("user"), 21, &b);
        }
        out(st);
    } else if (c == "sam.setcontrol") { // sam.setcontrol WORD
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = num(a, 1);
        out(C_SamSetInformationUser(h("user"), 16, &b));
    } else if (c == "sam.queryuser") { // sam.queryuser CLASS
        uint32_t cls = num(a, 1);
        VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
        NTSTATUS st = C_SamQueryInformationUser(h("user"), cls, &b);
        std::string s;
        if (st == 0 && b && cls == 16)
            s = "control=" + hex32(b->Control);
        if (st == 0 && b && cls == 21)
            s = "name=" + text(b->All.UserName) + " control=" + hex32(b->All.UserAccountControl) +
                " pwdlastset=" + std::to_string((int32_t)b->All.PasswordLastSet.LowPart) +
                " badpw=" + std::to_string(b->All.BadPasswordCount);
        if (b)
            SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, cls);
        out(st, s);
    } else if (c == "sam.changepassword") { // sam.changepassword OLD NEW
        std::string o = arg(a, 1), n = arg(a, 2);
        MBSCHAR_STRING os = counted(o), ns = counted(n);
        out(C_SamChangePasswordUser(h("user"), &os, &ns));
    } else if (c == "sam.lookupnames") { // sam.lookupnames NAME...
        std::vector<MBSCHAR_STRING> names = texts(a, 1);
        uint32_t *rids = nullptr, *uses = nullptr;
        NTSTATUS st = C_SamLookupNamesInDomain(h("domain"), (uint32_t)names.size(), names.data(),
                                               &rids, &uses);
        std::string s = "rids=";
        for (size_t i = 0; rids && i < names.size(); i++)
            s += (i ? "," : "") + std::to_string(rids[i]);
        lmfree(rids);
        lmfree(uses);
        out(st, s);
    } else if (c == "sam.lookupids") { // sam.lookupids COUNT FIRST...: COUNT ids cycling FIRST...
        uint32_t count = num(a, 1);
        std::vector<uint32_t> ids(count);
        for (uint32_t i = 0; i < count; i++)
            ids[i] = num(a, 2 + i % (a.size() - 2));
        MBSCHAR_STRING *names = nullptr;
        uint32_t *uses = nullptr;
        NTSTATUS st = C_SamLookupIdsInDomain(h("domain"), count, ids.data(), &names, &uses);
        uint32_t mapped = 0;
        for (uint32_t i = 0; names && i < count; i++)
            mapped += names[i].Length != 0;
        std::string s = "mapped=" + std::to_string(mapped) +
                        " first=" + (names && count ? text(names[0]) : std::string("-")) +
                        " last=" + (names && count ? text(names[count - 1]) : std::string("-"));
        C_SamFreeMemory(names);
        C_SamFreeMemory(uses);
        out(st, s);
    } else if (c == "sam.display") { // sam.display CLASS
        uint32_t available = 0, total = 0, returned = 0;
        void *buffer = nullptr;
        uint32_t cls = num(a, 1);
        NTSTATUS st = C_SamQueryDisplayInformation(h("domain"), cls, 0, 100, 65536, &available,
                                                   &total, &returned, &buffer);
        std::string s = "returned=" + std::to_string(returned);
        if (buffer) {
            SAMPR_DISPLAY_INFO_BUFFER b{returned, buffer};
            if (cls == 1 && returned)
                s +=
                    " first=" + text(static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(buffer)->AccountName);
            SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, cls);
        }
        out(st, s);
    } else {
        return false;
    }
    return true;
}

std::string hex(const void *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<const unsigned char *>(p)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

std::string unhex(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
    return s;
}

void put8(uint8_t *to, const std::string &h) {
    std::string b = unhex(h);
    memset(to, 0, 8);
    memcpy(to, b.data(), b.size() < 8 ? b.size() : 8);
}

// The caller's authenticator from a credential in hex and a time stamp.
NETLOGON_AUTHENTICATOR authenticator(const std::vector<std::string> &a, size_t at) {
    NETLOGON_AUTHENTICATOR x{};
    put8(x.Credential.data, arg(a, at));
    x.Timestamp = num(a, at + 1);
    return x;
}

int32_t seconds(const OLD_LARGE_INTEGER &t) {
    return (int32_t)t.LowPart;
}

uint32_t delta_count(NETLOGON_DELTA_ENUM_ARRAY *d, std::string *s) {
    uint32_t n = d ? d->CountReturned : 0;
    *s = "count=" + std::to_string(n);
    for (uint32_t i = 0; d && d->Deltas && i < n; i++)
        if (d->Deltas[i].DeltaType == AddOrChangeUser && d->Deltas[i].DeltaUnion.DeltaUser) {
            NETLOGON_DELTA_USER *u = d->Deltas[i].DeltaUnion.DeltaUser;
            *s += " user" + std::to_string(u->UserId) + "=" + text(u->UserName);
        }
    return n;
}

bool netlogon_calls(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "net.reqchallenge") { // net.reqchallenge PRIMARY COMPUTER CHALLENGE
        NETLOGON_CREDENTIAL client{}, server{};
        put8(client.data, arg(a, 3));
        NTSTATUS st =
            I_NetServerReqChallenge(arg(a, 1).c_str(), arg(a, 2).c_str(), &client, &server);
        out(st, "server=" + hex(server.data, 8));
    } else if (c == "net.auth2") { // net.auth2 PRIMARY ACCOUNT TYPE COMPUTER CREDENTIAL FLAGS
        NETLOGON_CREDENTIAL client{}, server{};
        put8(client.data, arg(a, 5));
        uint32_t flags = num(a, 6);
        NTSTATUS st =
            I_NetServerAuthenticate2(arg(a, 1).c_str(), arg(a, 2).c_str(), (uint16_t)num(a, 3),
                                     arg(a, 4).c_str(), &client, &server, &flags);
        out(st, "server=" + hex(server.data, 8) + " flags=" + hex32(flags));
    } else if (c == "net.samlogon" || c == "net.samlogoff") {
        // net.samlogon SERVER COMPUTER CRED STAMP DOMAIN USER WORKSTATION CHALLENGE NTRESPONSE
        NETLOGON_AUTHENTICATOR auth = authenticator(a, 3), ret{};
        std::string domain = arg(a, 5), user = arg(a, 6), ws = arg(a, 7);
        std::string nt = unhex(arg(a, 9));
        NETLOGON_NETWORK_INFO info{};
        info.Identity.LogonDomainName = counted(domain);
        info.Identity.UserName = counted(user);
        info.Identity.Workstation = counted(ws);
        put8(info.LmChallenge, arg(a, 8));
        info.NtChallengeResponse = {(uint16_t)nt.size(), (uint16_t)nt.size(), nt.data()};
        NETLOGON_LEVEL logon{};
        logon.LogonNetwork = &info;
        if (c == "net.samlogoff") {
            NTSTATUS st =
                I_NetLogonSamLogoff(arg(a, 1).c_str(), arg(a, 2).c_str(), &auth, &ret, 2, &logon);
            out(st, "ret=" + hex(ret.Credential.data, 8));
            return true;
        }
        NETLOGON_VALIDATION v{};
        uint8_t authoritative = 0;
        NTSTATUS st = I_NetLogonSamLogon(arg(a, 1).c_str(), arg(a, 2).c_str(), &auth, &ret, 2,
                                         &logon, 2, &v, &authoritative);
        std::string s = "ret=" + hex(ret.Credential.data, 8);
        if (NETLOGON_VALIDATION_SAM_INFO *sam = v.ValidationSam) {
            s += " user=" + text(sam->EffectiveName) + " domain=" + text(sam->LogonDomainName) +
                 " rid=" + std::to_string(sam->UserId) +
                 " logoff=" + std::to_string(seconds(sam->LogoffTime)) +
                 " kickoff=" + std::to_string(seconds(sam->KickOffTime)) +
                 " logon_high=" + std::to_string(sam->LogonTime.HighPart);
            lmfree(sam);
        }
        out(st, s);
    } else if (c == "net.sync" || c == "net.deltas") {
        // net.sync PRIMARY COMPUTER CRED STAMP DATABASE; net.deltas ... DATABASE SERIAL
        NETLOGON_AUTHENTICATOR auth = authenticator(a, 3), ret{};
        NETLOGON_DELTA_ENUM_ARRAY *deltas = nullptr;
        uint32_t context = 0;
        NLPR_MODIFIED_COUNT serial{num(a, 6), 0};
        NTSTATUS st = c == "net.sync"
                          ? I_NetDatabaseSync(arg(a, 1).c_str(), arg(a, 2).c_str(), &auth, &ret,
                                              num(a, 5), &context, &deltas, 65536)
                          : I_NetDatabaseDeltas(arg(a, 1).c_str(), arg(a, 2).c_str(), &auth, &ret,
                                                num(a, 5), &serial, &deltas, 65536);
        std::string s;
        delta_count(deltas, &s);
        NlFreeDeltaArray(deltas);
        out(st, "ret=" + hex(ret.Credential.data, 8) + " " + s);
    } else if (c == "net.logoncontrol") { // net.logoncontrol SERVER
        NETLOGON_CONTROL_QUERY_INFORMATION info{};
        uint32_t st = I_NetLogonControl(arg(a, 1).c_str(), 1, 1, &info);
        printf("rc=%u%s\n", st,
               info.NetlogonInfo1
                   ? (" flags=" + std::to_string(info.NetlogonInfo1->netlog1_flags)).c_str()
                   : "");
        fflush(stdout);
        lmfree(info.NetlogonInfo1);
    } else if (c == "net.logoncontrol2") { // net.logoncontrol2 SERVER LEVEL
        NETLOGON_CONTROL_QUERY_INFORMATION info{};
        NETLOGON_CONTROL_DATA_INFORMATION data{};
        NTSTATUS st = I_NetLogonControl2(arg(a, 1).c_str(), 1, num(a, 2, 1), &data, &info);
        std::string s;
        if (info.NetlogonInfo1)
            s = "flags=" + std::to_string(info.NetlogonInfo1->netlog1_flags) +
                " status=" + std::to_string(info.NetlogonInfo1->netlog1_pdc_connection_status);
        lmfree(info.NetlogonInfo1);
        out(st, s);
    } else {
        return false;
    }
    return true;
}

// The server argument of a net32 line: "@null" for this server, "-" for an empty name.
const char *server_arg(const std::vector<std::string> &a, size_t i) {
    return i < a.size() && a[i] == "@null" ? nullptr
                                           : (i < a.size() && a[i] == "-" ? "" : a[i].c_str());
}

std::string bytes_text(const char *p, uint32_t n) {
    std::string t(p, n);
    for (char &c : t)
        if (c == ' ')
            c = '_';
    return t.empty() ? "-" : t;
}

std::string ptr_text(const char *p) {
    return p ? bytes_text(p, (uint32_t)strlen(p)) : "@null";
}

void api_out(uint32_t rc, const std::string &rest = "") {
    printf("rc=%u%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

// Microseconds since start, for the benchmark's rows.
std::string elapsed_us(std::chrono::steady_clock::time_point start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// name=value fields of a net32 line from index i on; "@null" stands for a null text.
std::map<std::string, std::string> fields(const std::vector<std::string> &a, size_t i) {
    std::map<std::string, std::string> f;
    for (; i < a.size(); i++) {
        size_t eq = a[i].find('=');
        if (eq != std::string::npos)
            f[a[i].substr(0, eq)] = a[i].substr(eq + 1);
    }
    return f;
}

// A user record of levels 1 to 3 (each a prefix of the next) from the fields; texts not given
// are null, numbers take the given defaults.
struct UserRecord {
    USER_INFO_3 u{};
    std::map<std::string, std::string> f;
    std::vector<uint8_t> hours;
    char *text(const char *k) { return f.count(k) && f[k] != "@null" ? &f[k][0] : nullptr; }
    uint32_t number(const char *k, uint32_t d) {
        return f.count(k) ? (uint32_t)strtoul(f[k].c_str(), nullptr, 0) : d;
    }
    explicit UserRecord(std::map<std::string, std::string> fs) : f(std::move(fs)) {
        u.usri3_name = text("name");
        u.usri3_password = text("password");
        u.usri3_priv = number("priv", 1);
        u.usri3_home_dir = text("home_dir");
        u.usri3_comment = text("comment");
        u.usri3_flags = number("flags", 0x201);
        u.usri3_script_path = text("script_path");
        u.usri3_auth_flags = number("auth_flags", 0);
        u.usri3_full_name = text("full_name");
        u.usri3_usr_comment = text("usr_comment");
        u.usri3_parms = text("parms");
        u.usri3_workstations = text("workstations");
        u.usri3_acct_expires = number("acct_expires", 0xFFFFFFFF);
        u.usri3_max_storage = number("max_storage", 0xFFFFFFFF);
        u.usri3_units_per_week = number("units_per_week", 168);
        if (f.count("logon_hours")) {
            const std::string &h = f["logon_hours"];
            for (size_t i = 0; i + 1 < h.size(); i += 2)
                hours.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
            u.usri3_logon_hours = hours.data();
        }
        u.usri3_country_code = number("country_code", 0);
        u.usri3_code_page = number("code_page", 0);
        u.usri3_primary_group_id = number("primary_group_id", 513);
        u.usri3_profile = text("profile");
        u.usri3_home_dir_drive = text("home_dir_drive");
        u.usri3_password_expired = number("password_expired", 0);
    }
};

std::string hex_bytes(const uint8_t *p, uint32_t n) {
    std::string s;
    char b[3];
    for (uint32_t i = 0; p && i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s.empty() ? "-" : s;
}

// Every field of a user record of a get level.
std::string user_text(uint32_t level, const void *buffer) {
    if (level == 0)
        return "name=" + ptr_text(static_cast<const USER_INFO_0 *>(buffer)->usri0_name);
    if (level == 10) {
        auto *r = static_cast<const USER_INFO_10 *>(buffer);
        return "name=" + ptr_text(r->usri10_name) + " comment=" + ptr_text(r->usri10_comment) +
               " usr_comment=" + ptr_text(r->usri10_usr_comment) +
               " full_name=" + ptr_text(r->usri10_full_name);
    }
    if (level == 20) {
        auto *r = static_cast<const USER_INFO_20 *>(buffer);
        return "name=" + ptr_text(r->usri20_name) + " full_name=" + ptr_text(r->usri20_full_name) +
               " comment=" + ptr_text(r->usri20_comment) + " flags=" + hex32(r->usri20_flags) +
               " user_id=" + std::to_string(r->usri20_user_id);
    }
    if (level == 11) {
        auto *r = static_cast<const USER_INFO_11 *>(buffer);
        return "name=" + ptr_text(r->usri11_name) + " comment=" + ptr_text(r->usri11_comment) +
               " full_name=" + ptr_text(r->usri11_full_name) +
               " priv=" + std::to_string(r->usri11_priv) +
               " auth_flags=" + std::to_string(r->usri11_auth_flags) +
               " home_dir=" + ptr_text(r->usri11_home_dir) +
               " workstations=" + ptr_text(r->usri11_workstations) +
               " country_code=" + std::to_string(r->usri11_country_code) +
               " code_page=" + std::to_string(r->usri11_code_page);
    }
    auto *r = static_cast<const USER_INFO_3 *>(buffer);
    std::string s = "name=" + ptr_text(r->usri3_name) + " password=" + ptr_text(r->usri3_password) +
                    " priv=" + std::to_string(r->usri3_priv) +
                    " home_dir=" + ptr_text(r->usri3_home_dir) +
                    " comment=" + ptr_text(r->usri3_comment) + " flags=" + hex32(r->usri3_flags) +
                    " script_path=" + ptr_text(r->usri3_script_path);
    if (level >= 2)
        s += " auth_flags=" + std::to_string(r->usri3_auth_flags) +
             " full_name=" + ptr_text(r->usri3_full_name) +
             " usr_comment=" + ptr_text(r->usri3_usr_comment) +
             " parms=" + ptr_text(r->usri3_parms) +
             " workstations=" + ptr_text(r->usri3_workstations) +
             " acct_expires=" + std::to_string(r->usri3_acct_expires) +
             " max_storage=" + hex32(r->usri3_max_storage) +
             " units_per_week=" + std::to_string(r->usri3_units_per_week) + " logon_hours=" +
             hex_bytes(r->usri3_logon_hours, UserpSizeOfLogonHours(r->usri3_units_per_week)) +
             " logon_server=" + ptr_text(r->usri3_logon_server) +
             " country_code=" + std::to_string(r->usri3_country_code) +
             " code_page=" + std::to_string(r->usri3_code_page);
    if (level == 3)
        s += " user_id=" + std::to_string(r->usri3_user_id) +
             " primary_group_id=" + std::to_string(r->usri3_primary_group_id) +
             " profile=" + ptr_text(r->usri3_profile) +
             " home_dir_drive=" + ptr_text(r->usri3_home_dir_drive) +
             " password_expired=" + std::to_string(r->usri3_password_expired);
    return s;
}

// Names of a listing's records (each starts with its name pointer) of the record size given.
std::string names_text(const void *buffer, uint32_t read, size_t size, uint32_t first) {
    std::string s;
    for (uint32_t i = 0; buffer && i < read; i++) {
        char *name;
        memcpy(&name, static_cast<const uint8_t *>(buffer) + i * size, sizeof name);
        s += " name" + std::to_string(first + i) + "=" + ptr_text(name);
    }
    return s;
}

size_t user_record_size(uint32_t level) {
    switch (level) {
    case 0:
        return sizeof(USER_INFO_0);
    case 1:
        return sizeof(USER_INFO_1);
    case 2:
        return sizeof(USER_INFO_2);
    case 3:
        return sizeof(USER_INFO_3);
    case 10:
        return sizeof(USER_INFO_10);
    case 11:
        return sizeof(USER_INFO_11);
    default:
        return sizeof(USER_INFO_20);
    }
}

// The user, account-policy and global-group lines of net32.
bool net32_users(const std::string &c, const char *server, const std::vector<std::string> &a) {
    if (c == "net32.useradd") { // SERVER LEVEL field=value...
        UserRecord r(fields(a, 3));
        uint32_t parm = 0, rc = NetUserAdd32(server, num(a, 2), &r.u, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.usersetinfo") { // SERVER NAME LEVEL field=value...
        // The single-field levels take "text=" (a text field) or "value=" (a number).
        UserRecord r(fields(a, 4));
        uint32_t level = num(a, 3), parm = 0, one[2] = {r.number("value", 0), 0};
        char *text = r.text("text");
        const void *record = level < 1000        ? static_cast<const void *>(&r.u)
                             : r.f.count("text") ? static_cast<const void *>(&text)
                                                 : static_cast<const void *>(one);
        uint32_t rc = NetUserSetInfo32(server, arg(a, 2).c_str(), level, record, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.userdel") { // SERVER NAME
        api_out(NetUserDel32(server, arg(a, 2).c_str()));
    } else if (c == "net32.usergetinfo") { // SERVER NAME LEVEL
        void *buffer = nullptr;
        uint32_t level = num(a, 3);
        uint32_t rc = NetUserGetInfo32(server, arg(a, 2).c_str(), level, &buffer);
        api_out(rc, buffer ? user_text(level, buffer) : "");
        NetApiBufferFree(buffer);
    } else if (c == "net32.userenum") { // SERVER LEVEL FILTER [PREFMAX] [quiet]: every call
        uint32_t level = num(a, 2), filter = num(a, 3), pref = num(a, 4, 0xFFFFFFFF);
        uint32_t rc = 234, calls = 0, n = 0, resume = 0, first_total = 0;
        bool quiet = arg(a, 5) == "quiet"; // counts and time only
        auto start = std::chrono::steady_clock::now();
        std::string s;
        while (rc == 234 && calls++ < 10000) {
            void *buffer = nullptr;
            uint32_t read = 0, total = 0;
            rc = NetUserEnum32(server, level, filter, &buffer, pref, &read, &total, &resume);
            if (calls == 1)
                first_total = total;
            if (!quiet)
                s += names_text(buffer, read, user_record_size(level), n);
            n += read;
            NetApiBufferFree(buffer);
        }
        api_out(rc, "calls=" + std::to_string(calls) + " count=" + std::to_string(n) +
                        " total=" + std::to_string(first_total) + " us=" + elapsed_us(start) + s);
    } else if (c == "net32.usergetgroups" || c == "net32.usergetlocalgroups") { // SERVER NAME
        void *buffer = nullptr;
        uint32_t read = 0, total = 0;
        uint32_t rc = c == "net32.usergetgroups"
                          ? NetUserGetGroups32(server, arg(a, 2).c_str(), 0, &buffer, 0xFFFFFFFF,
                                               &read, &total)
                          : NetUserGetLocalGroups(server, arg(a, 2).c_str(), 0, num(a, 3, 0),
                                                  &buffer, 0xFFFFFFFF, &read, &total);
        api_out(rc, "count=" + std::to_string(read) + " total=" + std::to_string(total) +
                        names_text(buffer, read, sizeof(GROUP_USERS_INFO_0), 0));
        NetApiBufferFree(buffer);
    } else if (c == "net32.usersetgroups" || c == "net32.groupsetusers") { // SERVER NAME NAME...
        std::vector<GROUP_USERS_INFO_0> list;
        for (size_t i = 3; i < a.size(); i++)
            list.push_back({const_cast<char *>(a[i].c_str())});
        const void *b = list.empty() ? nullptr : list.data();
        uint32_t n = (uint32_t)list.size();
        api_out(c == "net32.usersetgroups"
                    ? NetUserSetGroups32(server, arg(a, 2).c_str(), 0, b, n)
                    : NetGroupSetUsers32(server, arg(a, 2).c_str(), 0, b, n));
    } else if (c == "net32.adddefaultalias") { // @null NAME
        api_out(AddUserToDefaultAlias(arg(a, 2).c_str()));
    } else if (c == "net32.growbench") { // @null BYTES ENTRY: result-buffer growth alone
        // Packs BYTES of ENTRY-byte records (a pointer and its text) into a buffer that grows
        // as an enumeration's does, and into one allocated at its final size: the difference
        // is what growth costs.
        uint32_t bytes = num(a, 2, 3u << 20), entry = std::max<uint32_t>(num(a, 3, 300), 16);
        std::string text(entry - sizeof(char *) - 1, 't');
        auto relocate = [](uint32_t, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
            for (char **r = reinterpret_cast<char **>(d->Buffer);
                 r < reinterpret_cast<char **>(d->FixedDataEnd); r++)
                *r += offset;
        };
        uint64_t us[2] = {};
        for (int exact = 0; exact < 2; exact++) {
            auto start = std::chrono::steady_clock::now();
            BUFFER_DESCRIPTOR d{};
            for (uint32_t done = 0; done + entry <= bytes; done += entry) {
                uint32_t rc = done == 0 && exact
                                  ? NetpAllocateEnumBuffer(&d, 1, 0xFFFFFFFF, bytes, relocate, 0)
                                  : NetpAllocateEnumBuffer(&d, 0, 0xFFFFFFFF, entry, relocate, 0);
                if (rc != 0)
                    break;
                char **r = reinterpret_cast<char **>(d.FixedDataEnd);
                d.FixedDataEnd += sizeof(char *);
                NetpCopyStringToBuffer(text.c_str(), (uint32_t)text.size(), d.FixedDataEnd,
                                       &d.EndOfVariableData, r);
            }
            NetApiBufferFree(d.Buffer);
            us[exact] = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        }
        api_out(0, "grow_us=" + std::to_string(us[0]) + " exact_us=" + std::to_string(us[1]));
    } else if (c == "net32.modalsget") { // SERVER LEVEL
        void *buffer = nullptr;
        uint32_t level = num(a, 2);
        uint32_t rc = NetUserModalsGet32(server, level, &buffer);
        std::string s;
        if (buffer && level == 0) {
            auto *r = static_cast<USER_MODALS_INFO_0 *>(buffer);
            s = "min_passwd_len=" + std::to_string(r->usrmod0_min_passwd_len) +
                " max_passwd_age=" + std::to_string(r->usrmod0_max_passwd_age) +
                " min_passwd_age=" + std::to_string(r->usrmod0_min_passwd_age) +
                " force_logoff=" + std::to_string(r->usrmod0_force_logoff) +
                " password_hist_len=" + std::to_string(r->usrmod0_password_hist_len);
        } else if (buffer && level == 1) {
            auto *r = static_cast<USER_MODALS_INFO_1 *>(buffer);
            s = "role=" + std::to_string(r->usrmod1_role) +
                " primary=" + ptr_text(r->usrmod1_primary);
        } else if (buffer && level == 2) {
            auto *r = static_cast<USER_MODALS_INFO_2 *>(buffer);
            s = "domain_name=" + ptr_text(r->usrmod2_domain_name) +
                " domain_id=" + sid_text(r->usrmod2_domain_id);
        } else if (buffer) {
            auto *r = static_cast<USER_MODALS_INFO_3 *>(buffer);
            s = "lockout_duration=" + std::to_string(r->usrmod3_lockout_duration) +
                " lockout_observation_window=" +
                std::to_string(r->usrmod3_lockout_observation_window) +
                " lockout_threshold=" + std::to_string(r->usrmod3_lockout_threshold);
        }
        api_out(rc, s);
        NetApiBufferFree(buffer);
    } else if (c == "net32.modalsset") { // SERVER LEVEL VALUE... (the record's 32-bit fields)
        uint32_t values[8] = {};
        for (size_t i = 3; i < a.size() && i < 11; i++)
            values[i - 3] = (uint32_t)strtoul(a[i].c_str(), nullptr, 0);
        uint32_t parm = 0, rc = NetUserModalsSet32(server, num(a, 2), values, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.groupadd") { // SERVER NAME [COMMENT|@null] [ATTRIBUTES]
        std::string name = arg(a, 2), comment = arg(a, 3);
        GROUP_INFO_2 rec{&name[0], a.size() > 3 && a[3] != "@null" ? &comment[0] : nullptr, 0,
                         num(a, 4, 7)};
        uint32_t parm = 0, rc = NetGroupAdd32(server, 2, &rec, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.groupdel") { // SERVER NAME
        api_out(NetGroupDel32(server, arg(a, 2).c_str()));
    } else if (c == "net32.groupadduser" || c == "net32.groupdeluser") { // SERVER GROUP USER
        api_out(c == "net32.groupadduser"
                    ? NetGroupAddUser32(server, arg(a, 2).c_str(), arg(a, 3).c_str())
                    : NetGroupDelUser32(server, arg(a, 2).c_str(), arg(a, 3).c_str()));
    } else if (c == "net32.grouprename") { // SERVER NAME NEWNAME
        std::string n = arg(a, 3);
        GROUP_INFO_0 rec{&n[0]};
        uint32_t parm = 0, rc = NetGroupSetInfo32(server, arg(a, 2).c_str(), 0, &rec, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.groupgetinfo") { // SERVER NAME
        void *buffer = nullptr;
        uint32_t rc = NetGroupGetInfo32(server, arg(a, 2).c_str(), 2, &buffer);
        std::string s;
        if (buffer) {
            auto *r = static_cast<GROUP_INFO_2 *>(buffer);
            s = "name=" + ptr_text(r->grpi2_name) + " comment=" + ptr_text(r->grpi2_comment) +
                " group_id=" + std::to_string(r->grpi2_group_id) +
                " attributes=" + hex32(r->grpi2_attributes);
        }
        api_out(rc, s);
        NetApiBufferFree(buffer);
    } else if (c == "net32.groupenum" || c == "net32.groupusers" ||
               c == "net32.lgenum") { // SERVER [NAME] [PREFMAX] [quiet]: every call to the end
        bool members = c == "net32.groupusers";
        uint32_t pref = num(a, members ? 3 : 2, 0xFFFFFFFF), rc = 234, calls = 0, n = 0;
        uint32_t first_total = 0;
        bool quiet = arg(a, members ? 4 : 3) == "quiet";
        auto start = std::chrono::steady_clock::now();
        uintptr_t resume = 0;
        std::string s;
        while (rc == 234 && calls++ < 10000) {
            void *buffer = nullptr;
            uint32_t read = 0, total = 0;
            rc = members ? NetGroupGetUsers32(server, arg(a, 2).c_str(), 0, &buffer, pref, &read,
                                              &total, &resume)
                 : c == "net32.lgenum"
                     ? NetLocalGroupEnum(server, 0, &buffer, pref, &read, &total, &resume)
                     : NetGroupEnum32(server, 0, &buffer, pref, &read, &total, &resume);
            if (calls == 1)
                first_total = total;
            if (!quiet)
                s += names_text(buffer, read, sizeof(char *), n);
            n += read;
            NetApiBufferFree(buffer);
        }
        api_out(rc, "calls=" + std::to_string(calls) + " count=" + std::to_string(n) +
                        " total=" + std::to_string(first_total) + " us=" + elapsed_us(start) + s);
    } else {
        return false;
    }
    return true;
}

// The Net API calls: "net32.CALL SERVER ..." answering the API status in decimal and the outputs.
bool net32(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c.rfind("net32.", 0) != 0)
        return false;
    if (a.size() < 2) {
        api_out(87);
        return true;
    }
    const char *server = server_arg(a, 1);
    if (c == "net32.lookupname") { // SERVER NAME [SIDSIZE] [DOMAINSIZE]
        uint8_t sid[80] = {};
        char domain[256];
        uint32_t sid_size = std::min<uint32_t>(num(a, 3, 80), 80);
        uint32_t domain_size = std::min<uint32_t>(num(a, 4, 256), 256), use = 0;
        uint32_t rc = NetLookupAccountName(server, arg(a, 2).c_str(), sid, &sid_size, domain,
                                           &domain_size, &use);
        api_out(rc,
                "sidsize=" + std::to_string(sid_size) +
                    " domainsize=" + std::to_string(domain_size) +
                    (rc == 0 ? " sid=" + sid_text(sid) + " use=" + std::to_string(use) : "") +
                    (rc == 0 || rc == 2221 ? " domain=" + bytes_text(domain, domain_size) : ""));
    } else if (c == "net32.lookupsid") { // SERVER SID [NAMESIZE] [DOMAINSIZE]
        std::vector<uint8_t> sid = sid_bytes(arg(a, 2));
        char name[256], domain[256];
        uint32_t name_size = std::min<uint32_t>(num(a, 3, 256), 256);
        uint32_t domain_size = std::min<uint32_t>(num(a, 4, 256), 256), use = 0;
        uint32_t rc =
            NetLookupAccountSid(server, sid.data(), name, &name_size, domain, &domain_size, &use);
        std::string s =
            "namesize=" + std::to_string(name_size) + " domainsize=" + std::to_string(domain_size);
        if (rc == 0)
            s += " name=" + bytes_text(name, name_size) +
                 " domain=" + bytes_text(domain, domain_size) + " use=" + std::to_string(use);
        api_out(rc, s);
    } else if (c == "net32.display") { // SERVER LEVEL INDEX ENTRIES PREFMAX
        uint32_t level = num(a, 2), returned = 0;
        void *buffer = nullptr;
        uint32_t rc = NetQueryDisplayInformation(server, level, num(a, 3), num(a, 4, 100),
                                                 num(a, 5, 0xFFFFFFFF), &returned, &buffer);
        std::string s = "returned=" + std::to_string(returned);
        for (uint32_t i = 0; buffer && i < returned; i++) {
            std::string n = std::to_string(i);
            if (level == 1) {
                auto &r = static_cast<NET_DISPLAY_USER *>(buffer)[i];
                s += " name" + n + "=" + ptr_text(r.usri1_name) + " comment" + n + "=" +
                     ptr_text(r.usri1_comment) + " flags" + n + "=" + hex32(r.usri1_flags) +
                     " fullname" + n + "=" + ptr_text(r.usri1_full_name) + " id" + n + "=" +
                     std::to_string(r.usri1_user_id) + " next" + n + "=" +
                     std::to_string(r.usri1_next_index);
            } else if (level == 2) {
                auto &r = static_cast<NET_DISPLAY_MACHINE *>(buffer)[i];
                s += " name" + n + "=" + ptr_text(r.usri2_name) + " comment" + n + "=" +
                     ptr_text(r.usri2_comment) + " flags" + n + "=" + hex32(r.usri2_flags) + " id" +
                     n + "=" + std::to_string(r.usri2_user_id) + " next" + n + "=" +
                     std::to_string(r.usri2_next_index);
            } else {
                auto &r = static_cast<NET_DISPLAY_GROUP *>(buffer)[i];
                s += " name" + n + "=" + ptr_text(r.grpi3_name) + " comment" + n + "=" +
                     ptr_text(r.grpi3_comment) + " id" + n + "=" +
                     std::to_string(r.grpi3_group_id) + " attributes" + n + "=" +
                     hex32(r.grpi3_attributes) + " next" + n + "=" +
                     std::to_string(r.grpi3_next_index);
            }
        }
        NetApiBufferFree(buffer);
        api_out(rc, s);
    } else if (c == "net32.displayindex") { // SERVER LEVEL PREFIX
        uint32_t index = 0;
        uint32_t rc = NetGetDisplayInformationIndex(server, num(a, 2), arg(a, 3).c_str(), &index);
        api_out(rc, "index=" + std::to_string(index));
    } else if (c == "net32.lgadd") { // SERVER NAME [COMMENT|@null] [LEVEL]
        std::string name = arg(a, 2), comment = arg(a, 3);
        LOCALGROUP_INFO_1 rec{&name[0], a.size() > 3 && a[3] != "@null" ? &comment[0] : nullptr};
        uint32_t parm = 0;
        uint32_t rc = NetLocalGroupAdd(server, num(a, 4, 1), &rec, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.lgdel") { // SERVER NAME
        api_out(NetLocalGroupDel(server, arg(a, 2).c_str()));
    } else if (c == "net32.lgaddmember" || c == "net32.lgdelmember") { // SERVER NAME SID
        std::vector<uint8_t> sid = sid_bytes(arg(a, 3));
        api_out(c == "net32.lgaddmember"
                    ? NetLocalGroupAddMember(server, arg(a, 2).c_str(), sid.data())
                    : NetLocalGroupDelMember(server, arg(a, 2).c_str(), sid.data()));
    } else if (c == "net32.lgsetinfo") { // SERVER NAME LEVEL NEWNAME|@null COMMENT|@null
        std::string n = arg(a, 4), m = arg(a, 5);
        char *np = a.size() > 4 && a[4] != "@null" ? &n[0] : nullptr;
        char *mp = a.size() > 5 && a[5] != "@null" ? &m[0] : nullptr;
        uint32_t level = num(a, 3), parm = 0;
        LOCALGROUP_INFO_1 rec{np, mp};
        LOCALGROUP_INFO_1002 c1002{np};
        uint32_t rc =
            NetLocalGroupSetInfo(server, arg(a, 2).c_str(), level,
                                 level == 1002 ? static_cast<void *>(&c1002) : &rec, &parm);
        api_out(rc, "parmerr=" + std::to_string(parm));
    } else if (c == "net32.lggetinfo") { // SERVER NAME LEVEL
        void *buffer = nullptr;
        uint32_t level = num(a, 3);
        uint32_t rc = NetLocalGroupGetInfo(server, arg(a, 2).c_str(), level, &buffer);
        std::string s;
        if (buffer) {
            auto *r = static_cast<LOCALGROUP_INFO_1 *>(buffer);
            s = "name=" + ptr_text(r->lgrpi1_name);
            if (level == 1)
                s += " comment=" + ptr_text(r->lgrpi1_comment);
        }
        NetApiBufferFree(buffer);
        api_out(rc, s);
    } else if (c == "net32.lgmembers") { // SERVER NAME LEVEL [PREFMAX]: every call until the end
        uint32_t level = num(a, 3), pref = num(a, 4, 0xFFFFFFFF), rc = 234, calls = 0, n = 0;
        bool quiet = arg(a, 5) == "quiet";
        auto start = std::chrono::steady_clock::now();
        uintptr_t resume = 0;
        std::string s;
        while (rc == 234 && calls++ < 10000) {
            void *buffer = nullptr;
            uint32_t read = 0, total = 0;
            rc = NetLocalGroupGetMembers(server, arg(a, 2).c_str(), level, &buffer, pref, &read,
                                         &total, &resume);
            if (calls == 1)
                s += "total=" + std::to_string(total);
            for (uint32_t i = 0; buffer && i < read; i++, n++) {
                if (quiet)
                    continue;
                std::string k = std::to_string(n);
                if (level == 0) {
                    s += " sid" + k + "=" +
                         sid_text(static_cast<LOCALGROUP_MEMBERS_INFO_0 *>(buffer)[i].lgrmi0_sid);
                } else {
                    auto &r = static_cast<LOCALGROUP_MEMBERS_INFO_1 *>(buffer)[i];
                    s += " sid" + k + "=" + sid_text(r.lgrmi1_sid) + " use" + k + "=" +
                         std::to_string(r.lgrmi1_sidusage) + " name" + k + "=" +
                         ptr_text(r.lgrmi1_name);
                }
            }
            NetApiBufferFree(buffer);
        }
        api_out(rc, "calls=" + std::to_string(calls) + " count=" + std::to_string(n) +
                        " us=" + elapsed_us(start) + " " + s);
    } else if (c == "net32.lgsetmembers") { // SERVER NAME SID...
        std::vector<std::vector<uint8_t>> keep;
        for (size_t i = 3; i < a.size(); i++)
            keep.push_back(sid_bytes(a[i]));
        std::vector<LOCALGROUP_MEMBERS_INFO_0> list;
        for (auto &k : keep)
            list.push_back({k.data()});
        api_out(NetLocalGroupSetMembers(server, arg(a, 2).c_str(), 0,
                                        list.empty() ? nullptr : list.data(),
                                        (uint32_t)list.size()));
    } else if (net32_users(c, server, a)) {
    } else {
        api_out(124, "unknown=" + c);
    }
    return true;
}

void call(const std::vector<std::string> &a) {
    if (admin_calls(a))
        return;
    if (srv32_calls(a))
        return;
    const std::string &c = a[0];
    if (c == "logon") { // logon USER PASSWORD [DOMAIN]
        std::string user = arg(a, 1), pw = arg(a, 2), dom = arg(a, 3);
        uint32_t uid = (uint32_t)getuid();
        char srv[] = "";
        char ws[17];
        getwkstaname(ws);
        ws[15] = 0;
        int rc = logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET);
        printf("rc=%d\n", rc);
        fflush(stdout);
    } else if (!lsa(a) && !sam(a) && !netlogon_calls(a) && !net32(a)) {
        printf("rc=unknown\n");
        fflush(stdout);
    }
}

} // namespace

int main() {
    std::string line;
    char buf[65536];
    while (fgets(buf, sizeof buf, stdin)) {
        line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::vector<std::string> a;
        std::stringstream ss(line);
        std::string w;
        while (ss >> w)
            a.push_back(w);
        if (a.empty())
            continue;
        call(a);
    }
    // Handles the script left open: their client records and bindings go with the process.
    for (auto &[name, handle] : Handles)
        if (handle)
            RpcSsDestroyClientContext(&handle);
    return 0;
}
