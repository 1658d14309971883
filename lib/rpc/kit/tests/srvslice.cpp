// The srvsvc slice: its description, client stubs and test managers.
#include "srvslice.h"

#include <string.h>

#include "core/alloc.h"

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace srvslice {

const RpcInterfaceRecord Record = {
    sizeof(RpcInterfaceRecord),
    {{0x4b324fc8, 0x1670, 0x01d3, 0x12, 0x78, {0x5a, 0x47, 0xbf, 0x6e, 0xe1, 0x88}}, 3, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "srvslice"};

RPC_BINDING_HANDLE Binding;
int Unbinds;
std::vector<Share> Shares;
int Rundowns;
uint32_t LastLevel;

namespace {

const Type *share1() {
    static const Type *t =
        NDRDESC_STRUCT(ShareInfo1, NDRDESC_FIELD(ShareInfo1, netname, unique(wstring())),
                       NDRDESC_FIELD(ShareInfo1, type, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo1, remark, unique(wstring())));
    return t;
}

const Type *share2() {
    static const Type *t =
        NDRDESC_STRUCT(ShareInfo2, NDRDESC_FIELD(ShareInfo2, netname, unique(wstring())),
                       NDRDESC_FIELD(ShareInfo2, type, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo2, remark, unique(wstring())),
                       NDRDESC_FIELD(ShareInfo2, permissions, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo2, max_uses, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo2, current_uses, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareInfo2, path, unique(wstring())),
                       NDRDESC_FIELD(ShareInfo2, passwd, unique(wstring())));
    return t;
}

// Containers: the array and everything it points to are one block.
template <class C> const Type *container(const Type *element) {
    return NDRDESC_STRUCT(
        C, NDRDESC_FIELD(C, count, simple(FC_ULONG)),
        NDRDESC_FIELD(C, buffer,
                      unique(conformant_array(element, field("count")), FC_ALLOCATE_ALL_NODES)));
}

const Type *enum_struct() {
    static const Type *u =
        union_of(sizeof(ShareEnumStruct::info), alignof(ShareEnumStruct), FC_ULONG, field("level"),
                 {{1, unique(container<ShareInfo1Container>(share1()))},
                  {2, unique(container<ShareInfo2Container>(share2()))}},
                 Default::Empty);
    static const Type *t =
        NDRDESC_STRUCT(ShareEnumStruct, NDRDESC_FIELD(ShareEnumStruct, level, simple(FC_ULONG)),
                       NDRDESC_FIELD(ShareEnumStruct, info, u));
    return t;
}

const Type *info_union() {
    static const Type *u = union_of(sizeof(ShareInfo), alignof(ShareInfo), FC_ULONG, param(2),
                                    {{1, unique(share1(), FC_ALLOCATE_ALL_NODES)},
                                     {2, unique(share2(), FC_ALLOCATE_ALL_NODES)}},
                                    Default::Empty);
    return u;
}

RPC_BINDING_HANDLE bind(void *) {
    return Binding;
}

void unbind(void *, RPC_BINDING_HANDLE) {
    Unbinds++;
}

void rundown(void *user) {
    Rundowns++;
    delete static_cast<uint32_t *>(user);
}

ndrstub::Definition definition() {
    ndrstub::Definition s;
    s.name = "srvslice";
    s.record = &Record;
    const Type *u32 = simple(FC_ULONG);
    const Type *server = unique(wstring());
    ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind, unbind};
    for (uint32_t i = 0; i < 44; i++)
        s.ops.emplace_back("unused", std::vector<ndrstub::Parameter>{result()});
    s.ops[kShareEnum] = ndrstub::Operation("NetrShareEnum",
                                           {in(server), inout(ref(enum_struct())), in(u32),
                                            out(ref(u32)), inout(unique(u32)), result()},
                                           by_name);
    s.ops[kShareGetInfo] = ndrstub::Operation(
        "NetrShareGetInfo",
        {in(server), in(wstring()), in(u32), out(ref(info_union()), 2), result()}, by_name);
    s.ops[kOpen] = ndrstub::Operation(
        "SliceOpen", {in(server), in(u32), out(context_handle(0xA0)), result()}, by_name, rundown);
    s.ops[kRead] =
        ndrstub::Operation("SliceRead",
                           {in(context_handle(0x40)), in(u32),
                            out(conformant_array(simple(FC_BYTE), param(1)), 1), result()},
                           ndrstub::Binding{ndrstub::BindFrom::Context, 0});
    s.ops[kClose] = ndrstub::Operation("SliceClose", {inout(context_handle(0xE0)), result()},
                                       ndrstub::Binding{ndrstub::BindFrom::Context, 0}, rundown);
    return s;
}

// ---- Managers -------------------------------------------------------------------------------

// Copies text into the block at *at and gives its address.
char *put(char **at, const std::string &text) {
    char *p = *at;
    memcpy(p, text.c_str(), text.size() + 1);
    *at += text.size() + 1;
    return p;
}

size_t text_room(const Share &s) {
    return s.name.size() + s.remark.size() + s.path.size() + 4;
}

// One block: the records, then their strings.
template <class Info> Info *pack(void (*fill)(Info *, const Share &, char **)) {
    size_t room = sizeof(Info) * Shares.size();
    for (const Share &s : Shares)
        room += text_room(s);
    auto *records = static_cast<Info *>(lmcalloc(1, room ? room : 1));
    char *text = reinterpret_cast<char *>(records + Shares.size());
    for (size_t i = 0; i < Shares.size(); i++)
        fill(&records[i], Shares[i], &text);
    return records;
}

void fill1(ShareInfo1 *r, const Share &s, char **text) {
    r->netname = put(text, s.name);
    r->type = s.type;
    r->remark = put(text, s.remark);
}

void fill2(ShareInfo2 *r, const Share &s, char **text) {
    r->netname = put(text, s.name);
    r->type = s.type;
    r->remark = put(text, s.remark);
    r->permissions = 0;
    r->max_uses = 0xFFFFFFFF;
    r->current_uses = 1;
    r->path = put(text, s.path);
    r->passwd = nullptr;
}

// The client's container (usually empty) is filled; without one a new one is made. Either is
// freed by the stub after the reply.
template <class C, class Info> void fill_container(C **slot, Info *records) {
    C *c = *slot ? *slot : static_cast<C *>(lmcalloc(1, sizeof(C)));
    lmfree(c->buffer);
    c->count = (uint32_t)Shares.size();
    c->buffer = records;
    *slot = c;
}

uint32_t m_enum(char *, ShareEnumStruct *info, uint32_t, uint32_t *total, uint32_t *resume) {
    LastLevel = info->level;
    *total = (uint32_t)Shares.size();
    if (resume)
        *resume = 0;
    switch (info->level) {
    case 1:
        fill_container(&info->info.level1, pack<ShareInfo1>(fill1));
        return 0;
    case 2:
        fill_container(&info->info.level2, pack<ShareInfo2>(fill2));
        return 0;
    default:
        return 124; // ERROR_INVALID_LEVEL
    }
}

const Share *find(const char *name) {
    for (const Share &s : Shares)
        if (s.name == name)
            return &s;
    return nullptr;
}

template <class Info> Info *one(void (*fill)(Info *, const Share &, char **), const Share &s) {
    auto *r = static_cast<Info *>(lmcalloc(1, sizeof(Info) + text_room(s)));
    char *text = reinterpret_cast<char *>(r + 1);
    fill(r, s, &text);
    return r;
}

uint32_t m_getinfo(char *, char *netname, uint32_t level, ShareInfo *info) {
    LastLevel = level;
    const Share *s = find(netname);
    if (!s)
        return 2310; // NERR_NetNameNotFound
    switch (level) {
    case 1:
        info->info1 = one<ShareInfo1>(fill1, *s);
        return 0;
    case 2:
        info->info2 = one<ShareInfo2>(fill2, *s);
        return 0;
    default:
        return 124;
    }
}

uint32_t m_open(char *, uint32_t value, void **handle) {
    if (value)
        *handle = new uint32_t(value);
    return 0;
}

uint32_t m_read(void *handle, uint32_t count, unsigned char *bytes) {
    if (!handle)
        return 6;
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = (unsigned char)(*static_cast<uint32_t *>(handle) + i);
    return 0;
}

uint32_t m_close(void **handle) {
    delete static_cast<uint32_t *>(*handle);
    *handle = nullptr;
    return 0;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs s(definition);
    return s;
}

uint32_t NetrShareEnum(const char *server, ShareEnumStruct *info, uint32_t prefmax, uint32_t *total,
                       uint32_t *resume) {
    void *args[] = {&server, &info, &prefmax, &total, &resume, nullptr};
    return ndrstub::call(stubs(), kShareEnum, args);
}

uint32_t NetrShareGetInfo(const char *server, const char *netname, uint32_t level,
                          ShareInfo *info) {
    void *args[] = {&server, &netname, &level, &info, nullptr};
    return ndrstub::call(stubs(), kShareGetInfo, args);
}

uint32_t SliceOpen(const char *server, uint32_t value, void **handle) {
    void *args[] = {&server, &value, &handle, nullptr};
    return ndrstub::call(stubs(), kOpen, args);
}

uint32_t SliceRead(void *handle, uint32_t count, unsigned char *bytes) {
    void *args[] = {&handle, &count, &bytes, nullptr};
    return ndrstub::call(stubs(), kRead, args);
}

uint32_t SliceClose(void **handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(stubs(), kClose, args);
}

static std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(44);
    m[kShareEnum] = ndrstub::manager<m_enum>;
    m[kShareGetInfo] = ndrstub::manager<m_getinfo>;
    m[kOpen] = ndrstub::manager<m_open>;
    m[kRead] = ndrstub::manager<m_read>;
    m[kClose] = ndrstub::manager<m_close>;
    return m;
}

ndrstub::Server &server() {
    static ndrstub::Server s(stubs(), Record, managers());
    return s;
}

} // namespace srvslice
