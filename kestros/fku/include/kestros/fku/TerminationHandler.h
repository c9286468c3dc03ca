#pragma once
// The process's std::terminate hook: writes the text of the exception in flight (or that there
// was none) to the system log and to stderr, flushes the bound log server for at most a few
// seconds, then aborts.
#include <memory>
#include <string>

namespace kestros::fku {

class LogServer;

// Replaces any earlier hook; the server may be null.
void install_termination_handler(std::shared_ptr<LogServer> server = nullptr);

// The line the hook writes for the exception in flight (exposed for tests).
std::string describeCurrentException();

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
