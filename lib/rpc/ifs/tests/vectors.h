// impacket's requests and replies of an interface's operations, as gen_vectors.py wrote them to
// vectors/<interface>.txt ("name hex" lines), and a loopback whose client calls read a reply
// given beforehand instead of the server's.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codeset/qvulang.h"
#include "ifsloop.h"

namespace ifsvec {

using Bytes = std::vector<unsigned char>;

inline std::map<std::string, Bytes> read(const char *interface) {
    std::map<std::string, Bytes> out;
    std::string path = std::string(IFS_VECTORS_DIR) + "/" + interface + ".txt";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    static char line[65536];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        char *name = strtok(line, " \n");
        char *hex = strtok(nullptr, " \n");
        if (!name || !hex)
            continue;
        Bytes b;
        for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
            char two[3] = {hex[i], hex[i + 1], 0};
            b.push_back((unsigned char)strtoul(two, nullptr, 16));
        }
        out[name] = b;
    }
    fclose(f);
    return out;
}

// The named vector of the interface's file, read once; a name the file lacks fails the test and
// gives an empty vector.
inline const Bytes &vector_of(const char *interface, const std::string &name) {
    static std::map<std::string, std::map<std::string, Bytes>> files;
    auto f = files.find(interface);
    if (f == files.end())
        f = files.emplace(interface, read(interface)).first;
    static const Bytes none;
    auto it = f->second.find(name);
    EXPECT_NE(it, f->second.end()) << name;
    return it == f->second.end() ? none : it->second;
}

// The reply the next client calls read; empty: the loopback server answers.
inline Bytes Canned;

inline RPC_STATUS canned_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    if (Canned.empty())
        return ifsloop::lo_sendreceive(b, m);
    auto *req = static_cast<unsigned char *>(m->buffer);
    ifsloop::LastRequest.assign(req, req + m->buffer_length);
    ifsloop::lo_freebuffer(b, m);
    m->buffer_length = (uint32_t)Canned.size();
    if (RPC_STATUS st = ifsloop::lo_getbuffer(b, m))
        return st;
    memcpy(m->buffer, Canned.data(), Canned.size());
    m->data_rep = 0x10;
    return 0;
}

// The loopback binding of the server, its client calls reading Canned when it is set.
inline RPC_BINDING_HANDLE binding(ndrstub::Server &server) {
    RPC_BINDING_HANDLE b = ifsloop::binding(server);
    ifsloop::Loop.sendreceive = canned_sendreceive;
    return b;
}

// One block for a manager's result (records and their strings, freed as one).
struct Block {
    unsigned char *base;
    size_t used = 0, size;
    explicit Block(size_t n) : base(static_cast<unsigned char *>(lmcalloc(1, n))), size(n) {}
    template <class T> T *take(size_t n = 1) {
        used = (used + alignof(T) - 1) & ~(alignof(T) - 1);
        T *p = reinterpret_cast<T *>(base + used);
        used += sizeof(T) * n;
        return used <= size ? p : nullptr;
    }
    char *str(const char *s) {
        char *p = take<char>(strlen(s) + 1);
        if (p)
            memcpy(p, s, strlen(s) + 1);
        return p;
    }
};

inline std::string text(const char *s) {
    return s ? s : "(null)";
}

// A node of a manager's result: its own block, as the server frame frees it.
inline void *block(const void *from, size_t n) {
    void *p = lmcalloc(1, n ? n : 1);
    if (from && n)
        memcpy(p, from, n);
    return p;
}

// A counted UTF-16 string of ASCII text (Length = MaximumLength, as impacket sends it); an empty
// one keeps a buffer, as impacket's does.
inline MBSCHAR_STRING u16(const std::string &text) {
    std::string w;
    for (char c : text)
        w += std::string{c, '\0'};
    return {(uint16_t)w.size(), (uint16_t)w.size(), static_cast<char *>(block(w.data(), w.size()))};
}

inline std::string narrow(const MBSCHAR_STRING &s) {
    if (!s.Buffer)
        return "(null)";
    std::string out;
    for (size_t i = 0; i + 1 < s.Length; i += 2)
        out += s.Buffer[i];
    return out;
}

inline std::string hex(const void *p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", static_cast<const unsigned char *>(p)[i]);
        out += two;
    }
    return out;
}

// The server frame's reply to a request made by hand; a refusal fails the test (what names the
// row).
inline Bytes served(ndrstub::Server &server, uint32_t opnum, const Bytes &request,
                    const std::string &what) {
    ifsloop::Served s = ifsloop::serve_raw(server, opnum, request);
    EXPECT_EQ(s.status, 0u) << what;
    return s.reply;
}

// impacket's request with the handle our server issued (its first 20 bytes) in place of impacket's.
inline Bytes on_our_handle(const Bytes &ours, const Bytes &request) {
    Bytes r = request;
    if (r.size() >= 20 && ours.size() >= 20)
        memcpy(r.data(), ours.data(), 20);
    return r;
}

} // namespace ifsvec
