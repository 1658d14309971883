// commbed: the name server's transport alone, for the end-to-end script and the benchmark. It
// attaches the datagram device of the host's nbprovd, listens on the WINS TCP port and runs the
// TCP and datagram threads, with a stand-in name handling that answers name queries for the names
// on its command line and records every other request on standard output, and a stand-in
// replicator that echoes data messages on their association.
//   commbed [-p PORT] NAME#SUFFIX...
// Lines on standard input: "answer" answers the requests held so far (positively, with this
// host's address) and ends their dialogues; "quit" or the end of input stops.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winscnf.h"
#include "wins/winsprs.h"

namespace {

struct Held {
    DialogueHandle dialogue;
    std::vector<uint8_t> request;
};

std::mutex lock;
std::vector<std::string> names; // 16 bytes each: blank-padded name and suffix
std::vector<Held> held;

uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(std::vector<uint8_t> &o, unsigned v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

// The first-level encoded name at offset 12 (without scope); false when it is not one.
bool question_name(const uint8_t *p, uint32_t length, std::string *name) {
    if (length < 12 + 34 + 4 || p[12] != 32)
        return false;
    name->assign(16, ' ');
    for (int i = 0; i < 16; i++) {
        uint8_t hi = p[13 + 2 * i], lo = p[14 + 2 * i];
        if (hi < 'A' || hi > 'P' || lo < 'A' || lo > 'P')
            return false;
        (*name)[i] = char((hi - 'A') << 4 | (lo - 'A'));
    }
    return true;
}

std::string show(const std::string &name) {
    std::string s = name.substr(0, 15);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    char sfx[8];
    snprintf(sfx, sizeof(sfx), "<%02x>", uint8_t(name[15]));
    return s + sfx;
}

// A positive answer of the request's opcode for its name, with this host's address.
uint32_t answer(const DialogueHandle *d, const uint8_t *p, uint32_t length) {
    std::vector<uint8_t> o(MSGBUF_SEND_ROOM);
    uint16_t flags = be16(p + 2);
    put16(o, be16(p));
    put16(o, 0x8000 | (flags & 0x7800) | 0x0400 | (flags & 0x0100) | 0x0080);
    put16(o, 0);
    put16(o, 1);
    put16(o, 0);
    put16(o, 0);
    o.insert(o.end(), p + 12, p + 12 + 34);
    put16(o, 0x20);
    put16(o, 1);
    put16(o, 0);
    put16(o, 300);
    put16(o, 6);
    put16(o, 0);
    uint32_t ip = htonl(WinsLocalAddress.IpAddress);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&ip);
    o.insert(o.end(), a, a + 4);
    (void)length;
    return comm_send_reply(d, o.data() + MSGBUF_SEND_ROOM, uint32_t(o.size() - MSGBUF_SEND_ROOM));
}

std::string peer_of(const DialogueHandle *d) {
    if (!comm_lock_handle(d))
        return "?";
    const PeerAddress &pa = static_cast<Dialogue *>(d->Object)->Peer;
    char text[64];
    snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", pa.IpAddress >> 24, (pa.IpAddress >> 16) & 255,
             (pa.IpAddress >> 8) & 255, pa.IpAddress & 255, unsigned(ntohs(pa.Port)));
    comm_unlock_handle(d);
    return text;
}

void say(const std::string &line) {
    std::lock_guard<std::mutex> g(lock);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

} // namespace

void name_dispatch_message(const DialogueHandle *dialogue, void *datagram, uint32_t length) {
    auto *p = static_cast<uint8_t *>(datagram);
    char text[160];
    std::string name;
    if (length < 12) {
        say("short packet of " + std::to_string(length) + " bytes");
    } else if (be16(p + 2) & 0x8000) {
        snprintf(text, sizeof(text), "response txid %u", be16(p));
        say(text);
    } else {
        int op = (be16(p + 2) >> 11) & 15;
        bool named = question_name(p, length, &name);
        uint16_t qtype = named ? be16(p + 12 + 34) : 0;
        bool listed = false;
        for (const std::string &n : names)
            listed = listed || (named && n == name);
        snprintf(text, sizeof(text), "%s op %d txid %u name %s from %s",
                 op == 0 && qtype == 0x20 && listed ? "answered" : "request", op, be16(p),
                 named ? show(name).c_str() : "?", peer_of(dialogue).c_str());
        if (op == 0 && qtype == 0x20) {
            if (listed)
                answer(dialogue, p, length);
            else
                comm_end_dialogue(dialogue);
        } else {
            std::lock_guard<std::mutex> g(lock);
            held.push_back(Held{*dialogue, std::vector<uint8_t>(p, p + length)});
        }
        say(text);
    }
    comm_free_message(datagram);
}

uint32_t rpl_post_request(uint32_t, const DialogueHandle *dialogue, void *message, uint32_t length,
                          void *, void *) {
    auto *m = static_cast<uint8_t *>(message);
    std::vector<uint8_t> out(MSGBUF_SEND_ROOM + length);
    memcpy(out.data() + MSGBUF_SEND_ROOM, m, length);
    comm_send_reply(dialogue, out.data() + MSGBUF_SEND_ROOM, length);
    comm_free_message(m - COMM_ASSOC_HEADER);
    return 0;
}

// What the configuration and the database layer call in units commbed does not run.
uint32_t name_register_unique(DialogueHandle *, const uint8_t *, uint32_t, const WinsAddress *,
                              uint32_t, int, int) {
    return 0;
}
uint32_t name_register_group(DialogueHandle *, const uint8_t *, uint32_t, const WinsMemberList *,
                             int, int, int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "p:")) != -1) {
        if (c != 'p') {
            fprintf(stderr, "usage: commbed [-p PORT] NAME#SUFFIX...\n");
            return 2;
        }
        CnfPortNo = uint32_t(atoi(optarg));
    }
    for (int i = optind; i < argc; i++) {
        const char *hash = strchr(argv[i], '#');
        std::string n(argv[i], hash ? size_t(hash - argv[i]) : strlen(argv[i]));
        if (n.empty() || n.size() > 15) {
            fprintf(stderr, "commbed: bad name %s\n", argv[i]);
            return 2;
        }
        for (char &ch : n)
            ch = char(toupper(uint8_t(ch)));
        n.resize(15, ' ');
        n.push_back(char(hash ? strtoul(hash + 1, nullptr, 16) : 0x20));
        names.push_back(n);
    }
    ExcProcessInit();
    ExcThreadInit();
    WinsCnf.LogDetailedEvents = 1;
    WinsCnf.ServerState = WINS_SERVER_STEADY;
    MscCreateEvent(COMM_HANDOVER_EVENT_NAME, 0, &RplPullSynchWTcpThdEvtHd);
    MscCreateEvent(nullptr, 1, &WinsTermEvt);
    MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
    uint32_t code = 0;
    ExcEnter {
        comm_init_device(&WinsLocalAddress);
        comm_create_pools();
        Dialogue *d = assoc_alloc_dialogue();
        d->Type = COMM_TYPE_DATAGRAM;
        d->Role = COMM_ROLE_INITIATOR;
        CommDatagramInitiator = assoc_handle_of(d);
        comm_open_sockets();
        comm_start_threads();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    if (code) {
        fprintf(stderr, "commbed: start-up failed: 0x%08X\n", code);
        return 1;
    }
    uint32_t ip = WinsLocalAddress.IpAddress;
    char text[80];
    snprintf(text, sizeof(text), "ready %u.%u.%u.%u %u", ip >> 24, (ip >> 16) & 255,
             (ip >> 8) & 255, ip & 255, CnfPortNo);
    say(text);
    char line[256];
    while (fgets(line, sizeof(line), stdin)) {
        if (strncmp(line, "answer", 6) == 0) {
            std::vector<Held> now;
            {
                std::lock_guard<std::mutex> g(lock);
                now.swap(held);
            }
            for (Held &h : now)
                answer(&h.dialogue, h.request.data(), uint32_t(h.request.size()));
            say("answered " + std::to_string(now.size()) + " held");
        } else if (strncmp(line, "quit", 4) == 0) {
            break;
        }
    }
    WinsCnf.ServerState = WINS_SERVER_TERMINATING;
    comm_terminate();
    say("stopped");
    _exit(0);
}
