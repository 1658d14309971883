// NT status translation to DOS/Win32 errors and LAN Manager API status numbers, and the printable
// form of a status for log lines.
#include "core/ntstatus.h"

#include <stdio.h>

namespace {

// A run of statuses [first, last]: with step 1 the errors count up from dos together with the
// status, with step 0 every status of the run maps to dos.
struct DosRun {
    uint32_t first;
    uint32_t last;
    uint32_t dos;
    uint32_t step;
};

// Sorted by first; runs never overlap.
constexpr DosRun dos_runs[] = {
    {0x00000103u, 0x00000103u, 997, 0},         {0x00000105u, 0x00000105u, 234, 0},
    {0x00000106u, 0x00000107u, 1300, 1},        {0x0000010Cu, 0x0000010Cu, 1022, 0},
    {0x0000010Du, 0x0000010Du, 1302, 0},        {0x40000006u, 0x40000006u, 1303, 0},
    {0x40000008u, 0x40000008u, 1120, 0},        {0x40000009u, 0x40000009u, 1014, 0},
    {0x4000000Cu, 0x4000000Cu, 1121, 0},        {0x4000000Du, 0x4000000Du, 1304, 0},
    {0x80000002u, 0x80000002u, 998, 0},         {0x80000005u, 0x80000005u, 234, 0},
    {0x80000006u, 0x80000006u, 18, 0},          {0x8000000Bu, 0x8000000Bu, 1391, 0},
    {0x8000000Eu, 0x8000000Eu, 28, 0},          {0x8000000Fu, 0x80000010u, 21, 0},
    {0x80000011u, 0x80000011u, 170, 0},         {0x80000012u, 0x80000012u, 259, 0},
    {0x80000013u, 0x80000014u, 254, 1},         {0x80000015u, 0x80000015u, 255, 0},
    {0x80000016u, 0x80000016u, 1110, 0},        {0x8000001Au, 0x8000001Au, 259, 0},
    {0x8000001Bu, 0x8000001Bu, 1101, 0},        {0x8000001Cu, 0x8000001Du, 1110, 1},
    {0x8000001Eu, 0x8000001Eu, 1100, 0},        {0x8000001Fu, 0x8000001Fu, 1102, 0},
    {0x80000021u, 0x80000022u, 1103, 1},        {0xC0000002u, 0xC0000002u, 1, 0},
    {0xC0000003u, 0xC0000003u, 87, 0},          {0xC0000004u, 0xC0000004u, 24, 0},
    {0xC0000005u, 0xC0000005u, 998, 0},         {0xC0000008u, 0xC0000008u, 6, 0},
    {0xC000000Au, 0xC000000Au, 193, 0},         {0xC000000Bu, 0xC000000Bu, 87, 0},
    {0xC000000Du, 0xC000000Du, 87, 0},          {0xC000000Eu, 0xC000000Fu, 2, 0},
    {0xC0000010u, 0xC0000010u, 1, 0},           {0xC0000011u, 0xC0000011u, 38, 0},
    {0xC0000012u, 0xC0000012u, 34, 0},          {0xC0000013u, 0xC0000013u, 21, 0},
    {0xC0000015u, 0xC0000015u, 27, 0},          {0xC0000016u, 0xC0000016u, 234, 0},
    {0xC0000017u, 0xC0000018u, 8, 0},           {0xC000001Cu, 0xC000001Cu, 1, 0},
    {0xC000001Eu, 0xC000001Fu, 5, 0},           {0xC0000020u, 0xC0000020u, 193, 0},
    {0xC0000021u, 0xC0000022u, 5, 0},           {0xC0000023u, 0xC0000023u, 122, 0},
    {0xC0000024u, 0xC0000024u, 6, 0},           {0xC000002Au, 0xC000002Au, 158, 0},
    {0xC000002Cu, 0xC000002Du, 487, 0},         {0xC0000030u, 0xC0000030u, 87, 0},
    {0xC0000032u, 0xC0000032u, 1393, 0},        {0xC0000033u, 0xC0000033u, 123, 0},
    {0xC0000034u, 0xC0000034u, 2, 0},           {0xC0000035u, 0xC0000035u, 183, 0},
    {0xC0000039u, 0xC0000039u, 161, 0},         {0xC000003Au, 0xC000003Au, 3, 0},
    {0xC000003Bu, 0xC000003Bu, 161, 0},         {0xC000003Cu, 0xC000003Du, 1117, 0},
    {0xC000003Eu, 0xC000003Fu, 23, 0},          {0xC0000040u, 0xC0000040u, 8, 0},
    {0xC0000041u, 0xC0000042u, 5, 1},           {0xC0000043u, 0xC0000043u, 32, 0},
    {0xC0000045u, 0xC0000045u, 87, 0},          {0xC0000046u, 0xC0000046u, 288, 0},
    {0xC0000047u, 0xC0000047u, 298, 0},         {0xC0000048u, 0xC0000048u, 87, 0},
    {0xC000004Au, 0xC000004Au, 156, 0},         {0xC000004Bu, 0xC000004Bu, 5, 0},
    {0xC000004Eu, 0xC000004Eu, 87, 0},          {0xC0000050u, 0xC0000050u, 255, 0},
    {0xC0000052u, 0xC0000053u, 1392, 0},        {0xC0000054u, 0xC0000055u, 33, 0},
    {0xC0000056u, 0xC0000056u, 5, 0},           {0xC0000057u, 0xC0000057u, 50, 0},
    {0xC0000058u, 0xC0000069u, 1305, 1},        {0xC000006Au, 0xC000006Au, 86, 0},
    {0xC000006Bu, 0xC0000079u, 1324, 1},        {0xC000007Au, 0xC000007Au, 127, 0},
    {0xC000007Bu, 0xC000007Bu, 193, 0},         {0xC000007Cu, 0xC000007Cu, 1008, 0},
    {0xC000007Du, 0xC000007Du, 1340, 0},        {0xC000007Eu, 0xC000007Eu, 158, 0},
    {0xC000007Fu, 0xC000007Fu, 112, 0},         {0xC0000080u, 0xC0000081u, 1341, 1},
    {0xC0000082u, 0xC0000082u, 68, 0},          {0xC0000083u, 0xC0000083u, 259, 0},
    {0xC0000084u, 0xC0000084u, 1343, 0},        {0xC0000085u, 0xC0000085u, 259, 0},
    {0xC0000086u, 0xC0000086u, 154, 0},         {0xC0000088u, 0xC0000088u, 487, 0},
    {0xC0000091u, 0xC0000091u, 0xC0000091u, 0}, {0xC0000093u, 0xC0000093u, 0xC0000093u, 0},
    {0xC0000094u, 0xC0000094u, 0xC0000094u, 0}, {0xC0000095u, 0xC0000095u, 534, 0},
    {0xC0000097u, 0xC0000097u, 8, 0},           {0xC0000098u, 0xC0000098u, 1006, 0},
    {0xC0000099u, 0xC0000099u, 1344, 0},        {0xC000009Au, 0xC000009Au, 8, 0},
    {0xC000009Bu, 0xC000009Bu, 3, 0},           {0xC000009Cu, 0xC000009Cu, 23, 0},
    {0xC000009Du, 0xC000009Eu, 21, 0},          {0xC000009Fu, 0xC00000A0u, 487, 0},
    {0xC00000A1u, 0xC00000A1u, 8, 0},           {0xC00000A2u, 0xC00000A2u, 19, 0},
    {0xC00000A3u, 0xC00000A3u, 21, 0},          {0xC00000A4u, 0xC00000A8u, 1345, 1},
    {0xC00000ABu, 0xC00000ACu, 231, 0},         {0xC00000ADu, 0xC00000AEu, 230, 1},
    {0xC00000AFu, 0xC00000AFu, 1, 0},           {0xC00000B0u, 0xC00000B0u, 233, 0},
    {0xC00000B1u, 0xC00000B1u, 232, 0},         {0xC00000B2u, 0xC00000B3u, 535, 1},
    {0xC00000B4u, 0xC00000B4u, 230, 0},         {0xC00000B5u, 0xC00000B5u, 121, 0},
    {0xC00000B6u, 0xC00000B6u, 38, 0},          {0xC00000BAu, 0xC00000BAu, 5, 0},
    {0xC00000BBu, 0xC00000D1u, 50, 1},          {0xC00000D2u, 0xC00000D2u, 88, 0},
    {0xC00000D4u, 0xC00000D4u, 17, 0},          {0xC00000D6u, 0xC00000D6u, 240, 0},
    {0xC00000D7u, 0xC00000D7u, 1350, 0},        {0xC00000D9u, 0xC00000D9u, 232, 0},
    {0xC00000DAu, 0xC00000DAu, 1351, 0},        {0xC00000DCu, 0xC00000E1u, 1352, 1},
    {0xC00000E4u, 0xC00000E7u, 1358, 1},        {0xC00000EDu, 0xC00000EEu, 1362, 1},
    {0xC00000EFu, 0xC00000F9u, 87, 0},          {0xC00000FBu, 0xC00000FBu, 3, 0},
    {0xC00000FEu, 0xC00000FEu, 1364, 0},        {0xC0000101u, 0xC0000101u, 145, 0},
    {0xC0000102u, 0xC0000102u, 1392, 0},        {0xC0000103u, 0xC0000103u, 267, 0},
    {0xC0000104u, 0xC0000105u, 1365, 1},        {0xC0000108u, 0xC0000108u, 2404, 0},
    {0xC0000109u, 0xC0000109u, 317, 0},         {0xC000010Au, 0xC000010Au, 5, 0},
    {0xC000010Bu, 0xC000010Bu, 1367, 0},        {0xC000010Du, 0xC000010Du, 1368, 0},
    {0xC000010Eu, 0xC000010Eu, 1056, 0},        {0xC000011Cu, 0xC000011Du, 1369, 1},
    {0xC000011Eu, 0xC000011Eu, 1006, 0},        {0xC000011Fu, 0xC000011Fu, 4, 0},
    {0xC0000120u, 0xC0000120u, 995, 0},         {0xC0000121u, 0xC0000121u, 5, 0},
    {0xC0000122u, 0xC0000122u, 1210, 0},        {0xC0000123u, 0xC0000123u, 5, 0},
    {0xC0000124u, 0xC0000127u, 1371, 1},        {0xC0000128u, 0xC0000128u, 6, 0},
    {0xC000012Bu, 0xC000012Bu, 1375, 0},        {0xC000012Du, 0xC000012Du, 8, 0},
    {0xC000012Fu, 0xC000012Fu, 193, 0},         {0xC0000138u, 0xC0000138u, 182, 0},
    {0xC0000139u, 0xC0000139u, 127, 0},         {0xC000013Bu, 0xC000013Cu, 64, 0},
    {0xC000013Du, 0xC000013Du, 51, 0},          {0xC000013Eu, 0xC0000141u, 59, 0},
    {0xC0000148u, 0xC0000148u, 124, 0},         {0xC0000149u, 0xC0000149u, 86, 0},
    {0xC000014Bu, 0xC000014Bu, 109, 0},         {0xC000014Cu, 0xC000014Cu, 1009, 0},
    {0xC000014Du, 0xC000014Du, 1016, 0},        {0xC000014Fu, 0xC000014Fu, 1005, 0},
    {0xC0000150u, 0xC0000150u, 1118, 0},        {0xC0000151u, 0xC0000158u, 1376, 1},
    {0xC0000159u, 0xC0000159u, 1007, 0},        {0xC000015Au, 0xC000015Bu, 1384, 1},
    {0xC000015Cu, 0xC000015Cu, 1017, 0},        {0xC000015Du, 0xC000015Du, 1386, 0},
    {0xC0000162u, 0xC0000162u, 1113, 0},        {0xC0000165u, 0xC000016Bu, 1122, 1},
    {0xC000016Cu, 0xC000016Cu, 1119, 0},        {0xC0000172u, 0xC0000176u, 1105, 1},
    {0xC0000177u, 0xC0000177u, 1129, 0},        {0xC0000178u, 0xC0000178u, 1112, 0},
    {0xC000017Au, 0xC000017Bu, 1387, 1},        {0xC000017Cu, 0xC000017Du, 1018, 1},
    {0xC000017Eu, 0xC000017Fu, 1389, 1},        {0xC0000180u, 0xC0000181u, 1020, 1},
    {0xC0000182u, 0xC0000182u, 87, 0},          {0xC0000183u, 0xC0000183u, 1117, 0},
    {0xC0000184u, 0xC0000184u, 22, 0},          {0xC0000185u, 0xC0000186u, 1117, 0},
    {0xC0000188u, 0xC0000188u, 1502, 0},        {0xC0000189u, 0xC0000189u, 19, 0},
    {0xC000018Eu, 0xC000018Fu, 1500, 1},        {0xC0000194u, 0xC0000194u, 1131, 0},
    {0xC0000195u, 0xC0000196u, 1219, 1},        {0xC0000197u, 0xC0000197u, 1503, 0},
    {0xC0000202u, 0xC0000202u, 1394, 0},        {0xC0000203u, 0xC0000203u, 59, 0},
    {0xC0000205u, 0xC0000205u, 1130, 0},        {0xC0000207u, 0xC0000208u, 1214, 0},
    {0xC0000209u, 0xC0000209u, 68, 0},          {0xC000020Au, 0xC000020Au, 52, 0},
    {0xC000020Bu, 0xC000020Du, 64, 0},          {0xC000020Eu, 0xC000020Eu, 68, 0},
    {0xC000020Fu, 0xC0000215u, 59, 0},          {0xC0000216u, 0xC0000217u, 50, 0},
    {0xC000021Cu, 0xC000021Cu, 6118, 0},        {0xC0000220u, 0xC0000220u, 1132, 0},
    {0xC0000221u, 0xC0000221u, 193, 0},         {0xC0000234u, 0xC0000234u, 1909, 0},
    {0xC0020001u, 0xC0020002u, 1700, 1},        {0xC0020003u, 0xC0020003u, 6, 0},
    {0xC0020004u, 0xC002001Du, 1703, 1},        {0xC002001Fu, 0xC002001Fu, 1730, 0},
    {0xC0020021u, 0xC0020026u, 1732, 1},        {0xC0020028u, 0xC0020048u, 1739, 1},
    {0xC0020049u, 0xC0020049u, 1791, 0},        {0xC002004Au, 0xC002004Au, 1806, 0},
    {0xC002004Bu, 0xC002004Du, 1898, 1},        {0xC0030001u, 0xC0030003u, 1772, 1},
    {0xC0030005u, 0xC0030005u, 6, 0},           {0xC0030006u, 0xC003000Cu, 1777, 1},
};

struct ApiRow {
    uint32_t status;
    uint32_t api;
};

// Account, logon and share statuses that have a LAN Manager number of their own; sorted.
constexpr ApiRow api_rows[] = {
    {0xC0000023u, 2123}, {0xC000005Eu, 2453}, {0xC0000061u, 5},    {0xC0000062u, 2202},
    {0xC0000063u, 2224}, {0xC0000064u, 2221}, {0xC0000065u, 2223}, {0xC0000067u, 2236},
    {0xC0000068u, 2237}, {0xC000006Cu, 2244}, {0xC000006Fu, 2241}, {0xC0000070u, 2240},
    {0xC0000071u, 2242}, {0xC0000073u, 2220}, {0xC00000DCu, 2226}, {0xC00000DDu, 2227},
    {0xC00000DEu, 2226}, {0xC00000E4u, 2247}, {0xC00000FBu, 2102}, {0xC0000107u, 2401},
    {0xC0000108u, 2404}, {0xC0000125u, 2234}, {0xC0000127u, 2234}, {0xC0000132u, 2210},
    {0xC0000133u, 2457}, {0xC0000134u, 2249}, {0xC0000149u, 2403}, {0xC0000187u, 2226},
    {0xC0000193u, 2239}, {0xC0000224u, 2242}, {0xC000025Au, 2245},
};

const uint32_t ERROR_GEN_FAILURE = 31;
const uint32_t NERR_InternalError = 2140;

constexpr bool runs_sorted() {
    for (size_t i = 1; i < sizeof dos_runs / sizeof dos_runs[0]; i++)
        if (dos_runs[i].first <= dos_runs[i - 1].last || dos_runs[i].first > dos_runs[i].last)
            return false;
    for (size_t i = 1; i < sizeof api_rows / sizeof api_rows[0]; i++)
        if (api_rows[i].status <= api_rows[i - 1].status)
            return false;
    return true;
}
static_assert(runs_sorted(), "status tables must be sorted for the binary search");

} // namespace

extern "C" {

uint32_t NtStatusToDosError(NTSTATUS status) {
    if (status == STATUS_SUCCESS)
        return 0;
    size_t lo = 0, hi = sizeof dos_runs / sizeof dos_runs[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const DosRun &r = dos_runs[mid];
        if (status < r.first)
            hi = mid;
        else if (status > r.last)
            lo = mid + 1;
        else
            return r.dos + (r.step ? status - r.first : 0);
    }
    return ERROR_GEN_FAILURE;
}

uint32_t NtStatusToApiStatus(NTSTATUS status) {
    if (status == STATUS_SUCCESS)
        return 0;
    size_t lo = 0, hi = sizeof api_rows / sizeof api_rows[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (status < api_rows[mid].status)
            hi = mid;
        else if (status > api_rows[mid].status)
            lo = mid + 1;
        else
            return api_rows[mid].api;
    }
    uint32_t dos = NtStatusToDosError(status);
    return dos == status ? NERR_InternalError : dos;
}

const char *NtStatusMessage(NTSTATUS status) {
    static thread_local char ring[4][21];
    static thread_local unsigned next;
    char *buf = ring[next];
    next = (next + 1) & 3;
    if (status == STATUS_SUCCESS)
        snprintf(buf, sizeof ring[0], "STATUS_SUCCESS");
    else
        snprintf(buf, sizeof ring[0], "NT status 0x%08X", status);
    return buf;
}

} // extern "C"
