// KORVANDE: cuts a file into numbered parts with a checksummed manifest, and
// verifies ("-c") or verifies and rebuilds ("-u") the file from them.
#include "cli.h"
#include "join.h"
#include "number_text.h"
#include "platform.h"
#include "recovery.h"
#include "split.h"

static int dispatch(int count, char** arguments) {
  if (makes_recovery_data && count == 5 && is_switch(arguments[0], 'r')) {
    recovery_request request = parse_recovery_request(arguments[1]);
    if (request.percent == 0) {
      print_usage();
      return status_usage;
    }
    return split_file(arguments[2], arguments[3], parse_part_size(arguments[4]), request);
  }
  if (count != 2 && count != 3) {
    print_usage();
    return status_usage;
  }
  if (is_switch(arguments[0], 'u')) return join_parts(arguments[1], 1);
  if (is_switch(arguments[0], 'c')) return join_parts(arguments[1], 0);
  if (count == 2) {
    print_usage();
    return status_usage;
  }
  return split_file(arguments[0], arguments[1], parse_part_size(arguments[2]));
}

int main(int argc, char** argv) {
  start_platform();
  print_banner();
  int count = argc;
  char** words = program_arguments(&count, argv);
  int status = dispatch(count - 1, words + 1);
  console_flush();
  return status;
}
