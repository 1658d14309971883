// ndrdis: prints every interface description linked into this program (type format string one
// element per line, procedure entries) and what the verifier finds in it.
#include <stdio.h>

#include "rpc/ndrdesc.h"

int main() {
    int bad = 0;
    for (ndrdesc::Description *d : ndrdesc::registered()) {
        const ndrdesc::Built &b = d->get();
        printf("interface %s: %zu type bytes, %zu procedure bytes\n", b.name.c_str(),
               b.type_format.size(), b.proc_format.size());
        fputs(ndrdesc::disassemble(b).c_str(), stdout);
        for (size_t op = 0; op < b.op_offsets.size(); op++)
            printf("operation %zu at %04x\n", op, b.op_offsets[op]);
        for (const std::string &p : ndrdesc::verify(b)) {
            printf("problem: %s\n", p.c_str());
            bad = 1;
        }
    }
    return bad;
}
