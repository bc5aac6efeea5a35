#include "join.h"

#include <gtest/gtest.h>

#include "cli.h"
#include "platform_memory.h"
