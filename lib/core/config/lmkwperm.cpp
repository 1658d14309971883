// lmstrperm with the user and group named by two string keys.
#include "core/ini.h"

extern "C" struct passwd *lmkwperm(const char *path, IniKeyId user_key, IniKeyId group_key) {
    return lmstrperm(path, Ini_str_value(user_key), Ini_str_value(group_key));
}
