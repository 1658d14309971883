#include "netfake.h"
#include <gtest/gtest.h>
