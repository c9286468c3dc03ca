#pragma once

#include <ostream>

#include "Commands.h"

namespace kestrosctl {

// app test BUNDLE NAME [JSON] [--timeout SECONDS], writing its lines to out and its errors to err
// (the tests give other streams).
int runAppTest(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace kestrosctl
