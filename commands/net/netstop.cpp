// net stop, net pause and net continue: the server service through the site's init script and
// its processes, every other service through NetServiceControl and its status record, and the
// print destinations through DosPrintDestControl.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netsvc.h"

#include "core/lmsvc.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr unsigned CTRL_TESTS = 30;
constexpr unsigned SVC_POLLS = 6;

// Pause (opcode 1) or continue (opcode 2) a service and poll until it reaches the state.
void paus_cont_service(const char *service, unsigned arg, bool pause) {
    if (strcasecmp(service, "SERVER") == 0) {
        // The right to manage sessions is the right to pause or continue the server.
        uint16_t read = 0, total = 0;
        if (net_api->NetSessionEnum(Curr_server, 1, BigBuf, NET_BIGBUFSIZE, &read, &total) == 5)
            ErrorExit(5);
    }
    SvcStatus st;
    unsigned err = svc_control(service, pause ? 1 : 2, arg & 0xFF, &st);
    if (err)
        ErrorExit(err);
    const unsigned want = pause ? SVC_PAUSED : SVC_ACTIVE;
    const unsigned other = pause ? SVC_ACTIVE : SVC_PAUSED;
    unsigned pstate = st.status & SVC_PAUSE_STATE;
    if (pause && pstate == SVC_PAUSE_PENDING)
        InfoPrintInsTxt(3541, service);
    if (!pause && pstate == SVC_CONTINUE_PENDING)
        InfoPrintInsTxt(3540, service);
    for (unsigned round = 0; round < SVC_POLLS && pstate != want; ++round) {
        PrintDot();
        DosSleep(2500);
        if ((err = svc_control(service, 0, 0, &st)))
            ErrorExit(err);
        pstate = st.status & SVC_PAUSE_STATE;
        if (pstate == other)
            break;
    }
    PrintNL();
    if (pstate != want)
        ErrorExitInsTxt(pause ? 3539 : 3538, service);
    InfoPrintInsTxt(pause ? 3537 : 3536, service);
}

void dest_control(char *word, unsigned control) {
    const char *dest = word;
    if (const char *eq = strchr(word, '='))
        dest = eq + 1;
    unsigned err = net_api->DosPrintDestControl(Curr_server, dest, control);
    if (err)
        ErrorExit(err);
    InfoPrintInsTxt(control == 1 ? 3543 : 3542, dest);
}

void all_dest_control(unsigned control) {
    uint16_t count = 0, total = 0;
    unsigned err = ApiEnumerator(net_api->DosPrintDestEnum, Curr_server, 0, &count, &total);
    if (err)
        ErrorExit(err);
    // The names are copied first: each control call may reuse the enumeration's buffer.
    constexpr unsigned REC = 9;
    const unsigned n = count > NET_BIGBUFSIZE / REC ? NET_BIGBUFSIZE / REC : count;
    char *names = new char[n * REC + 1];
    memcpy(names, BigBuf, n * REC);
    for (unsigned i = 0; i < n; ++i) {
        char name[REC + 1];
        size_t len = strnlen(names + i * REC, REC);
        memcpy(name, names + i * REC, len);
        name[len] = '\0';
        err = net_api->DosPrintDestControl(Curr_server, name, control);
        if (err) {
            delete[] names;
            ErrorExit(err);
        }
    }
    delete[] names;
    InfoSuccess();
}

} // namespace

extern "C" {

void stop_service(const char *service) {
    SvcStatus st;
    unsigned err = svc_control(service, 3, 0, &st);
    if (err)
        ErrorExit(err);
    if ((st.status & SVC_INSTALL_STATE) == SVC_UNINSTALL_PENDING)
        InfoPrintInsTxt(3527, service);
    bool last_ok = true;
    for (unsigned round = 0;
         round < SVC_POLLS && (st.status & SVC_INSTALL_STATE) != SVC_UNINSTALLED; ++round) {
        PrintDot();
        DosSleep(2500);
        err = svc_control(service, 0, 0, &st);
        if (err == 2184) {
            last_ok = false;
            break;
        }
        if (err)
            ErrorExit(err);
        if ((st.status & SVC_INSTALL_STATE) == SVC_INSTALLED)
            break;
    }
    PrintNL();
    if (last_ok && (st.status & SVC_INSTALL_STATE) != SVC_UNINSTALLED) {
        IStrings[0] = service;
        ErrorPrint(3528, 1);
        ErrorExit(st.code > 0xFFFF ? st.code >> 16 : 3534);
    }
    InfoPrintInsTxt(3529, service);
}

void stop_server(void) {
    if (IsRemoteServer())
        ErrorExit(0);
    if (!net_svc->proc_exists("ozk.ctrl"))
        ErrorExit(2114);
    if (net_svc->real_uid() != 0)
        ErrorExit(6124);
    session_del_all(0);
    SvcStatus st = {};
    unsigned err = svc_control("NETLOGON", 0, 0, &st);
    if (err == 53)
        ErrorExit(2114);
    if (err && err != 2184) {
        IStrings[0] = "NETLOGON";
        ErrorPrint(3528, 1);
    }
    if (!err && (st.status & SVC_INSTALL_STATE) == SVC_INSTALLED)
        stop_service("NETLOGON");
    InfoPrintInsTxt(3527, "SERVER");
    if (net_svc->run_shell(KZ_SRV_STOP) != 0) {
        IStrings[0] = "SERVER";
        ErrorPrint(3528, 1);
        ErrorExit(3534);
    }
    for (unsigned test = 1; test <= CTRL_TESTS && net_svc->proc_exists("ozk.ctrl"); ++test) {
        if (test == CTRL_TESTS)
            break;
        PrintDot();
        net_sleep(4);
    }
    extra_time();
    PrintNL();
    if (net_svc->proc_exists("ozk.ctrl"))
        ErrorExit(2186);
    InfoPrintInsTxt(3529, "SERVER");
}

void paus_other(const char *service) {
    paus_cont_service(service, 0, true);
}

void cont_other(const char *service) {
    paus_cont_service(service, 0, false);
}

void paus_print(char *word) {
    dest_control(word, 1);
}

void cont_print(char *word) {
    dest_control(word, 2);
}

void paus_all_print(void) {
    all_dest_control(1);
}

void cont_all_print(void) {
    all_dest_control(2);
}

} // extern "C"
