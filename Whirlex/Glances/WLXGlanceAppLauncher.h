#pragma once

// Opens the app behind a glance in front, at its URL when it has one. Every launch request of a
// glance comes here (through the glance manager); observers hear of each launch first. Main queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

class WLXGlanceAppLauncher;

inline constexpr const char* kWLXGlanceAppLaunchMeteringReason = "glance";
// The launch reason of an app opened from a glance.
inline constexpr int64_t kWLXGlanceAppLaunchReason = 6;

class WLXGlanceAppLauncherObserver {
public:
    virtual ~WLXGlanceAppLauncherObserver() = default;
    virtual void appLauncherWillLaunchApp(WLXGlanceAppLauncher& launcher, const std::string& bundleID,
                                          const std::optional<std::string>& launchURL) = 0;
};

class WLXGlanceAppLauncher : public WLXSharedComponent<WLXGlanceAppLauncher> {
public:
    static constexpr const char* kComponentName = "WLXGlanceAppLauncher";
    static std::shared_ptr<WLXGlanceAppLauncher> sharedAppLauncher() { return sharedInstance(); }

    // Observers are held weakly; one that has gone is skipped.
    void addAppLauncherObserver(const std::shared_ptr<WLXGlanceAppLauncherObserver>& observer);
    void removeAppLauncherObserver(const std::shared_ptr<WLXGlanceAppLauncherObserver>& observer);
    // Without a bundle identifier there is nothing to open. Main queue.
    void launchAppWithBundleID(const std::optional<std::string>& bundleID, const std::optional<std::string>& launchURL);

private:
    friend class WLXSharedComponent<WLXGlanceAppLauncher>;
    WLXGlanceAppLauncher() = default;
    std::vector<std::weak_ptr<WLXGlanceAppLauncherObserver>> observers_;
};

}  // namespace whirlex
