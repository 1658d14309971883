// Remote administration of the server's statistics and the workstation "use" calls:
// NetStatisticsGet (89), NetStatisticsClear (90), NetStatisticsGet2 (122), NetUseEnum (65) and
// NetUseGetInfo (68).
#pragma once

struct SmbRequest;

int rap_statisticsget(SmbRequest *req);
int rap_statisticsclear(SmbRequest *req);
int rap_statisticsget2(SmbRequest *req);
int rap_useenum(SmbRequest *req);
int rap_usegetinfo(SmbRequest *req);

extern "C" {
// Restarts the statistics: the start time becomes the shared current time; the request count,
// the eleven server counters and the named detailed counters (per command, per API, per kind of
// transaction, per RPC operation) become 0. Lock words and switches of the segment are left
// alone, and so are ozk.ctrl's own control-message counters.
void stats_clear(void);
}
