// ozk.alerter: the alert dispatcher and AT scheduler on the service frame.
#include "alerter.h"

int main(int argc, char **argv) {
    svcd_main(&alerter_daemon, argc, argv);
}
