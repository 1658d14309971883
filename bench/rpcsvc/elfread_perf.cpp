// ElfrReadELW over a full 4 MB System log: the whole log read sequentially forwards in 64 KiB
// reads, through the server stub (request unmarshalled, the manager, the reply marshalled) and
// through the manager alone, against the event-log engine's own read of the same log with the
// same buffer (baseline). The log is made by the real engine in a scratch root; the handle is
// made as AdtOpenEL makes it (no ACL store to check against). A plain program, never registered
// with CTest.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "eventlog/elfsvc.h"
#include "rpc/exception.h"
#include "rpc/ndrhandle.h"
#include "rpc/rpcint.h"
#include "secstore/eventlog.h"
#include "tasks/task.h"

namespace {

constexpr uint32_t kLogSize = 0x400000;
constexpr uint32_t kRead = 0x10000;
constexpr uint32_t kFlags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

const char *LogName = "System";

// The System log filled past its size, so it has wrapped and is full.
void make_log(std::vector<uint8_t> &sc) {
    char tmpl[] = "/tmp/elfreadXXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    mkdir((root + "/logs").c_str(), 0755);
    Scnts = sc.data();
    for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
        shm_put32(Scnts + off, kLogSize);
    InitElf();
    // The log the writes go to, as the engine maps their source.
    if (const char *m = GetLogModuleName("Replicator"))
        LogName = m;
    for (int k = 0; k * 140 < int(kLogSize) * 3 / 2; k++) {
        std::string s = "benchmark event " + std::to_string(k);
        const char *strings[2] = {s.c_str(), "second string"};
        WriteSystemLog("Replicator", 0x40000001, 4, 0, 2, strings, nullptr, 0, ELF_FORCE_OVERWRITE);
    }
}

ELF_LOG_HANDLE Handle;

// A fresh sequential position at the oldest record.
ELF_LOG_HANDLE *fresh_handle() {
    Handle = {};
    Handle.Signature = ELF_LOG_HANDLE_SIGNATURE;
    Handle.GrantedAccess = ELF_LOGFILE_READ;
    Handle.Atom = GetAtomFromModuleName(LogName);
    return &Handle;
}

// The engine alone: bytes read in one pass over the log.
uint64_t engine_pass(std::vector<uint8_t> &buf) {
    ELF_LOG_HANDLE *h = fresh_handle();
    uint64_t total = 0;
    for (;;) {
        uint32_t got = 0, need = 0;
        if (read_event_log(1, h, kFlags, 0, kRead, buf.data(), &got, &need) != 0 || got == 0)
            return total;
        total += got;
    }
}

uint64_t manager_pass(std::vector<uint8_t> &buf) {
    ELF_LOG_HANDLE *h = fresh_handle();
    uint64_t total = 0;
    for (;;) {
        uint32_t got = 0, need = 0;
        if (elfmgr::ElfrReadELW(h, kFlags, 0, kRead, buf.data(), &got, &need) != 0 || got == 0)
            return total;
        total += got;
    }
}

// ---- The server stub frame ------------------------------------------------------------------

RpcTaskContext Ctx;

RPC_STATUS reply_buffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

void put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}

constexpr int kRuns = 21;
double Median[3];
uint64_t Bytes[3];

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One pass through the stub: opnum 10 until a reply carries no bytes; the stub's reply holds the
// count, the buffer, bytes read, bytes needed and the status.
uint64_t stub_pass(RPC_BINDING_HANDLE binding, const std::vector<unsigned char> &request) {
    fresh_handle();
    uint64_t total = 0;
    std::vector<unsigned char> copy;
    for (;;) {
        copy = request;
        RpcMessage m = {};
        m.binding = binding;
        m.data_rep = 0x10;
        m.buffer = copy.data();
        m.buffer_length = (uint32_t)copy.size();
        m.proc_num = eventlog::ElfrReadELW_op;
        m.interface_info = eventlog_server().record();
        RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&m); });
        if (st || m.buffer_length < 16) {
            fprintf(stderr, "the stub failed: %u\n", unsigned(st));
            exit(1);
        }
        const unsigned char *p = static_cast<unsigned char *>(m.buffer) + m.buffer_length;
        uint32_t got, status;
        memcpy(&got, p - 12, 4);
        memcpy(&status, p - 4, 4);
        rpc__msg_free(m.reserved);
        if (status != 0 || got == 0)
            return total;
        total += got;
    }
}

// The three forms in turn within each run, so the machine's load weighs on them alike.
void measure() {
    task_SetRpcM(&Ctx);
    RpcServerContext *c = NDRSContextUnmarshall(nullptr, 0x10);
    c->user_context = fresh_handle();
    unsigned char token[20];
    NDRSContextMarshall(c, token, nullptr);
    std::vector<unsigned char> request(token, token + 20);
    put32(request, kFlags);
    put32(request, 0);
    put32(request, kRead);
    static RpcProtocolOps loop = rpc__ncacn_info;
    loop.getbuffer = reply_buffer;
    RPC_BINDING_HANDLE binding = nullptr;
    RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &binding);
    binding->proto = &loop;
    std::vector<uint8_t> buf(kRead);
    std::vector<double> t[3];
    for (int r = 0; r < kRuns; r++) {
        double a = now_ms();
        Bytes[0] = engine_pass(buf);
        double b = now_ms();
        Bytes[1] = manager_pass(buf);
        double c2 = now_ms();
        Bytes[2] = stub_pass(binding, request);
        double d = now_ms();
        t[0].push_back(b - a);
        t[1].push_back(c2 - b);
        t[2].push_back(d - c2);
    }
    for (int i = 0; i < 3; i++)
        Median[i] = median(t[i]);
    task_SetRpcM(nullptr);
}

void run_in_task(void (*fn)()) {
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    static bool done;
    static void (*body)();
    body = fn;
    done = false;
    task_create(
        [] {
            body();
            done = true;
        },
        nullptr, 0, 0);
    while (!done)
        task_swtch();
}

} // namespace

int main() {
    std::vector<uint8_t> sc(SCNTS_SIZE);
    make_log(sc);
    run_in_task(measure);
    uint32_t count = 0;
    AdtNumberOfRecords(fresh_handle(), &count);
    printf("%s log of %u bytes, %u records; whole log in %u-byte reads; medians of %d runs\n",
           LogName, kLogSize, count, kRead, kRuns);
    const char *rows[] = {"read_event_log (baseline)", "ElfrReadELW manager",
                          "ElfrReadELW through the stub"};
    for (int i = 0; i < 3; i++)
        printf("%-40s %9.2f ms  %.2f  (%llu bytes)\n", rows[i], Median[i], Median[i] / Median[0],
               (unsigned long long)Bytes[i]);
    Scnts = nullptr;
    return Bytes[0] > kLogSize / 2 && Bytes[0] == Bytes[1] && Bytes[0] == Bytes[2] ? 0 : 1;
}
