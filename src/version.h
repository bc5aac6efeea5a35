// What this build calls itself. The processor tag is the one difference
// between the two deliverables, set by the build as KORVANDE_CPU_TAG.
#pragma once

#include <string_view>

std::string_view version_tag();  // "2.00.MSDOS." and the processor tag
std::string_view build_stamp();  // "Mmm dd yyyy hh:mm:ss", fixed when built
