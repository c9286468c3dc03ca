#pragma once

// Accessibility observers and notification posting across processes. An application (or
// kestrosctl) posts a notification kind with data; the system-wide accessibility server
// (kestros-axserver) hands it to every observer that added that kind: an observer made for the
// system-wide element's process gets every process's posts, one made for an application's pid
// gets that application's. Delivery is on the run loop the observer's source was added to, in
// the order the server got the posts.
//
// Data is a property-list value: numbers, strings, arrays, dictionaries, and element references
// (a dictionary {kAXElementTokenKey: true, kAXElementPidKey, kAXElementIdKey}, see AXElementRef).
// Kind 1028 (event records) is the event server's own: a post of it by any process is refused.
//
// The system-wide server's death callback fires once per death of the server this process was
// connected to (on the main queue), however many observers and posts were using it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"

namespace kestros::accessibility {

// The second word of an application element's 128-bit identifier (AXUIElement::identifier).
inline constexpr uint64_t kAXApplicationElementMarker = 0xA9A9A9A9A9A9A9A9ull;
// An element id an application may use: the marker would make an element's identifier equal to its
// application's, so references, hit tests and reading order naming it are refused.
inline constexpr bool isElementID(uint64_t id) { return id != kAXApplicationElementMarker; }

// A remote element: the process that serves it and its identifier there (0: the application
// element itself).
struct AXElementRef {
    int32_t pid = 0;
    uint64_t elementID = 0;
    bool operator==(const AXElementRef&) const = default;
    bool operator<(const AXElementRef& o) const {
        return pid != o.pid ? pid < o.pid : elementID < o.elementID;
    }
    plist::Value toValue() const;
    // None when value is not the element reference form.
    static std::optional<AXElementRef> fromValue(const plist::Value& value);
};

// The system-wide element: its process is the system-wide server's (0 when no server answered).
AXElementRef systemWideElement();
int32_t systemWideServerPid();

class AXObserver : public std::enable_shared_from_this<AXObserver> {
public:
    using Callback = std::function<void(AXObserver& observer, const AXElementRef& element, AXNotification kind,
                                        const plist::Value& data, void* context)>;

    // An observer of the process pid (the system-wide server's pid: every process). The error
    // when the server cannot be reached.
    static Result<std::shared_ptr<AXObserver>> create(int32_t pid, Callback callback);
    ~AXObserver();

    // The source to add to the owner's run loop (default mode); notifications wait until then.
    runloop::SourcePtr runLoopSource() const { return source_; }
    // Adds (or removes) one kind on element, with a context handed back to the callback.
    Status addNotification(AXNotification kind, const AXElementRef& element, void* context);
    Status removeNotification(AXNotification kind, const AXElementRef& element);
    std::set<AXNotification> kinds() const;
    int32_t pid() const { return pid_; }

    struct Impl;

private:
    AXObserver(int32_t pid, Callback callback);
    void deliverPending();
    int32_t pid_;
    Callback callback_;
    runloop::SourcePtr source_;
    std::shared_ptr<Impl> impl_;
};

// Posts kind with data as this process (applications, kestrosctl). Refused: 1028, kinds outside
// [kAXFirstNotification, kAXLastNotification]. Does not wait for delivery.
Status postNotification(AXNotification kind, const plist::Value& data = plist::Value());
// The same, waiting (bounded) until the server has handed it on: for tools and tests.
Status postNotificationAndWait(AXNotification kind, const plist::Value& data = plist::Value());

// What the system-wide server kept, oldest first: what is "events", "notifications", "ui" or
// "zoom" (kestrosctl ax prints them; process tests read them). The error when unreachable.
Result<plist::Value> copySystemServerRecord(const std::string& what);

// Called once on the main queue each time the system-wide server this process uses dies.
// Returns a token for removal.
uint64_t registerSystemWideServerDeathCallback(std::function<void()> callback);
void unregisterSystemWideServerDeathCallback(uint64_t token);

}  // namespace kestros::accessibility
