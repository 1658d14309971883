// The fake transport of the name service's tests, and the pcap writer behind tshark_decode.
#include "nmskit.h"

#include <stdio.h>
#include <unistd.h>

#include "testsupport/support.h"

namespace nmskit {

Transport transport;

namespace {

void record(Sent::Kind kind, const DialogueHandle *d, uint32_t ip, const void *m, uint32_t len) {
    Sent s{kind, d ? *d : DialogueHandle{}, ip, {}};
    if (m)
        s.bytes.assign(static_cast<const uint8_t *>(m), static_cast<const uint8_t *>(m) + len);
    std::lock_guard<std::mutex> hold(transport.lock);
    transport.sent.push_back(std::move(s));
}

void le32(FILE *f, uint32_t v) {
    fwrite(&v, 4, 1, f); // the machine is little-endian, as the pcap header says
}

} // namespace

bool have_tshark() {
    return access("/usr/bin/tshark", X_OK) == 0;
}

std::string tshark_decode(const std::vector<std::vector<uint8_t>> &packets, const char *filter) {
    if (!have_tshark())
        return "";
    std::string path = ozktest::root_path("nbns.pcap");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "";
    le32(f, 0xA1B2C3D4);
    le32(f, 0x00040002); // version 2.4
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 101); // raw IP
    uint32_t t = 1;
    for (const std::vector<uint8_t> &p : packets) {
        std::vector<uint8_t> ipd;
        uint32_t total = 20 + 8 + uint32_t(p.size());
        uint8_t h[28] = {0x45,
                         0,
                         uint8_t(total >> 8),
                         uint8_t(total),
                         0,
                         1,
                         0,
                         0,
                         64,
                         17,
                         0,
                         0,
                         10,
                         77,
                         0,
                         1,
                         10,
                         77,
                         0,
                         2,
                         0,
                         137,
                         0,
                         137,
                         uint8_t((8 + p.size()) >> 8),
                         uint8_t(8 + p.size()),
                         0,
                         0};
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += uint32_t(h[i] << 8 | h[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        h[10] = uint8_t(~sum >> 8);
        h[11] = uint8_t(~sum);
        le32(f, t++);
        le32(f, 0);
        le32(f, total);
        le32(f, total);
        fwrite(h, 1, 28, f);
        fwrite(p.data(), 1, p.size(), f);
    }
    fclose(f);
    std::string cmd = std::string("tshark -n -r ") + path + " -Y '" + filter + "' -V 2>&1";
    FILE *pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    // tshark's note about running as root is no decoded text.
    size_t at = out.find("Running as user");
    if (at != std::string::npos)
        out.erase(at, out.find('\n', at) + 1 - at);
    return out;
}

} // namespace nmskit

DialogueHandle CommDatagramInitiator{1, nullptr};
uint32_t CnfInitTimePause;

uint32_t comm_send_reply(const DialogueHandle *d, void *m, uint32_t len) {
    if (__atomic_exchange_n(&nmskit::transport.raise_once, 0, __ATOMIC_SEQ_CST))
        ExcRaise(WINS_EXC_COMM_FAIL);
    nmskit::record(nmskit::Sent::REPLY, d, 0, m, len);
    return 0;
}

uint32_t comm_send_to_address(const DialogueHandle *d, const WinsAddress *a, void *m,
                              uint32_t len) {
    if (a->IpAddress == 0xFFFFFFFF)
        return WINS_EXC_FAILURE;
    nmskit::record(nmskit::Sent::TO_ADDRESS, d, a->IpAddress, m, len);
    return 0;
}

uint32_t comm_end_dialogue(const DialogueHandle *d) {
    nmskit::record(nmskit::Sent::END, d, 0, nullptr, 0);
    return 0;
}

int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b) {
    return a->IpAddress != b->IpAddress;
}
