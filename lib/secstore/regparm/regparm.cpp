// The registry parameter loader: lanman.ini words, fifteen tables of DWORD parameters, the
// server comment, the EA file prefix, the mapping separator and the administrator ids, all into
// the current Scnts block; LMCompatibilityLevel goes back into lanman.ini.
#include "secstore/regparm.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/name83.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"

#include <ctype.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <vector>

// This server's NetBIOS name, from the name unit of libozk.
extern "C" char *getozkname(void);

REGISTRY_HANDLE *regparm_hklm;

namespace {

constexpr uint32_t kNoMax = 4294967295u;
constexpr uint32_t kReadAccess = 0x20019;
constexpr uint32_t kEventBadSeparator = 6535;

#define CCS "SYSTEM\\CurrentControlSet\\"
#define QS CCS "Services\\QuorvaneServer\\"

const char kLsa[] = CCS "Control\\Lsa";
const char kReplicator[] = CCS "Services\\Replicator\\Parameters";
const char kAppLog[] = CCS "Services\\EventLog\\Application";
const char kSysLog[] = CCS "Services\\EventLog\\System";
const char kSecLog[] = CCS "Services\\EventLog\\Security";
const char kVersion[] = "SOFTWARE\\Microsoft\\LanmanServer\\CurrentVersion";
const char kAlerter[] = CCS "Services\\Alerter\\Parameters";
const char kBrowser[] = CCS "Services\\Browser\\Parameters";
const char kNetlogon[] = CCS "Services\\Netlogon\\Parameters";
const char kProcess[] = QS "ProcessParameters";
const char kUserService[] = QS "UserServiceParameters";
const char kShare[] = QS "ShareParameters";
const char kParameters[] = QS "Parameters";
const char kLanmanServer[] = CCS "Services\\LanmanServer\\Parameters";
const char kFileService[] = QS "FileServiceParameters";
const char kNetAdmin[] = QS "NetAdminParameters";

constexpr REGPARM_ENTRY kLsaRows[] = {
    {"RestrictAnonymous", 0, kNoMax, 0, SC_RESTRICTANONYMOUS},
    {"LMCompatibilityLevel", 0, 5, 0, SC_LMCOMPATIBILITYLEVEL},
};
constexpr REGPARM_ENTRY kReplicatorRows[] = {
    {"Replicate", 1, 3, 2, SC_REPLICATE},
};
constexpr REGPARM_ENTRY kAppLogRows[] = {
    {"MaxSize", 1024, kNoMax, 524288, SC_APPLOG_MAXSIZE},
    {"Retention", 0, kNoMax, 604800, SC_APPLOG_RETENTION},
};
constexpr REGPARM_ENTRY kSysLogRows[] = {
    {"MaxSize", 1024, kNoMax, 524288, SC_SYSLOG_MAXSIZE},
    {"Retention", 0, kNoMax, 604800, SC_SYSLOG_RETENTION},
};
constexpr REGPARM_ENTRY kSecLogRows[] = {
    {"MaxSize", 1024, kNoMax, 524288, SC_SECLOG_MAXSIZE},
    {"Retention", 0, kNoMax, 604800, SC_SECLOG_RETENTION},
};
constexpr REGPARM_ENTRY kVersionRows[] = {
    {"MajorVersion", 0, kNoMax, 4, SC_MAJORVERSION},
    {"MinorVersion", 0, kNoMax, 0, SC_MINORVERSION},
};
constexpr REGPARM_ENTRY kAlerterRows[] = {
    {"CountNotOnNetworkCache", 0, kNoMax, 10, SC_COUNTNOTONNETWORKCACHE},
    {"NotOnNetworkCacheTimeout", 0, kNoMax, 120, SC_NOTONNETWORKCACHETIMEOUT},
    {"IncludeMessageHeader", 0, kNoMax, 0, SC_INCLUDEMESSAGEHEADER},
};
constexpr REGPARM_ENTRY kBrowserRows[] = {
    {"MasterUpdate", 60, kNoMax, 720, SC_MASTERUPDATE},
    {"BackupUpdate", 60, kNoMax, 720, SC_BACKUPUPDATE},
    {"BackupRecovery", 60, kNoMax, 1800, SC_BACKUPRECOVERY},
    {"MoreLog", 0, kNoMax, 0, SC_MORELOG},
};
constexpr REGPARM_ENTRY kNetlogonRows[] = {
    {"Pulse", 60, 3600, 300, SC_PULSE},
    {"Randomize", 5, 120, 30, SC_RANDOMIZE},
    {"RelogonDelay", 1, kNoMax, 2, SC_RELOGONDELAY},
    {"LogonQuery", 60, kNoMax, 900, SC_LOGONQUERY},
    {"QueryDelay", 1, kNoMax, 2, SC_QUERYDELAY},
    {"RefusePasswordChange", 0, 1, 0, SC_REFUSEPASSWORDCHANGE},
    {"DisablePasswordChange", 0, 1, 0, SC_DISABLEPASSWORDCHANGE},
    {"SsiPasswdAge", 86400, kNoMax, 604800, SC_SSIPASSWDAGE},
    {"MaximumPasswordAge", 1, 1000000, 7, SC_MAXIMUMPASSWORDAGE},
};
constexpr REGPARM_ENTRY kProcessRows[] = {
    {"CoreOK", 0, kNoMax, 0, SC_COREOK},
    {"StopOnCore", 0, kNoMax, 0, SC_STOPONCORE},
    {"KeepSpareServer", 0, kNoMax, 1, SC_KEEPSPARESERVER},
    {"SpareServerTime", 0, kNoMax, 120, SC_SPARESERVERTIME},
    {"MinSmbWorkerTasks", 0, 100, 3, SC_MINSMBWORKERTASKS},
};
constexpr REGPARM_ENTRY kUserServiceRows[] = {
    {"ForceUniqueUnixUserAccount", 0, kNoMax, 0, SC_FORCEUNIQUEUNIXUSERACCOUNT},
    {"CreateUnixUser", 0, kNoMax, 1, SC_CREATEUNIXUSER},
    {"CreateHomeDir", 0, kNoMax, 0, SC_CREATEHOMEDIR},
    {"SyncUnixHomeDirectory", 0, kNoMax, 0, SC_SYNCUNIXHOMEDIRECTORY},
    {"MinUnixUid", 0, 60002, 30001, SC_MINUNIXUID},
    {"MaxUnixUid", 0, 60002, 60002, SC_MAXUNIXUID},
    {"GroupUpdateTime", 0, kNoMax, 3600, SC_GROUPUPDATETIME},
};
constexpr REGPARM_ENTRY kShareRows[] = {
    {"KeepAdministrativeShares", 0, kNoMax, 1, SC_KEEPADMINISTRATIVESHARES},
    {"ShareReadCount", 1, kNoMax, 25, SC_SHAREREADCOUNT},
    {"MakeUnixDirectoriesOnShare", 0, kNoMax, 1, SC_MAKEUNIXDIRECTORIESONSHARE},
};
constexpr REGPARM_ENTRY kParameterRows[] = {
    {"TestBits", 0, kNoMax, 0, SC_TESTBITS},
    {"MaxDirectoryBufferSize", 1024, kNoMax, 32768, SC_MAXDIRECTORYBUFFERSIZE},
    {"MaxIpcReadCount", 1, kNoMax, 50, SC_MAXIPCREADCOUNT},
    {"MaxMailslotReadTime", 1, kNoMax, 90, SC_MAXMAILSLOTREADTIME},
    {"MaxMessageSize", 1, 65535, 4356, SC_MAXMESSAGESIZE},
    {"MaxPrintQueueNameLength", 1, 255, 14, SC_MAXPRINTQUEUENAMELENGTH},
    {"MaxRawSize", 8192, 65535, 32768, SC_MAXRAWSIZE},
    {"MaxServiceWaitTime", 5, kNoMax, 60, SC_MAXSERVICEWAITTIME},
    {"SendByeMessage", 0, kNoMax, 1, SC_SENDBYEMESSAGE},
    {"SizeGcBufferPoolInKB", 1, kNoMax, 200, SC_SIZEGCBUFFERPOOLINKB},
    {"CheckPrintQueuesInMinutes", 1, kNoMax, 10, SC_CHECKPRINTQUEUESINMINUTES},
    {"DisableUpLevelPrinting", 0, kNoMax, 0, SC_DISABLEUPLEVELPRINTING},
    {"BigEndianLuidCompatibilityMode", 0, kNoMax, 1, SC_BIGENDIANLUIDCOMPATIBILITYMODE},
};
constexpr REGPARM_ENTRY kLanmanServerRows[] = {
    {"LmAnnounce", 0, kNoMax, 0, SC_LMANNOUNCE},
    {"AccessAlert", 0, kNoMax, 5, SC_ACCESSALERT},
    {"LogonAlert", 0, kNoMax, 5, SC_LOGONALERT},
    {"ErrorAlert", 0, kNoMax, 5, SC_ERRORALERT},
    {"AutoDisconnect", 0, kNoMax, 0, SC_AUTODISCONNECT},
    {"SrvAnnounce", 0, kNoMax, 180, SC_SRVANNOUNCE},
    {"Hidden", 0, kNoMax, 0, SC_HIDDEN},
    {"EnableSecuritySignature", 0, kNoMax, 0, SC_ENABLESECURITYSIGNATURE},
    {"RequireSecuritySignature", 0, kNoMax, 0, SC_REQUIRESECURITYSIGNATURE},
    {"MaxMpxCt", 1, 100, 50, SC_MAXMPXCT},
};
constexpr REGPARM_ENTRY kFileServiceRows[] = {
    {"EnableSoftCompat", 0, 2, 1, SC_ENABLESOFTCOMPAT},
    {"MaxEASize", 1024, kNoMax, 10240, SC_MAXEASIZE},
    {"MaxFilesizeInKB", 100, kNoMax, 200000, SC_MAXFILESIZEINKB},
    {"MaxZeroFillInKB", 0, kNoMax, 50000, SC_MAXZEROFILLKB},
    {"UseOplocks", 0, kNoMax, 1, SC_USEOPLOCKS},
    {"OplockTimeout", 1, kNoMax, 30, SC_OPLOCKTIMEOUT},
    {"UnixDirectoryPerms", 0, kNoMax, 0775, SC_UNIXDIRECTORYPERMS},
    {"UnixFilePerms", 0, kNoMax, 02664, SC_UNIXFILEPERMS},
    {"MemoryMapFiles", 0, kNoMax, 1, SC_MEMORYMAPFILES},
    {"SyncAclFileOnWrite", 0, kNoMax, 0, SC_SYNCACLFILEONWRITE},
    {"ForceFileAcl", 0, kNoMax, 0, SC_FORCEFILEACL},
    {"ForceDirectoryAcl", 0, kNoMax, 1, SC_FORCEDIRECTORYACL},
    {"ForceFileFlush", 0, kNoMax, 0, SC_FORCEFILEFLUSH},
    {"ReportNTFS", 0, kNoMax, 1, SC_REPORTNTFS},
    {"UseUnixLocks", 0, kNoMax, 0, SC_USEUNIXLOCKS},
    {"UnixCloseCount", 0, 20, 5, SC_UNIXCLOSECOUNT},
    {"UseNfsLocks", 0, kNoMax, 0, SC_USENFSLOCKS},
    {"NfsMountAsRootUser", 0, kNoMax, 0, SC_NFSMOUNTASROOTUSER},
    {"UnixDirectoryCheck", 0, 2, 1, SC_UNIXDIRECTORYCHECK},
    {"UnixGroups", 0, kNoMax, 0, SC_UNIXGROUPS},
    {"UniqueSuffixLength", 0, 7, 3, SC_UNIQUESUFFIXLENGTH},
    {"NameSpaceMapping", 0, 3, 3, SC_NAMESPACEMAPPING},
    {"MixedCaseSupport", 0, kNoMax, 1, SC_MIXEDCASESUPPORT},
    {"TruncatedExtensions", 0, kNoMax, 1, SC_TRUNCATEDEXTENSIONS},
    {"ReadAheadCount", 0, kNoMax, 2, SC_READAHEADCOUNT},
    {"WriteBehind", 0, kNoMax, 1, SC_WRITEBEHIND},
    {"UnixQuotas", 0, kNoMax, 0, SC_UNIXQUOTAS},
    {"IgnoreUnixPermissions", 0, kNoMax, 0, SC_IGNOREUNIXPERMISSIONS},
    {"UseEAs", 0, kNoMax, 0, SC_USEEAS},
    {"AclCacheSize", 0, kNoMax, 6, SC_ACLCACHESIZE},
};

#define ROWS(a) a, uint32_t(sizeof a / sizeof a[0])

// Every row loads a registry parameter word of core/scnts.h, no word is loaded twice and every
// such word has its row.
struct RowSpan {
    const REGPARM_ENTRY *rows;
    size_t count;
};
template <size_t N> constexpr RowSpan span(const REGPARM_ENTRY (&rows)[N]) {
    return {rows, N};
}
constexpr RowSpan kAllRows[] = {
    span(kLsaRows),       span(kReplicatorRows),   span(kAppLogRows),      span(kSysLogRows),
    span(kSecLogRows),    span(kVersionRows),      span(kAlerterRows),     span(kBrowserRows),
    span(kNetlogonRows),  span(kProcessRows),      span(kUserServiceRows), span(kShareRows),
    span(kParameterRows), span(kLanmanServerRows), span(kFileServiceRows),
};
constexpr bool rows_match_words() {
    size_t total = 0;
    for (const RowSpan &t : kAllRows)
        for (size_t i = 0; i < t.count; i++, total++) {
            uint32_t off = t.rows[i].offset;
            if (!ozk_scnts::is_type(off, ozk_scnts::PARAM))
                return false;
            for (const RowSpan &u : kAllRows)
                for (size_t j = 0; j < u.count; j++)
                    if (&u.rows[j] != &t.rows[i] && u.rows[j].offset == off)
                        return false;
        }
    return total == ozk_scnts::count_type(ozk_scnts::PARAM);
}
static_assert(rows_match_words(), "registry parameter rows and Scnts PARAM words differ");
// EAFilePrefix and MappingSeparator are read through one buffer.
static_assert(SC_EAFILEPREFIX_SIZE == SC_MAPPINGSEPARATOR_SIZE);

void put_word(uint32_t off, uint32_t v) {
    shm_put32(Scnts + off, v);
}

// A text field of size bytes: at most size - 1 characters and zeros to its end.
void put_text(uint32_t off, uint32_t size, const char *text) {
    char *f = reinterpret_cast<char *>(Scnts + off);
    memset(f, 0, size);
    if (text)
        memcpy(f, text, strnlen(text, size - 1));
}

const char *own_name(char *buf, size_t size) {
    if (const char *n = getozkname())
        return n;
    // Without a name yet: the node name in upper case, up to its first dot.
    struct utsname u;
    buf[0] = 0;
    if (uname(&u) == 0) {
        snprintf(buf, size, "%s", u.nodename);
        for (char *p = buf; *p; p++) {
            if (*p == '.') {
                *p = 0;
                break;
            }
            *p = (char)toupper((unsigned char)*p);
        }
    }
    return buf;
}

// Opens a key for reading under the caller's HKEY_LOCAL_MACHINE handle; null when it cannot be
// opened (every value of it then takes its default).
REGISTRY_HANDLE *open_key(const char *key) {
    REGISTRY_HANDLE *h = nullptr;
    if (!regparm_hklm || T_RegOpenKeyEx(regparm_hklm, key, 0, kReadAccess, &h) != 0)
        return nullptr;
    return h;
}

void close_key(REGISTRY_HANDLE *h) {
    if (h)
        T_RegCloseKey(h);
}

void load_rows(REGISTRY_HANDLE *h, const char *key, const REGPARM_ENTRY *rows, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = rows[i].def;
        QvuRegQueryDword(h, key, rows[i].name, rows[i].minimum, rows[i].maximum, rows[i].def, &v);
        put_word(rows[i].offset, v);
    }
}

// A UNIX group's or user's id by name, or -1 when there is none.
uint32_t group_id(const char *name) {
    struct group gr, *res = nullptr;
    std::vector<char> buf(16384);
    endgrent();
    int rc = getgrnam_r(name, &gr, buf.data(), buf.size(), &res);
    endgrent();
    return rc == 0 && res ? (uint32_t)res->gr_gid : 0xFFFFFFFFu;
}

uint32_t user_id(const char *name) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    endpwent();
    int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &res);
    endpwent();
    return rc == 0 && res ? (uint32_t)res->pw_uid : 0xFFFFFFFFu;
}

// The invalid-separator event: the value name and the key, packed one after the other.
void report_separator() {
    char strings[sizeof "MappingSeparator" + sizeof kFileService];
    memcpy(strings, "MappingSeparator", sizeof "MappingSeparator");
    memcpy(strings + sizeof "MappingSeparator", kFileService, sizeof kFileService);
    SrvErrorLogWrite(kEventBadSeparator, nullptr, 0, strings, 2);
}

} // namespace

extern "C" const REGPARM_TABLE regparm_tables[] = {
    {kLsa, ROWS(kLsaRows)},
    {kReplicator, ROWS(kReplicatorRows)},
    {kAppLog, ROWS(kAppLogRows)},
    {kSysLog, ROWS(kSysLogRows)},
    {kSecLog, ROWS(kSecLogRows)},
    {kVersion, ROWS(kVersionRows)},
    {kAlerter, ROWS(kAlerterRows)},
    {kBrowser, ROWS(kBrowserRows)},
    {kNetlogon, ROWS(kNetlogonRows)},
    {kProcess, ROWS(kProcessRows)},
    {kUserService, ROWS(kUserServiceRows)},
    {kShare, ROWS(kShareRows)},
    {kParameters, ROWS(kParameterRows)},
    {kLanmanServer, ROWS(kLanmanServerRows)},
    {kFileService, ROWS(kFileServiceRows)},
};
extern "C" const uint32_t regparm_table_count = sizeof regparm_tables / sizeof regparm_tables[0];

extern "C" void regparm_load_table(const char *key, const REGPARM_ENTRY *rows, uint32_t count) {
    if (!Scnts || !key || (!rows && count))
        return;
    REGISTRY_HANDLE *h = open_key(key);
    load_rows(h, key, rows, count);
    close_key(h);
}

extern "C" int regparm_load(void) {
    if (!Scnts)
        return 0;
    put_word(SC_COUNTRY, (uint32_t)Ini_int_value(INI_COUNTRY));
    put_word(SC_TIMEX, (uint32_t)Ini_int_value(INI_TIMEX));
    char node[256];
    put_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE, own_name(node, sizeof node));
    put_text(SC_DOMAINNAME, SC_DOMAINNAME_SIZE, Ini_str_value(INI_DOMAIN));

    // Tables 1 to 12, each on its own.
    for (uint32_t i = 0; i < 12; i++)
        regparm_load_table(regparm_tables[i].key, regparm_tables[i].rows, regparm_tables[i].count);

    REGISTRY_HANDLE *h = open_key(kParameters);
    load_rows(h, kParameters, ROWS(kParameterRows));
    close_key(h);

    h = open_key(kLanmanServer);
    load_rows(h, kLanmanServer, ROWS(kLanmanServerRows));
    char comment[SC_SRVCOMMENT_SIZE];
    QvuRegQueryString(h, kLanmanServer, "SrvComment", "Quorvane Server", comment, sizeof comment);
    comment[sizeof comment - 1] = 0;
    put_text(SC_SRVCOMMENT, SC_SRVCOMMENT_SIZE, comment);
    close_key(h);

    h = open_key(kFileService);
    load_rows(h, kFileService, ROWS(kFileServiceRows));
    char text[SC_EAFILEPREFIX_SIZE];
    QvuRegQueryString(h, kFileService, "EAFilePrefix", ".EA@", text, sizeof text);
    text[sizeof text - 1] = 0;
    put_text(SC_EAFILEPREFIX, SC_EAFILEPREFIX_SIZE, text[0] ? text : ".EA@");
    QvuRegQueryString(h, kFileService, "MappingSeparator", "~", text, sizeof text);
    text[sizeof text - 1] = 0;
    if (!RtlIsValidMappingSeparator(text)) {
        report_separator();
        strcpy(text, "~");
    }
    put_text(SC_MAPPINGSEPARATOR, SC_MAPPINGSEPARATOR_SIZE, text);
    close_key(h);

    h = open_key(kNetAdmin);
    char name[RP_ACCOUNTNAME_SIZE];
    QvuRegQueryString(h, kNetAdmin, "NetAdminGroupName", "DOS----", name, sizeof name);
    name[sizeof name - 1] = 0;
    put_word(SC_ADMINGID, group_id(name));
    QvuRegQueryString(h, kNetAdmin, "NetAdminUserName", RP_NETADMIN_DEFAULT, name, sizeof name);
    name[sizeof name - 1] = 0;
    put_word(SC_ADMINUID, user_id(name));
    close_key(h);

    // LMCompatibilityLevel back into lanman.ini, for this process and in the file.
    char level[16];
    snprintf(level, sizeof level, "%u", shm_get32(Scnts + SC_LMCOMPATIBILITYLEVEL));
    Ini_kadd(INI_LMCOMPATIBILITYLEVEL, level);
    const char *section = nullptr, *key = nullptr;
    if (Ini_name(INI_LMCOMPATIBILITYLEVEL, &section, &key) && section && key &&
        Ini_supd(section, key, level) != 1)
        OZK_TRACE("regparm_load: lanman.ini %s not written\n", key);
    return 0;
}

extern "C" int regparams_load(void) __attribute__((alias("regparm_load")));

extern "C" int regparm_private_init(void) {
    if (Scnts)
        return -1;
    if (RegInit(1) != 0)
        return -1;
    REGISTRY_HANDLE *hklm = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        return -1;
    unsigned char *block = static_cast<unsigned char *>(lmcalloc(1, SCNTS_SIZE));
    if (!block) {
        T_RegCloseKey(hklm);
        return -1;
    }
    Scnts = block;
    shm_put32(Scnts + SC_STATSTIME, uint32_t(time(nullptr)));
    REGISTRY_HANDLE *saved = regparm_hklm;
    regparm_hklm = hklm;
    regparm_load();
    regparm_hklm = saved;
    T_RegCloseKey(hklm);
    return 0;
}

extern "C" void regparm_private_free(void) {
    lmfree(Scnts);
    Scnts = nullptr;
}
