#pragma once

// The screen-zoom (magnifier) service as the screen reader uses it: registering interest in zoom
// attributes, a level listener, the current level and frame, whether touch zoom is on (with its
// change notification) and the focus the magnifier should follow. The device has no magnifier of
// its own: its state lives in kestros-axserver, which `kestrosctl ax zoom touch|level` changes;
// each process's service mirrors it (asked for at first use, then told of every change). The focus
// changes are kept here and sent on to the server's recorder, which `kestrosctl ax zoom` prints.
// Listeners are called on the service's callback queue (a serial queue), never under its lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/accessibility/AXObserver.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

struct AXRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AXRect&) const = default;
    bool isNull() const { return width == 0 && height == 0 && x == 0 && y == 0; }
};

// In-process notification name posted on the default center when touch zoom is turned on or off.
inline constexpr const char* kAXZoomTouchEnabledChangedNotification = "AXZoomTouchEnabledChangedNotification";

struct AXZoomFocusChange {
    int32_t focusType = 0;   // 1 element, 2 keyboard key
    AXRect rect;
    uint32_t contextID = 0;
};

class AXZoomService {
public:
    using LevelListener = std::function<void(double level, AXRect frame)>;

    static AXZoomService& shared();

    // Registers interest in zoom attributes for a client (a class name); idempotent.
    void registerInterestInZoomAttributes(const std::string& client);
    std::vector<std::string> interestedClients() const;

    // A handle for the listener; none while touch zoom is off (the caller waits for the touch-zoom
    // notification and tries again).
    std::optional<std::string> addZoomLevelListener(LevelListener listener);
    void removeZoomLevelListener(const std::string& handle);

    double zoomLevel() const;
    AXRect zoomFrame() const;
    bool isTouchZoomEnabled() const;

    void zoomFocusChanged(int32_t focusType, AXRect rect, uint32_t contextID);
    std::vector<AXZoomFocusChange> focusChanges() const;

    // This process's copy (tests, and the server's word): turning touch zoom on posts the
    // notification; a new level or frame reaches every listener.
    void setTouchZoomEnabled(bool enabled);
    void setZoomLevel(double level, AXRect frame);
    // The magnifier itself (kestrosctl; needs kAXAPIEntitlement): every process's copy follows.
    // level 1 to 15; the frame in screen pixels.
    Status setSystemZoom(std::optional<bool> touchZoom, std::optional<double> level, AXRect frame = {});

    static void resetForTests();

    struct Impl;
    AXZoomService();
    ~AXZoomService();

private:
    void watchServer();
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
