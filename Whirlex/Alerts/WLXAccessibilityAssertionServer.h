#pragma once

// Accessibility assertions of other processes: an entitled application (a diagnostics test on the
// full screen, for one) asks, over the accessibility-assertion service, that the system gestures
// stay off while it holds one. The server keeps each assertion until the client gives it back or
// its process ends (a connection that ends alone drops nothing), and logs each take and give-back.
// The assertion is held for the shell; the shell has no gesture over an application yet, so nothing
// asks systemGesturesDisabled(). Main queue.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/AccessibilityAssertionService.h"

namespace whirlex {

class WLXAccessibilityAssertionServer : public WLXSharedComponent<WLXAccessibilityAssertionServer>,
                                        public kestros::qpc::ListenerDelegate,
                                        public kestros::scene::AccessibilityAssertionServiceInterface,
                                        public std::enable_shared_from_this<WLXAccessibilityAssertionServer> {
public:
    static constexpr const char* kComponentName = "WLXAccessibilityAssertionServer";
    ~WLXAccessibilityAssertionServer() override;

    // Only entitled clients are served.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void activateAssertion(std::string assertion, int processID, int type, std::string identifier) override;
    void deactivateAssertion(std::string assertion, int processID) override;

    // Whether a held assertion turns the system gestures off (for a shell gesture over an
    // application; there is none yet, so nothing calls this outside the tests).
    bool systemGesturesDisabled() const;
    // The identifiers that hold the gestures off, oldest first.
    std::vector<std::string> systemGesturesDisablingIdentifiers() const;
    void didCreate();

private:
    friend class WLXSharedComponent<WLXAccessibilityAssertionServer>;
    WLXAccessibilityAssertionServer() = default;
    struct Held {
        std::string assertion;
        int processID = 0;
        int type = 0;
        std::string identifier;
        std::unique_ptr<WLXProcessDeathWatcher> watcher;
    };
    bool fromCaller(int processID) const;
    void remove(const std::string& assertion, int processID, const char* why);

    kestros::qpc::ObjectListener::Ptr listener_;
    std::vector<Held> held_;
};

}  // namespace whirlex
