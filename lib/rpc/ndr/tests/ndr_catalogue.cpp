// Prints every catalogue value as "name hex" lines for the impacket oracle.
#include <stdio.h>

#include "catalogue.h"

int main() {
    ndrtest::Catalogue cat;
    int failed = 0;
    for (const ndrtest::Entry &e : cat.all()) {
        ndrtest::Call r;
        RPC_STATUS st = ndrtest::run_entry(r, e);
        if (st) {
            fprintf(stderr, "%s: status %d\n", e.name.c_str(), st);
            failed = 1;
            continue;
        }
        printf("%s %s\n", e.name.c_str(), r.wire().c_str());
    }
    return failed;
}
