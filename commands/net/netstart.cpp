// net start: lists the started services and starts one. The server service is started by the
// site's init script and watched through its processes; every other service is installed
// through the Net API and its status record polled until it runs or gives up.
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netsvc.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmsvc.h"
#include "core/netapi.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned SVC_RECORD = 92;
constexpr unsigned SERVER_ROUNDS = 30;
constexpr unsigned ROUND_SECONDS = 4;

// The service being started (for " /IGNSVC:") and whether a prerequisite is being started.
const char *ignore_service;
int autostarting;

bool ctrl_locked() {
    std::string path = std::string(getozkpath()) + "/.LCK.ctrl";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    bool held = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return held;
}

// A live process of command name program that runs $OZK_ROOT/bin/program (the file it names
// when that is a symbolic link: the kernel shows a process's executable resolved).
bool program_runs(const char *program) {
    std::string want = std::string(getozkpath()) + "/bin/" + program;
    if (char *real = realpath(want.c_str(), nullptr)) {
        want = real;
        free(real);
    }
    DIR *d = opendir("/proc");
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::string base = std::string("/proc/") + e->d_name;
        char comm[64] = "";
        if (FILE *f = fopen((base + "/comm").c_str(), "re")) {
            if (!fgets(comm, sizeof comm, f))
                comm[0] = '\0';
            fclose(f);
        }
        comm[strcspn(comm, "\n")] = '\0';
        // The kernel keeps 15 bytes of the command name.
        if (strncmp(comm, program, 15) != 0 ||
            strlen(comm) != std::min<size_t>(strlen(program), 15))
            continue;
        // A zombie has no executable and runs nothing any more.
        char state = 0;
        if (FILE *f = fopen((base + "/stat").c_str(), "re")) {
            char line[512];
            if (fgets(line, sizeof line, f))
                if (const char *rp = strrchr(line, ')'))
                    state = rp[1] == ' ' ? rp[2] : 0;
            fclose(f);
        }
        if (state == 'Z' || state == 'X')
            continue;
        char exe[PATH_MAX];
        ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n < 0) {
            if (errno == EACCES || errno == EPERM) {
                found = true;
                break;
            }
            continue;
        }
        exe[n] = '\0';
        if (want == exe) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

int real_shell(const char *command) {
    return system(command);
}

unsigned real_uid() {
    return (unsigned)getuid();
}

const NetSvcHooks real_hooks = {ozk_proc_exists, real_shell, real_uid};
NetSvcHooks hooks_in_use = real_hooks;

// Whether the name is one of the services started without arguments of their own that get
// " /IGNSVC:".
bool takes_ignsvc(const char *service) {
    return strcmp(service, "WORKSTATION") == 0 || strcmp(service, "SERVER") == 0;
}

// The text of a message without its line end, or "" when it cannot be found.
std::string msg_text(unsigned msg) {
    char buf[NET_MSGBUFSIZE];
    if (LUI_GetMsg(buf, sizeof buf, msg))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

[[noreturn]] void start_failed(const char *service, unsigned code, unsigned modifier,
                               const char *text) {
    IStrings[0] = service;
    ErrorPrint(3523, 1);
    Print_UIC_Error(code, modifier, text);
    NetcmdExit(2);
}

// The three server waits share one budget of rounds.
void wait_for(const char *program, unsigned *rounds) {
    while (!net_svc->proc_exists(program) && *rounds) {
        PrintDot();
        net_sleep(ROUND_SECONDS);
        --*rounds;
    }
}

void start_server(const char *service) {
    if (IsRemoteServer())
        ErrorExit(0);
    if (net_svc->proc_exists("ozk.ctrl"))
        ErrorExit(2182);
    if (net_svc->real_uid() != 0)
        ErrorExit(6124);
    if (net_svc->run_shell(KZ_SRV_START) != 0)
        ErrorExit(2184);
    InfoPrintInsTxt(3522, service);
    unsigned rounds = SERVER_ROUNDS;
    wait_for("ozk.ctrl", &rounds);
    wait_for("ozk.srv", &rounds);
    wait_for("ozk.dmn", &rounds);
    extra_time();
    PrintNL();
    if (!net_svc->proc_exists("ozk.dmn"))
        ErrorExit(6126);
    InfoPrintInsTxt(3524, service);
}

// The switches as validated, one NUL-terminated text after the other and an empty one, in
// BigBuf; its length.
unsigned build_args(const char *service) {
    char *out = BigBuf;
    unsigned used = 0;
    const unsigned cap = NET_BIGBUFSIZE - 1;
    char pass[16];
    for (int i = 0; SwitchList[i]; ++i) {
        std::string sw = SwitchList[i];
        if (strcmp(service, "REPLICATOR") == 0 && strncasecmp(sw.c_str(), "/PASSWORD", 9) == 0) {
            size_t colon = sw.find(':');
            if (colon != std::string::npos && sw.compare(colon, std::string::npos, ":*") == 0) {
                ReadPass(pass, 14, 1, 4365, 0, 1);
                sw = sw.substr(0, colon + 1) + pass;
                memset(pass, 0, sizeof pass);
            } else {
                if (colon == std::string::npos)
                    ErrorExit(3505);
                std::string pw = sw.substr(colon + 1);
                if (pw.size() > 14)
                    ErrorExit(3505);
                strcpy(pass, pw.c_str());
                if (unsigned err = LUI_CanonPassword(pass))
                    ErrorExit(err);
                sw = sw.substr(0, colon + 1) + pass;
                memset(pass, 0, sizeof pass);
                std::fill(pw.begin(), pw.end(), '\0');
            }
        }
        if (used + sw.size() + 1 >= cap)
            ErrorExit(2123);
        memcpy(out + used, sw.c_str(), sw.size() + 1);
        used += (unsigned)sw.size() + 1;
        std::fill(sw.begin(), sw.end(), '\0');
    }
    out[used] = '\0';
    return used;
}

} // namespace

extern "C" {

NetSvcHooks *net_svc = &hooks_in_use;

const NetSvcHooks *net_svc_real(void) {
    return &real_hooks;
}

int ozk_proc_exists(const char *program) {
    if (strcmp(program, "ozk.ctrl") == 0)
        return ctrl_locked();
    return program_runs(program);
}

void net_svc_reset(void) {
    ignore_service = nullptr;
    autostarting = 0;
}

void svc_read_status(const char *buf, SvcStatus *st) {
    service_info_2 raw;
    memcpy(&raw, buf, sizeof raw);
    size_t n = strnlen(raw.svci2_name, sizeof raw.svci2_name);
    memcpy(st->name, raw.svci2_name, n);
    st->name[n] = '\0';
    st->status = raw.svci2_status;
    st->code = raw.svci2_code;
    st->pid = raw.svci2_pid;
    n = strnlen(raw.svci2_text, sizeof raw.svci2_text);
    memcpy(st->text, raw.svci2_text, n);
    st->text[n] = '\0';
}

unsigned svc_control(const char *service, unsigned opcode, unsigned arg, SvcStatus *st) {
    unsigned err =
        net_api->NetServiceControl(Curr_server, service, opcode, arg, Buffer, NET_MSGBUFSIZE);
    if (!err)
        svc_read_status(Buffer, st);
    return err;
}

void SetCtrlCHandler(void) {}

void extra_time(void) {
    const char *services = Ini_str_value(INI_SRVSERVICES);
    unsigned rounds = services && strcasestr(services, "NETLOGON") ? 8 : 3;
    while (rounds--) {
        PrintDot();
        net_sleep(ROUND_SECONDS);
    }
}

void Print_UIC_Error(unsigned code, unsigned modifier, const char *text) {
    std::string t1, t2;
    switch (code) {
    case 0:
        ErrorPrint(3534, 0);
        break;
    case 3051:
    case 3052:
    case 3053:
    case 3058:
    case 3059:
    case 3062:
    case 3063:
        IStrings[0] = text;
        ErrorPrint(code, 1);
        break;
    case 3054:
    case 3055:
        t1 = msg_text(modifier);
        IStrings[0] = t1.c_str();
        ErrorPrint(code, 1);
        break;
    case 3056:
        ErrorPrint(code, 0);
        if (modifier)
            ErrorPrint(modifier, 0);
        break;
    case 3057:
    case 3060:
    case 3061:
        ErrorPrint(code, 0);
        break;
    case 3064:
        t1 = text && *text ? text : msg_text(4350);
        t2 = msg_text(modifier);
        IStrings[0] = t1.c_str();
        IStrings[1] = t2.c_str();
        ErrorPrint(code, 2);
        break;
    default:
        break;
    }
}

unsigned start_service(const char *service, unsigned arglen) {
    char own[NET_MSGBUFSIZE];
    const char *args = BigBuf;
    if (!arglen) {
        // A prerequisite start: no arguments but the service the user asked for.
        unsigned used = 0;
        if (ignore_service && takes_ignsvc(service)) {
            int n = snprintf(own, sizeof own - 1, " /IGNSVC:%s", ignore_service);
            used = n > 0 && (unsigned)n < sizeof own - 1 ? (unsigned)n + 1 : 0;
        }
        own[used] = '\0';
        args = own;
    }
    bool continuing = false;
    SvcStatus st;
    unsigned err = net_api->NetServiceInstall(Curr_server, service, args, Buffer, NET_MSGBUFSIZE);
    if (err) {
        if (!(autostarting && err == 2182))
            ErrorExit(err);
        err = svc_control(service, 0, 0, &st);
        if (err == 2184) {
            DosSleep(4000);
            err = svc_control(service, 0, 0, &st);
        }
        if (err)
            ErrorExit(err);
        if ((st.status & SVC_INSTALL_STATE) == SVC_INSTALLED)
            return 0;
        continuing = true;
    } else {
        svc_read_status(Buffer, &st);
    }
    unsigned state = st.status & SVC_INSTALL_STATE;
    if (state == SVC_UNINSTALLED)
        start_failed(service, st.code >> 16, st.code & 0xFFFF, st.text);
    if (state == SVC_INSTALL_PENDING || state == SVC_UNINSTALL_PENDING)
        InfoPrintInsTxt(continuing ? 3544 : 3522, service);

    const uint32_t first_code = st.code;
    unsigned limit = 6, rounds = 0;
    unsigned checkpoint = st.code & 0xFF;
    while ((st.status & SVC_INSTALL_STATE) != SVC_INSTALLED && rounds < limit) {
        PrintDot();
        ++rounds;
        if ((st.status & SVC_INSTALL_STATE) == SVC_INSTALL_PENDING &&
            (st.code & SVC_HINT_PRESENT)) {
            unsigned hint = (st.code >> 8) & 0xFF;
            if (hint <= 25) {
                DosSleep(hint * 100);
            } else {
                DosSleep(2500);
                limit = 3 * hint / 25;
                rounds = 0;
            }
        } else {
            DosSleep(2500);
        }
        if ((err = svc_control(service, 0, 0, &st)))
            ErrorExit(err);
        if ((st.status & SVC_INSTALL_STATE) == SVC_UNINSTALLED)
            break;
        if ((st.code & 0xFF) != checkpoint) {
            checkpoint = st.code & 0xFF;
            rounds = 0;
        }
    }
    PrintNL();
    if ((st.status & SVC_INSTALL_STATE) == SVC_INSTALLED) {
        InfoPrintInsTxt(3524, service);
        return 0;
    }
    SvcStatus ignored;
    svc_control(service, 3, 0, &ignored);
    start_failed(service, st.code >> 16, first_code & 0xFFFF, st.text);
}

int start_autostart(const char *service) {
    if (strcmp(service, "SERVER") == 0) {
        uint16_t returned = 0, available = 0;
        if (net_api->NetConfigGetAll("SERVER", Buffer, NET_MSGBUFSIZE, &returned, &available) ==
            2146)
            ErrorExit(2106);
    }
    SvcStatus st = {};
    unsigned err = svc_control(service, 0, 0, &st);
    bool pending = false;
    if (err == 0) {
        switch (st.status & SVC_INSTALL_STATE) {
        case SVC_INSTALL_PENDING:
            pending = true;
            break;
        case SVC_UNINSTALL_PENDING:
            ErrorExit(3533);
        case SVC_INSTALLED:
            return 1;
        default:
            break;
        }
    } else if (err != 2184) {
        ErrorExit(err);
    }
    if (!pending) {
        InfoPrintInsTxt(3521, service);
        if (!YorN(5287, 1))
            NetcmdExit(2);
    }
    autostarting = 1;
    start_service(service, 0);
    return 2;
}

void start_display(void) {
    uint16_t count = 0, total = 0;
    unsigned err = ApiEnumerator(net_api->NetServiceEnum, Curr_server, 0, &count, &total);
    if (err)
        ErrorExit(err);
    InfoPrint(3520);
    print_services(count, 0);
    InfoSuccess();
}

void print_services(unsigned count, int server_and_workstation) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i) {
        service_info_0 rec;
        memcpy(&rec, BigBuf + i * sizeof rec, sizeof rec);
        std::string name(rec.svci0_name, strnlen(rec.svci0_name, sizeof rec.svci0_name));
        if (server_and_workstation && name != "WORKSTATION" && name != "SERVER")
            continue;
        names.push_back(name);
    }
    std::vector<const char *> shown;
    for (const std::string &n : names)
        shown.push_back(n.c_str());
    print_in_threes(shown.data(), shown.size());
}

void start_other(const char *service, char *) {
    bool any_switch = false;
    for (int i = 0; SwitchList[i]; ++i)
        if (*SwitchList[i])
            any_switch = true;
    ignore_service = service;
    if (strcmp(service, "SERVER") == 0) {
        start_server(service);
    } else {
        if (strcmp(service, "NETRUN") == 0 || strcmp(service, "TIMESOURCE") == 0 ||
            strcmp(service, "NETLOGON") == 0)
            start_autostart("SERVER");
        start_service(service, build_args(service));
    }
    if (any_switch) {
        alignas(8) char buf[256];
        uint16_t needed = 0;
        if (net_api->NetServerGetInfo(Curr_server, 1, buf, sizeof buf, &needed) == 0) {
            server_info_1 si;
            memcpy(&si, buf, sizeof si);
            if (si.sv1_type & 0x800) {
                PrintNL();
                InfoPrint(6046);
            }
        }
    }
}

} // extern "C"
