// The browser channel: one descriptor, one exchange at a time. A request goes out as a 28-byte
// message {network, tag, byte, server name (16 and its NUL), data length, requesting task id};
// the answer is the same header followed by its data.
#include "browser.h"

#include "core/ntbytes.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "ctrlcom.h"
#include "mcpwork.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

int bfd = -1;
bool busy = false;
Task *waiter = nullptr;
int state = 0; // 0 waiting, 1 answered, -1 failed
unsigned char msg[BROWSER_MSGSIZE];
int have = 0; // bytes of the header read
unsigned char *reply = nullptr;
uint32_t reply_room = 0; // the buffer grows to the largest reply
uint32_t reply_len = 0, reply_have = 0;

void finish(int how) {
    if (waiter != nullptr && state == 0) {
        state = how;
        task_enable(waiter);
    }
}

void end_channel(int fd) {
    OZK_TRACE("browser: channel %d ends\n", fd);
    fpoll_delete(fd);
    close(fd);
    if (fd == bfd) {
        bfd = -1;
        have = 0;
        reply_have = reply_len = 0;
        finish(-1);
    }
}

int ready(void *, intptr_t lfd, intptr_t events) {
    int fd = (int)lfd;
    if (fd != bfd) {
        end_channel(fd);
        return 0;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        end_channel(fd);
        return 0;
    }
    for (;;) {
        int err = 0, ctl = 0, more = 0, band = 0;
        int n;
        if (have < BROWSER_MSGSIZE) {
            n = pipe_recv(fd, msg + have, BROWSER_MSGSIZE - have, &ctl, &more, &band, &err);
        } else {
            if (reply_have == reply_len)
                break;
            n = pipe_recv(fd, reply + reply_have, (int)(reply_len - reply_have), &ctl, &more, &band,
                          &err);
        }
        if (n < 0 && err == 11)
            return 0;
        if (n <= 0) {
            end_channel(fd);
            return 0;
        }
        if (have < BROWSER_MSGSIZE) {
            have += n;
            if (have < BROWSER_MSGSIZE)
                continue;
            reply_len = ozkbytes::ld32(msg + 20);
            reply_have = 0;
            if (reply_len > BROWSER_MAXREPLY) {
                OZK_TRACE("browser: reply of %u bytes\n", reply_len);
                end_channel(fd);
                return 0;
            }
            if (reply_len > reply_room) {
                unsigned char *grown = static_cast<unsigned char *>(lmrealloc(reply, reply_len));
                if (grown == nullptr) {
                    pipe_flush(fd, 3);
                    have = 0;
                    reply_len = 0;
                    finish(-1);
                    return 0;
                }
                reply = grown;
                reply_room = reply_len;
            }
        } else {
            reply_have += (uint32_t)n;
        }
    }
    have = 0;
    finish(1);
    return 0;
}

void h_visiblesrvs() {
    McpRequest *r = mcp_current();
    if (r->payload == nullptr || r->req.length != BROWSER_REQSIZE) {
        OZK_TRACE("browser: _mcp_VISIBLESRVS of %d bytes ignored\n", r->req.length);
        return;
    }
    unsigned char *answer = nullptr;
    int len = browser_ask(r->payload, r->req.length, &answer);
    r->rpayload = answer;
    r->reply.length = answer != nullptr ? len : 0;
}

} // namespace

extern "C" int browser_ask(const unsigned char *req, int len, unsigned char **answer) {
    *answer = nullptr;
    if (req == nullptr || len != BROWSER_REQSIZE || bfd < 0 || busy || CurTask == nullptr ||
        CurTask == TaskZero)
        return 0;
    busy = true;
    int fd = bfd;
    memset(msg, 0, sizeof msg);
    msg[0] = req[0];
    msg[1] = req[1];
    msg[2] = req[2];
    memcpy(msg + 3, req + 3, 16);
    ozkbytes::st32(msg + 20, 0);
    ozkbytes::st32(msg + 24, (uint32_t)mcp_taskid());
    unsigned char tag = req[1];
    have = 0;
    reply_len = reply_have = 0;
    waiter = CurTask;
    state = 0;
    int err = 0;
    if (pipe_send(fd, msg, BROWSER_MSGSIZE, nullptr, 0, 0, &err) != 0) {
        end_channel(fd);
    } else {
        while (state == 0)
            task_pause();
    }
    waiter = nullptr;
    busy = false;
    if (state != 1 || msg[1] != tag || reply_len == 0)
        return 0;
    unsigned char *copy = static_cast<unsigned char *>(lmmalloc(reply_len));
    if (copy == nullptr)
        return 0;
    memcpy(copy, reply, reply_len);
    *answer = copy;
    return (int)reply_len;
}

extern "C" void browser_new(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 ||
        fpoll_add(fd, ready, nullptr, fd, POLLIN) != 0) {
        close(fd);
        return;
    }
    // A later browser takes the place of the one before.
    if (bfd >= 0)
        end_channel(bfd);
    bfd = fd;
}

extern "C" int browser_fd(void) {
    return bfd;
}

extern "C" void browser_install(void) {
    ctrlcom_browser = browser_new;
    mcp_handlers[_mcp_VISIBLESRVS] = h_visiblesrvs;
}
