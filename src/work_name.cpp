#include "work_name.h"

#include "platform.h"

namespace {

bool same_letter(char a, char b) { return (a | 0x20) == (b | 0x20); }

void append(char*& dest, std::string_view text) {
  for (char c : text) *dest++ = c;
}

}  // namespace

bool next_work_name(work_name_walk* walk, char* dest, std::string_view target) {
  while (walk->number < work_name_count)
    if (make_work_name(dest, target, walk->number++, walk->short_form)) return true;
  return false;
}

bool use_short_work_names(work_name_walk* walk) {
  if (walk->short_form) return false;
  *walk = work_name_walk{0, true};
  return true;
}

bool make_work_name(char* dest, std::string_view target, int number, bool short_form) {
  std::size_t start = last_component_start(target);
  // Views are cut by hand: substr may throw, and the DOS build has no exceptions.
  std::string_view name(target.data() + start, target.size() - start);
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t dot = name.find_last_of('.');
  std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  char letter = static_cast<char>('P' + number);
  std::string_view extension(name.data() + stem, name.size() - stem);
  if (extension.size() == 4 && same_letter(extension[1], 'k') && same_letter(extension[2], 'v') &&
      same_letter(extension[3], letter) && !short_form)
    return false;
  // The short form serves names too long to take an extension, so it can
  // never be the target itself.
  if (short_form) {
    name = "KORVANDE";
    stem = name.size();
  }
  append(dest, std::string_view(target.data(), start));
  append(dest, std::string_view(name.data(), stem));
  append(dest, ".KV");
  *dest++ = letter;
  *dest = '\0';
  return true;
}
