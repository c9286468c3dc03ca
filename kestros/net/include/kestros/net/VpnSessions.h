#pragma once

// The network-extension session service as installers see it: the VPN sessions that run a plug-in,
// and a request to stop all of them before the plug-in goes. No VPN service runs on this device,
// so sessions exist only where a program (or a test) started one; the answer always comes on the
// queue the caller names.

#include <functional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::net::vpn {

// Records a running session of the plug-in.
void startSession(const std::string& pluginIdentifier);
// The plug-ins with at least one running session, sorted.
std::vector<std::string> pluginsWithSessions();
// Stops every session of the plug-in; `done` runs on `queue` once they are stopped.
void stopAllSessions(const std::string& pluginIdentifier, const kestros::dispatch::QueuePtr& queue, std::function<void()> done);
// Every stop request so far, in order (tests).
std::vector<std::string> stopRequestsForTests();
void resetForTests();

}  // namespace kestros::net::vpn
