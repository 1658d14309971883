// Placeholder: replaced by the keyword table and Ini API.
#include "core/ini.h"
#include <stdlib.h>
extern "C" {
int Ini_int_value(IniKeyId) { return 0; }
const char *Ini_str_value(IniKeyId) { return nullptr; }
int Ini_yes_value(IniKeyId) { return 0; }
const char *getozkpath(void) {
    const char *r = getenv("OZK_ROOT");
    return r && *r ? r : "/var/opt/lanman";
}
static int use_thread;
int GetUseThread(void) { return use_thread; }
void SetUseThread(int f) { use_thread = f; }
}
