#pragma once

#include <memory>
#include <string_view>

namespace kestros::log {

class Sink;

// Sends one message to the sinks without the mask test (callers have done it).
void dispatchRecord(int priority, std::string_view message, bool includeStderr);
void addSinkInternal(std::shared_ptr<Sink> sink);
void removeSinkInternal(const Sink* sink);

}  // namespace kestros::log
