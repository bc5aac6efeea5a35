// The end of a work file: the file a rejoin rebuilds and each file a split
// makes, written under a name of its own (or none) in a held directory and
// moved over its name only once whole and on the disk. No file that already
// stands at a name is ever written into, so whatever other names it has
// (hard links, the same file seen through another mount) keep its data.
#pragma once

#include "platform.h"

// With `status` 0, gives the work file `file` its name and moves it over
// `target` in `directory`, printing the one error should that fail (unless
// `quiet`): every work name taken (status 5, naming the last one tried), the
// data not stored (status 9) or the move refused (status 5). Otherwise, or
// when that fails, the work file is closed and removed. Returns the status
// of the whole. The move is durable only once make_names_durable says so.
// Where `unsaid` is given, the error is not printed but the name it would
// give is left there, for the caller to print once the lines before it are.
int settle_work_file(int status, platform_file* file, platform_directory* directory, char* work_name,
                     const char* target, bool quiet = false, const char** unsaid = nullptr);

// Every move settled in `directory` so far made durable: status 0, or the
// write error naming `target` and status 9, since the files are at their
// names but the names may not survive a power cut.
int make_names_durable(platform_directory* directory, const char* target);
