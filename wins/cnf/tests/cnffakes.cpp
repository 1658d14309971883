// The recording stand-in for the name handling's registrations, the replication layer's routines
// the database layer calls, and the registry and event helpers of cnftest.h.
#include "cnftest.h"

#include <mutex>

#include "core/ini.h"
#include "sectest.h"

namespace cnftest {

const char *const kWins = "System\\CurrentControlSet\\Services\\Wins";

namespace {

std::mutex lock;
std::vector<Event> seen;
std::vector<Registration> made;

// Builds the i-th 32-bit word byte by byte, low byte first, so neither alignment nor host byte
// order matters: bytes 01 02 00 00 give 0x0201.
uint32_t word(const void *data, uint32_t i) {
    const uint8_t *p = static_cast<const uint8_t *>(data) + 4 * i;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void hook(uint16_t type, uint32_t id, uint16_t count, const char *const *strings, uint32_t length,
          const void *data) {
    Event e{type, id, {}, {}};
    // A null string is kept as an empty one, so later strings hold their positions and std::string
    // is never built from null.
    for (uint16_t i = 0; i < count; i++)
        e.strings.push_back(strings[i] ? strings[i] : "");
    // Only whole words are recorded: a length of 10 gives the words at offsets 0 and 4, and the
    // last two bytes are dropped.
    for (uint32_t i = 0; i + 4 <= length; i += 4)
        e.data.push_back(word(data, i / 4));
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(e);
}

// Its constructor installs the hook during static initialisation. The lock and the lists are
// defined above it in the same file, so they are constructed first.
struct HookSetter {
    HookSetter() { UxReportEventHook = hook; }
} hook_setter;

std::string full(const std::string &rel) {
    return rel.empty() ? kWins : std::string(kWins) + "\\" + rel;
}

// Deletes depth first, because a key that still has subkeys cannot be deleted. A key that cannot
// be opened, such as a missing one, is passed over silently.
void delete_tree(REGISTRY_HANDLE *parent, const std::string &name) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(parent, name.c_str(), 0, REG_KEY_ALL_ACCESS, &k) != 0)
        return;
    for (;;) {
        char sub[256];
        uint32_t size = sizeof sub;
        // The index stays 0 because each deletion moves the remaining subkeys down; counting up
        // would skip some. size is set afresh each pass since the call overwrites it with the
        // name's length.
        if (T_RegEnumKeyEx(k, 0, sub, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        delete_tree(k, sub);
    }
    T_RegCloseKey(k);
    T_RegDeleteKey(parent, name.c_str());
}

} // namespace

// Returns a copy, so callers can walk it without holding the lock while the hook goes on
// appending.
std::vector<Event> events() {
    std::lock_guard<std::mutex> g(lock);
    return seen;
}
void clear_events() {
    std::lock_guard<std::mutex> g(lock);
    seen.clear();
}
std::vector<uint32_t> event_ids() {
    std::vector<uint32_t> ids;
    for (const Event &e : events())
        ids.push_back(e.id);
    return ids;
}
const Event *find_event(uint32_t id) {
    // events() yields a temporary copy, so the match is kept here to outlive it. The pointer's
    // contents last until the same thread's next successful find; the first matching event wins.
    static thread_local Event found;
    for (const Event &e : events())
        if (e.id == id) {
            found = e;
            return &found;
        }
    return nullptr;
}

std::vector<Registration> registrations() {
    std::lock_guard<std::mutex> g(lock);
    return made;
}
void clear_registrations() {
    std::lock_guard<std::mutex> g(lock);
    made.clear();
}

REGISTRY_HANDLE *hklm() {
    // The initialiser runs once per process. All the helpers share this handle, so callers must
    // not close it.
    static REGISTRY_HANDLE *h = [] {
        sectest::init_security();
        EXPECT_EQ(RegInit(0), 0u);
        REGISTRY_HANDLE *k = nullptr;
        EXPECT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &k), 0u);
        return k;
    }();
    return h;
}

void wipe_wins() {
    delete_tree(hklm(), kWins);
}

// Opens the key or makes it if absent. The caller owns the handle and gives it back through
// close(), which accepts the null left by a failed call.
REGISTRY_HANDLE *create(const std::string &rel) {
    REGISTRY_HANDLE *k = nullptr;
    uint32_t disposition = 0;
    EXPECT_EQ(T_RegCreateKeyEx(hklm(), full(rel).c_str(), 0, "Class", 0, REG_KEY_ALL_ACCESS,
                               nullptr, &k, &disposition),
              0u)
        << rel;
    return k;
}

void close(REGISTRY_HANDLE *k) {
    if (k)
        T_RegCloseKey(k);
}

void set_value(const std::string &rel, const char *name, uint32_t type, const void *data,
               uint32_t size) {
    REGISTRY_HANDLE *k = create(rel);
    EXPECT_EQ(T_RegSetValueEx(k, name, 0, type, data, size), 0u) << rel << " " << name;
    close(k);
}

void set_dword(const std::string &rel, const char *name, uint32_t v) {
    set_value(rel, name, REG_DWORD, &v, sizeof v);
}

void set_string(const std::string &rel, const char *name, const std::string &text, uint32_t type) {
    // The extra byte counts the terminator, so "abc" is stored as 4 bytes.
    set_value(rel, name, type, text.c_str(), uint32_t(text.size() + 1));
}

void set_multi(const std::string &rel, const char *name, const std::vector<std::string> &list) {
    std::string data;
    // Each string carries its own terminator and one more ends the list: {"a", "bc"} becomes 6
    // bytes, and an empty list becomes a single null.
    for (const std::string &s : list)
        data += s + '\0';
    data += '\0';
    set_value(rel, name, REG_MULTI_SZ, data.data(), uint32_t(data.size()));
}

void remove_key(const std::string &rel) {
    std::string f = full(rel);
    // Splits the path at its last backslash, so an empty rel opens Services and deletes Wins
    // itself. The parent must exist or the test fails, while a missing final key is ignored.
    size_t cut = f.rfind('\\');
    REGISTRY_HANDLE *parent = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(hklm(), f.substr(0, cut).c_str(), 0, REG_KEY_ALL_ACCESS, &parent), 0u);
    delete_tree(parent, f.substr(cut + 1));
    T_RegCloseKey(parent);
}

bool key_exists(const std::string &rel) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(hklm(), full(rel).c_str(), 0, 0x20019, &k) != 0)
        return false;
    T_RegCloseKey(k);
    return true;
}

bool get_dword(const std::string &rel, const char *name, uint32_t *v) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(hklm(), full(rel).c_str(), 0, 0x20019, &k) != 0)
        return false;
    uint32_t type = 0, size = 4;
    uint32_t e = T_RegQueryValueEx(k, name, nullptr, &type, v, &size);
    T_RegCloseKey(k);
    // Type and size are checked too, so a 4-byte binary value is refused, though *v may already
    // have been overwritten by then.
    return e == 0 && type == REG_DWORD && size == 4;
}

bool get_string(const std::string &rel, const char *name, std::string *text, uint32_t *type) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(hklm(), full(rel).c_str(), 0, 0x20019, &k) != 0)
        return false;
    char buf[2048];
    uint32_t size = sizeof buf - 1;
    uint32_t e = T_RegQueryValueEx(k, name, nullptr, type, buf, &size);
    T_RegCloseKey(k);
    if (e)
        return false;
    text->assign(buf, size);
    // Strips every trailing null but keeps inner ones, so a stored list of "a" and "bc" comes back
    // as four characters with a null between them.
    while (!text->empty() && text->back() == '\0')
        text->pop_back();
    return true;
}

// Returns the unit's globals to a known start between tests. Registry contents are left alone;
// wipe_wins() removes those.
void reset_unit() {
    cnf_close_keys();
    if (CnfWinsKey)
        T_RegCloseKey(CnfWinsKey);
    // Cleared after closing so that open_wins_key() does not close the same handle twice.
    CnfWinsKey = nullptr;
    CnfParametersExist = CnfPartnersExist = 0;
    CnfRelaxedLimits = 0;
    CnfPortNo = CnfInitTimePause = 0;
    NmsDbResetState();
    CnfNextTimeVersion = 1 + CNF_STEP_S1;
    CnfRewriteMark = 1 + CNF_STEP_S2;
    CnfWritingNextTime = 0;
    cnf_set_defaults(&WinsCnf);
    WinsLocalAddress = WinsAddress{4, 0, 0};
    // The logs are emptied last, which also drops anything recorded by the steps above.
    clear_events();
    clear_registrations();
}

void open_wins_key() {
    uint32_t disposition = 0;
    // Releases the earlier handle first, since the create call below overwrites the variable.
    if (CnfWinsKey)
        T_RegCloseKey(CnfWinsKey);
    ASSERT_EQ(T_RegCreateKeyEx(hklm(), kWins, 0, "Class", 0, REG_KEY_ALL_ACCESS, nullptr,
                               &CnfWinsKey, &disposition),
              0u);
    cnf_open_keys();
}

} // namespace cnftest

// The tests start the unit (and so the registry) many times in one process; a second RegInit
// leaves the handles of the first one's predefined keys behind. ozk.wins starts it once.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:CreatePredefinedKeys\n";
}

using cnftest::Registration;

uint32_t name_register_unique(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                              const WinsAddress *address, uint32_t, int static_flag,
                              int admin_flag) {
    EXPECT_EQ(dialogue, nullptr);
    EXPECT_EQ(address->Length, 4u);
    // The name is copied by length, so it may hold nulls and need not outlive the call.
    Registration r{false,     std::vector<uint8_t>(name, name + length),
                   length,    address->IpAddress,
                   {},        static_flag,
                   admin_flag};
    std::lock_guard<std::mutex> g(cnftest::lock);
    cnftest::made.push_back(r);
    return 0;
}

uint32_t name_register_group(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                             const WinsMemberList *members, int, int static_flag, int admin_flag) {
    EXPECT_EQ(dialogue, nullptr);
    // A group has no single address, so that field is 0 and the addresses go into members, in list
    // order.
    Registration r{true,      std::vector<uint8_t>(name, name + length), length, 0, {}, static_flag,
                   admin_flag};
    for (uint32_t i = 0; i < members->Count; i++)
        r.members.push_back(members->Addresses[i].IpAddress);
    std::lock_guard<std::mutex> g(cnftest::lock);
    cnftest::made.push_back(r);
    return 0;
}

void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}

uint32_t rpl_find_or_add_owner(const NmsDbAddress *, int *, uint32_t *, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    // Always fails and leaves the output arguments untouched, so callers here only ever see the
    // failure path.
    return WINS_EXC_FAILURE;
}
