#pragma once

// The application side of element proxies: serves an element source (a fixture, later a
// kestros::ui view tree) on an anonymous QPC listener and registers the listener's endpoint with
// the system-wide server (pid, bundle identifier, name, frame), which lists the application and
// hands the endpoint to screen-reader processes that ask for it (entitled kAXAPIEntitlement).
//
// Wire messages (dictionaries, "op" + fields; replies {"value"} / {"ok"} / {"ids"} or {"error"}):
//   get {element, attribute}; getMany {element, attributes}; param {element, attribute, parameter};
//   set {element, attribute, value}; action {element, action, value}; valid {element};
//   hit {x, y, start}; next {element, count, forward}; convert {x, y, context, toScreen}.
// Values travel as plist::Value (kestros/qpc/Convert.h). Every field is checked: a bad message is
// logged and answered {"error"}, never served half. Peers that are not entitled are refused.
// getMany and next take at most 4096 attributes / elements; the reading side splits longer asks.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

class AXApplicationServer {
public:
    // Serves provider as info (info.pid is this process's). Does not register yet.
    static std::shared_ptr<AXApplicationServer> create(const AXApplicationInfo& info, AXElementProviderPtr provider);
    ~AXApplicationServer();

    // Registers with the system-wide server; front: come to the front at once.
    Status registerWithSystemServer(bool front);
    // Leaves the server's list and closes the connections of the readers of our elements (their
    // death callbacks fire); a later registration serves new readers again.
    void unregister();
    // Posts notification kind as this application (data element references are (pid, id)).
    Status postNotification(AXNotification kind, const plist::Value& data = plist::Value());

    // Answers one wire message (the dispatch of the listener; public for the fuzz harness).
    // Never throws; a bad message answers {"error": why}.
    static plist::Value handleMessage(AXElementProvider& provider, const plist::Value& message);

private:
    AXApplicationServer() = default;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
