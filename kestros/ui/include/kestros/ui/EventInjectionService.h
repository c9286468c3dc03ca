#pragma once

// Lets another program touch and press a running program as the hardware would: the program
// starts the service, and an entitled client (a test, `kestrosctl ui`) sends it touches, button
// events and crown steps over QPC.
//
// Protocol on the named service: one dictionary per request, answered with {"ok": true} once the
// events were delivered or {"error": text}. Only a peer whose entitlement
// kEventInjectionEntitlement is true is served; others are answered "not entitled" and logged.
//   {"kind": "touch", "steps": [{"phase": "began"|"moved"|"ended"|"cancelled", "x": n, "y": n,
//                                 "delay": seconds before this step, 0-10,
//                                 "force": 0-1 (optional, 0 when absent)}...], "id": n (optional)}
//       screen points; a long press is a began, then an ended after a delay; a press into the
//       screen is a finger whose force rises over "moved" steps at the same point.
//   {"kind": "button", "buttons": n, "type": n (0 down, 1 up, 2 press, 3 double press,
//                                                4 long press, 6 held: the shell's own numbers up to
//                                                6 pass unchanged), "firstDownTime": n, "lastUpTime": n}
//   {"kind": "crown", "delta": revolutions}
//   {"kind": "keys", "text": 1 to 64 bytes}
//       typed into the passcode entry that takes typing (answered {"error": "no passcode entry"}
//       without one); the text is never logged.
// Every event is delivered on the main queue. It first goes to the application's event handler
// as an event dictionary of the hardware path ({"EventType": "Touch"|"Button"|"Wheel", ...}); what
// the handler leaves goes to the key window (touches at window coordinates, crown steps, and button
// downs and ups).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::plist {
class Value;
}
namespace kestros::qpc {
class Object;
}

namespace kestros::ui {

inline constexpr const char* kEventInjectionServiceName = "com.quillon.kestros.ui.event-injection";
inline constexpr const char* kEventInjectionEntitlement = "com.quillon.kestros.ui.event-injection";

// An application takes its events under "<bundle identifier>.event-injection", so that a client
// names the app it touches. Empty for an identifier that cannot name a service (letters, digits,
// '.', '-' and '_' only, 1-180 bytes).
std::string eventInjectionServiceNameForApplication(std::string_view bundleIdentifier);

class EventInjectionService {
public:
    // Answers whether the application consumed the event. Runs on the main queue.
    using EventHandler = std::function<bool(const plist::Value& event)>;

    // Listens on kEventInjectionServiceName; an error when the name cannot be served. A second
    // call while running only replaces the handler.
    static Status start(EventHandler handler = nullptr);
    // The same under another name (an application's own, see above): the same protocol and
    // entitlement. One name at a time: a second call while running only replaces the handler.
    static Status start(EventHandler handler, const std::string& serviceName);
    // The name served, empty while not running.
    static std::string serviceName();
    static void stop();
    static bool isRunning();

    // What the service answers a request that it cannot carry out (empty: a valid request). The
    // request is checked whole before any of its events is delivered.
    static std::string checkRequest(const std::shared_ptr<qpc::Object>& request);
};

}  // namespace kestros::ui
