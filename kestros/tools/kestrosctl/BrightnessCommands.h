#pragma once

#include <ostream>

#include "Commands.h"

namespace kestrosctl {

// brightness windows X1 Y1 X2 Y2 [...] | brightness state, writing to out and err (the tests give
// their own streams).
int runBrightness(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace kestrosctl
