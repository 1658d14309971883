// promote: makes this backup domain controller the primary one, or with -d this primary a
// backup, with the NETLOGON service stopped around the change of role.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmsvc.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "core/wksta.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "netstub/netapi32.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc32.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "promote";
const char kService[] = "NETLOGON";

constexpr unsigned kNotStarted = 2184;
constexpr unsigned kAlreadyStarted = 2182;
constexpr unsigned kInterrogate = 0, kStop = 3;
constexpr unsigned kStateMask = 0x3, kStopped = 0, kUninstallPending = 2, kRunning = 3;
constexpr unsigned kHintGiven = 0x10000;

[[noreturn]] void usage(int status) {
    fprintf(stderr,
            "usage: %s [-d]\nPromotes this server to PDC.  Current PDC must not be running.\n"
            "  -d Demotes this server to BDC.\n",
            prog);
    exit(status);
}

[[noreturn]] void refuse(const char *text) {
    fprintf(stderr, "%s\n", text);
    exit(255);
}

[[noreturn]] void status_failed(unsigned rc) {
    fprintf(stderr, "Failed to get NETLOGON service status. (%u)\n", rc);
    exit(1);
}

// The service's status record as the service calls answer it.
struct Status {
    unsigned state = 0;
    uint32_t code = 0;
};

unsigned control(unsigned opcode, unsigned length, Status &st) {
    char buf[4096] = {};
    unsigned rc = NetServiceControl(nullptr, kService, opcode, 0, buf, length);
    if (rc == 0) {
        service_info_2 r;
        memcpy(&r, buf, sizeof r);
        st.state = r.svci2_status & kStateMask;
        st.code = r.svci2_code;
    }
    return rc;
}

void stop_netlogon() {
    Status st;
    unsigned rc = control(kStop, 4096, st);
    if (rc != 0 && rc != kNotStarted) {
        fprintf(stderr, "Failed to stop NETLOGON service. (%u)\n", rc);
        exit(1);
    }
    if (rc == kNotStarted)
        st.state = kStopped;
    printf("Stopping the %s service...", kService);
    for (int i = 0; i < 10 && st.state != kStopped; i++) {
        printf(".");
        sleep(26);
        rc = control(kInterrogate, 4096, st);
        if (rc == kNotStarted) {
            st.state = kStopped;
            break;
        }
        if (rc != 0)
            status_failed(rc);
        if (st.state == kRunning)
            break;
    }
    printf("\n");
    if (st.state != kStopped) {
        fprintf(stderr, "Failed to stop the %s service\n", kService);
        exit(1);
    }
}

void start_netlogon() {
    Status st;
    unsigned rc = control(kInterrogate, 92, st);
    if (rc != 0 && rc != kNotStarted)
        status_failed(rc);
    if (rc == 0 && st.state == kRunning)
        return;
    if (rc == 0 && st.state == kUninstallPending) {
        fprintf(stderr, "The service is in an unexpected state.\n");
        exit(1);
    }
    char buf[sizeof(service_info_2)] = {};
    rc = NetServiceInstall(nullptr, kService, nullptr, buf, sizeof buf);
    if (rc == kAlreadyStarted) {
        rc = control(kInterrogate, 92, st);
        if (rc == kNotStarted) {
            sleep(4);
            rc = control(kInterrogate, 92, st);
        }
        if (rc != 0)
            status_failed(rc);
    } else if (rc != 0) {
        status_failed(rc);
    } else {
        service_info_2 r;
        memcpy(&r, buf, sizeof r);
        st.state = r.svci2_status & kStateMask;
        st.code = r.svci2_code;
    }
    if (st.state == kRunning)
        return;
    if (st.state == kStopped) {
        fprintf(stderr, "Failed to start the %s service\n", kService);
        exit(1);
    }
    printf("Starting the %s service...", kService);
    // A change of the checkpoint starts the count again; a long wait hint raises the limit.
    unsigned limit = 10, polls = 0, checkpoint = st.code & 0xFF;
    while (st.state != kRunning && st.state != kStopped && polls < limit) {
        printf(".");
        unsigned wait_ms = 2500;
        if (st.state == 1 && (st.code & kHintGiven)) {
            unsigned hint = (st.code >> 8) & 0xFF;
            if (hint <= 1)
                wait_ms = hint * 2500;
            else
                limit = 3 * hint;
        }
        sleep(wait_ms / 1000 + 1);
        rc = control(kInterrogate, 92, st);
        if (rc != 0)
            status_failed(rc);
        if ((st.code & 0xFF) != checkpoint) {
            checkpoint = st.code & 0xFF;
            polls = 0;
        } else {
            polls++;
        }
    }
    printf("\n");
    if (st.state == kRunning)
        return;
    control(kStop, 92, st);
    fprintf(stderr, "Failed to start the %s service.\n", kService);
    exit(1);
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    DebugSetProgramName(prog);
    setvbuf(stdout, nullptr, _IONBF, 0);
    opterr = 0;
    int c;
    uint32_t new_role = 3;
    while ((c = getopt(argc, argv, "d")) != -1) {
        if (c == 'd')
            new_role = 2;
        else
            usage(optopt == '?' ? 0 : 255);
    }
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();
    if (Shmem_attach() != 0) {
        fprintf(stderr, "The server must be running to use this command.\n");
        return 1;
    }
    if ((int32_t)accounts_startup(nullptr) < 0)
        refuse("Initialization failed.");

    const char *dv = Ini_str_value(INI_DOMAIN);
    std::string domain = dv ? dv : "";
    uint32_t role = 0;
    hold_signals(1);
    uint32_t s = GetNetlogonRole(&role);
    hold_signals(0);
    if (s != 0) {
        fprintf(stderr, "GetNetLogonRole failed %x\n", s);
        return 255;
    }
    if (role == 3)
        refuse("This command cannot be used on a member server.");
    if (new_role == 2 && role != 1)
        refuse("A BDC cannot be demoted.");
    if (new_role == 3 && role != 2)
        refuse("A PDC cannot be promoted.");
    std::string primary;
    if (!accounts_recorded_primary(primary))
        refuse("Failed to get our primary name");

    // The process logs on as nobody in particular of the configured domain.
    char user[LOGON_USERLEN] = {}, password[LOGON_PWLEN] = {}, logonsrv[LOGON_SRVLEN] = {};
    char logondom[LOGON_DOMLEN] = {}, wksta[LOGON_CNAMELEN] = {};
    uint32_t uid = 0;
    strncpy(logondom, domain.c_str(), sizeof logondom - 1);
    logoninfo(user, &uid, password, logonsrv, logondom, wksta, LOGON_SET);

    const char *me = getozkname();
    if (new_role == 3 && !primary.empty() && strcasecmp(primary.c_str(), me ? me : "") != 0) {
        std::string server = "\\\\" + primary;
        uint8_t *info = nullptr;
        uint32_t rc = NetServerGetInfo32(server.c_str(), 101, &info);
        if (info)
            NetApiBufferFree(info);
        if (rc == 0)
            refuse("Cannot promote when the current PDC is running.");
    }

    stop_netlogon();
    printf("Changed the server role to %s...\n", new_role == 3 ? "PDC" : "BDC");
    USER_MODALS_INFO_1006 r{};
    r.usrmod1006_role = new_role;
    uint32_t rc = NetUserModalsSet32(nullptr, 1006, &r, nullptr);
    if (rc != 0)
        fprintf(stderr, "Failed to set new server role. (%u)\n", rc);
    start_netlogon();
    return 0;
}
