#include "rebuild_path.h"

#include <string_view>

#include "platform.h"

void keep_under_current_directory(char* path) {
  if (rejoin_follows_recorded_path()) return;
  bool leaves = is_absolute_path(path);
  std::size_t last = 0;
  for (std::size_t at = 0;; ++at) {
    if (path[at] != '\0' && !is_path_separator(path[at])) continue;
    std::string_view component(path + last, at - last);
    if (component == "..") leaves = true;
    if (path[at] == '\0') break;
    last = at + 1;
  }
  if (!leaves) return;
  std::size_t at = 0;
  while ((path[at] = path[last + at]) != '\0') ++at;
}
