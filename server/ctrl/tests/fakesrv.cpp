// fakesrv: a stand-in server process for the tests of ozk.ctrl, installed as $OZK_ROOT/bin/ozk.srv.
// It behaves towards ozk.ctrl as a server process does: it reads configuration tuples from
// descriptor 0 until the end tuple 0x7FFF, then takes passed client connections (descriptor and
// 88-byte client record), keeps each open until the client closes it and then sends _mcp_DROPAVC
// (client name, NUL, network byte, 255), answers control messages and sends scripted ones. It ends
// with status 1 when its pipe closes.
//
// Command line: fakesrv [-s slot]
//
// Environment (stable: other tests rely on these names and forms):
//   OZK_ROOT           the root; the log is $OZK_ROOT/fakesrv.<slot>.log ("none" without -s).
//   FAKESRV_NEGOTIATE  "1": a passed connection is synchronised (nb_sync on the record's network)
//                      and an SMB negotiate request on it is answered with a 37-byte response
//                      choosing the client's first dialect (word count 1, dialect index 0).
//                      Otherwise the connection is only watched for its close; what it sends is
//                      read and dropped.
//   FAKESRV_ANSWER     how requests from ozk.ctrl are answered, a comma-separated list:
//                        none           answer nothing at all
//                        TYPE=none      never answer this type
//                        TYPE=HEX       answer this type with the payload HEX (may be empty)
//                        TYPE=HEX:RTYPE the same, with message type RTYPE in the reply header
//                      A type not listed gets a neutral answer of the size ozk.ctrl expects:
//                      types 6 and 7 the 2-byte status 0xFFFF (no answer), type 9 two zero
//                      bytes, type 35 24 zero bytes, other types whose requests expect an answer
//                      an empty reply; the rest get nothing.
//   FAKESRV_SCRIPT     a file of lines run in order once the tuples have ended, while requests
//                      and clients go on being served ('#' starts a comment):
//                        send TYPE [key=value ...]  one message; keys: kind task seq param slot
//                                   fd (header words; defaults -2, -5, -5, 0, 0, 0), len (header
//                                   length word, default the payload's length), hex=HEX or
//                                   str=TEXT (payload; str is followed by one NUL),
//                                   split=N,N,... (write the first N bytes, then the next N, ...,
//                                   then the rest, each as a write of its own) and gap=MS (pause
//                                   between the pieces, default 50)
//                        raw HEX            one write of these bytes
//                        tuple ID VALUE     a configuration tuple (ID in hex) after storing VALUE
//                        tuple-end          the end tuple
//                        sleep MS           wait, serving meanwhile
//                        wait-reply [MS]    wait for the next reply (kind -3) to this process,
//                                           at most MS (default 10000)
//                        wait-clients N [MS] wait until N clients have been passed in
//                        stop               stop this process (SIGSTOP)
//                        exit CODE          end at once with that status
//
// Log lines, one per event, each written whole:
//   start slot=S pid=P
//   tuple ID VALUE                 (ID in hex as 0x...; the value of uxredirtrustpw shows as *)
//   tuples-end
//   client fd=N name=NAME net=L record=HEX   (HEX: the 88 bytes)
//   negotiate fd=N
//   client-closed fd=N name=NAME
//   msg kind=K task=T seq=S type=Y len=L param=P slot=R fd=D payload=HEX   (every message read)
//   tunable ID VALUE               (the tuples that follow _mcp_TUNABLES)
//   answer type=Y len=L            (a reply this process wrote)
//   sent type=Y len=L              (a scripted message written)
//   wait-reply timeout | wait-clients timeout
//   pipe-closed
//   failures that end the process: client-recvfd-failed, client-record-failed, tuples-failed;
//   client-sync-failed fd=N (that client is dropped with _mcp_DROPAVC); script-unreadable
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/netbios.h"
#include "core/stuple.h"
#include "svc/ctrlmsg.h"
#include "svc/spipe.h"
#include "svr5/stropts.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPipe = 0;

int logfd = -1;
std::string slot_text = "none";

void logline(const std::string &s) {
    if (logfd < 0)
        return;
    std::string line = s + "\n";
    ssize_t w = write(logfd, line.data(), line.size());
    (void)w;
}

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string &s, std::vector<unsigned char> &out) {
    out.clear();
    if (s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        if (*end != '\0')
            return false;
        out.push_back((unsigned char)v);
    }
    return true;
}

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// ---- answers -------------------------------------------------------------------------------

struct Answer {
    bool never = false;
    std::vector<unsigned char> payload;
    int rtype = -1; // -1: the request's type
};
bool answer_none = false;
std::map<int, Answer> answers;

void parse_answers(const char *list) {
    if (list == nullptr)
        return;
    std::string s = list;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string item =
            s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? s.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        if (item == "none") {
            answer_none = true;
            continue;
        }
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        int type = atoi(item.substr(0, eq).c_str());
        std::string v = item.substr(eq + 1);
        Answer a;
        if (v == "none") {
            a.never = true;
        } else {
            size_t colon = v.find(':');
            if (colon != std::string::npos) {
                a.rtype = atoi(v.substr(colon + 1).c_str());
                v = v.substr(0, colon);
            }
            unhex(v, a.payload);
        }
        answers[type] = a;
    }
}

// ---- pipe writes ---------------------------------------------------------------------------

int write_all(const unsigned char *p, int n) {
    return n == 0 ? 0 : spipewrite(kPipe, p, n);
}

void put_message(const CtrlMessage &m, const std::vector<unsigned char> &payload,
                 const std::vector<int> &split, int gap_ms) {
    std::vector<unsigned char> buf(CTRLMSG_SIZE + payload.size());
    CtrlMessage_pack(&m, buf.data());
    if (!payload.empty())
        memcpy(buf.data() + CTRLMSG_SIZE, payload.data(), payload.size());
    size_t off = 0;
    for (int piece : split) {
        if (piece <= 0 || off + (size_t)piece > buf.size())
            break;
        write_all(buf.data() + off, piece);
        off += (size_t)piece;
        usleep((useconds_t)gap_ms * 1000);
    }
    write_all(buf.data() + off, (int)(buf.size() - off));
}

// ---- clients -------------------------------------------------------------------------------

struct Client {
    int fd;
    std::string name;
    int net;
};
std::vector<Client> clients;
int clients_seen = 0;
bool negotiate = false;
bool nb_ready = false;

void send_dropavc(const Client &c) {
    std::vector<unsigned char> p(c.name.begin(), c.name.end());
    p.push_back(0);
    p.push_back((unsigned char)c.net);
    p.push_back(255);
    CtrlMessage m = {CTRLMSG_REQUEST,
                     CTRLMSG_NOREPLY,
                     CTRLMSG_NOREPLY,
                     _mcp_DROPAVC,
                     (int32_t)p.size(),
                     0,
                     0,
                     kPipe};
    put_message(m, p, {}, 0);
}

void take_client() {
    int err = 0;
    int fd = pipe_recvfd(kPipe, &err);
    if (fd < 0) {
        logline("client-recvfd-failed");
        exit(1);
    }
    unsigned char rec[CLIENTRECORD_SIZE];
    if (spipereadall(kPipe, rec, CLIENTRECORD_SIZE) != 0) {
        logline("client-record-failed");
        exit(1);
    }
    ClientRecord r;
    ClientRecord_unpack(rec, &r);
    Client c = {fd, std::string(r.name, strnlen(r.name, 16)), (int)r.netnum};
    clients_seen++;
    logline("client fd=" + std::to_string(fd) + " name=" + c.name +
            " net=" + std::to_string(c.net) + " record=" + hex(rec, sizeof rec));
    if (negotiate) {
        if (!nb_ready) {
            nb_init();
            nb_ready = true;
        }
        if (nb_sync(c.net, fd) < 0) {
            logline("client-sync-failed fd=" + std::to_string(fd));
            send_dropavc(c);
            close(fd);
            return;
        }
    }
    clients.push_back(c);
}

void answer_negotiate(Client &c, const unsigned char *req, int n) {
    if (n < 36 || memcmp(req, "\xffSMB", 4) != 0 || req[4] != 0x72)
        return;
    unsigned char out[REFUSAL_SIZE] = {0xFF, 'S', 'M', 'B', 0x72};
    out[9] = 0x80;
    memcpy(out + 24, req + 24, 8);
    out[32] = 1; // one word: the dialect index 0
    if (nb_send(c.net, c.fd, (char *)out, sizeof out, 0) >= 0)
        logline("negotiate fd=" + std::to_string(c.fd));
}

// Reads what a client sent; false when it closed.
bool client_input(Client &c) {
    unsigned char buf[4096];
    if (negotiate) {
        int flags = 0;
        int n = nb_recv(c.net, c.fd, (char *)buf, sizeof buf, &flags);
        if (n <= 0)
            return false;
        answer_negotiate(c, buf, n);
        return true;
    }
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    return n > 0;
}

// ---- messages from ozk.ctrl ----------------------------------------------------------------

int replies_seen = 0;

void read_tunables() {
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN + 8];
    while (ozkgtuple(kPipe, &id, value) == 0) {
        char idt[16];
        snprintf(idt, sizeof idt, "0x%x", id);
        logline(std::string("tunable ") + idt + " " + value);
        Ini_kadd(id, value);
    }
}

void answer_request(const CtrlMessage &m) {
    if (answer_none)
        return;
    std::vector<unsigned char> payload;
    int rtype = m.type;
    auto it = answers.find(m.type);
    if (it != answers.end()) {
        if (it->second.never)
            return;
        payload = it->second.payload;
        if (it->second.rtype >= 0)
            rtype = it->second.rtype;
    } else if (m.type == _mcp_TRANSALL || m.type == _mcp_TRANSONE) {
        payload = {0xFF, 0xFF};
    } else if (m.type == _mcp_ADMCLOSE) {
        payload.assign(2, 0);
    } else if (m.type == _mcp_RPCENUM) {
        payload.assign(24, 0);
    } else if (!srv_mcp_wait(m.type)) {
        return;
    }
    CtrlMessage r = {CTRLMSG_REPLY, m.taskid, m.seq, rtype, (int32_t)payload.size(), 0, 0, 0};
    put_message(r, payload, {}, 0);
    logline("answer type=" + std::to_string(rtype) + " len=" + std::to_string(payload.size()));
}

// One readable report on the pipe; false when the pipe is gone.
bool pipe_input() {
    unsigned char hdr[CTRLMSG_SIZE];
    int err = 0, ctl = 0, more = 0, band = 0;
    int n = pipe_recv(kPipe, hdr, 4, &ctl, &more, &band, &err);
    if (n < 0 && err == EBADMSG) {
        take_client();
        return true;
    }
    if (n <= 0)
        return false;
    if (n < 4 && spipereadall(kPipe, hdr + n, 4 - n) != 0)
        return false;
    if (spipereadall(kPipe, hdr + 4, CTRLMSG_SIZE - 4) != 0)
        return false;
    CtrlMessage m;
    CtrlMessage_unpack(hdr, &m);
    if (m.length < 0 || m.length > CTRLMSG_MAXPAYLOAD)
        return false;
    std::vector<unsigned char> payload((size_t)m.length);
    if (m.length > 0 && spipereadall(kPipe, payload.data(), m.length) != 0)
        return false;
    char line[200];
    snprintf(line, sizeof line, "msg kind=%d task=%d seq=%d type=%d len=%d param=%d slot=%d fd=%d",
             m.kind, m.taskid, m.seq, m.type, m.length, m.param, m.replyslot, m.fd);
    logline(std::string(line) + " payload=" + hex(payload.data(), payload.size()));
    if (m.kind == CTRLMSG_REPLY) {
        replies_seen++;
        return true;
    }
    if (m.kind != CTRLMSG_REQUEST)
        return true;
    if (m.type == _mcp_TUNABLES) {
        read_tunables();
        return true;
    }
    answer_request(m);
    return true;
}

// Serves the pipe and the clients for at most ms milliseconds (-1: until something happened).
void serve(int ms) {
    std::vector<struct pollfd> fds;
    fds.push_back({kPipe, POLLIN, 0});
    for (const Client &c : clients)
        fds.push_back({c.fd, POLLIN, 0});
    int r = str_poll(fds.data(), fds.size(), ms);
    if (r <= 0)
        return;
    if (fds[0].revents & POLLIN) {
        if (!pipe_input()) {
            logline("pipe-closed");
            exit(1);
        }
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        logline("pipe-closed");
        exit(1);
    }
    for (size_t i = 1; i < fds.size(); i++) {
        if (!fds[i].revents)
            continue;
        for (size_t k = 0; k < clients.size(); k++) {
            if (clients[k].fd != fds[i].fd)
                continue;
            if (!client_input(clients[k])) {
                Client c = clients[k];
                clients.erase(clients.begin() + (long)k);
                close(c.fd);
                logline("client-closed fd=" + std::to_string(c.fd) + " name=" + c.name);
                send_dropavc(c);
            }
            break;
        }
    }
}

void serve_for(int ms) {
    long end = now_ms() + ms;
    for (long left = ms; left > 0; left = end - now_ms())
        serve((int)left);
}

// ---- script --------------------------------------------------------------------------------

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i >= line.size() || line[i] == '#')
            break;
        size_t j = i;
        // str= takes the rest of the line.
        if (line.compare(i, 4, "str=") == 0) {
            w.push_back(line.substr(i));
            break;
        }
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            j++;
        w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

void script_send(const std::vector<std::string> &w) {
    CtrlMessage m = {
        CTRLMSG_REQUEST, CTRLMSG_NOREPLY, CTRLMSG_NOREPLY, atoi(w[1].c_str()), 0, 0, 0, 0};
    std::vector<unsigned char> payload;
    std::vector<int> split;
    int gap = 50;
    bool len_given = false;
    for (size_t i = 2; i < w.size(); i++) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        long n = strtol(v.c_str(), nullptr, 0);
        if (k == "kind")
            m.kind = (int32_t)n;
        else if (k == "task")
            m.taskid = (int32_t)n;
        else if (k == "seq")
            m.seq = (int32_t)n;
        else if (k == "param")
            m.param = (int32_t)n;
        else if (k == "slot")
            m.replyslot = (int32_t)n;
        else if (k == "fd")
            m.fd = (int32_t)n;
        else if (k == "len") {
            m.length = (int32_t)n;
            len_given = true;
        } else if (k == "hex")
            unhex(v, payload);
        else if (k == "str") {
            payload.assign(v.begin(), v.end());
            payload.push_back(0);
        } else if (k == "gap")
            gap = (int)n;
        else if (k == "split") {
            for (size_t p = 0; p < v.size();) {
                size_t c = v.find(',', p);
                split.push_back(
                    atoi(v.substr(p, c == std::string::npos ? std::string::npos : c - p).c_str()));
                p = c == std::string::npos ? v.size() : c + 1;
            }
        }
    }
    if (!len_given)
        m.length = (int32_t)payload.size();
    put_message(m, payload, split, gap);
    logline("sent type=" + std::to_string(m.type) + " len=" + std::to_string(m.length));
}

void run_script(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        logline("script-unreadable");
        return;
    }
    char buf[8192];
    while (fgets(buf, sizeof buf, f) != nullptr) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        const std::string &op = w[0];
        if (op == "send" && w.size() >= 2) {
            script_send(w);
        } else if (op == "raw" && w.size() >= 2) {
            std::vector<unsigned char> b;
            if (unhex(w[1], b))
                write_all(b.data(), (int)b.size());
        } else if (op == "tuple" && w.size() >= 2) {
            IniKeyId id = (IniKeyId)strtol(w[1].c_str(), nullptr, 16);
            Ini_kadd(id, w.size() >= 3 ? w[2].c_str() : "");
            ozkstuple(kPipe, id);
        } else if (op == "tuple-end") {
            ozkstuple(kPipe, INI_NOKEY);
        } else if (op == "sleep" && w.size() >= 2) {
            serve_for(atoi(w[1].c_str()));
        } else if (op == "wait-reply") {
            int ms = w.size() >= 2 ? atoi(w[1].c_str()) : 10000;
            int want = replies_seen + 1;
            long end = now_ms() + ms;
            while (replies_seen < want && now_ms() < end)
                serve((int)(end - now_ms()));
            if (replies_seen < want)
                logline("wait-reply timeout");
        } else if (op == "wait-clients" && w.size() >= 2) {
            int want = atoi(w[1].c_str());
            int ms = w.size() >= 3 ? atoi(w[2].c_str()) : 10000;
            long end = now_ms() + ms;
            while (clients_seen < want && now_ms() < end)
                serve((int)(end - now_ms()));
            if (clients_seen < want)
                logline("wait-clients timeout");
        } else if (op == "stop") {
            raise(SIGSTOP);
        } else if (op == "exit") {
            exit(w.size() >= 2 ? atoi(w[1].c_str()) : 0);
        }
    }
    fclose(f);
}

void read_tuples() {
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN + 8];
    for (;;) {
        id = 0;
        int r = ozkgtuple(kPipe, &id, value);
        if (r != 0) {
            if (id != INI_NOKEY) {
                logline("tuples-failed");
                exit(1);
            }
            break;
        }
        char idt[16];
        snprintf(idt, sizeof idt, "0x%x", id);
        logline(std::string("tuple ") + idt + " " + (id == INI_UXREDIRTRUSTPW ? "*" : value));
        Ini_kadd(id, value);
    }
    logline("tuples-end");
}

} // namespace

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "s:")) != -1)
        if (c == 's')
            slot_text = optarg;
    signal(SIGPIPE, SIG_IGN);
    const char *root = getenv("OZK_ROOT");
    std::string logpath =
        std::string(root != nullptr ? root : ".") + "/fakesrv." + slot_text + ".log";
    logfd = open(logpath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    logline("start slot=" + slot_text + " pid=" + std::to_string(getpid()));
    const char *neg = getenv("FAKESRV_NEGOTIATE");
    negotiate = neg != nullptr && strcmp(neg, "1") == 0;
    parse_answers(getenv("FAKESRV_ANSWER"));
    read_tuples();
    if (const char *script = getenv("FAKESRV_SCRIPT"))
        run_script(script);
    for (;;)
        serve(-1);
}
