// bedtool: what the end-to-end tests do inside ozkbed besides talking to the server.
//   bedtool reg set KEYPATH NAME dword:N|sz:TEXT|multi:A,B|binary:HEX
//   bedtool reg get KEYPATH NAME   (prints a string value as text, a number in decimal; 1 when
//                                  the key or the value is missing)
//   bedtool share add NAME PATH [MAXUSERS [TYPE]]
//   bedtool share show NAME  (path, permissions, remark and maximum uses, tab-separated)
//   bedtool sd PATH          (the length of PATH's own record in the ACL store, or "none")
//   bedtool sd plant PATH HEX (a record of PATH with these descriptor bytes, valid or not, put in
//                             the store file beside its table: the store's check names it)
//   bedtool sd set PATH HEX   (PATH's own record in the ACL store replaced by, or made with, this
//                             self-relative descriptor, through the store as the server reads it)
//   bedtool acct NAME normal|disabled|expired|locked|mustchg|hours|wksta|endhour
//                     (endhour: logon allowed in the current UTC hour of the week only)
//   bedtool acct NAME bdc|admin   (a server-trust account; a normal user in Administrators)
//   bedtool policy forcelogoff SECONDS|never   (the account domain's force-logoff time)
//   bedtool alias add RID USER   (the account domain's user as a member of a built-in alias)
//       (the account is made when missing, mapped to UNIX user tuser, with BED_PASSWORD)
//   bedtool unix map USER UNIXNAME   (the account domain's user mapped to a UNIX account)
//   bedtool audit on
//   bedtool events System|Security|Application   (a record a line: id, type, source, strings)
//   bedtool shm Procstat | Clientname | Opens | Scnts OFFSET... | drop   (drop removes the segment)
//   bedtool ctrl stop | start | ready               (ozk.ctrl of the bed, with its ready rule)
//   bedtool shm set Scnts OFFSET VALUE
//   bedtool shm Clientinfo            (one used entry a line: name, use count, process id)
//   bedtool actmon watch   (an activity-monitor channel: each stdin line "show NAME" or
//                           "delete NAME" is sent and its answer (1 done, 0 refused) printed;
//                           EOF drops the channel)
//   bedtool lp printer NAME [CLASS]   (a local printer of content type "simple" without
//       interface, and the class holding it; both loaded, accepting and enabled)
//   bedtool lp accept|reject|enable|disable DEST
//   bedtool lp requests               (one request a line: id, user, size, state bits)
//   bedtool svc start PROG [ARGS]     (runs $OZK_ROOT/service/PROG as root; returns its exit code
//                                     once that process ended, the daemon running on)
//   bedtool mslot read NAME [MS]      (makes the mailslot, prints one message as hex within MS
//                                     milliseconds, 5000 by default, and deletes it)
//   bedtool mslot write NAME HEX      (one message to a local mailslot)
//   bedtool secret NAME               (root: the NT one-way function of a trust secret's value)
//   bedtool browser FILE   (takes ozk.ctrl's browser channel and answers every question with
//       FILE's records, one "NAME MAJOR MINOR TYPE COMMENT" a line, or with a line "STATUS n" as
//       the 2-byte status; prints "ready", then "code C local L domain D" for each question)
//   bedtool browser serve FILE   (the same, standing in for the computer browser: it also sets
//       the browser's running bit, 0x04 of the Scnts flags byte, once it holds the channel)
#include "bed/ozkbed.h"

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/filedata.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "core/ipc.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "ledgerpriv.h"
#include "core/shmem.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "secstore/blob.h"
#include "secstore/share.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int usage() {
    fprintf(stderr,
            "usage: bedtool reg set KEYPATH NAME dword:N|sz:TEXT|multi:A,B|binary:HEX\n"
            "       bedtool reg get KEYPATH NAME\n"
            "       bedtool share add NAME PATH [MAXUSERS [TYPE]]\n"
            "       bedtool share window NAME START UNTIL\n"
            "       bedtool share perm NAME\n"
            "       bedtool share show NAME\n"
            "       bedtool sd PATH\n"
            "       bedtool sd plant PATH HEX\n"
            "       bedtool sd set PATH HEX\n"
            "       bedtool acct NAME normal|disabled|expired|locked|mustchg|hours|wksta|endhour\n"
            "       bedtool acct NAME bdc|admin\n"
            "       bedtool policy forcelogoff SECONDS|never\n"
            "       bedtool alias add RID USER\n"
            "       bedtool unix map USER UNIXNAME\n"
            "       bedtool audit on\n"
            "       bedtool events System|Security|Application\n"
            "       bedtool shm Procstat|Clientname|Opens|Scnts OFFSET...|drop\n"
            "       bedtool ctrl stop|start|ready\n"
            "       bedtool shm set Scnts OFFSET VALUE\n"
            "       bedtool lp printer NAME [CLASS]\n"
            "       bedtool lp accept|reject|enable|disable DEST\n"
            "       bedtool lp requests\n"
            "       bedtool svc start PROG [ARGS]\n"
            "       bedtool mslot read NAME [MS]\n"
            "       bedtool mslot write NAME HEX\n"
            "       bedtool browser [serve] FILE\n"
            "       bedtool shm Clientinfo\n"
            "       bedtool actmon watch\n"
            "       bedtool secret NAME VALUE\n"
            "       bedtool secret NAME\n");
    return 2;
}

bool parse_u32(const char *s, uint32_t *v) {
    char *end = nullptr;
    errno = 0;
    unsigned long n = strtoul(s, &end, 0);
    if (errno || end == s || *end || n > 0xFFFFFFFFul)
        return false;
    *v = uint32_t(n);
    return true;
}

// Hexadecimal digits in pairs into bytes; false for an odd count or another character.
bool parse_hex(const char *s, std::string *out) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (; s[0]; s += 2) {
        int hi = digit(s[0]), lo = s[1] ? digit(s[1]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(char(hi << 4 | lo));
    }
    return true;
}

// A REG_BINARY value; the key is made when missing.
NTSTATUS set_binary(REGISTRY_HANDLE *root, const char *path, const char *name,
                    const std::string &data) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t disposition = 0;
    if (T_RegCreateKeyEx(root, path, 0, "", 0, REG_KEY_ALL_ACCESS, nullptr, &key, &disposition))
        return STATUS_UNSUCCESSFUL;
    uint32_t r = T_RegSetValueEx(key, name, 0, REG_BINARY, data.data(), uint32_t(data.size()));
    T_RegCloseKey(key);
    return r ? STATUS_UNSUCCESSFUL : 0;
}

int reg_set(const char *path, const char *name, const std::string &value) {
    if (RegInit(0) != 0) {
        fprintf(stderr, "bedtool: no registry\n");
        return 1;
    }
    REGISTRY_HANDLE *hklm = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        return 1;
    NTSTATUS st;
    uint32_t n = 0;
    if (value.compare(0, 6, "dword:") == 0 && parse_u32(value.c_str() + 6, &n))
        st = QvuRegSetDword(hklm, path, name, n);
    else if (value.compare(0, 3, "sz:") == 0)
        st = QvuRegSetString(hklm, path, name, value.c_str() + 3);
    else if (value.compare(0, 6, "multi:") == 0)
        st = QvuRegSetMultiString(hklm, path, name, ',', value.c_str() + 6);
    else if (std::string bytes;
             value.compare(0, 7, "binary:") == 0 && parse_hex(value.c_str() + 7, &bytes))
        st = set_binary(hklm, path, name, bytes);
    else
        return usage();
    T_RegCloseKey(hklm);
    if (st != 0) {
        fprintf(stderr, "bedtool: reg set failed (0x%08x)\n", unsigned(st));
        return 1;
    }
    return 0;
}

int reg_get(const char *path, const char *name) {
    if (RegInit(0) != 0) {
        fprintf(stderr, "bedtool: no registry\n");
        return 1;
    }
    REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        return 1;
    int rc = 1;
    if (T_RegOpenKeyEx(hklm, path, 0, 0x20019, &key) == 0) {
        std::vector<char> buf(4096, 0);
        uint32_t type = 0, len = uint32_t(buf.size() - 1);
        if (T_RegQueryValueEx(key, name, nullptr, &type, buf.data(), &len) == 0) {
            rc = 0;
            if (type == REG_DWORD && len == 4)
                printf("%u\n", unsigned((unsigned char)buf[0] | (unsigned char)buf[1] << 8 |
                                        (unsigned char)buf[2] << 16 |
                                        unsigned((unsigned char)buf[3]) << 24));
            else
                printf("%s\n", std::string(buf.data(), strnlen(buf.data(), len)).c_str());
        }
        T_RegCloseKey(key);
    }
    T_RegCloseKey(hklm);
    return rc;
}

int share_add(const char *name, const char *path, int maxusers = 0xFFFF, int type = 0) {
    if (strlen(name) > SHARE_MAXNAME || strlen(path) >= sizeof(SHAREENTRY::physname)) {
        fprintf(stderr, "bedtool: share name or path too long\n");
        return 2;
    }
    if (Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1) {
        fprintf(stderr, "bedtool: cannot open the share database\n");
        return 1;
    }
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strcpy(e.sharename, name);
    strcpy(e.physname, path);
    e.maxusers = uint16_t(maxusers);
    e.type = uint16_t(type);
    int r = Share_write_new(&e, 0);
    Share_close();
    if (r != 1) {
        fprintf(stderr, "bedtool: cannot add share %s\n", name);
        return 1;
    }
    return 0;
}

// A print share's window written straight into the database, as a share editor would: the
// schedule, not the server, must find that it needs applying. "perm" prints the share's flags.
int share_window(const char *name, const char *start, const char *until) {
    uint32_t s = 0, u = 0;
    if (!parse_u32(start, &s) || !parse_u32(until, &u) || s > 1439 || u > 1439)
        return usage();
    if (Share_open(2) != 1) {
        fprintf(stderr, "bedtool: cannot open the share database\n");
        return 1;
    }
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    int r = Share_read_sharename(name, &e);
    if (r == 1) {
        e.starttime = uint16_t(s);
        e.stoptime = uint16_t(u);
        r = Share_write_entry(&e, 0);
    }
    Share_close();
    if (r != 1) {
        fprintf(stderr, "bedtool: cannot change share %s\n", name);
        return 1;
    }
    return 0;
}

int share_perm(const char *name) {
    if (Share_open(2) != 1) {
        fprintf(stderr, "bedtool: cannot open the share database\n");
        return 1;
    }
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    int r = Share_read_sharename(name, &e);
    Share_close();
    if (r != 1) {
        fprintf(stderr, "bedtool: no share %s\n", name);
        return 1;
    }
    printf("%#06x\n", unsigned(e.perm));
    return 0;
}

// "show" prints a share's path, permissions, remark and maximum uses, tab-separated.
int share_show(const char *name) {
    if (Share_open(2) != 1) {
        fprintf(stderr, "bedtool: cannot open the share database\n");
        return 1;
    }
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    int r = Share_read_sharename(name, &e);
    Share_close();
    if (r != 1) {
        fprintf(stderr, "bedtool: no share %s\n", name);
        return 1;
    }
    printf("%s\t%u\t%s\t%u\n", e.physname, unsigned(e.perm), e.remark, unsigned(e.maxusers));
    return 0;
}

// Puts an account in one of the states the logon tests meet; its password is BED_PASSWORD.
int acct(const char *name, const std::string &state) {
    using namespace ledger;
    static const char *states[] = {"normal", "disabled", "expired", "locked", "mustchg",
                                   "hours",  "wksta",    "endhour", "bdc"};
    bool known = false;
    for (const char *st : states)
        known = known || state == st;
    const char *pw = getenv("BED_PASSWORD");
    if (!known || strlen(name) > SAMP_MAX_NAME || !pw)
        return usage();
    uint32_t rid = 0;
    NTSTATUS s = LedgerAddUser(name, "tuser", &rid);
    if (s != 0 && s != kUserExists) {
        fprintf(stderr, "bedtool: cannot add %s (0x%08x)\n", name, unsigned(s));
        return 1;
    }
    MBSCHAR_STRING text{uint16_t(strlen(pw)), uint16_t(strlen(pw)), const_cast<char *>(pw)};
    BOOLEAN ntp = 0, lmp = 0;
    uint8_t nt[16], lm[16];
    s = ComputeOwfPasswords(&text, &ntp, nt, &lmp, lm);
    if (s == 0)
        s = LedgerSetPassword(name, nt, lmp && strlen(pw) <= 14 ? lm : nullptr);
    explicit_bzero(nt, sizeof nt);
    explicit_bzero(lm, sizeof lm);
    if (s != 0) {
        fprintf(stderr, "bedtool: cannot set the password of %s (0x%08x)\n", name, unsigned(s));
        return 1;
    }
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return 1;
    MBSCHAR_STRING mn{uint16_t(strlen(name)), uint16_t(strlen(name)), const_cast<char *>(name)};
    if (SampLookupRidOrIidByNameOrSid(&mn, nullptr, FILE_ACCOUNT, SampUserObjectType, &rid,
                                      nullptr) != 0)
        return 1;
    Record rec;
    SAMP_RECORD dec;
    int32_t key;
    if (fetch_by_rid(FILE_ACCOUNT, rid, SampUserObjectType, rec, dec, &key) != 0)
        return 1;
    SAMP_VALUE v[SAMP_MAX_ATTRIBUTES];
    values_of(dec, v);
    uint8_t fixed[SAMP_USER_FIXED];
    memcpy(fixed, dec.Fixed, SAMP_USER_FIXED);
    uint32_t now = uint32_t(time(nullptr));
    uint32_t uac = SampGet32(fixed, SAMP_USER_ACCOUNT_CONTROL);
    static const uint8_t no_hours[21] = {};
    static uint8_t this_hour[21] = {};
    static const char only_other[] = "OTHERWS";
    if (state == "disabled") {
        SampPut32(fixed, SAMP_USER_ACCOUNT_CONTROL, uac | USER_ACCOUNT_DISABLED);
    } else if (state == "bdc") {
        SampPut32(fixed, SAMP_USER_ACCOUNT_CONTROL,
                  (uac & ~USER_NORMAL_ACCOUNT) | USER_SERVER_TRUST_ACCOUNT);
    } else if (state == "expired") {
        SampPut32(fixed, SAMP_USER_ACCOUNT_EXPIRES, now - 3600);
    } else if (state == "locked") {
        SampPut32(fixed, SAMP_USER_ACCOUNT_CONTROL, uac | USER_ACCOUNT_AUTO_LOCKED);
        SampPut32(fixed, SAMP_USER_LAST_BAD_PASSWORD, now);
    } else if (state == "mustchg") {
        SampPut32(fixed, SAMP_USER_PASSWORD_LAST_SET, 0);
    } else if (state == "hours") {
        v[SAMP_USER_ATTR_LOGON_HOURS] = {no_hours, sizeof no_hours, 168}; // no hour allowed
    } else if (state == "endhour") {
        // Hour 0 of the week is Sunday 00:00 UTC.
        uint32_t hour = ((now / 86400 + 4) % 7) * 24 + now % 86400 / 3600;
        this_hour[hour / 8] = uint8_t(1u << (hour % 8));
        v[SAMP_USER_ATTR_LOGON_HOURS] = {this_hour, sizeof this_hour, 168};
    } else if (state == "wksta") {
        v[SAMP_USER_ATTR_WORKSTATIONS] = {only_other, sizeof only_other - 1, 0};
    }
    Record out;
    if (SampEncodeRecord(SampUserObjectType, fixed, v, &out.data, &out.length) != 0)
        return 1;
    if (BlobReplaceByKey(SampDefinedDomains[FILE_ACCOUNT].BlobHandle, SampUserObjectType,
                         out.length, out.data, 0, key) != 0) {
        fprintf(stderr, "bedtool: cannot write %s\n", name);
        return 1;
    }
    return 0;
}

bool attach() {
    if (Shmem_attach() != 0) {
        fprintf(stderr, "bedtool: cannot attach the segment\n");
        return false;
    }
    return true;
}

// The length of a path's own record in the ACL store, or "none".
int sd_show(const char *path) {
    if (VapfOpen() != 0) {
        fprintf(stderr, "bedtool: cannot open the ACL store\n");
        return 1;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t length = 0, type = 0;
    if (VapfFetchSD(path, &sd, &length, &type) == 0 && sd) {
        printf("%u\n", length);
        lmfree(sd);
    } else
        printf("none\n");
    VapfClose();
    return 0;
}

int sd_set(const char *path, const char *hex) {
    std::string sd;
    if (!parse_hex(hex, &sd) || !*path ||
        RtlValidSelfRelativeSDLength(sd.data(), uint32_t(sd.size())) == 0) {
        fprintf(stderr, "bedtool: bad path or descriptor bytes\n");
        return 2;
    }
    if (VapfOpen() != 0) {
        fprintf(stderr, "bedtool: cannot open the ACL store\n");
        return 1;
    }
    NTSTATUS st = VapfReplaceSD(path, sd.data(), uint32_t(sd.size()), 0);
    if (st == 0xC0000034) // no record yet
        st = VapfStoreSD(path, sd.data(), uint32_t(sd.size()), 0);
    VapfClose();
    if (st != 0) {
        fprintf(stderr, "bedtool: the descriptor was not stored: %#x\n", unsigned(st));
        return 1;
    }
    return 0;
}

// A record of the path with the descriptor bytes as given, stored in the ACL store file without
// the store's checks (the server must be stopped).
int sd_plant(const char *path, const char *hex) {
    std::string sd;
    size_t plen = strlen(path);
    if (!parse_hex(hex, &sd) || plen == 0 || plen > ACL_MAX_PATH) {
        fprintf(stderr, "bedtool: bad path or descriptor bytes\n");
        return 2;
    }
    auto round4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    std::string rec(8 + round4(sd.size()) + round4(plen + 1), '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            rec[at + i] = char(v >> (8 * i));
    };
    put(0, 1, 2);
    put(2, uint32_t(plen), 2);
    put(4, uint32_t(sd.size()), 4);
    memcpy(&rec[8], sd.data(), sd.size());
    memcpy(&rec[8 + round4(sd.size())], path, plen);
    std::string file = std::string(getozkpath()) + "/datafiles/acl";
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(file.c_str(), &h) != 0) {
        fprintf(stderr, "bedtool: cannot open %s\n", file.c_str());
        return 1;
    }
    uint32_t key = 0;
    uint32_t st = BlobStore(h, 0, uint32_t(rec.size()), rec.data(), 0, &key);
    BlobFileClose(h);
    if (st != 0) {
        fprintf(stderr, "bedtool: the record was not stored: %s\n", BlobStatusMessage(st));
        return 1;
    }
    return 0;
}

// Auditing on with success and failure events of every category, in the running segment.
int audit_on() {
    if (!attach())
        return 1;
    unsigned char *c = Scnts + SC_AUDITPOLICY;
    for (int cat = 0; cat < 7; cat++)
        shm_put32(c + 4 + 4 * cat, 3);
    shm_put32(c, 1);
    Shmem_detach();
    return 0;
}

int shm(int argc, char **argv) {
    if (argc < 1)
        return usage();
    std::string what = argv[0];
    if (what == "Scnts" && argc < 2)
        return usage();
    // The segment a stopped ozk.ctrl leaves behind, removed as the offline tools require; one
    // that cannot be attached is none to the tools either.
    if (what == "drop" && argc == 1) {
        if (Shmem_attach() == 0) {
            Shmem_detach();
            Shmem_destroy();
        }
        return 0;
    }
    if (what == "set" && (argc != 4 || std::string(argv[1]) != "Scnts"))
        return usage();
    if (!attach())
        return 1;
    int rc = 0;
    if (what == "set") {
        uint32_t off = 0, v = 0;
        if (!parse_u32(argv[2], &off) || off > 0x10000 - 4 || off % 4 || !parse_u32(argv[3], &v)) {
            fprintf(stderr, "bedtool: bad Scnts offset or value\n");
            rc = 2;
        } else {
            shm_put32(Scnts + off, v);
        }
    } else if (what == "Procstat") {
        uint32_t n = shm_get32(Scnts + SC_NUMPROCSLOTS);
        for (uint32_t i = 0; i < n; i++)
            printf("%u %u\n", i, shm_get32(Procstat + size_t(i) * PROCSTAT_SIZE));
    } else if (what == "Clientname") {
        uint32_t n = shm_get32(Scnts + SC_NUMCLIENTNAMES);
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char *r = Clientname + size_t(i) * CLIENTNAME_SIZE;
            if (!r[0])
                continue;
            printf("%.16s %u\n", reinterpret_cast<const char *>(r), shm_get32(r + 20));
        }
    } else if (what == "Opens") {
        // Every open of the open-file table: its id (index and generation), owning process,
        // tree key and handle.
        uint32_t n = shm_get32(Scnts + SC_NUMUSTRUCTS);
        for (uint32_t i = 0; i < n; i++)
            for (uint32_t gen = 1; gen <= 3; gen++) {
                uint32_t id = i | gen << 30, pid = 0, tree = 0;
                uint16_t fid = 0;
                if (Filedata_find(id) == 1 && Filedata_infoenumid(id, &pid, &tree, &fid) == 0)
                    printf("%#x %u %u %u\n", id, pid, tree, unsigned(fid));
            }
    } else if (what == "Clientinfo") {
        uint32_t n = shm_get32(Scnts + SC_NUMCISTRUCTS);
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char *r = Clientinfo + size_t(i) * CLIENTINFO_SIZE;
            if (!shm_get32(r + 20))
                continue;
            printf("%.16s %u %u\n", reinterpret_cast<const char *>(r), unsigned(r[19]),
                   shm_get32(r + 20));
        }
    } else if (what == "Scnts") {
        for (int i = 1; i < argc; i++) {
            uint32_t off = 0;
            if (!parse_u32(argv[i], &off) || off > 0x10000 - 4 || off % 4) {
                fprintf(stderr, "bedtool: bad Scnts offset %s\n", argv[i]);
                rc = 2;
                break;
            }
            printf("%u\n", shm_get32(Scnts + off));
        }
    } else {
        rc = usage();
    }
    Shmem_detach();
    return rc;
}

// The LP commands run in a program of their own (bedlp): it links the platform's LP client
// calls, which libozk does not export, without a second copy of the rest of the platform layer.
int lp(int argc, char **argv) {
    std::vector<char *> args = {const_cast<char *>(BEDLP)};
    for (int i = 0; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(BEDLP, args.data());
    fprintf(stderr, "bedtool: %s: %s\n", BEDLP, strerror(errno));
    return 1;
}

// A Bed over the running installation: OZK_ROOT is $T/root. BED_SERVER_ADDR and BED_SERVER_NAME
// name the server ctrl start waits for when it is not TESTSRV on 127.0.0.1 (the peer host).
ozkbed::Bed *running_bed() {
    const char *t = getenv("T");
    if (!t || !*t) {
        fprintf(stderr, "bedtool: T is not set (run inside ozkbed)\n");
        return nullptr;
    }
    setenv("OZK_ROOT", t, 1);
    ozkbed::Config cfg;
    cfg.server = ozkbed::Config::REAL;
    if (const char *a = getenv("BED_SERVER_ADDR"); a && *a)
        cfg.probe_addr = a;
    if (const char *n = getenv("BED_SERVER_NAME"); n && *n)
        cfg.probe_name = n;
    return new ozkbed::Bed(cfg);
}

int ctrl(const std::string &what) {
    ozkbed::Bed *bed = running_bed();
    if (!bed)
        return 1;
    int rc = 0;
    if (what == "stop") {
        pid_t pid = bed->ctrl_pid();
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (bed->wait_status(pid, 5000) < 0) {
                fprintf(stderr, "bedtool: ozk.ctrl did not end on SIGTERM\n");
                rc = 1;
            }
        }
        if (!ozkbed::wait_for([&] { return bed->server_pids().empty(); }, 5000)) {
            fprintf(stderr, "bedtool: %zu ozk.srv left\n", bed->server_pids().size());
            rc = 1;
        }
    } else if (what == "start") {
        int code = bed->run_ctrl();
        if (code != 0) {
            fprintf(stderr, "bedtool: ozk.ctrl returned %d: %s\n", code,
                    bed->ctrl_output().c_str());
            rc = 1;
        } else if (!bed->ready()) {
            fprintf(stderr, "bedtool: the server did not become ready\n");
            rc = 1;
        }
    } else if (what == "ready") {
        if (!bed->ready()) {
            fprintf(stderr, "bedtool: the server did not become ready\n");
            rc = 1;
        }
    } else {
        rc = usage();
    }
    delete bed;
    return rc;
}

// Runs a service program of the root and waits for the process it started (the daemon's parent).
int svc_start(int argc, char **argv) {
    std::string prog = std::string(getozkpath()) + "/service/" + argv[0];
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        std::vector<char *> args(argv, argv + argc);
        args.push_back(nullptr);
        execv(prog.c_str(), args.data());
        fprintf(stderr, "bedtool: cannot run %s\n", prog.c_str());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int mslot_read(const char *name, long ms) {
    int h = -1;
    if (int rc = DosMakeMailslot(name, 4096, 0, &h); rc != 0) {
        fprintf(stderr, "bedtool: mailslot %s: %d\n", name, rc);
        return 1;
    }
    char buf[4096];
    uint16_t n = 0, next = 0, prio = 0;
    int rc = DosReadMailslot(h, buf, &n, &next, &prio, ms);
    DosDeleteMailslot(h);
    if (rc != 0) {
        fprintf(stderr, "bedtool: no message on %s: %d\n", name, rc);
        return 1;
    }
    for (uint16_t i = 0; i < n; i++)
        printf("%02x", (unsigned char)buf[i]);
    printf("\n");
    return 0;
}

// The account domain's force-logoff time: SECONDS after the logon hours end, or never.
int policy_forcelogoff(const char *value) {
    char *end = nullptr;
    long secs = strtol(value, &end, 10);
    bool never = strcmp(value, "never") == 0;
    if (!never && (!*value || *end || secs < 0 || secs > 0x7FFFFFFF))
        return usage();
    if (SamIInitialize(0) != 0 || !SeAccountDomainHandle) {
        fprintf(stderr, "bedtool: the accounts database cannot be opened\n");
        return 1;
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER d{};
    d.Logoff.LowPart = never ? 0x80000000u : uint32_t(-secs);
    d.Logoff.HighPart = never ? 0x7FFFFFFF : (secs ? -1 : 0);
    NTSTATUS st = VorSamrSetInformationDomain(SeAccountDomainHandle, 3, &d);
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot set the force-logoff time (0x%08x)\n", unsigned(st));
        return 1;
    }
    return 0;
}

// A user of the account domain added to the built-in alias of that rid (544 Administrators ...).
int alias_add(const char *rid_text, const char *user) {
    uint32_t alias_rid = 0;
    if (!parse_u32(rid_text, &alias_rid))
        return usage();
    if (SamIInitialize(0) != 0 || !SeAccountDomainHandle || !SeBuiltinDomainHandle) {
        fprintf(stderr, "bedtool: the accounts database cannot be opened\n");
        return 1;
    }
    MBSCHAR_STRING name{uint16_t(strlen(user)), uint16_t(strlen(user)), const_cast<char *>(user)};
    SAMPR_ULONG_ARRAY rids{}, use{};
    NTSTATUS st = VorSamrLookupNamesInDomain(SeAccountDomainHandle, 1, &name, &rids, &use);
    uint32_t rid = st == 0 && rids.Element ? rids.Element[0] : 0;
    lmfree(rids.Element);
    lmfree(use.Element);
    if (st != 0) {
        fprintf(stderr, "bedtool: no user %s (0x%08x)\n", user, unsigned(st));
        return 1;
    }
    PSID domain = SeAccountDomainSid;
    uint8_t count = uint8_t(((SID *)domain)->SubAuthorityCount + 1);
    std::vector<uint32_t> buf((RtlLengthRequiredSid(count) + 3) / 4);
    PSID member = buf.data();
    RtlCopySid(RtlLengthRequiredSid(count), member, domain);
    ((SID *)member)->SubAuthorityCount = count;
    *RtlSubAuthoritySid(member, count - 1u) = rid;
    SAMPR_HANDLE alias = nullptr;
    st = VorSamrOpenAlias(SeBuiltinDomainHandle, 0x1, alias_rid, &alias);
    if (st == 0) {
        st = VorSamrAddMemberToAlias(alias, member);
        VorSamrCloseHandle(&alias);
    }
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot add %s to alias %u (0x%08x)\n", user, unsigned(alias_rid),
                unsigned(st));
        return 1;
    }
    return 0;
}

// Maps an account-domain user to a UNIX account of the bed, so that a user made over RPC can log
// on.
int unix_map(const char *user, const char *unixname) {
    if (SamIInitialize(0) != 0 || !SeAccountDomainHandle) {
        fprintf(stderr, "bedtool: the accounts database cannot be opened\n");
        return 1;
    }
    MBSCHAR_STRING name{uint16_t(strlen(user)), uint16_t(strlen(user)), const_cast<char *>(user)};
    SAMPR_ULONG_ARRAY rids{}, use{};
    NTSTATUS st = VorSamrLookupNamesInDomain(SeAccountDomainHandle, 1, &name, &rids, &use);
    uint32_t rid = st == 0 && rids.Element ? rids.Element[0] : 0;
    lmfree(rids.Element);
    lmfree(use.Element);
    if (st != 0) {
        fprintf(stderr, "bedtool: no user %s (0x%08x)\n", user, unsigned(st));
        return 1;
    }
    PSID domain = SeAccountDomainSid;
    uint8_t count = uint8_t(((SID *)domain)->SubAuthorityCount + 1);
    std::vector<uint32_t> buf((RtlLengthRequiredSid(count) + 3) / 4);
    PSID sid = buf.data();
    RtlCopySid(RtlLengthRequiredSid(count), sid, domain);
    ((SID *)sid)->SubAuthorityCount = count;
    *RtlSubAuthoritySid(sid, count - 1u) = rid;
    SAMPR_HANDLE server = nullptr;
    MBSCHAR_STRING u{uint16_t(strlen(unixname)), uint16_t(strlen(unixname) + 1),
                     const_cast<char *>(unixname)};
    st = SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1);
    if (st == 0) {
        st = VorSamrAddSidUnixNamePair(server, &u, sid);
        VorSamrCloseHandle(&server);
    }
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot map %s to %s (0x%08x)\n", user, unixname, unsigned(st));
        return 1;
    }
    return 0;
}

// An activity monitor: 20-byte messages (command, client name) out, 20-byte answers back.
int actmon() {
    int fd = getapipe(CPS_ACTMON);
    if (fd < 0) {
        fprintf(stderr, "bedtool: no activity-monitor channel from ozk.ctrl\n");
        return 1;
    }
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char cmd[16], name[64];
        if (sscanf(line, "%15s %63s", cmd, name) != 2 || strlen(name) > 16 ||
            (strcmp(cmd, "show") != 0 && strcmp(cmd, "delete") != 0)) {
            fprintf(stderr, "bedtool: actmon: show NAME or delete NAME\n");
            close(fd);
            return 2;
        }
        unsigned char m[20] = {};
        m[0] = strcmp(cmd, "show") == 0 ? 0 : 1;
        memcpy(m + 4, name, strlen(name));
        int err = 0;
        unsigned char a[20];
        if (pipe_send(fd, m, sizeof m, nullptr, 0, 0, &err) != 0 ||
            pipe_recvmax(fd, a, sizeof a, &err) != int(sizeof a)) {
            fprintf(stderr, "bedtool: actmon: the channel failed\n");
            close(fd);
            return 1;
        }
        printf("%u\n", unsigned(a[0]));
        fflush(stdout);
    }
    close(fd);
    return 0;
}

int mslot_write(const char *name, const char *hex) {
    std::string data;
    if (!parse_hex(hex, &data) || data.size() > 4096) {
        fprintf(stderr, "bedtool: bad message bytes\n");
        return 2;
    }
    int rc = DosWriteMailslot(name, data.data(), (uint16_t)data.size(), 0, 2, 0);
    if (rc != 0)
        fprintf(stderr, "bedtool: write to %s: %d\n", name, rc);
    return rc != 0 ? 1 : 0;
}

// The answer the browser gives: FILE's server records (8 bytes, name 16, major, minor, 2 bytes,
// type, 4 bytes, comment and its NUL) or a status.
bool browser_answer(const char *file, std::string *out) {
    FILE *f = fopen(file, "r");
    if (!f) {
        fprintf(stderr, "bedtool: %s: %s\n", file, strerror(errno));
        return false;
    }
    char line[512];
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char name[64];
        unsigned st = 0, major = 0, minor = 0;
        uint32_t type = 0;
        int used = 0;
        if (!line[0])
            continue;
        if (sscanf(line, "STATUS %u", &st) == 1) {
            unsigned char b[2];
            ozkbytes::st16(b, uint16_t(st));
            out->assign(reinterpret_cast<char *>(b), 2);
            break;
        }
        char typetext[32];
        if (sscanf(line, "%63s %u %u %31s %n", name, &major, &minor, typetext, &used) < 4 ||
            strlen(name) > 15 || !parse_u32(typetext, &type)) {
            fprintf(stderr, "bedtool: bad browser line: %s\n", line);
            ok = false;
            break;
        }
        unsigned char rec[36] = {};
        memcpy(rec + 8, name, strlen(name));
        rec[24] = uint8_t(major);
        rec[25] = uint8_t(minor);
        ozkbytes::st32(rec + 28, type);
        out->append(reinterpret_cast<char *>(rec), sizeof rec);
        out->append(line + (used ? used : strlen(line)));
        out->push_back('\0');
    }
    fclose(f);
    return ok;
}

int browser(const char *file, bool serve) {
    std::string answer;
    if (!browser_answer(file, &answer))
        return 2;
    int fd = getapipe(CPS_BROWSER);
    if (fd < 0) {
        fprintf(stderr, "bedtool: no browser channel from ozk.ctrl\n");
        return 1;
    }
    if (serve) {
        if (!attach()) {
            close(fd);
            return 1;
        }
        Scnts[SC_FLAGS] |= 0x04;
        Shmem_detach();
    }
    printf("ready\n");
    fflush(stdout);
    // One 28-byte question {network, list code, local flag, domain (16), length, task id} at a
    // time; the answer is the same header with the data length, then the data.
    for (;;) {
        unsigned char q[64];
        int err = 0;
        int n = pipe_recvmax(fd, q, sizeof q, &err);
        if (n <= 0)
            break;
        if (n < 28)
            continue;
        char domain[17] = {};
        memcpy(domain, q + 3, 16);
        printf("code %u local %u domain %s\n", q[1], q[2], domain);
        fflush(stdout);
        std::string a(reinterpret_cast<char *>(q), 28);
        ozkbytes::st32(reinterpret_cast<unsigned char *>(a.data()) + 20, uint32_t(answer.size()));
        a += answer;
        if (pipe_send(fd, a.data(), int(a.size()), nullptr, 0, 0, &err) != 0)
            break;
    }
    close(fd);
    return 0;
}

// Whether the LSA secret NAME exists and its current value is VALUE: prints "match",
// "differ" or "absent", never the value.
int secret(const char *name, const char *value) {
    if (SamIInitialize(0) != 0 || !SePolicyHandle) {
        fprintf(stderr, "bedtool: the accounts database cannot be opened\n");
        return 1;
    }
    MBSCHAR_STRING n{uint16_t(strlen(name)), uint16_t(strlen(name)), const_cast<char *>(name)};
    LSAPR_HANDLE h = nullptr;
    NTSTATUS st = VorSamrOpenSecret(SePolicyHandle, &n, SECRET_QUERY_VALUE, &h);
    if (st == 0xC0000034) {
        printf("absent\n");
        return 0;
    }
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot open the secret (0x%08x)\n", unsigned(st));
        return 1;
    }
    LSAPR_CR_CIPHER_VALUE *current = nullptr;
    st = LocalLsaQuerySecret(h, &current, nullptr, nullptr, nullptr);
    VorSamrCloseHandle(&h);
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot read the secret (0x%08x)\n", unsigned(st));
        return 1;
    }
    size_t len = strlen(value);
    bool same = current && current->Length == len && memcmp(current->Buffer, value, len) == 0;
    if (current)
        LsaIFree_LSAPR_CR_CIPHER_VALUE(current);
    printf(same ? "match\n" : "differ\n");
    return 0;
}

// The NT one-way function of a trust secret's current value (UTF-16 code units), as hex: what
// the secure channel authenticates with. Root only.
int secret_owf(const char *name) {
    if (geteuid() != 0) {
        fprintf(stderr, "bedtool: secret NAME is for root\n");
        return 1;
    }
    if (SamIInitialize(0) != 0 || !SePolicyHandle) {
        fprintf(stderr, "bedtool: the accounts database cannot be opened\n");
        return 1;
    }
    MBSCHAR_STRING n{uint16_t(strlen(name)), uint16_t(strlen(name)), const_cast<char *>(name)};
    LSAPR_HANDLE h = nullptr;
    NTSTATUS st = VorSamrOpenSecret(SePolicyHandle, &n, SECRET_QUERY_VALUE, &h);
    if (st != 0) {
        fprintf(stderr, "bedtool: cannot open the secret (0x%08x)\n", unsigned(st));
        return 1;
    }
    LSAPR_CR_CIPHER_VALUE *current = nullptr;
    st = LocalLsaQuerySecret(h, &current, nullptr, nullptr, nullptr);
    VorSamrCloseHandle(&h);
    if (st != 0 || !current || !current->Buffer || (current->Length & 1)) {
        if (current)
            LsaIFree_LSAPR_CR_CIPHER_VALUE(current);
        fprintf(stderr, "bedtool: cannot read the secret (0x%08x)\n", unsigned(st));
        return 1;
    }
    UNICODE_STRING u{uint16_t(current->Length), uint16_t(current->Length),
                     reinterpret_cast<uint16_t *>(current->Buffer)};
    unsigned char owf[16];
    st = SystemFunction007(&u, owf);
    explicit_bzero(current->Buffer, current->Length);
    LsaIFree_LSAPR_CR_CIPHER_VALUE(current);
    if (st != 0)
        return 1;
    for (unsigned char c : owf)
        printf("%02x", c);
    printf("\n");
    explicit_bzero(owf, sizeof owf);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    std::string a = argv[1], b = argv[2];
    if (a == "reg" && b == "set" && argc == 6)
        return reg_set(argv[3], argv[4], argv[5]);
    if (a == "reg" && b == "get" && argc == 5)
        return reg_get(argv[3], argv[4]);
    if (a == "share" && b == "add" && argc >= 5 && argc <= 7)
        return share_add(argv[3], argv[4], argc > 5 ? atoi(argv[5]) : 0xFFFF,
                         argc > 6 ? atoi(argv[6]) : 0);
    if (a == "share" && b == "window" && argc == 6)
        return share_window(argv[3], argv[4], argv[5]);
    if (a == "share" && b == "perm" && argc == 4)
        return share_perm(argv[3]);
    if (a == "share" && b == "show" && argc == 4)
        return share_show(argv[3]);
    if (a == "acct" && argc == 4 && std::string(argv[3]) == "admin") {
        int rc = acct(argv[2], "normal");
        return rc ? rc : alias_add("544", argv[2]);
    }
    if (a == "acct" && argc == 4)
        return acct(argv[2], argv[3]);
    if (a == "sd" && argc == 3)
        return sd_show(argv[2]);
    if (a == "sd" && b == "plant" && argc == 5)
        return sd_plant(argv[3], argv[4]);
    if (a == "sd" && b == "set" && argc == 5)
        return sd_set(argv[3], argv[4]);
    if (a == "audit" && b == "on" && argc == 3)
        return audit_on();
    if (a == "events" && argc == 3) {
        ozkbed::Bed *bed = running_bed();
        if (!bed)
            return 1;
        for (const ozkbed::Event &e : bed->events(argv[2])) {
            printf("%u\t%u\t%s", e.id, unsigned(e.type), e.source.c_str());
            for (auto &s : e.strings)
                printf("\t%s", s.c_str());
            printf("\n");
        }
        delete bed;
        return 0;
    }
    if (a == "shm")
        return shm(argc - 2, argv + 2);
    if (a == "lp")
        return lp(argc - 2, argv + 2);
    if (a == "ctrl" && argc == 3)
        return ctrl(b);
    if (a == "svc" && b == "start" && argc >= 4)
        return svc_start(argc - 3, argv + 3);
    if (a == "mslot" && b == "read" && (argc == 4 || argc == 5))
        return mslot_read(argv[3], argc == 5 ? atol(argv[4]) : 5000);
    if (a == "mslot" && b == "write" && argc == 5)
        return mslot_write(argv[3], argv[4]);
    if (a == "browser" && argc == 3)
        return browser(argv[2], false);
    if (a == "browser" && b == "serve" && argc == 4)
        return browser(argv[3], true);
    if (a == "policy" && b == "forcelogoff" && argc == 4)
        return policy_forcelogoff(argv[3]);
    if (a == "alias" && b == "add" && argc == 5)
        return alias_add(argv[3], argv[4]);
    if (a == "unix" && b == "map" && argc == 5)
        return unix_map(argv[3], argv[4]);
    if (a == "actmon" && b == "watch" && argc == 3)
        return actmon();
    if (a == "secret" && argc == 3)
        return secret_owf(argv[2]);
    if (a == "secret" && argc == 4)
        return secret(argv[2], argv[3]);
    return usage();
}
