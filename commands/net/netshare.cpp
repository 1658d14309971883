// net share: lists the target server's shares, shows one with its connected users, creates disk,
// IPC and print shares (making the print queue on the way), changes a share's limits, remark and
// permissions, and deletes shares by name, by path or by the printer device they print to.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netsession.h"
#include "net/netshare.h"

#include "core/lmprint.h"
#include "core/netapi.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_NO_SUCH_QUEUE = 2150;
constexpr unsigned ERR_NO_SUCH_SHARE = 2310;
constexpr unsigned ERR_DEVICE_NOT_SHARED = 2311;
constexpr unsigned BAD_VALUE = 3952;
constexpr uint16_t UNLIMITED = 65535;
constexpr uint16_t ALL_PERMS = 63;
constexpr uint16_t STYPE_DISK = 0, STYPE_PRINTQ = 1, STYPE_IPC = 3;
constexpr uint32_t PATH_ABSOLUTE = 0x2006, DRIVE_ONLY = 0x4000, DEVICE_BIT = 0x4000;

// The level-2 record share_add and share_change fill, and the texts its pointers reach when they
// are not the server's answer in BigBuf or a switch value.
share_info_2 Rec;
std::string rec_path;
// The /USERS switch check_max_uses appends to SwitchList.
char users_switch[20];

const char *target() {
    return IsRemoteServer() ? Curr_server : nullptr;
}

// The ShareMsgList labels by position.
enum {
    L_SPOOLED,
    L_NAME,
    L_RESOURCE,
    L_PASSWORD,
    L_MAXUSERS,
    L_NOLIMIT,
    L_USERS,
    L_PATH,
    L_REMARK
};
MsgListEntry *share_msgs() {
    static MsgListEntry m[9];
    const uint16_t numbers[9] = {4733, 4731, 4732, 4734, 4735, 4736, 4737, 4339, 4334};
    for (unsigned i = 0; i < 9; ++i)
        m[i] = {numbers[i], nullptr};
    return m;
}

// A switch's name (up to its colon) equals name; its value, or null when it has none.
bool switch_is(const char *sw, const char *name) {
    size_t n = strlen(name);
    return strncmp(sw, name, n) == 0 && (sw[n] == '\0' || sw[n] == ':');
}

char *switch_value(char *sw) {
    char *c = strchr(sw, ':');
    return c ? c + 1 : nullptr;
}

bool is_ipc(const char *name) {
    return strcasecmp(name, "IPC$") == 0;
}

// A name whose only "$" is its last character (ADMIN$, IPC$, C$) sorts first.
bool special_name(const char *name) {
    const char *d = strchr(name, '$');
    return d && d[1] == '\0';
}

bool share_before(const share_info_2_32 &a, const share_info_2_32 &b) {
    const char *an = a.shi2_netname ? a.shi2_netname : "";
    const char *bn = b.shi2_netname ? b.shi2_netname : "";
    bool as = special_name(an), bs = special_name(bn);
    if (as != bs)
        return as;
    uint32_t at = a.shi2_type & 0xFF, bt = b.shi2_type & 0xFF;
    if (at != bt)
        return at < bt;
    return strcasecmp(an, bn) < 0;
}

// The destination list of a print queue of the target; empty when the queue cannot be read.
std::string get_print_devices(const char *queue) {
    alignas(8) char buf[NET_MSGBUFSIZE];
    uint16_t needed = 0;
    if (net_api->DosPrintQGetInfo(Curr_server, queue, 1, buf, sizeof buf, &needed))
        return "";
    prq_info_1 q;
    memcpy(&q, buf, sizeof q);
    if (!q.prq1_destinations)
        return "";
    // The call packs the list into buf: a pointer elsewhere is no list, and none is read past
    // the buffer's end.
    const uintptr_t at = (uintptr_t)q.prq1_destinations, start = (uintptr_t)buf;
    if (at < start || at >= start + sizeof buf)
        return "";
    return std::string(q.prq1_destinations, strnlen(q.prq1_destinations, start + sizeof buf - at));
}

// The share's level-2 record into BigBuf and Rec; 0 or the call's error.
unsigned read_share(const char *name) {
    uint16_t needed = 0;
    unsigned err = net_api->NetShareGetInfo(Curr_server, name, 2, BigBuf, NET_BIGBUFSIZE, &needed);
    if (!err)
        memcpy(&Rec, BigBuf, sizeof Rec);
    return err;
}

bool share_exists(const char *name) {
    alignas(8) char buf[13];
    uint16_t needed = 0;
    return net_api->NetShareGetInfo(Curr_server, name, 0, buf, sizeof buf, &needed) == 0;
}

// The connections of a share (NT-style level 1), in a buffer of the library.
struct Connections {
    void *buf = nullptr;
    uint32_t read = 0, total = 0;
    uint32_t err = 0;
    explicit Connections(const char *share) {
        uint32_t resume = 0;
        err = net_api->NetConnectionEnum32(share, 1, &buf, NET_MAX_PREFERRED_LENGTH, &read, &total,
                                           &resume);
        if (err && err != ERR_MORE_DATA)
            read = 0;
    }
    ~Connections() {
        if (buf)
            net_api->NetApiBufferFree(buf);
    }
    const connection_info_1_32 &operator[](uint32_t i) const {
        return static_cast<const connection_info_1_32 *>(buf)[i];
    }
};

// Job status bit 1: the job is being spooled or printed.
bool queue_busy(unsigned size) {
    std::vector<net_queue_walk> w(1);
    if (net_walk_queues(BigBuf, size, 1, w.data()) != 1)
        return false;
    for (unsigned k = 0; k < w[0].jobcount; ++k)
        if (net_queue_job(&w[0], k).prj1_status & 0x0002)
            return true;
    return false;
}

// Deletes one share after the checks: 0 after deleting and reporting, or the error of reading
// the share (every other failure ends the command).
unsigned delete_share(const char *name) {
    std::string n = name;
    if (unsigned err = read_share(n.c_str()))
        return err;
    const share_info_2 s = Rec;
    bool check_users = true;
    if ((s.shi2_type & 0xFF) == STYPE_PRINTQ) {
        uint16_t needed = 0;
        unsigned err =
            net_api->DosPrintQGetInfo(Curr_server, n.c_str(), 2, BigBuf, NET_BIGBUFSIZE, &needed);
        if (err == ERR_NO_SUCH_QUEUE)
            check_users = false;
        else if (err)
            ErrorExit(err);
        else if (queue_busy(NET_BIGBUFSIZE))
            ErrorExit(3694);
    }
    if (check_users && s.shi2_current_uses) {
        Connections c(n.c_str());
        if (c.err && c.err != ERR_MORE_DATA)
            ErrorExit(c.err);
        uint64_t opens = 0;
        for (uint32_t i = 0; i < c.read; ++i)
            opens += c[i].coni1_num_opens;
        if (opens) {
            InfoPrintInsTxt(3688, n.c_str());
            if (!YorN(5286, 0))
                OZKNetExit(2);
        }
    }
    if (unsigned err = net_api->NetShareDel(Curr_server, n.c_str(), 0))
        ErrorExit(err);
    InfoPrintInsTxt(4650, n.c_str());
    return 0;
}

// Makes sure a print queue of the share's name exists: an existing one must print to the same
// destinations; a missing one (or one pending deletion) is made after a confirmation.
void make_queue(const char *name, const char *dests) {
    if (share_exists(name))
        ErrorExit(2118);
    alignas(8) char buf[NET_MSGBUFSIZE];
    uint16_t needed = 0;
    unsigned err = net_api->DosPrintQGetInfo(Curr_server, name, 1, buf, sizeof buf, &needed);
    if (!err) {
        prq_info_1 q;
        memcpy(&q, buf, sizeof q);
        if ((q.prq1_status & 3) != 3) {
            if (dests) {
                int equal = 0;
                const char *have = q.prq1_destinations ? q.prq1_destinations : "";
                if (unsigned e = LUI_ListCompare(nullptr, dests, have, NAMETYPE_PATH, &equal))
                    ErrorExit(e);
                if (!equal)
                    ErrorExit(3758);
            }
            return;
        }
    } else if (err != ERR_NO_SUCH_QUEUE) {
        ErrorExit(err);
    }
    if (!YorN(5290, 1))
        OZKNetExit(2);
    // ListPrepare writes the canonical list over its text (or into a larger block of its own).
    static char given[NET_MSGBUFSIZE];
    if (snprintf(given, sizeof given, "%s", dests ? dests : "") >= (int)sizeof given)
        ErrorExit(2123);
    char *list = given;
    if (unsigned e = ListPrepare(&list, 1279))
        ErrorExit(e);
    static char empty[] = "";
    prq_info_1 q = {};
    snprintf(q.prq1_name, sizeof q.prq1_name, "%s", name);
    q.prq1_priority = 5;
    q.prq1_sepfile = empty;
    q.prq1_prproc = empty;
    q.prq1_destinations = list;
    q.prq1_parms = empty;
    q.prq1_comment = empty;
    alignas(8) char rec[sizeof q];
    memcpy(rec, &q, sizeof q);
    if (unsigned e = net_api->DosPrintQAdd(Curr_server, 1, rec, sizeof rec))
        ErrorExit(e);
    InfoPrintInsTxt(6458, name);
}

// Adds "/USERS:n" (the server's number of administrators) unless a user limit was given.
void check_max_uses() {
    int n = 0;
    for (; SwitchList[n]; ++n)
        if (strncmp(SwitchList[n], "/USERS", 6) == 0 ||
            strncmp(SwitchList[n], "/UNLIMITED", 10) == 0)
            return;
    uint16_t needed = 0;
    unsigned err = net_api->NetServerGetInfo(Curr_server, 2, BigBuf, NET_BIGBUFSIZE, &needed);
    // A server that counts its administrators by the ADMIN$ share cannot tell them while that
    // share is missing (2310): ADMIN$ then gets the default limit.
    if (err == ERR_NO_SUCH_SHARE)
        return;
    if (err)
        ErrorExit(err);
    server_info_2 s;
    memcpy(&s, BigBuf, sizeof s);
    snprintf(users_switch, sizeof users_switch, "/USERS:%u", (unsigned)s.sv2_numadmin);
    if (n < NET_MAXSWITCHES) {
        SwitchList[n] = users_switch;
        SwitchList[n + 1] = nullptr;
    }
}

// The spooler note after a print share: printed while this server offers its spooler interface.
void spooler_note() {
    bool attached = net_api->Shmem_attach() == 0 && Scnts;
    if (!attached)
        fputs("Can't attach to shared memory\n", stderr);
    uint32_t off = 0;
    if (attached)
        memcpy(&off, Scnts + SC_DISABLEUPLEVELPRINTING, sizeof off);
    if (!attached || off == 0) {
        PrintNL();
        InfoPrint(6537);
        InfoPrintInsTxt(3514, "6537");
    }
}

void share_munge_rec(const char *name) {
    const bool ipc = is_ipc(name);
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        if (switch_is(sw, "/UNLIMITED")) {
            if (!ipc && QueryServerType() == 32)
                ErrorExit(3501);
            Rec.shi2_max_uses = UNLIMITED;
            continue;
        }
        if (switch_is(sw, "/COMM") || switch_is(sw, "/PRINT") || switch_is(sw, "/DELETE"))
            continue;
        char *v = switch_value(sw);
        if (!v)
            ErrorExit(3505);
        if (switch_is(sw, "/USERS"))
            Rec.shi2_max_uses = (uint16_t)do_atou(v, BAD_VALUE, "/USERS");
        if (!ipc && Rec.shi2_max_uses > 2 && QueryServerType() == 32)
            ErrorExitInsTxt(BAD_VALUE, "/USERS");
        if (switch_is(sw, "/REMARK")) {
            Rec.shi2_remark = v;
        } else if (switch_is(sw, "/PERMISSIONS")) {
            for (char *p = v; *p; ++p)
                *p = (char)toupper((unsigned char)*p);
            if (v[0] == 'Y')
                Rec.shi2_permissions = ALL_PERMS;
            else if (v[0] == 'N')
                Rec.shi2_permissions = 0;
            else
                Rec.shi2_permissions = (uint16_t)GetPermBits(v);
        }
    }
}

// Wipes a password buffer when it goes out of scope, on every way out.
struct Wiper {
    char *p;
    size_t n;
    ~Wiper() { explicit_bzero(p, n); }
};

} // namespace

extern "C" {

unsigned net_walk_queues(const char *buf, unsigned size, unsigned count, net_queue_walk *out) {
    size_t at = 0;
    unsigned seen = 0;
    for (; seen < count; ++seen) {
        if (at + sizeof(prq_info_1) > size)
            break;
        net_queue_walk w;
        memcpy(&w.queue, buf + at, sizeof w.queue);
        at += sizeof(prq_info_1);
        if (at + (size_t)w.queue.prq1_jobcount * sizeof(prj_info_1) > size)
            break;
        w.jobs = buf + at;
        w.jobcount = w.queue.prq1_jobcount;
        at += (size_t)w.jobcount * sizeof(prj_info_1);
        out[seen] = w;
    }
    return seen;
}

prj_info_1 net_queue_job(const net_queue_walk *q, unsigned k) {
    prj_info_1 j;
    memcpy(&j, q->jobs + (size_t)k * sizeof j, sizeof j);
    return j;
}

void share_display_all(void) {
    logon_autologon();
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetShareEnum32(target(), 2, &buf, NET_MAX_PREFERRED_LENGTH, &read,
                                           &total, &resume);
    const bool incomplete = err == ERR_MORE_DATA;
    if (incomplete)
        InfoPrint(6130);
    else if (err)
        ErrorExit(err);
    if (!read || !buf) {
        if (buf)
            net_api->NetApiBufferFree(buf);
        EmptyExit();
    }
    auto *list = static_cast<share_info_2_32 *>(buf);
    std::sort(list, list + read, share_before);

    Labels l(share_msgs(), 9);
    PrintNL();
    InfoPrint(4730);
    PrintLine();
    for (uint32_t i = 0; i < read; ++i) {
        const share_info_2_32 &s = list[i];
        printf("%-12.12s ", s.shi2_netname ? s.shi2_netname : "");
        if (!incomplete) {
            if ((s.shi2_type & 0xFF) == STYPE_PRINTQ) {
                std::string d = get_print_devices(s.shi2_netname ? s.shi2_netname : "");
                if (d.size() <= 22)
                    printf("%-22.22s ", d.c_str());
                else
                    printf("%-19.19s... ", d.c_str());
                printf("%-8.8s ", l[L_SPOOLED]);
            } else {
                const char *p = s.shi2_path ? s.shi2_path : "";
                if (strlen(p) <= 31)
                    printf("%-31.31s ", p);
                else
                    printf("%-28.28s... ", p);
            }
            const char *r = s.shi2_remark ? s.shi2_remark : "";
            if (strlen(r) <= 34)
                printf("%s", r);
            else
                printf("%-31.31s...", r);
        }
        putchar('\n');
    }
    fflush(stdout);
    net_api->NetApiBufferFree(buf);
    if (incomplete)
        InfoPrint(3504);
    else
        InfoSuccess();
}

void share_display_share(char *name) {
    logon_autologon();
    if (unsigned err = read_share(name))
        ErrorExit(err);
    const share_info_2 s = Rec;
    std::string path;
    if ((s.shi2_type & 0xFF) == STYPE_PRINTQ)
        path = get_print_devices(name);
    else if (s.shi2_path)
        path = s.shi2_path;
    std::string netname(s.shi2_netname, strnlen(s.shi2_netname, sizeof s.shi2_netname));
    std::string remark = s.shi2_remark ? s.shi2_remark : "";

    Labels l(share_msgs(), 9);
    const int w = l.width;
    printf("%-*.*s%s\n", w, w, l[L_NAME], netname.c_str());
    printf("%-*.*s%s\n", w, w, l[L_PATH], path.c_str());
    printf("%-*.*s%s\n", w, w, l[L_REMARK], remark.c_str());
    if (s.shi2_max_uses == UNLIMITED)
        printf("%-*.*s%s\n", w, w, l[L_MAXUSERS], l[L_NOLIMIT]);
    else
        printf("%-*.*s%u\n", w, w, l[L_MAXUSERS], (unsigned)s.shi2_max_uses);
    fflush(stdout);

    Connections c(name);
    const bool incomplete = c.err == ERR_MORE_DATA;
    if (c.err && !incomplete)
        ErrorExit(c.err);
    const std::string unknown = message_text(4321);
    printf("%-*.*s", w, w, l[L_USERS]);
    unsigned col = 0;
    for (uint32_t i = 0; i < c.read; ++i) {
        if (col == 3) {
            printf("\n%-*.*s", w, w, "");
            col = 0;
        }
        const char *u =
            c[i].coni1_username && *c[i].coni1_username ? c[i].coni1_username : unknown.c_str();
        printf("%-21.21s", u);
        ++col;
    }
    putchar('\n');
    fflush(stdout);
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

void share_add(char *assign, char *pass, int print) {
    logon_autologon();
    uint16_t needed = 0;
    unsigned err = net_api->NetServerGetInfo(Curr_server, 2, BigBuf, NET_BIGBUFSIZE, &needed);
    // A server that counts its administrators by ADMIN$ refuses this level while ADMIN$ is
    // missing (2310): its security mode is then unknown and no password warning is printed.
    if (err && err != ERR_NO_SUCH_SHARE)
        ErrorExit(err);
    uint16_t security = 0;
    if (!err) {
        server_info_2 srv;
        memcpy(&srv, BigBuf, sizeof srv);
        security = srv.sv2_security;
    }

    std::string text = assign ? assign : "";
    std::string name = text, path;
    bool has_path = false;
    if (size_t eq = text.find('='); eq != std::string::npos) {
        name = text.substr(0, eq);
        path = text.substr(eq + 1);
        has_path = true;
    }
    Rec = share_info_2{};
    rec_path.clear();
    Rec.shi2_max_uses = !is_ipc(name.c_str()) && QueryServerType() == 32 ? 2 : UNLIMITED;
    Rec.shi2_permissions = ALL_PERMS;
    Rec.shi2_remark = nullptr;

    uint32_t kind = 0;
    if (net_api->I_NetPathType(nullptr, name.c_str(), &kind, 1) != 0 && !YorN(4738, 1))
        return;
    if (name.size() > 12)
        ErrorExit(87);
    memcpy(Rec.shi2_netname, name.c_str(), name.size() + 1);

    if (print) {
        Rec.shi2_type = STYPE_PRINTQ;
        make_queue(name.c_str(), has_path ? path.c_str() : nullptr);
        rec_path = name;
        Rec.shi2_permissions = 4;
    } else if (!has_path) {
        Rec.shi2_type = strcasecmp(name.c_str(), "ADMIN$") == 0 ? STYPE_DISK : STYPE_IPC;
    } else {
        uint32_t ptype = 0;
        if (int err = net_api->I_NetPathType(nullptr, path.c_str(), &ptype, 0))
            ErrorExit((unsigned)err);
        if (ptype == PATH_ABSOLUTE) {
            Rec.shi2_type = STYPE_DISK;
            rec_path = path;
        } else if (ptype == DRIVE_ONLY) {
            Rec.shi2_type = STYPE_DISK;
            rec_path = path.substr(0, 2) + "\\";
        } else {
            make_queue(name.c_str(), path.c_str());
            Rec.shi2_type = STYPE_PRINTQ;
            rec_path = name;
            Rec.shi2_permissions = 4;
        }
    }
    Rec.shi2_path = rec_path.empty() && !print ? nullptr : rec_path.data();

    char pw[16] = {};
    Wiper wipe{pw, sizeof pw};
    if (pass) {
        if (strcmp(pass, "*") == 0) {
            ReadPass(pw, 8, 0, 4359, 0, 1);
        } else {
            if (strlen(pass) > 8)
                ErrorExit(3727);
            snprintf(pw, sizeof pw, "%s", pass);
            if (LUI_CanonPassword(pw))
                ErrorExit(3727);
        }
        memcpy(Rec.shi2_passwd, pw, sizeof Rec.shi2_passwd - 1);
        if (security == 1)
            InfoPrint(6459);
    }

    share_munge_rec(name.c_str());
    alignas(8) char rec[sizeof Rec];
    memcpy(rec, &Rec, sizeof Rec);
    err = net_api->NetShareAdd(Curr_server, 2, rec, sizeof rec);
    explicit_bzero(rec, sizeof rec);
    explicit_bzero(Rec.shi2_passwd, sizeof Rec.shi2_passwd);
    if (err)
        ErrorExit(err);
    InfoPrintInsTxt(4656, name.c_str());
    if (Rec.shi2_type == STYPE_PRINTQ)
        spooler_note();
}

void share_change(char *name) {
    if (unsigned err = read_share(name))
        ErrorExit(err);
    share_munge_rec(name);
    alignas(8) char rec[sizeof Rec];
    memcpy(rec, &Rec, sizeof Rec);
    if (unsigned err = net_api->NetShareSetInfo(Curr_server, name, 2, rec, sizeof rec, 0))
        ErrorExit(err);
    InfoSuccess();
}

void share_admin(char *name) {
    logon_autologon();
    alignas(8) char buf[13];
    uint16_t needed = 0;
    unsigned err = net_api->NetShareGetInfo(Curr_server, name, 0, buf, sizeof buf, &needed);
    if (!err) {
        if (SwitchList[0])
            share_change(name);
        else
            share_display_share(name);
        return;
    }
    if (err != ERR_NO_SUCH_SHARE)
        ErrorExit(err);
    if (strcasecmp(name, "ADMIN$") == 0)
        check_max_uses();
    share_add(name, nullptr, 0);
}

void share_del(char *word) {
    // A word longer than a share name may still be a path; any other is refused as a name.
    const bool name_length = strlen(word) <= 12;
    if (name_length) {
        unsigned err = delete_share(word);
        if (!err)
            return;
        if (err != ERR_NO_SUCH_SHARE)
            ErrorExit(err);
    }

    uint32_t ptype = 0;
    int perr = net_api->I_NetPathType(nullptr, word, &ptype, 0);
    if (!name_length && (perr || ptype != PATH_ABSOLUTE))
        ErrorExit(87);
    if (perr)
        ErrorExit((unsigned)perr);
    bool disk = false;
    if (ptype == PATH_ABSOLUTE) {
        disk = true;
    } else if (ptype & DEVICE_BIT) {
        uint16_t kind = 0;
        unsigned e = net_api->NetShareCheck(Curr_server, word, &kind);
        if (e == ERR_DEVICE_NOT_SHARED)
            ErrorExit(ERR_NO_SUCH_SHARE);
        if (e)
            ErrorExit(e);
    } else {
        ErrorExit(ERR_NO_SUCH_SHARE);
    }

    // Each pass lists the shares again and deletes the first that matches; a share whose
    // deletion failed is not tried again, so a pass that finds only such shares ends the loop.
    std::set<std::string> failed;
    unsigned failures = 0, deleted = 0, last_error = 0;
    auto attempt = [&](const std::string &name) {
        unsigned e = delete_share(name.c_str());
        if (e) {
            InfoPrintInsTxt(3725, name.c_str());
            failed.insert(name);
            ++failures;
            last_error = e;
        } else {
            ++deleted;
        }
    };
    if (disk) {
        std::string want = word;
        std::replace(want.begin(), want.end(), '/', '\\');
        for (;;) {
            void *buf = nullptr;
            uint32_t read = 0, total = 0, resume = 0;
            uint32_t e = net_api->NetShareEnum32(target(), 2, &buf, NET_MAX_PREFERRED_LENGTH, &read,
                                                 &total, &resume);
            if (e && e != ERR_MORE_DATA) {
                if (buf)
                    net_api->NetApiBufferFree(buf);
                ErrorExit(e);
            }
            std::string found;
            const auto *list = static_cast<const share_info_2_32 *>(buf);
            for (uint32_t i = 0; i < read && found.empty(); ++i) {
                if (!list[i].shi2_path || !list[i].shi2_netname)
                    continue;
                std::string p = list[i].shi2_path;
                std::replace(p.begin(), p.end(), '/', '\\');
                if (strcasecmp(p.c_str(), want.c_str()) == 0 && !failed.count(list[i].shi2_netname))
                    found = list[i].shi2_netname;
            }
            if (buf)
                net_api->NetApiBufferFree(buf);
            if (found.empty())
                break;
            attempt(found);
        }
    } else {
        for (;;) {
            uint16_t count = 0, total = 0;
            unsigned e = ApiEnumerator(net_api->DosPrintQEnum, Curr_server, 1, &count, &total);
            if (e && e != ERR_MORE_DATA)
                ErrorExit(e);
            std::string found;
            for (unsigned i = 0; i < count && found.empty(); ++i) {
                if ((size_t)(i + 1) * sizeof(prq_info_1) > NET_BIGBUFSIZE)
                    break;
                prq_info_1 q;
                memcpy(&q, BigBuf + (size_t)i * sizeof q, sizeof q);
                std::string qname(q.prq1_name, strnlen(q.prq1_name, sizeof q.prq1_name));
                if (!q.prq1_destinations || failed.count(qname))
                    continue;
                if (IsMember(word, q.prq1_destinations) && ShareNameFound(qname.c_str()))
                    found = qname;
            }
            if (found.empty())
                break;
            attempt(found);
        }
    }
    if (failures && !deleted)
        ErrorExit(last_error);
    if (failures) {
        InfoPrint(3504);
        OZKNetExit(1);
    }
    if (!deleted)
        ErrorExit(3719);
    InfoPrintInsTxt(4650, word);
}

} // extern "C"
