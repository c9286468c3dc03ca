#pragma once

// A named service that drives a scripted call source from outside the process, so that the
// device simulator (or a person with kestrosctl) can place calls on a device without a baseband.
// Requests are dictionaries with "kRequest":
//   "kIncomingCall"  {"kPhoneNumber", "kCallName"?}   -> {"kUuid": the call's id}
//   "kRemoteAnswer"  {"kUuid"}                         -> {"kValid": bool}
//   "kRemoteHangUp"  {"kUuid", "kCause"?}              -> {"kValid": bool}
//   "kCallList"                                        -> {"kCalls": [{"kUuid", "kStatus", "kOutgoing"}]}
//   "kActions"                                         -> {"kActions": ["what uuid argument", ...]}
//   "kCallManagementState" {"kState": dictionary}      -> {"kValid": true}  (the daemon's call actions)
//   "kPullCallIsPossible" {"kPossible": bool}          -> {"kValid": true}
// Anything else, or a field of the wrong type, is answered {"kError": text}. Numbers are taken as
// given (they are the simulator's own); only their length is bounded.

#include <memory>
#include <string>

#include "kestros/qpc/Api.h"
#include "kestros/telephony/CallSource.h"

inline constexpr const char* FNKCallSimulatorServiceName = "com.quillon.telephony.simulator";

class FNKCallSimulatorService {
public:
    // nullptr when the name cannot be served.
    static std::unique_ptr<FNKCallSimulatorService> serve(std::shared_ptr<FNKScriptedCallSource> source,
                                                          const std::string& name = FNKCallSimulatorServiceName);
    ~FNKCallSimulatorService();
    // One request to its reply (also what the service does per message).
    static kestros::qpc::qpc_object_t handle(FNKScriptedCallSource& source, const kestros::qpc::qpc_object_t& request);

private:
    FNKCallSimulatorService() = default;
    kestros::qpc::qpc_connection_t listener_;
};
