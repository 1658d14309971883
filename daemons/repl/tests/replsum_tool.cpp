// Prints the replicator checksum and count of a local directory, listed with opendir and lstat:
// "replsum_tool DIR FILE|TREE Z ZS" -> "xxxxxxxx count". Attributes: 0x10 for a directory, 0x20
// for a file, with 0x01 when the owner may not write. The known-answer script reads it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "posixlister.h"
#include "replsum.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: replsum_tool DIR FILE|TREE Z ZS\n");
        return 2;
    }
    int extent = strcmp(argv[2], "TREE") == 0 ? REPL_EXTENT_TREE : REPL_EXTENT_FILE;
    uint32_t sum = 0;
    int16_t count = 0;
    int rc = repl_checksum(posixlister::lister(), argv[1], extent, atol(argv[3]), atol(argv[4]),
                           &sum, &count);
    if (rc) {
        fprintf(stderr, "replsum_tool: status %d\n", rc);
        return 1;
    }
    printf("%08x %d\n", sum, count);
    return 0;
}
