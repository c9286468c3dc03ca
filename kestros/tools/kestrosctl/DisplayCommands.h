#pragma once

#include <ostream>

#include "Commands.h"

namespace kestrosctl {

// display [state] | display wait on|off|blanked|unblanked [--timeout SECONDS], writing to out and
// err (the tests give their own streams).
int runDisplay(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace kestrosctl
