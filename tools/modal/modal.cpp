// modal: shows and changes the domain-wide part of the old accounts file: the password and
// logoff settings, the account role, the database comment and the local and primary computer
// records. Each kind of change is recorded on its own, under the file's lock, so that the
// running server and on a primary the replicas see it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "svc/extinit.h"
#include "oldacct/oldacct.h"

namespace {

using namespace oldacct;

[[noreturn]] void usage() {
    fputs("Usage: modal [ -l -0 set modal_0 info -r role (s,m,b,p) -i \"comment\"\n"
          "               -c set local computer info -p set primary computer info\n"
          "\n\tmodal_0 options are (any combination):\n"
          "\t\tmin_passwd_len=x,max_passwd_age=secs,min_passwd_age=secs\n"
          "\t\tforce_logoff=secs,passwd_hist_len=x,lockout_count=x\n"
          "\tlocal & primary computer options are (any combination):\n"
          "\t\tname=x,counter=x,date=<seconds since 1/1/70>\n",
          stdout);
    exit(1);
}

// A decimal value as the field keeps it: "-1" gives every bit set.
uint32_t value_of(const std::string &v) {
    return (uint32_t)strtol(v.c_str(), nullptr, 10);
}

std::vector<std::string> split(const char *list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = list;; p++) {
        if (*p == ',' || *p == '\0') {
            out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Applies "key=value" keywords to the header through set (false for an unknown key). A keyword
// without "=value" changes nothing.
template <typename Set> bool keywords(const char *list, Set set) {
    for (const std::string &kw : split(list)) {
        size_t eq = kw.find('=');
        std::string key = kw.substr(0, eq);
        if (!set(key, eq == std::string::npos ? nullptr : &kw[eq + 1])) {
            fprintf(stderr, "Bad option\n");
            return false;
        }
    }
    return true;
}

bool modal_keywords(uint8_t *h, const char *list) {
    return keywords(list, [h](const std::string &k, const char *v) {
        struct {
            const char *name;
            uint32_t off;
            int width;
        } const fields[] = {{"min_passwd_len", kModMinLen, 2},   {"max_passwd_age", kModMaxAge, 4},
                            {"min_passwd_age", kModMinAge, 4},   {"force_logoff", kModLogoff, 4},
                            {"passwd_hist_len", kModHistory, 2}, {"lockout_count", kModLockout, 2}};
        for (const auto &f : fields) {
            if (k != f.name)
                continue;
            if (!v)
                return true;
            uint32_t x = value_of(v);
            if (f.off == kModHistory && x > kHistoryMax)
                x = kHistoryMax;
            if (f.width == 2)
                put16(h + kHdrModals, f.off, (uint16_t)x);
            else
                put32(h + kHdrModals, f.off, x);
            return true;
        }
        return false;
    });
}

bool computer_keywords(uint8_t *h, uint32_t record, const char *list) {
    return keywords(list, [h, record](const std::string &k, const char *v) {
        if (k != "name" && k != "counter" && k != "date")
            return false;
        if (!v)
            return true;
        uint8_t *c = h + record;
        if (k == "name")
            set_text(c, kCompName, kCompNameSize, std::string(v).substr(0, kCompNameSize - 1));
        else
            put32(c, k == "date" ? kCompDate : kCompCounter, value_of(v));
        return true;
    });
}

void list(const uint8_t *h) {
    const uint8_t *m = h + kHdrModals;
    int32_t max_age = (int32_t)get32(m, kModMaxAge), min_age = (int32_t)get32(m, kModMinAge);
    uint32_t logoff = get32(m, kModLogoff);
    printf("Minimum password len\t%d\n", get16(m, kModMinLen));
    if ((uint32_t)max_age == 0xFFFFFFFFu)
        printf("Maximum password age\tPassword never expires\n");
    else
        printf("Maximum password age\t%d seconds (%d days)\n", max_age, max_age / 86400);
    printf("Minumum passwd age\t%d seconds (%d days)\n", min_age, min_age / 86400);
    if (logoff == 0xFFFFFFFFu)
        printf("Force logoff\t\tUsers never logged off\n");
    else if (logoff == 0)
        printf("Force logoff\t\tUsers logged off immediately\n");
    else
        printf("Force logoff\t\tAfter %d seconds (%d minutes)\n", (int)logoff, (int)logoff / 60);
    printf("Password history len\t%d\n", get16(m, kModHistory));
    if (get16(m, kModLockout) == 0)
        printf("Lockout count\t\tUsers never locked out\n");
    else
        printf("Lockout count\t\t%d\n", get16(m, kModLockout));
    static const char *const roles[] = {"standalone", "member", "backup", "primary"};
    uint16_t role = get16(h, kHdrRole);
    if (role < 4)
        printf("UAS role\t\t%s\n", roles[role]);
    printf("DBinfo comment\t\t%s\n", text(h, kHdrComment, kHdrCommentSize).c_str());
    for (int i = 0; i < 2; i++) {
        const uint8_t *c = h + (i ? kHdrPrimary : kHdrLocal);
        time_t date = get32(c, kCompDate);
        printf(i ? "\nPrimary computer\t%s\n" : "\nLocal computer\t\t%s\n",
               text(c, kCompName, kCompNameSize).c_str());
        printf(i ? "Primary date\t\t%s" : "Local date\t\t%s", ctime(&date));
        printf(i ? "Primary counter\t\t%ld\n" : "Local counter\t\t%ld\n",
               (long)get32(c, kCompCounter));
    }
}

// One change: under the lock, the header read again, the fields the change owns copied from
// wanted, the change recorded. The status so far: 255 once a header write or an unlock failed.
int change(File &f, const uint8_t *wanted, const std::vector<std::pair<uint32_t, uint32_t>> &fields,
           int status) {
    if (lock(f) != 0)
        return 255;
    if (reread_header(f) == 0) {
        for (auto [off, len] : fields)
            memcpy(f.header + off, wanted + off, len);
        if (record_change(f) != 0) {
            fprintf(stderr, "Error: Could not write accounts info\n");
            status = 255;
        }
    }
    if (unlock(f) != 0)
        status = 255;
    return status;
}

} // namespace

int main(int argc, char **argv) {
    Debug_chgstate(0);
    extinit();
    File f;
    if (open_file(accounts_path(), false, f) != kOpened) {
        printf("Error: Initialization failed\n");
        return 1;
    }
    if (argc < 2)
        usage();
    uint8_t wanted[kHeaderSize];
    memcpy(wanted, f.header, kHeaderSize);
    bool listing = false, set_modals = false, set_role = false, set_comment = false,
         set_computers = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "lr:i:0:c:p:")) != -1) {
        switch (c) {
        case 'l':
            listing = true;
            break;
        case '0':
            if (!modal_keywords(wanted, optarg))
                usage();
            set_modals = true;
            break;
        case 'r': {
            const char *roles = "smbp";
            const char *r = optarg[0] && !optarg[1] ? strchr(roles, optarg[0]) : nullptr;
            if (!r) {
                fprintf(stderr, "Bad role\n");
                usage();
            }
            put16(wanted, kHdrRole, (uint16_t)(r - roles));
            set_role = true;
            break;
        }
        case 'i':
            set_text(wanted, kHdrComment, kHdrCommentSize, std::string(optarg).substr(0, 49));
            set_comment = true;
            break;
        case 'c':
        case 'p':
            if (!computer_keywords(wanted, c == 'c' ? kHdrLocal : kHdrPrimary, optarg))
                usage();
            set_computers = true;
            break;
        default:
            usage();
        }
    }
    if (optind < argc)
        usage();
    bool changes = set_modals || set_role || set_comment || set_computers;
    if (!f.writable && !listing) {
        printf("Error: Could not open accounts info for writing\n");
        return 1;
    }
    if (listing)
        list(wanted);
    int status = 0;
    if (f.writable && changes) {
        if (set_modals)
            status = change(f, wanted, {{kHdrModals, 20}}, status);
        if (set_role)
            status = change(f, wanted, {{kHdrRole, 2}}, status);
        if (set_comment)
            status = change(f, wanted, {{kHdrComment, kHdrCommentSize}}, status);
        if (set_computers)
            status = change(f, wanted, {{kHdrLocal, kComputerSize}, {kHdrPrimary, kComputerSize}},
                            status);
    }
    close_file(f);
    return status;
}
