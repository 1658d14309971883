// rpccli's lines of the NT-style server-service, service start-up and event-log calls:
// "net32.CALL SERVER ..." answering "rc=N" (decimal) and the outputs as name=value, texts with
// spaces as "_". SERVER is "@null" for this server. The event-log lines keep one open log
// between lines; message texts are written in hex. The browser and workstation lines report
// outputs a call left as they were as "untouched". The replicator lines keep one enumeration's
// resume handle between lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/wksta.h"
#include "netstub/brclient.h"
#include "netstub/elfapi.h"
#include "netstub/machacct.h"
#include "netstub/replcfg.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc32.h"
#include "netstub/wkclient.h"
#include "rpcifs/srvsvc.h"

namespace {

std::string s_(const std::vector<std::string> &a, size_t i) {
    return i < a.size() ? a[i] : "";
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
std::string u_(uint32_t v) {
    return std::to_string(v);
}
void out(uint32_t rc, const std::string &rest) {
    printf("rc=%u%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}
// "read=N total=N" and the entries of an enumeration; the buffer is freed.
template <class R, class F>
void listing(uint32_t rc, uint8_t *buf, uint32_t read, uint32_t total, F &&entry) {
    std::string s = "read=" + u_(read) + " total=" + u_(total);
    for (uint32_t i = 0; buf && i < read; i++)
        s += entry(reinterpret_cast<R *>(buf)[i], "" + u_(i));
    NetApiBufferFree(buf);
    out(rc, s);
}

ELF_HANDLE Log = nullptr;

// The process's network logon as one text (user, password bytes, servers), to compare.
std::string logon_now() {
    char user[LOGON_USERLEN] = {}, pw[LOGON_PWLEN + 1] = {}, srv[LOGON_SRVLEN] = {},
         dom[LOGON_DOMLEN] = {}, ws[LOGON_CNAMELEN] = {};
    uint32_t uid = 0;
    int owf = logoninfo(user, &uid, pw, srv, dom, ws, LOGON_GET);
    std::string s = std::string(user) + "|" + std::string(pw, sizeof pw) + "|" + srv + "|" + dom +
                    "|" + ws + "|" + std::to_string(uid) + "|" + std::to_string(owf);
    explicit_bzero(pw, sizeof pw);
    return s;
}

std::string sid_text(PSID sid) {
    if (!sid)
        return "@null";
    MBSCHAR_STRING text{};
    if (RtlConvertSidToMbsCharString(sid, &text) != 0)
        return "bad";
    std::string t(text.Buffer, text.Length);
    lmfree(text.Buffer);
    return t;
}

std::string hex(const char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < n; i++)
        h += std::string(1, digits[(uint8_t)p[i] >> 4]) + digits[(uint8_t)p[i] & 15];
    return h.empty() ? "-" : h;
}

uint32_t ld32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The event-log lines; false for another line.
bool elf32_calls(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    const char *server = p_(a, 1);
    if (c == "net32.elfopen") { // SERVER LOG
        out(NetElfOpenEventLog(server, p_(a, 2), &Log), "");
    } else if (c == "net32.elfopenbackup") { // SERVER FILE
        out(NetElfOpenBackupEventLog(server, p_(a, 2), &Log), "");
    } else if (c == "net32.elfcount") {
        uint32_t n = 0, oldest = 0;
        uint32_t rc = NetElfGetNumberOfEventLogRecords(Log, &n);
        uint32_t rc2 = NetElfGetOldestEventLogRecordNumber(Log, &oldest);
        out(rc ? rc : rc2, "count=" + u_(n) + " oldest=" + u_(oldest));
    } else if (c == "net32.elfread") { // FLAGS SIZE [LOG]: one read; each record's number, id,
                                       // source and, with LOG, its message text
        uint32_t size = n_(a, 2, 65536), read = 0, needed = 0;
        std::vector<uint8_t> buf(size ? size : 1);
        uint32_t rc = NetLogviewEventLog(Log, n_(a, 1), 0, buf.data(), size, &read, &needed);
        std::string s = "read=" + u_(read) + " needed=" + u_(needed);
        void *detail = nullptr;
        if (a.size() > 3)
            NetElfOpenEventLogDetail(p_(a, 3), &detail);
        uint32_t i = 0;
        for (uint32_t at = 0; rc == 0 && at + 56 <= read; i++) {
            uint32_t len = ld32(&buf[at]);
            if (len < 56 || len > read - at)
                break;
            std::string k = u_(i);
            const char *src = reinterpret_cast<const char *>(&buf[at + 56]);
            s += " n" + k + "=" + u_(ld32(&buf[at + 8])) + " id" + k + "=" +
                 u_(ld32(&buf[at + 20])) + " source" + k + "=" +
                 t_(std::string(src, strnlen(src, len - 56)).c_str());
            if (detail) {
                char text[2048];
                uint32_t length = 0, full = 0;
                uint32_t drc = NetLogviewEventLogDetail(detail, &buf[at], text, sizeof text,
                                                        nullptr, &length, &full);
                s += " drc" + k + "=" + u_(drc);
                if (drc == 0)
                    s += " text" + k + "=" + hex(text, length) + " full" + k + "=" + u_(full);
            }
            at += len;
        }
        NetElfCloseEventLogDetail(&detail);
        out(rc, s + " records=" + u_(i));
    } else if (c == "net32.elfreport") { // SERVER SOURCE TYPE EVENTID TEXT...
        ELF_HANDLE src = nullptr;
        uint32_t rc = NetElfRegisterEventSource(server, p_(a, 2), &src);
        std::vector<const char *> texts;
        for (size_t i = 5; i < a.size(); i++)
            texts.push_back(p_(a, i));
        if (rc == 0) {
            rc = NetElfReportEvent(src, (uint16_t)n_(a, 3), 0, n_(a, 4), nullptr,
                                   (uint16_t)texts.size(), 0,
                                   texts.empty() ? nullptr : texts.data(), nullptr);
            NetElfDeregisterEventSource(src);
        }
        out(rc, "");
    } else if (c == "net32.elfbackup") { // FILE
        out(NetElfBackupEventLog(Log, p_(a, 1)), "");
    } else if (c == "net32.elfclear") { // FILE or @null
        out(NetElfClearEventLog(Log, p_(a, 1)), "");
    } else if (c == "net32.elfclose") {
        out(NetElfCloseEventLog(Log), "");
        Log = nullptr;
    } else if (c == "net32.elfgetinfo") { // SERVER LOG LEVEL
        uint8_t *buf = nullptr;
        uint32_t rc = NetElfEventLogGetInfo(server, p_(a, 2), n_(a, 3, 1), &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (buf) {
            auto *i = reinterpret_cast<EVENTLOG_INFO_1 *>(buf);
            s += " maxsize=" + u_(i->MaxSize) + " retention=" + u_(i->Retention);
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.elfsetinfo") { // SERVER LOG MAXSIZE RETENTION [LEVEL]
        EVENTLOG_INFO_1 i{n_(a, 3), n_(a, 4)};
        out(NetElfEventLogSetInfo(server, p_(a, 2), n_(a, 5, 1), reinterpret_cast<uint8_t *>(&i)),
            "");
    } else {
        return false;
    }
    return true;
}

// The browser and workstation lines; false for another line.
bool brwk32_calls(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    const char *server = p_(a, 1);
    uint8_t *const untouched = reinterpret_cast<uint8_t *>(8);
    uint8_t *buf = untouched;
    uint32_t read = 0xFFFFFFFF, total = 0, resume = 0;
    auto listed = [&](uint32_t rc, std::string s) {
        if (buf == untouched)
            s += " buffer=untouched";
        else
            NetApiBufferFree(buf);
        out(rc, (read == 0xFFFFFFFF ? "read=untouched" : "read=" + u_(read)) +
                    " total=" + u_(total) + s);
    };
    if (c == "net32.brenum") { // SERVER LEVEL TYPE DOMAIN
        uint32_t level = n_(a, 2);
        uint32_t rc = I_BrowserServerEnum(server, nullptr, nullptr, level, &buf, 0xFFFFFFFF, &read,
                                          &total, n_(a, 3), p_(a, 4), &resume);
        std::string s;
        for (uint32_t i = 0; buf != untouched && buf && i < read; i++) {
            std::string k = u_(i);
            if (level == 100) {
                s += " name" + k + "=" +
                     t_(reinterpret_cast<browser::SERVER_INFO_100 *>(buf)[i].sv100_name);
            } else {
                auto &r = reinterpret_cast<browser::SERVER_INFO_101 *>(buf)[i];
                s += " name" + k + "=" + t_(r.sv101_name) + " type" + k + "=" + u_(r.sv101_type) +
                     " major" + k + "=" + u_(r.sv101_version_major) + " minor" + k + "=" +
                     u_(r.sv101_version_minor) + " comment" + k + "=" + t_(r.sv101_comment);
            }
        }
        listed(rc, s);
    } else if (c == "net32.brstatsreset") { // SERVER
        out(I_BrowserResetStatistics(server), "");
    } else if (c == "net32.brstats") { // SERVER: the query's counters
        browser::BROWSER_STATISTICS *st = nullptr;
        uint32_t rc = I_BrowserQueryStatistics(server, &st);
        std::string s = "record=" + std::string(st ? "1" : "0");
        if (st) {
            uint64_t sum = st->NumberOfServerAnnouncements + st->NumberOfDomainAnnouncements +
                           st->NumberOfMissedGetBrowserServerListRequests;
            for (uint32_t v : st->Counts)
                sum += v;
            s += " start=" + std::to_string(st->StatisticsStartTime) +
                 " counts=" + std::to_string(sum);
        }
        NetApiBufferFree(st);
        out(rc, s);
    } else if (c == "net32.brstatsget") { // SERVER LEVEL
        uint32_t rc = NetBrowserStatisticsGet(server, n_(a, 2), &buf);
        std::string s = "buffer=" + std::string(buf == untouched ? "untouched" : buf ? "1" : "0");
        if (buf != untouched)
            NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.wkgetinfo") { // SERVER LEVEL (100-102)
        uint32_t level = n_(a, 2);
        uint32_t rc = NetWkstaGetInfo32(server, level, &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (rc == 0 && buf && level >= 100 && level <= 102) {
            auto *r = reinterpret_cast<wkssvc::WKSTA_INFO_102 *>(buf);
            s += " platform=" + u_(r->wki102_platform_id) +
                 " computer=" + t_(r->wki102_computername) + " langroup=" + t_(r->wki102_langroup) +
                 " major=" + u_(r->wki102_ver_major) + " minor=" + u_(r->wki102_ver_minor);
            if (level >= 101)
                s += " lanroot=" + t_(r->wki102_lanroot);
            if (level == 102)
                s += " users=" + u_(r->wki102_logged_on_users);
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.wktransports") { // SERVER
        uint32_t rc = NetWkstaTransportEnum(server, 0, &buf, 0xFFFFFFFF, &read, &total, &resume);
        std::string s;
        for (uint32_t i = 0; buf != untouched && buf && i < read; i++) {
            auto &r = reinterpret_cast<wkssvc::WKSTA_TRANSPORT_INFO_0 *>(buf)[i];
            std::string k = u_(i);
            s += " name" + k + "=" + t_(r.wkti0_transport_name) + " address" + k + "=" +
                 t_(r.wkti0_transport_address) + " vcs" + k + "=" + u_(r.wkti0_number_of_vcs) +
                 " qos" + k + "=" + u_(r.wkti0_quality_of_service) + " wan" + k + "=" +
                 u_(r.wkti0_wan_ish);
        }
        listed(rc, s);
    } else if (c == "net32.wkstats") { // SERVER LEVEL OPTIONS
        uint32_t rc = NetWkstaStatisticsGet(server, n_(a, 2), n_(a, 3), &buf);
        std::string s = "buffer=" + std::string(buf == untouched ? "untouched" : buf ? "1" : "0");
        if (buf != untouched)
            NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.wkusergetinfo") { // RESERVED LEVEL
        uint32_t rc = NetWkstaUserGetInfo(p_(a, 1), n_(a, 2), &buf);
        std::string s = "buffer=" + std::string(buf == untouched ? "untouched" : buf ? "1" : "0");
        if (buf != untouched)
            NetApiBufferFree(buf);
        out(rc, s);
    } else {
        return false;
    }
    return true;
}

uintptr_t ReplResume = 0;

// The replicator configuration lines; false for another line.
bool repl32_calls(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    const char *server = p_(a, 1);
    uint8_t *buf = nullptr;
    uint32_t parm = 0, read = 0, total = 0;
    auto edir = [](uint32_t level, uint8_t *b, uint32_t i) {
        std::string k = u_(i);
        if (level == 0)
            return " dir" + k + "=" + t_(reinterpret_cast<REPL_EDIR_INFO_0 *>(b)[i].rped0_dirname);
        if (level == 1) {
            auto &r = reinterpret_cast<REPL_EDIR_INFO_1 *>(b)[i];
            return " dir" + k + "=" + t_(r.rped1_dirname) + " integrity" + k + "=" +
                   u_(r.rped1_integrity) + " extent" + k + "=" + u_(r.rped1_extent);
        }
        auto &r = reinterpret_cast<REPL_EDIR_INFO_2 *>(b)[i];
        return " dir" + k + "=" + t_(r.rped2_dirname) + " integrity" + k + "=" +
               u_(r.rped2_integrity) + " extent" + k + "=" + u_(r.rped2_extent) + " count" + k +
               "=" + u_(r.rped2_lockcount) + " time" + k + "=" + u_(r.rped2_locktime);
    };
    auto idir = [](uint32_t level, uint8_t *b, uint32_t i) {
        std::string k = u_(i);
        if (level == 0)
            return " dir" + k + "=" + t_(reinterpret_cast<REPL_IDIR_INFO_0 *>(b)[i].rpid0_dirname);
        auto &r = reinterpret_cast<REPL_IDIR_INFO_1 *>(b)[i];
        return " dir" + k + "=" + t_(r.rpid1_dirname) + " state" + k + "=" + u_(r.rpid1_state) +
               " master" + k + "=" + t_(r.rpid1_mastername) + " update" + k + "=" +
               u_(r.rpid1_last_update_time) + " count" + k + "=" + u_(r.rpid1_lockcount) + " time" +
               k + "=" + u_(r.rpid1_locktime);
    };
    if (c == "net32.replget") { // SERVER
        uint32_t rc = NetReplGetInfo(server, 0, &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (buf) {
            auto *r = reinterpret_cast<REPL_INFO_0 *>(buf);
            s += " role=" + u_(r->rp0_role) + " exportpath=" + t_(r->rp0_exportpath) +
                 " exportlist=" + t_(r->rp0_exportlist) + " importpath=" + t_(r->rp0_importpath) +
                 " importlist=" + t_(r->rp0_importlist) + " logon=" + t_(r->rp0_logonusername) +
                 " interval=" + u_(r->rp0_interval) + " pulse=" + u_(r->rp0_pulse) +
                 " guard=" + u_(r->rp0_guardtime) + " random=" + u_(r->rp0_random);
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.compadd") { // SERVER COMPUTER TYPE
        out(NetDomainComputerAdd(server, p_(a, 2), n_(a, 3)), "");
    } else if (c == "net32.compdel") { // SERVER COMPUTER
        out(NetDomainComputerDel(server, p_(a, 2)), "");
    } else if (c == "net32.trustadd" || c == "net32.permitadd") { // SERVER DOMAIN PASSWORD
        // The process's logon before and after: "logon=same" when the call left it as it was.
        std::string before = logon_now();
        uint32_t rc = c == "net32.trustadd"
                          ? NetTrustAddTrustedDomain(server, p_(a, 2), p_(a, 3))
                          : NetTrustAddPermittedToTrustDomain(server, p_(a, 2), p_(a, 3));
        out(rc, std::string("logon=") + (logon_now() == before ? "same" : "changed"));
    } else if (c == "net32.trustdel") { // SERVER DOMAIN
        out(NetTrustDelTrustedDomain(server, p_(a, 2)), "");
    } else if (c == "net32.permitdel") { // SERVER DOMAIN
        out(NetTrustDelPermittedToTrustDomain(server, p_(a, 2)), "");
    } else if (c == "net32.trustenum" || c == "net32.permitenum") { // SERVER LEVEL
        uint32_t level = n_(a, 2), read = 0, total = 0;
        void *list = nullptr;
        uint32_t rc = c == "net32.trustenum"
                          ? NetTrustEnumTrustedDomains(server, level, &list, 0xFFFFFFFF, &read,
                                                       &total, nullptr)
                          : NetTrustEnumPermittedToTrustDomains(server, level, &list, 0xFFFFFFFF,
                                                                &read, &total, nullptr);
        std::string s = "read=" + u_(read) + " total=" + u_(total);
        for (uint32_t i = 0; list && i < read; i++) {
            std::string k = u_(i);
            if (level == 0) {
                s += " name" + k + "=" + t_(static_cast<TRUST_INFO_0 *>(list)[i].trui0_name);
            } else {
                const TRUST_INFO_1 &r = static_cast<TRUST_INFO_1 *>(list)[i];
                s +=
                    " name" + k + "=" + t_(r.trui1_name) + " sid" + k + "=" + sid_text(r.trui1_sid);
            }
        }
        NetApiBufferFree(list);
        out(rc, s);
    } else if (c == "net32.syncserver") { // SERVER
        out(NetDomainSyncServer(server), "");
    } else if (c == "net32.replset") { // SERVER ROLE EXPORTPATH EXPORTLIST IMPORTPATH
                                       // IMPORTLIST LOGON INTERVAL PULSE GUARD RANDOM
        REPL_INFO_0 r{n_(a, 2),
                      const_cast<char *>(p_(a, 3)),
                      const_cast<char *>(p_(a, 4)),
                      const_cast<char *>(p_(a, 5)),
                      const_cast<char *>(p_(a, 6)),
                      const_cast<char *>(p_(a, 7)),
                      n_(a, 8),
                      n_(a, 9),
                      n_(a, 10),
                      n_(a, 11)};
        out(NetReplSetInfo(server, 0, reinterpret_cast<uint8_t *>(&r), &parm), "");
    } else if (c == "net32.replsetone") { // SERVER LEVEL VALUE
        REPL_INFO_VALUE v{n_(a, 3)};
        out(NetReplSetInfo(server, n_(a, 2), reinterpret_cast<uint8_t *>(&v), &parm), "");
    } else if (c == "net32.ediradd") { // SERVER DIR INTEGRITY EXTENT
        REPL_EDIR_INFO_1 r{const_cast<char *>(p_(a, 2)), n_(a, 3), n_(a, 4)};
        uint32_t rc = NetReplExportDirAdd(server, 1, reinterpret_cast<uint8_t *>(&r), &parm);
        out(rc, "parm_err=" + u_(parm));
    } else if (c == "net32.idiradd") { // SERVER DIR
        REPL_IDIR_INFO_0 r{const_cast<char *>(p_(a, 2))};
        out(NetReplImportDirAdd(server, 0, reinterpret_cast<uint8_t *>(&r), &parm), "");
    } else if (c == "net32.edirget" || c == "net32.idirget") { // SERVER DIR LEVEL
        bool imp = c == "net32.idirget";
        uint32_t level = n_(a, 3);
        uint32_t rc = imp ? NetReplImportDirGetInfo(server, p_(a, 2), level, &buf)
                          : NetReplExportDirGetInfo(server, p_(a, 2), level, &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (buf)
            s += imp ? idir(level, buf, 0) : edir(level, buf, 0);
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.edirlock" || c == "net32.idirlock") { // SERVER DIR
        out(c[6] == 'i' ? NetReplImportDirLock(server, p_(a, 2))
                        : NetReplExportDirLock(server, p_(a, 2)),
            "");
    } else if (c == "net32.edirunlock" || c == "net32.idirunlock") { // SERVER DIR FORCE
        out(c[6] == 'i' ? NetReplImportDirUnlock(server, p_(a, 2), n_(a, 3))
                        : NetReplExportDirUnlock(server, p_(a, 2), n_(a, 3)),
            "");
    } else if (c == "net32.edirdel" || c == "net32.idirdel") { // SERVER DIR
        out(c[6] == 'i' ? NetReplImportDirDel(server, p_(a, 2))
                        : NetReplExportDirDel(server, p_(a, 2)),
            "");
    } else if (c == "net32.edirenum" || c == "net32.idirenum") { // SERVER LEVEL PREFMAX
        bool imp = c == "net32.idirenum";
        uint32_t level = n_(a, 2);
        uint32_t rc = imp ? NetReplImportDirEnum(server, level, &buf, n_(a, 3, 0xFFFFFFFF), &read,
                                                 &total, &ReplResume)
                          : NetReplExportDirEnum(server, level, &buf, n_(a, 3, 0xFFFFFFFF), &read,
                                                 &total, &ReplResume);
        std::string s = "read=" + u_(read) + " total=" + u_(total);
        for (uint32_t i = 0; buf && i < read; i++)
            s += imp ? idir(level, buf, i) : edir(level, buf, i);
        NetApiBufferFree(buf);
        out(rc, s);
    } else {
        return false;
    }
    return true;
}

} // namespace

// The lines; false for a line of another family.
bool srv32_calls(const std::vector<std::string> &a) {
    if (elf32_calls(a) || brwk32_calls(a) || repl32_calls(a))
        return true;
    const std::string &c = a[0];
    const char *server = p_(a, 1);
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0, parm = 0;
    if (c == "net32.shareenum") { // SERVER LEVEL
        uint32_t level = n_(a, 2);
        uint32_t rc = NetShareEnum32(server, level, &buf, 0xFFFFFFFF, &read, &total, &resume);
        std::string s = "read=" + u_(read) + " total=" + u_(total);
        for (uint32_t i = 0; buf && i < read; i++) {
            std::string k = u_(i);
            if (level == 0) {
                s += " name" + k + "=" +
                     t_(reinterpret_cast<srvsvc::SHARE_INFO_0 *>(buf)[i].shi0_netname);
            } else if (level == 1) {
                auto &r = reinterpret_cast<srvsvc::SHARE_INFO_1 *>(buf)[i];
                s += " name" + k + "=" + t_(r.shi1_netname) + " type" + k + "=" + u_(r.shi1_type) +
                     " remark" + k + "=" + t_(r.shi1_remark);
            } else if (level == 2) {
                auto &r = reinterpret_cast<srvsvc::SHARE_INFO_2 *>(buf)[i];
                s += " name" + k + "=" + t_(r.shi2_netname) + " type" + k + "=" + u_(r.shi2_type) +
                     " remark" + k + "=" + t_(r.shi2_remark) + " path" + k + "=" + t_(r.shi2_path);
            }
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.shareadd") { // SERVER NAME PATH REMARK
        srvsvc::SHARE_INFO_2 r{};
        std::string name = s_(a, 2), path = s_(a, 3), remark = s_(a, 4);
        r.shi2_netname = name.data();
        r.shi2_path = path.data();
        r.shi2_remark = remark.data();
        r.shi2_max_uses = 0xFFFFFFFF;
        uint32_t rc = NetShareAdd32(server, 2, reinterpret_cast<uint8_t *>(&r), &parm);
        out(rc, "parm_err=" + u_(parm));
    } else if (c == "net32.shareremark") { // SERVER NAME REMARK
        std::string remark = s_(a, 3);
        srvsvc::SHARE_INFO_1004 r{remark.data()};
        out(NetShareSetInfo32(server, p_(a, 2), 1004, reinterpret_cast<uint8_t *>(&r), &parm), "");
    } else if (c == "net32.sharedel") { // SERVER NAME
        out(NetShareDel32(server, p_(a, 2), 0), "");
    } else if (c == "net32.sessionenum") { // SERVER CLIENT USER (level 10)
        uint32_t rc = NetSessionEnum32(server, p_(a, 2), p_(a, 3), 10, &buf, 0xFFFFFFFF, &read,
                                       &total, &resume);
        listing<srvsvc::SESSION_INFO_10>(rc, buf, read, total, [](auto &r, std::string k) {
            return " client" + k + "=" + t_(r.sesi10_cname) + " user" + k + "=" +
                   t_(r.sesi10_username);
        });
    } else if (c == "net32.connenum") { // SERVER QUALIFIER (level 1)
        uint32_t rc =
            NetConnectionEnum32(server, p_(a, 2), 1, &buf, 0xFFFFFFFF, &read, &total, &resume);
        listing<srvsvc::CONNECTION_INFO_1>(rc, buf, read, total, [](auto &r, std::string k) {
            return " user" + k + "=" + t_(r.coni1_username) + " net" + k + "=" +
                   t_(r.coni1_netname) + " type" + k + "=" + u_(r.coni1_type) + " opens" + k + "=" +
                   u_(r.coni1_num_opens);
        });
    } else if (c == "net32.fileenum") { // SERVER BASEPATH USER (level 3)
        uint32_t rc =
            NetFileEnum32(server, p_(a, 2), p_(a, 3), 3, &buf, 0xFFFFFFFF, &read, &total, &resume);
        listing<srvsvc::FILE_INFO_3>(rc, buf, read, total, [](auto &r, std::string k) {
            return " id" + k + "=" + u_(r.fi3_id) + " path" + k + "=" + t_(r.fi3_pathname) +
                   " user" + k + "=" + t_(r.fi3_username);
        });
    } else if (c == "net32.filegetinfo") { // SERVER ID (level 3)
        uint32_t rc = NetFileGetInfo32(server, n_(a, 2), 3, &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (buf) {
            auto *r = reinterpret_cast<srvsvc::FILE_INFO_3 *>(buf);
            s += " id=" + u_(r->fi3_id) + " path=" + t_(r->fi3_pathname) +
                 " user=" + t_(r->fi3_username);
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.fileclose") { // SERVER ID
        out(NetFileClose32(server, n_(a, 2)), "");
    } else if (c == "net32.servergetinfo") { // SERVER LEVEL (101 or 102)
        uint32_t level = n_(a, 2);
        uint32_t rc = NetServerGetInfo32(server, level, &buf);
        std::string s = "buffer=" + std::string(buf ? "1" : "0");
        if (buf && (level == 101 || level == 102)) {
            auto *r = reinterpret_cast<srvsvc::SERVER_INFO_101 *>(buf);
            s += " platform=" + u_(r->sv101_platform_id) + " name=" + t_(r->sv101_name) +
                 " major=" + u_(r->sv101_version_major) + " minor=" + u_(r->sv101_version_minor) +
                 " type=" + u_(r->sv101_type) + " comment=" + t_(r->sv101_comment);
        }
        if (buf && level == 102) {
            auto *r = reinterpret_cast<srvsvc::SERVER_INFO_102 *>(buf);
            s += " users=" + u_(r->sv102_users) + " disc=" + std::to_string(r->sv102_disc) +
                 " hidden=" + u_(r->sv102_hidden) + " announce=" + u_(r->sv102_announce) +
                 " anndelta=" + u_(r->sv102_anndelta) + " licenses=" + u_(r->sv102_licenses);
        }
        NetApiBufferFree(buf);
        out(rc, s);
    } else if (c == "net32.diskenum") { // SERVER
        uint32_t rc = NetServerDiskEnum32(server, 0, &buf, 0xFFFFFFFF, &read, &total, &resume);
        listing<srvsvc::DISK_INFO>(rc, buf, read, total, [](auto &r, std::string k) {
            return " disk" + k + "=" + t_(r.Disk);
        });
    } else if (c == "net32.svcgetstartup") { // SERVER SERVICE SIZE
        uint32_t size = n_(a, 3, 4096), needed = 0;
        std::vector<unsigned char> room(size ? size : 1, 0);
        auto *cfg = reinterpret_cast<svcctl::QUERY_SERVICE_CONFIG *>(room.data());
        uint32_t rc = NetServiceGetStartup(server, p_(a, 2), cfg, size, &needed);
        std::string s = "needed=" + u_(needed);
        if (rc == 0)
            s += " type=" + u_(cfg->dwServiceType) + " start=" + u_(cfg->dwStartType) +
                 " error=" + u_(cfg->dwErrorControl) + " binary=" + t_(cfg->lpBinaryPathName) +
                 " startname=" + t_(cfg->lpServiceStartName) + " display=" + t_(cfg->lpDisplayName);
        if (rc == 0)
            for (char *t : {cfg->lpBinaryPathName, cfg->lpLoadOrderGroup, cfg->lpDependencies,
                            cfg->lpServiceStartName, cfg->lpDisplayName})
                lmfree(t);
        out(rc, s);
    } else if (c == "net32.svcsetstartup") { // SERVER SERVICE START
        out(NetServiceSetStartup(server, p_(a, 2), 0xFFFFFFFF, n_(a, 3), 0xFFFFFFFF, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            "");
    } else {
        return false;
    }
    return true;
}
