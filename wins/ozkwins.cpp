// ozk.wins: the WINS name server, started by the server's service control from <root>/service.
#include "wins/nms.h"

int main() {
    return nms_main();
}
