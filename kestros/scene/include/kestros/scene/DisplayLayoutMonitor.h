#pragma once

// The display-layout service of the application-scene server: which elements (applications,
// overlays) are on a display, in which role and at which level. A monitor hands every new layout
// of its display to its handler and answers the current one.
//
// The layout is simulated: one process-wide current layout per display that tests and the device
// simulator set through DisplayLayoutTable. Every change is delivered to each valid monitor of
// that display, on the monitor's own serial queue, in the order of the changes. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::scene {

// Layout roles as the service reports them.
enum DisplayLayoutRole : int64_t {
    kDisplayLayoutRoleUndefined = 0,
    kDisplayLayoutRolePrimary = 1,
    kDisplayLayoutRoleSide = 2,
    kDisplayLayoutRoleFullScreen = 3,
    kDisplayLayoutRoleOverlay = 4,
    kDisplayLayoutRolePictureInPicture = 5,
};

struct DisplayElement {
    std::string identifier;
    std::optional<std::string> bundleIdentifier;
    bool isApplication = false;
    int64_t layoutRole = kDisplayLayoutRoleUndefined;
    int64_t level = 0;
    bool hasKeyboardFocus = false;

    // The element's own ordering: by identifier. Negative, zero or positive.
    int compare(const DisplayElement& other) const;
    bool operator==(const DisplayElement&) const = default;
};

struct DisplayLayout {
    std::vector<DisplayElement> elements;
    bool operator==(const DisplayLayout&) const = default;
};

enum class Display { Main };

class DisplayLayoutMonitor : public std::enable_shared_from_this<DisplayLayoutMonitor> {
public:
    using Handler = std::function<void(const DisplayLayout& layout)>;

    // A monitor of the display whose handler receives each new layout (not the current one).
    static std::shared_ptr<DisplayLayoutMonitor> create(Display display, Handler handler);
    ~DisplayLayoutMonitor();

    // The display's layout now; none before the first one was set.
    std::optional<DisplayLayout> currentLayout() const;

    // No further deliveries; idempotent.
    void invalidate();
    bool isValid() const;

    const dispatch::QueuePtr& queue() const { return queue_; }

    // Used by the layout table.
    void deliver_(const DisplayLayout& layout);
    Display currentLayoutDisplay_() const { return display_; }
    DisplayLayoutMonitor(Display display, Handler handler);

private:
    Display display_;
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<Handler> handler_;
};

// The simulated layout service.
class DisplayLayoutTable {
public:
    // Makes the layout current and delivers it to the display's monitors.
    static void setLayout(Display display, DisplayLayout layout);
    static std::optional<DisplayLayout> layout(Display display);
    // Forgets every layout and monitor; also run by the test reset.
    static void reset();
};

}  // namespace kestros::scene
