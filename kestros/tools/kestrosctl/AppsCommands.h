#pragma once

#include <ostream>
#include <string>

#include "Commands.h"

namespace kestrosctl {

// apps install|uninstall|lookup against the installation service of that name, writing its
// lines to out and its errors to err (the tests give another service name and streams).
int runApps(const Args& args, const std::string& service, std::ostream& out, std::ostream& err);

}  // namespace kestrosctl
