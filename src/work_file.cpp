/*
 * Settles a work file after a rejoin or split. On success it is named, moved over the target and
 * kept. On any failure it is removed, and the returned status says which step failed. Calling
 * make_names_durable afterwards makes the settled moves survive.
 */
#include "work_file.h"

#include "cli.h"

int settle_work_file(int status, platform_file* file, platform_directory* directory, char* work_name,
                     const char* target, bool quiet, const char** unsaid) {
  if (status == status_ok) {
    work_file_end end = finish_work_file(file, directory, target, work_name);
    const char* named = target;
    // When every work name is taken, the message names the last work name tried rather than the
    // target.
    if (end == work_file_end::names_taken) {
      named = work_name;
      status = status_cannot_create;
    } else if (end == work_file_end::unstored) {
      status = status_short_write;
    } else if (!replace_file(directory, work_name, target)) {
      status = status_cannot_create;
    } else {
      return status_ok;
    }
    if (unsaid)
      *unsaid = named;
    else if (!quiet)
      print_write_error(named);
    file = nullptr;  // closed by finish_work_file
  }
  // Reached both when the caller passed a failed status and when a step above failed.
  discard_work_file(file, directory, work_name);
  return status;
}

int make_names_durable(platform_directory* directory, const char* target) {
  if (make_directory_durable(directory)) return status_ok;
  print_write_error(target);
  return status_short_write;
}
