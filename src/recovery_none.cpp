// The DOS program makes no recovery data: `-r` is not offered there.
#include "recovery.h"

int parse_recovery_percent(const char*) { return 0; }

recovery_plan plan_recovery(file_size, std::int32_t, int) { return {}; }

int write_recovery_files(platform_directory*, std::string_view, int, file_size, std::int32_t, int) { return 1; }
