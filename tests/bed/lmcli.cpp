// lmcli: a driver of the redirector for the end-to-end scripts. One call per line of standard
// input, one result line per call: "rc=N" and the outputs as name=value (data in hex, or into a
// file). Handles, drives and paths are as the calls take them; "-" stands for an empty text.
#include "core/names.h"
#include "core/netapi.h"
#include "core/nmpipe.h"
#include "core/redir.h"
#include "core/wksta.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// The remote-administration commands of lmcli_rap.cpp (messenger, logon, print, remote boot).
bool lmcli_rap(const std::vector<std::string> &a);

namespace {

std::string arg(const std::vector<std::string> &a, size_t i, const char *def = "") {
    if (i >= a.size())
        return def;
    return a[i] == "-" ? "" : a[i];
}
long num(const std::vector<std::string> &a, size_t i, long def = 0) {
    return i < a.size() ? strtol(a[i].c_str(), nullptr, 0) : def;
}

std::string hex(const void *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = ((const unsigned char *)p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
std::string unhex(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
    return s;
}

std::string read_file(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void out(int rc, const std::string &rest = "") {
    printf("rc=%d%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

// A RAP call by descriptors, one argument word per letter: W D L P T numbers; z a text ("@null"
// for a null pointer); b w d hex bytes ("@null"); s hex send data; r a receive buffer of the L
// length; e h i g outputs, printed. Every argument is passed as one 64-bit slot, which the
// variadic engine reads as the type of its letter.
void out_rap(const std::vector<std::string> &a) {
    std::string server = arg(a, 1), pdesc = arg(a, 3), ddesc = arg(a, 4), adesc = arg(a, 5);
    unsigned api = (unsigned)num(a, 2), size = (unsigned)num(a, 6);
    std::vector<std::string> keep;
    keep.reserve(a.size());
    std::vector<uintptr_t> slot;
    std::vector<std::vector<unsigned char>> outs;
    outs.reserve(16);
    std::vector<std::pair<char, size_t>> shown;
    alignas(8) static char rbuf[65536];
    size_t k = 7;
    for (size_t i = 0; i < pdesc.size(); i++) {
        char l = pdesc[i];
        unsigned cnt = 0;
        while (i + 1 < pdesc.size() && isdigit((unsigned char)pdesc[i + 1]))
            cnt = cnt * 10 + (unsigned)(pdesc[++i] - '0');
        if (l == 'F')
            continue;
        std::string v = k < a.size() ? a[k] : "";
        k++;
        switch (l) {
        case 'z':
        case 'b':
        case 'w':
        case 'd':
        case 's':
            if (v == "@null") {
                slot.push_back(0);
                break;
            }
            keep.push_back(l == 'z' ? (v == "-" ? "" : v) : unhex(v));
            slot.push_back((uintptr_t)keep.back().c_str());
            break;
        case 'r':
            slot.push_back((uintptr_t)rbuf);
            break;
        case 'e':
        case 'h':
        case 'i':
        case 'g':
            if (v == "@null") {
                slot.push_back(0);
                break;
            }
            outs.emplace_back(l == 'g' ? (cnt ? cnt : 1) : 4, 0);
            shown.push_back({l, outs.size() - 1});
            slot.push_back((uintptr_t)outs.back().data());
            break;
        default:
            slot.push_back((uintptr_t)strtoul(v.c_str(), nullptr, 0));
        }
    }
    slot.resize(16, 0);
    const char *srv = server.empty() ? nullptr : server.c_str();
    unsigned rc =
        NetRemoteApi(api, pdesc.c_str(), ddesc.empty() ? nullptr : ddesc.c_str(),
                     adesc.empty() ? nullptr : adesc.c_str(), size, 0, srv, slot[0], slot[1],
                     slot[2], slot[3], slot[4], slot[5], slot[6], slot[7], slot[8], slot[9],
                     slot[10], slot[11], slot[12], slot[13], slot[14], slot[15]);
    std::string s;
    for (auto &[l, i] : shown) {
        const auto &o = outs[i];
        if (l == 'g')
            s += " g=" + hex(o.data(), o.size());
        else if (l == 'i')
            s += " i=" + std::to_string(o[0] | o[1] << 8 | o[2] << 16 | (uint32_t)o[3] << 24);
        else
            s += std::string(" ") + l + "=" + std::to_string(o[0] | o[1] << 8);
    }
    out((int)rc, s.empty() ? "" : s.substr(1));
}

void call(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    char text[64];
    if (c == "logon") {
        std::string user = arg(a, 1), pw = arg(a, 2), dom = arg(a, 3);
        uint32_t uid = (uint32_t)getuid();
        char srv[] = "";
        char ws[17];
        getwkstaname(ws);
        ws[15] = 0;
        out(logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET));
    } else if (c == "use") {
        use_info_1 u = {};
        snprintf(u.ui1_local, sizeof u.ui1_local, "%s", arg(a, 1).c_str());
        std::string remote = arg(a, 2), pw = arg(a, 3);
        u.ui1_remote = &remote[0];
        u.ui1_password = &pw[0];
        u.ui1_asg_type = (int16_t)num(a, 4, 0);
        out(NetUseAdd(nullptr, 1, (char *)&u, sizeof u));
    } else if (c == "unuse") {
        out(NetUseDel(nullptr, arg(a, 1).c_str(), (int)num(a, 2, 0)));
    } else if (c == "uses") {
        use_info_1 buf[41];
        uint16_t rd = 0, total = 0;
        int rc = NetUseEnum(nullptr, 1, (char *)buf, sizeof buf, &rd, &total);
        std::string s = "read=" + std::to_string(rd) + " total=" + std::to_string(total);
        for (int i = 0; i < rd; i++)
            s += std::string(" ") + (buf[i].ui1_local[0] ? buf[i].ui1_local : "-") + "=" +
                 buf[i].ui1_remote;
        out(rc, s);
    } else if (c == "useinfo") {
        use_info_1 u = {};
        uint16_t avail = 0;
        int rc = NetUseGetInfo(nullptr, arg(a, 1).c_str(), 1, (char *)&u, sizeof u, &avail);
        if (rc)
            return out(rc);
        snprintf(text, sizeof text, "status=%u type=%d refs=%u", u.ui1_status, u.ui1_asg_type,
                 u.ui1_refcount);
        out(rc, std::string("local=") + u.ui1_local + " remote=" + u.ui1_remote + " " + text);
    } else if (c == "open") {
        uint16_t h = 0, act = 0, type = 0;
        int rc = openX(arg(a, 1).c_str(), &h, (uint16_t)num(a, 4, 0), (uint16_t)num(a, 2, 1),
                       (uint16_t)num(a, 3, 2), &act, &type, (uint32_t)num(a, 5, 0));
        snprintf(text, sizeof text, "handle=%u action=%u type=%u", h, act, type);
        out(rc, rc ? "" : text);
    } else if (c == "read") {
        std::vector<unsigned char> buf((size_t)num(a, 2, 0) + 1);
        uint32_t n = 0;
        uint16_t rem = 0;
        int rc = readX((uint16_t)num(a, 1), buf.data(), (uint32_t)num(a, 2, 0), &n, &rem);
        out(rc, "n=" + std::to_string(n) + " data=" + hex(buf.data(), n));
    } else if (c == "get") { // get H FILE: readX until it returns nothing, into a file
        FILE *f = fopen(arg(a, 2).c_str(), "wb");
        std::vector<unsigned char> buf((size_t)num(a, 3, 65536));
        uint64_t total = 0;
        int rc = 0, calls = 0;
        for (;;) {
            uint32_t n = 0;
            rc = readX((uint16_t)num(a, 1), buf.data(), (uint32_t)buf.size(), &n, nullptr);
            calls++;
            if (rc || n == 0)
                break;
            fwrite(buf.data(), 1, n, f);
            total += n;
        }
        fclose(f);
        out(rc, "n=" + std::to_string(total) + " calls=" + std::to_string(calls));
    } else if (c == "write") {
        std::string d =
            a.size() > 2 && a[2][0] == '@' ? read_file(a[2].substr(1)) : unhex(arg(a, 2));
        uint32_t n = 0;
        int rc = writeX((uint16_t)num(a, 1), d.data(), (uint32_t)d.size(), &n);
        out(rc, "n=" + std::to_string(n));
    } else if (c == "seek") {
        uint32_t pos = 0;
        int rc = DosChgFilePtr((uint16_t)num(a, 1), (int32_t)num(a, 2), (uint16_t)num(a, 3), &pos);
        out(rc, "pos=" + std::to_string(pos));
    } else if (c == "lock") { // lock H OFF LEN [unlock]
        int32_t r[2] = {(int32_t)num(a, 2), (int32_t)num(a, 3)};
        bool un = arg(a, 4) == "unlock";
        out(DosFileLocks((uint16_t)num(a, 1), un ? r : nullptr, un ? nullptr : r));
    } else if (c == "close") {
        out(closeX((uint16_t)num(a, 1)));
    } else if (c == "qinfo") {
        unsigned char b[24];
        int rc = DosQFileInfo((uint16_t)num(a, 1), 1, b, sizeof b);
        uint32_t size = b[12] | b[13] << 8 | b[14] << 16 | (uint32_t)b[15] << 24;
        snprintf(text, sizeof text, "size=%u attrs=%u", size, b[20] | b[21] << 8);
        out(rc, std::string(text) + " record=" + hex(b, 22));
    } else if (c == "setinfo") { // setinfo H HEX22
        std::string r = unhex(arg(a, 2));
        r.resize(24);
        out(DosSetFileInfo((uint16_t)num(a, 1), 1, r.data(), (uint16_t)r.size()));
    } else if (c == "dup") { // dup H [TARGET]: DosDupHandle, the lowest free number by default
        uint16_t d = (uint16_t)num(a, 2, 0xFFFF);
        int rc = DosDupHandle((uint16_t)num(a, 1), &d);
        out(rc, "handle=" + std::to_string(d));
    } else if (c == "mode") {
        uint16_t at = 0;
        int rc = DosQFileMode(arg(a, 1).c_str(), &at);
        out(rc, "attrs=" + std::to_string(at));
    } else if (c == "setmode") {
        out(DosSetFileMode(arg(a, 1).c_str(), (uint16_t)num(a, 2)));
    } else if (c == "delete") {
        out(DosDelete(arg(a, 1).c_str(), 0));
    } else if (c == "move") {
        out(DosMove(arg(a, 1).c_str(), arg(a, 2).c_str(), 0));
    } else if (c == "mkdir") {
        out(DosMkDir(arg(a, 1).c_str(), 0));
    } else if (c == "rmdir") {
        out(DosRmDir(arg(a, 1).c_str(), 0));
    } else if (c == "chdir") {
        out(DosChDir(arg(a, 1).c_str(), 0));
    } else if (c == "curdir") {
        char b[1100];
        uint16_t len = sizeof b;
        int rc = DosQCurDir((uint16_t)num(a, 1, 0), b, &len);
        out(rc, rc ? "" : std::string("dir=") + b);
    } else if (c == "disk") {
        if (a.size() > 1)
            return out(DosSelectDisk((uint16_t)num(a, 1)));
        uint16_t d = 0;
        uint32_t map = 0;
        int rc = DosQCurDisk(&d, &map);
        snprintf(text, sizeof text, "drive=%u map=0x%x", d, map);
        out(rc, text);
    } else if (c == "diskfree") {
        uint32_t i[4] = {};
        int rc = _dos_getdiskfree((unsigned)num(a, 1), i);
        snprintf(text, sizeof text, "total=%u free=%u spc=%u bps=%u", i[0], i[1], i[2], i[3]);
        out(rc, text);
    } else if (c == "find") { // every long name, one search
        FindEntry e;
        FindHandle *h = nullptr;
        int rc = FindFileFirst(arg(a, 1).c_str(), &e, &h);
        std::string names;
        int n = 0;
        while (rc == 0) {
            names += std::string(n ? "/" : "") + e.name;
            n++;
            rc = FindFileNext(h, &e);
        }
        if (h)
            FindFileClose(h);
        out(rc == 18 && n ? 0 : rc, "n=" + std::to_string(n) + " names=" + names);
    } else if (c == "dosfind") { // dosfind PATH ATTRS [INTERLEAVE]: old-style search
        find_t r;
        int rc = _dos_findfirst(arg(a, 1).c_str(), (unsigned)num(a, 2, 0), &r);
        std::string names;
        int n = 0;
        long every = num(a, 3, 0);
        while (rc == 0) {
            names += std::string(n ? "/" : "") + r.name;
            n++;
            if (every && n % every == 0) {
                uint16_t d;
                uint32_t m;
                uint16_t at;
                DosQCurDisk(&d, &m);
                DosQFileMode(arg(a, 1).substr(0, 2).c_str(), &at); // a request between
            }
            rc = _dos_findnext(&r);
        }
        out(rc == 18 && n ? 0 : rc, "n=" + std::to_string(n) + " names=" + names);
    } else if (c == "trans") { // trans SERVER PARAMHEX DATAHEX RPSIZE RDSIZE
        std::string p = unhex(arg(a, 2)), d = unhex(arg(a, 3));
        std::vector<unsigned char> rp((size_t)num(a, 4, 64)), rd((size_t)num(a, 5, 4096));
        uint16_t got = 0;
        int rc = lmtransact(arg(a, 1).c_str(), p.data(), (uint16_t)p.size(), d.data(),
                            (uint16_t)d.size(), rp.data(), (uint16_t)rp.size(), rd.data(),
                            (uint16_t)rd.size(), &got);
        out(rc, "params=" + hex(rp.data(), rp.size()) + " data=" + hex(rd.data(), got));
    } else if (c == "pipetrans") { // pipetrans H PARAMHEX DATAHEX RPSIZE RDSIZE FUNC
        std::string p = unhex(arg(a, 2)), d = unhex(arg(a, 3));
        std::vector<unsigned char> rp((size_t)num(a, 4, 0) + 1), rd((size_t)num(a, 5, 4096));
        uint16_t got = 0;
        int rc = lmpipetransact((uint16_t)num(a, 1), p.data(), (uint16_t)p.size(), d.data(),
                                (uint16_t)d.size(), rp.data(), (uint16_t)num(a, 4, 0), rd.data(),
                                (uint16_t)rd.size(), (uint16_t)num(a, 6, 0x26), 0, nullptr, &got);
        out(rc, "data=" + hex(rd.data(), got));
    } else if (c == "dosopen") { // dosopen NAME [OPENFLAG [OPENMODE]]
        uint16_t h = 0, act = 0;
        int rc = DosOpen(arg(a, 1).c_str(), &h, &act, 0, 0, (uint16_t)num(a, 2, 1),
                         (uint16_t)num(a, 3, 0x12), 0);
        snprintf(text, sizeof text, "handle=%u action=%u", h, act);
        out(rc, rc ? "" : text);
    } else if (c == "dosread") { // dosread H LEN
        std::vector<unsigned char> buf((size_t)num(a, 2, 0) + 1);
        uint16_t n = 0;
        int rc = DosRead((uint16_t)num(a, 1), buf.data(), (uint16_t)num(a, 2, 0), &n);
        out(rc, "n=" + std::to_string(n) + " data=" + hex(buf.data(), n));
    } else if (c == "doswrite") { // doswrite H HEX
        std::string d = unhex(arg(a, 2));
        uint16_t n = 0;
        int rc = DosWrite((uint16_t)num(a, 1), d.data(), (uint16_t)d.size(), &n);
        out(rc, "n=" + std::to_string(n));
    } else if (c == "transact") { // transact H HEX RLEN
        std::string d = unhex(arg(a, 2));
        std::vector<unsigned char> rb((size_t)num(a, 3, 4096) + 1);
        uint16_t n = 0;
        int rc = DosTransactNmPipe((uint16_t)num(a, 1), d.data(), (uint16_t)d.size(), rb.data(),
                                   (uint16_t)num(a, 3, 4096), &n);
        out(rc, "n=" + std::to_string(n) + " data=" + hex(rb.data(), n));
    } else if (c == "callpipe") { // callpipe NAME HEX RLEN TIMEOUT
        std::string d = unhex(arg(a, 2));
        std::vector<unsigned char> rb((size_t)num(a, 3, 4096) + 1);
        uint16_t n = 0;
        int rc = DosCallNmPipe(arg(a, 1).c_str(), d.data(), (uint16_t)d.size(), rb.data(),
                               (uint16_t)num(a, 3, 4096), &n, (uint32_t)num(a, 4, 0));
        out(rc, "n=" + std::to_string(n) + " data=" + hex(rb.data(), n));
    } else if (c == "waitpipe") { // waitpipe NAME TIMEOUT
        out(DosWaitNmPipe(arg(a, 1).c_str(), (uint32_t)num(a, 2, 0)));
    } else if (c == "peek") { // peek H LEN
        std::vector<unsigned char> buf((size_t)num(a, 2, 0) + 1);
        uint16_t nr = 0, avail[2] = {}, st = 0;
        int rc =
            DosPeekNmPipe((uint16_t)num(a, 1), buf.data(), (uint16_t)num(a, 2, 0), &nr, avail, &st);
        snprintf(text, sizeof text, "n=%u avail=%u msg=%u state=%u", nr, avail[0], avail[1], st);
        out(rc, std::string(text) + " data=" + hex(buf.data(), nr));
    } else if (c == "qstate") {
        uint16_t st = 0;
        int rc = DosQNmPHandState((uint16_t)num(a, 1), &st);
        snprintf(text, sizeof text, "state=0x%04x", st);
        out(rc, text);
    } else if (c == "setstate") { // setstate H WORD
        out(DosSetNmPHandState((uint16_t)num(a, 1), (uint16_t)num(a, 2)));
    } else if (c == "pipeinfo") { // pipeinfo H [SIZE]: DosQNmPipeInfo level 1
        std::vector<unsigned char> b((size_t)num(a, 2, 64) + 1);
        int rc = DosQNmPipeInfo((uint16_t)num(a, 1), 1, b.data(), (uint16_t)num(a, 2, 64));
        snprintf(text, sizeof text, "out=%u in=%u max=%u cur=%u len=%u", b[0] | b[1] << 8,
                 b[2] | b[3] << 8, b[4], b[5], b[6]);
        std::string name = b.size() > 8 ? std::string((const char *)b.data() + 7) : "";
        out(rc, std::string(text) + " name=" + (name.empty() ? "-" : name));
    } else if (c == "handleinfo") { // handleinfo H LEVEL [SIZE]
        alignas(8) unsigned char b[512] = {};
        uint16_t need = 0;
        unsigned level = (unsigned)num(a, 2, 1);
        int rc = NetHandleGetInfo((uint16_t)num(a, 1), (uint16_t)level, b,
                                  (uint16_t)num(a, 3, sizeof b), &need);
        std::string s = "need=" + std::to_string(need);
        if (rc == 0 && level == 2)
            s += std::string(" user=") + ((handle_info_2 *)b)->hdli2_username;
        if (rc == 0 && level == 3) {
            auto *r = (handle_info_3 *)b;
            snprintf(text, sizeof text, " ses1=%u ses2=%u", r->hdli3_sesval1, r->hdli3_sesval2);
            s += std::string(" user=") + r->hdli3_username + " wksta=" + r->hdli3_wksta + text;
        }
        out(rc, s);
    } else if (c == "htype") { // htype H: DosQHandType
        uint16_t t = 0, at = 0;
        int rc = DosQHandType((uint16_t)num(a, 1), &t, &at);
        snprintf(text, sizeof text, "type=0x%x attr=%u", t, at);
        out(rc, text);
    } else if (c == "sesskey") { // sesskey H: _pipe_UserSessionKey, and the redirector's own
        unsigned char *k = _pipe_UserSessionKey((uint16_t)num(a, 1));
        std::string s = "key=" + (k ? hex(k, 16) : std::string("null"));
        if (a.size() > 2) {
            unsigned char *u = _ux_UserSessionKey((uint16_t)num(a, 2));
            s += " uxkey=" + (u ? hex(u, 16) : std::string("null"));
        }
        out(0, s);
    } else if (c == "dosclose") {
        out(DosClose((uint16_t)num(a, 1)));
    } else if (c == "validate") {
        std::string user = arg(a, 2);
        uint16_t priv = 0;
        int rc = SNetUserValidate(arg(a, 1).c_str(), &user[0], arg(a, 3).c_str(), &priv);
        out(rc, "priv=" + std::to_string(priv));
    } else if (c == "usercheck") {
        std::string user = arg(a, 2);
        uint32_t st = I_NetUserCheck(arg(a, 1).c_str(), &user[0], arg(a, 3).c_str());
        snprintf(text, sizeof text, "status=0x%08x", st);
        out(0, text);
    } else if (c == "rap") { // rap SERVER API PDESC DDESC ADESC SIZE ARGS...
        out_rap(a);
    } else if (c == "shares") { // shares SERVER LEVEL (0 or 1)
        alignas(8) char buf[8192];
        uint16_t rd = 0, total = 0;
        unsigned level = (unsigned)num(a, 2, 1);
        unsigned rc = NetShareEnum(arg(a, 1).c_str(), level, buf, sizeof buf, &rd, &total);
        std::string s =
            "read=" + std::to_string(rd) + " total=" + std::to_string(total) + " names=";
        for (int i = 0; i < rd && (rc == 0 || rc == 234); i++) {
            if (level == 1) {
                auto *e = (share_info_1 *)buf + i;
                s += std::string(i ? "/" : "") + e->shi1_netname + ":" +
                     std::to_string(e->shi1_type) + ":" +
                     (e->shi1_remark ? hex(e->shi1_remark, strlen(e->shi1_remark)) : "null");
            } else
                s += std::string(i ? "/" : "") + ((share_info_0 *)buf)[i].shi0_netname;
        }
        out((int)rc, s);
    } else if (c == "srvinfo") { // srvinfo SERVER: level 1
        alignas(8) char buf[1024];
        uint16_t need = 0;
        unsigned rc = NetServerGetInfo(arg(a, 1).c_str(), 1, buf, sizeof buf, &need);
        if (rc)
            return out((int)rc);
        auto *v = (server_info_1 *)buf;
        snprintf(text, sizeof text, " major=%u minor=%u type=0x%x need=%u", v->sv1_version_major,
                 v->sv1_version_minor, v->sv1_type, need);
        out(0, std::string("name=") + v->sv1_name + text + " comment=" +
                   (v->sv1_comment ? hex(v->sv1_comment, strlen(v->sv1_comment)) : "null"));
    } else if (c == "namevalidate") { // namevalidate SERVER NAME TYPE
        out(I_NetNameValidate(arg(a, 1).c_str(), arg(a, 2).c_str(), (unsigned)num(a, 3), 0));
    } else if (c == "kill") {
        out(uxkillconns((int)num(a, 1, 3)));
    } else if (!lmcli_rap(a)) {
        out(-1, "unknown");
    }
}

} // namespace

int main() {
    char line[1 << 16];
    while (fgets(line, sizeof line, stdin)) {
        std::istringstream in(line);
        std::vector<std::string> a;
        std::string w;
        while (in >> w)
            a.push_back(w);
        if (!a.empty())
            call(a);
    }
    uxkillconns(3);
    return 0;
}
