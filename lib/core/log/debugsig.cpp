// The debug toggle: where [ozkserver] debugsignal is a yes word, SIGUSR1 switches tracing on and
// the next one off. The signal is held except inside the waits that accept it (svr5_nap,
// svr5_ppoll), so the handler runs only there and may change the trace state.
#include "core/debug.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/signal.h"

#include <errno.h>
#include <signal.h>

namespace {

void debug_toggle(int sig) {
    int saved = errno;
    svr5::signal(sig, debug_toggle);
    if (Debug_chgstate(1) == 1)
        Debug_chgstate(0);
    errno = saved;
}

} // namespace

extern "C" void Debug_signal_init(void) {
    if (!Ini_yes_value(INI_DEBUGSIGNAL))
        return;
    svr5::sighold(SIGUSR1);
    svr5::signal(SIGUSR1, debug_toggle);
    svr5_accept(SIGUSR1, 1);
}

// The platform layer's poll wrapper asks lanman.ini through this reader, installed when libozk
// is loaded.
namespace {
int debugsignal_yes(void) {
    return Ini_yes_value(INI_DEBUGSIGNAL);
}
[[maybe_unused]] const bool debugsignal_installed = (svr5_debugsignal = debugsignal_yes, true);
} // namespace
