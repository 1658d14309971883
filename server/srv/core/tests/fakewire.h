// A fake NetBIOS transport for the SMB benches: a queue of incoming pieces and a recorder of the
// messages sent, with the more flags of their pieces put together.
#pragma once

#include <string.h>

#include <deque>
#include <vector>

#include "srvsmb/smbsrv.h"

namespace bed {

struct Piece {
    std::vector<unsigned char> data;
    bool more;
};

struct Wire {
    std::deque<Piece> in;
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> partial;
    int tsdu = 131071;
    int failsend = -1; // the send with this number fails
    int sends = 0;
    const SmbSession *ses = nullptr;
    std::vector<uint8_t> flags2; // the second flags byte of ses at each send
};
inline Wire *wire;

inline int fake_send(int, int, char *data, int length, int flags) {
    if (wire->ses)
        wire->flags2.push_back(wire->ses->flags2);
    if (wire->sends++ == wire->failsend)
        return -1;
    wire->partial.insert(wire->partial.end(), data, data + length);
    if (!(flags & 1)) {
        wire->out.push_back(wire->partial);
        wire->partial.clear();
    }
    return length;
}
inline int fake_recv(int, int, char *buf, int size, int *flags) {
    if (wire->in.empty())
        return -1;
    Piece p = wire->in.front();
    wire->in.pop_front();
    if (int(p.data.size()) > size) {
        // The rest stays for the next receive.
        wire->in.push_front(
            Piece{std::vector<unsigned char>(p.data.begin() + size, p.data.end()), p.more});
        p.data.resize(size_t(size));
        p.more = true;
    }
    if (!p.data.empty())
        memcpy(buf, p.data.data(), p.data.size());
    *flags = p.more ? 1 : 0;
    return int(p.data.size());
}
inline int fake_tsdu(int, int) {
    return wire->tsdu;
}
inline int fake_sync(int, int) {
    return 0;
}

} // namespace bed
