// Associations and dialogues: objects named by handles (identifier word and reference) that
// stay valid until the object is released, the free lists and pools behind them, the responder
// list, the datagram dialogue table, and the association protocol on both sides.
#include "wins/comm.h"

#include "commint.h"

#include "wins/winscnf.h"
#include "wins/winsevt.h"

#include <string.h>
#include <unistd.h>

namespace {

// One kind of object: its pool, free list and identifier counter. Objects never go back to the
// pool, and their locks are never destroyed, so a stale handle can always be locked and tested.
struct FreeList {
    UxListEntry head;
    UxCriticalSection lock;
    uint32_t counter;
    uint32_t locks; // objects with an initialised lock (trace)
    UxHeap heap;
    size_t size;
};

FreeList Associations, Dialogues, DatagramDialogues;
UxListEntry Responders;
UxGenericTable DatagramTable; // elements: Dialogue pointers
UxCriticalSection DatagramTableLock = UX_CRITICAL_SECTION_INIT;
uint32_t DatagramEntries;
uint32_t ContextCounter;
bool ListsReady;

void init_free_list(FreeList *f, size_t size) {
    UxInitListHead(&f->head);
    UxInitCriticalSection(&f->lock);
    f->counter = 0;
    f->locks = 0;
    f->heap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 4096);
    f->size = size;
}

CommObjectHead *alloc_object(FreeList *f) {
    UxLockHolder hold(&f->lock);
    CommObjectHead *h;
    if (!UxIsListEmpty(&f->head)) {
        h = reinterpret_cast<CommObjectHead *>(UxRemoveTailList(&f->head));
        // Everything after the head starts zeroed again, as a new object would.
        memset(reinterpret_cast<uint8_t *>(h) + sizeof(CommObjectHead), 0,
               f->size - sizeof(CommObjectHead));
    } else {
        h = static_cast<CommObjectHead *>(MscHeapAlloc(MSC_HERE, f->heap, f->size));
        UxInitCriticalSection(&h->Lock);
        h->LockInitialised = 1;
        f->locks++;
        h->Id = f->counter++;
    }
    UxInitListHead(&h->Links);
    return h;
}

void free_object(FreeList *f, CommObjectHead *h) {
    // Under the object's lock, so a thread that locked it through a handle finishes first.
    UxLockHolder object(&h->Lock);
    UxLockHolder hold(&f->lock);
    h->Id = ++f->counter;
    UxInsertTailList(&f->head, &h->Links);
}

int datagram_compare(UxGenericTable *, const void *first, const void *second) {
    const Dialogue *a = *static_cast<Dialogue *const *>(first);
    const Dialogue *b = *static_cast<Dialogue *const *>(second);
    int c = comm_compare_datagram_keys(&a->Peer, a->DatagramKey, &b->Peer, b->DatagramKey);
    return c < 0 ? UX_GENERIC_LESS : c > 0 ? UX_GENERIC_GREATER : UX_GENERIC_EQUAL;
}

void *datagram_node_alloc(UxGenericTable *, uint32_t bytes) {
    return MscHeapAlloc(MSC_HERE, DatagramDialogues.heap, bytes);
}

void datagram_node_free(UxGenericTable *, void *node) {
    MscHeapFree(MSC_HERE, DatagramDialogues.heap, node);
}

inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The peer's version word: the major version is the signed high half, the minor the low byte.
void take_version(Association *a, uint32_t word, uint32_t length) {
    a->PeerMajor = uint32_t(int32_t(int16_t(word >> 16)));
    a->PeerMinor = word & 0xFF;
    if (length > 40)
        a->PeerMajor = 2;
}

void log_detail(uint32_t status, uint32_t event_id, int line) {
    if (WinsCnf.LogDetailedEvents)
        EvtLog(status, EVT_TYPE_ERROR, event_id, __FILE_NAME__, line, nullptr);
}

} // namespace

uint32_t comm_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- Objects and handles ------------------------------------------------------------------------

void assoc_init_lists(void) {
    if (ListsReady)
        return;
    init_free_list(&Associations, sizeof(Association));
    init_free_list(&Dialogues, sizeof(Dialogue));
    init_free_list(&DatagramDialogues, sizeof(Dialogue));
    UxInitListHead(&Responders);
    UxInitGenericTable(&DatagramTable, datagram_compare, datagram_node_alloc, datagram_node_free,
                       nullptr);
    ListsReady = true;
}

Association *assoc_alloc_association(void) {
    auto *a = reinterpret_cast<Association *>(alloc_object(&Associations));
    a->Socket = -1;
    {
        UxLockHolder hold(&Associations.lock);
        if (++ContextCounter == 0)
            ++ContextCounter;
        a->OwnContext = ContextCounter;
    }
    return a;
}

Dialogue *assoc_alloc_dialogue(void) {
    return reinterpret_cast<Dialogue *>(alloc_object(&Dialogues));
}

void assoc_free_association(Association *a) {
    free_object(&Associations, &a->Head);
}

void assoc_free_dialogue(Dialogue *d) {
    free_object(d->Type == COMM_TYPE_DATAGRAM && d->Role == COMM_ROLE_RESPONDER ? &DatagramDialogues
                                                                                : &Dialogues,
                &d->Head);
}

uint32_t assoc_lock_count(int dialogues) {
    FreeList *f = dialogues ? &Dialogues : &Associations;
    UxLockHolder hold(&f->lock);
    return f->locks;
}

DialogueHandle assoc_handle_of(const Association *a) {
    return DialogueHandle{a->Head.Id, const_cast<Association *>(a)};
}

DialogueHandle assoc_handle_of(const Dialogue *d) {
    return DialogueHandle{d->Head.Id, const_cast<Dialogue *>(d)};
}

bool comm_lock_handle(const DialogueHandle *h) {
    if (!h || !h->Object)
        return false;
    auto *head = static_cast<CommObjectHead *>(h->Object);
    UxEnterCriticalSection(&head->Lock);
    if (head->Id != h->Id) {
        UxLeaveCriticalSection(&head->Lock);
        return false;
    }
    return true;
}

uint32_t comm_unlock_handle(const DialogueHandle *h) {
    UxLeaveCriticalSection(&static_cast<CommObjectHead *>(h->Object)->Lock);
    return 0;
}

// ---- Responder list -----------------------------------------------------------------------------

Association *assoc_create_for_socket(int socket) {
    Association *a = assoc_alloc_association();
    a->Socket = socket;
    assoc_insert_responder(a);
    return a;
}

Association *assoc_find_by_socket(int socket) {
    for (UxListEntry *e = Responders.Flink; e != &Responders; e = e->Flink) {
        auto *a = reinterpret_cast<Association *>(e);
        if (a->Socket == socket)
            return a;
    }
    return nullptr;
}

void assoc_insert_responder(Association *a) {
    UxRemoveEntryList(&a->Head.Links);
    UxInsertHeadList(&Responders, &a->Head.Links);
}

void assoc_unlink(Association *a) {
    UxRemoveEntryList(&a->Head.Links);
    UxInitListHead(&a->Head.Links);
}

void assoc_unlink_and_free(Association *a) {
    assoc_unlink(a);
    assoc_free_association(a);
}

// ---- Datagram dialogue table --------------------------------------------------------------------

int comm_compare_datagram_keys(const PeerAddress *pa, uint32_t ka, const PeerAddress *pb,
                               uint32_t kb) {
    int c = memcmp(pa, pb, sizeof(PeerAddress));
    if (c != 0)
        return c;
    int64_t d = int64_t(int32_t(ka)) - int32_t(kb);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

Dialogue *assoc_insert_datagram_dialogue(const PeerAddress *peer, uint32_t key, int *is_new) {
    auto *d = reinterpret_cast<Dialogue *>(alloc_object(&DatagramDialogues));
    d->Type = COMM_TYPE_DATAGRAM;
    d->Role = COMM_ROLE_RESPONDER;
    d->Peer = *peer;
    d->DatagramKey = key;
    Dialogue *found = nullptr;
    int fresh = 0;
    {
        UxLockHolder hold(&DatagramTableLock);
        void *e = UxInsertGenericTable(&DatagramTable, &d, sizeof(d), &fresh);
        if (e)
            found = *static_cast<Dialogue **>(e);
        if (e && fresh)
            DatagramEntries++;
    }
    if (found != d)
        free_object(&DatagramDialogues, &d->Head);
    *is_new = fresh;
    return found;
}

void assoc_remove_datagram_dialogue(Dialogue *d) {
    int removed;
    {
        UxLockHolder hold(&DatagramTableLock);
        removed = UxDeleteGenericTable(&DatagramTable, &d);
        if (removed)
            DatagramEntries--;
    }
    if (removed)
        free_object(&DatagramDialogues, &d->Head);
}

uint32_t assoc_datagram_count(void) {
    UxLockHolder hold(&DatagramTableLock);
    return DatagramEntries;
}

// ---- Messages -----------------------------------------------------------------------------------

void assoc_format_header(uint8_t *b, uint32_t context, uint32_t type) {
    memset(b, 0, COMM_ASSOC_HEADER);
    b[2] = COMM_MARKER;
    put_be32(b + 4, context);
    put_be32(b + 8, type);
}

void assoc_format_start_request(const Association *a, uint8_t *b) {
    memset(b, 0, COMM_START_REQUEST_SIZE);
    assoc_format_header(b, 0, COMM_MSG_START);
    put_be32(b + 12, a->OwnContext);
    put_be32(b + 16, COMM_VERSION);
    put_be32(b + 20, a->Type);
}

void assoc_format_start_response(const Association *a, uint8_t *b) {
    memset(b, 0, COMM_START_RESPONSE_SIZE);
    assoc_format_header(b, a->PeerContext, COMM_MSG_START_RESPONSE);
    put_be32(b + 12, a->OwnContext);
    put_be32(b + 16, COMM_VERSION);
}

void assoc_format_stop(const Association *a, uint8_t *b, uint32_t reason) {
    memset(b, 0, COMM_STOP_SIZE);
    assoc_format_header(b, a->PeerContext, COMM_MSG_STOP);
    put_be32(b + 12, reason);
}

// ---- Initiator side -----------------------------------------------------------------------------

Association *assoc_start(const DialogueHandle *dialogue, const WinsAddress *peer, uint32_t type) {
    int s = -1;
    Association *a = nullptr;
    uint8_t *reply = nullptr;
    ExcEnter {
        comm_open_connection(peer, &s);
        if (s < 0)
            ExcRaise(WINS_EXC_COMM_FAIL);
        a = assoc_alloc_association();
        a->Socket = s;
        a->Type = type;
        a->Dialogue = *dialogue;
        a->Peer.Family = 2;
        a->Peer.IpAddress = peer->IpAddress;
        uint8_t out[MSGBUF_SEND_ROOM + COMM_START_REQUEST_SIZE];
        assoc_format_start_request(a, out + MSGBUF_SEND_ROOM);
        comm_send_framed(s, out + MSGBUF_SEND_ROOM, COMM_START_REQUEST_SIZE);
        static_cast<Dialogue *>(dialogue->Object)->Association = assoc_handle_of(a);

        uint32_t length = 0;
        if (comm_read_message(s, 1, &reply, &length) != 0 || length == 0)
            ExcRaise(WINS_EXC_COMM_FAIL);
        // A reply must be an association message for this association's context.
        uint32_t t = length >= COMM_ASSOC_HEADER ? comm_be32(reply + 8) : ~0u;
        bool mine = length >= COMM_ASSOC_HEADER && (reply[2] & COMM_MARKER) == COMM_MARKER &&
                    comm_be32(reply + 4) == a->OwnContext;
        if (mine && t == COMM_MSG_START_RESPONSE && length >= 20) {
            a->PeerContext = comm_be32(reply + 12);
            a->State = COMM_STATE_ACTIVE;
            a->PeerMajor = length > 40 ? 2 : 1;
            a->PeerMinor = 1;
        }
        comm_free_message(reply);
        reply = nullptr;
        if (a->State != COMM_STATE_ACTIVE)
            ExcRaise(WINS_EXC_COMM_FAIL);
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        comm_free_message(reply);
        if (s >= 0) {
            close(s);
            comm_drop_connection_count();
        }
        if (a)
            assoc_free_association(a);
        ExcRaise(code);
    }
    return a;
}

void comm_stop_initiated_association(const DialogueHandle *h) {
    if (!comm_lock_handle(h))
        return;
    auto *a = static_cast<Association *>(h->Object);
    ExcEnter {
        uint8_t out[MSGBUF_SEND_ROOM + COMM_STOP_SIZE];
        assoc_format_stop(a, out + MSGBUF_SEND_ROOM, COMM_STOP_INITIATOR);
        comm_send_framed(a->Socket, out + MSGBUF_SEND_ROOM, COMM_STOP_SIZE);
    }
    ExcLeave {}
    int s = a->Socket;
    assoc_unlink(a);
    assoc_free_association(a);
    comm_unlock_handle(h);
    close(s);
    comm_drop_connection_count();
}

// ---- Responder side -----------------------------------------------------------------------------

void comm_close_connection(int socket, Association *a) {
    assoc_release_for_socket(socket, a);
    close(socket);
    comm_drop_connection_count();
}

void comm_process_association_message(int socket, Association *a, uint8_t *m, uint32_t length,
                                      int *closed) {
    *closed = 0;
    if (!a) {
        comm_free_message(m);
        log_detail(WINS_EXC_FAILURE, 0xC0011065u, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    auto close_it = [&] {
        comm_close_connection(socket, a);
        *closed = 1;
    };
    if (length < COMM_ASSOC_HEADER) {
        comm_free_message(m);
        close_it();
        return;
    }
    uint32_t c = comm_be32(m + 4), t = comm_be32(m + 8);
    if (c == 0 && t == COMM_MSG_START) {
        // A second start on an active association is refused as an unsupported version is.
        bool again = a->State == COMM_STATE_ACTIVE;
        if (length < 24) {
            comm_free_message(m);
            close_it();
            return;
        }
        uint32_t context = comm_be32(m + 12), version = comm_be32(m + 16);
        uint32_t type = comm_be32(m + 20);
        comm_free_message(m);
        if (!again) {
            a->PeerContext = context;
            a->Type = type;
            take_version(a, version, length);
        }
        if (again || (a->PeerMajor != 1 && a->PeerMajor != 2)) {
            int32_t major = again ? int32_t(int16_t(version >> 16)) : int32_t(a->PeerMajor);
            close_it();
            EvtLogDetail(0, 0x80011028u, nullptr, __LINE__, "d", uint32_t(major));
            return;
        }
        uint8_t out[MSGBUF_SEND_ROOM + COMM_START_RESPONSE_SIZE];
        assoc_format_start_response(a, out + MSGBUF_SEND_ROOM);
        comm_send_framed(socket, out + MSGBUF_SEND_ROOM, COMM_START_RESPONSE_SIZE);
        Dialogue *d = assoc_alloc_dialogue();
        d->Association = assoc_handle_of(a);
        d->Role = COMM_ROLE_RESPONDER;
        d->Type = a->Type;
        d->Peer = a->Peer;
        a->Dialogue = assoc_handle_of(d);
        a->State = COMM_STATE_ACTIVE;
        return;
    }
    if (a->State != COMM_STATE_ACTIVE || c != a->OwnContext) {
        comm_free_message(m);
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, 0xC0011060u, MSC_HERE, nullptr);
        close_it();
        ExcRaise(COMM_EXC_NOT_STARTED);
    }
    // Each kind needs its fixed part; nothing is read past the body.
    if ((t == COMM_MSG_STOP || t == COMM_MSG_DATA) && length < 16) {
        comm_free_message(m);
        close_it();
        return;
    }
    if (t == COMM_MSG_STOP) {
        comm_free_message(m);
        close_it();
        return;
    }
    comm_dispatch(m, length, a->Type, &a->Peer, a);
}

void assoc_release_for_socket(int socket, Association *a) {
    if (!a)
        a = assoc_find_by_socket(socket);
    if (!a)
        ExcRaise(WINS_EXC_FAILURE);
    if (a->State != COMM_STATE_ACTIVE) {
        assoc_unlink_and_free(a);
        return;
    }
    DialogueHandle dh = a->Dialogue;
    if (comm_lock_handle(&dh)) {
        auto *d = static_cast<Dialogue *>(dh.Object);
        assoc_unlink_and_free(a);
        assoc_free_dialogue(d);
        comm_unlock_handle(&dh);
    } else {
        assoc_unlink_and_free(a);
    }
}
