// Taking a split set back: verifying every part and, on request, rebuilding
// the file that was split.
#pragma once

// Verifies each part named by the manifest PREFIX.000 against its recorded
// checksum and length, stopping at the first that differs or is missing,
// and the lengths against the size the manifest records. With `rebuild` set
// it also writes the parts, in order, to the path the manifest records:
// first into a new work file of its own beside it, which replaces that path
// only once everything has verified and is removed when anything fails.
// Returns an exit status.
int join_parts(const char* prefix, int rebuild);
