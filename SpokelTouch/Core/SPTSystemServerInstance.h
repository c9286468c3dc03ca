#pragma once

// The inspection server: other processes (the interface server, automation and inspection tools)
// ask the running screen reader what it last did and may trigger its commands, on the platform's
// screen-reader inspection service. Each request key has its entitlement list, checked by the IPC
// server against the peer's installed entitlements before any handler runs. Replies are
// {"result": value}; requests 7005 and 7003 answer under 7002 and 7001, as clients expect.
//
// Request 7000 drives the screen reader, so it is served only to holders of the accessibility API
// or interface-server entitlement, and the synthetic touch and start/stop commands (24-28) only
// while inspector (automation) mode is on. Handlers run on the server's queue; what they read of
// other parts is read on the owning thread or through the owner's locked accessors.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "kestros/accessibility/AXIPCServer.h"

namespace spokeltouch {

class SPTElement;
class SPTEvent;

enum SPTInspectionRequest : int64_t {
    kSPTInspectionCommandTriggered = 7000,
    kSPTInspectionCurrentFocusedElement = 7001,
    kSPTInspectionLastSpokenPhrases = 7002,
    kSPTInspectionCurrentRotorName = 7003,
    kSPTInspectionLastScreenChange = 7004,
    kSPTInspectionLastSoundsPlayed = 7005,
    kSPTInspectionIsBrailleInputUIShowing = 7006,
};

inline constexpr const char* kSPTEntitlementAccessibilityAPI = "com.quillon.accessibility.api";
inline constexpr const char* kSPTEntitlementUIServer = "com.quillon.accessibility.AccessibilityUIServer";

// The command name of an inspection command number (1..28), "" for any other.
std::string SPTInspectionCommandName(int64_t number);

class SPTSystemServerInstance {
public:
    using AXIPCMessage = kestros::accessibility::AXIPCMessage;
    using Dispatcher = std::function<void(const std::shared_ptr<SPTEvent>&)>;

    // Made once; the server starts on first use (start-up).
    static SPTSystemServerInstance& serverInstance();

    AXIPCMessage spokelCommandTriggered(const AXIPCMessage& request);
    AXIPCMessage spokelCurrentFocusedElement(const AXIPCMessage& request);
    AXIPCMessage lastSpokenPhrases(const AXIPCMessage& request);
    AXIPCMessage lastSoundsPlayed(const AXIPCMessage& request);
    AXIPCMessage currentRotorName(const AXIPCMessage& request);
    AXIPCMessage lastScreenChange(const AXIPCMessage& request);
    AXIPCMessage isBrailleInputUIShowing(const AXIPCMessage& request);

    kestros::accessibility::AXIPCServer& server() { return *server_; }

    // Where triggered commands go: SPTWorkspace::dispatchCommand unless a test sets its own.
    void setDispatcherForTests(Dispatcher dispatcher);

    // The element model turns an element into the platform's element data (request 7001); until
    // it is set there is no element data.
    using ElementDataProvider = std::function<std::optional<kestros::plist::Value>(const std::shared_ptr<SPTElement>&)>;
    static void setElementDataProvider(ElementDataProvider provider);

    // Tests: the reads of the other areas, pinned (nullopt: ask the owner).
    struct Overrides {
        std::optional<bool> inspectorMode;
        std::optional<bool> quickNavigation;
        std::optional<std::shared_ptr<SPTElement>> currentElement;
        std::optional<std::string> rotorString;
        std::optional<double> lastScreenChange;
        std::optional<std::vector<std::vector<std::pair<int32_t, std::string>>>> previousRequests;
        std::optional<std::vector<std::string>> previousSounds;
    };
    static void setOverridesForTests(const Overrides& overrides);

    SPTSystemServerInstance();
    ~SPTSystemServerInstance();

    // Starts the server and registers the seven handlers (serverInstance does it once).
    void initServer();

private:
    // False when nothing took the event (no workspace yet or any more): the reply then says so.
    bool dispatch(const std::shared_ptr<SPTEvent>& event);

    std::unique_ptr<kestros::accessibility::AXIPCServer> server_;
    std::mutex dispatcherLock_;
    Dispatcher dispatcher_;
};

}  // namespace spokeltouch
