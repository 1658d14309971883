// msgprint msgno [ args ]: writes the text of message msgno with the arguments as its insertion
// strings, unchanged and without a newline of its own; the exit status is the lookup's result.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/messages.h"
#include "svc/extinit.h"

int main(int argc, char **argv) {
    extinit();
    unsigned long msgno = 0;
    if (argc >= 2 && argv[1][0] >= '0' && argv[1][0] <= '9') {
        char *end = nullptr;
        errno = 0;
        msgno = strtoul(argv[1], &end, 10);
        if (*end || errno || msgno > 0xFFFFFFFFul)
            msgno = 0;
    }
    if (msgno == 0) {
        fprintf(stderr, "Usage: %s msgno [ args ]\n", argv[0]);
        return 1;
    }
    char text[512] = "";
    unsigned length = 0, full = 0;
    unsigned r = lmgetmessage(argv + 2, unsigned(argc - 2), text, sizeof text, unsigned(msgno), -1,
                              &length, &full, 0);
    if (r == 0 && length > 0)
        fwrite(text, 1, length < sizeof text ? length : sizeof text, stdout);
    return int(r);
}
