/*
 * Keeps a list of recently shown applications, most recent first, within a capacity read from the
 * defaults. An arrival goes to the front, a return takes the front out and puts the place left
 * behind at the back, and removed applications drop out through a store listener. Arrivals and
 * returns schedule a delayed save on the main queue. Blocks that outlive a call look the tracker
 * up again through exists() instead of holding a pointer to it.
 */
#include "Whirlex/UI/TileNavigation/WLXLaunchTracker.h"

#include <algorithm>
#include <chrono>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
prefs::UserDefaults defaults() { return prefs::UserDefaults(wlx::kWLXSPreferencesDomain); }

// The store keeps its listeners: this one reaches the tracker only while it exists.
class StoreListener : public WLXUIWhirlexApplicationStoreListener {
public:
    void applicationStore(WLXUIWhirlexApplicationStore&, const std::set<std::string>&, const std::set<std::string>& removed,
                          const std::set<std::string>&) override {
        if (WLXUIApplicationLaunchTracker::exists())
            WLXUIApplicationLaunchTracker::sharedInstance()->applicationsRemoved({removed.begin(), removed.end()});
    }
};
}  // namespace

WLXUIApplicationLaunchTracker::WLXUIApplicationLaunchTracker() {
    loadCapacity();
    if (auto saved = defaults().objectForKey(kWLXUILastLaunchedApplicationsKey); saved && saved->isArray()) {
        // Needs the capacity loaded above: a saved list longer than it is left out whole, so three
        // saved places with a capacity of 2 give an empty list.
        if (saved->size() <= capacity_)
            for (auto& e : saved->elements())
                if (e.isString()) locations_.push_back(e.stringValue());
    }
    WLXUIWhirlexApplicationStore::sharedInstance()->addListener(std::make_shared<StoreListener>());
    usr1_ = notify::NotificationCenter::defaultCenter().addObserver("WLXUSR1SignalNotification", nullptr,
                                                                    [](const notify::Notification&) {
                                                                        if (exists()) sharedInstance()->loadCapacity();
                                                                    });
}

WLXUIApplicationLaunchTracker::~WLXUIApplicationLaunchTracker() {
    notify::NotificationCenter::defaultCenter().removeObserver(usr1_);
}

void WLXUIApplicationLaunchTracker::loadCapacity() {
    int64_t n = defaults().integerForKey(kWLXUINumberLastLaunchedApplicationsKey);
    // Anything below 1 becomes 2, so there is always room for one place.
    capacity_ = n >= 1 ? size_t(n) : 2;
    // Cuts from the back, where the least recent places are.
    if (locations_.size() > capacity_) locations_.resize(capacity_);
}

std::optional<std::string> WLXUIApplicationLaunchTracker::topLocation() const {
    return locations_.empty() ? std::nullopt : std::optional<std::string>(locations_.front());
}

bool WLXUIApplicationLaunchTracker::isTracked(const std::string& id) const {
    // Setup, applications tagged hidden and modal ones do not enter the list by an arrival;
    // without a manager or a known id the tag test is passed over.
    if (WLXNavigationHandler::isSetupApplication(id)) return false;
    if (auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists())
        if (auto info = manager->applicationInfoWithBundleIdentifier(id))
            for (auto& tag : info->tags)
                if (tag == "hidden") return false;
    if (WLXModalAppService::exists() && WLXModalAppService::sharedInstance()->isModalApp(id)) return false;
    return true;
}

void WLXUIApplicationLaunchTracker::arrivedAtLocation(const std::optional<std::string>& location) {
    if (!location) return;
    // Arriving where one already is changes nothing and schedules no save.
    if (!locations_.empty() && locations_.front() == *location) return;
    if (!isTracked(*location)) return;
    // Erased before the size test, so that a known place moves to the front without pushing
    // another out. With a capacity of 2, [a, b] and an arrival at c gives [c, a].
    std::erase(locations_, *location);
    if (locations_.size() >= capacity_ && !locations_.empty()) locations_.pop_back();
    locations_.insert(locations_.begin(), *location);
    saveDefaultsDelayed();
}

std::optional<std::string> WLXUIApplicationLaunchTracker::returnToLocationFromLocation(const std::optional<std::string>& leaving) {
    // With a capacity of 3 and [a, b, c], leaving a answers b and keeps [c, a]; the arrival at b
    // then makes it [b, c, a], so repeated returns go round all three.
    if (leaving) std::erase(locations_, *leaving);
    std::optional<std::string> answer;
    if (!locations_.empty()) {
        answer = locations_.front();
        locations_.erase(locations_.begin());
    }
    if (leaving) locations_.push_back(*leaving);
    saveDefaultsDelayed();
    return answer;
}

void WLXUIApplicationLaunchTracker::applicationsRemoved(const std::vector<std::string>& ids) {
    for (auto& id : ids) std::erase(locations_, id);
}

void WLXUIApplicationLaunchTracker::saveDefaultsDelayed() {
    // Each call outdates the timers before it: changes at 0 s and 3 s give one write, at 8 s.
    uint64_t generation = ++saveGeneration_;
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kSaveDelaySeconds)),
                                   [generation] {
                                       if (!exists()) return;
                                       auto self = sharedInstance();
                                       if (self->saveGeneration_ == generation) self->saveDefaults();
                                   });
}

void WLXUIApplicationLaunchTracker::saveDefaults() {
    // Outdates any timer still pending, since the list is written now.
    ++saveGeneration_;
    std::vector<plist::Value> list(locations_.begin(), locations_.end());
    (void)defaults().setObject(plist::Value::array(std::move(list)), kWLXUILastLaunchedApplicationsKey);
}

}  // namespace whirlex
