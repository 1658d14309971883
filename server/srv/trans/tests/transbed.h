// A request context for the transaction units: request and reply buffers, a session, the running
// task's structure pointing at it, and a transport that records every message sent.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "core/shmem.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "tasks/queue.h"
#include "tasks/task.h"

// The program's globals (made by the start-up code, which these tests do not run).
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace transbed {

using Bytes = std::vector<unsigned char>;

// Points at the msgs of the live Bed, set by its constructor, so a Bed must exist before anything
// is sent; a second Bed alive at the same time would take over the recording.
inline std::vector<Bytes> *sent;
// Pieces of the message being sent: rec_send appends here while more is set and moves the whole to
// sent with the last piece.
inline Bytes partial;
inline int sendfail_after = -1; // fail the send of message number n (0-based)

inline int rec_send(int, int, char *data, int length, int more) {
    // The counter falls by one for each completed message, so a value of 1 lets one whole message
    // through and fails the next. At 0 it stays there and later sends fail too; -1, restored by
    // each new Bed, fails none.
    if (sendfail_after == 0)
        return -1;
    partial.insert(partial.end(), data, data + length);
    if (!more) {
        sent->push_back(partial);
        partial.clear();
        if (sendfail_after > 0)
            sendfail_after--;
    }
    return length;
}
inline int rec_recv(int, int, char *, int, int *) {
    return -1;
}
// This is 131072, more than the 65535 that maxbuf and maxmsg reach in the sender tests, so it is
// no tighter than the session's own limits.
inline int rec_tsdu(int, int) {
    return 0x20000;
}
inline int rec_sync(int, int) {
    return 0;
}

inline uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// One TRANSACTION (or its secondary) as the client sends it.
struct Trans {
    std::string name;
    Bytes params, data;
    std::vector<uint16_t> setup;
    uint16_t maxparam = 8, maxdata = 1024, flags = 0;
    uint8_t maxsetup = 0;
    // Set above the size of params or data, a total announces that the rest follows in
    // secondaries.
    int totparam = -1, totdata = -1; // -1: the counts of this piece
    uint16_t pid = 100, mid = 1, uid = 1, tid = 1;
    bool unicode = false;
};

// Everything here is tied together by raw pointers: req points at in, reply and ses, ses at row
// and user, and the globals at req, msgs and scnts. A Bed must therefore stay where it was built;
// a copy would still point into the first one.
struct Bed {
    Bytes in = Bytes(SMB_REQBUF_SIZE);
    unsigned char reply[512] = {};
    SmbSession ses{};
    SmbRequest req{};
    DialectRow row{"NT LM 0.12", 5, 0x39, 0, "NT LANMAN 1.0"};
    SesUser user{};
    std::vector<Bytes> msgs;
    unsigned char scnts[SCNTS_SIZE] = {};

    Bed() {
        // A Bed is built for each test but the main task is set up once per process, so a static
        // flag keeps later Beds from creating it again.
        static bool main_task = false;
        if (!main_task) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            main_task = true;
        }
        ses.dialect = &row;
        ses.maxbuf = 4356;
        ses.maxmsg = 65535; // the client takes whatever the server sends
        ses.curuser = &user;
        ses.clientname[0] = 'C';
        req.request = in.data();
        req.requestsize = uint32_t(in.size());
        req.reply = reply;
        req.replysize = sizeof reply;
        req.session = &ses;
        sent = &msgs;
        partial.clear();
        sendfail_after = -1;
        srv_transport = SrvTransport{rec_send, rec_recv, rec_tsdu, rec_sync};
        task_SetSStructPtr(&req);
        Scnts = scnts;
        // The mutation test in transwire_test.cpp expects at most 50 pending transactions, the
        // same number as here.
        shm_put32(scnts + SC_MAXMPXCT, 50);
        shm_put32(scnts + SC_MAXMAILSLOTREADTIME, 2);
    }
    ~Bed() {
        task_SetSStructPtr(nullptr);
        Scnts = nullptr;
    }

    // Puts a message into the request buffer and parses it as the worker does.
    bool load(const Bytes &m) {
        // The message must reach past the flags at bytes 10 and 11 and be no longer than
        // SMB_REQBUF_SIZE. Clearing first keeps the tail of a longer earlier message from showing
        // behind this one.
        memset(in.data(), 0, in.size());
        memcpy(in.data(), m.data(), m.size());
        req.recvlen = uint32_t(m.size());
        req.dataend = in.data() + m.size();
        req.flags2 = uint16_t(m[10] | m[11] << 8);
        memset(reply, 0, sizeof reply);
        // The reply begins as a copy of the request's header, which brings back its tid, pid, uid
        // and mid. Then the four status bytes at 5 are cleared and bit 0x80 of byte 9 marks it as
        // a response.
        memcpy(reply, in.data(), 32);
        memset(reply + 5, 0, 4);
        reply[9] |= 0x80;
        req.wordcount = reply + 32;
        req.wp = reply + 33;
        req.rwordcount = 0;
        if (smb_parse(&req, in.data(), 0) <= 0)
            return false;
        return true;
    }

    static Bytes header(uint8_t cmd, const Trans &t) {
        Bytes b(32, 0);
        memcpy(b.data(), "\xffSMB", 4);
        b[4] = cmd;
        uint16_t f2 = t.unicode ? 0x8000 : 0;
        put16(b, 10, f2);
        put16(b, 24, t.tid);
        put16(b, 26, t.pid);
        put16(b, 28, t.uid);
        put16(b, 30, t.mid);
        return b;
    }

    // A primary: the name, then the parameters and the data, each at an offset of its own.
    static Bytes primary(const Trans &t) {
        Bytes b = header(0x25, t);
        size_t nw = 14 + t.setup.size();
        b.push_back(uint8_t(nw));
        size_t words = b.size();
        // The words and the byte count are reserved as zeros and filled in at the end, once the
        // offsets are known. Without setup words the name starts at 33 + 28 + 2 = 63.
        b.resize(b.size() + 2 * nw + 2, 0);
        size_t bcc = b.size() - 2;
        if (t.unicode) {
            // UTF-16 text has to start at an even offset from the header. The size is odd here
            // whatever the number of setup words, so 63 becomes 64.
            if (b.size() & 1)
                b.push_back(0);
            for (char c : t.name) {
                b.push_back(uint8_t(c));
                b.push_back(0);
            }
            b.push_back(0);
            b.push_back(0);
        } else {
            b.insert(b.end(), t.name.begin(), t.name.end());
            b.push_back(0);
        }
        while (b.size() & 3)
            b.push_back(0);
        // Offsets count from the start of the header. The single-byte name \PIPE\LANMAN ends at
        // 76, so two parameter bytes lie at 76 and 77, and the data offset is rounded up to 80.
        size_t poff = b.size();
        b.insert(b.end(), t.params.begin(), t.params.end());
        while (b.size() & 3)
            b.push_back(0);
        size_t doff = b.size();
        b.insert(b.end(), t.data.begin(), t.data.end());
        // There is room for the 14 fixed words and at most 10 setup words; words 6 to 8 stay zero.
        uint16_t w[24] = {};
        w[0] = uint16_t(t.totparam < 0 ? t.params.size() : t.totparam);
        w[1] = uint16_t(t.totdata < 0 ? t.data.size() : t.totdata);
        w[2] = t.maxparam;
        w[3] = t.maxdata;
        w[4] = t.maxsetup;
        w[5] = t.flags;
        w[9] = uint16_t(t.params.size());
        w[10] = uint16_t(poff);
        w[11] = uint16_t(t.data.size());
        w[12] = uint16_t(doff);
        w[13] = uint16_t(t.setup.size());
        for (size_t i = 0; i < t.setup.size(); i++)
            w[14 + i] = t.setup[i];
        for (size_t i = 0; i < nw; i++)
            put16(b, words + 2 * i, w[i]);
        // Counts all that follows the count field, padding included: 80 - 61 - 2 = 17 for the name
        // above with two parameter bytes and no data.
        put16(b, bcc, uint16_t(b.size() - bcc - 2));
        return b;
    }

    // A secondary carrying data at displacement disp.
    static Bytes secondary(const Trans &t, const Bytes &data, uint16_t disp, uint16_t totdata,
                           uint16_t totparam = 0, const Bytes &params = {}) {
        Bytes b = header(0x26, t);
        b.push_back(8);
        size_t words = b.size();
        b.resize(b.size() + 16 + 2, 0);
        size_t bcc = b.size() - 2;
        // The fixed part ends at 51, so one pad byte puts the parameters at 52. The data follows
        // them without padding.
        while (b.size() & 3)
            b.push_back(0);
        size_t poff = b.size();
        b.insert(b.end(), params.begin(), params.end());
        size_t doff = b.size();
        b.insert(b.end(), data.begin(), data.end());
        // The totals are those of the whole transaction, not of this piece. Word 4, the parameter
        // displacement, is fixed at 0, so parameters can only be sent from their beginning.
        uint16_t w[8] = {totparam,       totdata, uint16_t(params.size()),
                         uint16_t(poff), 0,       uint16_t(data.size()),
                         uint16_t(doff), disp};
        for (int i = 0; i < 8; i++)
            put16(b, words + 2 * i, w[i]);
        put16(b, bcc, uint16_t(b.size() - bcc - 2));
        return b;
    }

    // Error of the reply left for the core: DOS class and code (NT-status clients: the status).
    int errclass() const { return reply[5]; }
    // Class 2 with code 1 reads as 0x00010002 through status(), since the class is the lowest byte
    // and the code the upper half.
    int errcode() const { return reply[7] | reply[8] << 8; }
    uint32_t status() const {
        return reply[5] | reply[6] << 8 | reply[7] << 16 | uint32_t(reply[8]) << 24;
    }
    // True when nothing was sent and no error was set, but a reply without words still waits for
    // the core; a null wp would mean no reply at all.
    bool interim() const { return req.wp && req.rwordcount == 0 && status() == 0 && msgs.empty(); }
};

// A response as the client reads it.
struct Resp {
    Bytes m;
    uint16_t w(int i) const { return get16(m.data() + 33 + 2 * i); }
    int wc() const { return m[32]; }
    uint16_t bcc() const { return get16(m.data() + 33 + 2 * wc()); }
    int errclass() const { return m[5]; }
    int errcode() const { return m[7] | m[8] << 8; }
    uint32_t status() const { return m[5] | m[6] << 8 | m[7] << 16 | uint32_t(m[8]) << 24; }
    // Words 3 and 4 hold the parameter count and offset, words 6 and 7 those of the data. The
    // offsets count from the start of the message and are used as they stand, so both ranges must
    // lie within m.
    Bytes params() const { return Bytes(m.begin() + w(4), m.begin() + w(4) + w(3)); }
    Bytes data() const { return Bytes(m.begin() + w(7), m.begin() + w(7) + w(6)); }
};

} // namespace transbed
