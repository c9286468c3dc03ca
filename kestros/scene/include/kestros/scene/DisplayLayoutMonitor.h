#pragma once

// What is on the screen, as the shell lays it out: the elements of the display layout (apps,
// the shell's own screens), each with its role, level and whether it has the keyboard focus. The
// shell publishes the layout to a file under the device root and posts
// kDisplayLayoutChangedNotification; a monitor reads the file and hands each new layout to its
// handler on its queue. A file that cannot be read reads as an empty layout, with a logged reason.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

inline constexpr char kDisplayLayoutChangedNotification[] = "com.quillon.scene.displaylayout.changed";
// Device path of the published layout.
inline constexpr char kDisplayLayoutFile[] = "/var/run/scene/DisplayLayout.plist";

// Roles of an element in the layout.
enum DisplayLayoutRole : int64_t {
    kDisplayLayoutRoleUndefined = 0,
    kDisplayLayoutRolePrimary = 1,
    kDisplayLayoutRoleSecondary = 2,
    kDisplayLayoutRoleOverlay = 3,
    kDisplayLayoutRoleFloating = 4,
    kDisplayLayoutRoleHidden = 5,
};

struct DisplayLayoutElement {
    std::string identifier;
    std::string bundleIdentifier;  // empty for an element that is no application
    int64_t layoutRole = kDisplayLayoutRoleUndefined;
    int64_t level = 0;
    bool hasKeyboardFocus = false;
    bool isApplication = false;
    bool operator==(const DisplayLayoutElement&) const = default;
};

struct DisplayLayout {
    std::vector<DisplayLayoutElement> elements;
    bool operator==(const DisplayLayout&) const = default;
};

// The property-list form: {"elements": [{"identifier", "bundleIdentifier", "layoutRole", "level",
// "hasKeyboardFocus", "isApplication"}]}. Reading refuses what is not of this form (an element
// without an identifier, a role outside 0-5, a value of another type) with a reason; more than
// kDisplayLayoutMaxElements elements are refused too.
inline constexpr size_t kDisplayLayoutMaxElements = 64;
plist::Value displayLayoutToValue(const DisplayLayout& layout);
Result<DisplayLayout> displayLayoutFromValue(const plist::Value& value);

// The shell: writes the layout and posts the change.
Status publishDisplayLayout(const DisplayLayout& layout);
// The layout last published (empty when none or unreadable).
DisplayLayout currentDisplayLayout();

class DisplayLayoutMonitor {
public:
    using Handler = std::function<void(const DisplayLayout&)>;

    // Hands every published layout to handler on queue (null: the main queue) until invalidate().
    static Result<std::shared_ptr<DisplayLayoutMonitor>> create(dispatch::QueuePtr queue, Handler handler);
    ~DisplayLayoutMonitor();
    DisplayLayoutMonitor(const DisplayLayoutMonitor&) = delete;
    DisplayLayoutMonitor& operator=(const DisplayLayoutMonitor&) = delete;

    DisplayLayout currentLayout() const;
    // No handler runs after it returns.
    void invalidate();

private:
    DisplayLayoutMonitor() = default;
    struct State;
    std::shared_ptr<State> state_;
    int token_ = -1;
};

}  // namespace kestros::scene
