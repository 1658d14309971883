// keldor as a program over a fresh registry and accounts database: control files and the
// registry contents they leave, the security templates, and the errors with their messages; a
// malformed file leaves what was stored before it untouched.
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "ledger/ledger.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "testsupport/ntfixtures.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <string>
#include <vector>

namespace {

using ozktest::acl_text;
using ozktest::sid_text;
using tooltest::Result;

// Runs the command in KELDOR on control-file text and compares its exit status, its two output
// streams and the registry it leaves with literal expectations. SetUp builds a fresh root and
// provisions it, then opens the registry in the test process as well, so the helpers can read back
// what the child wrote. The helpers turn a key or value into a short string, with marker words
// such as "nokey" for failures, so one comparison covers both presence and content. They work
// through hklm, which is valid only once SetUp has finished.
class Keldor : public ::testing::Test {
protected:
    std::string domain_users; // the text of the account domain's Domain Users SID

    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(KELDOR_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"},
                               {"datafiles"}, "[workstation]\ndomain = OZKDOM\n");
        // A fatal assertion inside a helper ends only that helper, so SetUp has to check for it
        // and stop by itself.
        if (HasFatalFailure())
            return;
        // Provisioning runs in a child process, and this process initialises its own view of the
        // registry and accounts afterwards. The child reports through its exit status, which is
        // why success maps to 0.
        ASSERT_EQ(ozktest::run_in_child([] { return tooltest::provision_controller() ? 0 : 1; }),
                  0);
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(SamIInitialize(0), 0);
        // The next line builds text from this SID, so a null pointer has to stop SetUp here.
        ASSERT_NE(SeAccountDomainSid, nullptr);
        // The account domain's SID is known only at run time, so expected strings cannot contain
        // it and go through du() instead.
        domain_users = sid_text(SeAccountDomainSid) + "-513";
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at a failed assertion, and hklm is then still
        // null.
        if (hklm)
            T_RegCloseKey(hklm);
    }

    // Passes the input to the tool under the name in.reg and returns its status, out and err. It
    // asserts nothing itself, so a test must check status before it trusts what it reads from the
    // registry.
    static Result keldor(const std::string &input, const std::string &args = "") {
        return tooltest::run(std::string(KELDOR) + " " + args, input, "in.reg");
    }

    // Opens a path below HKEY_LOCAL_MACHINE. Any failure gives null, not just a key that does not
    // exist. The caller owns the handle and must close it.
    REGISTRY_HANDLE *open(const char *path) {
        REGISTRY_HANDLE *h = nullptr;
        return T_RegOpenKeyEx(hklm, path, 0, REG_KEY_ALL_ACCESS, &h) == 0 ? h : nullptr;
    }

    // The value's type and bytes as "type:hex", or "missing".
    std::string value(const char *path, const char *name) {
        // A key that cannot be opened gives "nokey" rather than "missing", which tells a lost key
        // from a lost value.
        REGISTRY_HANDLE *h = open(path);
        if (!h)
            return "nokey";
        unsigned char buf[512];
        // size goes in as the room in buf and comes back as the number of bytes stored; the hex
        // loop below depends on the second meaning.
        uint32_t type = 0, size = sizeof buf;
        uint32_t e = T_RegQueryValueEx(h, name, nullptr, &type, buf, &size);
        T_RegCloseKey(h);
        // Any nonzero status ends up as "missing", so that word alone does not prove the value is
        // absent.
        if (e != 0)
            return "missing";
        std::string s = std::to_string(type) + ":";
        // Two hex digits and the terminating null. Bytes are printed in stored order, so a DWORD
        // of 1 reads "4:01000000", low byte first.
        char hex[3];
        for (uint32_t i = 0; i < size; i++) {
            snprintf(hex, sizeof hex, "%02x", buf[i]);
            s += hex;
        }
        return s;
    }

    // Returns the key's class, which is an empty string for a key made without one. "nokey" and
    // "error" are ordinary strings too, so a class with such a name could not be told from a
    // failure.
    std::string class_of(const char *path) {
        REGISTRY_HANDLE *h = open(path);
        if (!h)
            return "nokey";
        char cls[64] = "";
        uint32_t size = sizeof cls;
        uint32_t e = T_RegQueryInfoKey(h, cls, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
        T_RegCloseKey(h);
        return e == 0 ? std::string(cls) : "error";
    }

    // "O:<owner> G:<group> D:<aces>" of the key's descriptor.
    std::string security(const char *path) {
        REGISTRY_HANDLE *h = open(path);
        if (!h)
            return "nokey";
        unsigned char buf[1024];
        uint32_t size = sizeof buf;
        // 7 joins the request bits for owner (1), group (2) and DACL (4), the three parts taken
        // out of the descriptor below.
        uint32_t e = T_RegGetKeySecurity(h, 7, buf, &size);
        T_RegCloseKey(h);
        if (e != 0)
            return "error " + std::to_string(e);
        PSID owner = nullptr, group = nullptr;
        PACL dacl = nullptr;
        BOOLEAN present = 0, def = 0;
        // The pointers these calls give refer to places inside buf, so the text must be built
        // before buf goes out of scope. The defaulted flag is required by the calls but not used.
        RtlGetOwnerSecurityDescriptor(buf, &owner, &def);
        RtlGetGroupSecurityDescriptor(buf, &group, &def);
        RtlGetDaclSecurityDescriptor(buf, &present, &dacl, &def);
        return "O:" + sid_text(owner) + " G:" + sid_text(group) + " D:" + acl_text(dacl);
    }

    // Replaces each "DU" in an expected string with the Domain Users SID. The loop ends because
    // SID text contains only an S, digits and dashes, so a replacement never brings in a new "DU".
    std::string du(std::string s) {
        for (size_t p; (p = s.find("DU")) != std::string::npos;)
            s.replace(p, 2, domain_users);
        return s;
    }

    // Root handle behind open(); set by the last step of SetUp and closed in TearDown.
    REGISTRY_HANDLE *hklm = nullptr;
};

// Every value type and number form lands with its registry type and bytes.
TEST_F(Keldor, ValuesLandWithTheirTypesAndBytes) {
    // The lines after Bin and Multi that begin with a blank or tab are block data, and an empty
    // line closes each block. NoBin and the final NoMulti have no data lines; NoMulti is closed by
    // the end of the file.
    Result r = keldor("# values\n"
                      "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\T\n"
                      ":ClassName:Cls\n"
                      "S:REG_SZ:ab\n"
                      "E:REG_EXPAND_SZ:%x%\n"
                      "P:REG_SZ_PATH:/var/opt/lanman/x\n"
                      "EP:REG_EXPAND_SZ_PATH:a/b\n"
                      "Colon:REG_SZ:a:b\n"
                      "Empty:REG_SZ:\n"
                      "Hex:REG_DWORD:0x1F\n"
                      "Oct:REG_DWORD:017\n"
                      "Zero:REG_DWORD:0\n"
                      "Dec:REG_DWORD: 42xyz\n"
                      "Minus1:REG_DWORD:-1\n"
                      "Big:REG_DWORD:99999999999\n"
                      "Bin:REG_BINARY:ignored\n"
                      " 01 ff\n"
                      "\t0x10\t2\n"
                      "\n"
                      "NoBin:REG_BINARY:\n"
                      "\n"
                      "Multi:REG_MULTI_SZ:\n"
                      "\tone\n"
                      "\t  two\n"
                      "\t \n"
                      "\n"
                      "NoMulti:REG_MULTI_SZ:\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The count covers comments, empty lines and block data as well as directives and values.
    EXPECT_EQ(r.out, "processed 27 lines...\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(class_of("SOFTWARE\\T"), "Cls");
    // The path types turn slashes into backslashes and are stored as plain types 1 and 2. Numbers
    // follow C prefixes: 017 is 15 (0f). " 42xyz" stops at the x and gives 2a, and 99999999999 is
    // held at 7fffffff. Binary items are hex with or without 0x, and the text on the REG_BINARY
    // line is not stored. In Multi the tab-and-blank line adds an empty string, so "two" is
    // followed by its own null, the empty string's null and the closing null.
    struct {
        const char *name, *want;
    } rows[] = {
        {"S", "1:616200"},
        {"E", "2:25782500"},
        {"P", "1:5c7661725c6f70745c6c616e6d616e5c7800"},
        {"EP", "2:615c6200"},
        {"Colon", "1:613a6200"},
        {"Empty", "1:00"},
        {"Hex", "4:1f000000"},
        {"Oct", "4:0f000000"},
        {"Zero", "4:00000000"},
        {"Dec", "4:2a000000"},
        {"Minus1", "4:ffffffff"},
        {"Big", "4:ffffff7f"},
        {"Bin", "3:01ff1002"},
        {"NoBin", "3:"},
        {"Multi", "7:6f6e650074776f000000"},
        {"NoMulti", "7:00"},
    };
    for (auto &row : rows)
        EXPECT_EQ(value("SOFTWARE\\T", row.name), row.want) << row.name;
}

// Each template gives its ACEs (in order, with inheritance), owner and group; a key without a
// template gets owner Administrators and group Domain Users.
TEST_F(Keldor, SecurityTemplates) {
    // ACEs read type/flags/mask/SID with the mask in hex. Flags of 3 let both objects and
    // containers below inherit the ACE, while 0 keeps it on the key itself, as in the last two
    // rows. The order of ACEs is part of the comparison.
    struct {
        const char *tmpl, *want;
    } rows[] = {
        {"RootPermissions",
         "O:S-1-5-32-544 G:S-1-5-18 D:0/3/f003f/S-1-5-32-544;0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"AdminsFullControl",
         "O:S-1-5-32-544 G:DU D:0/3/f003f/S-1-5-32-544;0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"AdminsReadOnly",
         "O:S-1-5-32-544 G:DU D:0/3/20019/S-1-5-32-544;0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"EveryoneSpecialAccess", "O:S-1-5-32-544 G:DU D:0/3/f003f/S-1-3-0;0/3/f003f/S-1-5-32-544;"
                                  "0/3/3001f/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"ServerOpsRestricted", "O:S-1-5-32-544 G:DU D:0/3/f003f/S-1-3-0;0/3/f003f/S-1-5-32-544;"
                                "0/3/3001f/S-1-5-32-549;0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"AdminsRestricted",
         "O:S-1-5-32-544 G:DU D:0/3/3001f/S-1-5-32-544;0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"CreatorFullControl", "O:S-1-5-32-544 G:DU D:0/3/f003f/S-1-3-0;0/3/f003f/S-1-5-32-544;"
                               "0/3/20019/S-1-1-0;0/3/f003f/S-1-5-18"},
        {"AdminsOnly", "O:S-1-5-32-544 G:S-1-5-32-544 D:0/0/f003f/S-1-5-32-544"},
        {"AdminsFullCtrlReplRO",
         "O:S-1-5-32-544 G:S-1-5-32-544 D:0/0/f003f/S-1-5-32-544;0/0/20019/S-1-5-32-552"},
    };
    // One control file holds a section per template, so a single run must also keep each section's
    // template from leaking into the next. Here :Security: comes before :ClassName:, the opposite
    // order to the test after this one.
    std::string file;
    for (auto &row : rows)
        file += std::string("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\S\\") + row.tmpl +
                "\n:Security:" + row.tmpl + "\n:ClassName:<NO CLASS>\n";
    file += "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\S\\Plain\n:ClassName:<NO CLASS>\n";
    Result r = keldor(file);
    ASSERT_EQ(r.status, 0) << r.err;
    for (auto &row : rows) {
        std::string path = std::string("SOFTWARE\\S\\") + row.tmpl;
        EXPECT_EQ(security(path.c_str()), du(row.want)) << row.tmpl;
    }
    // <NO CLASS> satisfies the demand for a class name but leaves the class empty.
    EXPECT_EQ(class_of("SOFTWARE\\S\\Plain"), "");
    std::string plain = security("SOFTWARE\\S\\Plain");
    // Only owner and group are compared; everything from " D:" on is cut off. If the key were
    // absent, "nokey" would stay whole and fail the comparison.
    EXPECT_EQ(plain.substr(0, plain.find(" D:")), du("O:S-1-5-32-544 G:DU"));
}

// A template given after values is applied at once, in full.
TEST_F(Keldor, SecurityAfterValuesAppliesAtOnce) {
    // The key already exists and holds v when the template arrives. Writing w afterwards shows
    // that the section still accepts values.
    Result r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Late\n:ClassName:X\nv:REG_DWORD:1\n"
                      ":Security:AdminsOnly\nw:REG_DWORD:2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(security("SOFTWARE\\Late"), "O:S-1-5-32-544 G:S-1-5-32-544 D:0/0/f003f/S-1-5-32-544");
    EXPECT_EQ(value("SOFTWARE\\Late", "w"), "4:02000000");
}

// Kept values stay; missing kept values are made; a second run with other data changes only the
// values that are not kept.
TEST_F(Keldor, KeeperValuesAreWrittenOnlyWhenMissing) {
    ASSERT_EQ(keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\K\n:ClassName:X\nA:REG_DWORD:1\n").status, 0);
    // Keeper stands between the name and the type. A already holds 1, so its 7 is dropped, while B
    // does not exist yet and is created.
    Result r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\K\n:ClassName:X\n"
                      "A:Keeper:REG_DWORD:7\nB:Keeper:REG_SZ:new\nC:REG_DWORD:3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value("SOFTWARE\\K", "A"), "4:01000000");
    EXPECT_EQ(value("SOFTWARE\\K", "B"), "1:6e657700");
    // B was itself created by a Keeper line in the run before, and it is protected from then on
    // just like A. C has no Keeper and goes from 3 to 4.
    r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\K\n:ClassName:X\n"
               "B:Keeper:REG_SZ:other\nC:REG_DWORD:4\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value("SOFTWARE\\K", "B"), "1:6e657700");
    EXPECT_EQ(value("SOFTWARE\\K", "C"), "4:04000000");
}

// Blocks consume the line that ends them; a multi-string block needs tabs.
TEST_F(Keldor, BlocksConsumeTheirEndingLine) {
    // Three blocks are closed by a line that is not empty: a key line, a line led by blanks
    // instead of a tab, and a value line. Each is read to find the end of the block and then
    // dropped, so a control file needs an empty line after a block.
    Result r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\B\n:ClassName:X\n"
                      "Bin:REG_BINARY:\n 0a\n"
                      "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Swallowed\n"
                      "Multi:REG_MULTI_SZ:\n  blank-led\n"
                      "After:REG_DWORD:1\n"
                      "Bin2:REG_BINARY:\n"
                      "Gone:REG_DWORD:2\n"
                      "Last:REG_DWORD:3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Swallowed lines still count towards the total.
    EXPECT_EQ(r.out, "processed 11 lines...\n");
    EXPECT_EQ(value("SOFTWARE\\B", "Bin"), "3:0a");
    EXPECT_EQ(class_of("SOFTWARE\\Swallowed"), "nokey");
    // This value landing in B shows that the swallowed key line did not switch the current key.
    EXPECT_EQ(value("SOFTWARE\\B", "Multi"), "7:00");
    EXPECT_EQ(value("SOFTWARE\\B", "After"), "4:01000000");
    EXPECT_EQ(value("SOFTWARE\\B", "Bin2"), "3:");
    EXPECT_EQ(value("SOFTWARE\\B", "Gone"), "missing");
    EXPECT_EQ(value("SOFTWARE\\B", "Last"), "4:03000000");
}

// -f deletes and recreates a key that has no value lines; a key with values is kept.
TEST_F(Keldor, ForceRecreatesKeysWithoutValueLines) {
    ASSERT_EQ(keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\F1\n:ClassName:X\nA:REG_DWORD:1\n"
                     "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\F2\n:ClassName:X\nA:REG_DWORD:1\n")
                  .status,
              0);
    // Both sections change the class, but only F2 has a value line. F1 is therefore made anew and
    // loses A, while F2 keeps A and gains B.
    Result r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\F1\n:ClassName:Y\n"
                      "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\F2\n:ClassName:Y\nB:REG_DWORD:2\n",
                      "-f");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value("SOFTWARE\\F1", "A"), "missing");
    EXPECT_EQ(class_of("SOFTWARE\\F1"), "Y");
    EXPECT_EQ(value("SOFTWARE\\F2", "A"), "4:01000000");
    EXPECT_EQ(value("SOFTWARE\\F2", "B"), "4:02000000");
    // Without -f an existing key keeps its values.
    ASSERT_EQ(keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\F2\n:ClassName:Y\n").status, 0);
    EXPECT_EQ(value("SOFTWARE\\F2", "A"), "4:01000000");
}

// The install date stands for the modification time of datafiles/LongName.
TEST_F(Keldor, NumericInstallDate) {
    std::string f = ozktest::root_path("datafiles/LongName");
    const char *file = "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\D\n:ClassName:X\n"
                       "T:REG_DWORD:NumericInstallDate\n";
    // LongName does not exist yet in the fresh root, so the keyword cannot be resolved and the run
    // fails on that line.
    Result r = keldor(file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "line 3: error processing DWORD string: NumericInstallDate\n");
    ASSERT_TRUE(ozktest::write_file(f, ""));
    // The four bytes all differ, so the stored 78 56 34 12 also proves the byte order.
    struct utimbuf t = {0x12345678, 0x12345678};
    ASSERT_EQ(utime(f.c_str(), &t), 0);
    r = keldor(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value("SOFTWARE\\D", "T"), "4:78563412");
}

// Every malformed file stops with status 1 and its message; values stored before stay.
// The installation's own file loads whole: the server signs for clients that ask, and does not
// require it; an administrator's choice survives a second load; the remote registry's keys are
// there.
TEST_F(Keldor, InstallationFileLoads) {
    const std::string text = ozktest::read_file(INITIAL_REG);
    // A control file with nothing to write ends with status 0, so empty text has to be ruled out
    // before a successful load means anything.
    ASSERT_FALSE(text.empty());
    const char *params = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
    Result r = keldor(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value(params, "EnableSecuritySignature"), "4:01000000");
    EXPECT_EQ(value(params, "RequireSecuritySignature"), "missing");
    REGISTRY_HANDLE *h = open(params);
    ASSERT_NE(h, nullptr);
    uint32_t off = 0;
    // Plays the administrator who turns signing off between two loads. The 0 survives only if the
    // file marks this value with Keeper; a plain line would put the 1 back.
    EXPECT_EQ(T_RegSetValueEx(h, "EnableSecuritySignature", 0, REG_DWORD, &off, sizeof off), 0u);
    T_RegCloseKey(h);
    r = keldor(text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value(params, "EnableSecuritySignature"), "4:00000000");
    // The remote registry's allowed paths, a multi-string beginning with the product options,
    // and the performance counters' texts.
    std::string paths = value(
        "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg\\AllowedPaths", "Machine");
    // Builds the expected start of value()'s text: type 7, then the first path in hex.
    std::string first = "7:";
    for (unsigned char c : std::string("System\\CurrentControlSet\\Control\\ProductOptions")) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", c);
        first += hex;
    }
    // The two extra characters are the null that ends the first string, so a longer path with the
    // same beginning does not pass.
    EXPECT_EQ(paths.substr(0, first.size() + 2), first + "00");
    // class_of serves here only to show that the key can be opened; its class does not matter.
    EXPECT_NE(class_of("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009"), "nokey");
}

// Runs each bad file against the same registry, in which Keep already holds V. Many rows reopen
// Keep before they fail, and some try to write V itself, so a value stored too early would show up
// as a change to "old".
TEST_F(Keldor, ErrorsStopWithTheirMessagesAndLoseNothing) {
    ASSERT_EQ(keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n:ClassName:X\nV:REG_SZ:old\n").status,
              0);
    const std::string K = "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n:ClassName:X\n";
    std::string longname(1025, 'n');
    // The members are std::string because K + ... makes temporaries that the rows must own. Root
    // names and type names are matched by case. A key needs its class before the next key line or
    // the end of the file. -2 is refused although -1 is accepted as ffffffff, and a binary item
    // above ff, such as 100, is refused with only that item echoed.
    struct {
        std::string file, err;
    } rows[] = {
        {"\\HKEY_CURRENT_USER\\X\n", "line 1: invalid Key name \\HKEY_CURRENT_USER\\X\n"},
        {"\\hkey_local_machine\\X\n", "line 1: invalid Key name \\hkey_local_machine\\X\n"},
        {"\\HKEY_LOCAL_MACHINE\\A\n\\HKEY_LOCAL_MACHINE\\B\n",
         "line 2: no class name set for key \\HKEY_LOCAL_MACHINE\\B\n"},
        {"\\HKEY_LOCAL_MACHINE\\A\n",
         "key <\\HKEY_LOCAL_MACHINE\\A> has no class name set, and thus cannot be written\n"},
        {K + ":ClassName:Y\n", "line 3: second class name setting for key "
                               "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n"},
        {":ClassName:Y\n", "line 1: class name directive incorrectly placed in definition\n"},
        {":Security:AdminsOnly\n", "line 1: improper input state\n"},
        {K + ":Security:AdminsOnly\n:Security:AdminsOnly\n",
         "error: overwriting Security Option on line 4: AdminsOnly\n"},
        {K + ":Security:Nobody\n", "error: invalid Security Option name line 3: Nobody\n"},
        {":NoSecondColon\n", "invalid control line 1\n\t:NoSecondColon\n"},
        {K + "V\n", "line 3: bad format: V\n"},
        {K + longname + ":REG_SZ:x\n", "line 3: value name is too long\n"},
        {K + "V:REG_SZ\n", "line 3: bad format of registry datatype:\tREG_SZ\n"},
        {K + "V:Keeper:REG_SZ\n", "line 3: bad format of registry datatype:\tKeeper:REG_SZ\n"},
        {K + "V:reg_sz:new\n", "line 3: unsupported registry data type: reg_sz\n"},
        {K + "V:REG_DWORD:xyz\n", "line 3: bad DWORD data string: xyz\n"},
        {K + "V:REG_DWORD:\n", "line 3: bad DWORD data string: \n"},
        {K + "V:REG_DWORD:-2\n", "line 3: negative DWORD value: -2\n"},
        {K + "V:REG_BINARY:\n 01 100\n", "line 4: bad binary data format\n\t100\n"},
        {K + "V:REG_BINARY:\n zz\n", "line 4: bad binary data format\n\tzz\n"},
        {K + "V:REG_BINARY:\n -1\n", "line 4: bad binary data format\n\t-1\n"},
    };
    for (auto &row : rows) {
        Result r = keldor(row.file);
        EXPECT_EQ(r.status, 1) << row.file;
        EXPECT_EQ(r.err, row.err) << row.file;
        // The "processed" line appears only after a complete run, so a failed one leaves standard
        // output empty.
        EXPECT_EQ(r.out, "") << row.file;
        // Checked after every row, so a failure names the file that did the damage.
        EXPECT_EQ(value("SOFTWARE\\Keep", "V"), "1:6f6c6400") << row.file;
    }
}

// Warnings go on: an unknown control type and a value without a created key.
TEST_F(Keldor, WarningsGoOn) {
    // Outside a block, a line that begins with a blank or tab is skipped like a comment, yet all
    // four lines are counted.
    Result r = keldor("# only\n\n  indented\n\tcomments\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "processed 4 lines...\n");
    r = keldor(":Other:x\nV:REG_SZ:dropped\n\\HKEY_LOCAL_MACHINE\\SOFTWARE\\W\n"
               "W:REG_SZ:dropped\n:ClassName:X\nW:REG_SZ:kept\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The unknown control type is reported on standard output, the dropped values on standard
    // error.
    EXPECT_EQ(r.out, "unknown control type on line 1: Other\nprocessed 6 lines...\n");
    EXPECT_EQ(r.err, "line 2: key is in invalid state\nline 4: key is in invalid state\n");
    EXPECT_EQ(value("SOFTWARE\\W", "W"), "1:6b65707400");
}

// A line longer than the buffer is read as several lines.
TEST_F(Keldor, LongLinesAreSplit) {
    // "V:REG_SZ:" takes 9 characters, so with the data the first piece is exactly 16383 long. The
    // text after it, "tail:REG_SZ:t", is then read as a line of its own.
    std::string data(16383 - 9, 'a');
    Result r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\L\n:ClassName:X\nV:REG_SZ:" + data +
                      "tail:REG_SZ:t\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The file has three lines; the split makes the fourth.
    EXPECT_EQ(r.out, "processed 4 lines...\n");
    EXPECT_EQ(value("SOFTWARE\\L", "tail"), "1:7400");
}

// HKEY_USERS keys land under that root.
TEST_F(Keldor, UsersRoot) {
    Result r = keldor("\\HKEY_USERS\\.DEFAULT\\K\n:ClassName:X\nV:REG_DWORD:5\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // open() and value() reach only HKEY_LOCAL_MACHINE, so this test connects to the other root
    // and closes both handles itself.
    REGISTRY_HANDLE *hku = nullptr, *h = nullptr;
    ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_USERS, &hku), 0u);
    ASSERT_EQ(T_RegOpenKeyEx(hku, ".DEFAULT\\K", 0, REG_KEY_ALL_ACCESS, &h), 0u);
    uint32_t type = 0, v = 0, size = 4;
    EXPECT_EQ(T_RegQueryValueEx(h, "V", nullptr, &type, &v, &size), 0u);
    EXPECT_EQ(v, 5u);
    T_RegCloseKey(h);
    T_RegCloseKey(hku);
}

// The command line, and a missing registry file.
TEST_F(Keldor, UsageAndMissingRegistry) {
    // An option the tool does not know brings up the usage text. The program name after "usage: "
    // is not compared, because it depends on how the tool was started.
    Result r = keldor("", "-x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
    EXPECT_NE(r.err.find(" [ -n ][ -v ][ -f ]\n\t-n\tdo not change registry\n"
                         "\t-v\tenable verbose output\n\t-f\tdelete existing keys\n"),
              std::string::npos);
    EXPECT_EQ(keldor("", "-n -v").status, 0);
    // SetUp provisioned this file, so it has to be removed to create the missing case.
    ASSERT_EQ(unlink(ozktest::root_path("datafiles/registry").c_str()), 0);
    // The control file is valid, which leaves the absent registry as the only cause of the error.
    r = keldor("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\X\n:ClassName:X\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error initializing registry. \nVerify that registry exists and is sane.\n");
    // The failed run must not leave a new, empty registry in place of the missing one.
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("datafiles/registry")));
}

} // namespace
