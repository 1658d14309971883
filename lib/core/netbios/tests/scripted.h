// A scripted XTI provider for the transport and datagram tests: it records the binds and the
// datagrams sent and plays back the answers a test queues for each call.
#pragma once

#include "core/netbios.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace scripted {

// A null request is recorded as an empty address with queue length 0, the same as a request that
// carries neither.
struct Bind {
    int fd;
    std::string addr;
    unsigned qlen;
};
struct Sent {
    int fd;
    std::string addr;
    std::string data;
};
// One answer of a receive: data and source address, or a failure with t_errno.
struct Recv {
    int err; // 0: a datagram
    std::string addr, data;
};

// Both device paths share this one state. The queues are consumed one entry per call from the
// front, while bind_err stays in force until a test clears it.
struct State {
    int opens = 0;
    int closes = 0;
    int addrsize = 17;
    std::vector<Bind> binds;
    std::vector<Sent> sent;
    std::deque<int> send_errs; // t_errno for the next sends, 0 success
    std::deque<Recv> recvs;    // answers of the next receives; empty: TNODATA
    std::deque<int> looks;     // answers of t_look; empty: 0
    int uderrs_taken = 0;
    int bind_err = 0;
    std::deque<int> snd_errs; // t_snd answers
    int rcvdis = 0;
};

// The function-local static gives every file that includes this header the same object, so a test
// sees what the provider functions recorded.
inline State &st() {
    static State s;
    return s;
}

// Hands out a real descriptor, so fcntl and close work on it in the code under test. The peer end
// is closed at once, as no data passes through the socket; the traffic lives in State.
inline int p_open(const char *, int, struct t_info *) {
    st().opens++;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    close(sv[1]);
    return sv[0];
}
inline int p_close(int fd) {
    st().closes++;
    return close(fd);
}
inline int p_getinfo(int, struct t_info *info) {
    memset(info, 0, sizeof *info);
    info->addr = 32;
    info->options = 64;
    info->tsdu = 2048;
    // In XTI a size of -2 means that the provider does not support the feature, here expedited
    // data and data sent with a connect or disconnect.
    info->etsdu = info->connect = info->discon = -2;
    return 0;
}
inline int p_bind(int fd, const struct t_bind *req, struct t_bind *ret) {
    // A refused bind is not recorded, so binds holds successful ones alone.
    if (st().bind_err) {
        t_errno = st().bind_err;
        return -1;
    }
    Bind b{fd, req ? std::string(req->addr.buf ? req->addr.buf : "", req->addr.len) : "",
           req ? req->qlen : 0};
    st().binds.push_back(b);
    // The bound address is echoed only if the caller's buffer can hold it whole; otherwise ret is
    // left as it was.
    if (ret && req && ret->addr.maxlen >= req->addr.len) {
        memcpy(ret->addr.buf, req->addr.buf, req->addr.len);
        ret->addr.len = req->addr.len;
    }
    return 0;
}
inline int p_optmgmt(int, const struct t_optmgmt *, struct t_optmgmt *) {
    return 0;
}
inline int p_look(int) {
    if (st().looks.empty())
        return 0;
    int v = st().looks.front();
    st().looks.pop_front();
    return v;
}
// Records the datagram first and takes it back if the queued answer is an error. With send_errs
// {0, TFLOW}, two sends leave one entry in sent, and the second returns -1.
inline int p_sndudata(int fd, const struct t_unitdata *ud) {
    st().sent.push_back(
        {fd, std::string(ud->addr.buf, ud->addr.len), std::string(ud->udata.buf, ud->udata.len)});
    if (!st().send_errs.empty()) {
        int e = st().send_errs.front();
        st().send_errs.pop_front();
        if (e) {
            st().sent.pop_back();
            t_errno = e;
            return -1;
        }
    }
    return 0;
}
inline int p_rcvudata(int, struct t_unitdata *ud, int *flags) {
    *flags = 0;
    if (st().recvs.empty()) {
        t_errno = TNODATA;
        return -1;
    }
    Recv r = st().recvs.front();
    st().recvs.pop_front();
    if (r.err) {
        t_errno = r.err;
        // TSYSERR tells an XTI caller to look at errno, so errno needs a definite value too.
        if (r.err == TSYSERR)
            errno = EPIPE;
        return -1;
    }
    // A source address that does not fit leaves the caller's address untouched, whereas the data
    // below is cut to maxlen: 5 bytes into a buffer of 3 store 3, and the rest is gone with the
    // queue entry.
    if (ud->addr.maxlen >= r.addr.size()) {
        memcpy(ud->addr.buf, r.addr.data(), r.addr.size());
        ud->addr.len = (unsigned)r.addr.size();
    }
    size_t n = r.data.size() < ud->udata.maxlen ? r.data.size() : ud->udata.maxlen;
    if (n)
        memcpy(ud->udata.buf, r.data.data(), n);
    ud->udata.len = (unsigned)n;
    return 0;
}
inline int p_rcvuderr(int, struct t_uderr *) {
    st().uderrs_taken++;
    return 0;
}
// Without a queued error the whole length counts as sent; a partial send cannot be scripted.
inline int p_snd(int, char *, unsigned n, int) {
    if (!st().snd_errs.empty()) {
        int e = st().snd_errs.front();
        st().snd_errs.pop_front();
        if (e) {
            t_errno = e;
            return -1;
        }
    }
    return (int)n;
}
inline int p_rcvdis(int, struct t_discon *) {
    st().rcvdis++;
    return 0;
}

inline const xti_provider &provider() {
    // Built once and kept for the life of the process, so the address given to the registry stays
    // valid. Members not set here remain zero.
    static xti_provider p = [] {
        xti_provider x = {};
        x.open = p_open;
        x.close = p_close;
        x.getinfo = p_getinfo;
        x.bind = p_bind;
        x.optmgmt = p_optmgmt;
        x.look = p_look;
        x.sndudata = p_sndudata;
        x.rcvudata = p_rcvudata;
        x.rcvuderr = p_rcvuderr;
        x.snd = p_snd;
        x.rcvdis = p_rcvdis;
        return x;
    }();
    return p;
}

// Registers the provider under the two device paths of a network line.
inline void install(const char *sdev, const char *ddev) {
    xti_register_provider(sdev, &provider());
    xti_register_provider(ddev, &provider());
}

// Builds the 16-byte NetBIOS form: at most 15 characters of the name, blanks up to byte 14 and the
// suffix in byte 15. "SRV" gives 3 letters, 12 blanks and the suffix; a longer name is cut to 15.
inline std::string name16(const char *name, unsigned char suffix = 0x20) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strnlen(name, 15));
    n[15] = (char)suffix;
    return n;
}

} // namespace scripted
