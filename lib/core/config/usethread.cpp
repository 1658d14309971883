// The process-wide threaded flag: GetUseThread and SetUseThread.
#include "core/ini.h"

namespace {
int use_thread;
}

extern "C" int GetUseThread(void) {
    return use_thread;
}

extern "C" void SetUseThread(int flag) {
    use_thread = flag;
}
