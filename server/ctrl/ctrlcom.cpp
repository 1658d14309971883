// Control-pipe server side and lanman.ini propagation.
#include "ctrlcom.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

CtrlcomHandler ctrlcom_nmpipe = nullptr, ctrlcom_actmon = nullptr, ctrlcom_client = nullptr,
               ctrlcom_autoadmin = nullptr, ctrlcom_browser = nullptr;

namespace {

// A connected client that sends no code within this time is dropped.
constexpr int CODE_WAIT_S = 5;

int listen_fd = -1;
std::string pipe_path;

void close_kept(int fd) {
    if (fd >= 0)
        close(fd);
}

int tuples_ready(void *, intptr_t fd, intptr_t events) {
    IniKeyId id;
    char value[520];
    // Tuples still queued when the writer has hung up are read first.
    if (!(events & (POLLIN | POLLRDNORM)) || ozkgtuple((int)fd, &id, value) != 0) {
        fpoll_delete((int)fd);
        close((int)fd);
        return 0;
    }
    if (Ini_kadd(id, value) != 0)
        OZK_TRACE("ctrlcom: tuple for key 0x%x refused\n", id);
    return 0;
}

void h_tuples(int fd) {
    if (fpoll_add(fd, tuples_ready, nullptr, fd, POLLIN) < 0)
        close(fd);
}

void h_count(uint32_t off) {
    scnts_add(off, 1);
}

void h_aclmod(int) {
    h_count(SC_ACLMODCOUNT);
}
void h_usrmod(int) {
    h_count(SC_USRMODCOUNT);
}
void h_grpmod(int) {
    h_count(SC_GRPMODCOUNT);
}

void via(CtrlcomHandler h, int fd) {
    if (h != nullptr)
        h(fd);
    else
        close_kept(fd);
}
void h_nmpipe(int fd) {
    via(ctrlcom_nmpipe, fd);
}
void h_actmon(int fd) {
    via(ctrlcom_actmon, fd);
}
void h_client(int fd) {
    via(ctrlcom_client, fd);
}
void h_autoadmin(int fd) {
    via(ctrlcom_autoadmin, fd);
}
void h_browser(int fd) {
    via(ctrlcom_browser, fd);
}

struct Service {
    unsigned char code;
    unsigned char close_after_pass;
    int (*maker)(int fds[2], int nonblock, int *err);
    void (*handler)(int fd);
    unsigned char root_only;
};

const Service services[] = {
    {CPS_NMPIPE, 1, pipe_pair, h_nmpipe, 0},   {CPS_ACTMON, 1, pipe_pair, h_actmon, 0},
    {CPS_ACLMOD, 0, nullptr, h_aclmod, 0},     {CPS_TUPLES, 1, pipe_pair, h_tuples, 1},
    {CPS_CLIENT, 1, pipe_pair, h_client, 1},   {CPS_AUTOADMIN, 1, pipe_pair, h_autoadmin, 1},
    {CPS_USRMOD, 0, nullptr, h_usrmod, 0},     {CPS_GRPMOD, 0, nullptr, h_grpmod, 0},
    {CPS_BROWSER, 1, pipe_pair, h_browser, 0}, {CPS_END, 0, nullptr, nullptr, 0},
};

// An answered connection stays open until the client hangs up (or 5 s pass): a client that
// polls for its answer would otherwise see the hang-up together with it.
int drop_conn(void *, intptr_t fd, intptr_t) {
    fpoll_delete((int)fd);
    close((int)fd);
    return 0;
}

void close_later(int conn) {
    if (fpoll_add(conn, drop_conn, nullptr, conn, POLLIN) < 0) {
        close(conn);
        return;
    }
    fpoll_timeout(conn, drop_conn, nullptr, conn, 5);
}

// The service code of an accepted connection has come, or its peer hung up.
int code_ready(void *, intptr_t fd, intptr_t) {
    fpoll_delete((int)fd);
    ctrlcom_serve((int)fd);
    close_later((int)fd);
    return 0;
}

int code_timeout(void *, intptr_t fd, intptr_t) {
    OZK_TRACE("error on recv of service code\n");
    fpoll_delete((int)fd);
    close((int)fd);
    return 0;
}

// An accepted connection waits in the poll set for its code, so a silent peer holds no one up.
int listen_ready(void *, intptr_t, intptr_t events) {
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        OZK_TRACE("pollhup!\n");
        return 0;
    }
    int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
        return 0;
    if (fpoll_add(conn, code_ready, nullptr, conn, POLLIN) < 0) {
        close(conn);
        return 0;
    }
    fpoll_timeout(conn, code_timeout, nullptr, conn, CODE_WAIT_S);
    return 0;
}

// Sends _mcp_TUNABLES, the key and the end tuple to one process as one group; a failure marks
// the process broken.
void push_tunable(int pipe, IniKeyId id) {
    CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_TUNABLES, 0, 0, 0, 0};
    unsigned char hdr[CTRLMSG_SIZE], key[INITUPLE_SIZE], end[INITUPLE_SIZE];
    CtrlMessage_pack(&m, hdr);
    ozktuple_format(id, key);
    ozktuple_format(INI_NOKEY, end);
    const SlistPiece group[3] = {{hdr, CTRLMSG_SIZE}, {key, INITUPLE_SIZE}, {end, INITUPLE_SIZE}};
    slist_write(pipe, group, 3);
}

} // namespace

extern "C" void ctrlcom_serve(int conn) {
    uid_t uid = (uid_t)-1;
    pid_t pid = 0;
    if (pipe_peercred(conn, &uid, &pid) != 0)
        uid = (uid_t)-1;
    // Called once the code is there: never wait for it here.
    struct pollfd p = {conn, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    unsigned char code = 0;
    int ctl = 0, more = 0, band = 0, err = 0;
    if (r != 1 || !(p.revents & POLLIN) ||
        pipe_recv(conn, &code, 1, &ctl, &more, &band, &err) != 1) {
        OZK_TRACE("error on recv of service code\n");
        return;
    }
    const Service *s = services;
    while (s->code != CPS_END && s->code != code)
        s++;
    if (s->code == CPS_END) {
        OZK_TRACE("unrecognized service code\n");
        return;
    }
    if (s->root_only && uid != 0) {
        OZK_TRACE("ctrlcom: code %d from uid %d pid %d refused\n", code, (int)uid, (int)pid);
        return;
    }
    if (s->maker != nullptr) {
        int fds[2];
        if (s->maker(fds, 0, &err) < 0)
            return;
        if (pipe_sendfd(conn, fds[0], &err) < 0) {
            OZK_TRACE(" Bad ioctl\n");
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (s->close_after_pass)
            close(fds[0]);
        s->handler(fds[1]);
        return;
    }
    // The count is raised before the answer so that the asking program sees it when answered.
    s->handler(-1);
    unsigned char nul = 0;
    pipe_send(conn, &nul, 1, nullptr, 0, 0, &err);
}

extern "C" int ctrlcom_start(void) {
    pipe_path = std::string(getozkpath()) + "/" + CTRLPIPE_NAME;
    unlink(pipe_path.c_str());
    const char *grp = Ini_str_value(INI_CPIPGROUP);
    if (grp == nullptr || *grp == '\0' || strcasecmp(grp, "no") == 0)
        grp = "ozkadmin";
    int err = 0;
    listen_fd = pipe_create(pipe_path.c_str(), "root", grp, 0660, 1, &err);
    if (listen_fd < 0) {
        OZK_TRACE("ctrlcom: control pipe %s not made, errno %d\n", pipe_path.c_str(), err);
        return -1;
    }
    if (fpoll_add(listen_fd, listen_ready, nullptr, 0, POLLIN) < 0) {
        close(listen_fd);
        listen_fd = -1;
        unlink(pipe_path.c_str());
        return 0;
    }
    return 1;
}

extern "C" void ctrlcom_stop(void) {
    if (listen_fd >= 0) {
        fpoll_delete(listen_fd);
        close(listen_fd);
        listen_fd = -1;
    }
    if (!pipe_path.empty())
        unlink(pipe_path.c_str());
}

extern "C" int ctrlcom_fd(void) {
    return listen_fd;
}

extern "C" void ctrlcom_debug_func(IniKeyId id, int arg) {
    if (arg >= 0) {
        slist_tuple_func(id, arg);
        return;
    }
    if (id == INI_DEBUG)
        Debug_chgstate(Ini_yes_value(INI_DEBUG) ? 1 : 0);
    int *pipes = nullptr;
    int n = Slist.list_pipes(&pipes, -1);
    for (int i = 0; i < n; i++)
        push_tunable(pipes[i], id);
    lmfree(pipes);
}

extern "C" void ctrlcom_set_ini_funcs(void) {
    Ini_set_all_funcs(slist_tuple_func);
    Ini_set_func(INI_DEBUG, ctrlcom_debug_func);
    Ini_set_func(INI_DEBUGPAT, ctrlcom_debug_func);
}
