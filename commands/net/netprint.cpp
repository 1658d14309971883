// net print: the print queues of a server with their jobs, one queue shown or controlled (held,
// released, purged, deleted, its options changed or shown), and single jobs shown, deleted,
// held, released and moved to the front or the back of their queue.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netprint.h"
#include "net/netshare.h"

#include "core/lmprint.h"
#include "core/redir.h"
#include "core/wksta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned ERR_NOT_SUPPORTED = 50;
constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_JOB_PRINTING = 2164;
constexpr unsigned BAD_VALUE = 3952;
constexpr unsigned BAD_JOB = 3961;
constexpr uint32_t NO_SIZE = 0xFFFFFFFF;

// The destinations of the last get_dests: their records in Buffer.
unsigned LptDestCnt;

prd_info_1 dest_at(unsigned i) {
    prd_info_1 d;
    memcpy(&d, Buffer + (size_t)i * sizeof d, sizeof d);
    return d;
}

// The status texts, loaded once per run; a missing text is empty.
const char *status_text(unsigned msg) {
    static std::map<unsigned, std::string> texts;
    auto it = texts.find(msg);
    if (it != texts.end())
        return it->second.c_str();
    static const uint16_t numbers[] = {4826, 4827, 4828, 4829, 4840, 4846, 4847, 4848,
                                       4849, 4852, 4850, 4851, 4853, 4854, 4856, 4859,
                                       4857, 4858, 4860, 4861, 4336, 4811, 4321};
    for (uint16_t n : numbers) {
        MsgListEntry e = {n, nullptr};
        unsigned longest = 0;
        if (GetMessageList(1, &e, &longest) == 0 && e.msg_text)
            texts[n] = e.msg_text;
        else
            texts[n] = "";
        FreeMessageList(1, &e);
    }
    return texts[msg].c_str();
}

// A status text with the insertion (or none) into buf; an expansion error ends the command.
const char *expand(unsigned msg, const char *ins, char *buf, unsigned size) {
    const char *list[1] = {ins ? ins : ""};
    unsigned len = 0;
    memset(buf, 0, size);
    if (unsigned err = DosInsMessage(list, ins ? 1 : 0, status_text(msg), 0, buf, size, &len))
        ErrorExit(err);
    return buf;
}

const char *server_or_target(const char *computer) {
    return computer && *computer ? computer : Curr_server;
}

unsigned job_number(const char *text) {
    unsigned id = 0;
    if (!text || n_atou(text, &id))
        ErrorExit(BAD_JOB);
    return id;
}

std::string text_of(const char *s) {
    return s ? s : "";
}

std::string computer_name() {
    wksta_info_10 w;
    memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
    return std::string("\\\\") + text_of(w.wki10_computername);
}

void print_field_header() {
    PrintNL();
    InfoPrint(4810);
    PrintLine();
}

void print_each_job(const prj_info_1 &j) {
    char name[sizeof j.prj1_username + 1] = {};
    memcpy(name, j.prj1_username, sizeof j.prj1_username);
    printf("%5.5s%-23.23s%6hu", "", name, (unsigned short)j.prj1_id);
    if (j.prj1_size == NO_SIZE)
        printf("%10.10s", "");
    else
        printf("%10u", (unsigned)j.prj1_size);
    char status[80];
    printf("%12.12s%s\n", "", findjobstatus(&j, status, sizeof status));
}

void print_printqstruct(const prq_info_1 &q) {
    char name[sizeof q.prq1_name + 1] = {};
    memcpy(name, q.prq1_name, sizeof q.prq1_name);
    const int pad = 25 - (int)strlen(name);
    char status[80];
    printf("%s %-*.*s %2hu %-25.25s *%s*\n", name, pad, pad, status_text(4336),
           (unsigned short)q.prq1_jobcount, status_text(4811),
           print_findstatus(&q, status, sizeof status));
}

void display_one_queue(const net_queue_walk &w) {
    print_printqstruct(w.queue);
    for (unsigned k = 0; k < w.jobcount; ++k) {
        prj_info_1 j = net_queue_job(&w, k);
        print_each_job(j);
    }
}

// The queues of a level-2 buffer in BigBuf, walked; out of memory ends the command with 8.
std::vector<net_queue_walk> walk_bigbuf(unsigned count) {
    std::vector<net_queue_walk> v;
    try {
        v.resize(count);
    } catch (const std::bad_alloc &) {
        ErrorExit(8);
    }
    v.resize(net_walk_queues(BigBuf, NET_BIGBUFSIZE, count, v.data()));
    return v;
}

std::string queue_name(const prq_info_1 &q) {
    return std::string(q.prq1_name, strnlen(q.prq1_name, sizeof q.prq1_name));
}

// The plain job listing of a server that keeps no queue information.
[[noreturn]] void display_core_q(const char *server) {
    uint16_t count = 0, total = 0;
    if (unsigned err = ApiEnumeratorArg(net_api->DosPrintJobEnum, server, "", 1, &count, &total))
        ErrorExit(err);
    if (!count)
        EmptyExit();
    std::vector<prj_info_1> jobs;
    for (unsigned i = 0; i < count && (size_t)(i + 1) * sizeof(prj_info_1) <= NET_BIGBUFSIZE; ++i) {
        prj_info_1 j;
        memcpy(&j, BigBuf + (size_t)i * sizeof j, sizeof j);
        jobs.push_back(j);
    }
    InfoPrintInsTxt(4376, server);
    print_field_header();
    get_dests(server);
    for (const auto &j : jobs)
        print_each_job(j);
    fflush(stdout);
    InfoSuccess();
    NetcmdExit(0);
}

unsigned print_set_time(const char *value, const char *sw) {
    int seconds = 0;
    if (net_parse_time(&seconds, value))
        ErrorExitInsTxt(BAD_VALUE, sw);
    return (unsigned)seconds / 60;
}

std::string am_pm(unsigned minutes) {
    char buf[32] = "";
    if (LUI_FormatTimeofDay((int64_t)minutes * 60, buf, sizeof buf))
        return "";
    return buf;
}

// Hold or release a job; a job being printed pauses or continues the printer printing it.
void job_control(const char *computer, const char *job, bool hold) {
    const unsigned id = job_number(job);
    const char *server = server_or_target(computer);
    unsigned err =
        hold ? net_api->DosPrintJobPause(server, id) : net_api->DosPrintJobContinue(server, id);
    if (err == ERR_JOB_PRINTING) {
        get_dests(computer);
        const char *dest = find_print_dev(id);
        if (!dest)
            ErrorExit(ERR_JOB_PRINTING);
        std::string name = dest;
        err = net_api->DosPrintDestControl(server, name.c_str(), hold ? 1 : 2);
    }
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

char *switch_value(char *sw) {
    char *c = strchr(sw, ':');
    return c ? c + 1 : nullptr;
}

bool switch_is(const char *sw, const char *name) {
    size_t n = strlen(name);
    return strncmp(sw, name, n) == 0 && (sw[n] == '\0' || sw[n] == ':');
}

} // namespace

extern "C" {

int dscheduled(unsigned start, unsigned until) {
    const int64_t now = (time_now() % 86400 + 86400) % 86400 / 60;
    const int64_t end = start < until ? until : until + 1440;
    const int64_t n = now < start ? now + 1440 : now;
    return end < n;
}

const char *print_findstatus(const prq_info_1 *q, char *buf, unsigned size) {
    switch (q->prq1_status & 3) {
    case 1:
        return expand(4827, nullptr, buf, size);
    case 2:
        return expand(4828, nullptr, buf, size);
    case 3:
        return expand(4829, nullptr, buf, size);
    default:
        if (dscheduled(q->prq1_starttime, q->prq1_untiltime))
            return expand(4840, am_pm(q->prq1_starttime).c_str(), buf, size);
        return expand(4826, nullptr, buf, size);
    }
}

const char *print_findstatus_3(const prq_info_3 *q, char *buf, unsigned size) {
    if (q->prq3_status & 1)
        return expand(4827, nullptr, buf, size);
    if (q->prq3_status & 2)
        return expand(4829, nullptr, buf, size);
    if (dscheduled(q->prq3_starttime, q->prq3_untiltime))
        return expand(4840, am_pm(q->prq3_starttime).c_str(), buf, size);
    return expand(4826, nullptr, buf, size);
}

const char *findjobstatus(const prj_info_1 *j, char *buf, unsigned size) {
    switch (j->prj1_status & 3) {
    case 1:
        return expand(4847, nullptr, buf, size);
    case 2:
        return expand(4848, nullptr, buf, size);
    case 0:
        return expand(4846, nullptr, buf, size);
    default:
        break;
    }
    // Printing: the state of the printer printing it, with its name when it is found.
    const char *dev = find_print_dev(j->prj1_id);
    std::string name = dev ? dev : "";
    struct Row {
        uint16_t bit;
        unsigned named, plain;
    } const rows[] = {{0x0040, 4856, 4849}, {0x0100, 4859, 4852}, {0x0020, 4857, 4850},
                      {0x0010, 4858, 4851}, {0x0008, 4860, 4853}, {0, 4861, 4854}};
    for (const Row &r : rows)
        if (!r.bit || (j->prj1_status & r.bit))
            return dev ? expand(r.named, name.c_str(), buf, size)
                       : expand(r.plain, nullptr, buf, size);
    return buf;
}

void get_dests(const char *server) {
    uint16_t read = 0, total = 0;
    unsigned err = net_api->DosPrintDestEnum(server_or_target(server), 1, Buffer, NET_MSGBUFSIZE,
                                             &read, &total);
    LptDestCnt = err && err != ERR_MORE_DATA ? 0 : read;
    LptDestCnt = std::min<unsigned>(LptDestCnt, NET_MSGBUFSIZE / sizeof(prd_info_1));
}

const char *find_print_dev(unsigned jobid) {
    static char name[sizeof(prd_info_1::prd1_name) + 1];
    for (unsigned i = 0; i < LptDestCnt; ++i) {
        prd_info_1 d = dest_at(i);
        if (jobid && d.prd1_jobid == jobid) {
            memcpy(name, d.prd1_name, sizeof d.prd1_name);
            name[sizeof d.prd1_name] = '\0';
            return name;
        }
    }
    return nullptr;
}

void print_server_display(char *computer) {
    logon_autologon();
    const std::string header = computer ? std::string(computer) : computer_name();
    const char *server = server_or_target(computer);
    uint16_t count = 0, total = 0;
    unsigned err = ApiEnumerator(net_api->DosPrintQEnum, server, 2, &count, &total);
    if (err == ERR_NOT_SUPPORTED)
        display_core_q(server);
    if (err == ERR_MORE_DATA)
        InfoPrint(ERR_MORE_DATA);
    else if (err)
        ErrorExit(err);
    if (!count)
        EmptyExit();
    std::vector<net_queue_walk> queues = walk_bigbuf(count);
    std::stable_sort(
        queues.begin(), queues.end(), [](const net_queue_walk &a, const net_queue_walk &b) {
            return strcasecmp(queue_name(a.queue).c_str(), queue_name(b.queue).c_str()) < 0;
        });
    PrintNL();
    InfoPrintInsTxt(4374, header.c_str());
    print_field_header();
    get_dests(server);
    for (const auto &q : queues)
        display_one_queue(q);
    fflush(stdout);
    InfoSuccess();
}

void print_q_display(char *text) {
    logon_autologon();
    std::string header, queue = text ? text : "";
    char srv[NET_SERVERLEN + 256] = "";
    if (queue.compare(0, 2, "\\\\") == 0) {
        std::vector<char> copy(queue.begin(), queue.end());
        copy.push_back('\0');
        if (queue.size() >= sizeof srv)
            ErrorExit(87);
        ExtractServernamef(srv, copy.data());
        header = srv;
        queue = copy[0] == '\\' ? copy.data() + 1 : copy.data();
    } else {
        header = computer_name();
        snprintf(srv, sizeof srv, "%s", Curr_server);
    }
    const char *server = srv;
    uint16_t needed = 0;
    unsigned err = net_api->DosPrintQGetInfo(server, queue.c_str(), 2, BigBuf, 65194, &needed);
    if (err == ERR_NOT_SUPPORTED)
        display_core_q(server);
    if (err == 111 || err == 2123) {
        if (MakeBiggerBuffer())
            ErrorExit(err);
        err = net_api->DosPrintQGetInfo(server, queue.c_str(), 2, BigBuf, NET_BIGBUFSIZE, &needed);
    }
    if (err && err != ERR_MORE_DATA)
        ErrorExit(err);
    std::vector<net_queue_walk> q = walk_bigbuf(1);
    if (q.empty())
        EmptyExit();
    PrintNL();
    InfoPrintInsTxt(4374, header.c_str());
    print_field_header();
    get_dests(server);
    display_one_queue(q[0]);
    fflush(stdout);
    if (err == ERR_MORE_DATA) {
        PrintNL();
        InfoPrint(ERR_MORE_DATA);
    } else {
        InfoSuccess();
    }
}

void print_device_display(char *device) {
    logon_autologon();
    uint16_t type = 0;
    unsigned err = net_api->NetShareCheck(Curr_server, device, &type);
    if (err == 0) {
        uint16_t count = 0, total = 0;
        unsigned e = ApiEnumerator(net_api->DosPrintQEnum, Curr_server, 2, &count, &total);
        if (e == ERR_MORE_DATA)
            InfoPrint(ERR_MORE_DATA);
        else if (e)
            ErrorExit(e);
        std::vector<net_queue_walk> queues = walk_bigbuf(count);
        PrintNL();
        InfoPrintInsTxt(4375, device);
        print_field_header();
        get_dests(nullptr);
        for (const auto &q : queues)
            if (q.queue.prq1_destinations && IsMember(device, q.queue.prq1_destinations))
                display_one_queue(q);
        fflush(stdout);
        InfoSuccess();
        return;
    }
    if (err != 2106 && err != 2114 && err != 2311)
        ErrorExit(err);
    alignas(8) char buf[NET_MSGBUFSIZE];
    uint16_t avail = 0;
    int e = net_api->NetUseGetInfo(Curr_server, device, 0, buf, sizeof buf, &avail);
    if (e == 0) {
        use_info_0 u;
        memcpy(&u, buf, sizeof u);
        std::string remote = text_of(u.ui0_remote);
        print_q_display(remote.data());
        return;
    }
    if (e == 53 || e == 2250) {
        print_q_display(device);
        return;
    }
    ErrorExit((unsigned)e);
}

void print_q_control(char *queue) {
    logon_autologon();
    uint16_t needed = 0;
    if (unsigned err =
            net_api->DosPrintQGetInfo(Curr_server, queue, 3, BigBuf, NET_BIGBUFSIZE, &needed))
        ErrorExit(err);
    prq_info_3 rec;
    memcpy(&rec, BigBuf, sizeof rec);
    bool changed = false, options = false;
    char *route = nullptr;
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        unsigned err = 0;
        if (switch_is(sw, "/DELETE")) {
            err = net_api->DosPrintQDel(Curr_server, queue);
        } else if (switch_is(sw, "/PURGE")) {
            err = net_api->DosPrintQPurge(Curr_server, queue);
        } else if (switch_is(sw, "/HOLD")) {
            err = net_api->DosPrintQPause(Curr_server, queue);
        } else if (switch_is(sw, "/RELEASE")) {
            err = net_api->DosPrintQContinue(Curr_server, queue);
        } else if (switch_is(sw, "/OPTIONS")) {
            options = true;
        } else {
            char *v = switch_value(sw);
            if (!v)
                ErrorExit(3505);
            if (switch_is(sw, "/PRIORITY")) {
                rec.prq3_priority = (uint16_t)do_atou(v, BAD_VALUE, "/PRIORITY");
                changed = true;
            } else if (switch_is(sw, "/ROUTE")) {
                if (unsigned e = ListPrepare(&v, NAMETYPE_PATH))
                    ErrorExit(e);
                route = v;
            } else if (switch_is(sw, "/AFTER")) {
                rec.prq3_starttime = (uint16_t)print_set_time(v, "/AFTER");
                changed = true;
            } else if (switch_is(sw, "/UNTIL")) {
                rec.prq3_untiltime = (uint16_t)print_set_time(v, "/UNTIL");
                changed = true;
            } else if (switch_is(sw, "/SEPARATOR")) {
                rec.prq3_sepfile = v;
                changed = true;
            } else if (switch_is(sw, "/PROCESSOR")) {
                rec.prq3_prproc = v;
                changed = true;
            } else if (switch_is(sw, "/REMARK")) {
                rec.prq3_comment = v;
                changed = true;
            } else if (switch_is(sw, "/PARMS")) {
                rec.prq3_parms = v;
                changed = true;
            } else if (switch_is(sw, "/DRIVER")) {
                rec.prq3_drivername = v;
                changed = true;
            }
        }
        if (err)
            ErrorExit(err);
    }
    if (changed) {
        alignas(8) char out[sizeof rec];
        memcpy(out, &rec, sizeof rec);
        if (unsigned err = net_api->DosPrintQSetInfo(Curr_server, queue, 3, out, sizeof out, 0))
            ErrorExit(err);
    }
    if (route) {
        if (unsigned err =
                net_api->DosPrintQSetInfo(Curr_server, queue, 1, route, (unsigned)strlen(route) + 1,
                                          PRQ_DESTINATIONS_PARMNUM))
            ErrorExit(err);
    }
    if (options) {
        if (unsigned err =
                net_api->DosPrintQGetInfo(Curr_server, queue, 1, BigBuf, NET_BIGBUFSIZE, &needed))
            ErrorExit(err);
        prq_info_1 q1;
        memcpy(&q1, BigBuf, sizeof q1);
        const std::string devices = text_of(q1.prq1_destinations);
        if (unsigned err =
                net_api->DosPrintQGetInfo(Curr_server, queue, 3, BigBuf, NET_BIGBUFSIZE, &needed))
            ErrorExit(err);
        memcpy(&rec, BigBuf, sizeof rec);
        MsgListEntry msgs[10] = {{4816, nullptr}, {4825, nullptr}, {4817, nullptr}, {4819, nullptr},
                                 {4820, nullptr}, {4821, nullptr}, {4822, nullptr}, {4824, nullptr},
                                 {4862, nullptr}, {4334, nullptr}};
        Labels l(msgs, 10);
        InfoPrintInsTxt(4370, queue);
        PrintNL();
        get_dests(nullptr);
        const int w = l.width;
        char status[80];
        auto row = [&](unsigned label, const std::string &value) {
            printf("%-*.*s%s\n", w, w, l[label], value.c_str());
        };
        row(0, print_findstatus_3(&rec, status, sizeof status));
        row(9, text_of(rec.prq3_comment));
        row(1, devices);
        row(8, text_of(rec.prq3_drivername));
        row(2, text_of(rec.prq3_sepfile));
        row(3, std::to_string(rec.prq3_priority));
        row(4, am_pm(rec.prq3_starttime));
        row(5, am_pm(rec.prq3_untiltime));
        row(6, text_of(rec.prq3_prproc));
        row(7, text_of(rec.prq3_parms));
        fflush(stdout);
    }
    InfoSuccess();
}

void print_job_status(char *computer, char *job) {
    logon_autologon();
    const unsigned id = job_number(job);
    uint16_t needed = 0;
    if (unsigned err = net_api->DosPrintJobGetInfo(server_or_target(computer), id, 1, BigBuf,
                                                   NET_BIGBUFSIZE, &needed))
        ErrorExit(err);
    prj_info_1 j;
    memcpy(&j, BigBuf, sizeof j);
    MsgListEntry msgs[10] = {{4841, nullptr}, {4816, nullptr}, {4815, nullptr}, {4842, nullptr},
                             {4843, nullptr}, {4844, nullptr}, {4845, nullptr}, {4823, nullptr},
                             {4334, nullptr}, {4321, nullptr}};
    Labels l(msgs, 10);
    InfoPrint(4372);
    PrintNL();
    get_dests(computer);
    const int w = l.width;
    auto row = [&](unsigned label, const std::string &value) {
        printf("%-*.*s%s\n", w, w, l[label], value.c_str());
    };
    auto fixed = [](const char *field, size_t n) { return std::string(field, strnlen(field, n)); };
    char status[80];
    row(0, std::to_string(j.prj1_id));
    row(1, findjobstatus(&j, status, sizeof status));
    row(2, j.prj1_size == NO_SIZE ? std::string(l[9]) : std::to_string(j.prj1_size));
    row(8, text_of(j.prj1_comment));
    row(3, fixed(j.prj1_username, sizeof j.prj1_username));
    row(4, fixed(j.prj1_notifyname, sizeof j.prj1_notifyname));
    row(5, fixed(j.prj1_datatype, sizeof j.prj1_datatype));
    row(6, text_of(j.prj1_parms));
    row(7, text_of(j.prj1_statustext));
    fflush(stdout);
    InfoSuccess();
}

void print_job_del(char *computer, char *job) {
    logon_autologon();
    const unsigned id = job_number(job);
    if (unsigned err = net_api->DosPrintJobDel(server_or_target(computer), id))
        ErrorExit(err);
    InfoSuccess();
}

void print_job_hold(char *computer, char *job) {
    logon_autologon();
    job_control(computer, job, true);
}

void print_job_release(char *computer, char *job) {
    logon_autologon();
    job_control(computer, job, false);
}

void print_job_pos(char *job) {
    logon_autologon();
    const unsigned id = job_number(job);
    uint16_t position = 6400;
    for (int i = 0; SwitchList[i]; ++i)
        if (switch_is(SwitchList[i], "/FIRST"))
            position = 1;
    char value[2];
    memcpy(value, &position, sizeof value);
    if (unsigned err = net_api->DosPrintJobSetInfo(Curr_server, id, 1, value, sizeof value,
                                                   PRJ_POSITION_PARMNUM))
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
