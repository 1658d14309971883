// Reply pieces collected into one NetBIOS message per connection, signed once when signing is on.
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/netbios.h"
#include "core/ntlm.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"
#include "svc/taskmark.h"

SrvTransport srv_transport = {nb_send, nb_recv, nb_tsdusize, nb_sync};

namespace {

constexpr uint32_t kMinGrow = 0x10000;

// Links free and used buffers alike; only outbuf_reset takes them off.
OutBuf *head;

OutBuf *make(uint32_t capacity) {
    OutBuf *ob = static_cast<OutBuf *>(lmcalloc(1, sizeof(OutBuf)));
    unsigned char *d = ob ? static_cast<unsigned char *>(lmmalloc(capacity)) : nullptr;
    if (!d) {
        lmfree(ob);
        return nullptr;
    }
    ob->magic = OUTBUF_MAGIC;
    ob->state = OUTBUF_FREE;
    ob->capacity = capacity;
    ob->data = d;
    ob->wp = d;
    return ob;
}

// A setting outside 8192 to 65535 is replaced by 32768, not clamped: 4096 and 70000 both give
// 32768.
uint32_t raw_size() {
    uint32_t n = srv_param(SC_MAXRAWSIZE, 32768);
    return n < 8192 || n > 65535 ? 32768 : n;
}

bool signing(const SmbRequest *req) {
    return req->session->signstate == 1 && !req->nosign && req->session->signkey;
}

struct FileSend {
    SmbSession *s;
    const void *head;
    uint32_t headlen;
    // Set once the send itself is reached, so sendreply_file can tell a failed send from a refusal
    // by FSI_sendfile.
    bool tried;
};

int send_file(int fd, off_t off, size_t len, void *arg) {
    FileSend *f = static_cast<FileSend *>(arg);
    f->tried = true;
    return nb_sendfile(f->s->netidx[0], f->s->fd, static_cast<const char *>(f->head),
                       int(f->headlen), fd, off, int(len));
}

} // namespace

int reply_signed(const SmbRequest *req) {
    return signing(req) ? 1 : 0;
}

// Returns 0 when sent, -2 when the caller is to take the copy path, and -1 when the session is
// disconnected.
int sendreply_file(SmbRequest *req, const void *head, uint32_t headlen, FSI_fid *fh, uint64_t off,
                   uint32_t count) {
    SmbSession *s = req->session;
    // Only the NetBIOS transport sends from a file; a message already begun is sent the usual way.
    if (srv_transport.send != nb_send || signing(req) || s->sentpart ||
        (s->outbuf && s->outbuf->wp != s->outbuf->data))
        return -2;
    if (s->flags & SES_DISCONNECT)
        return -1;
    int max = srv_transport.tsdusize(s->netidx[0], s->fd);
    // Head and data must fit into one message; the 64-bit sum can't wrap.
    if (max <= 0 || uint64_t(headlen) + count > uint64_t(max))
        return -2;
    FileSend f = {s, head, headlen, false};
    taskmark_io(TIO_NETSEND);
    int n = FSI_sendfile(fh, off_t(off), count, send_file, &f);
    taskmark_io(TIO_NONE);
    // The file system's own refusal sent nothing: the copy path meets it and answers it.
    if (n == -2 || (n < 0 && !f.tried))
        return -2;
    outbuf_release(s->outbuf);
    s->outbuf = nullptr;
    if (n < 0) {
        OZK_TRACE("sendreply_file: %u bytes at %llu failed\n", count, (unsigned long long)off);
        // Part of the message may already be out, so it can't be sent again and the session ends.
        s->flags |= SES_DISCONNECT;
        return -1;
    }
    srv_count(SC_BYTESSENT, uint32_t(n));
    srv_count(SC_SMBS, 1);
    return 0;
}

int outbuf_init(void) {
    if (head)
        return 0;
    head = make(raw_size());
    return head ? 0 : -1;
}

// Reuses the first buffer with bit 0x0800 in its state, at whatever size it has grown to; a new
// one joins the front of the list.
OutBuf *outbuf_get(void) {
    for (OutBuf *ob = head; ob; ob = ob->next)
        if (ob->state & 0x0800) {
            ob->state = OUTBUF_INUSE;
            ob->wp = ob->data;
            return ob;
        }
    OutBuf *ob = make(raw_size());
    if (!ob)
        return nullptr;
    ob->next = head;
    head = ob;
    ob->state = OUTBUF_INUSE;
    return ob;
}

void outbuf_release(OutBuf *ob) {
    if (!ob)
        return;
    ob->state = OUTBUF_FREE;
    ob->wp = ob->data;
}

// Callers ask only when needed exceeds the capacity. The data may move, so wp is rebuilt from its
// offset and older pointers into it are dead. Needing 40000 gives 65536 bytes, needing 70000 gives
// 70000. On failure the fields stay as they were.
OutBuf *outbuf_grow(OutBuf *ob, uint32_t needed) {
    uint32_t cap = needed > kMinGrow ? needed : kMinGrow;
    size_t used = size_t(ob->wp - ob->data);
    unsigned char *d = static_cast<unsigned char *>(lmrealloc(ob->data, cap));
    if (!d)
        return nullptr;
    ob->data = d;
    ob->wp = d + used;
    ob->capacity = cap;
    return ob;
}

// Frees buffers whatever their state, so no session may still hold one.
void outbuf_reset(void) {
    while (head) {
        OutBuf *n = head->next;
        lmfree(head->data);
        lmfree(head);
        head = n;
    }
}

int send_raw(SmbRequest *req, const void *data, uint32_t length, int more) {
    SmbSession *s = req->session;
    // One NetBIOS message never exceeds what the transport can frame; it is failed whole.
    int max = srv_transport.tsdusize(s->netidx[0], s->fd);
    // sentpart counts the bytes already sent of the open message: with a maximum of 131071 and
    // 100000 sent, 40000 more fails.
    if (max <= 0 || uint64_t(s->sentpart) + length > uint64_t(max)) {
        OZK_TRACE("send_raw: message of %u bytes over the transport's %d\n", s->sentpart + length,
                  max);
        s->flags |= SES_DISCONNECT;
        s->sentpart = 0;
        return -1;
    }
    reply_note(req, static_cast<const unsigned char *>(data) + length);
    taskmark_io(TIO_NETSEND);
    int n = srv_transport.send(s->netidx[0], s->fd, (char *)data, int(length), more & 1);
    taskmark_io(TIO_NONE);
    if (n < 0) {
        s->flags |= SES_DISCONNECT;
        s->sentpart = 0;
        return -1;
    }
    // Parts of 60000 and 5000 bytes with more set add up to 65000; the last part resets it to 0
    // for the next message.
    s->sentpart = (more & 1) ? s->sentpart + length : 0;
    srv_count(SC_BYTESSENT, uint32_t(n));
    srv_count(SC_SMBS, 1);
    return 0;
}

int recv_raw(SmbRequest *req, void *buf, uint32_t length, int *flags) {
    SmbSession *s = req->session;
    if (s->flags & SES_DISCONNECT)
        return -1;
    taskmark_io(TIO_NETRECV);
    int n = srv_transport.recv(s->netidx[0], s->fd, static_cast<char *>(buf), int(length), flags);
    taskmark_io(TIO_NONE);
    if (n < 0) {
        s->flags |= SES_DISCONNECT;
        return -1;
    }
    srv_count(SC_BYTESRECV, uint32_t(n));
    return n;
}

// replydirty only grows here: noting reply + 100 and then reply + 80 leaves it at 100. A pointer
// outside the reply buffer, such as one into an OutBuf, is ignored.
void reply_note(SmbRequest *req, const void *p) {
    uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(req->reply);
    if (at > start && at - start <= req->replysize && at - start > req->replydirty)
        req->replydirty = uint32_t(at - start);
}

void reply_sign(SmbRequest *req, unsigned char *msg, uint32_t length) {
    // The flag says the signature field holds a signature; it is part of what is signed.
    if (length >= 32)
        msg[SMBH_FLAGS2] |= SMB_FLAGS2_SIGNED;
    SystemFunction035(req->replyseq, req->session->signkey, msg, length);
}

// Bit 0 of more says that further pieces follow. Collected pieces wait in s->outbuf, which the
// session keeps between calls until the last piece or an error.
int sendreply(SmbRequest *req, const void *data, uint32_t length, int more) {
    SmbSession *s = req->session;
    req->wp = nullptr;
    if (s->flags & SES_DISCONNECT) {
        outbuf_release(s->outbuf);
        s->outbuf = nullptr;
        return -1;
    }
    // An empty last piece does go on: large_readx uses one to send what it has put into the buffer
    // itself.
    if (length == 0 && (more & 1))
        return 0;
    if (!(more & 1) && !signing(req) && (!s->outbuf || s->outbuf->wp == s->outbuf->data)) {
        // A whole unsigned message goes out from where it is, without a copy.
        int rc = send_raw(req, data, length, 0);
        outbuf_release(s->outbuf);
        s->outbuf = nullptr;
        return rc;
    }
    if (!s->outbuf) {
        s->outbuf = outbuf_get();
        if (!s->outbuf)
            return send_raw(req, data, length, more);
    }
    OutBuf *ob = s->outbuf;
    int rc = 0;
    uint32_t used = uint32_t(ob->wp - ob->data);
    if (signing(req)) {
        // A signed message is collected whole and signed once, however large its pieces.
        if (used + length > ob->capacity && !outbuf_grow(ob, used + length)) {
            rc = -1;
            goto done;
        }
    } else if (used + length > ob->capacity) {
        if (used) {
            // Earlier bytes must leave first, with the message kept open. With capacity 32768,
            // 30000 held and 5000 new, the 30000 go out and the 5000 start the buffer again.
            rc = send_raw(req, ob->data, used, 1);
            ob->wp = ob->data;
            used = 0;
            if (rc) {
                outbuf_release(ob);
                s->outbuf = nullptr;
                return rc;
            }
        }
    }
    // An unsigned piece at least as large as the buffer skips the copy; the buffer is empty by
    // now, so the order holds. A signed one fits, since outbuf_grow made room.
    if (signing(req) || length < ob->capacity) {
        memcpy(ob->wp, data, length);
        ob->wp += length;
        if (!(more & 1)) {
            // Counted again to take in the new piece, as the signature must cover all that
            // send_raw sends.
            used = uint32_t(ob->wp - ob->data);
            if (signing(req))
                reply_sign(req, ob->data, used);
            rc = send_raw(req, ob->data, used, more);
            ob->wp = ob->data;
        }
    } else
        rc = send_raw(req, data, length, more);
// On an error the collected pieces are dropped with the buffer.
done:
    if (!(more & 1) || rc) {
        outbuf_release(ob);
        s->outbuf = nullptr;
    }
    return rc;
}
