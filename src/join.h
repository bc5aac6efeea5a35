// Taking a split set back: verifying every part and, on request, rebuilding
// the file that was split.
#pragma once

// Verifies each part named by the manifest PREFIX.000 against its recorded
// checksum, stopping at the first that differs or is missing. With `rebuild`
// set it also writes the parts, in order, to the path the manifest records:
// first under a work name beside it (see make_work_name), moved over that
// path only once every part has verified. Returns an exit status.
int join_parts(const char* prefix, int rebuild);
