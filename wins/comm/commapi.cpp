// The communication calls of the name server: transport start-up, dialogues with partners and
// clients, requests with replies, replies to received requests, datagrams to an address, the
// handover of a connection between the TCP thread and a replicator, and address comparisons.
#include "wins/comm.h"

#include "commint.h"

#include "wins/winscnf.h"
#include "wins/winsevt.h"

#include <arpa/inet.h>
#include <string.h>

// Turns calls on dialogue handles into traffic on sockets or on the datagram device. A function
// locks the handle, which fails once the dialogue it named has been released, and finds the
// connection through the association handle kept in the dialogue. comm_init comes before the other
// dialogue calls, since it makes the pools, the sockets, the threads and the event on which
// comm_set_connection_watch waits.
DialogueHandle CommDatagramInitiator;

namespace {

Dialogue *InitiatorDialogue;

bool is_datagram(const DialogueHandle *h) {
    return h->Object && static_cast<Dialogue *>(h->Object)->Type == COMM_TYPE_DATAGRAM;
}

} // namespace

// The pools come first because the dialogue below is allocated from them, and the threads last,
// once the sockets and events exist.
void comm_init(void) {
    comm_create_pools();
    if (!InitiatorDialogue) {
        InitiatorDialogue = assoc_alloc_dialogue();
        InitiatorDialogue->Type = COMM_TYPE_DATAGRAM;
        InitiatorDialogue->Role = COMM_ROLE_INITIATOR;
        CommDatagramInitiator = assoc_handle_of(InitiatorDialogue);
    }
    comm_record_local_owner();
    comm_open_sockets();
    if (!RplPullSynchWTcpThdEvtHd)
        MscCreateEvent(COMM_HANDOVER_EVENT_NAME, 0, &RplPullSynchWTcpThdEvtHd);
    if (!RplPullStartEvt)
        MscCreateEvent(nullptr, 1, &RplPullStartEvt);
    MscSignal(RplPullStartEvt);
    comm_start_threads();
}

// Failure is raised, not returned: the handler reads the code before it frees the dialogue,
// empties the caller's handle and raises the same code again, so 0 is the only return value.
uint32_t comm_start_dialogue(const WinsAddress *peer, uint32_t type, DialogueHandle *out) {
    Dialogue *d = assoc_alloc_dialogue();
    *out = assoc_handle_of(d);
    ExcEnter {
        d->Role = COMM_ROLE_INITIATOR;
        d->Type = type;
        assoc_start(out, peer, type);
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        assoc_free_dialogue(d);
        out->Object = nullptr;
        ExcRaise(code);
    }
    return 0;
}

// The reply points COMM_ASSOC_HEADER bytes into the received buffer, so the caller frees it at
// reply - COMM_ASSOC_HEADER. A 15-byte message gives a reply length of 3. Failures are raised and
// leave reply null.
void comm_send_and_receive(const DialogueHandle *dh, uint8_t *message, uint32_t length,
                           uint8_t **reply, uint32_t *reply_length) {
    *reply = nullptr;
    *reply_length = 0;
    if (!comm_lock_handle(dh))
        ExcRaise(WINS_EXC_COMM_FAIL);
    DialogueHandle ah = static_cast<Dialogue *>(dh->Object)->Association;
    comm_unlock_handle(dh);
    comm_send_on_association(COMM_TYPE_REPLICATION, &ah, message, length);
    if (!comm_lock_handle(&ah))
        ExcRaise(WINS_EXC_COMM_FAIL);
    auto *a = static_cast<Association *>(ah.Object);
    int s = a->Socket;
    uint32_t context = a->OwnContext;
    // Socket and context are copied out so that the lock is not held during the wait for the
    // reply.
    comm_unlock_handle(&ah);
    uint8_t *m = nullptr;
    uint32_t l = 0;
    if (comm_read_message(s, 1, &m, &l) != 0 || l == 0)
        ExcRaise(WINS_EXC_COMM_FAIL);
    // The reply must be a data message of this association, its header whole.
    if (l < COMM_ASSOC_HEADER || (m[2] & COMM_MARKER) != COMM_MARKER ||
        comm_be32(m + 8) != COMM_MSG_DATA || comm_be32(m + 4) != context) {
        comm_free_message(m);
        ExcRaise(WINS_EXC_COMM_FAIL);
    }
    *reply = m + COMM_ASSOC_HEADER;
    *reply_length = l - COMM_ASSOC_HEADER;
}

uint32_t comm_send_reply(const DialogueHandle *dh, void *message, uint32_t length) {
    auto *m = static_cast<uint8_t *>(message);
    if (is_datagram(dh)) {
        if (!comm_lock_handle(dh))
            return WINS_EXC_COMM_FAIL;
        auto *d = static_cast<Dialogue *>(dh->Object);
        comm_device_send(&d->Peer, m, length);
        comm_unlock_handle(dh);
        // A datagram request ends with its reply. Until this removal comm_dispatch_datagram drops
        // repeats of it; afterwards the same sender and key count as a new request.
        assoc_remove_datagram_dialogue(d);
        return 0;
    }
    if (!comm_lock_handle(dh)) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, 0xC00110A5u, MSC_HERE, nullptr);
        return WINS_EXC_COMM_FAIL;
    }
    auto *d = static_cast<Dialogue *>(dh->Object);
    uint32_t result = 0;
    // The frame turns a raised send failure into a result, so the unlock below is reached either
    // way.
    ExcEnter {
        comm_send_on_association(d->Type, &d->Association, m, length);
    }
    ExcLeave {
        result = WINS_EXC_COMM_FAIL;
    }
    comm_unlock_handle(dh);
    return result;
}

// On an association dialogue the address is not looked at: the message goes to the partner at the
// other end. A send failure there is raised, unlike in comm_send_reply.
uint32_t comm_send_to_address(const DialogueHandle *dh, const WinsAddress *address, void *message,
                              uint32_t length) {
    auto *m = static_cast<uint8_t *>(message);
    if (is_datagram(dh)) {
        if (address->IpAddress == 0xFFFFFFFFu)
            return WINS_EXC_FAILURE;
        PeerAddress to{};
        to.Family = 2;
        to.Port = htons(COMM_DG_PORT);
        to.IpAddress = address->IpAddress;
        // A request's own sender (the WACK) is answered at the port it sent from, as the reply
        // is: a client on another port than 137 would never see it.
        if (comm_lock_handle(dh)) {
            auto *d = static_cast<Dialogue *>(dh->Object);
            // CommDatagramInitiator has the initiator role and keeps the standard port; a
            // responder takes over the stored port too, so a request from port 5000 is answered
            // there.
            if (d->Role == COMM_ROLE_RESPONDER && d->Peer.IpAddress == address->IpAddress)
                to = d->Peer;
            comm_unlock_handle(dh);
        }
        comm_device_send(&to, m, length);
        return 0;
    }
    if (!comm_lock_handle(dh))
        return WINS_EXC_COMM_FAIL;
    auto *d = static_cast<Dialogue *>(dh->Object);
    DialogueHandle ah = d->Association;
    uint32_t type = d->Type;
    comm_unlock_handle(dh);
    comm_send_on_association(type, &ah, m, length);
    return 0;
}

uint32_t comm_end_dialogue(const DialogueHandle *dh) {
    // An empty handle is an error, but a stale one below returns 0, as its dialogue has already
    // ended.
    if (!dh || !dh->Object)
        return COMM_EXC_NOT_DIALOGUE;
    if (!comm_lock_handle(dh))
        return 0;
    auto *d = static_cast<Dialogue *>(dh->Object);
    if (d->Role == COMM_ROLE_RESPONDER && d->Type == COMM_TYPE_DATAGRAM) {
        comm_unlock_handle(dh);
        assoc_remove_datagram_dialogue(d);
        return 0;
    }
    if (d->Role == COMM_ROLE_RESPONDER) {
        // The stop tells the peer; the connection stays until the peer closes it.
        ExcEnter {
            DialogueHandle ah = d->Association;
            if (comm_lock_handle(&ah)) {
                auto *a = static_cast<Association *>(ah.Object);
                uint8_t out[MSGBUF_SEND_ROOM + COMM_STOP_SIZE];
                assoc_format_stop(a, out + MSGBUF_SEND_ROOM, COMM_STOP_RESPONDER);
                ExcEnter {
                    comm_send_framed(a->Socket, out + MSGBUF_SEND_ROOM, COMM_STOP_SIZE);
                }
                // A failed send is swallowed here so that the association is still unlocked.
                ExcLeave {}
                comm_unlock_handle(&ah);
            }
        }
        ExcLeave {}
        comm_unlock_handle(dh);
        return 0;
    }
    if (d->Type != COMM_TYPE_DATAGRAM)
        comm_stop_initiated_association(&d->Association);
    assoc_free_dialogue(d);
    comm_unlock_handle(dh);
    return 0;
}

uint32_t comm_set_connection_watch(const DialogueHandle *dh, uint32_t command) {
    if (!comm_lock_handle(dh))
        return 0;
    auto *d = static_cast<Dialogue *>(dh->Object);
    DialogueHandle ah = d->Association;
    // Stays -1 when the association has gone, and then no command is sent.
    int s = -1;
    if (comm_lock_handle(&ah)) {
        s = static_cast<Association *>(ah.Object)->Socket;
        comm_unlock_handle(&ah);
    }
    DialogueHandle copy = *dh;
    comm_unlock_handle(dh);
    if (s < 0)
        return 0;
    comm_send_command(command, s, &ah, &copy);
    if (command == COMM_WATCH)
        return 1;
    UxEventObject *events[2] = {RplPullSynchWTcpThdEvtHd, WinsTermEvt};
    uint32_t index = 0;
    // Without a termination event only the first entry is waited on, so index stays 0. When
    // termination wins, the thread ends here and the caller gets no answer.
    MscWaitAny(events, WinsTermEvt ? 2 : 1, &index);
    if (index == 1)
        MscTerminateThread(0, 0);
    if (CommHandoverFlag) {
        CommHandoverFlag = 0;
        return 0;
    }
    return 1;
}

int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b) {
    return a->IpAddress != b->IpAddress;
}

// Compared rather than subtracted: 0x01000000 minus 0xC0A80001 wraps to 0x4057FFFF, which as a
// signed result would sort the lower address last.
int comm_compare_addresses(const WinsAddress *a, const WinsAddress *b) {
    return a->IpAddress < b->IpAddress ? -1 : a->IpAddress > b->IpAddress ? 1 : 0;
}
