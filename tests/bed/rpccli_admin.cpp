// rpccli's administration lines: the server service (srv.*), service control (svc.*), remote
// registry (reg.*), event log (elf.*), access-list (acc.*), audit policy (audit.*) and name
// server (wins.*) clients. Each line prints "rc=0x..." and its outputs as name=value; handles are
// kept by name (scm, service, key, log) between lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "netstub/access.h"
#include "netstub/audit.h"
#include "netstub/eventlog.h"
#include "netstub/netapibuf.h"
#include "netstub/regstub.h"
#include "netstub/srvsstub.h"
#include "netstub/srvsvc.h"
#include "netstub/svcctl.h"
#include "netstub/winreg.h"
#include "netstub/winsif.h"
#include "rpcifs/srvsvc.h"

namespace {

std::map<std::string, void *> Admin;

std::string a_(const std::vector<std::string> &a, size_t i) {
    return i < a.size() && a[i] != "-" ? a[i] : "";
}
uint32_t n_(const std::vector<std::string> &a, size_t i, uint32_t def = 0) {
    return i < a.size() ? (uint32_t)strtoul(a[i].c_str(), nullptr, 0) : def;
}
const char *p_(const std::vector<std::string> &a, size_t i) {
    return i < a.size() && a[i] != "@null" ? (a[i] == "-" ? "" : a[i].c_str()) : nullptr;
}
std::string t_(const char *s) {
    std::string t = s ? s : "@null";
    for (char &c : t)
        if (c == ' ')
            c = '_';
    return t.empty() ? "-" : t;
}
void put(uint32_t rc, const std::string &rest = "") {
    printf("rc=0x%08x%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

bool srv(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    const char *server = p_(a, 1);
    if (c == "srv.shareenum") { // SERVER LEVEL
        uint8_t *buf = nullptr;
        uint32_t read = 0, total = 0, level = n_(a, 2);
        uint32_t rc = C_NetpShareEnum(server, level, &buf, 0xFFFFFFFF, &read, &total, nullptr);
        std::string s = "read=" + std::to_string(read) + " total=" + std::to_string(total);
        for (uint32_t i = 0; buf && i < read; i++) {
            const char *name =
                level == 0   ? reinterpret_cast<srvsvc::SHARE_INFO_0 *>(buf)[i].shi0_netname
                : level == 1 ? reinterpret_cast<srvsvc::SHARE_INFO_1 *>(buf)[i].shi1_netname
                : level == 2 ? reinterpret_cast<srvsvc::SHARE_INFO_2 *>(buf)[i].shi2_netname
                             : reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buf)[i].shi502_netname;
            s += " name" + std::to_string(i) + "=" + t_(name);
            if (level == 502)
                s += " sdlen" + std::to_string(i) + "=" +
                     std::to_string(
                         reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buf)[i].shi502_reserved);
        }
        s += std::string(" buffer=") + (buf ? "1" : "0");
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "srv.sharegetinfo") { // SERVER NAME LEVEL
        uint8_t *buf = nullptr;
        uint32_t level = n_(a, 3);
        uint32_t rc = C_NetpShareGetInfo(server, p_(a, 2), level, &buf);
        std::string s = std::string("buffer=") + (buf ? "1" : "0");
        if (buf && level == 502) {
            auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buf);
            s += " name=" + t_(r->shi502_netname) + " path=" + t_(r->shi502_path) +
                 " sdlen=" + std::to_string(r->shi502_reserved);
        } else if (buf) {
            s += " name=" + t_(reinterpret_cast<srvsvc::SHARE_INFO_0 *>(buf)->shi0_netname);
        }
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "srv.diskenum") { // SERVER
        uint8_t *buf = nullptr;
        uint32_t read = 0, total = 0;
        uint32_t rc = C_NetpServerDiskEnum(server, 0, &buf, 0xFFFFFFFF, &read, &total, nullptr);
        std::string s = "read=" + std::to_string(read) + " total=" + std::to_string(total);
        for (uint32_t i = 0; buf && i < read; i++)
            s += " disk" + std::to_string(i) + "=" +
                 t_(reinterpret_cast<srvsvc::DISK_INFO *>(buf)[i].Disk);
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "srv.tod") { // SERVER
        uint8_t *buf = nullptr;
        uint32_t rc = C_NetpRemoteTOD(server, &buf);
        std::string s;
        if (buf)
            s = "year=" +
                std::to_string(reinterpret_cast<srvsvc::TIME_OF_DAY_INFO *>(buf)->tod_year);
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "srv.sessinfo") { // SERVER CLIENT USER LEVEL
        uint8_t *buf = nullptr;
        uint32_t rc = C_NetpSessionGetInfo(server, p_(a, 2), p_(a, 3), n_(a, 4, 10), &buf);
        std::string s = std::string("buffer=") + (buf ? "1" : "0");
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "srv.sharedel") { // SERVER NAME
        put(C_NetpShareDel(server, p_(a, 2), 0));
    } else if (c == "srv.shareadd") { // SERVER NAME PATH REMARK
        std::string name = a_(a, 2), path = a_(a, 3), remark = a_(a, 4);
        srvsvc::SHARE_INFO_2 i{name.data(), 0, remark.data(), 0,
                               0xFFFFFFFF,  0, path.data(),   nullptr};
        uint32_t parm = 0;
        uint32_t rc = C_NetpShareAdd(server, 2, reinterpret_cast<uint8_t *>(&i), &parm);
        put(rc, "parm=" + std::to_string(parm));
    } else if (c == "srv.shareset") { // SERVER NAME REMARK MAXUSES (level 502, no descriptor)
        std::string name = a_(a, 2), remark = a_(a, 3);
        srvsvc::SHARE_INFO_502 i{name.data(), 0,       remark.data(), 0,  n_(a, 4, 0xFFFFFFFF),
                                 0,           nullptr, nullptr,       77, nullptr};
        uint32_t rc = C_NetpShareSetInfo(server, p_(a, 2), 502, reinterpret_cast<uint8_t *>(&i));
        // The caller's descriptor length comes back as it was.
        put(rc, "reserved=" + std::to_string(i.shi502_reserved));
    } else if (c == "srv.filesec") { // SERVER SHARE FILE INFO
        void *sd = nullptr;
        uint32_t len = 0;
        uint32_t rc = C_NetpGetFileSecurity(server, p_(a, 2), p_(a, 3), n_(a, 4, 5), &sd, &len);
        if (rc == 0 && sd)
            rc = C_NetpSetFileSecurity(server, p_(a, 2), p_(a, 3), n_(a, 4, 5) & 4, sd);
        NetApiBufferFree(sd);
        put(rc, "sdlen=" + std::to_string(len));
    } else {
        return false;
    }
    return true;
}

bool svc(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "svc.open") { // MACHINE
        put(C_OpenSCManagerA(p_(a, 1), nullptr, 0xF003F, &Admin["scm"]));
    } else if (c == "svc.openservice") { // NAME
        put(C_OpenServiceA(Admin["scm"], p_(a, 1), 0xF01FF, &Admin["service"]));
    } else if (c == "svc.config") { // SIZE
        uint32_t size = n_(a, 1), needed = 0;
        std::vector<unsigned char> room(size ? size : 1, 0xEE);
        auto *cfg = reinterpret_cast<svcctl::QUERY_SERVICE_CONFIG *>(room.data());
        uint32_t rc = C_QueryServiceConfigA(Admin["service"], cfg, size, &needed);
        std::string s = "needed=" + std::to_string(needed);
        if (rc == 0) {
            s += " start=" + std::to_string(cfg->dwStartType) +
                 " binary=" + t_(cfg->lpBinaryPathName);
            std::string deps;
            for (const char *d = cfg->lpDependencies; d && *d; d += strlen(d) + 1)
                deps += (deps.empty() ? "" : ",") + std::string(d);
            s += " deps=" + t_(deps.c_str());
            for (char *t : {cfg->lpBinaryPathName, cfg->lpLoadOrderGroup, cfg->lpDependencies,
                            cfg->lpServiceStartName, cfg->lpDisplayName})
                lmfree(t);
        }
        put(rc, s);
    } else if (c == "svc.change") { // START DEPS(a,b or -) PASSWORD(@null: none)
        std::string deps = a_(a, 2);
        for (char &ch : deps)
            if (ch == ',')
                ch = 0;
        if (!deps.empty())
            deps.push_back(0);
        const uint32_t keep = 0xFFFFFFFF; // SERVICE_NO_CHANGE
        put(C_ChangeServiceConfigA(Admin["service"], keep, n_(a, 1), keep, nullptr, nullptr,
                                   nullptr, deps.empty() ? nullptr : deps.c_str(), nullptr,
                                   p_(a, 3), nullptr));
    } else if (c == "svc.lock") {
        uint32_t rc = C_LockServiceDatabase(Admin["scm"], &Admin["lock"]);
        put(rc);
    } else if (c == "svc.unlock") {
        put(C_UnlockServiceDatabase(Admin["lock"]));
        Admin["lock"] = nullptr;
    } else if (c == "svc.close") { // NAME
        put(C_CloseServiceHandle(Admin[a_(a, 1)]));
        Admin[a_(a, 1)] = nullptr;
    } else {
        return false;
    }
    return true;
}

bool reg(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "reg.connect") { // SERVER KEYVALUE
        put(C_RegConnectRegistry(p_(a, 1), NETSTUB_HKEY(n_(a, 2)), &Admin["root"]));
    } else if (c == "reg.open") { // SUBKEY
        put(C_RegOpenKeyEx(Admin["root"], p_(a, 1), 0, 0x20019, &Admin["key"]));
    } else if (c == "reg.query") { // NAME SIZE (0: a size query)
        uint32_t size = n_(a, 2), type = 0;
        std::vector<uint8_t> data(size + 1, 0);
        uint32_t rc = C_RegQueryValueEx(Admin["key"], p_(a, 1), 0, &type,
                                        size ? data.data() : nullptr, &size);
        std::string s = "type=" + std::to_string(type) + " size=" + std::to_string(size);
        if (rc == 0 && n_(a, 2) && (type == 1 || type == 2))
            s += " text=" + t_(reinterpret_cast<char *>(data.data()));
        put(rc, s);
    } else if (c == "reg.enumvalue") { // INDEX NAMESIZE
        char name[256] = {};
        uint32_t name_size = n_(a, 2, sizeof name), type = 0, size = 256;
        uint8_t data[256];
        uint32_t rc =
            C_RegEnumValue(Admin["key"], n_(a, 1), name, &name_size, 0, &type, data, &size);
        put(rc, "name=" + t_(name) + " type=" + std::to_string(type));
    } else if (c == "reg.close") { // NAME
        put(C_RegCloseKey(Admin[a_(a, 1)]));
        Admin[a_(a, 1)] = nullptr;
    } else {
        return false;
    }
    return true;
}

bool elf(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "elf.open") { // SERVER MODULE
        std::string m = a_(a, 2);
        MBSCHAR_STRING module = {(uint16_t)m.size(), (uint16_t)(m.size() + 1), m.data()};
        put(C_ElfOpenEventLog(p_(a, 1), &module, &Admin["log"]));
    } else if (c == "elf.count") {
        uint32_t n = 0;
        uint32_t rc = C_ElfNumberOfRecords(Admin["log"], &n);
        put(rc, "count=" + std::to_string(n));
    } else if (c == "elf.read") { // FLAGS SIZE
        uint32_t size = n_(a, 2, 4096), read = 0, needed = 0;
        std::vector<uint8_t> buf(size ? size : 1);
        uint32_t rc =
            C_LogviewEventLog(Admin["log"], n_(a, 1), 0, buf.data(), size, &read, &needed);
        put(rc, "read=" + std::to_string(read) + " needed=" + std::to_string(needed));
    } else if (c == "elf.report") { // SERVER SOURCE EVENTID TEXT...
        std::string src = a_(a, 2);
        MBSCHAR_STRING source = {(uint16_t)src.size(), (uint16_t)(src.size() + 1), src.data()};
        ELF_HANDLE h = nullptr;
        NTSTATUS rc = C_ElfRegisterEventSource(p_(a, 1), &source, &h);
        std::vector<std::string> texts(a.begin() + std::min<size_t>(a.size(), 4), a.end());
        std::vector<MBSCHAR_STRING> strings;
        std::vector<const MBSCHAR_STRING *> list;
        for (auto &t : texts)
            strings.push_back({(uint16_t)t.size(), (uint16_t)(t.size() + 1), t.data()});
        for (auto &m : strings)
            list.push_back(&m);
        uint32_t record = 0, written = 0;
        if (rc == 0)
            rc = C_ElfReportEvent(h, 4, 0, n_(a, 3), nullptr, (uint16_t)list.size(), 0,
                                  list.empty() ? nullptr : list.data(), nullptr, 0, &record,
                                  &written);
        if (h)
            C_ElfDeregisterEventSource(h);
        put(rc);
    } else if (c == "elf.find") { // FLAGS SIZE TEXT: whether the records read hold TEXT
        uint32_t size = n_(a, 2, 4096), read = 0, needed = 0;
        std::vector<uint8_t> buf(size ? size : 1);
        uint32_t rc =
            C_LogviewEventLog(Admin["log"], n_(a, 1), 0, buf.data(), size, &read, &needed);
        std::string t = a_(a, 3), wide;
        for (char ch : t)
            wide += std::string(1, ch) + std::string(1, '\0');
        std::string got(reinterpret_cast<char *>(buf.data()), read);
        bool found =
            !t.empty() && (got.find(t) != std::string::npos || got.find(wide) != std::string::npos);
        put(rc, "read=" + std::to_string(read) + " found=" + (found ? "1" : "0"));
    } else if (c == "elf.close") {
        put(C_ElfCloseEventLog(Admin["log"]));
        Admin["log"] = nullptr;
    } else {
        return false;
    }
    return true;
}

bool acc(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "acc.get") { // RESOURCE PARTS
        std::string r = a_(a, 1);
        void *info = nullptr;
        uint32_t rc = NetAccessGetInfoAny(r.data(), 2, (uint16_t)n_(a, 2, 7), &info);
        std::string s = "resource=" + t_(r.c_str());
        if (info) {
            auto *h = static_cast<ACCESS_INFO *>(info);
            s += " owner=" + t_(h->OwnerName) + " kind=" + std::to_string(h->ResourceType) +
                 " perms=" + std::to_string(h->PermissionCount) +
                 " audits=" + std::to_string(h->AuditCount);
            auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(h + 1);
            for (uint32_t i = 0; i < h->PermissionCount + h->AuditCount; i++) {
                char v[32];
                snprintf(v, sizeof v, "0x%x", e[i].Access);
                s += " name" + std::to_string(i) + "=" + t_(e[i].AccountName) + " access" +
                     std::to_string(i) + "=" + v;
            }
            lmfree(info);
        }
        put(rc, s);
    } else if (c == "acc.set") { // RESOURCE PARTS OWNER NAME:ACCESS[:FLAGS][:a]...
        std::string r = a_(a, 1);
        std::vector<std::string> names;
        std::vector<ACCESS_LIST_ENTRY> perms, audits;
        for (size_t i = 4; i < a.size(); i++) {
            std::string f = a[i];
            size_t c1 = f.find(':');
            names.push_back(f.substr(0, c1));
        }
        size_t k = 0;
        for (size_t i = 4; i < a.size(); i++, k++) {
            std::string f = a[i];
            size_t c1 = f.find(':');
            uint32_t access =
                c1 == std::string::npos ? 0 : (uint32_t)strtoul(f.c_str() + c1 + 1, nullptr, 0);
            size_t c2 = c1 == std::string::npos ? c1 : f.find(':', c1 + 1);
            uint32_t flags =
                c2 == std::string::npos ? 0 : (uint32_t)strtoul(f.c_str() + c2 + 1, nullptr, 0);
            ACCESS_LIST_ENTRY e{names[k].data(), access, flags};
            (f.size() > 2 && f.compare(f.size() - 2, 2, ":a") == 0 ? audits : perms).push_back(e);
        }
        BUFFER_DESCRIPTOR *state = nullptr;
        NetAccessInitBuffer(&state);
        std::string owner = a_(a, 3);
        ACCESS_INFO head{r.data(), owner.data(), (uint32_t)perms.size(), (uint32_t)audits.size(),
                         1};
        void *buf = nullptr;
        uint32_t rc = NetAccessFillBuffer(state, 1, &head, &buf);
        for (auto &e : perms)
            if (rc == 0)
                rc = NetAccessFillBuffer(state, 2, &e, &buf);
        for (auto &e : audits)
            if (rc == 0)
                rc = NetAccessFillBuffer(state, 2, &e, &buf);
        if (rc == 0)
            rc = NetAccessSetInfoAny(r.data(), 2, (uint16_t)n_(a, 2, 1), buf);
        NetAccessCloseBuffer(&state);
        put(rc, "resource=" + t_(r.c_str()));
    } else if (c == "audit.get") { // SERVER LEVEL
        void *buf = nullptr;
        uint32_t rc = NetAuditPolicyGetInfo(p_(a, 1), n_(a, 2, 1), &buf);
        std::string s = std::string("buffer=") + (buf ? "1" : "0");
        if (buf) {
            auto *e = static_cast<LSAPR_POLICY_AUDIT_EVENTS_INFO *>(buf);
            s += " mode=" + std::to_string(e->AuditingMode) +
                 " count=" + std::to_string(e->MaximumAuditEventCount);
            for (uint32_t i = 0; i < e->MaximumAuditEventCount; i++)
                s += " opt" + std::to_string(i) + "=" + std::to_string(e->EventAuditingOptions[i]);
        }
        NetApiBufferFree(buf);
        put(rc, s);
    } else if (c == "audit.set") { // SERVER MODE OPT...
        std::vector<uint32_t> opts;
        for (size_t i = 3; i < a.size(); i++)
            opts.push_back(n_(a, i));
        LSAPR_POLICY_AUDIT_EVENTS_INFO e{(uint8_t)n_(a, 2), opts.data(), (uint32_t)opts.size()};
        put(NetAuditPolicySetInfo(p_(a, 1), 1, &e));
    } else if (c == "wins.names") { // TCPFLAG ADDRESS PIPE
        std::string addr = a_(a, 2), pipe = a_(a, 3);
        winsif::WINSIF_HANDLE h{n_(a, 1), addr.data(), pipe.empty() ? nullptr : pipe.data()};
        winsif::WINSINTF_BROWSER_NAMES_T names{};
        uint32_t rc = C_WinsGetBrowserNames(&h, &names);
        std::string s =
            "count=" + std::to_string(names.EntriesRead) + " pipe=" + (h.pPipeName ? "1" : "0");
        for (uint32_t i = 0; names.pInfo && i < names.EntriesRead; i++) {
            s += " name" + std::to_string(i) + "=" + t_(names.pInfo[i].pName);
            lmfree(names.pInfo[i].pName);
        }
        lmfree(names.pInfo);
        put(rc, s);
    } else {
        return false;
    }
    return true;
}

long long us_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

// The benchmark lines (bench/netstub/admin_perf.py): each times ROUNDS calls of the wrapper and,
// where the wrapper sits over one stub call, as many raw stub calls in the same run.
bool bench(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "bench.shareenum") { // SERVER ROUNDS: level 2, the whole list each round
        std::string server = a_(a, 1);
        uint32_t rounds = n_(a, 2, 10), read = 0, total = 0, rc = 0;
        // The first call opens the connection: it is not timed.
        uint8_t *first = nullptr;
        rc = C_NetpShareEnum(server.c_str(), 0, &first, 0xFFFFFFFF, &read, &total, nullptr);
        NetApiBufferFree(first);
        auto t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < rounds && rc == 0; i++) {
            uint8_t *buf = nullptr;
            rc = C_NetpShareEnum(server.c_str(), 2, &buf, 0xFFFFFFFF, &read, &total, nullptr);
            NetApiBufferFree(buf);
        }
        long long wrap = us_since(t);
        t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < rounds && rc == 0; i++) {
            srvsvc::SHARE_INFO_2_CONTAINER box{0, nullptr};
            srvsvc::SHARE_ENUM_STRUCT e{};
            e.Level = 2;
            e.ShareInfo.Level2 = &box;
            rc = CNetrShareEnum(server.data(), &e, 0xFFFFFFFF, &total, nullptr);
            lmfree(box.Buffer);
        }
        put(rc, "entries=" + std::to_string(read) + " wrap_us=" + std::to_string(wrap) +
                    " raw_us=" + std::to_string(us_since(t)));
    } else if (c == "bench.regenum") { // COUNT ROUNDS: values 0..COUNT-1 of the open key
        uint32_t count = n_(a, 1), rounds = n_(a, 2, 10), rc = 0, seen = 0;
        auto t = std::chrono::steady_clock::now();
        for (uint32_t r = 0; r < rounds && rc == 0; r++)
            for (uint32_t i = 0; i < count && rc == 0; i++) {
                char name[256];
                uint8_t data[256];
                uint32_t name_size = sizeof name, size = sizeof data, type = 0;
                rc = C_RegEnumValue(Admin["key"], i, name, &name_size, 0, &type, data, &size);
                seen += r == 0 && rc == 0;
            }
        long long wrap = us_since(t);
        t = std::chrono::steady_clock::now();
        for (uint32_t r = 0; r < rounds && rc == 0; r++)
            for (uint32_t i = 0; i < count && rc == 0; i++) {
                uint16_t name[256];
                uint8_t data[512];
                MBSCHAR_STRING n{0, sizeof name, reinterpret_cast<char *>(name)};
                uint32_t type = 0, size = sizeof data, length = 0;
                rc = CBaseRegEnumValue(Admin["key"], i, &n, &type, data, &size, &length);
            }
        put(rc, "entries=" + std::to_string(seen) + " wrap_us=" + std::to_string(wrap) +
                    " raw_us=" + std::to_string(us_since(t)));
    } else if (c == "bench.access") { // RESOURCE ROUNDS
        std::string r = a_(a, 1);
        uint32_t rounds = n_(a, 2, 10), rc = 0, entries = 0;
        void *first = nullptr;
        rc = NetAccessGetInfoAny(r.data(), 2, 5, &first);
        lmfree(first);
        auto t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < rounds && rc == 0; i++) {
            void *info = nullptr;
            rc = NetAccessGetInfoAny(r.data(), 2, 5, &info);
            if (info)
                entries = static_cast<ACCESS_INFO *>(info)->PermissionCount;
            lmfree(info);
        }
        put(rc, "entries=" + std::to_string(entries) + " wrap_us=" + std::to_string(us_since(t)));
    } else {
        return false;
    }
    return true;
}

} // namespace

// The administration lines; false for a line of another family.
bool admin_calls(const std::vector<std::string> &a) {
    return srv(a) || svc(a) || reg(a) || elf(a) || acc(a) || bench(a);
}
