#include "work_file.h"

#include "cli.h"

int settle_work_file(int status, platform_file* file, char* work_name, const char* target) {
  if (status == status_ok) {
    work_file_end end = finish_work_file(file, target, work_name);
    if (end == work_file_end::names_taken) {
      print_write_error(work_name);
      status = status_cannot_create;
    } else if (end == work_file_end::unstored) {
      print_write_error(target);
      status = status_short_write;
    } else if (!replace_file(work_name, target)) {
      print_write_error(target);
      status = status_cannot_create;
    } else if (!make_directory_durable(target)) {
      // The whole file is at its name, which may not survive a power cut.
      print_write_error(target);
      return status_short_write;
    } else {
      return status_ok;
    }
    file = nullptr;  // closed by finish_work_file
  }
  discard_work_file(file);
  return status;
}
