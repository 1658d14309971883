// Bindings: string-binding round trips, failures that leave nothing behind, copies sharing the
// group, listening bindings and their list, the signature and kind checks, and NetpBindRpc.
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"

namespace {

// Converts through the public call, so the handle passes the same signature check as in a real
// client. EXPECT is used because ASSERT cannot return from a function with a result. If the
// conversion fails, s may stay null and the text becomes "(null)", so the caller's comparison
// fails readably instead of crashing. The characters are copied into out before RpcStringFree
// releases them.
std::string to_string(RPC_BINDING_HANDLE b) {
    char *s = nullptr;
    EXPECT_EQ(RpcBindingToStringBinding(b, &s), 0);
    std::string out = s ? s : "(null)";
    RpcStringFree(&s);
    return out;
}

TEST(BindingString, RoundTrips) {
    // Each text must already be in the form the formatter writes, since the output is compared
    // with the input itself: upper-case UUID digits, no options. Backslashes are doubled twice,
    // once by C++ and once by the string binding. "\\\\\\\\srv" in the source is four backslashes
    // in the text and stands for the network address \\srv.
    const char *texts[] = {
        "ncacn_ip_tcp:127.0.0.1[1025]",
        "ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]",
        "ncacn_np:[\\\\PIPE\\\\lsarpc]",
        "ncacn_np:\\\\\\\\srv",
        "12345678-9ABC-DEF0-1234-56789ABCDEF0@ncacn_ip_tcp:10.1.2.3[135]",
    };
    for (const char *t : texts) {
        RPC_BINDING_HANDLE b = nullptr;
        // ASSERT, not EXPECT: the next line reads through b, which a failed parse leaves null.
        ASSERT_EQ(RpcBindingFromStringBinding(t, &b), 0) << t;
        EXPECT_EQ(b->kind, (uint32_t)RPC_BINDING_CLIENT);
        EXPECT_EQ(to_string(b), t);
        EXPECT_EQ(RpcBindingFree(&b), 0);
        EXPECT_EQ(b, nullptr);
    }
}

TEST(BindingString, ObjectSetAndOptionsIgnored) {
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1025,opt]", &b), 0);
    // The option after the comma is accepted but not kept, so here the text that comes back is
    // shorter than the one that went in.
    EXPECT_EQ(to_string(b), "ncacn_ip_tcp:127.0.0.1[1025]");
    EXPECT_EQ(b->ep_unresolved, 0u);
    UUID u;
    ASSERT_EQ(UuidFromString("12345678-9abc-def0-1234-56789abcdef0", &u), 0);
    EXPECT_EQ(RpcBindingSetObject(b, &u), 0);
    // The UUID was parsed from lower-case digits and is written back in upper case, placed before
    // the protocol sequence with an @.
    EXPECT_EQ(to_string(b), "12345678-9ABC-DEF0-1234-56789ABCDEF0@ncacn_ip_tcp:127.0.0.1[1025]");
    UUID got;
    EXPECT_EQ(RpcBindingInqObject(b, &got), 0);
    EXPECT_EQ(memcmp(&got, &u, sizeof u), 0);
    // A null UUID takes the object away again, so the prefix with the @ disappears from the text.
    EXPECT_EQ(RpcBindingSetObject(b, nullptr), 0);
    EXPECT_EQ(to_string(b), "ncacn_ip_tcp:127.0.0.1[1025]");
    RpcBindingFree(&b);
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1", &b), 0);
    EXPECT_EQ(b->ep_unresolved, 1u); // no endpoint: the endpoint mapper is asked first
    // Nothing in this test sets the timeout, so 5 is the value a new binding starts with.
    EXPECT_EQ(b->com_timeout, 5u);
    RpcBindingFree(&b);
}

struct FailCase {
    const char *text;
    RPC_STATUS status;
};

const FailCase kFail[] = {
    {"1234@ncacn_ip_tcp:127.0.0.1[1]", RPC_S_INVALID_STRING_UUID},
    {"ncadg_ip_udp:127.0.0.1[1]", RPC_S_PROTSEQ_NOT_SUPPORTED},
    {"ncacn_spx:x[1]", RPC_S_PROTSEQ_NOT_SUPPORTED},
    {":x[1]", RPC_S_INVALID_RPC_PROTSEQ},
    {"ncacn_ip_tcp", RPC_S_INVALID_STRING_BINDING},
    {"ncacn_ip_tcp:1.2.3.256[1]", RPC_S_SERVER_UNAVAILABLE},
    {"ncacn_ip_tcp:1.2.3.4[x]", RPC_S_INVALID_ENDPOINT_FORMAT},
    {"ncacn_np:srv[\\\\pipe\\\\x]", RPC_S_INVALID_NET_ADDR},
    {"ncacn_np:a[b", RPC_S_INVALID_ENDPOINT_FORMAT},
};

TEST(BindingString, FailuresLeaveNothing) {
    for (const FailCase &c : kFail) {
        // The handle starts as a non-null value, so finding null afterwards proves that the
        // failing call wrote it. Starting from nullptr would prove nothing.
        RPC_BINDING_HANDLE b = reinterpret_cast<RPC_BINDING_HANDLE>(1);
        EXPECT_EQ(RpcBindingFromStringBinding(c.text, &b), c.status) << c.text;
        EXPECT_EQ(b, nullptr) << c.text;
    }
    // (LeakSanitizer reports anything the failures left allocated.)
}

TEST(BindingChecks, SignatureAndKind) {
    RPC_BINDING_HANDLE none = nullptr;
    char *s = nullptr;
    // Two different nulls are covered: a valid pointer to a null handle here, and a null pointer
    // to the handle on the next line. Both must be answered with a status and not dereferenced.
    EXPECT_EQ(RpcBindingFree(&none), RPC_S_INVALID_BINDING);
    EXPECT_EQ(RpcBindingFree(nullptr), RPC_S_INVALID_BINDING);
    EXPECT_EQ(RpcBindingToStringBinding(nullptr, &s), RPC_S_INVALID_BINDING);
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), 0);
    // The record stays allocated and whole apart from this one word, so the refusals below come
    // from the signature alone.
    b->signature = 0x42696e65;
    EXPECT_EQ(RpcBindingToStringBinding(b, &s), RPC_S_INVALID_BINDING);
    EXPECT_EQ(RpcBindingReset(b), RPC_S_INVALID_BINDING);
    RPC_BINDING_HANDLE copy = nullptr;
    EXPECT_EQ(RpcBindingCopy(b, &copy), RPC_S_INVALID_BINDING);
    EXPECT_EQ(RpcBindingFree(&b), RPC_S_INVALID_BINDING);
    // A refused free must leave the caller's pointer as it was. The test relies on that: it
    // restores the signature through b and frees the record properly, which a cleared pointer
    // would make impossible.
    EXPECT_NE(b, nullptr);
    b->signature = RPC_BINDING_SIGNATURE;
    RpcBindingFree(&b);

    // The fields are the kind, the protocol sequence, one left null here, the network address and
    // the endpoint. The record is only allocated; no bind follows, so there is no socket to close
    // before it is freed.
    RpcBindingAllocInfo info = {RPC_BINDING_LISTEN, "ncacn_ip_tcp", nullptr, nullptr, "1"};
    RpcBindingRecord *l = nullptr;
    ASSERT_EQ(rpc__binding_alloc(&info, &l, nullptr), 0);
    // A client binding keeps its RpcAssocGroup in proto_object, while a listening one keeps this
    // marker there. Code has to look at the kind before casting the field, which is why copy and
    // reset refuse this record below.
    EXPECT_EQ(l->proto_object, RPC_LISTEN_MARKER);
    EXPECT_EQ(RpcBindingCopy(l, &copy), RPC_S_WRONG_KIND_OF_BINDING);
    EXPECT_EQ(RpcBindingReset(l), RPC_S_WRONG_KIND_OF_BINDING);
    // The call reports success although it changes nothing on a listening binding; the flag on the
    // next line shows that.
    EXPECT_EQ(RpcBindingFreeLater(l), 0);
    EXPECT_EQ(l->free_later, 0u); // never for listening bindings
    // The internal free is needed here, because RpcBindingFree on a listening binding only clears
    // the caller's pointer.
    rpc__binding_free(l);
}

TEST(BindingCopy, SharesTheGroupAndOutlivesTheOriginal) {
    // Something listening, so the copy can show it still reaches the address.
    RpcBindingAllocInfo li = {RPC_BINDING_LISTEN, "ncacn_ip_tcp", nullptr, "127.0.0.1", nullptr};
    RpcBindingRecord *l = nullptr;
    ASSERT_EQ(rpc__binding_alloc(&li, &l, nullptr), 0);
    // The endpoint was left null, so the system picks a free port. The 4 is the maximum number of
    // calls and the 0 says that the endpoint is not marked dynamic.
    ASSERT_EQ(rpc__binding_bind(l, nullptr, 4, 0), 0);
    char *ls = nullptr;
    // The text is taken after the bind because the port is not known earlier. The client binding
    // below is parsed from it and so points at this listener.
    ASSERT_EQ(rpc__binding_to_string_binding(l, &ls), 0);

    RPC_BINDING_HANDLE b = nullptr, c = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding(ls, &b), 0);
    RpcStringFree(&ls);
    ASSERT_EQ(RpcBindingCopy(b, &c), 0);
    // The cast holds because b is a client binding. The raw pointer stays usable after b is freed,
    // since the copy still has a reference to the group.
    auto *g = static_cast<RpcAssocGroup *>(b->proto_object);
    EXPECT_EQ(c->proto_object, g);
    EXPECT_EQ(g->refcount, 2u);
    // The copy's inline address is its own.
    auto *cb = reinterpret_cast<char *>(c);
    // The address lies inside the record's own block of size bytes. A plain byte copy would leave
    // c->xaddr pointing into b, and it would dangle as soon as b is freed.
    EXPECT_TRUE(static_cast<char *>(c->xaddr) > cb && static_cast<char *>(c->xaddr) < cb + c->size);
    std::string text = to_string(b);
    ASSERT_EQ(RpcBindingFree(&b), 0);
    EXPECT_EQ(g->refcount, 1u);
    EXPECT_EQ(to_string(c), text);
    intptr_t fd = -1;
    // Opening a connection through the copy after the original is gone shows that both its
    // transport and its address survived.
    EXPECT_EQ(c->xport->open(&fd, rpc__binding_inq_xport_address(c)), 0);
    c->xport->close(fd);
    EXPECT_EQ(RpcBindingFree(&c), 0);

    // An unshared copy gets a group of its own; a named-pipe address is duplicated.
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]", &b), 0);
    // The last argument chooses sharing: 0 asks for a separate group, whereas RpcBindingCopy above
    // made both handles refer to one group.
    ASSERT_EQ(rpc__binding_copy(b, &c, 0), 0);
    EXPECT_NE(c->proto_object, b->proto_object);
    EXPECT_NE(c->xaddr, b->xaddr);
    RpcBindingFree(&b);
    // b has been freed by now, so reading the pipe address through c would fail if the two records
    // still shared that memory.
    EXPECT_EQ(to_string(c), "ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]");
    RpcBindingFree(&c);
    l->xport->unbind(l->listen_fd);
    rpc__binding_free(l);
}

// A listening TCP binding on 127.0.0.1: at the given port, or a port of the system's choice.
RpcBindingRecord *listening(const char *port, RPC_STATUS *status) {
    // A null port asks the system for a free one. The record is returned whether or not the bind
    // worked, with the outcome in *status, so tests can look at a refused binding; the caller has
    // to release it in both cases.
    RpcBindingAllocInfo info = {RPC_BINDING_LISTEN, "ncacn_ip_tcp", nullptr, "127.0.0.1", port};
    RpcBindingRecord *b = nullptr;
    EXPECT_EQ(rpc__binding_alloc(&info, &b, nullptr), 0);
    *status = rpc__binding_bind(b, nullptr, 10, 0);
    return b;
}

std::string port_of(RpcBindingRecord *b) {
    // For TCP the address bytes hold the port at offsets 2 and 3, high byte first. Port 1025 is
    // stored as 4, 1 and comes back as 4 << 8 | 1 = 1025. Reading single bytes makes the result
    // independent of the host's byte order.
    const unsigned char *a = static_cast<const unsigned char *>(b->xaddr);
    return std::to_string(a[2] << 8 | a[3]);
}

TEST(BindingListen, ListAndFree) {
    RPC_STATUS st;
    RpcBindingRecord *a = listening(nullptr, &st);
    ASSERT_EQ(st, 0);
    // Binding does not put the record on the list; this call does. The count of 1 below also
    // relies on the list being empty when the test starts.
    rpc__binding_add(a);
    std::string port = port_of(a);
    // Port 0 here would mean that the bind had not written the system's choice back into the
    // address.
    ASSERT_NE(port, "0");
    EXPECT_EQ(rpc__binding_count(), 1);
    EXPECT_EQ(rpc__binding_lookup("ncacn_ip_tcp", a->xaddr), a);
    // The address alone is not enough for a match: the protocol sequence has to agree too.
    EXPECT_EQ(rpc__binding_lookup("ncacn_np", a->xaddr), nullptr);

    // Same protocol sequence and address while the first still listens: refused.
    RpcBindingRecord *dup = listening(port.c_str(), &st);
    EXPECT_EQ(st, RPC_S_DUPLICATE_ENDPOINT);
    EXPECT_EQ(dup->listen_fd, -1);
    rpc__binding_free(dup);
    // Another port is kept beside it.
    RpcBindingRecord *other = listening(nullptr, &st);
    ASSERT_EQ(st, 0);
    rpc__binding_add(other);
    EXPECT_EQ(rpc__binding_count(), 2);

    // Freeing a listening binding keeps it listening; the caller's pointer is cleared.
    RPC_BINDING_HANDLE h = a;
    EXPECT_EQ(RpcBindingFree(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(rpc__binding_count(), 2);
    RPC_BINDING_HANDLE client = nullptr;
    ASSERT_EQ(
        RpcBindingFromStringBinding(("ncacn_ip_tcp:127.0.0.1[" + port + "]").c_str(), &client), 0);
    intptr_t fd = -1;
    EXPECT_EQ(client->xport->open(&fd, client->xaddr), 0);
    client->xport->close(fd);
    RpcBindingFree(&client);

    // The vector holds the listening bindings themselves; freeing it leaves them.
    RPC_BINDING_VECTOR *v = nullptr;
    ASSERT_EQ(rpc__binding_enum(&v), 0);
    ASSERT_EQ(v->count, 2u);
    // The entries come in the order in which they were added and are the listed records, not
    // copies. Freeing the vector therefore must not destroy them.
    EXPECT_EQ(v->binding[0], a);
    EXPECT_EQ(v->binding[1], other);
    EXPECT_EQ(RpcBindingVectorFree(&v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(rpc__binding_count(), 2);
    // v is already null after the first free, and a second free still reports success.
    EXPECT_EQ(RpcBindingVectorFree(&v), 0);

    // An endpoint that stopped listening is replaced by a new binding on its address.
    a->xport->unbind(a->listen_fd);
    // The descriptor was passed to unbind by value, so it has to be set to -1 by hand. That value
    // marks the endpoint as stopped; with the old number left in place the next bind would be
    // refused as a duplicate.
    a->listen_fd = -1;
    // Binding to the same address drops the stopped record from the list, so a must not be used
    // from here on.
    RpcBindingRecord *again = listening(port.c_str(), &st);
    EXPECT_EQ(st, 0);
    // Only other is counted: a was dropped by the bind, and the new binding is added on the next
    // line.
    EXPECT_EQ(rpc__binding_count(), 1); // the stopped one is gone
    rpc__binding_add(again);

    // Listening starts every endpoint; shutting down closes each one.
    EXPECT_EQ(rpc__binding_listen(), RPC_S_OK);
    EXPECT_EQ(rpc__binding_shutdown(), RPC_S_OK);
    // Shutdown closes the sockets but leaves the records allocated, so the local pointers are
    // still good and each record is freed here.
    for (RpcBindingRecord *b : {other, again}) {
        EXPECT_EQ(b->listen_fd, -1);
        rpc__binding_free(b);
    }
    EXPECT_EQ(rpc__binding_count(), 0);
    EXPECT_EQ(rpc__binding_enum(&v), RPC_S_NO_BINDINGS);
}

TEST(BindingListen, DynamicEndpointReportsItsPort) {
    RpcBindingAllocInfo info = {RPC_BINDING_LISTEN, "ncacn_ip_tcp", nullptr, nullptr, nullptr};
    RpcBindingRecord *b = nullptr;
    ASSERT_EQ(rpc__binding_alloc(&info, &b, nullptr), 0);
    // The 3 and the 1 arrive in max_calls and dynamic, as the checks below show.
    ASSERT_EQ(rpc__binding_bind(b, nullptr, 3, 1), 0);
    EXPECT_EQ(b->dynamic, 1u);
    EXPECT_EQ(b->max_calls, 3u);
    EXPECT_NE(b->listen_fd, -1);
    // With no address given, nothing stands between the colon and the bracket; only the port
    // chosen by the system is printed.
    EXPECT_EQ(to_string(b), "ncacn_ip_tcp:[" + port_of(b) + "]"); // bound to any address
    EXPECT_NE(port_of(b), "0");
    b->xport->unbind(b->listen_fd);
    rpc__binding_free(b);
}

TEST(BindingReset, RefusedWhileTheGroupHasAnAssociation) {
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), 0);
    EXPECT_EQ(RpcBindingReset(b), 0);
    // The binding was made with endpoint 1. Reset forgets it, so the next call has to resolve an
    // endpoint again.
    EXPECT_EQ(b->ep_unresolved, 1u);
    auto *g = static_cast<RpcAssocGroup *>(b->proto_object);
    RpcAssociation *a = rpc__ncacn_new_assoc();
    // The association is linked by hand in both directions, the group's list and its own group
    // pointer, so no connection is needed to make the group look busy.
    rpc::list_append(&g->assocs, a);
    a->group = g;
    EXPECT_EQ(RpcBindingReset(b), RPC_S_INVALID_BINDING);
    RpcBindingFree(&b); // ends the group and its association
}

TEST(BindingEntryName, SetAndInquire) {
    RPC_BINDING_HANDLE b = nullptr;
    // The shortest binding that parses: a protocol sequence with neither a server nor an endpoint.
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:", &b), 0);
    char *name = nullptr;
    EXPECT_EQ(rpc__binding_inq_entry_name(b, 3, &name), RPC_S_NO_ENTRY_NAME);
    EXPECT_EQ(rpc__binding_set_entry_name(b, 3, "/.:/entry"), 0);
    // The copy is made after the name was set. Because b is freed before c is asked, a name shared
    // between the two would show up as a use after free.
    RPC_BINDING_HANDLE c = nullptr;
    ASSERT_EQ(RpcBindingCopy(b, &c), 0);
    EXPECT_EQ(rpc__binding_inq_entry_name(b, 3, &name), 0);
    EXPECT_STREQ(name, "/.:/entry");
    // The inquiry hands out a string that the caller owns, so each successful one is paired with a
    // free.
    RpcStringFree(&name);
    RpcBindingFree(&b);
    EXPECT_EQ(rpc__binding_inq_entry_name(c, 3, &name), 0); // the copy has its own
    RpcStringFree(&name);
    RpcBindingFree(&c);
}

TEST(NetpBind, ServerNameAndPipe) {
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(NetpBindRpc("\\\\TESTSRV", "srvsvc", nullptr, &b), 0u);
    EXPECT_EQ(to_string(b), "ncacn_np:\\\\\\\\TESTSRV[\\\\PIPE\\\\srvsvc]");
    // The handle is passed by value here, so b keeps its old value afterwards and must not be used
    // until the next bind overwrites it.
    EXPECT_EQ(NetpUnbindRpc(b), 0);
    ASSERT_EQ(NetpBindRpc(nullptr, "lsarpc", nullptr, &b), 0u); // the local server
    EXPECT_EQ(to_string(b), "ncacn_np:[\\\\PIPE\\\\lsarpc]");
    NetpUnbindRpc(b);
    // In turn: no leading backslashes, a character not allowed in a name, nothing after the
    // backslashes, and a second path component.
    for (const char *bad : {"TESTSRV", "\\\\bad*name", "\\\\", "\\\\a\\b"}) {
        EXPECT_EQ(NetpBindRpc(bad, "srvsvc", nullptr, &b), 0xC0000122u) << bad;
        // On the first pass b still holds the value of the binding just freed, so null shows that
        // the refused call cleared it.
        EXPECT_EQ(b, nullptr);
    }
    // Options that break the string binding: any other failure.
    EXPECT_EQ(NetpBindRpc("\\\\TESTSRV", "srvsvc", "a]b", &b), 0xC0000017u);
    EXPECT_EQ(NetpInitRpcBindCache(), 1);
    EXPECT_EQ(NetpCloseRpcBindCache(), 1);
}

} // namespace
