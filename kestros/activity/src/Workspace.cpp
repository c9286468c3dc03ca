/*
 * Finds the app for an activity, a URL scheme or an app link, and logs requests to open
 * activities. Nothing is launched here: openUserActivity works out the outcome, records it and
 * hands it to the completion. Lookups combine values set by callers, names from the registry file,
 * built-in tables and KRApplicationRegistry. The settable state sits in one object behind a mutex,
 * and helpers whose names end in Locked expect the caller to hold it.
 */
#include "kestros/activity/Workspace.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::activity {

namespace {

const std::map<std::string, std::string>& builtInNames() {
    static const std::map<std::string, std::string> names = {
        {"com.quillon.mobilephone", "Phone"}, {"com.quillon.MobileSMS", "Messages"},
        {kDefaultWebBrowserBundleIdentifier, "Browser"}, {"com.quillon.Maps", "Maps"},
        {"com.quillon.reminders", "Reminders"}, {"com.quillon.datebel", "Calendar"},
        {"com.quillon.visoral", "Visoral"},
    };
    return names;
}

// Keys must be lower case, because schemeOf lowers the scheme before the lookup.
const std::map<std::string, std::string>& builtInSchemes() {
    static const std::map<std::string, std::string> schemes = {
        {"tel", "com.quillon.mobilephone"}, {"sms", "com.quillon.MobileSMS"}, {"message", "com.quillon.MobileSMS"},
        {"visoral", "com.quillon.visoral"}, {"http", kDefaultWebBrowserBundleIdentifier},
        {"https", kDefaultWebBrowserBundleIdentifier}, {"maps", "com.quillon.Maps"},
        {"x-quillon-reminder", "com.quillon.reminders"}, {"x-quillon-calevent", "com.quillon.datebel"},
        {"calshow", "com.quillon.datebel"},
    };
    return schemes;
}

// The mutex guards all the other fields. It is not recursive, so functions that lock it must not
// be called while it is held.
struct WorkspaceState {
    std::mutex mutex;
    bool fileRead = false;
    std::map<std::string, std::optional<std::string>> names;  // simulation and file; none = removed
    std::map<std::string, std::string> overrides;
    // A scheme mapped to none has no app, and this hides a built-in entry for it.
    std::map<std::string, std::optional<std::string>> schemes;
    // The outer optional tells whether a result is forced. The inner one is that result: none for
    // success, an Error for failure.
    std::optional<std::optional<Error>> forcedOpenResult;
    std::vector<KRWorkspace::Opening> openings;
    std::vector<std::pair<std::string, std::string>> claims;  // URL prefix, bundle
};

// The state is created on first use and stays allocated. A singleton reset empties it in place, so
// references handed out earlier remain valid.
WorkspaceState& workspaceState() {
    static WorkspaceState* s = [] {
        auto* made = new WorkspaceState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            // Lets the next name lookup read the file again, by then perhaps under another root.
            made->fileRead = false;
            made->names.clear();
            made->overrides.clear();
            made->schemes.clear();
            made->forcedOpenResult.reset();
            made->openings.clear();
            made->claims.clear();
        });
        return made;
    }();
    return *s;
}

// The localized names of the registry file's apps, read once per root.
void readRegistryFileLocked(WorkspaceState& s) {
    if (s.fileRead) return;
    // Set before the read, so a missing or malformed file is not tried again on each lookup.
    s.fileRead = true;
    auto value = plist::readFile(root::path(kApplicationRegistryFile));
    if (!value) return;
    auto apps = value->getArray("Applications");
    if (!apps) return;
    for (const auto& app : apps->elements()) {
        auto bundle = app.getString("CFBundleIdentifier");
        auto name = app.getString("LocalizedName");
        // Existing entries win over the file, including those set to none, which count() finds
        // too. Of duplicate bundles within the file, the first with a name wins.
        if (bundle && name && !s.names.count(*bundle)) s.names[*bundle] = *name;
    }
}

// An entry holding none ends the search, so a removed name doesn't fall back to the built-in one.
std::optional<std::string> nameLocked(WorkspaceState& s, const std::string& bundle) {
    readRegistryFileLocked(s);
    if (auto it = s.names.find(bundle); it != s.names.end()) return it->second;
    if (auto it = builtInNames().find(bundle); it != builtInNames().end()) return it->second;
    return std::nullopt;
}

// "HTTPS:x" gives "https"; text without a colon, or with one in first place, gives an empty
// string.
std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    // Taking unsigned char matters: std::tolower is undefined for the negative values that a plain
    // char can have.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme;
}

}  // namespace

std::optional<KRApplicationRecordInfo> applicationRecordWithBundleIdentifier(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return std::nullopt;
    std::optional<std::string> name;
    {
        auto& s = workspaceState();
        std::lock_guard l(s.mutex);
        name = nameLocked(s, bundleIdentifier);
    }
    const bool registered = KRApplicationRegistry::shared().applicationForBundleIdentifier(bundleIdentifier).has_value();
    // Either source is enough. An app known to the registry alone gets an empty name, and a
    // removed name doesn't hide it.
    if (!registered && !name) return std::nullopt;
    return KRApplicationRecordInfo{bundleIdentifier, name.value_or("")};
}

void setLocalizedNameForBundleIdentifier(const std::string& bundleIdentifier, std::optional<std::string> name) {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    s.names[bundleIdentifier] = std::move(name);
}

std::optional<std::string> bundleIdentifierForUserActivity(const UserActivity& activity) {
    const std::string& type = activity.activityType();
    if (type.empty()) return std::nullopt;
    // An app registered for the activity type wins over the prefix match below.
    if (auto app = KRApplicationRegistry::shared().applicationForActivityType(type)) return app->bundleIdentifier;
    // The system apps name their activity types after themselves ("com.quillon.reminders.viewList").
    std::optional<std::string> best;
    auto consider = [&](const std::string& bundle) {
        // The dot must follow the bundle directly: "com.quillon.reminders" matches
        // "com.quillon.reminders.viewList" but not "com.quillon.remindersX.list". A type equal to
        // the bundle doesn't match either. Among several matches the longest bundle wins, whatever
        // the order of the calls.
        if (type.size() > bundle.size() && type.compare(0, bundle.size(), bundle) == 0 && type[bundle.size()] == '.' &&
            (!best || bundle.size() > best->size()))
            best = bundle;
    };
    for (const auto& [bundle, name] : builtInNames()) consider(bundle);
    {
        auto& s = workspaceState();
        std::lock_guard l(s.mutex);
        readRegistryFileLocked(s);
        for (const auto& [bundle, name] : s.names)
            if (name) consider(bundle);
    }
    return best;
}

KRWorkspace& KRWorkspace::shared() {
    static KRWorkspace workspace;
    return workspace;
}

void KRWorkspace::openUserActivity(const UserActivityPtr& activity, std::optional<std::string> bundleIdentifier,
                                   const std::function<void(std::optional<Error>)>& completion) {
    std::optional<Error> error;
    Opening opening;
    if (!activity) {
        error = Error(kWorkspaceErrorDomain, kWorkspaceErrorNoApplication, "No user activity to open");
    } else {
        opening.activityType = activity->activityType();
        opening.bundleIdentifier = bundleIdentifier ? bundleIdentifier : bundleIdentifierForUserActivity(*activity);
        std::optional<std::optional<Error>> forced;
        {
            auto& s = workspaceState();
            std::lock_guard l(s.mutex);
            // Copied out so that the mutex is free again before
            // applicationRecordWithBundleIdentifier locks it.
            forced = s.forcedOpenResult;
        }
        // A forced result skips the check for an app. If it holds none, error stays empty and the
        // opening succeeds.
        if (forced) error = *forced;
        else if (!opening.bundleIdentifier || !applicationRecordWithBundleIdentifier(*opening.bundleIdentifier))
            error = Error(kWorkspaceErrorDomain, kWorkspaceErrorNoApplication,
                          "No application opens activities of type " + opening.activityType);
    }
    opening.succeeded = !error;
    KESTROS_LOG(log::kInfo, "Workspace: open user activity {} in {}: {}", opening.activityType,
                opening.bundleIdentifier.value_or("(none)"), error ? error->description() : std::string("opened"));
    {
        auto& s = workspaceState();
        std::lock_guard l(s.mutex);
        // Failed attempts are recorded too, and a null activity leaves an entry with an empty
        // type.
        s.openings.push_back(opening);
    }
    // Runs on the caller's thread before this method returns. The mutex is free by then, so the
    // completion may call back into the workspace.
    if (completion) completion(error);
}

std::optional<std::string> KRWorkspace::URLOverrideForURL(const std::string& url) const {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    if (auto it = s.overrides.find(url); it != s.overrides.end()) return it->second;
    return std::nullopt;
}

std::optional<KRApplicationRecordInfo> KRWorkspace::applicationForOpeningResource(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return std::nullopt;
    std::optional<std::string> bundle;
    {
        auto& s = workspaceState();
        std::lock_guard l(s.mutex);
        if (auto it = s.schemes.find(scheme); it != s.schemes.end()) {
            bundle = it->second;
            // Returns at once, so the built-in table can't bring back a scheme that was set to
            // none.
            if (!bundle) return std::nullopt;
        }
    }
    if (!bundle) {
        if (auto it = builtInSchemes().find(scheme); it != builtInSchemes().end()) bundle = it->second;
    }
    if (!bundle) return std::nullopt;
    return applicationRecordWithBundleIdentifier(*bundle);
}

void KRWorkspace::setURLOverride(const std::string& url, std::optional<std::string> overrideURL) {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    if (overrideURL) s.overrides[url] = *overrideURL;
    else s.overrides.erase(url);
}

void KRWorkspace::setApplicationForScheme(const std::string& scheme, std::optional<std::string> bundleIdentifier) {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    // The added colon lets schemeOf do the normalizing: "HTTP" and "http:" are both stored under
    // "http".
    s.schemes[schemeOf(scheme + ":")] = std::move(bundleIdentifier);
}

// An outer none ends the forcing; an optional that holds none forces success.
void KRWorkspace::setOpenUserActivityResultForTesting(std::optional<std::optional<Error>> result) {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    s.forcedOpenResult = std::move(result);
}

std::vector<KRWorkspace::Opening> KRWorkspace::openings() const {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    return s.openings;
}

// Names and app link claims stay. Claims have their own reset in KRAppLinkService, and the
// singleton reset clears both.
void KRWorkspace::resetForTesting() {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    s.overrides.clear();
    s.schemes.clear();
    s.forcedOpenResult.reset();
    s.openings.clear();
}

void KRAppLinkService::appLinksWithURL(const std::string& url, std::function<void(std::vector<KRAppLink>)> completion) {
    std::optional<std::string> bundle;
    {
        auto& s = workspaceState();
        std::lock_guard l(s.mutex);
        size_t longest = 0;
        for (const auto& [prefix, claimant] : s.claims) {
            // The longest matching prefix wins: for "x:/a/b/c", the claim "x:/a/b" (6 characters)
            // beats "x:/a" (4). Since longest starts at 0, the comparison with >= also lets an
            // empty prefix serve as a catch-all.
            if (prefix.size() >= longest && url.compare(0, prefix.size(), prefix) == 0) {
                longest = prefix.size();
                bundle = claimant;
            }
        }
    }
    std::vector<KRAppLink> links;
    if (bundle) links.push_back({url, applicationRecordWithBundleIdentifier(*bundle)});
    // The completion runs on the global queue, also when no claim matched, in which case it gets
    // an empty list. The links hold their own copy of the URL, so the caller's string may be gone
    // by then.
    dispatch::Queue::global()->async([completion = std::move(completion), links = std::move(links)] {
        if (completion) completion(links);
    });
}

void KRAppLinkService::setClaim(const std::string& urlPrefix, std::optional<std::string> bundleIdentifier) {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    // The old claim is removed first, so a prefix has at most one claimant, and passing none just
    // deletes it.
    s.claims.erase(std::remove_if(s.claims.begin(), s.claims.end(), [&](const auto& c) { return c.first == urlPrefix; }),
                   s.claims.end());
    if (bundleIdentifier) s.claims.emplace_back(urlPrefix, *bundleIdentifier);
}

void KRAppLinkService::resetForTesting() {
    auto& s = workspaceState();
    std::lock_guard l(s.mutex);
    s.claims.clear();
}

}  // namespace kestros::activity
