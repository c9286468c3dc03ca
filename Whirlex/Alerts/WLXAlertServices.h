#pragma once

// The alert manager and the alert providers the start-up creates and registers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Transaction.h"

namespace whirlex {

class WLXAlertBackgroundProvider;

class WLXAlertProvider {
public:
    virtual ~WLXAlertProvider() = default;
    virtual std::string providerName() const = 0;
    // URLs a provider opens itself (an alert for the URL).
    virtual bool canOpenURL(const std::string&) { return false; }
    virtual bool openURL(const std::string&) { return false; }
    // A named test of the platform's test runner offered to the provider; true when it took it.
    virtual bool runTest(const std::string& name, const kestros::plist::Value& options) { return false; }
};

// An alert the generic path shows: configured just before it shows, told when it will appear and
// when it has.
class WLXGenericAlertItem {
public:
    virtual ~WLXGenericAlertItem() = default;
    virtual void configureAlert() {}
    virtual void willAppear() {}
    virtual void didAppear() {}
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    // The language the message is written in (empty: the current one).
    const std::string& messageLanguage() const { return messageLanguage_; }

protected:
    std::string title_, message_, messageLanguage_;
};

// Shown while the shell changes the system language, in the new language; the change goes on from
// the completion once the alert is on screen. It has no actions and stays until the shell ends.
class WLXChangingLanguageAlertItem : public WLXGenericAlertItem {
public:
    explicit WLXChangingLanguageAlertItem(std::function<void()> completion) : completion_(std::move(completion)) {}
    void configureAlert() override;
    void willAppear() override;
    void didAppear() override;

private:
    std::function<void()> completion_;
};

inline constexpr const char* kWLXLanguageChangeAlertServiceName = "com.quillon.whirlex.languagechangealert";

inline constexpr const char* kWLXAlertManagerDidClearPendingAlertsNotification = "WLXAlertManagerDidClearPendingAlertsNotification";

// A navigation that takes the alerts down before (or while) it changes the screen: the alert
// manager hands it the transaction of that dismissal.
class WLXAlertDismissalReceiver {
public:
    virtual ~WLXAlertDismissalReceiver() = default;
    virtual void setAlertDismissalTransaction(kestros::scene::TransactionPtr t, bool runsSimultaneouslyWithLaunchAnimation) = 0;
    virtual bool hasChildTransactionOfClass(const std::string& className) const = 0;
};

// The alert manager's update that takes alerts off the screen; it ends once they are gone.
class WLXAlertManagerUpdateTransaction : public kestros::scene::Transaction {
public:
    std::string className() const override { return "WLXAlertManagerUpdateTransaction"; }
    std::vector<std::string> dismissedServices;
};

class WLXAlertManager : public WLXSharedComponent<WLXAlertManager> {
public:
    static constexpr const char* kComponentName = "WLXAlertManager";
    void registerAlertProvider(std::shared_ptr<WLXAlertProvider> provider) { providers_.push_back(std::move(provider)); }
    // Names of the registered providers, in registration order.
    std::vector<std::string> providerNames() const {
        std::vector<std::string> n;
        for (auto& p : providers_) n.push_back(p->providerName());
        return n;
    }
    // Offers a named test to the providers in registration order; true at the first that takes it.
    bool runTest(const std::string& name, const kestros::plist::Value& options) const {
        for (auto& p : providers_)
            if (p && p->runTest(name, options)) return true;
        return false;
    }
    // Takes every alert off the screen.
    void dismissAllAlerts();
    int dismissals() const { return dismissals_; }
    // Takes every alert off the screen in one update; when that changes what shows and a
    // navigation is given, the update goes to it instead of running on its own. True always.
    bool dismissAllAlertsAnimated(bool animated, WLXAlertDismissalReceiver* contextSwitch);
    // True when a provider opens the URL; openURL asks them in order and stops at the first one
    // that both can and does.
    bool canOpenURL(const std::string& url) const {
        for (auto& p : providers_)
            if (p && p->canOpenURL(url)) return true;
        return false;
    }
    bool openURL(const std::string& url) {
        for (auto& p : providers_)
            if (p && p->canOpenURL(url) && p->openURL(url)) return true;
        return false;
    }

    struct ActiveAlert {
        std::shared_ptr<WLXGenericAlertItem> item;
        std::string serviceName;
        bool animated = false;
        // What lay behind the alert when it came up; the alert is drawn over it.
        std::shared_ptr<WLXAlertBackgroundProvider> background;
    };
    // Puts the item in front: it is configured and appears on the next turn of the main queue
    // (there is no alert window to animate yet).
    void activateAlertItem(std::shared_ptr<WLXGenericAlertItem> item, std::string serviceName, bool animated);
    // Oldest first; the last is in front.
    std::vector<ActiveAlert> activeAlerts() const { return active_; }

private:
    friend class WLXSharedComponent<WLXAlertManager>;
    WLXAlertManager() = default;
    std::vector<std::shared_ptr<WLXAlertProvider>> providers_;
    std::vector<ActiveAlert> active_;
    int dismissals_ = 0;
    // Usage metering hears that the alerts go (the demo host first, in the store demo).
    void clearActiveAlerts_();
};

WLX_STARTUP_COMPONENT(WLXAlertSuppressionServer);
WLX_STARTUP_COMPONENT(WLXAlertSoundPolicyManager);
// Alerts of the battery starting or stopping to charge, and of the paired device being
// activated: each starts listening for its changes once the shell's screen is up.
class WLXChargingAlertProvider : public WLXSharedComponent<WLXChargingAlertProvider> {
public:
    static constexpr const char* kComponentName = "WLXChargingAlertProvider";
    void startListeningForBatteryChanges() { listening_ = true; }
    bool isListeningForBatteryChanges() const { return listening_; }
    void setListeningForBatteryChanges(bool listening) { listening_ = listening; }

private:
    friend class WLXSharedComponent<WLXChargingAlertProvider>;
    WLXChargingAlertProvider() = default;
    bool listening_ = false;
};
class WLXVantleActivatedAlertProvider : public WLXSharedComponent<WLXVantleActivatedAlertProvider> {
public:
    static constexpr const char* kComponentName = "WLXVantleActivatedAlertProvider";
    void startListeningForActiveDeviceChanges() { listening_ = true; }
    bool isListeningForActiveDeviceChanges() const { return listening_; }

private:
    friend class WLXSharedComponent<WLXVantleActivatedAlertProvider>;
    WLXVantleActivatedAlertProvider() = default;
    bool listening_ = false;
};
WLX_STARTUP_COMPONENT(WLXEcoModeConfirmationAlertManager);

// Providers that register themselves when created.
struct WLXBatteryAlertProvider { static void sharedInstance(); };
struct WLXShutdownAlertProvider { static void sharedInstance(); };
struct WLXBulletinAlertProvider { static void sharedInstance(); };
struct WLXUserNotificationAlertProvider { static void sharedInstance(); };
// Plays system sounds for the shell and keeps which were played, for the usage statistics.
class WLXAlertPlayerLogger : public WLXSharedComponent<WLXAlertPlayerLogger> {
public:
    static constexpr const char* kComponentName = "WLXAlertPlayerLogger";
    void audioServicesPlaySystemSound(uint32_t soundID);
    std::vector<uint32_t> playedSounds() const;

private:
    friend class WLXSharedComponent<WLXAlertPlayerLogger>;
    WLXAlertPlayerLogger() = default;
    mutable std::mutex m_;
    std::vector<uint32_t> played_;
};

struct WLXGenericAlertProvider {
    static void sharedGenericAlertProvider();
    // No item: nothing.
    static void presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item, const std::string& serviceName, bool animated);
};

// Registered by the start-up.
class WLXSampleAlertProvider : public WLXAlertProvider {
public:
    std::string providerName() const override { return "WLXSampleAlertProvider"; }
};
class WLXGlanceAlertProvider : public WLXAlertProvider {
public:
    static std::shared_ptr<WLXGlanceAlertProvider> sharedGlanceAlertProvider();
    std::string providerName() const override { return "WLXGlanceAlertProvider"; }
};

}  // namespace whirlex
