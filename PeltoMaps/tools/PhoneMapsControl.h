#pragma once

// What a script asks the phone stand-in through its control service, as the service reads it:
// a dictionary with "command" and that command's keys. The reply carries "text" or "error".
//
//   load-route     "fixture" (data: the route fixture's bytes), "name" (string, optional)
//   push-details   "connection" ("foreground", "background" or "all"; foreground when missing),
//                  "context" ("preview": the last preview's route context, or "none"),
//                  "feedback" (int, 32-bit), "step" (int, 32-bit unsigned), "timestampOffset" (real s)
//   push-status    the same without "context"
//   preview-reply  "safetyWarning" (int >= 0) and/or "fail" (string); neither: answered plainly
//   silent         "on" (bool), "ping" ("timeout" or "fail")
//   show
//
// kestros/tools/kestrosctl/PhoneMapsCommands.cpp is the client.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/qpc/Api.h"

namespace phonemaps {

inline constexpr char kControlServiceName[] = "com.quillon.peltomaps.phonemaps.control";
inline constexpr char kControlEntitlement[] = "com.quillon.peltomaps.phonemaps.control";

// A route fixture is a few hundred steps of text at most.
inline constexpr size_t kMaxFixtureBytes = 4u << 20;
inline constexpr size_t kMaxTextBytes = 512;

struct ControlRequest {
    enum class Kind { LoadRoute, PushDetails, PushStatus, PreviewReply, Silent, Show };
    enum class Connections { Foreground, Background, All };
    Kind kind = Kind::Show;
    // load-route
    std::vector<uint8_t> fixture;
    std::string name;
    // push-details, push-status
    Connections connections = Connections::Foreground;
    bool previewContext = false;
    std::optional<int32_t> feedback;
    std::optional<uint32_t> step;
    double timestampOffset = 0;
    // preview-reply
    std::optional<int64_t> safetyWarning;
    std::optional<std::string> failure;
    // silent
    bool silent = false;
    bool pingsFail = false;
};

// The request in a control message; an error names what is wrong with it.
kestros::Result<ControlRequest> parseControlRequest(const kestros::qpc::qpc_object_t& message);

const char* connectionsName(ControlRequest::Connections c);

}  // namespace phonemaps
