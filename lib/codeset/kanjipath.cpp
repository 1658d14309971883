// Shift_JIS (client) and EUC-JP (server) texts converted in their own buffers.
#include <stdlib.h>
#include <string.h>

#include "codeset/codepage.h"

extern "C" int kanjidtou(char *text, char *work) {
    (void)work; // the caller's work buffer may be smaller than the 2n + 1 bytes needed
    if (!text || !*text)
        return 0;
    size_t need = 2 * strlen(text) + 1;
    char local[1024];
    char *buf = need <= sizeof local ? local : (char *)malloc(need);
    if (!buf) {
        *text = 0;
        return 1;
    }
    int invalid = sjis_to_euc(text, buf);
    if (invalid)
        *text = 0;
    else
        memcpy(text, buf, strlen(buf) + 1);
    if (buf != local)
        free(buf);
    return invalid ? 1 : 0;
}

extern "C" int kanjiutod(char *text, char *work) {
    (void)work; // EUC-JP never grows into Shift_JIS, so the text converts over itself
    if (!text || !*text)
        return 0;
    if (euc_to_sjis(text, text)) {
        *text = 0;
        return 1;
    }
    return 0;
}
