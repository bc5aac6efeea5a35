#include "rebuild_path.h"

#include <string_view>

#include "platform.h"

namespace {

bool has_parent_component(std::string_view path) {
  for (std::size_t start = 0, at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !is_path_separator(path[at])) continue;
    // Cut by hand: substr may throw, and the DOS build has no exceptions.
    if (std::string_view(path.data() + start, at - start) == "..") return true;
    start = at + 1;
  }
  return false;
}

}  // namespace

void keep_under_current_directory(char* path) {
  if (rejoin_follows_recorded_path()) return;
  std::string_view text(path);
  if (!is_absolute_path(path) && !has_parent_component(text)) return;
  std::size_t last = last_component_start(text);
  // A path with no name at its end ("/", "/etc/", "../") keeps its recorded
  // text, which names nothing a file can be written to and is refused so.
  std::string_view name(path + last, text.size() - last);
  if (name.empty() || name == "." || name == "..") return;
  std::size_t at = 0;
  while ((path[at] = path[last + at]) != '\0') ++at;
}
