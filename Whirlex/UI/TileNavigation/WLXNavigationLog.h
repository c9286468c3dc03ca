#pragma once

// Which screen each of the shell's windows shows: a controller coming into view pushes its
// location on its window's log and pops it when it goes; the logs of all windows are kept in
// window-level order, so the topmost screen of the display can be found. The burn-in overlay
// that tests of the display use lives here too.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/TileNavigation/WLXSupplementalAnimationProvider.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace whirlex {

struct WLXNavigationLogEntry {
    std::string location;
    // The screen that joins the animation away from this location, if any.
    std::weak_ptr<WLXSupplementalAnimationProvider> animationProvider;
    bool operator==(const WLXNavigationLogEntry& o) const { return location == o.location; }
};

class WLXNavigationLog : public std::enable_shared_from_this<WLXNavigationLog> {
public:
    static std::shared_ptr<WLXNavigationLog> navigationLogForWindow(const kestros::ui::WindowPtr& window);
    kestros::ui::WindowPtr window() const { return window_.lock(); }
    void addLogEntry(WLXNavigationLogEntry e) { entries_.push_back(std::move(e)); }
    // Every entry equal to it goes, wherever it stands.
    void removeLogEntry(const WLXNavigationLogEntry& e) { std::erase(entries_, e); }
    std::optional<WLXNavigationLogEntry> topEntry() const {
        return entries_.empty() ? std::nullopt : std::optional<WLXNavigationLogEntry>(entries_.back());
    }
    const std::vector<WLXNavigationLogEntry>& entries() const { return entries_; }
    // Ascending window level.
    bool operator<(const WLXNavigationLog& o) const;

private:
    std::weak_ptr<kestros::ui::Window> window_;
    std::vector<WLXNavigationLogEntry> entries_;
};

// Each push and pop goes to the power log as {"event", "location", "description"}.
inline constexpr const char* kWLXNavigationPowerLogAgent = "42";
inline constexpr const char* kWLXNavigationPowerLogEvent = "UI-Navigation";

class WLXNavigationLogManager : public WLXSharedComponent<WLXNavigationLogManager> {
public:
    static constexpr const char* kComponentName = "WLXNavigationLogManager";
    void addNavigationLog(const std::shared_ptr<WLXNavigationLog>& log);
    void removeNavigationLog(const std::shared_ptr<WLXNavigationLog>& log);
    // Logs whose window has gone are dropped on the way.
    std::shared_ptr<WLXNavigationLog> navigationLogForWindow(const kestros::ui::WindowPtr& window);
    // From the highest window level down, until the block sets stop.
    void enumerateNavigationLogs(const std::function<void(const std::shared_ptr<WLXNavigationLog>&, bool& stop)>& block);
    std::vector<std::shared_ptr<WLXNavigationLog>> allLogs();
    void sortNavigationLogs();

    // The view controller's window log; none when its view is not loaded or in no logged window.
    static std::shared_ptr<WLXNavigationLog> currentNavigationLog(const kestros::ui::ViewController& vc);
    static void pushNavigationLogLocation(const kestros::ui::ViewController& vc, const std::string& location,
                                          const std::optional<std::string>& description = std::nullopt,
                                          std::weak_ptr<WLXSupplementalAnimationProvider> animationProvider = {});
    static void popNavigationLogLocation(const kestros::ui::ViewController& vc, const std::string& location);
    // The provider of the topmost entry of the view controller's window log that names a live
    // one; a screen pops its entry when it goes, so this is a screen still showing.
    static std::shared_ptr<WLXSupplementalAnimationProvider> currentAnimationProvider(const kestros::ui::ViewController& vc);

private:
    friend class WLXSharedComponent<WLXNavigationLogManager>;
    WLXNavigationLogManager() = default;
    void dropDeadLogs();
    std::vector<std::shared_ptr<WLXNavigationLog>> logs_;
};

// Simulated burn-in for display tests: an overlay window at level 4998 and a multiply layer over
// the main window, engaged only by images in the system's own folder (root-owned on the device,
// never writable by group or others), not by anything a user process can drop in place.
inline constexpr const char* kWLXScreenOverlayAlphaPath = "/System/Library/Whirlex/BurnIn/screenOverlayAlpha.png";
inline constexpr const char* kWLXOverlayMultiplyPath = "/System/Library/Whirlex/BurnIn/whirlexOverlayMultiply.png";

class WLXUIOverlayHack : public WLXSharedComponent<WLXUIOverlayHack> {
public:
    static constexpr const char* kComponentName = "WLXUIOverlayHack";
    // Adds the multiply view to the window, once, when there is a multiply image.
    void addMultiplyView(const kestros::ui::WindowPtr& window);
    bool hasOverlay() const { return multiplyView_ != nullptr; }
    const kestros::ui::WindowPtr& overlayWindow() const { return overlayWindow_; }
    const kestros::ui::ImagePtr& multiplyImage() const { return multiplyImage_; }
    // A regular file, not a link, writable by its owner alone.
    static kestros::ui::ImagePtr readTrustedImage(const char* devicePath);

private:
    friend class WLXSharedComponent<WLXUIOverlayHack>;
    WLXUIOverlayHack();
    kestros::ui::WindowPtr overlayWindow_;
    kestros::ui::ImagePtr multiplyImage_;
    kestros::ui::ViewPtr multiplyView_;
};

}  // namespace whirlex
