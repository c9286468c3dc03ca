#pragma once

// The networking stack's tunnel sessions of VPN plug-ins, keyed by plug-in type (the plug-in's
// bundle identifier). This device has no tunnel provider: sessions are records that whoever starts
// a tunnel keeps here, so that an installer can ask for them to be stopped before it replaces the
// plug-in they run.

#include <functional>
#include <string>
#include <vector>

namespace kestros::net::vpn {

// Records a running session of the plug-in type.
void startSession(const std::string& pluginType);
// The plug-in types with at least one running session, sorted, one entry per session.
std::vector<std::string> runningSessions();
// Stops every session of the plug-in type (none is no failure). The completion runs once, on the
// user-initiated global queue, after the sessions are gone.
void stopAllSessions(const std::string& pluginType, std::function<void()> completion);

}  // namespace kestros::net::vpn
