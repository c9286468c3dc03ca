#pragma once

// Enrolment of secondary devices for cellular calling through the primary device. On the primary
// it allows the default paired device once the service is enabled and withdraws devices that left
// the account; on a secondary it reminds the user that the service exists, shows the emergency
// address notice once it is on, and turns it on after the approval code exchange, whose dialogs it
// shows as that exchange's delegate. The daemon creates none; whoever does runs it on the main
// queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXLogging.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

inline constexpr const char* kRWDDrumvelSupportedDialogIdentifier =
    "com.quillon.dialwick.ringwardd.drumvelpushhandler.secondarydevicedrumvelsupported";
inline constexpr const char* kRWDDrumvelEnabledDialogIdentifier =
    "com.quillon.dialwick.ringwardd.drumvelpushhandler.secondarydevicedrumvelenabled";
inline constexpr const char* kRWDPrimaryDeviceNotificationIdentifier = "PrimaryDeviceNotification";
inline constexpr const char* kRWDSecondaryDeviceNotificationIdentifier = "SecondaryDeviceNotification";
inline constexpr const char* kRWDDrumvelWasPreviouslySupportedKey = "DrumvelWasPreviouslySupported";
inline constexpr const char* kRWDDrumvelWasPreviouslyEnabledKey = "DrumvelWasPreviouslyEnabled";
inline constexpr const char* kRWDPreviousDefaultPairedDeviceUniqueIDKey = "PreviousDefaultPairedDeviceUniqueID";
inline constexpr const char* kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey =
    "drumvelCallingAllowedOnDefaultPairedDevice";
inline constexpr const char* DWXCallCapabilitiesDrumvelPinAlertCompletedNotification =
    "DWXCallCapabilitiesDrumvelPinAlertCompletedNotification";

// One dialog of the platform's user-notification dialog service.
struct RWDDrumvelDialog {
    std::string identifier;
    std::string title;
    std::string message;
    std::string defaultButton;
    std::string alternateButton;
    bool hasTextField = false;
    int keyboardType = 0;
    int alertLevel = 0;
    bool noTimeout = false;
    // Every dialog of the handler is shown outside the notification centre on behalf of the
    // telephony-utilities library.
    bool showOutsideNotificationCenter = true;
    std::string representedApplication = DWXBundleIdentifierDialwickFramework;
};

// What the handler uses of the platform: the call capabilities client, the preference store,
// the paired-device synced domain, the dialog service, localized texts and the telephony
// capability map. Kept as one interface so that the owner (and tests) supply it.
class RWDDrumvelPushHandlerPlatform {
public:
    virtual ~RWDDrumvelPushHandlerPlatform() = default;
    // Call capabilities.
    virtual bool supportsHostingTelephonyCalls() = 0;
    virtual bool supportsDrumvelCalling() = 0;
    virtual bool isDrumvelCallingEnabled() = 0;
    virtual bool areFNKCapabilitiesValid() = 0;
    virtual bool isDrumvelCallingAllowedOnDefaultPairedSecondaryDevice() = 0;
    virtual bool hasDeviceSlotsAvailableForDrumvel() = 0;
    virtual void setDrumvelCallingAllowedOnSecondaryDevice(bool allowed, const std::string& deviceID) = 0;
    virtual void setRelayCallingEnabledForDevice(bool enabled, const std::string& deviceID) = 0;
    virtual void setRelayCallingEnabled(bool enabled) = 0;
    virtual void setDrumvelCallingEnabled(bool enabled) = 0;
    virtual void requestPinFromPrimaryDevice() = 0;
    virtual void updateOutgoingCallerID(const std::string& callerID) = 0;
    // Whether both devices' accounts allow secondary-device calling, and the unique ID of the
    // primary device the capabilities server would enrol with. Until a platform says otherwise the
    // accounts do not match and there is no primary.
    virtual bool accountsSupportSecondaryCalling() { return false; }
    virtual std::optional<std::string> primaryDrumvelDeviceUniqueID() { return std::nullopt; }
    // Preferences of the framework domain (values may be of any type as stored).
    virtual std::optional<kestros::plist::Value> preference(const std::string& key) = 0;
    virtual void setPreference(const std::string& key, const kestros::plist::Value& v) = 0;
    virtual void synchronizePreferences() = 0;
    // The synced domain of the daemon: value with its existence; synchronize answers an error.
    virtual std::optional<bool> syncedBool(const std::string& key) = 0;
    virtual void setSyncedBool(const std::string& key, bool v) = 0;
    virtual std::optional<std::string> synchronizeSynced() = 0;
    // Dialogs; the response gets the button (0 default, 1 alternate, other: dismissed) and the
    // text field's value.
    virtual bool isDialogDisplayed(const std::string& identifier) = 0;
    virtual void showDialog(const RWDDrumvelDialog& d,
                            std::function<void(int button, std::optional<std::string> field)> response) = 0;
    virtual void removeDialog(const std::string& identifier) = 0;
    virtual std::string localized(const std::string& key) { return key; }
    virtual std::string keyForNetwork(const std::string& key) { return key; }
    virtual std::string keyForNetworkAndProduct(const std::string& key) { return key; }
    // This device's identity-services device id and the primary -> allowed secondaries map.
    virtual std::string currentLKSDeviceID() = 0;
    virtual std::map<std::string, std::set<std::string>> primaryDeviceIDToAllowedSecondaryDeviceIDs() = 0;
    virtual void openSensitiveURL(const std::string& url) = 0;
    virtual void postPinAlertCompleted() = 0;
};

class RWDDrumvelPushHandler : public RWDPinExchangeDelegate,
                              public kestros::lks::ServiceDelegate,
                              public std::enable_shared_from_this<RWDDrumvelPushHandler> {
public:
    // service: the approval-code service ("com.quillon.private.alvorn.phone.auth").
    static std::shared_ptr<RWDDrumvelPushHandler> create(kestros::lks::ServicePtr service,
                                                         std::shared_ptr<RWDDrumvelPushHandlerPlatform> platform);
    ~RWDDrumvelPushHandler() override;

    bool drumvelCallingAllowedOnDefaultPairedDeviceDefault();
    void setDrumvelCallingAllowedOnDefaultPairedDeviceDefault(bool allowed);
    void drumvelCallingChanged();
    RWDOptionalDevice defaultPairedDevice() const;
    void showReminderNotificationOnSecondaryDevice();
    void showEmergencyAddressDisclaimerOnSecondaryDevice();
    void updateUINotification();
    void launchVisoral() {}

    // RWDPinExchangeDelegate
    kestros::lks::ServicePtr lksService() override { return service_; }
    std::string fnkServiceType() const { return kFNKCapabilityPhoneServices; }
    std::string serviceDescription() override;
    void displayPinMessageForDevice(const RWDLKSDevice& d, std::function<void(bool, std::string)> completion) override;
    void enrollDevice(const RWDLKSDevice& d) override;
    void unenrollDevice(const RWDLKSDevice& d) override;
    void displayServiceConfirmationWithCompletionHandler(std::function<void(bool)> completion) override;
    void displayPinRequestFailure() override;
    void displayIncomingPinCode(int64_t code, const std::string& fromID, std::function<void(bool)> completion) override;
    void pinCodeEnteredSuccessfully(bool success, bool cancelled, const RWDOptionalDevice& primary) override;
    void activateServiceWithPrimaryDevice(const RWDOptionalDevice& primary);
    void resetOneTimeMessage() override {}
    void displayErrorNotification(const std::string& identifier, const std::string& title,
                                  const std::string& message) override;
    std::string localizedErrorMessage(const std::string& key, bool forNetwork) override {
        return forNetwork ? network(key) : platform_->localized(key);
    }
    bool accountsSupportSecondaryCalling() override { return platform_->accountsSupportSecondaryCalling(); }
    bool hasDeviceSlotsAvailable() override { return platform_->hasDeviceSlotsAvailableForDrumvel(); }
    RWDOptionalDevice primaryDevice() override;

    // kestros::lks::ServiceDelegate
    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) override;

private:
    RWDDrumvelPushHandler(kestros::lks::ServicePtr s, std::shared_ptr<RWDDrumvelPushHandlerPlatform> p)
        : service_(std::move(s)), platform_(std::move(p)) {}
    void start();
    void _drumvelIsNowSupported();
    void _drumvelIsNowEnabled();
    void _defaultPairedDeviceChanged();
    void _updateDrumvelIsNowSupportedDefault();
    void _updateDrumvelIsNowEnabledDefault();
    void _updateDefaultPairedDeviceUniqueIDDefault();
    void _checkIfDevicesShouldBeEnrolled();
    void _checkIfDevicesShouldBeUnenrolled();
    void _unenrollDeviceWithUniqueID(const std::string& id);
    bool showDialog(const RWDDrumvelDialog& d, std::function<void(int, std::optional<std::string>)> response);
    std::string network(const std::string& key) { return platform_->localized(platform_->keyForNetwork(key)); }
    std::string networkAndProduct(const std::string& key) {
        return platform_->localized(platform_->keyForNetworkAndProduct(key));
    }

    kestros::lks::ServicePtr service_;
    std::shared_ptr<RWDDrumvelPushHandlerPlatform> platform_;
};
