// The set-up the file-command benchmarks share: a scratch root with its shared memory and file
// system interface, a session and request as a worker task holds them, and a tree that grants
// everything on the directory `tree_path`. Each benchmark program includes this once.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "srvsmb/smbsrv.h"
#include "tasks/task.h"

namespace {
std::string root;
std::string tree_path; // what tree_root answers; scratch_root sets it to the root
void *filemap;
std::vector<std::string> scratch_dirs;
} // namespace

uint32_t tree_key(const TreeConnect *) {
    return 1;
}
extern "C" {
const char *tree_root(const TreeConnect *) {
    return tree_path.c_str();
}
uint32_t tree_granted(const TreeConnect *) {
    return 0x001F01FF;
}
void *tree_filemap(TreeConnect *) {
    return filemap;
}
int tree_sharetype(const TreeConnect *) {
    return 0;
}
// Every access is granted: the benchmarks measure the commands, not the ACL store.
BOOLEAN AclAccessCheck(const char *, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired, BOOLEAN,
                       const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted, NTSTATUS *status,
                       uint8_t audit[2]) {
    *granted = desired;
    *status = 0;
    audit[0] = audit[1] = 0;
    return 1;
}
}

namespace {

SmbSession session;
SmbRequest request;
SECURITY_TOKEN token;
SesUser user;
DialectRow row = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};

// A directory from a mkdtemp template, removed at exit.
std::string scratch_dir(std::string tmpl) {
    if (!mkdtemp(tmpl.data()))
        abort();
    scratch_dirs.push_back(tmpl);
    return tmpl;
}

// The root the server's paths come from (OZK_ROOT), also the tree's directory.
void scratch_root(const std::string &tmpl) {
    root = scratch_dir(tmpl);
    tree_path = root;
    setenv("OZK_ROOT", root.c_str(), 1);
}

void cleanup() {
    FSI_chdir(FSI_rootid());
    Shmem_destroy();
    for (const std::string &d : scratch_dirs)
        if (system(("rm -rf '" + d + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", d.c_str());
}

// The shared segment with room for `files` open files; it and the scratch directories go at
// exit.
void shared_memory(int files) {
    if (Shmem_create(20, 20, 20, 64, files, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(cleanup);
}

// The file system interface with no add-on file systems.
void fsi_start() {
    std::string none = root + "/fsaddon";
    mkdir(none.c_str(), 0755);
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
}

// The worker task and its request: an NT LM 0.12 session of user id 0 on `tree`, replies into
// `reply`.
void fake_session(unsigned char *reply, size_t size, TreeConnect *tree) {
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    session.dialect = &row;
    session.caps = row.caps;
    token.Uid = 0;
    user.ctx.Token = &token;
    session.curuser = &user;
    request.reply = reply;
    request.replysize = uint32_t(size);
    request.session = &session;
    request.tree = tree;
}

} // namespace
