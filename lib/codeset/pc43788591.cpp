// Code page 437 and ISO 8859-1, in place through the generated tables.
#include "codeset/codepage.h"
#include "cstables.h"

extern "C" void from437to88591(char *text) {
    if (!text)
        return;
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        *p = f437t88591[*p];
}

extern "C" void from88591to437(char *text) {
    if (!text)
        return;
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        *p = f88591t437[*p];
}
