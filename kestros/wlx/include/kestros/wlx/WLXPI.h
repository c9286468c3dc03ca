#pragma once

// The shell's plug-in interface library: registries through which plug-ins find the providers the
// shell sets at start-up, and the facades they call. A provider set once is found by every later
// caller, from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"

namespace kestros::ui {
class ViewController;
}

namespace kestros::wlx {

// One provider per registry, held strongly (the shell's providers live for the process).
template <class Provider>
class WLXPIProviderRegistry {
public:
    static void setProvider(std::shared_ptr<Provider> provider) {
        std::lock_guard lock(mutex());
        slot() = std::move(provider);
    }
    static std::shared_ptr<Provider> provider() {
        std::lock_guard lock(mutex());
        return slot();
    }
    static void resetForTests() { setProvider(nullptr); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::shared_ptr<Provider>& slot() {
        static std::shared_ptr<Provider> p;
        return p;
    }
};

// What the shell's application object answers plug-ins about the display.
class WLXPIBacklightProvider {
public:
    virtual ~WLXPIBacklightProvider() = default;
    virtual bool backlightIsOn() const = 0;
    // On now, or held on by an assertion so that it is about to be.
    virtual bool backlightWillScreenBeOn() const { return backlightIsOn(); }
    // The display shows nothing (backlight factor 0).
    virtual bool backlightIsScreenBlanked() const { return !backlightIsOn(); }
    virtual void turnBacklightOnForReason(uint32_t reason) = 0;
};
// The display as plug-ins ask about it: the provider's answers, off without a provider.
class WLXPIBacklight : public WLXPIProviderRegistry<WLXPIBacklightProvider> {
public:
    static bool screenOn() {
        auto p = provider();
        return p && p->backlightIsOn();
    }
    static bool willBeOn() {
        auto p = provider();
        return p && p->backlightWillScreenBeOn();
    }
};

class WLXPIDockProvider {
public:
    virtual ~WLXPIDockProvider() = default;
    virtual bool allowNightstandOffAC() const = 0;
    // On its dock (nightstand); a provider that cannot tell answers no.
    virtual bool isDocked() const { return false; }
    // The small status view a clock face shows while docked (none from a provider without one).
    virtual std::shared_ptr<ui::ViewController> createDockStatusViewController() { return nullptr; }
};
// Nightstand: the provider's answer, not docked without a provider. The provider posts the two
// notices below (no object) on the weak centre at every change.
class WLXPIDock : public WLXPIProviderRegistry<WLXPIDockProvider> {
public:
    static bool isDocked() {
        auto p = provider();
        return p && p->isDocked();
    }
};
inline constexpr const char* WLXPIDockDidDockNotification = "WLXPIDockDidDockNotification";
inline constexpr const char* WLXPIDockDidUndockNotification = "WLXPIDockDidUndockNotification";

class WLXPISoftWakeSchedulerProtocol {
public:
    virtual ~WLXPISoftWakeSchedulerProtocol() = default;
    // Plans a gradual wake of the display that ends at the alarm (wall-clock seconds since 1970).
    virtual void scheduleSoftWake(double alarmTime) = 0;
    // Stops any planned or running soft wake.
    virtual void cancelSoftWake() = 0;
};
using WLXPISoftWakeScheduler = WLXPIProviderRegistry<WLXPISoftWakeSchedulerProtocol>;

// The hardware-button handler interface. Both forms are optional: a handler that needs the press
// times overrides the four-argument form, one that does not may override only the two-argument
// form, which the four-argument one falls back to. Callers offer a press with its times.
class WLXPIButtonHandlerProtocol {
public:
    virtual ~WLXPIButtonHandlerProtocol() = default;
    // True when handled.
    virtual bool handleButton(uint32_t /*buttons*/, int /*eventType*/) { return false; }
    // firstDownTime and lastUpTime are absolute-clock readings.
    virtual bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) {
        return handleButton(buttons, eventType);
    }
};

class WLXPIRestrictedApplicationsObserver {
public:
    virtual ~WLXPIRestrictedApplicationsObserver() = default;
    virtual void restrictedApplicationsDidChange(const std::set<std::string>& restricted) = 0;
    // The same change as what became restricted and what no longer is.
    virtual void restrictedApplicationsDidChangeRestrictedUnrestricted(const std::set<std::string>& newlyRestricted,
                                                                       const std::set<std::string>& newlyUnrestricted) {}
};

// Which installed applications the device's restrictions hide; told of every change of the
// installed set.
class WLXPIRestrictedApplications {
public:
    static WLXPIRestrictedApplications& sharedInstance();

    // The restrictions manager's answer for one bundle identifier.
    void setRestrictionTest(std::function<bool(const std::string&)> isRestricted);
    void installedApplicationsDidChange(const std::set<std::string>& installed);
    bool isRestricted(const std::string& bundleIdentifier) const;
    std::set<std::string> restrictedApplications() const;

    void addObserver(std::weak_ptr<WLXPIRestrictedApplicationsObserver> observer);
    // The camera application, which the camera restriction covers (told by the launcher).
    void setCameraBundleIdentifier(std::string bundleIdentifier);
    std::string cameraBundleIdentifier() const;

private:
    mutable std::mutex m_;
    std::string camera_;
    std::function<bool(const std::string&)> test_;
    std::set<std::string> restricted_;
    std::vector<std::weak_ptr<WLXPIRestrictedApplicationsObserver>> observers_;
};

// Interface kinds of usage metering, and the backlight notifications it follows.
inline constexpr const char* WLXUIUsageMeteringClock = "Clock";
inline constexpr const char* WLXUIUsageMeteringLauncher = "Launcher";
inline constexpr const char* WLXUIUsageMeteringNotificationCenter = "NotificationCenter";
inline constexpr const char* WLXUIUsageMeteringGlance = "Glance";
inline constexpr const char* WLXUIUsageMeteringAlert = "Alert";
inline constexpr const char* WLXUIUsageMeteringApp = "App";
inline constexpr const char* WLXUIUsageMeteringScreenOff = "ScreenOff";
inline constexpr const char* WLXPIBacklightDidTurnOn = "WLXPIBacklightDidTurnOn";
inline constexpr const char* WLXPIBacklightDidTurnOff = "WLXPIBacklightDidTurnOff";
// Posted before the did-notices, by the root view controller, without object.
inline constexpr const char* WLXPIBacklightWillTurnOn = "WLXPIBacklightWillTurnOn";
inline constexpr const char* WLXPIBacklightWillTurnOff = "WLXPIBacklightWillTurnOff";

// Usage metering as plug-ins see it; the shell's metering manager sets itself as the manager.
class WLXPIUsageMeteringManager {
public:
    virtual ~WLXPIUsageMeteringManager() = default;
    virtual void pushUILayer(const std::string& mode, const std::string& pluginName, int level) = 0;
    virtual void popUILayer(int level) = 0;
    virtual void logGlanceName(const std::string& name) = 0;
    virtual void logAppActivation(const std::string& bundleIdentifier, const std::string& reason) = 0;
};

class WLXPIUsageMetering {
public:
    static void setManager(std::weak_ptr<WLXPIUsageMeteringManager> manager);
    static std::shared_ptr<WLXPIUsageMeteringManager> manager();
    // Each call does nothing while no manager is set.
    static void pushUILayer(const std::string& mode, const std::string& pluginName, int level);
    static void popUILayer(int level);
    static void logGlanceName(const std::string& name);
    static void logAppActivation(const std::string& bundleIdentifier, const std::string& reason);
};

// A notification centre that keeps its observers weakly: an observer that has gone is dropped.
// It listens on the process's default centre too, so posts there reach its observers.
class WLXPIWeakNotificationCenter {
public:
    static WLXPIWeakNotificationCenter& defaultCenter();

    template <class T>
    notify::ObserverToken addObserver(std::weak_ptr<T> observer, std::string name,
                                      std::function<void(T&, const notify::Notification&)> callback) {
        return notify::NotificationCenter::defaultCenter().addWeakObserver<T>(std::move(observer), std::move(name),
                                                                             nullptr, std::move(callback));
    }
    // A block observer, delivered on queue (at once when none); kept until removed.
    notify::ObserverToken addObserverForName(std::string name, const void* object, dispatch::QueuePtr queue,
                                             notify::NotificationCenter::Callback block) {
        return notify::NotificationCenter::defaultCenter().addObserver(std::move(name), object, std::move(queue),
                                                                      std::move(block));
    }
    void removeObserver(notify::ObserverToken token);
    // The observer's observations of name (empty: every name) and object (null: every object).
    void removeObserver(const void* observer, std::string_view name, const void* object) {
        notify::NotificationCenter::defaultCenter().removeObservers(observer, name, object);
    }
    void post(std::string name, const void* object = nullptr, notify::UserInfo userInfo = {});
};

// The client library's device orientation: whether the wearer has the user interface turned
// upside down (the crown on the other side). The shell's orientation service sets it; captures
// of the screen read it.
class WLXSDeviceOrientation {
public:
    static WLXSDeviceOrientation& sharedDeviceOrientation();
    bool isInverted() const { return inverted_.load(); }
    // A change is told in-process as "WLXSDeviceOrientationInvertedDidChangeNotification".
    void setInverted(bool inverted);

private:
    std::atomic<bool> inverted_{false};
};

}  // namespace kestros::wlx
