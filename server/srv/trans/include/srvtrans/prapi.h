// The remote-administration handlers of the print APIs (printer destinations, print jobs and
// print queues), as the API table calls them.
#pragma once

struct SmbRequest;

int rap_printjob_enum(SmbRequest *req);     // 76
int rap_printjob_getinfo(SmbRequest *req);  // 77
int rap_printjob_setinfo(SmbRequest *req);  // 78, 147
int rap_printjob_del(SmbRequest *req);      // 81
int rap_printjob_pause(SmbRequest *req);    // 82
int rap_printjob_continue(SmbRequest *req); // 83
int rap_printdest_enum(SmbRequest *req);    // 84
int rap_printdest_getinfo(SmbRequest *req); // 85
int rap_printdest_control(SmbRequest *req); // 86
int rap_printq_enum(SmbRequest *req);       // 69
int rap_printq_getinfo(SmbRequest *req);    // 70
int rap_printq_setinfo(SmbRequest *req);    // 71
int rap_printq_add(SmbRequest *req);        // 72
int rap_printq_del(SmbRequest *req);        // 73
int rap_printq_pause(SmbRequest *req);      // 74
int rap_printq_continue(SmbRequest *req);   // 75
int rap_printq_purge(SmbRequest *req);      // 103
