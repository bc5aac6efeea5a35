// Where a rejoin writes. On hosts the rebuilt file stays under the current
// directory: a recorded path that starts from a root or climbs out with ".."
// is cut to its last component, so that a set from someone else cannot
// write to /root/.bashrc or ../../.ssh/authorized_keys (archive tools refuse
// such members for the same reason). A relative path that stays below is
// kept as it is, and so is one that ends in no name at all ("/etc/"), which
// no rejoin can write. DOS sets record where they belong (C:\DATA\BIG.ZIP), and
// there the path stands.
#pragma once

// Cuts `path` in place where it would leave the current directory.
void keep_under_current_directory(char* path);
