// ozk.netrun: remote program execution over "\PIPE\LANMAN\NETRUN". A plain poll loop over
// MaxRuns runs of five slots each (control pipe, run pipe, the child's three descriptors).
#pragma once

#include <stdint.h>

#include <string>

#define NETRUN_PIPE "\\PIPE\\LANMAN\\NETRUN"
#define NETRUN_RUNPIPE "\\PIPE\\LANMAN\\RUNSERV\\"
#define NETRUN_PARAMS "SYSTEM\\CurrentControlSet\\Services\\Netrun\\Parameters"
#define NETRUN_SLOTS 5
#define NETRUN_BUFSIZE 1024

// Service status words and codes.
#define NETRUN_ST_STARTING 1
#define NETRUN_ST_STOPPED 48
#define NETRUN_ST_STOPPING 50
#define NETRUN_ST_RUNNING 51
#define NETRUN_ST_PAUSING 59
#define NETRUN_ST_PAUSED 63
#define NETRUN_CODE_STARTING 5121
#define NETRUN_CODE_FAILED 3057

// The run pipe's name of run i: "\PIPE\LANMAN\RUNSERV\" and the letter "A" + i.
std::string netrun_runpipe(int run);

// The daemon; returns its exit status.
int netrun_main(int argc, char **argv);
