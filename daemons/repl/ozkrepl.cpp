// ozk.repl: the directory replicator on the service frame.
#include "replsvc.h"

int main(int argc, char **argv) {
    svcd_main(&repl_daemon, argc, argv);
}
