// NT CREATE ANDX + CLOSE against OPEN_ANDX + CLOSE of the same file as the server runs them:
// the request parsed by the worker's parser, the command's handler, the close core and its
// post-reply close.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "srvcore/closes.h"
#include "srvcore/fileobj.h"
#include "srvcore/openreg.h"
#include "srvcore/opens.h"
#include "srvcore/smbwork.h"
#include "srvcore/srvmain.h"
#include "srvcore/srvparam.h"
#include "srvtrans/ntcreate.h"
#include "tasks/task.h"
#include "toolscommon/regparm.h"

// The start-up code's globals the worker unit refers to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {
std::string root;
void *filemap;
} // namespace

// The tree as the open and close code sees it: the scratch directory, everything granted.
uint32_t tree_key(const TreeConnect *) {
    return 1;
}
extern "C" {
const char *tree_root(const TreeConnect *) {
    return root.c_str();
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

unsigned char reply[512];
unsigned char message[512];
SmbSession session;
SmbRequest request;
SECURITY_TOKEN token;
SesUser user;
DialectRow row = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};
TreeConnect *const tree = reinterpret_cast<TreeConnect *>(&session);

void cleanup() {
    Shmem_destroy();
    if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root.c_str());
}

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/ntcreate_bench.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    if (Shmem_create(20, 20, 20, 64, 2000, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(cleanup);
    shm_put32(Scnts + RP_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + RP_UNIXFILEPERMS, 02664);
    shm_put32(Scnts + SC_USEOPLOCKS, 1);
    std::string none = root + "/fsaddon";
    mkdir(none.c_str(), 0755);
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    Filedata_init();
    seterrfunc(seterror);
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    session.dialect = &row;
    session.caps = row.caps;
    token.Uid = 0;
    user.ctx.Token = &token;
    session.curuser = &user;
    request.reply = reply;
    request.replysize = sizeof reply;
    request.session = &session;
    request.tree = tree;
    request.name1 = static_cast<char *>(calloc(1, SMB_NAMEBUF_SIZE));
    request.name2 = static_cast<char *>(calloc(1, SMB_NAMEBUF_SIZE));
    task_SetSStructPtr(&request);
    filemap = PtrMap.newptrmap(2000);
    int fd = open((root + "/one.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, "data", 4) != 4)
        abort();
    close(fd);
}

// A message: header, words, byte area.
uint32_t build(uint8_t cmd, const std::vector<uint8_t> &words, const std::string &bytes) {
    memset(message, 0, 32);
    memcpy(message, "\xffSMB", 4);
    message[4] = cmd;
    message[9] = 0x18;
    smb_put16(message + 10, 0x4001);
    uint32_t n = 32;
    message[n++] = uint8_t(words.size() / 2);
    memcpy(message + n, words.data(), words.size());
    n += uint32_t(words.size());
    smb_put16(message + n, uint16_t(bytes.size()));
    n += 2;
    memcpy(message + n, bytes.data(), bytes.size());
    return n + uint32_t(bytes.size());
}

// One command as the worker runs it, then the CLOSE of the FID it opened.
void run(uint32_t len) {
    request.request = message;
    request.requestsize = sizeof message;
    request.recvlen = len;
    request.dataend = message + len;
    memcpy(reply, message, 32);
    reply[9] |= 0x80;
    request.wordcount = reply + 32;
    request.wp = reply + 33;
    request.fid = 0xFFFF;
    if (smb_parse(&request, message, 0) <= 0)
        abort();
    request.rwordcount = uint8_t(smb_commands[message[4]].words);
    smb_commands[message[4]].handler(&request);
    if (smb_get32(reply + 5) != 0 || request.fid == 0xFFFF)
        abort();
    Defer.run(&request);
    request.command = 0x04;
    request.words[1] = request.words[2] = 0;
    fid_close(&request, request.fid);
    Defer.run(&request);
}

void BM_NtCreateClose(benchmark::State &state) {
    setup();
    std::vector<uint8_t> w(48, 0);
    w[0] = 0xFF;
    std::string name = "one.txt";
    smb_put16(&w[5], uint16_t(name.size()));
    smb_put32(&w[15], 0x120089); // read
    smb_put32(&w[31], 7);
    smb_put32(&w[35], 1); // open
    smb_put32(&w[43], 2);
    uint32_t len = build(0xA2, w, name);
    for (auto _ : state)
        run(len);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NtCreateClose);

void BM_OpenAndxClose(benchmark::State &state) {
    setup();
    std::vector<uint8_t> w(30, 0);
    w[0] = 0xFF;
    smb_put16(&w[4], 1);    // additional information
    smb_put16(&w[6], 0x40); // read, deny none
    smb_put16(&w[8], 0x16);
    smb_put16(&w[16], 0x01); // open
    uint32_t len = build(0x2D, w, std::string("one.txt", 8));
    for (auto _ : state)
        run(len);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAndxClose);

} // namespace
