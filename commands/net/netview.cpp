// net view, net device and net file: the servers of the network or the shares of one server,
// the print destinations and their control, the open files of the target server and their
// closing; and the connection routines (use_add, use_del, get_used_as) and display helpers that
// the other subcommands share.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"

#include "core/lmprint.h"
#include "core/netapi.h"
#include "core/redir.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

// The records of the NT-style share and file enumerations of the RPC client library.
struct share_info_1_32 {
    char *shi1_netname;
    uint32_t shi1_type;
    char *shi1_remark;
};

struct file_info_3_32 {
    uint32_t fi3_id;
    uint32_t fi3_permissions;
    uint32_t fi3_num_locks;
    char *fi3_pathname;
    char *fi3_username;
};

constexpr uint32_t WHOLE_LIST = 0xFFFFFFFFu;
constexpr unsigned MORE_DATA = 234;
constexpr unsigned BAD_FILE_ID = 3960;
constexpr unsigned NOT_A_DEST = 3738;
constexpr unsigned NOT_SHARED = 2311;
constexpr unsigned PRINT_SHARE = 1;

// A list of the RPC client library, released on every way out of the handler.
struct LibraryList {
    void *buf = nullptr;
    ~LibraryList() {
        if (buf)
            net_api->NetApiBufferFree(buf);
    }
};

bool ends_with_dollar(const char *name) {
    size_t n = name ? strlen(name) : 0;
    return n && name[n - 1] == '$';
}

int by_share_name(const void *a, const void *b) {
    const char *x = static_cast<const share_info_1_32 *>(a)->shi1_netname;
    const char *y = static_cast<const share_info_1_32 *>(b)->shi1_netname;
    return strcasecmp(x ? x : "", y ? y : "");
}

int by_server_name(const void *a, const void *b) {
    return strncasecmp(static_cast<const server_info_1 *>(a)->sv1_name,
                       static_cast<const server_info_1 *>(b)->sv1_name,
                       sizeof(server_info_1{}.sv1_name));
}

int by_dest_name(const void *a, const void *b) {
    return strncasecmp(static_cast<const prd_info_1 *>(a)->prd1_name,
                       static_cast<const prd_info_1 *>(b)->prd1_name,
                       sizeof(prd_info_1{}.prd1_name));
}

// A fixed-size name field as a text.
std::string field(const char *p, size_t size) {
    return std::string(p, strnlen(p, size));
}

// Records of an enumeration into BigBuf: a count beyond what the buffer holds is cut.
unsigned records_in_bigbuf(unsigned count, size_t size) {
    const unsigned fit = unsigned(NET_BIGBUFSIZE / size);
    return count > fit ? fit : count;
}

void view_servers() {
    uint16_t count = 0, total = 0;
    unsigned err = ApiEnumerator(net_api->NetServerEnum, Curr_server, 1, &count, &total);
    const bool incomplete = err == MORE_DATA;
    if (err && !incomplete)
        ErrorExit(err);
    const unsigned n = records_in_bigbuf(count, sizeof(server_info_1));
    if (!n)
        EmptyExit();
    std::vector<server_info_1> list(n);
    memcpy(list.data(), BigBuf, n * sizeof(server_info_1));
    qsort(list.data(), n, sizeof(server_info_1), by_server_name);
    InfoPrint(4700);
    PrintLine();
    for (const server_info_1 &s : list) {
        printf("\\\\%-20.20s ", field(s.sv1_name, sizeof s.sv1_name).c_str());
        display_remarkf(56, s.sv1_comment);
        printf("\n");
    }
    fflush(stdout);
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

void view_shares(const char *server) {
    MsgListEntry msgs[4] = {{4710, nullptr}, {4711, nullptr}, {4712, nullptr}, {4713, nullptr}};
    Labels types(msgs, 4);

    LibraryList shares;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err =
        net_api->NetShareEnum32(server, 1, &shares.buf, WHOLE_LIST, &read, &total, &resume);
    const bool incomplete = err == MORE_DATA;
    if (err == 1722)
        ErrorExit(53);
    if (err && !incomplete)
        ErrorExit(err);
    auto *list = static_cast<share_info_1_32 *>(shares.buf);
    if (!list)
        read = 0;
    unsigned shown = 0;
    for (uint32_t i = 0; i < read; ++i)
        shown += !ends_with_dollar(list[i].shi1_netname);
    if (!shown)
        EmptyExit();
    qsort(list, read, sizeof *list, by_share_name);

    InfoPrintInsTxt(4377, server);
    alignas(8) char info[NET_MSGBUFSIZE];
    uint16_t needed = 0;
    const char *comment = nullptr;
    if (net_api->NetServerGetInfo(server, 1, info, sizeof info, &needed) == 0) {
        server_info_1 s;
        memcpy(&s, info, sizeof s);
        comment = s.sv1_comment;
    }
    if (comment && *comment)
        printf("%s\n\n", comment);
    else
        printf("\n");
    InfoPrint(4701);
    PrintLine();

    bool partly_failed = false;
    for (uint32_t i = 0; i < read; ++i) {
        const share_info_1_32 &s = list[i];
        if (ends_with_dollar(s.shi1_netname))
            continue;
        printf("%-12.12s ", s.shi1_netname);
        printf("%-12.12s ", types[(s.shi1_type & 0xFFFF) <= 3 ? (s.shi1_type & 0xFFFF) : 3]);
        const std::string remote = std::string(server) + "\\" + s.shi1_netname;
        char local[NET_MSGBUFSIZE];
        if (get_used_as(remote.c_str(), local, sizeof local) == 0)
            printf("%-8.8s ", local);
        else
            partly_failed = true;
        display_remarkf(44, s.shi1_remark);
        printf("\n");
    }
    fflush(stdout);
    if (partly_failed) {
        InfoPrint(3504);
        NetcmdExit(1);
    }
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

// One destination line; status texts 4849, 6489, 4852, 4850, 4851, 4853, 4854 in that order.
void print_dest(const prd_info_1 &d, const Labels &status, const char *spooled) {
    unsigned pick;
    if ((d.prd1_status & 0x3) == 1)
        pick = 0;
    else if (d.prd1_jobid == 0)
        pick = 1;
    else if (d.prd1_status & 0x100)
        pick = 2;
    else if (d.prd1_status & 0x20)
        pick = 3;
    else if (d.prd1_status & 0x10)
        pick = 4;
    else if (d.prd1_status & 0x08)
        pick = 5;
    else
        pick = 6;
    char duration[64] = "";
    LUI_FormatDuration(int64_t(d.prd1_time) * 60, duration, sizeof duration);
    printf("%-10.10s%-10.10s%-30.30s%-14.14s%-15.15s\n",
           field(d.prd1_name, sizeof d.prd1_name).c_str(), spooled, status[pick], duration,
           field(d.prd1_username, sizeof d.prd1_username).c_str());
}

struct DestLabels {
    MsgListEntry msgs[8] = {{4849, nullptr}, {6489, nullptr}, {4852, nullptr}, {4850, nullptr},
                            {4851, nullptr}, {4853, nullptr}, {4854, nullptr}, {4733, nullptr}};
    Labels l{msgs, 8};
};

// The device's share check: true for a print destination (a device no share uses counts as
// one), false for another device; *check_err keeps the check's error. Other errors end here.
bool is_print_dest(const char *dev, unsigned *check_err) {
    uint16_t type = 0;
    unsigned err = net_api->NetShareCheck(Curr_server, dev, &type);
    *check_err = err;
    if (err == NOT_SHARED)
        return true;
    if (err)
        ErrorExit(err);
    return (type & 0xFF) == PRINT_SHARE;
}

// A file id typed by the user: an unsigned 32-bit number, else 3960.
uint32_t file_id(const char *text) {
    unsigned long id = 0;
    if (!text || n_atoul(text, &id))
        ErrorExit(BAD_FILE_ID);
    return uint32_t(id);
}

// The server net file acts on: this server as null.
const char *file_server() {
    return IsRemoteServer() ? Curr_server : nullptr;
}

void show_file(const char *text) {
    const uint32_t id = file_id(text);
    uint16_t needed = 0;
    if (unsigned err =
            net_api->NetFileGetInfo2(file_server(), id, 3, BigBuf, NET_BIGBUFSIZE, &needed))
        ErrorExit(err);
    file_info_3 f;
    memcpy(&f, BigBuf, sizeof f);
    MsgListEntry msgs[5] = {
        {4741, nullptr}, {4742, nullptr}, {4743, nullptr}, {4339, nullptr}, {4338, nullptr}};
    Labels l(msgs, 5);
    const int w = l.width;
    char perms[32];
    PermMap(f.fi3_permissions, perms, sizeof perms);
    printf("%-*.*s%u\n", w, w, l[0], (unsigned)f.fi3_id);
    printf("%-*.*s%s\n", w, w, l[4], f.fi3_username ? f.fi3_username : "");
    printf("%-*.*s%hu\n", w, w, l[1], (unsigned short)f.fi3_num_locks);
    printf("%-*.*s%s\n", w, w, l[3], f.fi3_pathname ? f.fi3_pathname : "");
    printf("%-*.*s%s\n", w, w, l[2], perms);
    fflush(stdout);
}

void list_files() {
    LibraryList files;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetFileEnum32(file_server(), nullptr, nullptr, 3, &files.buf,
                                          WHOLE_LIST, &read, &total, &resume);
    if (err && err != MORE_DATA)
        ErrorExit(err);
    auto *list = static_cast<const file_info_3_32 *>(files.buf);
    if (!list || !read)
        EmptyExit();
    PrintNL();
    InfoPrint(4740);
    PrintLine();
    for (uint32_t i = 0; i < read; ++i) {
        const file_info_3_32 &f = list[i];
        const char *path = f.fi3_pathname ? f.fi3_pathname : "";
        char shortened[40];
        if (strlen(path) > 39) {
            compress_path(path, shortened, 39);
            path = shortened;
        }
        printf("%-10u ", (unsigned)f.fi3_id);
        printf("%-40.40s", path);
        printf("%-20.20s  %-6u\n", f.fi3_username ? f.fi3_username : "", (unsigned)f.fi3_num_locks);
    }
    fflush(stdout);
}

// A connection record with the remote name behind it, as NetUseAdd takes it.
struct UseRecord {
    std::vector<uint64_t> storage;
    unsigned length;
    UseRecord(const char *local, const char *remote, char *password, int16_t type) {
        const size_t rlen = strlen(remote) + 1;
        length = unsigned(sizeof(use_info_1) + rlen);
        storage.assign((length + 7) / 8, 0);
        char *buf = reinterpret_cast<char *>(storage.data());
        use_info_1 u = {};
        if (local)
            snprintf(u.ui1_local, sizeof u.ui1_local, "%s", local);
        u.ui1_remote = buf + sizeof u;
        memcpy(u.ui1_remote, remote, rlen);
        u.ui1_password = password;
        u.ui1_asg_type = type;
        memcpy(buf, &u, sizeof u);
    }
    char *data() { return reinterpret_cast<char *>(storage.data()); }
};

bool bad_password(unsigned err) {
    return err == 2403 || err == 1326;
}

// The connection with the canonical password, then once more with the password as typed when
// the server refused the first.
unsigned connect(const char *local, const char *remote, int16_t type, char *typed, char *canon) {
    UseRecord first(local, remote, canon, type);
    unsigned err = (unsigned)net_api->NetUseAdd(nullptr, 1, first.data(), first.length);
    if (canon && bad_password(err)) {
        UseRecord second(local, remote, typed, type);
        err = (unsigned)net_api->NetUseAdd(nullptr, 1, second.data(), second.length);
    }
    return err;
}

// Asks for the password of remote (prompt 4357) into typed, and its canonical form into canon.
void ask_password(const char *remote, char *typed, char *canon, unsigned size) {
    IStrings[0] = remote;
    ReadPass(typed, 14, 0, 4357, 1, 0);
    snprintf(canon, size, "%s", typed);
}

void wipe(char *p, unsigned size) {
    volatile char *v = p;
    for (unsigned i = 0; i < size; ++i)
        v[i] = 0;
}

} // namespace

extern "C" {

void view_display(char *server) {
    logon_autologon();
    if (server)
        view_shares(server);
    else
        view_servers();
}

void device_display(void) {
    ShrinkBuffer();
    uint16_t count = 0, total = 0;
    unsigned err = ApiEnumerator(net_api->DosPrintDestEnum, Curr_server, 1, &count, &total);
    if (err == 2161)
        EmptyExit();
    if (err && err != MORE_DATA)
        ErrorExit(err);
    const unsigned n = records_in_bigbuf(count, sizeof(prd_info_1));
    if (!n)
        EmptyExit();
    std::vector<prd_info_1> list(n);
    memcpy(list.data(), BigBuf, n * sizeof(prd_info_1));
    DestLabels labels;
    InfoPrint(6488);
    PrintLine();
    qsort(list.data(), n, sizeof(prd_info_1), by_dest_name);
    for (const prd_info_1 &d : list)
        print_dest(d, labels.l, labels.l[7]);
    fflush(stdout);
    InfoSuccess();
}

void device_dev_display(char *dev) {
    unsigned check_err = 0;
    if (!is_print_dest(dev, &check_err))
        ErrorExit(NOT_A_DEST);
    uint16_t needed = 0;
    if (unsigned err =
            net_api->DosPrintDestGetInfo(Curr_server, dev, 1, BigBuf, NET_BIGBUFSIZE, &needed))
        ErrorExit(check_err ? check_err : err);
    prd_info_1 d;
    memcpy(&d, BigBuf, sizeof d);
    DestLabels labels;
    InfoPrint(6488);
    PrintLine();
    print_dest(d, labels.l, labels.l[7]);
    fflush(stdout);
    InfoSuccess();
}

void device_control(char *dev) {
    unsigned check_err = 0;
    if (!is_print_dest(dev, &check_err))
        ErrorExit(NOT_A_DEST);
    const char *sw = SwitchList[0] ? SwitchList[0] : "";
    unsigned control;
    if (strcmp(sw, swtxt_SW_DELETE) == 0)
        control = 0;
    else if (strcmp(sw, "/RESTART") == 0)
        control = 3;
    else
        ErrorExit(3501);
    if (unsigned err = net_api->DosPrintDestControl(Curr_server, dev, control))
        ErrorExit(err);
    InfoSuccess();
}

void files_display(char *id) {
    if (id)
        show_file(id);
    else
        list_files();
    InfoSuccess();
}

void files_close(char *id) {
    const uint32_t n = file_id(id);
    if (unsigned err = net_api->NetFileClose2(file_server(), n))
        ErrorExit(err);
    InfoSuccess();
}

void use_add(char *local, char *remote, char *password, int force_char, int announce) {
    logon_autologon();
    int16_t type = -1;
    if (local) {
        uint32_t kind = 0;
        if (strlen(local) >= sizeof(use_info_1{}.ui1_local) ||
            net_api->I_NetPathType(nullptr, local, &kind, 0))
            ErrorExit(3716);
        if (kind == 0x4000)
            type = 0;
        else if (kind == 0x4010)
            type = 1;
        else if (kind == 0x4020)
            type = 2;
        else
            ErrorExit(3716);
    }
    if (force_char)
        type = 2;

    char typed[16] = "", canon[16] = "";
    if (password && strcmp(password, "*") == 0) {
        ask_password(remote, typed, canon, sizeof canon);
    } else if (password) {
        if (strlen(password) > 14)
            ErrorExit(3727);
        snprintf(typed, sizeof typed, "%s", password);
        snprintf(canon, sizeof canon, "%s", password);
    }
    unsigned err = 0;
    if (password && (err = LUI_CanonPassword(canon))) {
        wipe(typed, sizeof typed);
        wipe(canon, sizeof canon);
        ErrorExit(err);
    }
    err = connect(local, remote, type, password ? typed : nullptr, password ? canon : nullptr);
    if (err == 5 || err == 86) {
        if (password) {
            wipe(typed, sizeof typed);
            wipe(canon, sizeof canon);
            ErrorExit(err);
        }
        // No password was given: ask for one and try again.
        InfoPrintInsTxt(3721, remote);
        ask_password(remote, typed, canon, sizeof canon);
        err = LUI_CanonPassword(canon);
        if (!err)
            err = connect(local, remote, type, typed, canon);
    }
    wipe(typed, sizeof typed);
    wipe(canon, sizeof canon);
    if (err == 67 && is_admin_dollar(remote))
        ErrorExit(3743);
    if (err)
        ErrorExit(err);
    IStrings[0] = remote;
    if (announce)
        InfoSuccess();
}

void use_del(char *name, unsigned flags, int announce) {
    logon_autologon();
    unsigned err = (unsigned)net_api->NetUseDel(nullptr, name, 1);
    if (err == 2401 && (flags & 0x1000)) {
        err = (unsigned)net_api->NetUseDel(nullptr, name, 0);
        if (err && err != 2401)
            ErrorExit(err);
    }
    if (err == 2401) {
        InfoPrintInsTxt(3691, name);
        if (!YorN(5289, 0))
            NetcmdExit(2);
        err = (unsigned)net_api->NetUseDel(nullptr, name, 2);
    }
    if (err)
        ErrorExit(err);
    if (announce)
        InfoPrintInsTxt(4650, name);
}

unsigned get_used_as(const char *remote, char *local, unsigned size) {
    if (size)
        local[0] = '\0';
    uint16_t read = 0, total = 0;
    int err = net_api->NetUseEnum(nullptr, 0, nullptr, 0, &read, &total);
    if (err != (int)MORE_DATA)
        return (unsigned)err;
    std::vector<use_info_0> uses(total ? total : 1);
    err = net_api->NetUseEnum(nullptr, 0, reinterpret_cast<char *>(uses.data()),
                              unsigned(uses.size() * sizeof(use_info_0)), &read, &total);
    if (err && err != (int)MORE_DATA)
        return (unsigned)err;
    if (read > uses.size())
        read = uint16_t(uses.size());
    for (unsigned i = 0; i < read; ++i) {
        const use_info_0 &u = uses[i];
        if (!u.ui0_remote || strcasecmp(u.ui0_remote, remote) != 0)
            continue;
        std::string name = field(u.ui0_local, sizeof u.ui0_local);
        if (name.empty())
            name = message_text(4702);
        if (size)
            snprintf(local, size, "%s", name.c_str());
        break;
    }
    return 0;
}

int is_admin_dollar(const char *remote) {
    if (!remote || strlen(remote) < 2)
        return 0;
    const char *share = strpbrk(remote + 2, "\\/");
    return share && strcasecmp(share + 1, "ADMIN$") == 0;
}

void display_remarkf(int width, const char *text) {
    if (!text)
        return;
    if (width >= 3 && strlen(text) > (size_t)width)
        printf("%.*s...", width - 3, text);
    else
        printf("%s", text);
}

void compress_path(const char *path, char *out, unsigned length) {
    const size_t n = strlen(path);
    if (n <= length || length < 10) {
        snprintf(out, size_t(length) + 1, "%s", path);
        return;
    }
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    // The head: three characters and the next component with its separator.
    size_t head = 3;
    const size_t most = length / 2 > 6 ? length / 2 - 6 : 0;
    for (size_t k = 0; k < most && head < n; ++k)
        if (is_sep(path[head++]))
            break;
    const size_t room = length - head - 3;
    // The tail: the longest ending of the path that starts at a separator and fits; the last
    // characters when no such ending fits.
    size_t tail = n - room;
    for (size_t p = head; p < n; ++p)
        if (is_sep(path[p]) && n - p <= room) {
            tail = p;
            break;
        }
    memcpy(out, path, head);
    memcpy(out + head, "...", 3);
    memcpy(out + head + 3, path + tail, n - tail);
    out[head + 3 + n - tail] = '\0';
}

} // extern "C"
