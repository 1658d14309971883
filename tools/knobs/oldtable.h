// The previous release's keyword table, for oldknobs.
#pragma once

#include "core/initable.h"

extern const IniSectionDef old_table[];
extern const int old_table_sections;
