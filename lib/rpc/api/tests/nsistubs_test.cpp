// The name-service client stubs against the in-memory name server's stubs, through the
// loopback: the three descriptions and records, every stub reaching its own operation with its
// parameters and results, the lookup request's wire form (syntax, null entry name, interface
// pair, null object), the empty request and 6-byte reply of nsi_mgmt_inq_exp_age, null contexts
// refused before anything is sent, and hostile replies refused by the engine.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

#include "core/alloc.h"
#include "nsiloop.h"
#include "rpc/rpcnsi.h"

using namespace nsiloop;

namespace {

// The version is packed into one 32-bit number, major in the low half and minor in the high half:
// 0x00010002 is version 2.1, which IfA spells out as 2, 1.
const NSI_INTERFACE_ID_T PairA = {
    {{0x11111111, 0x2222, 0x3333, 0x44, 0x55, {1, 2, 3, 4, 5, 6}}, 0x00010002},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2}};
// The same interface in the form the management calls use, so that an id returned by the server
// can be compared byte for byte.
const RpcSyntaxId IfA = {PairA.interface.id, 2, 1};
const UUID Obj = {0xabcdef01, 1, 2, 3, 4, {5, 6, 7, 8, 9, 10}};

// The stubs take mutable pointers even for input strings. This cast just satisfies the type; the
// literals themselves must not be written to.
char *s(const char *text) {
    return const_cast<char *>(text);
}

void free_vector(NSI_BINDING_VECTOR_T **v) {
    // A refused reply leaves a null vector, and the tests still call this afterwards.
    if (!*v)
        return;
    for (uint32_t i = 0; i < (*v)->count; i++) {
        // Strings, entry names and the vector are separate blocks from the stubs' allocator, so
        // they go before the vector that holds their pointers.
        lmfree((*v)->binding[i].string);
        lmfree((*v)->binding[i].entry_name);
    }
    lmfree(*v);
    *v = nullptr;
}

// Takes over a string returned by a stub: copies it, frees it and clears the pointer for the next
// call. A null result becomes a marker, so that it cannot pass for an empty string.
std::string take(char **text) {
    std::string r = *text ? *text : "<null>";
    lmfree(*text);
    *text = nullptr;
    return r;
}

// The last call the name server saw.
std::pair<char, uint32_t> last() {
    // No call yet gives a letter no interface uses, so a comparison fails cleanly instead of
    // reading an empty vector.
    if (nsifake::Calls.empty())
        return {'-', 0};
    return {nsifake::Calls.back().iface, nsifake::Calls.back().opnum};
}

// Checks the static side of the stubs before anything is sent: that each interface has its own
// identity, operation count and binding, and that its built description passes the verifier.
TEST(NsiStubs, DescriptionsAndRecords) {
    // One row for each of the three interfaces. Management and server share time_low, so the last
    // node byte is needed to tell them apart.
    struct {
        ndrstub::Stubs &stubs;
        const RpcInterfaceRecord *record, *handle;
        const NdrStubDescriptor &desc;
        RPC_BINDING_HANDLE *binding;
        uint32_t ops;
        uint32_t time_low;
        uint8_t last_node;
    } rows[] = {
        {nsi_c_stubs(), &NsiC___RpcClientInterface, NsiC_ClientIfHandle, NsiC_StubDesc(),
         &NsiClntBinding, 4, 0xd3fbb514, 0xc3},
        {nsi_m_stubs(), &NsiM___RpcClientInterface, NsiM_ClientIfHandle, NsiM_StubDesc(),
         &NsiMgmtBinding, 22, 0xd6d70ef0, 0xc4},
        {nsi_s_stubs(), &NsiS___RpcClientInterface, NsiS_ClientIfHandle, NsiS_StubDesc(),
         &NsiSvrBinding, 2, 0xd6d70ef0, 0xc3},
    };
    for (auto &r : rows) {
        // Adds the interface name to each failure inside the loop, since the checks are the same
        // for all rows.
        SCOPED_TRACE(r.record->name);
        EXPECT_EQ(r.handle, r.record);
        EXPECT_EQ(r.record->length, sizeof(RpcInterfaceRecord));
        EXPECT_EQ(r.record->interface_id.uuid.time_low, r.time_low);
        EXPECT_EQ(r.record->interface_id.uuid.node[5], r.last_node);
        EXPECT_EQ(r.record->interface_id.major, 1);
        EXPECT_EQ(r.record->interface_id.minor, 0);
        EXPECT_EQ(r.record->transfer_syntax.uuid.time_low, 0x8a885d04u);
        EXPECT_EQ(r.record->transfer_syntax.major, 2);
        EXPECT_EQ(r.record->endpoint_count, 0u);
        EXPECT_EQ(r.record->dispatch, nullptr);
        EXPECT_EQ(r.stubs.built().error, "");
        // The verifier returns a list of complaints, so an empty list means the generated
        // description is consistent.
        EXPECT_TRUE(ndrdesc::verify(r.stubs.built()).empty());
        EXPECT_EQ(r.stubs.count(), r.ops);
        // The stubs hold the address of the global binding, not its value. That is what lets
        // in_task put the loopback in place just before the calls.
        EXPECT_EQ(r.desc.implicit_handle, r.binding);
        // Results are allocated with lmcalloc, so whatever a stub returns must be released with
        // lmfree, as free_vector and take do.
        EXPECT_EQ(r.desc.alloc, lmcalloc);
        EXPECT_EQ(r.desc.free, lmfree);
        EXPECT_EQ(r.desc.check_bounds, 0);
        EXPECT_EQ(r.desc.version, 0x10001u);
    }
    EXPECT_EQ(NsiM___RpcClientInterface.interface_id.uuid.time_low,
              NsiS___RpcClientInterface.interface_id.uuid.time_low)
        << "management and server differ in the last byte only";

    // Operations whose parameters agree share one procedure entry; the others have their own.
    const std::vector<uint16_t> &m = nsi_m_stubs().built().op_offsets;
    // Operations 0, 6, 17 and 18 delete a group, delete a profile, delete an entry and create an
    // entry. Each takes a syntax, a name and a status, so one entry describes them all.
    EXPECT_EQ(m[0], m[6]);
    EXPECT_EQ(m[0], m[17]);
    EXPECT_EQ(m[0], m[18]);
    EXPECT_EQ(m[1], m[2]);
    // 5, 11 and 14 are the done calls of the group, profile and object inquiries, with a context
    // and a status each.
    EXPECT_EQ(m[5], m[11]);
    EXPECT_EQ(m[5], m[14]);
    // Sharing saves three entries for 0, 6, 17 and 18, one for 1 and 2, and two for 5, 11 and 14,
    // so 22 operations need 16.
    EXPECT_EQ(std::set<uint16_t>(m.begin(), m.end()).size(), 22u - 3 - 1 - 2);

    // The stubs that carry full pointers (and so make full-pointer tables).
    std::set<std::string> full;
    // Collected in a set by name, because an operation may have several parameters with full
    // pointers and must count once.
    for (ndrstub::Stubs *st : {&nsi_c_stubs(), &nsi_m_stubs(), &nsi_s_stubs()})
        for (const ndrstub::Operation &op : st->definition().ops)
            for (const ndrstub::Parameter &p : op.params)
                if (ndrdesc::has_full_pointers(p.type))
                    full.insert(op.name);
    EXPECT_EQ(full, (std::set<std::string>{"nsi_binding_lookup_begin", "nsi_profile_elt_add",
                                           "nsi_profile_elt_remove", "nsi_profile_elt_inq_begin",
                                           "nsi_profile_elt_inq_next", "nsi_entry_object_inq_next",
                                           "nsi_mgmt_binding_unexport", "nsi_mgmt_entry_inq_if_ids",
                                           "nsi_binding_export", "nsi_binding_unexport"}));
}

// Calls the 28 operations in an order where each finds the state it needs, and compares the
// interface letter and number recorded by the server. A stub wired to the wrong operation would
// show up here.
TEST(NsiStubs, EveryStubReachesItsOperation) {
    nsifake::reset();
    std::set<std::pair<char, uint32_t>> seen;
    in_task([&] {
        // 99 is no status that the test expects, so a stub that fails to store its status is
        // noticed.
        uint16_t st = 99;
        // To be called right after a stub: checks which operation arrived last and with what
        // status, records it for the final count, and resets the status for the next call.
        auto reached = [&](char iface, uint32_t opnum, uint16_t want) {
            EXPECT_EQ(last(), std::make_pair(iface, opnum));
            EXPECT_EQ(st, want) << iface << opnum;
            seen.insert({iface, opnum});
            st = 99;
        };
        NSI_INTERFACE_ID_T pair = PairA;
        UUID obj = Obj;
        char *strings[2] = {s("ncacn_ip_tcp:127.0.0.1[2001]"), s("ncacn_ip_tcp:127.0.0.1[2002]")};
        // Three 8-byte slots: the count with its padding, then the two string pointers. The union
        // with plain bytes is needed because the vector ends in a variable number of strings, and
        // alignas makes the cast valid.
        alignas(NSI_SERVER_BINDING_VECTOR_T) unsigned char vbuf[sizeof(uint64_t) * 3] = {};
        auto *bv = reinterpret_cast<NSI_SERVER_BINDING_VECTOR_T *>(vbuf);
        bv->count = 2;
        bv->string[0] = strings[0];
        bv->string[1] = strings[1];
        NSI_UUID_VECTOR_T objs = {1, {&obj}};
        // Calls without objects get a vector with a count of 0 and not a null pointer.
        NSI_UUID_VECTOR_T none = {0, {nullptr}};

        nsi_binding_export(3, s("/.:/svc"), &pair, bv, &objs, &st);
        reached('S', 0, 0);
        ASSERT_EQ(nsifake::Exports.size(), 1u);
        EXPECT_EQ(nsifake::Exports[0].bindings.size(), 2u);
        EXPECT_EQ(nsifake::Calls.back().value, 2u);

        // Lookup: one binding per reply, the same again after an expiration age of 0.
        NSI_NS_HANDLE_T ctx = nullptr;
        // A maximum of one binding a vector forces a separate reply for each of the two strings,
        // which makes the reader's position visible.
        nsi_binding_lookup_begin(3, s("/.:/svc"), &pair, nullptr, 1, 0, &ctx, &st);
        reached('C', 0, 0);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(nsifake::Calls.back().value, 1u);
        NSI_BINDING_VECTOR_T *v = nullptr;
        nsi_binding_lookup_next(ctx, &v, &st);
        reached('C', 2, 0);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->count, 1u);
        EXPECT_STREQ(v->binding[0].string, strings[0]);
        EXPECT_STREQ(v->binding[0].entry_name, "/.:/svc");
        EXPECT_EQ(v->binding[0].entry_name_syntax, 3u);
        // Freed and set to null, so that the check after the next call sees a pointer from that
        // reply.
        free_vector(&v);
        nsi_binding_lookup_next(ctx, &v, &st);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->binding[0].string, strings[1]);
        free_vector(&v);
        // Without this call the next lookup would be at the end, as both strings have been read.
        // An age of 0 makes the server start over with the first one.
        nsi_mgmt_handle_set_exp_age(ctx, 0, &st);
        reached('C', 3, 0);
        nsi_binding_lookup_next(ctx, &v, &st);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->binding[0].string, strings[0]) << "a fresh lookup";
        free_vector(&v);
        nsi_binding_lookup_done(&ctx, &st);
        reached('C', 1, 0);
        // The stub clears the caller's handle when the server ends the context, so it cannot be
        // used by accident afterwards.
        EXPECT_EQ(ctx, nullptr);

        // Entries and groups.
        nsi_mgmt_entry_create(3, s("/.:/grp"), &st);
        reached('M', 18, 0);
        // The status of a failed operation still arrives through the normal reply; nothing is
        // raised.
        nsi_mgmt_entry_create(3, s("/.:/grp"), &st);
        reached('M', 18, nsifake::NSI_ENTRY_ALREADY_EXISTS);
        nsi_group_mbr_add(3, s("/.:/grp"), 3, s("/.:/svc"), &st);
        reached('M', 1, 0);
        nsi_group_mbr_add(3, s("/.:/grp"), 3, s("/.:/other"), &st);
        NSI_NS_HANDLE_T inq = nullptr;
        nsi_group_mbr_inq_begin(3, s("/.:/grp"), 3, &inq, &st);
        reached('M', 3, 0);
        ASSERT_NE(inq, nullptr);
        char *member = nullptr;
        nsi_group_mbr_inq_next(inq, &member, &st);
        reached('M', 4, 0);
        EXPECT_EQ(take(&member), "/.:/svc");
        nsi_group_mbr_inq_next(inq, &member, &st);
        EXPECT_EQ(take(&member), "/.:/other");
        // The end of the list is reported by status, with a null string, and the context stays
        // open until the done call.
        nsi_group_mbr_inq_next(inq, &member, &st);
        reached('M', 4, nsifake::NSI_NO_MORE_MEMBERS);
        EXPECT_EQ(member, nullptr);
        nsi_group_mbr_inq_done(&inq, &st);
        reached('M', 5, 0);
        EXPECT_EQ(inq, nullptr);
        nsi_group_mbr_remove(3, s("/.:/grp"), 3, s("/.:/other"), &st);
        reached('M', 2, 0);
        // Removing the same member again proves that the first removal really took effect.
        nsi_group_mbr_remove(3, s("/.:/grp"), 3, s("/.:/other"), &st);
        reached('M', 2, nsifake::NSI_ENTRY_NOT_FOUND);
        // Deletes the group's members list. The entry of the same name, made earlier, is deleted
        // separately at the end of the test.
        nsi_group_delete(3, s("/.:/grp"), &st);
        reached('M', 0, 0);
        EXPECT_TRUE(nsifake::Groups.empty());

        // Profiles: the interface id travels both ways.
        RpcSyntaxId ifid = IfA;
        // Priority 7 and the annotation are compared again when the inquiry returns the element,
        // so both directions are covered.
        nsi_profile_elt_add(3, s("/.:/prof"), &ifid, 3, s("/.:/svc"), 7, s("the service"), &st);
        reached('M', 7, 0);
        EXPECT_EQ(nsifake::Calls.back().value, 7u);
        nsi_profile_elt_inq_begin(3, s("/.:/prof"), 0, nullptr, 1, 3, nullptr, &inq, &st);
        reached('M', 9, 0);
        RpcSyntaxId got = {};
        uint32_t priority = 0;
        char *annotation = nullptr;
        nsi_profile_elt_inq_next(inq, &got, &member, &priority, &annotation, &st);
        reached('M', 10, 0);
        // A full byte comparison of UUID and version, which would expose swapped version halves.
        EXPECT_EQ(memcmp(&got, &IfA, sizeof got), 0);
        EXPECT_EQ(take(&member), "/.:/svc");
        EXPECT_EQ(priority, 7u);
        EXPECT_EQ(take(&annotation), "the service");
        nsi_profile_elt_inq_done(&inq, &st);
        reached('M', 11, 0);
        nsi_profile_elt_remove(3, s("/.:/prof"), &ifid, 3, s("/.:/svc"), &st);
        reached('M', 8, 0);
        nsi_profile_delete(3, s("/.:/prof"), &st);
        reached('M', 6, 0);

        // Objects, names, interface ids, ages.
        nsi_entry_object_inq_begin(3, s("/.:/svc"), &inq, &st);
        reached('M', 12, 0);
        UUID o = {};
        nsi_entry_object_inq_next(inq, &o, &st);
        reached('M', 13, 0);
        EXPECT_EQ(memcmp(&o, &Obj, sizeof o), 0);
        // One object was exported, so the second call must report the end.
        nsi_entry_object_inq_next(inq, &o, &st);
        reached('M', 13, nsifake::NSI_NO_MORE_MEMBERS);
        nsi_entry_object_inq_done(&inq, &st);
        reached('M', 14, 0);
        char *expanded = nullptr;
        nsi_entry_expand_name(3, s("/.:/svc"), &expanded, &st);
        reached('M', 15, 0);
        EXPECT_EQ(take(&expanded), "/.../ozk.test/svc");
        NSI_IF_ID_VECTOR_T *ids = nullptr;
        nsi_mgmt_entry_inq_if_ids(3, s("/.:/svc"), &ids, &st);
        reached('M', 19, 0);
        ASSERT_NE(ids, nullptr);
        ASSERT_EQ(ids->count, 1u);
        ASSERT_NE(ids->if_id[0], nullptr);
        // The export sent the packed version of PairA; here it returns as two halves, and the
        // bytes agree with IfA.
        EXPECT_EQ(memcmp(ids->if_id[0], &IfA, sizeof IfA), 0);
        lmfree(ids->if_id[0]);
        lmfree(ids);
        uint32_t age = 0;
        nsi_mgmt_inq_exp_age(&age, &st);
        reached('M', 20, 0);
        EXPECT_EQ(age, 7200u);
        nsi_mgmt_inq_set_age(60, &st);
        reached('M', 21, 0);
        nsi_mgmt_inq_exp_age(&age, &st);
        EXPECT_EQ(age, 60u);

        // Unexports and the entry's end.
        nsi_mgmt_binding_unexport(3, s("/.:/svc"), &ifid, 1, &none, &st);
        reached('M', 16, 0);
        EXPECT_TRUE(nsifake::Exports.empty());
        // The management unexport has already removed the interface, so this reaches the right
        // operation with a failure status.
        nsi_binding_unexport(3, s("/.:/svc"), &pair, &none, &st);
        reached('S', 1, nsifake::NSI_INTERFACE_NOT_FOUND);
        // Exports again so that the server's own unexport can also be seen to succeed.
        nsi_binding_export(3, s("/.:/svc"), &pair, bv, &none, &st);
        nsi_binding_unexport(3, s("/.:/svc"), &pair, &none, &st);
        reached('S', 1, 0);
        EXPECT_TRUE(nsifake::Exports.empty());
        nsi_mgmt_entry_delete(3, s("/.:/grp"), &st);
        reached('M', 17, 0);
    });
    // 4 lookup, 22 management and 2 server operations. A set is counted, so calling one operation
    // twice cannot make up for one left out.
    EXPECT_EQ(seen.size(), 28u);
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

TEST(NsiStubs, LookupRequestWireForm) {
    nsifake::reset();
    in_task([] {
        NSI_INTERFACE_ID_T pair = PairA;
        NSI_NS_HANDLE_T ctx = nullptr;
        uint16_t st = 99;
        // No entry name: syntax 3 and a 0 referent id; a null object: another 0 referent id.
        nsi_binding_lookup_begin(3, nullptr, &pair, nullptr, 10, 0, &ctx, &st);
        EXPECT_EQ(st, 0);
        // Syntax 4, null name 4, pair 40, null object 4, maximum 4 and age 4 bytes: 60 in all.
        ASSERT_EQ(Request.size(), 4u + 4 + 40 + 4 + 4 + 4);
        EXPECT_EQ(le32(Request, 0), 3u);
        EXPECT_EQ(le32(Request, 4), 0u) << "null entry name";
        // Two ids of 16 bytes with a 4-byte version each. The pair is sent without a referent id,
        // so it begins right after the null name.
        EXPECT_EQ(memcmp(Request.data() + 8, &pair, 40), 0) << "the pair, inline";
        EXPECT_EQ(le32(Request, 48), 0u) << "null object";
        EXPECT_EQ(le32(Request, 52), 10u);
        EXPECT_EQ(le32(Request, 56), 0u) << "cache age 0";
        // A context handle takes 20 bytes on the wire, and the status needs no padding after it.
        EXPECT_EQ(Reply.size(), 20u + 2) << "the context, then a 16-bit status";
        EXPECT_TRUE(nsifake::Calls.back().null_name);
        nsi_binding_lookup_done(&ctx, &st);

        // A name and an object: referent ids, the string's three counts and its terminator.
        UUID obj = Obj;
        nsi_binding_lookup_begin(3, s("/.:/a"), &pair, &obj, 10, 0, &ctx, &st);
        // The string's text ends at byte 26, and two bytes of padding bring the pair to 28. It
        // ends at 68, where the object's referent id stands, with the object itself from 72: 96
        // bytes in all.
        ASSERT_EQ(Request.size(), 4u + 4 + 12 + 6 + 2 + 40 + 4 + 16 + 4 + 4);
        EXPECT_NE(le32(Request, 4), 0u);
        // The maximum count, the offset and the actual count; both counts are 6 because the
        // terminator of the five-character name is included.
        EXPECT_EQ(le32(Request, 8), 6u);
        EXPECT_EQ(le32(Request, 12), 0u);
        EXPECT_EQ(le32(Request, 16), 6u);
        // The length is given explicitly, since a string built from the literal alone would stop
        // before the terminator.
        EXPECT_EQ(std::string(Request.begin() + 20, Request.begin() + 26),
                  std::string("/.:/a\0", 6));
        EXPECT_NE(le32(Request, 68), 0u) << "the object's referent id";
        EXPECT_EQ(memcmp(Request.data() + 72, &obj, 16), 0);
        EXPECT_EQ(nsifake::Calls.back().name, "/.:/a");
        nsi_binding_lookup_done(&ctx, &st);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

TEST(NsiStubs, StringVectorCountsOnTheWire) {
    nsifake::reset();
    in_task([] {
        NSI_INTERFACE_ID_T pair = PairA;
        alignas(NSI_SERVER_BINDING_VECTOR_T) unsigned char vbuf[sizeof(uint64_t) * 3] = {};
        auto *bv = reinterpret_cast<NSI_SERVER_BINDING_VECTOR_T *>(vbuf);
        // Both strings are two characters long while the vector count is 2 as well. With its
        // terminator each string counts 3, so a string sized by the vector's count would be
        // noticed.
        bv->count = 2;
        bv->string[0] = s("ab");
        bv->string[1] = s("cd");
        NSI_UUID_VECTOR_T none = {0, {nullptr}};
        uint16_t st = 99;
        nsi_binding_export(3, s("e"), &pair, bv, &none, &st);
        EXPECT_EQ(st, 0);
        // The vector's own max count, then each string with its own three counts.
        ASSERT_EQ(Request.size(), 124u);
        // The maximum count stands ahead of the structure and is followed by the count itself; the
        // two string referents fill bytes 76 to 83.
        EXPECT_EQ(le32(Request, 68), 2u) << "the vector's max count";
        EXPECT_EQ(le32(Request, 72), 2u);
        // The first string has its counts at 84 and its three bytes at 96. One byte of padding
        // then puts the second string's counts at 100.
        for (size_t at : {84u, 100u}) {
            EXPECT_EQ(le32(Request, at), 3u) << at;
            EXPECT_EQ(le32(Request, at + 4), 0u) << at;
            EXPECT_EQ(le32(Request, at + 8), 3u) << at;
        }
        EXPECT_EQ(std::string(Request.begin() + 96, Request.begin() + 99), std::string("ab\0", 3));
        EXPECT_EQ(std::string(Request.begin() + 112, Request.begin() + 115),
                  std::string("cd\0", 3));
        ASSERT_EQ(nsifake::Exports.size(), 1u);
        EXPECT_EQ(nsifake::Exports[0].bindings, (std::vector<std::string>{"ab", "cd"}));
    });
}

TEST(NsiStubs, InqExpAgeSendsNothingAndReadsAgeThenStatus) {
    nsifake::reset();
    // Four different bytes, so a wrong byte order would change the value.
    nsifake::ExpAge = 0x01020304;
    in_task([] {
        uint32_t age = 0;
        uint16_t st = 99;
        nsi_mgmt_inq_exp_age(&age, &st);
        EXPECT_EQ(Request.size(), 0u);
        // The age comes first with 4 bytes, then the 16-bit status.
        ASSERT_EQ(Reply.size(), 6u);
        EXPECT_EQ(le32(Reply, 0), 0x01020304u);
        EXPECT_EQ(age, 0x01020304u);
        EXPECT_EQ(st, 0);
        // The stub passes the server's status on as it is, even one beyond the table; turning it
        // into an RPC status is left to the API layer. Both bytes of 0x1234 are non-zero, so a
        // lost half would show.
        nsifake::Force = true;
        nsifake::ForceStatus = 0x1234;
        nsi_mgmt_inq_exp_age(&age, &st);
        EXPECT_EQ(Reply[4] | Reply[5] << 8, 0x1234);
        EXPECT_EQ(st, 0x1234);
    });
}

// The stubs must find the null context while they build the request. The send counter and the
// fake's record both have to stand still.
TEST(NsiStubs, NullContextsRaise1775BeforeSending) {
    nsifake::reset();
    in_task([] {
        uint16_t st = 99;
        NSI_NS_HANDLE_T null_ctx = nullptr;
        NSI_BINDING_VECTOR_T *v = nullptr;
        char *text = nullptr;
        uint32_t n = 0;
        RpcSyntaxId id = {};
        UUID u = {};
        // The nine operations that take an existing context. The done calls get the address of a
        // null handle, the others the null handle itself.
        std::function<void()> calls[] = {
            [&] { nsi_binding_lookup_next(nullptr, &v, &st); },
            [&] { nsi_mgmt_handle_set_exp_age(nullptr, 0, &st); },
            [&] { nsi_binding_lookup_done(&null_ctx, &st); },
            [&] { nsi_group_mbr_inq_next(nullptr, &text, &st); },
            [&] { nsi_group_mbr_inq_done(&null_ctx, &st); },
            [&] { nsi_profile_elt_inq_next(nullptr, &id, &text, &n, &text, &st); },
            [&] { nsi_profile_elt_inq_done(&null_ctx, &st); },
            [&] { nsi_entry_object_inq_next(nullptr, &u, &st); },
            [&] { nsi_entry_object_inq_done(&null_ctx, &st); },
        };
        int i = 0;
        for (auto &call : calls) {
            // Taken anew for each call, because lo_sendreceive counts every send, whichever test
            // made it.
            int sends = Sends;
            EXPECT_EQ(rpc_guarded(call), RPC_X_SS_IN_NULL_CONTEXT) << i;
            EXPECT_EQ(Sends, sends) << i << ": nothing sent";
            i++;
        }
        EXPECT_EQ(st, 99) << "the status is only set by a reply";
        EXPECT_TRUE(nsifake::Calls.empty());
    });
}

TEST(NsiStubs, ServerRaiseReachesTheCaller) {
    nsifake::reset();
    in_task([] {
        uint16_t st = 99;
        nsifake::RaiseNext = RPC_S_OUT_OF_MEMORY;
        // An exception in the server travels back as a raise, not as a status in the reply. The
        // caller therefore needs a guarded block, and st keeps its old value.
        EXPECT_EQ(rpc_guarded([&] { nsi_mgmt_inq_set_age(5, &st); }), RPC_S_OUT_OF_MEMORY);
        EXPECT_EQ(st, 99);
        // The raise comes before the work, so the age is unchanged.
        EXPECT_EQ(nsifake::ExpAge, 7200u);
    });
}

// A lookup_next reply written by hand: the vector's referent, its max count and count, the
// elements (each a string referent, a syntax and an entry-name referent), the strings, then
// the status.
struct Wire {
    // The reply so far. Padding is worked out from its length, so the fields must be appended in
    // wire order from the start of the reply.
    std::vector<unsigned char> b;
    Wire &u32(uint32_t v) {
        // Pads to a multiple of 4 before the number: after a text that ends at byte 26, the next
        // number starts at 28.
        while (b.size() % 4)
            b.push_back(0);
        for (int i = 0; i < 4; i++)
            b.push_back((unsigned char)(v >> (8 * i)));
        return *this;
    }
    // No padding and no terminator of its own: n decides whether the terminator is part of the
    // text.
    Wire &text(const char *t, size_t n) {
        b.insert(b.end(), t, t + n);
        return *this;
    }
    // The counts are independent of n, the bytes really written, so that a reply can claim
    // something other than it holds.
    Wire &str(uint32_t max, uint32_t offset, uint32_t actual, const char *t, size_t n) {
        return u32(max).u32(offset).u32(actual).text(t, n);
    }
    Wire &status(uint16_t v) {
        // A 16-bit value is aligned to 2, so at most one byte of padding is needed.
        if (b.size() % 2)
            b.push_back(0);
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
        return *this;
    }
};

// Each malformed reply goes through the bare stub, which must raise, and then through the API,
// which must turn the raise into a status and return no vector.
TEST(NsiStubs, HostileLookupRepliesAreRefused) {
    const char ok[] = "ncacn_ip_tcp:1.2.3.4[5]";
    // Includes the terminator: 23 characters and one more make 24, as the counts on the wire
    // require.
    const uint32_t n = sizeof ok;
    // Builds the head of a vector with one element: a string referent, syntax 3 and a null entry
    // name. The result is returned by value, so each row adds to its own copy.
    auto one = [&](uint32_t max, uint32_t count) {
        return Wire().u32(0x20000).u32(max).u32(count).u32(0x20004).u32(3).u32(0);
    };
    // Each bad row departs from the sound one in one way. In the max count row, 0x40000000
    // elements of 12 bytes come to 0x300000000, whose low 32 bits are 0, so a size computed in 32
    // bits would look tiny.
    const struct {
        const char *what;
        std::vector<unsigned char> reply;
        bool good;
    } rows[] = {
        {"a sound reply", one(1, 1).str(n, 0, n, ok, n).status(0).b, true},
        {"a count above the elements", one(1, 5).str(n, 0, n, ok, n).status(0).b, false},
        {"a max count past the reply", one(0x40000000, 0x40000000).status(0).b, false},
        {"cut after the referent", Wire().u32(0x20000).b, false},
        {"a string past the reply", one(1, 1).str(0x1000, 0, 0x1000, ok, n).b, false},
        {"a string without its terminator", one(1, 1).str(4, 0, 4, "abcd", 4).status(0).b, false},
        {"a string with an offset", one(1, 1).str(n, 1, n - 1, ok + 1, n - 1).status(0).b, false},
        {"an actual count above the max", one(1, 1).str(4, 0, n, ok, n).status(0).b, false},
        {"no status", one(1, 1).str(n, 0, n, ok, n).b, false},
    };
    nsifake::reset();
    in_task([&] {
        NSI_INTERFACE_ID_T pair = PairA;
        NSI_NS_HANDLE_T ctx = nullptr;
        uint16_t st = 99;
        // A real context is needed, as the stub refuses a null one before sending. Nothing is
        // exported under this entry, and the begin call succeeds all the same.
        nsi_binding_lookup_begin(3, s("/.:/x"), &pair, nullptr, 1, 0, &ctx, &st);
        ASSERT_NE(ctx, nullptr);
        for (auto &r : rows) {
            NSI_BINDING_VECTOR_T *v = nullptr;
            // Holds for one reply: the loopback lets the server answer, puts these bytes in place
            // of its reply and empties Forged. That is why it is set again for the API call below.
            Forged = r.reply;
            RPC_STATUS raised = rpc_guarded([&] { nsi_binding_lookup_next(ctx, &v, &st); });
            if (r.good) {
                EXPECT_EQ(raised, 0) << r.what;
                ASSERT_NE(v, nullptr) << r.what;
                EXPECT_EQ(v->count, 1u);
                EXPECT_STREQ(v->binding[0].string, ok);
                // The entry-name referent in the reply is 0, so the pointer must come out null.
                EXPECT_EQ(v->binding[0].entry_name, nullptr);
            } else {
                // Which exception is raised depends on the defect, so the test requires just that
                // there is one.
                EXPECT_NE(raised, 0) << r.what;
            }
            free_vector(&v);
            // Through the API: the raise becomes a status and nothing is kept.
            RPC_BINDING_VECTOR *bv = nullptr;
            Forged = r.reply;
            RPC_STATUS api = RpcNsBindingLookupNext(ctx, &bv);
            if (r.good) {
                EXPECT_EQ(api, RPC_S_OK) << r.what;
                RpcBindingVectorFree(&bv);
            } else {
                // Whatever the stub raised, the caller gets one status. A raise of 1783, for
                // example, maps to NSI status 4 and from there to 1762.
                EXPECT_EQ(api, RPC_S_NAME_SERVICE_UNAVAILABLE) << r.what;
                EXPECT_EQ(bv, nullptr);
            }
        }
        // The context lives on the server and survives the refused replies, so it can still be
        // ended in the normal way.
        nsi_binding_lookup_done(&ctx, &st);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

} // namespace
