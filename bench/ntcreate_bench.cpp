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
#include "srvsmb/closes.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/ntcreate.h"
#include "tasks/task.h"
#include "core/scnts.h"

#include "filebench.h"

// The start-up code's globals the worker unit refers to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

unsigned char reply[512];
unsigned char message[512];
TreeConnect *const tree = reinterpret_cast<TreeConnect *>(&session);

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    file_bench_start("/tmp/ntcreate_bench.XXXXXX", reply, sizeof reply, tree);
    request.name1 = static_cast<char *>(calloc(1, SMB_NAMEBUF_SIZE));
    request.name2 = static_cast<char *>(calloc(1, SMB_NAMEBUF_SIZE));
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
