#pragma once

// The display-layout service of the application-scene server: which elements (applications,
// overlays) are on a display, in which role and at which level. A monitor hands every new layout
// of its display to its handler and answers the current one.
//
// The shell publishes the layout of the main display (DisplayLayoutTable::setLayout): it writes
// the layout to kDisplayLayoutFile under the device root and posts the distributed notification
// kDisplayLayoutChangedNotification with the layout in its user information, so that each change
// reaches every monitor of every process, in the order published, even when the next one follows
// at once. A post too large to carry its layout goes without it and monitors read the file. A
// published layout that cannot be read is dropped with a log line. Only the publisher's layouts
// are taken (see Publication.h): one posted by a process not entitled to publish, a file that
// others may have written, or one whose bytes the publisher did not vouch for, is dropped with a
// log line. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

inline constexpr char kDisplayLayoutChangedNotification[] = "com.quillon.scene.displaylayout.changed";
// Device path of the main display's published layout.
inline constexpr char kDisplayLayoutFile[] = "/var/run/scene/DisplayLayout.plist";
// A display holds a handful of elements; a layout of more is refused.
inline constexpr size_t kDisplayLayoutMaxElements = 64;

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

// The property-list form: {"elements": [{"identifier": text, "bundleIdentifier": text (optional),
// "isApplication": bool, "layoutRole": integer, "level": integer, "hasKeyboardFocus": bool}]}.
// Reading refuses, with the reason, what is not of this form: an element without an identifier, a
// value of another type, more than kDisplayLayoutMaxElements elements. Absent optional values read
// as their defaults.
plist::Value displayLayoutToValue(const DisplayLayout& layout);
Result<DisplayLayout> displayLayoutFromValue(const plist::Value& value);
// The published file's bytes as a layout (any property-list encoding).
Result<DisplayLayout> displayLayoutFromBytes(std::span<const uint8_t> bytes);

class DisplayLayoutMonitor : public std::enable_shared_from_this<DisplayLayoutMonitor> {
public:
    using Handler = std::function<void(const DisplayLayout& layout)>;

    // A monitor of the display whose handler receives each new layout (not the current one), on
    // the monitor's serial queue. A monitor that cannot register hears nothing (logged).
    static std::shared_ptr<DisplayLayoutMonitor> create(Display display, Handler handler);
    ~DisplayLayoutMonitor();

    // The display's published layout now; none before the first one was published (or when the
    // published one cannot be read).
    std::optional<DisplayLayout> currentLayout() const;

    // No delivery starts after it returns (one running on the queue ends); idempotent.
    void invalidate();
    bool isValid() const;

    const dispatch::QueuePtr& queue() const { return queue_; }

    Display currentLayoutDisplay_() const { return display_; }
    DisplayLayoutMonitor(Display display, Handler handler);

private:
    struct State;
    Display display_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

// The publishing side, used by the shell (and by tests and the device simulator).
class DisplayLayoutTable {
public:
    // Publishes the layout: every monitor of the display, in any process, hears it. A layout that
    // cannot be published is logged.
    static void setLayout(Display display, DisplayLayout layout);
    // The same with the reason of a failure (too many elements, the file cannot be written, the
    // notification cannot be posted).
    static Status publish(Display display, const DisplayLayout& layout);
    // The published layout; none when none was published or it cannot be read.
    static std::optional<DisplayLayout> layout(Display display);
    // Forgets the published layout; also run by the test reset.
    static void reset();
};

}  // namespace kestros::scene
