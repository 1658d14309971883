// The control-message handlers of ozk.ctrl for virtual circuits, share uses and the requests
// relayed to the other server processes, and the table of handlers by message type.
#include "mcppriv.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/stuple.h"
#include "shareuse.h"

#include <string.h>

#include <vector>

namespace {

// Replies ozk.srv's transaction handlers give that count as an answer.
bool answered(uint16_t status) {
    return status == 0 || status == 234 || status == 2123;
}

// Little-endian and read byte by byte, so p may have any alignment: bytes 34 12 (hex) give 0x1234.
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

// Searches by process id alone, for requests that name their target by pid. A process flagged
// broken counts as gone.
SrvProc *live_pid(int32_t pid) {
    for (SrvProc *p = slist_head(); p != nullptr; p = next_proc(p))
        if (p->pid == pid && !(p->flags & SRVPROC_BROKEN))
            return p;
    return nullptr;
}

// A NUL-terminated name at the start of the payload of at most maxlen characters.
bool payload_name(const McpRequest *r, size_t maxlen, char *out) {
    if (r->payload == nullptr || r->req.length <= 0)
        return false;
    size_t n = strnlen((const char *)r->payload, (size_t)r->req.length);
    // n equal to the length means no NUL lies inside the payload. out must hold maxlen + 1 bytes,
    // and it is left unwritten when the result is false.
    if (n == (size_t)r->req.length || n > maxlen)
        return false;
    memcpy(out, r->payload, n + 1);
    return true;
}

// The buffer is zeroed, so bytes a handler does not set go out as 0. When the allocation fails the
// length is 0 too, and the handler can simply return.
void *reply_buffer(McpRequest *r, size_t n) {
    r->rpayload = lmcalloc(1, n);
    r->reply.length = r->rpayload != nullptr ? (int32_t)n : 0;
    return r->rpayload;
}

// Asked after each wait for another process, because the requester may have ended while this task
// was waiting.
bool requester_alive(const McpRequest *r) {
    return live(r->pipe, r->pid) != nullptr;
}

// The request as it goes on to another process.
CtrlMessage forward_header(const McpRequest *r, int32_t taskid, int32_t param) {
    CtrlMessage m = {CTRLMSG_REQUEST, taskid, 0, r->req.type, r->req.length, param, 0, 0};
    return m;
}

// The other running processes with VCs (all running ones when all is set), with their ids, so
// that a descriptor reused meanwhile is not taken for the process it was.
std::vector<std::pair<int, int32_t>> targets(const McpRequest *r, bool all) {
    std::vector<std::pair<int, int32_t>> out;
    int *pipes = nullptr;
    int n = Slist.list_pipes(&pipes, all ? -1 : r->pipe);
    for (int i = 0; i < n; i++)
        out.emplace_back(pipes[i], Slist.pid_of_pipe(pipes[i]));
    lmfree(pipes);
    return out;
}

void h_dropavc() {
    McpRequest *r = mcp_current();
    char name[17];
    SrvProc *p = live(r->pipe, r->pid);
    // The name, its NUL and two more bytes must be present: "PC1" needs 3 + 3 = 6. The order of
    // the tests matters, as name is only set once payload_name has succeeded.
    if (p == nullptr || !payload_name(r, 16, name) || (size_t)r->req.length < strlen(name) + 3) {
        OZK_TRACE("mcpwork: malformed _mcp_DROPAVC from pid %ld\n", (long)r->pid);
        return;
    }
    const unsigned char *tail = r->payload + strlen(name) + 1;
    Slist.remove_vcname(p, name, tail[0], tail[1]);
}

void h_linked() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    if (!payload_name(r, SHAREUSE_NAMELEN, name))
        return;
    if (ShareUse *e = Shareuse.find(name))
        Shareuse.addref(e, r->pid);
    else
        Shareuse.create(name, r->pid);
}

void h_unlinked() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    if (!payload_name(r, SHAREUSE_NAMELEN, name))
        return;
    ShareUse *e = Shareuse.find(name);
    // A result of -1 from unref is the signal to remove the entry; after any other result the
    // entry stays.
    if (e != nullptr && Shareuse.unref(e, r->pid) == -1)
        Shareuse.del(e);
}

constexpr int kCanilinkName = 13;
constexpr unsigned char kCanilinkRefused = 71;
constexpr unsigned char kCanilinkNoMemory = 8;

// Checks the limit and takes the use in one request: an answer of 0 means the use is already
// counted for the requester's pid. The answer is preset to the no-memory code, so every early
// return below refuses.
void h_canilink() {
    McpRequest *r = mcp_current();
    unsigned char *answer = (unsigned char *)reply_buffer(r, 1);
    if (answer == nullptr)
        return;
    *answer = kCanilinkNoMemory;
    // The request holds a 13-byte name field, one byte not read here, and a 16-bit limit at offset
    // 14, so 16 bytes is the minimum.
    if (r->req.length < kCanilinkName + 3)
        return;
    char name[kCanilinkName];
    size_t n = strnlen((const char *)r->payload, kCanilinkName);
    if (n == (size_t)kCanilinkName)
        return;
    memcpy(name, r->payload, n + 1);
    int32_t max = get16(r->payload + kCanilinkName + 1);
    // The limit is compared before this use is added: with max 5, four current uses pass and five
    // are refused. get16 is unsigned, so 0xFFFF means 65535 and not -1.
    if (Shareuse.uses(name) >= max) {
        *answer = kCanilinkRefused;
        return;
    }
    ShareUse *e = Shareuse.find(name);
    int ok =
        e != nullptr ? Shareuse.addref(e, r->pid) == 0 : Shareuse.create(name, r->pid) != nullptr;
    if (ok)
        *answer = 0;
}

constexpr int kLinkRecord = 15;

// Layout of 15 bytes: the name padded with zeros from offset 0, then the low 16 bits of the total
// at offset 13.
void link_record(unsigned char *out, const char *name, int32_t total) {
    memset(out, 0, kLinkRecord);
    memcpy(out, name, strnlen(name, SHAREUSE_NAMELEN));
    put16(out + 13, (uint16_t)total);
}

void h_getlinks() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    // A non-empty name gets exactly one record. An empty, missing, overlong or unterminated name
    // falls through to the listing of all entries.
    if (payload_name(r, SHAREUSE_NAMELEN, name) && name[0] != '\0') {
        if (unsigned char *out = (unsigned char *)reply_buffer(r, kLinkRecord))
            link_record(out, name, Shareuse.uses(name));
        return;
    }
    int n = Shareuse.count();
    if (n == 0)
        return;
    unsigned char *out = (unsigned char *)reply_buffer(r, (size_t)n * kLinkRecord);
    if (out == nullptr)
        return;
    int i = 0;
    // The bound i < n keeps the writes inside the buffer, which was sized from the count taken
    // above.
    for (ShareUse *e = Shareuse.next(nullptr); e != nullptr && i < n; e = Shareuse.next(e), i++)
        link_record(out + i * kLinkRecord, e->name, e->total);
}

constexpr int kAllLinkRecord = 24;

void h_getalllinks() {
    McpRequest *r = mcp_current();
    int n = Shareuse.count();
    if (n == 0)
        return;
    unsigned char *out = (unsigned char *)reply_buffer(r, (size_t)n * kAllLinkRecord);
    if (out == nullptr)
        return;
    int i = 0;
    for (ShareUse *e = Shareuse.next(nullptr); e != nullptr && i < n; e = Shareuse.next(e), i++) {
        unsigned char *rec = out + i * kAllLinkRecord;
        size_t len = strnlen(e->name, SHAREUSE_NAMELEN);
        // Each 24-byte record holds the total at 0, the name length at 4 and the name at 8, so 16
        // bytes remain for the name. Readers need the length, since no NUL is written explicitly.
        put32(rec, (uint32_t)e->total);
        put32(rec + 4, (uint32_t)len);
        memcpy(rec + 8, e->name, len);
    }
}

void h_admclose() {
    McpRequest *r = mcp_current();
    unsigned char *answer = (unsigned char *)reply_buffer(r, 2);
    if (answer == nullptr)
        return;
    // The answer stays 0xFFFF unless the owner is not found (0) or replies with its own two bytes.
    // The payload starts with the owner's process id.
    put16(answer, 0xFFFF);
    if (r->req.length < 4)
        return;
    SrvProc *owner = live_pid((int32_t)get32(r->payload));
    if (owner == nullptr) {
        put16(answer, 0);
        return;
    }
    CtrlMessage m = forward_header(r, mcp_taskid(), 0);
    if (mcp_send_request(owner->pipe, &m, r->payload) != 0)
        return;
    CtrlMessage h;
    // Received apart from the answer, so that a failed or short reply cannot disturb the 0xFFFF
    // already stored there.
    unsigned char got[2];
    void *into = got;
    if (mcp_wait_reply(owner->pipe, _mcp_ADMCLOSE, &h, &into, 2, 2) == 2)
        memcpy(answer, got, 2);
}

// Passes the request to the process whose id is in the first four payload bytes, without waiting
// for a reply. A short request or an unknown owner is dropped silently.
void forward_to_owner(int32_t taskid) {
    McpRequest *r = mcp_current();
    if (r->req.length < 4)
        return;
    SrvProc *owner = live_pid((int32_t)get32(r->payload));
    if (owner == nullptr)
        return;
    CtrlMessage m = forward_header(r, taskid, 0);
    mcp_send_request(owner->pipe, &m, r->payload);
}

void h_delsess() {
    forward_to_owner(mcp_taskid());
}
void h_freeoplock() {
    forward_to_owner(0);
}

void relay(int32_t taskid, int32_t param, bool all) {
    McpRequest *r = mcp_current();
    CtrlMessage m = forward_header(r, taskid, param);
    // Each target is tested again just before its send, as the list may have gone stale during
    // earlier ones. A failed send does not keep the request from the remaining processes.
    for (const auto &t : targets(r, all))
        if (live(t.first, t.second) != nullptr)
            mcp_send_request(t.first, &m, r->payload);
}

void h_delshare() {
    relay(mcp_taskid(), 0, false);
}
void h_wakeupoplock() {
    relay(0, mcp_current()->req.param, false);
}
void h_pwchange() {
    // Passing true also reaches processes that have no VCs yet, such as a spare one.
    relay(mcp_taskid(), 0, true);
}

void h_riplclient() {
    McpRequest *r = mcp_current();
    char name[17];
    if (!payload_name(r, 16, name) || name[0] == '\0')
        return;
    for (SrvProc *p = slist_head(); p != nullptr; p = next_proc(p))
        for (int i = 0; i < p->nvcs; i++) {
            unsigned char *s = p->vcnames + (size_t)i * VCNAME_SIZE;
            // A slot's name may fill all 16 bytes without a NUL, hence the bounded compare; the
            // flags are in byte 16. Every matching slot of every process is marked.
            if (s[0] != '\0' && strncmp((const char *)s, name, 16) == 0)
                s[16] |= VCNAME_RIPL;
        }
}

// One forwarded request and its reply (allocated), or -1.
int ask(const McpRequest *r, int pipe, uint32_t min, unsigned char **reply) {
    *reply = nullptr;
    CtrlMessage m = forward_header(r, mcp_taskid(), 0);
    if (mcp_send_request(pipe, &m, r->payload) != 0)
        return -1;
    CtrlMessage h;
    void *pl = nullptr;
    // into starts as null here, so the reply comes back in allocated memory that the caller must
    // free or hand on. On failure *reply is still null.
    int len = mcp_wait_reply(pipe, r->req.type, &h, &pl, min, 0);
    if (len < 0)
        return -1;
    *reply = static_cast<unsigned char *>(pl);
    return len;
}

// Asks the other processes one after another and stops at the first that answers. The requester
// sees 1 in the first word, followed by that process's data, or two zero bytes when none answered.
void h_transone() {
    McpRequest *r = mcp_current();
    for (const auto &t : targets(r, false)) {
        if (live(t.first, t.second) == nullptr)
            continue;
        unsigned char *reply = nullptr;
        int len = ask(r, t.first, 2, &reply);
        if (!requester_alive(r)) {
            lmfree(reply);
            r->noreply = 1;
            return;
        }
        if (len >= 2 && answered(get16(reply))) {
            // The status word is overwritten in place and the buffer passes to the request, so it
            // must not be freed here.
            put16(reply, 1);
            r->rpayload = reply;
            r->reply.length = len;
            return;
        }
        lmfree(reply);
    }
    reply_buffer(r, 2);
}

// Joined answers of the other processes. TRANSALL replies begin with a status and three counts,
// summed into an 8-byte head before the joined data; RPCENUM replies are joined whole.
void join(bool transall) {
    McpRequest *r = mcp_current();
    const uint32_t head = transall ? 8 : 0;
    // Room for the head is reserved first and filled in after the loop, when the totals are known.
    std::vector<unsigned char> out(head, 0);
    uint16_t count = 0, sums[3] = {0, 0, 0};
    for (const auto &t : targets(r, false)) {
        if (live(t.first, t.second) == nullptr)
            continue;
        unsigned char *reply = nullptr;
        int len = ask(r, t.first, transall ? 2 : 24, &reply);
        if (!requester_alive(r)) {
            lmfree(reply);
            r->noreply = 1;
            return;
        }
        if (len < 0)
            continue;
        const unsigned char *data = reply;
        int dlen = len;
        if (transall) {
            // Fewer than 8 bytes cannot hold the status at 0 and the counts at 2, 4 and 6. A
            // 20-byte reply leaves 12 bytes of data.
            if (len <= 7 || !answered(get16(reply))) {
                lmfree(reply);
                continue;
            }
            // Replies with counts 2, 0, 1 and 3, 1, 0 give sums 5, 1, 1. A reply without data
            // still adds to the sums, but not to count.
            for (int k = 0; k < 3; k++)
                sums[k] = (uint16_t)(sums[k] + get16(reply + 2 + 2 * k));
            data = reply + 8;
            dlen = len - 8;
        }
        // Replies are joined whole or left out, never cut; after one that is too big, a smaller
        // one may still fit.
        if (dlen > 0 && out.size() + (size_t)dlen <= (size_t)CTRLMSG_MAXPAYLOAD) {
            out.insert(out.end(), data, data + dlen);
            count++;
        }
        lmfree(reply);
    }
    if (transall) {
        put16(out.data(), count);
        for (int k = 0; k < 3; k++)
            put16(out.data() + 2 + 2 * k, sums[k]);
    }
    // Only RPCENUM can get here with nothing, since TRANSALL has at least its 8-byte head.
    if (out.empty())
        return;
    if (unsigned char *buf = (unsigned char *)reply_buffer(r, out.size()))
        memcpy(buf, out.data(), out.size());
}

void h_transall() {
    join(true);
}
void h_rpcenum() {
    join(false);
}

// Tuples that follow _mcp_RESYNCB on the requester's pipe, up to the end tuple.
void h_resyncb() {
    McpRequest *r = mcp_current();
    for (;;) {
        if (wait_readable(r->pipe, r->pid) != 0) {
            broken(r->pipe, r->pid);
            return;
        }
        IniKeyId id = 0;
        char value[INITUPLE_VALUELEN + 1];
        if (ozkgtuple(r->pipe, &id, value) != 0) {
            // A nonzero result with INI_NOKEY is the normal end of the tuples. With any other id
            // the read failed, and the pipe is given up as broken.
            if (id != INI_NOKEY)
                broken(r->pipe, r->pid);
            return;
        }
        // A refused value is only traced and the loop goes on, because the tuples after it must
        // still be taken off the pipe.
        if (Ini_kadd(id, value) != 0)
            OZK_TRACE("mcpwork: tuple for key 0x%x refused\n", id);
    }
}

} // namespace

// Handlers that read more of the requester's pipe than the request itself.
bool reads_pipe(int type) {
    // A new handler that reads r->pipe itself must be added here.
    return type == _mcp_RESYNCB;
}

// The position is the message type, so h_dropavc serves type 1 and h_getalllinks type 36. Keep the
// null entries: removing one shifts every later handler to the wrong type.
McpHandler mcp_handlers[CTRL_MCP_TYPES] = {
    nullptr,    h_dropavc,     nullptr,      h_linked,   h_unlinked, h_canilink,     h_transall,
    h_transone, h_getlinks,    h_admclose,   h_delshare, nullptr,    nullptr,        nullptr,
    nullptr,    nullptr,       nullptr,      h_resyncb,  nullptr,    nullptr,        h_delsess,
    nullptr,    nullptr,       nullptr,      nullptr,    nullptr,    h_wakeupoplock, h_freeoplock,
    nullptr,    nullptr,       h_riplclient, nullptr,    nullptr,    h_pwchange,     nullptr,
    h_rpcenum,  h_getalllinks,
};
