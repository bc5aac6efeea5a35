#include "version.h"

#ifndef KORVANDE_CPU_TAG
#error "the build must define KORVANDE_CPU_TAG as \"286\" or \"386\""
#endif

std::string_view version_tag() { return "2.00.MSDOS." KORVANDE_CPU_TAG; }

// __DATE__ pads the day with a space, as the banner wants; compilers take
// both from SOURCE_DATE_EPOCH when it is set, so builds can be reproduced.
std::string_view build_stamp() { return __DATE__ " " __TIME__; }
