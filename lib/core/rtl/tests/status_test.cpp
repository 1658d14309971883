// Status translation: the DOS table at the edges of every run, the API table and the message ring.
#include "core/ntstatus.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// Checks the translation of NT status codes into DOS errors, API statuses and printable text. The
// DOS checks are driven by a table of runs: each row holds an inclusive range of status codes and
// the errors expected at its two ends. Equal errors mean that both ends share one value, while
// differing errors step along with the status, as in C0000172-C0000176, which goes from 1105 to
// 1109. The edge test walks the rows and uses a lookup over the same table to tell a real gap from
// a neighbouring run. Codes inside runs, the API fallback order and the reuse of message buffers
// have hand-picked cases of their own.
struct DosRun {
    uint32_t first, last, dos_first, dos_last;
};

// Every run of the DOS table with the errors at its two ends.
const DosRun runs[] = {
    {0x00000103u, 0x00000103u, 997u, 997u},
    {0x00000105u, 0x00000105u, 234u, 234u},
    {0x00000106u, 0x00000107u, 1300u, 1301u},
    {0x0000010Cu, 0x0000010Cu, 1022u, 1022u},
    {0x0000010Du, 0x0000010Du, 1302u, 1302u},
    {0x40000006u, 0x40000006u, 1303u, 1303u},
    {0x40000008u, 0x40000008u, 1120u, 1120u},
    {0x40000009u, 0x40000009u, 1014u, 1014u},
    {0x4000000Cu, 0x4000000Cu, 1121u, 1121u},
    {0x4000000Du, 0x4000000Du, 1304u, 1304u},
    {0x80000002u, 0x80000002u, 998u, 998u},
    {0x80000005u, 0x80000005u, 234u, 234u},
    {0x80000006u, 0x80000006u, 18u, 18u},
    {0x8000000Bu, 0x8000000Bu, 1391u, 1391u},
    {0x8000000Eu, 0x8000000Eu, 28u, 28u},
    {0x8000000Fu, 0x80000010u, 21u, 21u},
    {0x80000011u, 0x80000011u, 170u, 170u},
    {0x80000012u, 0x80000012u, 259u, 259u},
    {0x80000013u, 0x80000014u, 254u, 255u},
    {0x80000015u, 0x80000015u, 255u, 255u},
    {0x80000016u, 0x80000016u, 1110u, 1110u},
    {0x8000001Au, 0x8000001Au, 259u, 259u},
    {0x8000001Bu, 0x8000001Bu, 1101u, 1101u},
    {0x8000001Cu, 0x8000001Du, 1110u, 1111u},
    {0x8000001Eu, 0x8000001Eu, 1100u, 1100u},
    {0x8000001Fu, 0x8000001Fu, 1102u, 1102u},
    {0x80000021u, 0x80000022u, 1103u, 1104u},
    {0xC0000002u, 0xC0000002u, 1u, 1u},
    {0xC0000003u, 0xC0000003u, 87u, 87u},
    {0xC0000004u, 0xC0000004u, 24u, 24u},
    {0xC0000005u, 0xC0000005u, 998u, 998u},
    {0xC0000008u, 0xC0000008u, 6u, 6u},
    {0xC000000Au, 0xC000000Au, 193u, 193u},
    {0xC000000Bu, 0xC000000Bu, 87u, 87u},
    {0xC000000Du, 0xC000000Du, 87u, 87u},
    {0xC000000Eu, 0xC000000Fu, 2u, 2u},
    {0xC0000010u, 0xC0000010u, 1u, 1u},
    {0xC0000011u, 0xC0000011u, 38u, 38u},
    {0xC0000012u, 0xC0000012u, 34u, 34u},
    {0xC0000013u, 0xC0000013u, 21u, 21u},
    {0xC0000015u, 0xC0000015u, 27u, 27u},
    {0xC0000016u, 0xC0000016u, 234u, 234u},
    {0xC0000017u, 0xC0000018u, 8u, 8u},
    {0xC000001Cu, 0xC000001Cu, 1u, 1u},
    {0xC000001Eu, 0xC000001Fu, 5u, 5u},
    {0xC0000020u, 0xC0000020u, 193u, 193u},
    {0xC0000021u, 0xC0000022u, 5u, 5u},
    {0xC0000023u, 0xC0000023u, 122u, 122u},
    {0xC0000024u, 0xC0000024u, 6u, 6u},
    {0xC000002Au, 0xC000002Au, 158u, 158u},
    {0xC000002Cu, 0xC000002Du, 487u, 487u},
    {0xC0000030u, 0xC0000030u, 87u, 87u},
    {0xC0000032u, 0xC0000032u, 1393u, 1393u},
    {0xC0000033u, 0xC0000033u, 123u, 123u},
    {0xC0000034u, 0xC0000034u, 2u, 2u},
    {0xC0000035u, 0xC0000035u, 183u, 183u},
    {0xC0000039u, 0xC0000039u, 161u, 161u},
    {0xC000003Au, 0xC000003Au, 3u, 3u},
    {0xC000003Bu, 0xC000003Bu, 161u, 161u},
    {0xC000003Cu, 0xC000003Du, 1117u, 1117u},
    {0xC000003Eu, 0xC000003Fu, 23u, 23u},
    {0xC0000040u, 0xC0000040u, 8u, 8u},
    {0xC0000041u, 0xC0000042u, 5u, 6u},
    {0xC0000043u, 0xC0000043u, 32u, 32u},
    {0xC0000045u, 0xC0000045u, 87u, 87u},
    {0xC0000046u, 0xC0000046u, 288u, 288u},
    {0xC0000047u, 0xC0000047u, 298u, 298u},
    {0xC0000048u, 0xC0000048u, 87u, 87u},
    {0xC000004Au, 0xC000004Au, 156u, 156u},
    {0xC000004Bu, 0xC000004Bu, 5u, 5u},
    {0xC000004Eu, 0xC000004Eu, 87u, 87u},
    {0xC0000050u, 0xC0000050u, 255u, 255u},
    {0xC0000052u, 0xC0000053u, 1392u, 1392u},
    {0xC0000054u, 0xC0000055u, 33u, 33u},
    {0xC0000056u, 0xC0000056u, 5u, 5u},
    {0xC0000057u, 0xC0000057u, 50u, 50u},
    {0xC0000058u, 0xC0000069u, 1305u, 1322u},
    {0xC000006Au, 0xC000006Au, 86u, 86u},
    {0xC000006Bu, 0xC0000079u, 1324u, 1338u},
    {0xC000007Au, 0xC000007Au, 127u, 127u},
    {0xC000007Bu, 0xC000007Bu, 193u, 193u},
    {0xC000007Cu, 0xC000007Cu, 1008u, 1008u},
    {0xC000007Du, 0xC000007Du, 1340u, 1340u},
    {0xC000007Eu, 0xC000007Eu, 158u, 158u},
    {0xC000007Fu, 0xC000007Fu, 112u, 112u},
    {0xC0000080u, 0xC0000081u, 1341u, 1342u},
    {0xC0000082u, 0xC0000082u, 68u, 68u},
    {0xC0000083u, 0xC0000083u, 259u, 259u},
    {0xC0000084u, 0xC0000084u, 1343u, 1343u},
    {0xC0000085u, 0xC0000085u, 259u, 259u},
    {0xC0000086u, 0xC0000086u, 154u, 154u},
    {0xC0000088u, 0xC0000088u, 487u, 487u},
    {0xC0000091u, 0xC0000091u, 0xC0000091u, 0xC0000091u},
    {0xC0000093u, 0xC0000093u, 0xC0000093u, 0xC0000093u},
    {0xC0000094u, 0xC0000094u, 0xC0000094u, 0xC0000094u},
    {0xC0000095u, 0xC0000095u, 534u, 534u},
    {0xC0000097u, 0xC0000097u, 8u, 8u},
    {0xC0000098u, 0xC0000098u, 1006u, 1006u},
    {0xC0000099u, 0xC0000099u, 1344u, 1344u},
    {0xC000009Au, 0xC000009Au, 8u, 8u},
    {0xC000009Bu, 0xC000009Bu, 3u, 3u},
    {0xC000009Cu, 0xC000009Cu, 23u, 23u},
    {0xC000009Du, 0xC000009Eu, 21u, 21u},
    {0xC000009Fu, 0xC00000A0u, 487u, 487u},
    {0xC00000A1u, 0xC00000A1u, 8u, 8u},
    {0xC00000A2u, 0xC00000A2u, 19u, 19u},
    {0xC00000A3u, 0xC00000A3u, 21u, 21u},
    {0xC00000A4u, 0xC00000A8u, 1345u, 1349u},
    {0xC00000ABu, 0xC00000ACu, 231u, 231u},
    {0xC00000ADu, 0xC00000AEu, 230u, 231u},
    {0xC00000AFu, 0xC00000AFu, 1u, 1u},
    {0xC00000B0u, 0xC00000B0u, 233u, 233u},
    {0xC00000B1u, 0xC00000B1u, 232u, 232u},
    {0xC00000B2u, 0xC00000B3u, 535u, 536u},
    {0xC00000B4u, 0xC00000B4u, 230u, 230u},
    {0xC00000B5u, 0xC00000B5u, 121u, 121u},
    {0xC00000B6u, 0xC00000B6u, 38u, 38u},
    {0xC00000BAu, 0xC00000BAu, 5u, 5u},
    {0xC00000BBu, 0xC00000D1u, 50u, 72u},
    {0xC00000D2u, 0xC00000D2u, 88u, 88u},
    {0xC00000D4u, 0xC00000D4u, 17u, 17u},
    {0xC00000D6u, 0xC00000D6u, 240u, 240u},
    {0xC00000D7u, 0xC00000D7u, 1350u, 1350u},
    {0xC00000D9u, 0xC00000D9u, 232u, 232u},
    {0xC00000DAu, 0xC00000DAu, 1351u, 1351u},
    {0xC00000DCu, 0xC00000E1u, 1352u, 1357u},
    {0xC00000E4u, 0xC00000E7u, 1358u, 1361u},
    {0xC00000EDu, 0xC00000EEu, 1362u, 1363u},
    {0xC00000EFu, 0xC00000F9u, 87u, 87u},
    {0xC00000FBu, 0xC00000FBu, 3u, 3u},
    {0xC00000FEu, 0xC00000FEu, 1364u, 1364u},
    {0xC0000101u, 0xC0000101u, 145u, 145u},
    {0xC0000102u, 0xC0000102u, 1392u, 1392u},
    {0xC0000103u, 0xC0000103u, 267u, 267u},
    {0xC0000104u, 0xC0000105u, 1365u, 1366u},
    {0xC0000108u, 0xC0000108u, 2404u, 2404u},
    {0xC0000109u, 0xC0000109u, 317u, 317u},
    {0xC000010Au, 0xC000010Au, 5u, 5u},
    {0xC000010Bu, 0xC000010Bu, 1367u, 1367u},
    {0xC000010Du, 0xC000010Du, 1368u, 1368u},
    {0xC000010Eu, 0xC000010Eu, 1056u, 1056u},
    {0xC000011Cu, 0xC000011Du, 1369u, 1370u},
    {0xC000011Eu, 0xC000011Eu, 1006u, 1006u},
    {0xC000011Fu, 0xC000011Fu, 4u, 4u},
    {0xC0000120u, 0xC0000120u, 995u, 995u},
    {0xC0000121u, 0xC0000121u, 5u, 5u},
    {0xC0000122u, 0xC0000122u, 1210u, 1210u},
    {0xC0000123u, 0xC0000123u, 5u, 5u},
    {0xC0000124u, 0xC0000127u, 1371u, 1374u},
    {0xC0000128u, 0xC0000128u, 6u, 6u},
    {0xC000012Bu, 0xC000012Bu, 1375u, 1375u},
    {0xC000012Du, 0xC000012Du, 8u, 8u},
    {0xC000012Fu, 0xC000012Fu, 193u, 193u},
    {0xC0000138u, 0xC0000138u, 182u, 182u},
    {0xC0000139u, 0xC0000139u, 127u, 127u},
    {0xC000013Bu, 0xC000013Cu, 64u, 64u},
    {0xC000013Du, 0xC000013Du, 51u, 51u},
    {0xC000013Eu, 0xC0000141u, 59u, 59u},
    {0xC0000148u, 0xC0000148u, 124u, 124u},
    {0xC0000149u, 0xC0000149u, 86u, 86u},
    {0xC000014Bu, 0xC000014Bu, 109u, 109u},
    {0xC000014Cu, 0xC000014Cu, 1009u, 1009u},
    {0xC000014Du, 0xC000014Du, 1016u, 1016u},
    {0xC000014Fu, 0xC000014Fu, 1005u, 1005u},
    {0xC0000150u, 0xC0000150u, 1118u, 1118u},
    {0xC0000151u, 0xC0000158u, 1376u, 1383u},
    {0xC0000159u, 0xC0000159u, 1007u, 1007u},
    {0xC000015Au, 0xC000015Bu, 1384u, 1385u},
    {0xC000015Cu, 0xC000015Cu, 1017u, 1017u},
    {0xC000015Du, 0xC000015Du, 1386u, 1386u},
    {0xC0000162u, 0xC0000162u, 1113u, 1113u},
    {0xC0000165u, 0xC000016Bu, 1122u, 1128u},
    {0xC000016Cu, 0xC000016Cu, 1119u, 1119u},
    {0xC0000172u, 0xC0000176u, 1105u, 1109u},
    {0xC0000177u, 0xC0000177u, 1129u, 1129u},
    {0xC0000178u, 0xC0000178u, 1112u, 1112u},
    {0xC000017Au, 0xC000017Bu, 1387u, 1388u},
    {0xC000017Cu, 0xC000017Du, 1018u, 1019u},
    {0xC000017Eu, 0xC000017Fu, 1389u, 1390u},
    {0xC0000180u, 0xC0000181u, 1020u, 1021u},
    {0xC0000182u, 0xC0000182u, 87u, 87u},
    {0xC0000183u, 0xC0000183u, 1117u, 1117u},
    {0xC0000184u, 0xC0000184u, 22u, 22u},
    {0xC0000185u, 0xC0000186u, 1117u, 1117u},
    {0xC0000188u, 0xC0000188u, 1502u, 1502u},
    {0xC0000189u, 0xC0000189u, 19u, 19u},
    {0xC000018Eu, 0xC000018Fu, 1500u, 1501u},
    {0xC0000194u, 0xC0000194u, 1131u, 1131u},
    {0xC0000195u, 0xC0000196u, 1219u, 1220u},
    {0xC0000197u, 0xC0000197u, 1503u, 1503u},
    {0xC0000202u, 0xC0000202u, 1394u, 1394u},
    {0xC0000203u, 0xC0000203u, 59u, 59u},
    {0xC0000205u, 0xC0000205u, 1130u, 1130u},
    {0xC0000207u, 0xC0000208u, 1214u, 1214u},
    {0xC0000209u, 0xC0000209u, 68u, 68u},
    {0xC000020Au, 0xC000020Au, 52u, 52u},
    {0xC000020Bu, 0xC000020Du, 64u, 64u},
    {0xC000020Eu, 0xC000020Eu, 68u, 68u},
    {0xC000020Fu, 0xC0000215u, 59u, 59u},
    {0xC0000216u, 0xC0000217u, 50u, 50u},
    {0xC000021Cu, 0xC000021Cu, 6118u, 6118u},
    {0xC0000220u, 0xC0000220u, 1132u, 1132u},
    {0xC0000221u, 0xC0000221u, 193u, 193u},
    {0xC0000234u, 0xC0000234u, 1909u, 1909u},
    {0xC0020001u, 0xC0020002u, 1700u, 1701u},
    {0xC0020003u, 0xC0020003u, 6u, 6u},
    {0xC0020004u, 0xC002001Du, 1703u, 1728u},
    {0xC002001Fu, 0xC002001Fu, 1730u, 1730u},
    {0xC0020021u, 0xC0020026u, 1732u, 1737u},
    {0xC0020028u, 0xC0020048u, 1739u, 1771u},
    {0xC0020049u, 0xC0020049u, 1791u, 1791u},
    {0xC002004Au, 0xC002004Au, 1806u, 1806u},
    {0xC002004Bu, 0xC002004Du, 1898u, 1900u},
    {0xC0030001u, 0xC0030003u, 1772u, 1774u},
    {0xC0030005u, 0xC0030005u, 6u, 6u},
    {0xC0030006u, 0xC003000Cu, 1777u, 1783u},
};

// Tells whether a status belongs to a row, both ends included. The edge test needs this because
// many runs touch: 80000010 ends one run and 80000011 starts the next, so the code after a run is
// not necessarily unmapped.
bool in_some_run(uint32_t s) {
    // A plain scan over the rows, so the answer does not depend on the table being sorted.
    for (const DosRun &r : runs)
        if (s >= r.first && s <= r.last)
            return true;
    // Status 0 also ends up here: it has no row, and its mapping to 0 is checked among the named
    // cases instead.
    return false;
}

// Only the ends of a run and its direct neighbours are probed, so a wrong value in the middle of a
// long run would pass here. A new mapping needs its own row, or the neighbour checks of the
// adjacent runs will expect 31 for it.
TEST(NtStatusToDosError, FirstLastAndOnePastOfEveryRun) {
    for (const DosRun &r : runs) {
        // The loop gives no hint of which row failed, and the expectations print their numbers in
        // decimal. The trace adds the first status of the row in hex and lasts until the end of
        // this pass.
        SCOPED_TRACE(testing::Message() << std::hex << r.first);
        EXPECT_EQ(NtStatusToDosError(r.first), r.dos_first);
        // For a row with a single code this repeats the check above. For a longer one it catches a
        // run that is cut short or steps wrongly: C00000BB-C00000D1 spans 22 steps, so 50 has to
        // become 72.
        EXPECT_EQ(NtStatusToDosError(r.last), r.dos_last);
        // A neighbour that lies in another run is skipped, since that run's own row states its
        // error. For C0000017-C0000018 the next code, C0000019, is in no row and is checked. The
        // highest last value is C003000C, so adding 1 cannot wrap.
        if (!in_some_run(r.last + 1)) {
            // 31 is the answer for a status without a mapping. No row has 31 at either end, so it
            // cannot be mistaken for one of the listed errors.
            EXPECT_EQ(NtStatusToDosError(r.last + 1), 31u);
        }
        // The same test on the lower side: 80000001, just before the run at 80000002, is in no
        // row. The smallest first value is 00000103, so subtracting 1 stays above 0 and never
        // meets the special status 0.
        if (!in_some_run(r.first - 1)) {
            EXPECT_EQ(NtStatusToDosError(r.first - 1), 31u);
        }
    }
}

// Covers what the edge test leaves out: success, two codes in the middle of stepping runs, and
// inputs far from any run. The plain numbers 5 and 31 show that a value which is already a DOS
// error is not passed through but treated as an unknown status.
TEST(NtStatusToDosError, NamedCases) {
    // The two inner codes follow from their distance to the start of the run: C0000060 is 8 past
    // C0000058, giving 1305 + 8 = 1313, and C0020010 is 12 past C0020004, giving 1703 + 12 = 1715.
    const struct {
        uint32_t status, dos;
    } cases[] = {
        {0, 0},
        {STATUS_ACCESS_DENIED, 5},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        {STATUS_OBJECT_PATH_NOT_FOUND, 3},
        {STATUS_REDIRECTOR_NOT_STARTED, 3},
        {STATUS_BUFFER_OVERFLOW, 234},
        {STATUS_BUFFER_TOO_SMALL, 122},
        {0xC0000060u, 1313}, // inside the stepping run C0000058-C0000069
        {0xC0020010u, 1715}, // inside the RPC run C0020004-C002001D
        // gaps and strangers
        {0xC0000014u, 31},
        {0xC0000087u, 31},
        {0xC002001Eu, 31},
        {0xC0070005u, 31},
        {5, 31},
        {31, 31},
        {0xFFFFFFFFu, 31},
        // the three exceptions map to themselves
        {0xC0000091u, 0xC0000091u},
        {0xC0000093u, 0xC0000093u},
        {0xC0000094u, 0xC0000094u},
        {0xC0000092u, 31},
    };
    // An expectation that fails does not end the loop, so one run of the test reports all wrong
    // cases, each with its status in hex.
    for (const auto &c : cases)
        EXPECT_EQ(NtStatusToDosError(c.status), c.dos) << std::hex << c.status;
}

// The order of the lookups decides the result. A status in the API table gets that value even if
// the DOS table knows it too: C0000061 would be 1305 + 9 = 1314 there but gives 5 here. Otherwise
// the DOS error is used, unless it equals the input, which yields 2140.
TEST(NtStatusToApiStatus, OwnTableThenDosThenInternalError) {
    // The last two rows separate the fallbacks. Input 31 has the DOS form 31, equal to itself, and
    // so becomes 2140; input 5 also has the DOS form 31, which differs from 5 and is returned.
    // Status 0 is the exception to the equality rule: it maps to itself and still gives 0.
    const struct {
        uint32_t status, api;
    } cases[] = {
        {0, 0},
        {0xC0000023u, 2123}, // the DOS table would give 122
        {0xC000005Eu, 2453},
        {0xC0000061u, 5},
        {0xC0000062u, 2202},
        {0xC0000063u, 2224},
        {0xC0000064u, 2221},
        {0xC0000065u, 2223},
        {0xC0000067u, 2236},
        {0xC0000068u, 2237},
        {0xC000006Cu, 2244},
        {0xC000006Fu, 2241},
        {0xC0000070u, 2240},
        {0xC0000071u, 2242},
        {0xC0000073u, 2220},
        {0xC00000DCu, 2226},
        {0xC00000DDu, 2227},
        {0xC00000DEu, 2226},
        {0xC00000E4u, 2247},
        {0xC00000FBu, 2102},
        {0xC0000107u, 2401},
        {0xC0000108u, 2404},
        {0xC0000125u, 2234},
        {0xC0000127u, 2234},
        {0xC0000132u, 2210},
        {0xC0000133u, 2457},
        {0xC0000134u, 2249},
        {0xC0000149u, 2403},
        {0xC0000187u, 2226},
        {0xC0000193u, 2239},
        {0xC0000224u, 2242},
        {0xC000025Au, 2245},
        {0xC0000022u, 5},    // through the DOS table
        {0xC0000014u, 31},   // neither table
        {0xC0000091u, 2140}, // DOS form equals the input
        {0xC0000093u, 2140},
        {0xC0000094u, 2140},
        {31, 2140},
        {5, 31},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NtStatusToApiStatus(c.status), c.api) << std::hex << c.status;
}

// The returned text lives in a shared buffer that later calls overwrite, so the number and order
// of the calls in this test matter. An extra call between taking a pointer and checking it can
// change the outcome.
TEST(NtStatusMessage, TextsAndFourBufferRing) {
    EXPECT_STREQ(NtStatusMessage(0), "STATUS_SUCCESS");
    // The pointer is kept, not the text, so that the later comparison can show whether the buffer
    // was left alone.
    const char *first = NtStatusMessage(0xC0000022u);
    EXPECT_STREQ(first, "NT status 0xC0000022");
    // The length is fixed: 12 characters for "NT status 0x" and 8 hex digits. Small values are
    // padded with zeros, as the text for status 1 shows below.
    EXPECT_EQ(strlen(first), 20u);
    // This call and the two after it take the other three buffers. A fourth one here would
    // overwrite the text behind the first pointer.
    const char *b2 = NtStatusMessage(0x8000000Bu);
    const char *b3 = NtStatusMessage(1);
    const char *b4 = NtStatusMessage(0xFFFFFFFFu);
    // The earlier texts stay valid for three more calls.
    EXPECT_STREQ(first, "NT status 0xC0000022");
    EXPECT_STREQ(b2, "NT status 0x8000000B");
    EXPECT_STREQ(b3, "NT status 0x00000001");
    EXPECT_STREQ(b4, "NT status 0xFFFFFFFF");
    // These compare addresses, not characters: consecutive calls have to hand out different
    // buffers.
    EXPECT_NE(first, b2);
    EXPECT_NE(b2, b3);
    EXPECT_NE(b3, b4);
    // Calls 1-4 of a fresh ring fill four buffers; the next call reuses the oldest.
    const char *r[5];
    // Five calls in a row go once round the ring and one step further, so it does not matter which
    // buffer the ring stands at when the loop starts.
    for (int i = 0; i < 5; i++)
        r[i] = NtStatusMessage(0xC0000001u + i);
    // An address comparison again: the fifth call has to return the very buffer of the first.
    EXPECT_EQ(r[4], r[0]);
    // The buffer now holds the text of the fifth call, C0000001 + 4 = C0000005, and the first text
    // is gone. A caller that needs a message for longer than three further calls has to copy it.
    EXPECT_STREQ(r[0], "NT status 0xC0000005");
}

} // namespace
