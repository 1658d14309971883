// alertraise: raises an ADMIN, USER or PRINTING alert for the alerter daemon from the command
// line; the text comes from -t or from standard input. A print alert may also be written as a
// print event into the System log. Every message goes to standard error.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/shmem.h"
#include "svc/extinit.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "svc/alert.h"
#include "toolscommon/holdsig.h"

namespace {

constexpr size_t kTextMax = 1024;
// Name bounds of the alert record: a computer name (without its "\\"), a user name, and the
// queue and destination texts.
constexpr size_t kComputerMax = 15;
constexpr size_t kUserMax = 20;
constexpr size_t kPrintNameMax = 256;
constexpr uint32_t kPrintEvent = 0x4000000A;

const char *prog = "alertraise";

[[noreturn]] void usage() {
    fprintf(stderr, "Usage:\n    \"%s [ -h | -? ]\" for help.\n\n", prog);
    fprintf(stderr, "    %s \"-e admin -s <service> -t <text>\"\n\tto send ADMIN alert.\n\n", prog);
    fprintf(stderr,
            "    %s \"-e user -s <service> -r <recipient> -u <username> -t <text>\"\n"
            "\tto send USER alert.\n",
            prog);
    fputs("where\n"
          "\t<service>   = the server or person sending alert.\n"
          "\t<recipient> = machine name of recipient.\n"
          "\t<username>  = user name of recipient.\n"
          "\t<text>      = the message text. (maximum length: 148 characters)\n"
          "\n"
          "*** If any argument is longer than one word, it must be enclosed in quotes.\n"
          "\n",
          stderr);
    exit(1);
}

void upper(char *s) {
    for (; *s; s++)
        *s = (char)toupper((unsigned char)*s);
}

// A decimal option value; 0 (which the print checks refuse) when it is not a whole number.
unsigned long number(const char *s) {
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || *s == '-' || v > UINT32_MAX)
        return 0;
    return v;
}

// A name longer than its field is refused with the usage.
const char *bounded(const char *s, size_t max) {
    if (strlen(s) > max)
        usage();
    return s;
}

// A computer name counts without the "\\" the alert routines put in front.
const char *computer_name(const char *s) {
    return bounded(s, kComputerMax + (strncmp(s, "\\\\", 2) == 0 ? 2 : 0));
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0])
        prog = argv[0];
    extinit();
    Debug_chgstate(0);
    if (argc < 2)
        usage();
    const char *event = nullptr, *text = nullptr, *recipient = nullptr, *queue = nullptr,
               *destination = nullptr;
    char service[ALR_SERVICEMAX + 1] = "SERVER";
    char user[kUserMax + 1] = "";
    bool have_user = false, have_job = false, have_status = false, have_submit = false,
         have_size = false;
    unsigned long job = 0, submitted = 0, size = 0;
    unsigned status = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "e:s:r:n:t:u:j:a:m:z:q:d:vh?")) != -1) {
        switch (c) {
        case 'e':
            event = optarg;
            break;
        case 's':
            strcpy(service, bounded(optarg, ALR_SERVICEMAX));
            upper(service);
            break;
        case 'r':
            recipient = computer_name(optarg);
            break;
        case 'n':
            break;
        case 't':
            text = optarg;
            break;
        case 'u':
            strcpy(user, bounded(optarg, kUserMax));
            upper(user);
            have_user = true;
            break;
        case 'j':
            job = number(optarg);
            have_job = true;
            break;
        case 'a':
            if (strcmp(optarg, "c") == 0)
                status = 7;
            else if (strcmp(optarg, "e") == 0)
                status = 19;
            else
                usage();
            have_status = true;
            break;
        case 'm':
            submitted = number(optarg);
            have_submit = true;
            break;
        case 'z':
            size = number(optarg);
            have_size = true;
            break;
        case 'q':
            queue = bounded(optarg, kPrintNameMax);
            break;
        case 'd':
            destination = bounded(optarg, kPrintNameMax);
            break;
        case 'v':
            Debug_chgstate(1);
            break;
        default:
            usage();
        }
    }
    if (!event) {
        fprintf(stderr, "You must specify the name of the event.\n");
        usage();
    }
    // The text is never cut: a longer one is refused.
    if (text && strlen(text) > kTextMax) {
        fprintf(stderr, "Text too long (at most %zu bytes).\n", kTextMax);
        return 1;
    }
    char input[kTextMax + 1] = "";
    if (!text) {
        ssize_t n = read(0, input, kTextMax);
        if (n < 0) {
            fprintf(stderr, "Read of stdin failed, errno=%d.\n", errno);
            return 1;
        }
        input[n] = '\0';
        text = input;
    }

    if (strcasecmp(event, "PRINTING") == 0) {
        bool attached = Shmem_attach() == 0;
        if (!attached)
            fprintf(stderr, "Can't attach to shared memory\n");
        if (!recipient || !have_user || !queue || !destination || !have_job || !have_status ||
            !have_submit || !have_size || job == 0 || submitted == 0 || size == 0)
            usage();
        if (attached && shm_get32(Scnts + SC_NETPOPUP) != 0) {
            if (PrintAlertRaise(service, recipient, user, queue, destination, (unsigned)job, status,
                                (uint32_t)submitted, (uint32_t)size, text) != 0) {
                fprintf(stderr, "print alert failed\n");
                return 1;
            }
            fprintf(stderr, "Successfully sent print alert\n");
        }
        if (attached && (shm_get32(Scnts + SC_PRINTLOGMASK) & EVENTLOG_INFORMATION_TYPE)) {
            hold_signals(1);
            AdtInitialize(Scnts, 0);
            hold_signals(0);
            char jobtext[16], sizetext[16];
            snprintf(jobtext, sizeof jobtext, "%d", (int)job);
            snprintf(sizetext, sizeof sizetext, "%ld", (long)size);
            WriteSystemPrintLog(EVENTLOG_INFORMATION_TYPE, kPrintEvent, jobtext, "", user, queue,
                                destination, sizetext, "", (const char *)nullptr);
        }
        return 0;
    }
    if (strcasecmp(event, "ADMIN") == 0) {
        if (AdminAlertRaise(service, 0xFFFF, text) != 0) {
            fprintf(stderr, "admin alert failed\n");
            return 1;
        }
        fprintf(stderr, "Successfully sent admin alert\n");
        return 0;
    }
    if (strcasecmp(event, "USER") == 0) {
        if (!recipient || !have_user)
            usage();
        if (UserAlertRaise(service, recipient, user, 0xFFFF, text) != 0) {
            fprintf(stderr, "user alert failed\n");
            return 1;
        }
        fprintf(stderr, "Successfully sent user alert\n");
        return 0;
    }
    fprintf(stderr, "Unknown event name: %s\n", event);
    return 1;
}
