// The set-up of the open and close benchmarks on top of srvbench.h. Each benchmark program
// includes this once.
#pragma once

#include "core/filedata.h"
#include "core/util.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

#include "srvbench.h"

namespace {

// The open and close benchmarks' start: a scratch root from `tmpl` with room for 2000 open files,
// Unix permissions ignored (new files 02664), oplocks on, the open-file table and error hook of
// the server, and the worker task's request on `tree` with a file map.
void file_bench_start(const char *tmpl, unsigned char *reply, size_t size, TreeConnect *tree) {
    scratch_root(tmpl);
    shared_memory(2000);
    shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + SC_UNIXFILEPERMS, 02664);
    shm_put32(Scnts + SC_USEOPLOCKS, 1);
    fsi_start();
    Filedata_init();
    seterrfunc(seterror);
    fake_session(reply, size, tree);
    task_SetSStructPtr(&request);
    filemap = PtrMap.newptrmap(2000);
}

} // namespace
