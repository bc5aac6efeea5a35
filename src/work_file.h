// The end of a work file: a rejoin's rebuilt file or a split's hash list,
// written under a name of its own beside the file it becomes.
#pragma once

#include "platform.h"

// With `status` 0, gives the work file `file` its name and moves it over
// `target`, printing the one error should that fail: every work name taken
// (status 5, naming the last one tried), the data not stored (status 9),
// the move refused (status 5) or the move not made durable (status 9). Otherwise, or when that fails, the work file
// is closed and removed. Returns the status of the whole.
int settle_work_file(int status, platform_file* file, char* work_name, const char* target);
