// The read and write commands' test context: the open and close bed with messages up to the
// request buffer's size, a session with real maximum sizes and a recording transport (raw
// messages and the replies handlers send themselves; raw data to receive).
#pragma once

#include "fakewire.h"
#include "opencl_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/ini.h"
#include "srvsmb/reads.h"
#include "srvsmb/writes.h"

namespace rwbed {

using ocbed::Bytes;
using ocbed::Reply;
using ocbed::Smb;

using bed::Piece;
using bed::Wire;
using bed::wire;

// A pattern that shows where every byte came from.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345;
        s[i] = char(x >> 16);
    }
    return s;
}

// Equal contents, or where they part (the data itself is not printed).
inline testing::AssertionResult same(const std::string &got, const std::string &want) {
    if (got == want)
        return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << i;
}
template <typename A, typename B> testing::AssertionResult same(const A &got, const B &want) {
    return same(std::string(got.begin(), got.end()), std::string(want.begin(), want.end()));
}

inline Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// As the worker sees a reply: the "more data" warning carries its data.
inline bool carries_error(const unsigned char *h) {
    if (smb_get16(h + 10) & SMB_FLAGS2_NTSTATUS) {
        uint32_t st = smb_get32(h + 5);
        return st != 0 && st != 0x80000005;
    }
    return h[5] != 0 && !(h[5] == 1 && smb_get16(h + 7) == 234);
}

struct Bed : ocbed::Bed {
    SrvTransport saved{};
    Wire w;
    Bytes big = Bytes(0x10000);

    void SetUp() override {
        ocbed::Bed::SetUp();
        saved = srv_transport;
        wire = &w;
        srv_transport = {bed::fake_send, bed::fake_recv, bed::fake_tsdu, bed::fake_sync};
        f->ses.maxmsg = f->ses.maxbuf = 4356;
        w.ses = &f->ses;
        SetUseThread(1);
        shm_put32(Scnts + SC_MAXRAWSIZE, 32768);
        fo_resetlimit();
    }
    void TearDown() override {
        srv_transport = saved;
        ocbed::Bed::TearDown();
        fo_resetlimit();
    }

    // The message as the client sends it; data_at gives DataOffset for the AndX and raw forms.
    static Bytes message(const Smb &s, bool nt) {
        Bytes m(32, 0);
        memcpy(m.data(), "\xffSMB", 4);
        m[4] = s.cmd;
        m[9] = s.flags;
        smb_put16(&m[10], uint16_t(s.flags2 | (nt ? SMB_FLAGS2_NTSTATUS : 0)));
        smb_put16(&m[26], s.pid);
        m.push_back(uint8_t(s.words.size()));
        for (uint16_t v : s.words) {
            m.push_back(uint8_t(v));
            m.push_back(uint8_t(v >> 8));
        }
        m.push_back(uint8_t(s.bytes.size()));
        m.push_back(uint8_t(s.bytes.size() >> 8));
        m.insert(m.end(), s.bytes.begin(), s.bytes.end());
        return m;
    }
    // Offset of the byte area of a message with n words.
    static uint16_t bytes_at(size_t nwords) { return uint16_t(32 + 1 + 2 * nwords + 2); }

    // Runs one command as the worker does and returns the reply the worker would send; the
    // messages the handler sent itself are in w.out (sent says whether the worker had a reply).
    Reply exec(const Smb &s, bool nt = true, uint16_t chainfid = 0xFFFF, bool *sent = nullptr) {
        f->use_row(nt ? 0 : 1);
        SmbRequest &req = f->req;
        Bytes m = message(s, nt);
        EXPECT_LE(m.size(), big.size());
        std::fill(big.begin(), big.end(), 0xEE);
        std::copy(m.begin(), m.end(), big.begin());
        req.request = big.data();
        req.requestsize = uint32_t(big.size());
        req.recvlen = uint32_t(m.size());
        req.dataend = req.request + m.size();
        std::fill(reply.begin(), reply.end(), 0);
        memcpy(reply.data(), m.data(), 32);
        reply[9] = uint8_t((reply[9] | 0x80) & ~0x60);
        memset(&reply[5], 0, 4);
        req.wordcount = req.reply + 32;
        req.wp = req.reply + 33;
        req.fid = chainfid;
        req.scratch = nullptr;
        req.command = s.cmd;
        EXPECT_GT(smb_parse(&req, req.request, 0), 0) << "unparsable request";
        req.rwordcount = uint8_t(smb_commands[s.cmd].words);
        smb_commands[s.cmd].handler(&req);
        lmfree(req.scratch);
        req.scratch = nullptr;
        bool worker = req.wp != nullptr;
        if (sent)
            *sent = worker;
        Reply r{Bytes(35)};
        if (worker) {
            bool failed = carries_error(reply.data());
            if (failed) {
                req.wp = req.wordcount;
                memset(req.wp, 0, 3);
                req.wp += 3;
            } else {
                if (req.wp == req.wordcount + 1) {
                    req.wp[0] = req.wp[1] = 0;
                    req.wp += 2;
                }
                *req.wordcount = req.rwordcount;
            }
            r = Reply{Bytes(reply.begin(), reply.begin() + (req.wp - req.reply))};
        }
        Defer.run(&req);
        return r;
    }

    // OPEN_ANDX, open or create, read and write; the FID.
    uint16_t open_rw(const std::string &name, uint16_t access = 2, uint16_t func = 0x11) {
        Reply o = run(openx(name, func, access));
        EXPECT_TRUE(o.ok()) << name << " " << std::hex << o.status();
        return o.word(2);
    }

    // The AndX and raw forms with their data at the end of the message.
    static Smb readx(uint16_t fid, uint64_t off, uint32_t count, bool wc12 = true,
                     uint32_t high = 0, uint16_t remaining = 0) {
        Smb s{0x2E,
              {0xFF, 0, fid, uint16_t(off), uint16_t(off >> 16), uint16_t(count), 0, uint16_t(high),
               uint16_t(high >> 16), remaining}};
        if (wc12) {
            s.words.push_back(uint16_t(off >> 32));
            s.words.push_back(uint16_t(off >> 48));
        }
        return s;
    }
    static Smb writex(uint16_t fid, uint64_t off, const Bytes &data, uint16_t mode = 0,
                      bool wc14 = true, uint32_t timeout = 0) {
        Smb s{0x2F,
              {0xFF, 0, fid, uint16_t(off), uint16_t(off >> 16), uint16_t(timeout),
               uint16_t(timeout >> 16), mode, 0, 0, uint16_t(data.size()), 0}};
        if (wc14) {
            s.words.push_back(uint16_t(off >> 32));
            s.words.push_back(uint16_t(off >> 48));
        }
        s.words[11] = uint16_t(bytes_at(s.words.size()) + 1);
        s.bytes.push_back(0);
        s.bytes.insert(s.bytes.end(), data.begin(), data.end());
        return s;
    }
    static Smb write(uint16_t fid, uint32_t off, const Bytes &data, uint16_t remaining = 0,
                     uint8_t cmd = 0x0B) {
        Smb s{cmd, {fid, uint16_t(data.size()), uint16_t(off), uint16_t(off >> 16), remaining}};
        s.bytes = {0x01, uint8_t(data.size()), uint8_t(data.size() >> 8)};
        s.bytes.insert(s.bytes.end(), data.begin(), data.end());
        return s;
    }
    static Smb read(uint16_t fid, uint32_t off, uint16_t count, uint8_t cmd = 0x0A) {
        return Smb{cmd, {fid, count, uint16_t(off), uint16_t(off >> 16), 0}};
    }

    std::string file(const std::string &rel) { return content(rel); }
    std::string pread_at(const std::string &rel, uint64_t off, size_t n) {
        int fd = ::open(f->path(rel).c_str(), O_RDONLY);
        std::string s(n, '\0');
        ssize_t got = fd >= 0 ? ::pread(fd, s.data(), n, off_t(off)) : -1;
        if (fd >= 0)
            ::close(fd);
        s.resize(got > 0 ? size_t(got) : 0);
        return s;
    }
    off_t size_of(const std::string &rel) {
        struct stat st;
        return stat(f->path(rel).c_str(), &st) == 0 ? st.st_size : -1;
    }
};

} // namespace rwbed
