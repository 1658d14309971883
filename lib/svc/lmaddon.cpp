// Server add-on modules, loaded once on the first call, and the process's resource limits.
#include "svc/lmaddon.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "tasks/task.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr size_t kPathBuf = 1025;

LmaddonEntry Entries[LMADDON_MAX];
// -1 until the first call; set to 0 before loading (a failed load is not tried again), then the
// number of entries. With nothing loaded a call costs this one test.
int Loaded_count = -1;
uintptr_t Context; // the word every entry got the address of

// A name whose last "." begins exactly ".so".
bool is_module_name(const char *name) {
    const char *dot = strrchr(name, '.');
    return dot && strcmp(dot, ".so") == 0;
}

void load_modules() {
    char dir[PATH_MAX];
    lmkwpath(INI_LMADDONPATH, dir);
    if (!dir[0])
        return;
    DIR *d = opendir(dir);
    if (!d) {
        OZK_TRACE("lmaddon: cannot read %s\n", dir);
        return;
    }
    char path[kPathBuf];
    while (Loaded_count < LMADDON_MAX) {
        struct dirent *de = readdir(d);
        if (!de)
            break;
        if (!is_module_name(de->d_name))
            continue;
        int n = snprintf(path, sizeof path, "%s/%s", dir, de->d_name);
        if (n < 0 || (size_t)n >= sizeof path)
            continue;
        if (access(path, R_OK | X_OK) != 0)
            continue;
        void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            OZK_TRACE("lmaddon: %s\n", dlerror());
            continue;
        }
        auto entry = reinterpret_cast<LmaddonEntry>(dlsym(h, LMADDON_SYMBOL));
        if (!entry) {
            dlclose(h);
            continue;
        }
        OZK_TRACE("lmaddon: loaded %s\n", path);
        Entries[Loaded_count++] = entry;
        entry(LMADDON_LOAD, &Context);
    }
    closedir(d);
}

} // namespace

extern "C" int lmaddon_call(int event, void *args) {
    if (__builtin_expect(Loaded_count <= 0, 1)) {
        if (Loaded_count == 0)
            return 1;
        Loaded_count = 0;
        load_modules();
        if (Loaded_count == 0)
            return 1;
    }
    // CurTask rather than task_get_taskid: callers outside any task system are allowed.
    uintptr_t task = reinterpret_cast<uintptr_t>(CurTask);
    for (int i = 0; i < Loaded_count; i++) {
        Context = task ? task + 12 + 4 * (uintptr_t)i : 0;
        if (Entries[i](event, args) == 0)
            return 0;
    }
    return 1;
}

extern "C" void setlimits(int core_allowed) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            OZK_TRACE("setlimits: open files: %m\n");
    }
    struct rlimit core;
    core.rlim_cur = core.rlim_max = core_allowed ? RLIM_INFINITY : 0;
    if (setrlimit(RLIMIT_CORE, &core) != 0 && core_allowed && getrlimit(RLIMIT_CORE, &core) == 0) {
        // Without the right to raise the hard limit, go as far as it allows.
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
    }
}
