#pragma once

// The host's control service, "com.quillon.postrel.host.control": what kestrosctl postrel asks.
// A request is one dictionary with a "command" and the command's own keys; it is read once, here,
// into a ControlRequest, and an answer goes back as a dictionary {"ok": bool, "error": string,
// "lines": [string], ...}. A client needs the entitlement named like the service, with a true
// number.
//
//   {"command": "providers"}                                   the providers the host made
//   {"command": "bulletins", "sectionID": S,                   ask a provider for bulletins
//    "destinations": N (default 78), "maximumCount": N (default 100, at most 1000)}
//   {"command": "held", "sectionID": S (optional)}             what the host holds now
//   {"command": "tap", "actionIdentifier": A,                  take an action of a held bulletin
//    "publisherBulletinID": P | "recordID": R | "latest": true,
//    "sectionID": S (optional; needed with "latest": the section's last bulletin held)}
//   {"command": "clear", "sectionID": S,                       the wearer clears bulletins of a section
//    "recordIDs": [R...] (optional: every clearable one held)}
//   {"command": "message", "sectionID": S, "name": N,          a message to a section's provider
//    "userInfo": {...} (optional, a dictionary)}
//   {"command": "settings", "sectionID": S}                    the section's settings as its provider gives them
//   {"command": "sleep", "seconds": N (0 to 31536000)}          move the host's clock on
//   {"command": "log", "lines": N (default 20, at most 1000)}  the call log's last lines

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace postrelhost {

inline constexpr const char* kControlServiceName = "com.quillon.postrel.host.control";
inline constexpr const char* kControlErrorDomain = "com.quillon.postrel.host.control";

struct ControlRequest {
    enum class Command { Providers, Bulletins, Held, Tap, Clear, Message, Settings, Sleep, Log };
    Command command = Command::Providers;
    std::optional<std::string> sectionID;
    uint64_t destinations = 78;
    uint64_t maximumCount = 100;
    std::optional<std::string> publisherBulletinID;
    std::optional<std::string> recordID;
    bool latest = false;
    std::string actionIdentifier;
    // clear: none clears every clearable bulletin of the section held.
    std::optional<std::vector<std::string>> recordIDs;
    // message
    std::string name;
    kestros::plist::Value userInfo;
    double seconds = 0;
    uint64_t lines = 20;

    // What is missing or wrong, as an error of kControlErrorDomain (code 1).
    static kestros::Result<ControlRequest> from(const kestros::plist::Value& request);
    // The dictionary form (what kestrosctl sends); from() reads it back.
    kestros::plist::Value dictionary() const;
};

// The answers.
kestros::plist::Value controlAnswer(std::vector<std::string> lines);
kestros::plist::Value controlError(const std::string& message);

struct ControlInterface {
    virtual ~ControlInterface() = default;
    virtual void perform(kestros::plist::Value request, std::function<void(kestros::plist::Value)> reply) = 0;
};
std::shared_ptr<const kestros::qpc::Interface<ControlInterface>> controlInterface();

}  // namespace postrelhost
