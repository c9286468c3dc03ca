/*
 * Holds several process-wide services: the set of restricted applications with its observers, the
 * forwarding of usage metering calls to a registered manager, a front to the default notification
 * center, and the inverted orientation flag. The restricted set is computed when the installed
 * applications are reported, and queries answer from that stored result. Observers and the
 * metering manager are held weakly, so their owners decide how long they live. A single registered
 * reset puts the shared state back to its defaults.
 */
#include "kestros/wlx/WLXPI.h"

#include <algorithm>
#include <iterator>

#include "kestros/base/Singleton.h"

namespace kestros::wlx {
namespace {

std::mutex gMeteringMutex;
std::weak_ptr<WLXPIUsageMeteringManager> gMetering;

// Called from several entry points, as any of them may be the first used. The reset must not run
// during registration: it comes back here through setManager and sharedInstance, which would wait
// on the same once_flag.
void registerResets() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            WLXPIBacklight::resetForTests();
            WLXPIDock::resetForTests();
            WLXPISoftWakeScheduler::resetForTests();
            WLXPIUsageMetering::setManager({});
            WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
            auto& r = WLXPIRestrictedApplications::sharedInstance();
            r.setRestrictionTest(nullptr);
            // Takes the normal update path, so observers still registered are told that the
            // formerly restricted applications are free again.
            r.installedApplicationsDidChange({});
            r.setCameraBundleIdentifier({});
        });
    });
}

}  // namespace

WLXPIRestrictedApplications& WLXPIRestrictedApplications::sharedInstance() {
    static WLXPIRestrictedApplications* shared = new WLXPIRestrictedApplications;
    registerResets();
    return *shared;
}

// Only stores the test. The restricted set follows at the next installedApplicationsDidChange.
void WLXPIRestrictedApplications::setRestrictionTest(std::function<bool(const std::string&)> isRestricted) {
    std::lock_guard lock(m_);
    test_ = std::move(isRestricted);
}

// Works in three steps: copy the test under the lock, run it without the lock, then compare and
// store under the lock again. Without a test nothing is restricted.
void WLXPIRestrictedApplications::installedApplicationsDidChange(const std::set<std::string>& installed) {
    std::set<std::string> restricted, newlyRestricted, newlyUnrestricted;
    std::vector<std::shared_ptr<WLXPIRestrictedApplicationsObserver>> observers;
    std::function<bool(const std::string&)> test;
    {
        std::lock_guard lock(m_);
        // A copy, so that setRestrictionTest can replace the stored function while this one is
        // being called.
        test = test_;
    }
    // The test asks its owner (the applications manager, under its own lock): never under ours.
    if (test)
        for (auto& id : installed)
            if (test(id)) restricted.insert(id);
    {
        std::lock_guard lock(m_);
        // An unchanged set ends here, and no observer is called.
        if (restricted == restricted_) return;
        // If the stored set is {A, B} and the new one {B, C}, this gives {C} and the next call
        // gives {A}. Both rely on the sorted order of std::set.
        std::set_difference(restricted.begin(), restricted.end(), restricted_.begin(), restricted_.end(),
                            std::inserter(newlyRestricted, newlyRestricted.end()));
        std::set_difference(restricted_.begin(), restricted_.end(), restricted.begin(), restricted.end(),
                            std::inserter(newlyUnrestricted, newlyUnrestricted.end()));
        restricted_ = restricted;
        // Expired observers are dropped here and not when they die, so they stay in the list until
        // the set next changes.
        std::erase_if(observers_, [](auto& w) { return w.expired(); });
        for (auto& w : observers_)
            if (auto o = w.lock()) observers.push_back(std::move(o));
    }
    // The strong references keep the observers alive during the calls. The lock is free by now, so
    // an observer may query the set or add another observer from its callback.
    for (auto& o : observers) {
        o->restrictedApplicationsDidChange(restricted);
        o->restrictedApplicationsDidChangeRestrictedUnrestricted(newlyRestricted, newlyUnrestricted);
    }
}

bool WLXPIRestrictedApplications::isRestricted(const std::string& bundleIdentifier) const {
    std::lock_guard lock(m_);
    return restricted_.contains(bundleIdentifier);
}

void WLXPIRestrictedApplications::setCameraBundleIdentifier(std::string bundleIdentifier) {
    std::lock_guard lock(m_);
    camera_ = std::move(bundleIdentifier);
}

std::string WLXPIRestrictedApplications::cameraBundleIdentifier() const {
    std::lock_guard lock(m_);
    return camera_;
}

std::set<std::string> WLXPIRestrictedApplications::restrictedApplications() const {
    std::lock_guard lock(m_);
    return restricted_;
}

void WLXPIRestrictedApplications::addObserver(std::weak_ptr<WLXPIRestrictedApplicationsObserver> observer) {
    std::lock_guard lock(m_);
    observers_.push_back(std::move(observer));
}

void WLXPIUsageMetering::setManager(std::weak_ptr<WLXPIUsageMeteringManager> manager) {
    registerResets();
    std::lock_guard lock(gMeteringMutex);
    gMetering = std::move(manager);
}

// Returns null when no manager is set or it has been destroyed, and the forwarding methods then
// drop the call. The strong reference lets them call the manager without holding the mutex.
std::shared_ptr<WLXPIUsageMeteringManager> WLXPIUsageMetering::manager() {
    std::lock_guard lock(gMeteringMutex);
    return gMetering.lock();
}

void WLXPIUsageMetering::pushUILayer(const std::string& mode, const std::string& pluginName, int level) {
    if (auto m = manager()) m->pushUILayer(mode, pluginName, level);
}
void WLXPIUsageMetering::popUILayer(int level) {
    if (auto m = manager()) m->popUILayer(level);
}
void WLXPIUsageMetering::logGlanceName(const std::string& name) {
    if (auto m = manager()) m->logGlanceName(name);
}
void WLXPIUsageMetering::logAppActivation(const std::string& bundleIdentifier, const std::string& reason) {
    if (auto m = manager()) m->logAppActivation(bundleIdentifier, reason);
}

WLXPIWeakNotificationCenter& WLXPIWeakNotificationCenter::defaultCenter() {
    static WLXPIWeakNotificationCenter* shared = new WLXPIWeakNotificationCenter;
    return *shared;
}

void WLXPIWeakNotificationCenter::removeObserver(notify::ObserverToken token) {
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

void WLXPIWeakNotificationCenter::post(std::string name, const void* object, notify::UserInfo userInfo) {
    notify::NotificationCenter::defaultCenter().post(std::move(name), object, std::move(userInfo));
}

void WLXSDeviceOrientation::setInverted(bool inverted) {
    // The exchange sets the flag and yields the old value in one step, so setting true twice posts
    // one notification.
    if (inverted_.exchange(inverted) != inverted)
        notify::NotificationCenter::defaultCenter().post("WLXSDeviceOrientationInvertedDidChangeNotification");
}

WLXSDeviceOrientation& WLXSDeviceOrientation::sharedDeviceOrientation() {
    static auto* o = new WLXSDeviceOrientation;
    registerResets();
    return *o;
}

}  // namespace kestros::wlx
