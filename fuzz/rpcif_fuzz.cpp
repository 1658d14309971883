// The real RPC interfaces' server stubs behind the connection-oriented server, in the SMB
// target's world (accounts, shares, ACLs, the server's shared counters): the input picks an
// interface, the bed binds to it over an in-process pipe and, for an interface whose operations
// need a context handle, opens one as a client would; then each of the input's requests runs
// through the stub and its manager.
//
// OZK_FUZZ_SHOW: each answer's type, length and first stub word (the fault status) on stderr.
//
// Input: byte 0 the interface (an index into kInterfaces), then records {flags, u16 length,
// bytes}: the operation number (two bytes) and the stub data. Flags bit 0: the stub's first 20
// bytes are replaced by the handle the opening call returned.
#define LLVMFuzzerTestOneInput smb_fuzz_entry
#include "smb_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "copipe.h"
#ifdef RPCIF_SPOOLER
#include "prdriver_double.h"
#include "core/psi.h"
#include "secstore/reghelper.h"
#include "srvspool/spool.h"
#include "svc/srvreg.h"

#include <tuple>
#endif

namespace {

struct Interface {
    RpcInterfaceRecord **record;
    uint16_t open_op; // 0xFFFF: no handle to open
    std::vector<uint8_t> open_stub;
};

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// A unique pointer to "\\TESTSRV" as a conformant varying string, then the given words.
std::vector<uint8_t> server_then(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out = le32s({0x20000, 10, 0, 10});
    for (char c : std::string("\\\\TESTSRV")) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    out.insert(out.end(), {0, 0, 0, 0});
    std::vector<uint8_t> rest = le32s(words);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

#ifdef RPCIF_SPOOLER
const Interface kInterfaces[] = {
    {&spoolss_ServerIfHandle, 1, server_then({0, 0, 0x20000000, 0})},
};

// The spooler's start-up needs the Print tree's environment, the share "print$", its message
// library and a print system: the double's, with the class PRINTQ shared as a queue.
void spooler_world() {
    std::string dlls = ozktest::root_path("shares/qvu/system32");
    if (!ozktest::write_file(dlls + "/localspl.dll",
                             ozktest::read_file(std::string(LEDGER_MSG_DLL_DIR) + "/localspl.dll")))
        abort();
    std::filesystem::create_directories(ozktest::root_path("shares/print"));
    fake.classes["PRINTQ"] = {"lp1", "lp2"};
    // No driver libraries: the double is the only print system.
    Ini_kadd(INI_PSADDONPATH, ozktest::fresh_dir("psaddon").c_str());
    static PSI_libinit_t inits[] = {fake_init, nullptr};
    PSI_init(inits);
    if (RegInit(0) != 0)
        abort();
    const std::string env =
        "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86";
    for (size_t i = 0; i <= env.size(); i++) {
        if (i < env.size() && env[i] != '\\')
            continue;
        REGISTRY_HANDLE *k = nullptr;
        uint32_t disp = 0;
        if (T_RegCreateKeyEx(srvreg_hklm(), env.substr(0, i).c_str(), 0, "", 0, REG_KEY_ALL_ACCESS,
                             nullptr, &k, &disp) != 0)
            abort();
        T_RegCloseKey(k);
    }
    if (QvuRegSetString(srvreg_hklm(), env.c_str(), "Directory", "W32X86") != 0)
        abort();
    for (auto [name, type, phys] : {std::tuple<const char *, uint16_t, std::string>{
                                        "print$", 0, ozktest::root_path("shares/print")},
                                    {"PRINTQ", 1, "PRINTQ"}}) {
        SHAREENTRY e{};
        snprintf(e.sharename, sizeof e.sharename, "%s", name);
        snprintf(e.physname, sizeof e.physname, "%s", phys.c_str());
        e.type = type;
        e.perm = type == 1 ? 0x06 : 0;
        e.maxusers = 0xFFFF;
        if (Share_write_new(&e, 0) != 1)
            abort();
    }
    if (SpoolerInitialize() != 1)
        abort();
}
#else
const Interface kInterfaces[] = {
    {&srvsvc_ServerIfHandle, 0xFFFF, {}},
    {&samr_ServerIfHandle, 0, le32s({0x20000, 0x5C, 0x02000000})},
    {&lsarpc_ServerIfHandle, 44, server_then({24, 0, 0, 0, 0, 0, 0x02000000})},
    {&winreg_ServerIfHandle, 2, le32s({0, 0x02000000})},
    {&svcctl_ServerIfHandle, 15, le32s({0, 0, 0xF003F})},
    {&spoolss_ServerIfHandle, 1, server_then({0, 0, 0x20000000, 0})},
    {&wkssvc_ServerIfHandle, 0xFFFF, {}},
    {&eventlog_ServerIfHandle, 7, le32s({0, 0, 0, 0, 0, 0, 0, 1, 1})},
    {&netlogon_ServerIfHandle, 0xFFFF, {}},
    {&browser_ServerIfHandle, 0xFFFF, {}},
};
#endif

void put16(std::string &s, uint16_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void put32(std::string &s, uint32_t v) {
    put16(s, uint16_t(v));
    put16(s, uint16_t(v >> 16));
}

std::string pdu(uint8_t type, const std::string &body, uint32_t call) {
    std::string p;
    p += char(5);
    p += char(0);
    p += char(type);
    p += char(3);
    put32(p, 0x10);
    put16(p, uint16_t(16 + body.size()));
    put16(p, 0);
    put32(p, call);
    return p + body;
}

std::string bind_body(const RpcInterfaceRecord *r) {
    std::string b;
    put16(b, 4280);
    put16(b, 4280);
    put32(b, 0);
    put32(b, 1); // one context element
    put16(b, 0);
    b += char(1);
    b += char(0);
    b.append(reinterpret_cast<const char *>(&r->interface_id.uuid), 16);
    put16(b, r->interface_id.major);
    put16(b, r->interface_id.minor);
    b.append(reinterpret_cast<const char *>(&r->transfer_syntax.uuid), 16);
    put16(b, r->transfer_syntax.major);
    put16(b, r->transfer_syntax.minor);
    return b;
}

std::string request_body(uint16_t op, const uint8_t *stub, size_t n) {
    std::string b;
    put32(b, uint32_t(n));
    put16(b, 0);
    put16(b, op);
    b.append(reinterpret_cast<const char *>(stub), n);
    return b;
}

constexpr size_t kMaxRequests = 32;
constexpr size_t kMaxStub = 4096 - 24;

struct RpcIfBed {
    FuzzBed world;
    RpcBindingRecord *endpoint = nullptr;
    fuzz::Bytes msg; // kept between inputs at its grown size

    // The bed's endpoint has a protocol sequence of its own: the server's pipes compare their
    // addresses, of their own form, with every endpoint of theirs.
    void init() {
        rpc__server_use_my_protseq_ep("ncacn_ip_tcp", 10000000, "4242", nullptr, &copipe::Pipe);
        endpoint = rpc__binding_lookup("ncacn_ip_tcp", "4242");
        world.init();
#ifdef RPCIF_SPOOLER
        spooler_world();
#endif
        fuzz::Loop::run();
    }

    // One PDU to the association; the latest PDU it answered with.
    std::string send(intptr_t slot, const std::string &p) {
        RpcAssociation *a = rpc__ozksrv_lookup_assoc(endpoint, slot);
        if (!a)
            return {};
        copipe::Slots[slot].last.clear();
        copipe::Slots[slot].in += p;
        rpc__ozksrv_dataind(a);
        fuzz::Loop::run();
        // A call that asks ozk.ctrl (a server-wide enumeration) hears that no other process
        // has anything.
        for (int i = 0; i < 8 && world.answer(nullptr, 0); i++) {
        }
        const std::string &r = copipe::Slots[slot].last;
        if (world.show && r.size() >= 16)
            fprintf(stderr, "reply type %d length %zu%s %08x\n", uint8_t(r[2]), r.size(),
                    uint8_t(r[2]) == 3 ? " fault" : " word",
                    r.size() >= 28 ? uint32_t(uint8_t(r[24]) | uint8_t(r[25]) << 8 |
                                              uint8_t(r[26]) << 16 | uint32_t(uint8_t(r[27])) << 24)
                                   : 0);
        return r;
    }

    void one_input(const uint8_t *data, size_t size) {
        fuzz::Input in{data, size};
        if (!endpoint || !in.left())
            return;
        const Interface &f = kInterfaces[in.byte() % (sizeof kInterfaces / sizeof kInterfaces[0])];
        if (!*f.record)
            return;
        srvnow = uint32_t(fuzz::Loop::now);
        intptr_t slot = copipe::NextSlot;
        rpc__ozksrv_connectind(endpoint);
        fuzz::Loop::run();
        uint32_t call = 1;
        std::string reply = send(slot, pdu(11, bind_body(*f.record), call++));
        uint8_t handle[20] = {};
        if (reply.size() >= 16 && uint8_t(reply[2]) == 12 && f.open_op != 0xFFFF) {
            reply =
                send(slot, pdu(0, request_body(f.open_op, f.open_stub.data(), f.open_stub.size()),
                               call++));
            if (reply.size() >= 24 + 20 && uint8_t(reply[2]) == 2)
                memcpy(handle, reply.data() + 24, 20);
        }
        uint8_t flags;
        for (size_t n = 0; n < kMaxRequests && in.record(&flags, &msg); n++) {
            fuzz::Bytes &m = msg;
            if (m.size() < 2 || !rpc__ozksrv_lookup_assoc(endpoint, slot))
                break;
            uint16_t op = uint16_t(m[0] | m[1] << 8);
            size_t stub = m.size() - 2 < kMaxStub ? m.size() - 2 : kMaxStub;
            if ((flags & 1) && stub >= 20)
                memcpy(m.data() + 2, handle, 20);
            send(slot, pdu(0, request_body(op, m.data() + 2, stub), call++));
        }
        if (RpcAssociation *a = rpc__ozksrv_lookup_assoc(endpoint, slot))
            queue_put(rpc_g_server_callq, reinterpret_cast<intptr_t>(a), POLLHUP);
        fuzz::Loop::run();
        for (int i = 0; i < 8 && world.answer(nullptr, 0); i++) {
        }
        fuzz::Loop::expire(kSettleLimit);
        copipe::Slots.erase(slot);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::entry<RpcIfBed>(data, size);
}
