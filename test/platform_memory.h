// An in-memory backend of the platform interface for unit tests: files are
// strings kept by name, the console is captured, and faults can be planned.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace memory_platform {

struct fault_plan {
  int failing_allocation = -1;      // 0-based count of the allocation to refuse
  std::string unreadable;           // reads of this file fail ...
  std::int64_t readable_bytes = 0;  // ... once this many bytes have been served
  std::string full;                 // writes to this file stop ...
  std::int64_t room = 0;            // ... once it holds this many bytes
  std::string failing_close;        // closing this file reports failure
  std::string uncreatable;          // creating any file whose name begins so fails
  bool fail_flush = false;          // every flush fails
  std::string failing_flush;        // flushes of this file fail
  bool failing_directory_flush = false;  // flushes of a directory's names fail
  std::string resized;              // the size query of this file reports ...
  std::int64_t reported_size = 0;   // ... this many bytes, whatever it holds
  std::string unreplaceable;        // moving a file over this one fails
  bool kernel_copy = false;         // copy_in_kernel copies (else it is unavailable) ...
  std::int64_t copy_room = -1;      // ... and fails once it has copied this many bytes in all
  bool copy_flips_a_bit = false;    // ... and the first byte of every copy arrives changed
  bool source_changes = false;      // ... and the source's first copied byte changes just after
  bool terminal = false;            // the console is a terminal ...
  std::int32_t columns = 80;        // ... this wide
  bool code_page = false;           // names are code page bytes, as on DOS
  std::uint32_t clock_step = 0;     // milliseconds the clock moves at each reading
  std::size_t name_max = 0;         // longest name a directory takes (0: any)
  bool follows_recorded_paths = false;  // a rejoin writes where its manifest says, as on DOS
  std::string changes_after_peek;   // this file's first byte changes after its first read at an offset
};

void reset();
std::map<std::string, std::string>& files();
std::set<std::string>& directories();
std::set<std::string>& devices();  // names that are there but are no files
std::string& console();
fault_plan& faults();
std::vector<std::string>& opened_for_reading();
std::vector<std::string>& work_files_created();
std::vector<std::int32_t>& read_requests(const std::string& name);
int open_files();

}  // namespace memory_platform

// Creates or truncates a file, for tests that write one directly.
struct platform_file;
platform_file* create_for_writing(const char* path);
