// Code page 850 and ISO 8859-1, in place through the generated tables.
#include "codeset/codepage.h"
#include "cstables.h"

extern "C" void from850to88591(char *text) {
    if (!text)
        return;
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        *p = f850t88591[*p];
}

extern "C" void from88591to850(char *text) {
    if (!text)
        return;
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        *p = f88591t850[*p];
}
