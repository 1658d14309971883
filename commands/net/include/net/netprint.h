// The print-queue and job routines net print shares with the command's other units: the status
// texts of queues and jobs, the printing hours, and the print destinations of the last listing.
#pragma once

#include "core/lmprint.h"

extern "C" {

// Whether a queue printing from start to until (minutes after midnight; both 0: always) is
// outside its hours now (net_clock's local time).
int dscheduled(unsigned start, unsigned until);
// The status text of a level-1 or level-3 queue, and of a job, into buf (cleared first); a job
// being printed names the printer of the last get_dests list that prints it.
const char *print_findstatus(const prq_info_1 *q, char *buf, unsigned size);
const char *print_findstatus_3(const prq_info_3 *q, char *buf, unsigned size);
const char *findjobstatus(const prj_info_1 *job, char *buf, unsigned size);
// Lists the print destinations of the server (null: the target) for find_print_dev; a failed
// listing leaves none.
void get_dests(const char *server);
// The name of the destination of the last list printing the job, or null.
const char *find_print_dev(unsigned jobid);

} // extern "C"
