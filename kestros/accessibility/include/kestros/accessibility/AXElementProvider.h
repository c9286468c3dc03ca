#pragma once

// What answers for the elements of one application. Element proxies (AXUIElement.h) find the
// provider of their pid here: an application registered in this process (a fixture, a view tree)
// or, failing that, the application process itself, reached over QPC through the endpoint it
// registered with the system-wide server (AXApplicationServer.h).
//
// Element ids are the application's; 0 is the application element. Every answer is the
// application's: a provider never invents values, and a dead element answers none/false.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/accessibility/AXUIElement.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

// One application on screen, as the system-wide server lists them.
struct AXApplicationInfo {
    int32_t pid = 0;
    std::string bundleIdentifier;
    std::string name;
    // Where the application draws, screen coordinates (hit tests pick by it); empty: full screen.
    AXRect frame;
    plist::Value toValue() const;
    static std::optional<AXApplicationInfo> fromValue(const plist::Value& value);
};

class AXElementProvider {
public:
    virtual ~AXElementProvider() = default;
    virtual int32_t pid() const = 0;

    // Attribute values by element (none: absent, or the element is gone).
    virtual std::optional<plist::Value> copyAttribute(uint64_t element, AXAttribute attribute) = 0;
    // The same, but none when the application did not answer at all (refused, gone, or too slow);
    // an answer of "no value" is an empty inner optional.
    virtual std::optional<std::optional<plist::Value>> copyAttributeIfAnswered(uint64_t element, AXAttribute attribute) {
        return std::optional<std::optional<plist::Value>>(copyAttribute(element, attribute));
    }
    // Several in one go: only the attributes that have values appear.
    virtual std::map<AXAttribute, plist::Value> copyAttributes(uint64_t element, const std::vector<AXAttribute>& attributes);
    // The same, but none when the application did not answer at all (refused, gone, or too slow),
    // so that a caller can tell "no values" from "no answer".
    virtual std::optional<std::map<AXAttribute, plist::Value>> copyAttributesIfAnswered(
        uint64_t element, const std::vector<AXAttribute>& attributes) {
        return copyAttributes(element, attributes);
    }
    virtual std::optional<plist::Value> copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                                  const plist::Value& parameter) = 0;
    virtual bool setAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) = 0;
    virtual bool performAction(uint64_t element, AXAction action, const plist::Value& value) = 0;
    virtual bool isValid(uint64_t element) = 0;
    // The topmost accessible element under point (screen coordinates), searched under start
    // (0: the whole application); none when nothing accessible is there.
    virtual std::optional<uint64_t> hitTest(AXPoint point, uint64_t start) = 0;
    // Up to count accessible elements after (forward) or before element in reading order,
    // nearest first; element 0 starts at the beginning (end).
    virtual std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) = 0;
    // A point in window context contextId to screen coordinates (toScreen) or back; none when
    // the application has no such context.
    virtual std::optional<AXPoint> convertPoint(AXPoint point, uint32_t contextId, bool toScreen) = 0;
};
using AXElementProviderPtr = std::shared_ptr<AXElementProvider>;

// ---- the registry of this process -----------------------------------------------------------------
// Registers provider as the application info.pid in this process (proxies of that pid use it
// directly; no daemon needed). A second registration of the pid replaces the first. In-process
// applications stand in front of any the system-wide server lists, most recently registered (or
// brought to front) first.
void registerInProcessApplication(const AXApplicationInfo& info, AXElementProviderPtr provider);
// Unregisters pid; its death callbacks fire.
void unregisterInProcessApplication(int32_t pid);
void bringInProcessApplicationToFront(int32_t pid);
// The provider proxies of pid use: in-process, else a remote one (cached per pid) over the
// endpoint the system-wide server has for pid; null when neither exists.
AXElementProviderPtr providerForPid(int32_t pid);

// The applications on screen, front first: the in-process ones, then the system-wide server's
// (when one answers); an application with the system shell's bundle identifier
// (kAXSystemShellBundleIdentifier) last.
std::vector<AXApplicationInfo> applicationsOnScreen();

// ---- what this process asked of the system-wide element ------------------------------------------
// The event capture mode (action 5003: 0 none, 1 the screen reader's, 2 the inspector's) and the
// device orientation asked for (action 5011: 1 to 4); 0 until asked. The system-wide element
// takes only those values. The platform keeps them: nothing on this device routes events or turns
// the screen by them.
int64_t systemWideEventCaptureMode();
int64_t systemWideRequestedDeviceOrientation();
// Whether the screen may turn with the device (action 5009, a bool); none until asked.
std::optional<bool> systemWideRotationCapability();
void resetSystemWideRequestsForTests();

// ---- the system-wide server's application registry -----------------------------------------------
// What kestros-axserver knows: the registered applications, front first, the system shell's last
// (kestrosctl ax apps).
Result<std::vector<AXApplicationInfo>> copyRegisteredApplications();
// Brings the application with that bundle identifier to the front. Whenever the front-most
// application changes (a registration, a front request, an unregistration or death) the server
// posts kAXScreenChangedNotification to observers with data
// {kAXFrontApplicationPidKey, kAXFrontApplicationBundleKey, "element": application reference}.
// The error when none is registered.
Status bringApplicationToFront(const std::string& bundleIdentifier);
inline constexpr const char* kAXFrontApplicationPidKey = "AXFrontApplicationPid";
inline constexpr const char* kAXFrontApplicationBundleKey = "AXFrontApplicationBundleIdentifier";

}  // namespace kestros::accessibility
