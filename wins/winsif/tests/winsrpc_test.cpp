// The winsif endpoint's set-up cycle over a fake RPC run time and a fake sleep: the ten pipe
// tries 30 s apart, the listener's registrations in order (the last binding to the mapper), what
// each failure does to the server, the set-up again once listening ends, and the retry with and
// without a security context.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "wins/nms.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsintf.h"
#include "wins/winsrpc.h"

namespace {

struct Fake {
    int pipe_failures = 0; // use_protseq_ep fails this many times, then works
    RPC_STATUS tcp = RPC_S_OK;
    RPC_STATUS inq = RPC_S_OK;
    std::vector<RPC_STATUS> ep; // ep_register's answers in turn, then RPC_S_OK
    RPC_STATUS reg_if = RPC_S_OK, auth = RPC_S_OK, listen = RPC_S_OK;
    uint32_t security = 1;

    std::vector<std::string> calls;
    std::vector<uint32_t> sleeps;
    std::vector<int> audits;
    RPC_BINDING_HANDLE registered = nullptr, unregistered = nullptr;
    std::string annotation = "?";
    bool lock_held_in_listen = false;
    int pipe_tries = 0, ep_calls = 0;
    int stop_after_sleeps = 0; // the server stops during that many-th sleep
    bool stop_in_listen = false;
    bool stopped = false;
    uint32_t session = 0;    // start_session's answer
    bool log_locked = false; // the fake event-log lock
    bool security_under_lock = false, audit_under_lock = false;
    int sessions = 0, ended = 0;
    int32_t counted_at_end = -1; // the thread count when the session ended
} f;

// Three bindings stand in for the run time's: only their identity matters.
RpcBindingRecord *const kBindings[3] = {reinterpret_cast<RpcBindingRecord *>(0x1000),
                                        reinterpret_cast<RpcBindingRecord *>(0x2000),
                                        reinterpret_cast<RpcBindingRecord *>(0x3000)};

RPC_STATUS use_ep(const char *protseq, uint32_t max_calls, const char *endpoint, void *) {
    f.calls.push_back(std::string("use ") + protseq + " " + endpoint + " " +
                      std::to_string(max_calls));
    return ++f.pipe_tries > f.pipe_failures ? RPC_S_OK : RPC_S_CANT_CREATE_ENDPOINT;
}
RPC_STATUS use(const char *protseq, uint32_t max_calls, void *) {
    f.calls.push_back(std::string("use ") + protseq + " " + std::to_string(max_calls));
    return f.tcp;
}
RPC_STATUS inq(RPC_BINDING_VECTOR **v) {
    f.calls.push_back("inq");
    if (f.inq != RPC_S_OK)
        return f.inq;
    auto *vec =
        static_cast<RPC_BINDING_VECTOR *>(calloc(1, sizeof(RPC_BINDING_VECTOR) + sizeof kBindings));
    vec->count = 3;
    for (int i = 0; i < 3; i++)
        vec->binding[i] = kBindings[i];
    *v = vec;
    return RPC_S_OK;
}
RPC_STATUS vfree(RPC_BINDING_VECTOR **v) {
    f.calls.push_back("free");
    free(*v);
    *v = nullptr;
    return RPC_S_OK;
}
RPC_STATUS ep_reg(RpcInterfaceRecord *r, RPC_BINDING_VECTOR *b, UUID_VECTOR *o, const char *a) {
    f.calls.push_back("ep register");
    EXPECT_EQ(r, WinsIfServerIfHandle);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(b->count, 1u);
    f.registered = b->binding[0];
    f.annotation = a ? a : "(null)";
    size_t i = size_t(f.ep_calls++);
    return i < f.ep.size() ? f.ep[i] : RPC_S_OK;
}
RPC_STATUS ep_unreg(RpcInterfaceRecord *, RPC_BINDING_VECTOR *b, UUID_VECTOR *) {
    f.calls.push_back("ep unregister");
    f.unregistered = b->binding[0];
    return RPC_S_OK;
}
RPC_STATUS reg_if(RpcInterfaceRecord *r, const UUID *, void *) {
    f.calls.push_back("register if");
    EXPECT_EQ(r, WinsIfServerIfHandle);
    return f.reg_if;
}
RPC_STATUS auth(const char *principal, uint32_t service, RpcAuthKeyFn, void *) {
    f.calls.push_back(std::string("auth ") + principal + " " + std::to_string(service));
    return f.auth;
}
RPC_STATUS listen(uint32_t min, uint32_t max, uint32_t dont_wait) {
    f.calls.push_back("listen " + std::to_string(min) + " " + std::to_string(max) + " " +
                      std::to_string(dont_wait));
    // Held by this thread: another thread's try fails.
    int other = -1;
    std::thread([&] {
        other = UxTryEnterCriticalSection(&CnfRegistryWriteLock);
        if (other == 0)
            UxLeaveCriticalSection(&CnfRegistryWriteLock);
    }).join();
    f.lock_held_in_listen = other != 0;
    f.stopped = f.stopped || f.stop_in_listen;
    return f.listen;
}
void log_lock() {
    // The lock is not recursive: taking it twice is the deadlock.
    EXPECT_FALSE(f.log_locked);
    f.log_locked = true;
}
void log_unlock() {
    EXPECT_TRUE(f.log_locked);
    f.log_locked = false;
}
uint32_t security() {
    f.calls.push_back("security");
    f.security_under_lock = f.log_locked;
    return f.security;
}
void security_reset() {
    f.calls.push_back("security reset");
}
uint32_t watch() {
    f.calls.push_back("watch pipes");
    return 0;
}
void audit(int shm) {
    f.audits.push_back(shm);
    f.audit_under_lock = f.audit_under_lock || f.log_locked;
}
void fake_sleep(uint32_t ms) {
    f.sleeps.push_back(ms);
    if (f.stop_after_sleeps && f.sleeps.size() >= size_t(f.stop_after_sleeps))
        f.stopped = true;
}
int fake_stopping() {
    return f.stopped;
}
void start_listener() {
    f.calls.push_back("start listener");
}
void report_running() {
    f.calls.push_back("running");
}
void own_names() {
    f.calls.push_back("own names");
}
uint32_t start_session() {
    f.calls.push_back("session");
    f.sessions++;
    return f.session;
}
void end_session() {
    f.calls.push_back("end session");
    f.ended++;
    f.counted_at_end = WinsCountedThreads;
}

std::vector<uint32_t> events;

void on_event(uint16_t, uint32_t id, uint16_t, const char *const *, uint32_t, const void *) {
    events.push_back(id);
}

class WinsRpc : public ::testing::Test {
protected:
    void SetUp() override {
        f = Fake();
        events.clear();
        wins_rpc_env = WinsRpcEnv{
            use_ep,         use,       inq,           vfree,      ep_reg,        ep_unreg,
            reg_if,         auth,      listen,        log_lock,   log_unlock,    security,
            security_reset, watch,     audit,         fake_sleep, fake_stopping, start_listener,
            report_running, own_names, start_session, end_session};
        UxReportEventHook = on_event;
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
        MscCreateEvent(nullptr, 0, &WinsMainQvuRetryEvt);
        UxResetEvent(WinsMainTermEvt);
        UxResetEvent(WinsMainQvuRetryEvt);
        // The main thread and one other counted thread: the listener is never the last.
        WinsCountedThreads = 2;
    }
    void TearDown() override { UxReportEventHook = nullptr; }

    static bool signalled(UxEventObject *e) { return UxWaitForObject(e, 0) == 0; }
};

TEST_F(WinsRpc, PipeTriedTenTimesThirtySecondsApart) {
    struct Row {
        int pipe_failures;
        RPC_STATUS tcp;
        uint32_t result;
        size_t sleeps;
        bool tcp_asked;
    } rows[] = {
        {0, RPC_S_OK, 0, 0, true},
        {3, RPC_S_OK, 0, 3, true},
        {9, RPC_S_OK, 0, 9, true},
        {10, RPC_S_OK, 1, 10, false}, // gives up after the tenth failure and its sleep
        {0, RPC_S_CANT_CREATE_ENDPOINT, 1, 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pipe_failures);
        f = Fake();
        f.pipe_failures = r.pipe_failures;
        f.tcp = r.tcp;
        EXPECT_EQ(SetUpRpcEndpoints(), r.result);
        EXPECT_EQ(f.sleeps, std::vector<uint32_t>(r.sleeps, 30000u));
        EXPECT_EQ(f.pipe_tries, std::min(r.pipe_failures + 1, 10));
        EXPECT_EQ(f.calls.front(), "use ncacn_np \\pipe\\WinsPipe 5");
        EXPECT_EQ(f.calls.back() == "use ncacn_ip_tcp 5", r.tcp_asked);
    }
}

// Listening that ends without error (outside the stop) unregisters the interface from the
// mapper, clears the security context, ends the thread's database session while the thread is
// still counted, and wakes the service main to set it up again.
TEST_F(WinsRpc, ListenerRegistersTheLastBindingAndAsksForTheRetryWhenListeningEnds) {
    EXPECT_EQ(RpcListenerThread(nullptr), 0u);
    const std::vector<std::string> want = {
        "session",       "inq",         "ep register",  "register if",
        "auth Wins 10",  "watch pipes", "listen 1 5 0", "security reset",
        "ep unregister", "free",        "end session"};
    EXPECT_EQ(f.calls, want);
    EXPECT_EQ(f.counted_at_end, 3);
    EXPECT_EQ(f.registered, kBindings[2]);
    EXPECT_EQ(f.unregistered, kBindings[2]);
    EXPECT_EQ(f.annotation, "");
    EXPECT_TRUE(f.lock_held_in_listen);
    EXPECT_EQ(UxTryEnterCriticalSection(&CnfRegistryWriteLock), 0);
    UxLeaveCriticalSection(&CnfRegistryWriteLock);
    EXPECT_EQ(f.audits, std::vector<int>{1});
    EXPECT_TRUE(signalled(WinsMainQvuRetryEvt));
    EXPECT_FALSE(signalled(WinsMainTermEvt));
    EXPECT_EQ(WinsCountedThreads, 2);
}

// Which failure stops the server (the main's stop event) and which only ends winsif.
TEST_F(WinsRpc, ListenerFailures) {
    struct Row {
        const char *what;
        void (*set)();
        bool stops;
        bool listened;
        bool unregistered;
    } rows[] = {
        {"no database session", [] { f.session = WINS_EXC_FAILURE; }, true, false, false},
        {"no bindings", [] { f.inq = RPC_S_NO_BINDINGS; }, true, false, false},
        {"mapper refuses", [] { f.ep = {RPC_S_ACCESS_DENIED}; }, true, false, false},
        {"mapper never answers", [] { f.ep = std::vector<RPC_STATUS>(30, RPC_S_NO_BINDINGS); },
         true, false, false},
        {"interface", [] { f.reg_if = RPC_S_OUT_OF_MEMORY; }, false, false, true},
        {"interface already there", [] { f.reg_if = RPC_S_TYPE_ALREADY_REGISTERED; }, false, true,
         true},
        {"authentication", [] { f.auth = RPC_S_UNKNOWN_AUTHN_SERVICE; }, true, false, true},
        {"listen", [] { f.listen = RPC_S_OUT_OF_RESOURCES; }, true, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        r.set();
        EXPECT_EQ(RpcListenerThread(nullptr), r.stops ? 1u : 0u);
        EXPECT_EQ(signalled(WinsMainTermEvt), r.stops);
        EXPECT_EQ(signalled(WinsMainQvuRetryEvt), r.listened && !r.stops);
        bool listened = false;
        for (const auto &c : f.calls)
            listened |= c.rfind("listen", 0) == 0;
        EXPECT_EQ(listened, r.listened);
        EXPECT_EQ(f.unregistered != nullptr, r.unregistered);
        // A session begun is ended on every way out, before the thread leaves the count; one
        // that could not begin asks for nothing more.
        EXPECT_EQ(f.sessions, 1);
        if (f.session == 0) {
            EXPECT_EQ(f.ended, 1);
            EXPECT_EQ(f.counted_at_end, 3);
        } else {
            EXPECT_EQ(f.calls, std::vector<std::string>{"session"});
            EXPECT_EQ(f.ended, 0);
        }
        EXPECT_EQ(WinsCountedThreads, 2);
        EXPECT_EQ(UxTryEnterCriticalSection(&CnfRegistryWriteLock), 0);
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
    }
}

// ozk.ep, started just before, may not answer yet: the registration is tried once a second.
TEST_F(WinsRpc, MapperStartingIsWaitedFor) {
    f.ep = {RPC_S_NO_BINDINGS, RPC_S_SERVER_UNAVAILABLE};
    EXPECT_EQ(RpcListenerThread(nullptr), 0u);
    EXPECT_EQ(f.ep_calls, 3);
    EXPECT_EQ(f.sleeps, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_TRUE(signalled(WinsMainQvuRetryEvt));
    EXPECT_FALSE(signalled(WinsMainTermEvt));
}

// A stop during the waits ends them: the endpoint set-up fails at once, and a listener still
// waiting for the mapper ends the server's wait for it instead of outliving the process.
TEST_F(WinsRpc, AStopEndsTheWaits) {
    f.pipe_failures = 10;
    f.stop_after_sleeps = 2;
    EXPECT_EQ(SetUpRpcEndpoints(), 1u);
    EXPECT_EQ(f.pipe_tries, 2);
    SetUp();
    f.ep = std::vector<RPC_STATUS>(30, RPC_S_NO_BINDINGS);
    f.stop_after_sleeps = 3;
    EXPECT_EQ(RpcListenerThread(nullptr), 1u);
    EXPECT_EQ(f.ep_calls, 4);
    EXPECT_TRUE(signalled(WinsMainTermEvt));
    EXPECT_EQ(WinsCountedThreads, 2);
}

// Listening ended by the stop: no call to the mapper (the process may be exiting), no retry;
// the vectors are freed and the thread leaves the count.
TEST_F(WinsRpc, ListeningEndedByTheStopLeavesTheRunTimeAlone) {
    f.stop_in_listen = true;
    EXPECT_EQ(RpcListenerThread(nullptr), 0u);
    ASSERT_GE(f.calls.size(), 3u);
    EXPECT_EQ(f.calls.back(), "end session");
    EXPECT_EQ(f.calls[f.calls.size() - 2], "free");
    EXPECT_EQ(f.calls[f.calls.size() - 3], "security reset");
    EXPECT_EQ(f.counted_at_end, 3);
    EXPECT_EQ(f.unregistered, nullptr);
    EXPECT_FALSE(signalled(WinsMainQvuRetryEvt));
    EXPECT_EQ(WinsCountedThreads, 2);
    EXPECT_EQ(UxTryEnterCriticalSection(&CnfRegistryWriteLock), 0);
    UxLeaveCriticalSection(&CnfRegistryWriteLock);
}

TEST_F(WinsRpc, RetryCases) {
    struct Row {
        const char *what;
        uint32_t security;
        int pipe_failures;
        int result;
        std::vector<std::string> tail; // the calls after the endpoints' set-up
        bool stops;
        std::vector<uint32_t> events;
        std::vector<int> audits;
    } rows[] = {
        {"no security context", 0, 0, 0, {"security"}, false, {}, {0}},
        {"endpoints fail",
         1,
         10,
         0,
         {"use ncacn_np \\pipe\\WinsPipe 5"},
         true,
         {NMS_EVT_RPC_SETUP},
         {1}},
        {"set up again",
         1,
         0,
         1,
         {"use ncacn_ip_tcp 5", "start listener", "running", "own names"},
         false,
         {},
         {1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        f.security = r.security;
        f.pipe_failures = r.pipe_failures;
        EXPECT_EQ(RetrySecurityAndRpc(), r.result);
        ASSERT_GE(f.calls.size(), r.tail.size());
        EXPECT_EQ(std::vector<std::string>(f.calls.end() - long(r.tail.size()), f.calls.end()),
                  r.tail);
        EXPECT_EQ(signalled(WinsMainTermEvt), r.stops);
        EXPECT_EQ(events, r.events);
        EXPECT_EQ(f.audits, r.audits);
        // The context is set up under the event-log lock; the audit start-up, which takes that
        // lock itself, runs after it is released.
        EXPECT_TRUE(f.security_under_lock);
        EXPECT_FALSE(f.audit_under_lock);
        EXPECT_FALSE(f.log_locked);
    }
}

} // namespace
