#pragma once
// Keeps the daemon's events and the radio stack's internal notifications in step, both ways.
#include <functional>

namespace event {

// Wires every bridged pair once; calls done at the end when given. The connections stay for the
// life of the process.
void installRadioStackEventBridges(const std::function<void()>& done = nullptr);

}  // namespace event
