#pragma once

// The application side of opening things: the registry's record of an app with its localized name,
// the app a user activity belongs to, the workspace that opens user activities and URLs (with its
// URL overrides and the app that opens a URL), and the app-link service that says which app claims
// a web URL.
//
// Localized names come from the registry file (kApplicationRegistryFile, an "Applications" entry's
// "LocalizedName") over the built-in names of the system apps below; simulation calls add more.
// Opening is recorded (tests) and logged: this device has no app to hand a user activity to, so an
// opening succeeds when an installed app declares the activity's type, else it fails with
// kWorkspaceErrorNoApplication.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/base/Error.h"

namespace kestros::activity {

struct KRApplicationRecordInfo {
    std::string bundleIdentifier;
    std::string localizedName;  // "" when the app has none
};

// The record of the app with the bundle identifier: registered apps and the built-in system apps
// ("com.quillon.mobilephone" Phone, "com.quillon.MobileSMS" Messages, "com.quillon.wayfarer"
// Browser, "com.quillon.Maps" Maps, "com.quillon.reminders" Reminders, "com.quillon.datebel"
// Calendar, "com.quillon.visoral" Visoral). None for an unknown app.
std::optional<KRApplicationRecordInfo> applicationRecordWithBundleIdentifier(const std::string& bundleIdentifier);
// Simulation: an app's localized name (none removes it).
void setLocalizedNameForBundleIdentifier(const std::string& bundleIdentifier, std::optional<std::string> name);

// The bundle identifier of the installed app that declares the activity's type (no options).
std::optional<std::string> bundleIdentifierForUserActivity(const UserActivity& activity);

inline constexpr char kWorkspaceErrorDomain[] = "KRWorkspaceErrorDomain";
inline constexpr int64_t kWorkspaceErrorNoApplication = 1;

class KRWorkspace {
public:
    static KRWorkspace& shared();

    // Opens the activity in the given app (none: the app that declares it); the completion gets
    // the error or none, on the caller's thread before the call returns.
    void openUserActivity(const UserActivityPtr& activity, std::optional<std::string> bundleIdentifier,
                          const std::function<void(std::optional<Error>)>& completion);
    // The URL the workspace opens in place of the given one (none: no override).
    std::optional<std::string> URLOverrideForURL(const std::string& url) const;
    // The app that opens the URL, by its scheme ("tel" Phone, "sms"/"message" Messages, "visoral"
    // Visoral, "http"/"https" the web browser, "maps" Maps, "x-quillon-reminder" Reminders,
    // "x-quillon-calevent"/"calshow" Calendar; simulation adds more).
    std::optional<KRApplicationRecordInfo> applicationForOpeningResource(const std::string& url) const;

    // Simulation and tests.
    void setURLOverride(const std::string& url, std::optional<std::string> overrideURL);
    void setApplicationForScheme(const std::string& scheme, std::optional<std::string> bundleIdentifier);
    // Forces the result of the next openings (none: back to the rule above).
    void setOpenUserActivityResultForTesting(std::optional<std::optional<Error>> result);
    struct Opening {
        std::string activityType;
        std::optional<std::string> bundleIdentifier;
        bool succeeded = false;
    };
    std::vector<Opening> openings() const;
    void resetForTesting();

private:
    KRWorkspace() = default;
};

// The app-link service: which app claims a URL (the apps' declared link domains).
struct KRAppLink {
    std::string url;
    std::optional<KRApplicationRecordInfo> targetApplication;
};
class KRAppLinkService {
public:
    // Answers asynchronously (on a global queue) with the app links of the URL, possibly none.
    static void appLinksWithURL(const std::string& url, std::function<void(std::vector<KRAppLink>)> completion);
    // Simulation: the app that claims URLs beginning with the prefix (none removes the claim).
    static void setClaim(const std::string& urlPrefix, std::optional<std::string> bundleIdentifier);
    static void resetForTesting();
};

}  // namespace kestros::activity
