#pragma once
// "kExecuteCmd": a test facility that fires a canned event on the event bus (call start and end,
// link-preference changes, IMS preferences, carrier-bundle set-up) as if it had happened, so
// that the reactions of other components can be exercised without a radio. Fake call and link
// events would mislead the daemon on a user's device: the commands run on internal builds only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

class TVNQpcServer;

namespace debugcmd {

using Command = std::function<kestros::plist::Value(const std::optional<kestros::plist::Value>& args)>;
const std::map<std::string, Command>& commandTable();

// The handler: runs the named command on the default global queue; puts nothing into the reply.
void executeCmd(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t& reply);
void registerDebugCommandHandlers(TVNQpcServer& server);

// Tests: the build type the gate sees (none: the real one).
void setInternalBuildForTests(std::optional<bool> internal);

}  // namespace debugcmd
