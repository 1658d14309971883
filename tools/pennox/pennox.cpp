// pennox: the administrator's command for the share database: add shares (asked for field by
// field, from one line of standard input or from every line of a file), delete or unshare them,
// list them, print single fields, reshare unshared print queues and change the print-queue fields
// of printer shares. Every share it adds gets an ACL for Everyone derived from its permission
// letters.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/names.h"
#include "core/ntstring.h"
#include "core/shmem.h"
#include "core/util.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "shareconv.h"
#include "sharelp.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "pennox";
int status = 0;
SHAREENTRY *se = nullptr;

void fail() {
    status = 1;
}

[[noreturn]] void usage() {
    fprintf(stderr, "Sharefile entry format:\n");
    fprintf(stderr, "\"sharename\" \"type\" \"remark\" \"perm\" \"maxusers\" \"physname\" "
                    "\"passwd\" \"cmdstring\"\n");
    fprintf(stderr,
            "\"preset cnt\" \"preset seq\" \"post cnt\" \"post seq\" \"print job priority\"\n");
    fprintf(stderr, "\"starttime\" \"stoptime\" \"separator\" \"parameters\" \"queue remark\"\n");
    fprintf(stderr, "Usage:\n");
    fprintf(stderr, "\t\"%s -a [-e] [-i [filename]]\" to add a new share;\n", prog);
    fprintf(stderr, "\t\t\"-e\" - do not encrypt passwd, it's already done.\n");
    fprintf(stderr, "\t\t\"-i\" - information is read from standard input.\n");
    fprintf(stderr, "\t\t\"-i filename\" - information is read from file.\n");
    fprintf(stderr, "\t\tuse \"\" for default string fields.\n");
    fprintf(stderr, "\t\tuse 0 for default numeric fields.\n");
    const char *lines[][2] = {
        {"-b <share>", "- set printer banner page."},
        {"-d <share>", "- delete a share."},
        {"-f <share> <fldnumber>", "- get specific field from share entry."},
        {"-g <share>", "- set queue starttime (go)."},
        {"-h <share>", "- set queue stoptime (halt)."},
        {"-l        ", "- list shares."},
        {"-m <share>", "- set queue parameters."},
        {"-n        ", "- create a new sharelist."},
        {"-o <share> <qname>", "- reshare an unshared print queue."},
        {"-p <share>", "- modify printer command string."},
        {"-q [<queue>]", "- list printer shares."},
        {"-r <share>", "- set printer preset sequence."},
        {"-s <share>", "- set printer postset sequence."},
        {"-v        ", "- debugging on (must be the first option)"},
    };
    for (auto &l : lines)
        fprintf(stderr, "\t\"%s %s\" %s\n", prog, l[0], l[1]);
    exit(1);
}

// The value of an option whose value may be left out: the next argument unless it is an option.
const char *optional_value(int argc, char **argv) {
    if (optind < argc && argv[optind][0] != '-')
        return argv[optind++];
    return nullptr;
}

// Copies text into a field of the given size, cut to fit.
void put_field(char *field, size_t size, const char *text) {
    snprintf(field, size, "%s", text ? text : "");
}

bool find_share(const char *name) {
    memset(se, 0, sizeof *se);
    return name && strlen(name) <= SHARE_MAXNAME && Share_read_sharename(name, se) == 1;
}

// ---- Share ACL ----------------------------------------------------------------------------------

void set_share_acl(const SHAREENTRY *e, uint16_t flags) {
    for (const char *n : {"C$", "D$", "IPC$", "ADMIN$", "REPL$", "NETLOGON"})
        if (strcmpi(e->sharename, n) == 0)
            return;
    ACE_TEMPLATE ace = {ACCESS_ALLOWED_ACE_TYPE, 0, 0, share_acl_mask(flags), &SeWorldSid};
    if (!(flags & 0x7F))
        ace.AceType = ACCESS_DENIED_ACE_TYPE;
    char path[500];
    RtlCreateShareAclPath(path, e->sharename);
    if (!shared_memory_attached)
        VapfUseSharedMemoryLocking = Shmem_attach() == 0 ? 1 : 0;
    hold_signals(true);
    NTSTATUS st = SetupFilePathSecurity(path, &ace, 1, SeLocalSystemSid, SeLocalSystemSid);
    hold_signals(false);
    OZK_TRACE("share ACL %s: %08x\n", path, st);
}

// -U and -X: every disk share, with full access or with its own letters.
void acl_all(bool full) {
    memset(se, 0, sizeof *se);
    int r;
    while ((r = Share_read_next(se)) == 1)
        if (se->type == 0)
            set_share_acl(se, full ? 0x7F : se->perm);
    if (r < 0)
        fail();
}

// ---- Adding -------------------------------------------------------------------------------------

bool store_new(const ShareFields &f, bool hashpw, bool quiet, const std::string &where = "") {
    std::string why;
    memset(se, 0, sizeof *se);
    if (!share_from_fields(f, !hashpw, OZKpath ? OZKpath : ".", se, &why)) {
        if (!why.empty())
            fprintf(stderr, "%s%s\n", where.c_str(), why.c_str());
        return false;
    }
    char name[sizeof se->sharename];
    memcpy(name, se->sharename, sizeof name);
    hold_signals(true);
    int r = Share_write_new(se, hashpw ? 1 : 0);
    hold_signals(false);
    if (r != 1) {
        fprintf(stderr, "Error writing new entry.\n");
        return false;
    }
    set_share_acl(se, se->perm);
    if (!quiet)
        printf("%s added\n", name);
    return true;
}

// One answer to a prompt, leading blanks, tabs and newlines removed and the line end dropped;
// false at the end of the input.
bool answer(const char *label, const char *def, std::string *out) {
    if (def)
        printf("%s? [%s] ", label, def);
    else
        printf("%s? ", label);
    fflush(stdout);
    char line[1000];
    if (!fgets(line, sizeof line, stdin))
        return false;
    if (!strchr(line, '\n'))
        for (int ch; (ch = getchar()) != EOF && ch != '\n';) {
        }
    std::string text = line + strspn(line, " \t\n");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    *out = text;
    return true;
}

// Asks until an acceptable answer: empty takes the default, a mandatory field without one asks
// again; the answer is cut to max characters.
bool ask(const char *label, const char *def, size_t max, bool mandatory, std::string *out) {
    for (;;) {
        std::string a;
        if (!answer(label, def, &a))
            return false;
        if (a.empty()) {
            if (def) {
                *out = def;
                return true;
            }
            if (mandatory)
                continue;
        }
        *out = a.substr(0, max);
        return true;
    }
}

void add_interactive(bool hashpw) {
    printf("\nFor those fields that are not mandatory and that you\n"
           "do not want to enter anything, just press return.\n\n");
    ShareFields f;
    std::string name;
    for (;;) {
        if (!ask("Sharename", nullptr, SHARE_MAXNAME, true, &name))
            return fail();
        strupper(name.data());
        if (Share_match(name.c_str(), nullptr) != 1)
            break;
        fprintf(stderr, "Entry %s already exists\n", name.c_str());
    }
    f.field[SF_NAME] = name;
    bool ipc = name == "IPC$", admin = name == "ADMIN$";
    std::string type;
    for (;;) {
        if (!ask("Type (d|p|c|i)", ipc ? "i" : "d", 1, true, &type))
            return fail();
        if (share_type_of(type.c_str()) >= 0)
            break;
        fprintf(stderr, "Illegal type. Use ONE of the following:\n\td - disk file/directory\n"
                        "\tp - printer\n\tc - character device\n\ti - IPC\n");
    }
    f.field[SF_TYPE] = type;
    bool printer = share_type_of(type.c_str()) == 1;
    if (!ipc && !admin) {
        std::string path;
        for (;;) {
            // A path cut to fit would name another directory, so a long one is asked again.
            if (!ask("Local path", nullptr, 999, true, &path))
                return fail();
            if (path.size() <= (printer ? 8u : 128u))
                break;
            fprintf(stderr, "Local path too long (at most %d characters).\n", printer ? 8 : 128);
        }
        f.field[SF_PATH] = path;
        if (!ask("Remark", nullptr, 48, false, &f.field[SF_REMARK]))
            return fail();
    }
    for (;;) {
        std::string perm;
        if (!ask("Permissions(rwcxdaps)", printer ? "wc" : "rwcxda", 9, true, &perm))
            return fail();
        uint16_t bits;
        if (share_perm_parse(perm.c_str(), &bits)) {
            f.field[SF_PERM] = perm;
            break;
        }
        fprintf(stderr, "Illegal permission value.  Use any combination of the following:\n"
                        "\tr - read\n\tw - write\n\tc - create\n\tx - execute\n"
                        "\td - delete files in share\n\ta - change attributes in share\n"
                        "\tp - admin only OR change share perms\n"
                        "\ts - queue paused (print queues only)\n");
    }
    if (printer) {
        for (;;) {
            std::string pri;
            if (!ask("Print job priority", "5", 2, true, &pri))
                return fail();
            unsigned long v;
            if (share_number(pri.c_str(), 9, &v)) {
                f.field[SF_PRIORITY] = pri;
                break;
            }
            fprintf(stderr, "Illegal print job priority. Must be between 0 and %d.\n", 9);
        }
        if (!ask("Queue remark", nullptr, 48, false, &f.field[SF_QREMARK]))
            return fail();
    }
    for (;;) {
        std::string users;
        if (!ask("Maximum users", admin ? "2" : "unlimited", 9, true, &users))
            return fail();
        unsigned long v;
        if (strcmpi(users.c_str(), "unlimited") == 0)
            users = "0";
        if (share_number(users.c_str(), 0xFFFF, &v)) {
            f.field[SF_MAXUSERS] = users;
            break;
        }
        fprintf(stderr, "Illegal number of users %s.\n", users.c_str());
    }
    if (!ask("Password", nullptr, 14, false, &f.field[SF_PASSWD]))
        return fail();
    if (!store_new(f, hashpw, false))
        fail();
}

void add_from_stdin(bool hashpw) {
    char line[1001];
    if (!fgets(line, sizeof line, stdin)) {
        fprintf(stderr, "No share entry on standard input.\n");
        return fail();
    }
    ShareFields f;
    std::string why;
    if (!share_parse_line(line, strchr(line, '\n') || feof(stdin), &f, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return fail();
    }
    if (!store_new(f, hashpw, false))
        fail();
}

void add_from_file(const char *file, bool hashpw) {
    FILE *in = fopen(file, "r");
    if (!in)
        return fail();
    char line[1001];
    bool last = true;
    long number = 0;
    while (fgets(line, sizeof line, in)) {
        number++;
        bool whole = strchr(line, '\n') || feof(in);
        if (!whole)
            for (int ch; (ch = getc(in)) != EOF && ch != '\n';) {
            }
        if (line[strspn(line, " \t\r\n")] == 0)
            continue;
        ShareFields f;
        std::string why;
        if (!share_parse_line(line, whole, &f, &why)) {
            fprintf(stderr, "%s: line %ld: %s\n", file, number, why.c_str());
            last = false;
            continue;
        }
        last = store_new(f, hashpw, true,
                         std::string(file) + ": line " + std::to_string(number) + ": ");
    }
    fclose(in);
    if (!last)
        fail();
}

// ---- Delete, reshare ----------------------------------------------------------------------------

// Writes the record under a new name, then removes the old one; a failed step leaves the share as
// it was.
bool rename_share(const char *old_name) {
    hold_signals(true);
    bool ok;
    if (strcmpi(old_name, se->sharename) == 0) {
        ok = Share_write_entry(se, 0) == 1;
    } else {
        ok = Share_write_new(se, 0) == 1;
        if (ok && Share_delete_sharename(old_name) != 1) {
            Share_delete_sharename(se->sharename);
            ok = false;
        }
    }
    hold_signals(false);
    return ok;
}

void delete_share(const char *name) {
    if (!find_share(name)) {
        fprintf(stderr, "Can't find sharename %s\n", name);
        return fail();
    }
    if (se->type != 1 || (se->perm & SHARE_PERM_UNSHARED)) {
        hold_signals(true);
        int r = Share_delete_sharename(se->sharename);
        hold_signals(false);
        if (r == 1) {
            printf("%s deleted\n", name);
        } else {
            fprintf(stderr, "Couldn't delete %s\n", name);
            fail();
        }
        return;
    }
    char old_name[sizeof se->sharename];
    memcpy(old_name, se->sharename, sizeof old_name);
    se->perm |= SHARE_PERM_UNSHARED;
    memset(se->sharename, 0, sizeof se->sharename);
    memcpy(se->sharename, se->physname, SHARE_MAXNAME);
    strupper(se->sharename);
    memset(se->passwd, 0, sizeof se->passwd);
    se->passwd_encrypted = 0;
    if (se->sharename[0] && rename_share(old_name)) {
        printf("%s unshared\n", name);
    } else {
        fprintf(stderr, "Error unsharing entry\n");
        fail();
    }
}

bool held_queue(const SHAREENTRY *e) {
    return e->type == 1 && (e->perm & (SHARE_PERM_UNSHARED | SHARE_PERM_PENDDEL));
}

void reshare(const char *share, const char *qname) {
    if (!share || !*share) {
        fprintf(stderr, "no sharename given\n");
        return fail();
    }
    char name[SHARE_MAXNAME + 1];
    put_field(name, sizeof name, share);
    strupper(name);
    if (!share_name_valid(name)) {
        fprintf(stderr, "\tInvalid share name %s\n", name);
        return fail();
    }
    if (find_share(name) && !(held_queue(se) && qname && strcmpi(se->physname, qname) == 0)) {
        fprintf(stderr, "sharename %s in use\n", name);
        return fail();
    }
    if (!qname)
        return fail();
    memset(se, 0, sizeof *se);
    int r;
    while ((r = Share_read_physname(qname, se)) == 1)
        if (se->perm & (SHARE_PERM_UNSHARED | SHARE_PERM_PENDDEL))
            break;
    if (r != 1) {
        fprintf(stderr, "Can't find print queue %s\n", qname);
        return fail();
    }
    char old_name[sizeof se->sharename];
    memcpy(old_name, se->sharename, sizeof old_name);
    se->perm &= ~(SHARE_PERM_UNSHARED | SHARE_PERM_PENDDEL);
    memset(se->sharename, 0, sizeof se->sharename);
    memcpy(se->sharename, name, strlen(name));
    if (rename_share(old_name)) {
        printf("Reshared print queue\n");
    } else {
        fprintf(stderr, "Error writing entry\n");
        fail();
    }
}

// ---- Listing and fields -------------------------------------------------------------------------

void list_one(long index) {
    printf("%ld> ", index);
    for (int n = 1; n <= SHARE_NFIELDS; n++)
        printf("%s:", share_field_text(se, n, true).c_str());
    printf("\n");
}

void list(const char *name) {
    if (name) {
        if (!find_share(name)) {
            fprintf(stderr, "Can't find sharename %s\n", name);
            return fail();
        }
        list_one(0);
        return;
    }
    memset(se, 0, sizeof *se);
    long i = 0;
    int r;
    while ((r = Share_read_next(se)) == 1)
        list_one(i++);
    if (r < 0)
        fail();
}

void print_field(const char *name, const char *number) {
    if (!find_share(name)) {
        fprintf(stderr, "Can't find sharename %s\n", name);
        return fail();
    }
    unsigned long n;
    if (!number || !*number || !share_number(number, SHARE_NFIELDS, &n) || n == 0) {
        fprintf(stderr, "invalid field number\n");
        return fail();
    }
    fputs(share_field_text(se, int(n), false).c_str(), stdout);
}

// ---- Print-queue field setters ------------------------------------------------------------------

void write_field(const char *done, const char *error) {
    hold_signals(true);
    int r = Share_write_entry(se, 0);
    hold_signals(false);
    if (r == 1) {
        printf("%s\n", done);
    } else {
        fprintf(stderr, "%s\n", error);
        fail();
    }
}

void set_field(char option, const char *name, const char *value) {
    if (!find_share(name)) {
        fprintf(stderr, "Can't find printer named %s\n", name);
        return fail();
    }
    switch (option) {
    case 'b':
        put_field(se->separator, 129, value);
        return write_field("Wrote new separator file", "Error writing entry");
    case 'm':
        put_field(se->parameters, 129, value ? value : kDefaultParameters);
        return write_field("Wrote new parameters", "Error writing entry");
    case 'p':
        put_field(se->cmdstring, 256, value);
        return write_field("Wrote new command string", "Error writing entry");
    case 'g':
    case 'h': {
        unsigned long v = option == 'g' ? 0 : 1439;
        if (value && (!share_number(value, 0xFFFFFFFFul, &v) || uint16_t(v) >= 1440)) {
            fprintf(stderr, option == 'g' ? "invalid starttime %s\n" : "invalid untiltime %s\n",
                    value);
            return fail();
        }
        (option == 'g' ? se->starttime : se->stoptime) = uint16_t(v);
        return write_field("Wrote new start/stop time", "Error writing entry");
    }
    case 'r':
    case 's': {
        unsigned char bytes[SHARE_SEQ_MAX];
        size_t n = 0;
        if (!share_seq_parse(value ? value : "", bytes, &n)) {
            fprintf(stderr, "This string contains invalid sequences.\n");
            return fail();
        }
        unsigned char *area = option == 'r' ? se->preset_seq : se->post_seq;
        memset(area, 0, SHARE_SEQ_MAX);
        memcpy(area, bytes, n);
        (option == 'r' ? se->preset_cnt : se->post_cnt) = uint32_t(n);
        return write_field("Wrote new sequence", "Error writing sequence");
    }
    }
}

// ---- Print queues -------------------------------------------------------------------------------

// False when the scheduler cannot be reached: the tool then ends at once, without the options
// that follow.
bool queues(const char *queue) {
    if (!lp_connect())
        return false;
    if (!queue) {
        memset(se, 0, sizeof *se);
        while (Share_read_next_printer(se) == 1)
            if (lp_is_class(se->physname))
                printf("%s\n", se->sharename);
    } else {
        memset(se, 0, sizeof *se);
        if (Share_read_physname(queue, se) != 1) {
            fail();
        } else if (se->type != 1 || (se->perm & (SHARE_PERM_UNSHARED | SHARE_PERM_PENDDEL))) {
            fprintf(stderr, "%s unshared or pending delete.\n", queue);
            fail();
        } else if (lp_is_class(queue)) {
            fputs(se->sharename, stdout);
        } else {
            fail();
        }
    }
    lp_disconnect();
    return true;
}

void new_database() {
    Share_close();
    hold_signals(true);
    int r = Share_open(SHARE_OPEN_CREATE);
    hold_signals(false);
    if (r == 1) {
        printf("New sharefile has been created.\n");
    } else {
        fprintf(stderr, "\tcouldn't create sharefile.\n");
        fail();
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        usage();
    umask(0);
    Debug_chgstate(strcmp(argv[1], "-v") == 0 ? 1 : 0);
    DebugSetProgramName(prog);
    extinit();
    if (geteuid() != 0) {
        fprintf(stderr, "You must be running as root to use this command.\n");
        return 1;
    }
    if (RegInit(1) != 0)
        LMerror(1, 6500, nullptr);
    if (Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1) {
        fprintf(stderr, "Cannot initialize the share subsystem.\n");
        return 1;
    }
    se = Share_se_alloc();
    if (!se || AclOpen(0) != 0)
        return 1;

    bool add = false, hashpw = true, from_input = false;
    const char *file = nullptr;
    opterr = 0;
    int c;
    bool ended = false;
    while (!ended && (c = getopt(argc, argv, "+vn?alqo:p:d:r:s:f:b:m:g:h:ieUX")) != -1) {
        switch (c) {
        case 'v':
            break;
        case 'a':
            add = true;
            break;
        case 'e':
            hashpw = false;
            break;
        case 'i':
            from_input = true;
            file = optional_value(argc, argv);
            break;
        case 'n':
            new_database();
            break;
        case 'l':
            list(optional_value(argc, argv));
            break;
        case 'q':
            if (!queues(optional_value(argc, argv)))
                ended = true;
            break;
        case 'd':
            delete_share(optarg);
            break;
        case 'f':
            print_field(optarg, optind < argc ? argv[optind] : nullptr);
            break;
        case 'o': {
            const char *share = optarg;
            reshare(share, optional_value(argc, argv));
            break;
        }
        case 'b':
        case 'g':
        case 'h':
        case 'm':
        case 'p':
        case 'r':
        case 's': {
            const char *share = optarg;
            set_field(char(c), share, optional_value(argc, argv));
            break;
        }
        case 'U':
            acl_all(true);
            break;
        case 'X':
            acl_all(false);
            break;
        default:
            usage();
        }
    }
    if (add && !ended) {
        if (!from_input)
            add_interactive(hashpw);
        else if (file)
            add_from_file(file, hashpw);
        else
            add_from_stdin(hashpw);
    }
    Share_se_free(se);
    AclClose();
    Share_close();
    return status;
}
