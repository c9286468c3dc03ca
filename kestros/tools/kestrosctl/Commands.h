#pragma once

#include <string>
#include <vector>

namespace kestrosctl {

using Args = std::vector<std::string>;

// Each command group takes the words after its name and returns the exit status:
// 0 on success, 1 after writing a one-line error to stderr.
int runPlist(const Args& args);
int runNotify(const Args& args);

// Writes "kestrosctl: <message>" to stderr and returns 1.
int fail(const std::string& message);

}  // namespace kestrosctl
