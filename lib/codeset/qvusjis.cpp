// The Japanese build: server code set EUC-JP (JIS X 0208, half-width katakana after 0x8E),
// client code page Shift_JIS.
#include "codeset/codepage.h"
#include "codeset/qvulang.h"
#include "qvupriv.h"

// Each unit yields at most two bytes, so o is never beyond 2 * i when unit i is read, and out may
// be in's buffer.
uint32_t qvu_to_mbs(const uint16_t *in, uint32_t units, char *out, uint32_t outsize,
                    uint32_t *outbytes) {
    uint32_t o = 0;
    for (uint32_t i = 0; i < units; i++) {
        unsigned u = qvu_load_unit(in + i);
        if (u <= 0x7F) {
            if (o + 1 > outsize)
                return QVU_STATUS_BUFFER_OVERFLOW;
            out[o++] = (char)u;
            continue;
        }
        // Room is tested before the lookup, so an unmappable character with under two bytes left
        // reports overflow.
        if (o + 2 > outsize)
            return QVU_STATUS_BUFFER_OVERFLOW;
        if (u >= 0xFF61 && u <= 0xFF9F) {
            out[o++] = (char)0x8E;
            // 0xFF61 to 0xFF9F become 0xA1 to 0xDF; 0xFF71, for example, becomes 0xB1.
            out[o++] = (char)(u - 0xFEC0);
            continue;
        }
        int pos = tab[u];
        if (pos < 0)
            return QVU_STATUS_UNMAPPABLE_CHARACTER;
        // The table packs row and cell as row * 100 + cell: 402 is row 4, cell 2, and gives 0xA4
        // 0xA2.
        out[o++] = (char)(pos / 100 + 0xA0);
        out[o++] = (char)(pos % 100 + 0xA0);
    }
    *outbytes = o;
    return QVU_STATUS_SUCCESS;
}

// Counts without looking characters up, so units that qvu_to_mbs refuses count as 2.
uint32_t qvu_mbs_length(const uint16_t *in, uint32_t units) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < units; i++)
        n += qvu_load_unit(in + i) <= 0x7F ? 1 : 2;
    return n;
}

uint32_t qvu_to_unicode(const unsigned char *in, uint32_t inbytes, uint16_t *out, uint32_t outsize,
                        uint32_t *outbytes) {
    uint32_t o = 0;
    for (uint32_t i = 0; i < inbytes; i++) {
        unsigned c = in[i];
        unsigned u;
        if (c < 0x80) {
            u = c;
        } else {
            if (i + 1 == inbytes)
                break; // a lead byte without its trail byte is dropped
            unsigned t = in[++i];
            if (c == 0x8E) {
                u = 0xFEC0 + t;
            } else {
                // Undoes the packing; 3232 is 32 * 100 + 32, the offsets of row and cell. For 0xA4
                // 0xA2 this is 36 * 100 + 34 - 3232 = 402.
                int pos = (int)(c & 0x7F) * 100 + (int)(t & 0x7F) - 3232;
                // The range tests must come before the lookup: lead bytes 0x80 to 0x9F give at
                // most 31 * 100 + 127 - 3232 = -5.
                if (pos < 0 || pos >= TABKUTEN208_SIZE || tabkuten208[pos] < 0)
                    return QVU_STATUS_UNMAPPABLE_CHARACTER;
                u = (unsigned)tabkuten208[pos];
            }
        }
        if (o + 2 > outsize)
            return QVU_STATUS_BUFFER_OVERFLOW;
        qvu_store_unit(out + o / 2, (uint16_t)u);
        o += 2;
    }
    *outbytes = o;
    return QVU_STATUS_SUCCESS;
}

// Steps through the bytes as qvu_to_unicode does, including the dropped last lead byte, but does
// not check that pairs are mappable.
uint32_t qvu_unicode_length(const unsigned char *in, uint32_t inbytes) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < inbytes; i++) {
        if (in[i] >= 0x80) {
            if (i + 1 == inbytes)
                break;
            i++;
        }
        n += 2;
    }
    return n;
}

extern "C" int ClientToServerCodeSetConv(char *text, char *work) {
    return kanjidtou(text, work);
}

extern "C" int ServerToClientCodeSetConv(char *text, char *work) {
    return kanjiutod(text, work);
}

extern "C" void ClientToServerNString(char *, int) {}

extern "C" void ServerToClientNString(char *, int) {}

// The text is the second argument here but the first in the export routine.
extern "C" int UnixRedirImportDownLevelString(char *work, char *text) {
    return kanjidtou(text, work);
}

extern "C" int UnixRedirExportDownLevelString(char *text, char *output) {
    if (!text || !output)
        return 0;
    // output needs strlen(text) + 1 bytes. On failure only output is emptied, so a separate text
    // survives.
    if (euc_to_sjis(text, output)) {
        *output = 0;
        return 1;
    }
    return 0;
}

extern "C" int CheckCodeSetChar(int c) {
    unsigned b = (unsigned char)c;
    // Trail bytes lie in the same range, so the answer is meaningful only for a byte at a
    // character boundary.
    return b == 0x8E || (b >= 0xA1 && b <= 0xFE);
}
