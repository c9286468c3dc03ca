#pragma once

// Element proxies: the screen reader's handle on one accessibility element of some application.
//
// A proxy is a reference (the serving application's pid and the element's 64-bit id there; id 0
// is the application element itself) plus a per-proxy attribute cache. Reads by attribute number
// answer the application's value as a plist::Value; the typed helpers answer nullopt when the
// attribute is absent OR of another type (a wrong-typed answer counts as absent). A read answers
// the cached value once it has been read, until updateCache(attribute) (or the group/all forms)
// re-reads it, so two reads of one proxy agree even when the application changed meanwhile.
// The values are the application's own: a secure text field answers bullets, never its text.
//
// Behind every proxy is the element provider of its application (AXElementProvider.h): a fixture
// tree registered in this process, or the application process reached over QPC through the
// endpoint it registered with the system-wide server. The system-wide element answers the
// applications on screen (attribute 1001, front first; an application registered under the
// system shell's bundle identifier kAXSystemShellBundleIdentifier is listed last, and when none
// is registered 1001 holds only the applications that are there, the last one being simply the
// back-most) and routes hit tests to the application at the point. Its identity is its own, not
// the server's pid: a proxy made before the server restarted stays the system-wide element.
//
// Values crossing processes: element references are AXElementRef::toValue() dictionaries;
// points, sizes, rectangles and ranges are the boxed forms below. An application names its own
// elements: a reference to another process's element (or to the system-wide element) is taken
// only where that is the attribute's meaning, the system-wide element's answers and the remote
// parent (kAXRemoteParentAttribute); elsewhere it is dropped (logged).
//
// Threads: a proxy may be used from any thread; its cache is guarded by its own lock. Provider
// calls to a remote application wait at most kestros::accessibility::detail::kPeerWait; an
// application that does not answer by then is logged and answers absent/false.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

using AXAttribute = int32_t;
using AXAction = int32_t;

// ---- boxed geometry -----------------------------------------------------------------------------
// AXPoint {x, y} is the event records' (AXEventRecord.h), AXRect {x, y, width, height} the
// zoom service's (AXZoomService.h): one geometry for the whole runtime.
struct AXSize {
    double width = 0, height = 0;
    bool operator==(const AXSize&) const = default;
};
inline bool AXRectContains(const AXRect& r, AXPoint p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}
inline AXPoint AXRectCenter(const AXRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
inline bool AXRectIsEmpty(const AXRect& r) { return r.width <= 0 || r.height <= 0; }
// Location 0x7FFFFFFF, length 0 is "not found" (what range reads answer when absent).
struct AXRange {
    int64_t location = 0x7FFFFFFF;
    int64_t length = 0;
    bool operator==(const AXRange&) const = default;
};

// The boxed value kinds of parameterized reads and answers: {"AXValueType": n, fields...}.
enum AXValueType : int32_t { kAXValueTypePoint = 1, kAXValueTypeSize = 2, kAXValueTypeRect = 3, kAXValueTypeRange = 4 };
inline constexpr const char* kAXValueTypeKey = "AXValueType";
plist::Value AXValueCreate(AXPoint p);
plist::Value AXValueCreate(AXSize s);
plist::Value AXValueCreate(AXRect r);
plist::Value AXValueCreate(AXRange r);
// None unless value is the boxed form of that kind with finite numbers.
std::optional<AXPoint> AXValueGetPoint(const plist::Value& value);
std::optional<AXSize> AXValueGetSize(const plist::Value& value);
std::optional<AXRect> AXValueGetRect(const plist::Value& value);
std::optional<AXRange> AXValueGetRange(const plist::Value& value);

class AXElementProvider;
class AXUIElement;
using AXUIElementPtr = std::shared_ptr<AXUIElement>;

// The 128-bit element identifier: first word the pid, second the element id, or
// kAXApplicationElementMarker for an application element.
using AXElementIdentifier = std::array<uint64_t, 2>;
// (kAXApplicationElementMarker and isElementID are in AXObserver.h, beside the element reference.)

class AXUIElement : public std::enable_shared_from_this<AXUIElement> {
public:
    // A proxy for ref with an empty cache (or the given starting cache). Never null; whether the
    // element exists is isValid().
    static AXUIElementPtr create(const AXElementRef& ref);
    static AXUIElementPtr create(const AXElementRef& ref, std::unordered_map<AXAttribute, plist::Value> cache);
    // The application element of pid.
    static AXUIElementPtr application(int32_t pid);
    // The system-wide element (a new proxy per call). Its pid() is the system-wide server's when
    // the proxy was made (0 when no server answered), but it is the system-wide element for good:
    // isSystemWide(), equality and hash do not depend on that pid, so a proxy kept across a server
    // restart still answers.
    static AXUIElementPtr systemWide();

    // Hit tests of a screen point. The point is where the wearer touched the turned screen; the
    // orientation says how it is turned (the screen reader passes 5 - o for device orientation o
    // of 2..4): 0 portrait, 1 landscape right, 2 landscape left, 3 upside down (any other value
    // counts as portrait). The point is turned back into the portrait coordinates applications
    // use over the device screen's size (kestros::ui::Screen::main().bounds()). The topmost
    // accessible element under the point of the front-most application containing it; null when
    // nothing is there.
    static AXUIElementPtr uiElementAtCoordinate(AXPoint point, int32_t hitTestOrientation = 0);
    // The same, asked of start's application and searched under start only.
    static AXUIElementPtr uiElementAtCoordinate(AXPoint point, const AXUIElementPtr& start);
    // The application element at the point (front-most first); null when none.
    static AXUIElementPtr uiApplicationAtCoordinate(AXPoint point);

    const AXElementRef& axElement() const { return ref_; }
    int32_t pid() const { return ref_.pid; }
    uint64_t elementID() const { return ref_.elementID; }
    AXElementIdentifier identifier() const;
    bool isApplication() const { return ref_.elementID == 0 && !systemWide_; }
    bool isSystemWide() const;
    // Asks the application (not cached): false once the element or its application is gone.
    bool isValid() const;
    // Valid, and served by app's application.
    bool isValidForApplication(const AXUIElementPtr& app) const;

    // ---- reads (cached) -------------------------------------------------------------------------
    // The value, or none when the application has no value for it (or is gone).
    std::optional<plist::Value> objectForAttribute(AXAttribute attribute);
    std::optional<std::string> stringForAttribute(AXAttribute attribute);
    std::optional<double> numberForAttribute(AXAttribute attribute);
    std::optional<uint64_t> unsignedForAttribute(AXAttribute attribute);
    std::optional<bool> boolForAttribute(AXAttribute attribute);
    std::optional<AXPoint> pointForAttribute(AXAttribute attribute);
    std::optional<AXSize> sizeForAttribute(AXAttribute attribute);
    std::optional<AXRect> rectForAttribute(AXAttribute attribute);
    std::optional<AXRange> rangeForAttribute(AXAttribute attribute);
    std::optional<plist::Value> arrayForAttribute(AXAttribute attribute);
    // A path is an array of boxed points (a closed outline).
    std::optional<std::vector<AXPoint>> pathForAttribute(AXAttribute attribute);
    // An element reference answer as a proxy (null when absent or not a reference).
    AXUIElementPtr uiElementForAttribute(AXAttribute attribute);
    // An array answer's element references as proxies (other entries skipped).
    std::vector<AXUIElementPtr> uiElementsWithAttribute(AXAttribute attribute);

    // ---- parameterized reads (not cached: the parameter is part of the question) --------------
    std::optional<plist::Value> objectWithAttribute(AXAttribute attribute, const plist::Value& parameter);
    std::vector<AXUIElementPtr> uiElementsWithAttribute(AXAttribute attribute, const plist::Value& parameter);
    // The same, then each proxy's cache filled with fetchAttributes (one more request per proxy).
    std::vector<AXUIElementPtr> uiElementsWithAttribute(AXAttribute attribute, const plist::Value& parameter,
                                                        const std::vector<AXAttribute>& fetchAttributes);

    // ---- writes and actions ----------------------------------------------------------------------
    // True when the application took it; the cached value of that attribute is dropped.
    bool setAttribute(AXAttribute attribute, const plist::Value& value);
    bool setAttribute(AXAttribute attribute, AXRange range) { return setAttribute(attribute, AXValueCreate(range)); }
    bool setAttribute(AXAttribute attribute, bool value) { return setAttribute(attribute, plist::Value(value)); }
    // True when the application performed it; false for a dead element or an action it lacks.
    bool performAXAction(AXAction action, const plist::Value& value = plist::Value());

    // ---- the cache ----------------------------------------------------------------------------------
    // Re-reads one attribute (or a list, in one round trip) from the application.
    void updateCache(AXAttribute attribute);
    void updateCacheWithAttributes(const std::vector<AXAttribute>& attributes);
    // Drops every cached value: the next read of each asks the application.
    void updateCache();
    std::unordered_map<AXAttribute, plist::Value> cachedAttributes() const;

    // ---- reading order --------------------------------------------------------------------------
    // Up to count accessible elements after (before) this one in the application's reading
    // order (depth-first), nearest first. Costs O(count). From the application element: from the
    // start (end).
    std::vector<AXUIElementPtr> nextElementsWithCount(uint32_t count);
    std::vector<AXUIElementPtr> previousElementsWithCount(uint32_t count);

    // ---- coordinates (window contexts) -------------------------------------------------------------
    // A point or rectangle in window context contextId's coordinates to screen coordinates and
    // back; unchanged when no application knows the context.
    AXPoint convertPointFromContext(AXPoint point, uint32_t contextId) const;
    AXPoint convertPointToContext(AXPoint point, uint32_t contextId) const;
    AXRect convertRectFromContext(AXRect rect, uint32_t contextId) const;
    AXRect convertRectToContext(AXRect rect, uint32_t contextId) const;
    std::vector<AXPoint> convertPathFromContext(const std::vector<AXPoint>& path, uint32_t contextId) const;

    // Proxy equality is element equality: same pid and element id, whatever the caches hold;
    // two system-wide proxies are equal whatever server pid each was made with.
    bool isEqual(const AXUIElement& other) const {
        return systemWide_ || other.systemWide_ ? systemWide_ == other.systemWide_ : ref_ == other.ref_;
    }
    bool operator==(const AXUIElement& other) const { return isEqual(other); }
    size_t hash() const;
    std::string description() const;

    explicit AXUIElement(const AXElementRef& ref);

    // ref, found in this element's answer for attribute, unless it names another process's
    // element (or the system-wide element) where attribute does not allow that: an application
    // names only its own elements, except its remote parent; the system-wide element names any.
    // Callers that make proxies from raw answers go through it.
    std::optional<AXElementRef> acceptedRef(AXAttribute attribute, const AXElementRef& ref) const;

private:
    std::shared_ptr<AXElementProvider> provider() const;
    std::optional<plist::Value> cachedRead(AXAttribute attribute);
    std::vector<AXUIElementPtr> elementsOf(AXAttribute attribute, const plist::Value& answer) const;

    AXElementRef ref_;
    bool systemWide_ = false;
    mutable std::mutex m_;
    // Attributes read, with what was answered (nullopt: the application had none).
    std::unordered_map<AXAttribute, std::optional<plist::Value>> cache_;
};

struct AXUIElementHash {
    size_t operator()(const AXUIElementPtr& e) const { return e ? e->hash() : 0; }
};
struct AXUIElementEqual {
    bool operator()(const AXUIElementPtr& a, const AXUIElementPtr& b) const {
        return a == b || (a && b && a->isEqual(*b));
    }
};

// Called once (on the main queue) when application pid dies or unregisters (a remote
// application's unregistration closes its element connections); the token removes it. For
// in-process applications, when they are unregistered. An application that is not there when
// the callback is registered has died already: the callback is called (once) at once.
uint64_t registerApplicationDeathCallback(int32_t pid, std::function<void()> callback);
void unregisterApplicationDeathCallback(uint64_t token);

}  // namespace kestros::accessibility
