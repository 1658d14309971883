// The NetBIOS datagram channel: the device start-up, the datagram thread that reads name-service
// packets from the device, the first step of their dispatch (responses, new requests, repeats of
// requests still being served), and the device send.
#include "wins/comm.h"

#include "commint.h"

#include "core/netbios.h"
#include "svr5/stropts.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

int CommDevice = -1;

namespace {

constexpr uint32_t kRecord = MSGBUF_DEVICE_HEADER + MSGBUF_PACKET_AREA;

// One datagram from the device into buf (header and packet area); its data length, or a
// negative value when the device failed. A remainder of a longer record is read and dropped.
int device_receive(uint8_t *buf) {
    for (;;) {
        pollfd p = {CommDevice, POLLIN | POLLPRI, 0};
        int n = str_poll(&p, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return n;
        if (!(p.revents & (POLLIN | POLLPRI)))
            return int(0xC0000010u);
        strbuf data = {int(kRecord), 0, reinterpret_cast<char *>(buf)};
        int flags = 0;
        int r = getmsg(CommDevice, nullptr, &data, &flags);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r < 0)
            return r;
        if (data.len <= 0)
            return -1; // the device closed
        bool more = (r & MOREDATA) != 0;
        while (more) {
            uint8_t rest[256];
            strbuf drop = {int(sizeof(rest)), 0, reinterpret_cast<char *>(rest)};
            int f = 0;
            int rr = getmsg(CommDevice, nullptr, &drop, &f);
            more = rr > 0 && (rr & MOREDATA);
        }
        return data.len;
    }
}

void ends_thread(uint32_t status) {
    {
        UxLockHolder hold(&WinsThreadTableLock);
        WinsThreads.Slots[1] = WinsThreadSlot{};
        if (WinsThreads.Count)
            WinsThreads.Count--;
    }
    SignalMainTermination();
    MscTerminateThread(status, 1);
}

// The host's address when the device did not give one: the first IPv4 address of an interface
// that is up and not the loopback, else 127.0.0.1 (host order).
uint32_t interface_address() {
    uint32_t ip = INADDR_LOOPBACK;
    ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) != 0)
        return ip;
    for (ifaddrs *i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        uint32_t a = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        if ((a >> 24) == 127)
            continue;
        ip = a;
        break;
    }
    freeifaddrs(ifs);
    return ip;
}

} // namespace

void comm_init_device(WinsAddress *local) {
    for (int net = 0;; net++) {
        const char *path = nb_devname(net, NB_DATAGRAM);
        if (!path)
            ExcRaise(WINS_EXC_NO_DEVICE);
        int fd = nbdev_open(path, O_RDWR);
        if (fd < 0)
            continue;
        // The attach answers the provider's own address, the one clients see and answers come
        // from (the node name's address may be a loopback one).
        uint8_t own[4] = {};
        strioctl io = {NB_IOC_NSATTACH, -1, int(sizeof(own)), reinterpret_cast<char *>(own)};
        if (str_ioctl(fd, I_STR, &io) != 0) {
            close(fd);
            continue;
        }
        uint32_t ip;
        memcpy(&ip, own, 4);
        ip = ntohl(ip);
        if (io.ic_len != 4 || ip == 0)
            ip = interface_address();
        CommDevice = fd;
        *local = WinsAddress{4, ip, 0};
        return;
    }
}

uint32_t comm_datagram_thread(void *) {
    ExcThreadInit();
    for (;;) {
        ExcEnter {
            for (;;) {
                uint8_t *packet = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, MSGBUF_PACKET_AREA);
                uint8_t *header = msgbuf_device_header(packet);
                int n = device_receive(header);
                if (n < 0) {
                    comm_free_message(packet);
                    if (WinsCnf.ServerState != WINS_SERVER_TERMINATING)
                        EvtLog(uint32_t(n), EVT_TYPE_ERROR, 0xC0011059u, MSC_HERE, nullptr);
                    ends_thread(WINS_EXC_FAILURE);
                }
                // The name handling gets the packet's true length, never more than the area.
                uint32_t length =
                    n > int(MSGBUF_DEVICE_HEADER) ? uint32_t(n) - MSGBUF_DEVICE_HEADER : 0;
                if (length == 0) {
                    comm_free_message(packet);
                    continue;
                }
                PeerAddress from{};
                from.Family = header[0];
                memcpy(&from.Port, header + 2, 2);
                uint32_t ip;
                memcpy(&ip, header + 4, 4);
                from.IpAddress = ntohl(ip);
                comm_dispatch(packet, length, COMM_TYPE_DATAGRAM, &from, nullptr);
            }
        }
        ExcLeave {
            uint32_t code = ExcGetCode();
            if (code == WINS_EXC_NO_MEMORY)
                EvtLog(COMM_EXC_DG_NO_MEMORY, EVT_TYPE_ERROR, 0xC0011066u, MSC_HERE, nullptr);
            else
                EvtLog(code, EVT_TYPE_ERROR, 0xC0011082u, MSC_HERE, nullptr);
        }
    }
}

void comm_dispatch_datagram(uint8_t *message, uint32_t length, const PeerAddress *sender) {
    if (length >= 3 && (message[2] & 0x80)) {
        name_dispatch_message(&CommDatagramInitiator, message, length);
        return;
    }
    if (length < 4) {
        comm_free_message(message);
        return;
    }
    uint32_t key;
    memcpy(&key, message, 4);
    int is_new = 0;
    Dialogue *d = assoc_insert_datagram_dialogue(sender, key, &is_new);
    if (!d) {
        comm_free_message(message);
        ExcRaise(COMM_EXC_NO_DIALOGUE);
    }
    if (!is_new) {
        // A repeat of a request that is still being served.
        comm_free_message(message);
        return;
    }
    DialogueHandle h = assoc_handle_of(d);
    ExcEnter {
        name_dispatch_message(&h, message, length);
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        assoc_remove_datagram_dialogue(d);
        ExcRaise(code);
    }
}

void comm_device_send(const PeerAddress *to, uint8_t *message, uint32_t length) {
    if (length > MSGBUF_PACKET_AREA || CommDevice < 0)
        return;
    uint8_t *h = message - MSGBUF_DEVICE_HEADER;
    uint16_t family = to->Family;
    uint32_t ip = htonl(to->IpAddress);
    memcpy(h, &family, 2);
    memcpy(h + 2, &to->Port, 2);
    memcpy(h + 4, &ip, 4);
    memcpy(h + 8, &length, 4);
    strbuf data = {0, int(length + MSGBUF_DEVICE_HEADER), reinterpret_cast<char *>(h)};
    putmsg(CommDevice, nullptr, &data, 0);
}
