// Byte-oriented conversions between the DOS client code pages (Shift_JIS, 437, 850) and the
// server code sets (EUC-JP, ISO 8859-1). Present in both builds of libqvulang.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Null-terminated input to terminated output; the result is the number of invalid sequences.
// sjis_to_euc's output needs 2 * strlen(in) + 1 bytes (half-width katakana grow), euc_to_sjis's
// strlen(in) + 1 (the output is never longer). euc_to_sjis may write over its own input.
int sjis_to_euc(const char *in, char *out);
int euc_to_sjis(const char *in, char *out);
// Double-byte Shift_JIS code to EUC-JP code (JIS X 0208 + 0x8080), and back.
unsigned short s2u(unsigned short sjis);
unsigned short u2s(unsigned short euc);

// Shift_JIS to EUC-JP (kanjidtou) and back (kanjiutod), in place: 0, or 1 with the text emptied
// when it held an invalid sequence (or, for kanjidtou, no memory was left for the conversion).
// The text buffer must hold 2 * strlen(text) + 1 bytes for kanjidtou. The work buffer is not used.
int kanjidtou(char *text, char *work);
int kanjiutod(char *text, char *work);

// Code page 437/850 and ISO 8859-1, byte by byte in place; "_" for characters the target lacks.
void from437to88591(char *text);
void from88591to437(char *text);
void from850to88591(char *text);
void from88591to850(char *text);

#ifdef __cplusplus
}
#endif
