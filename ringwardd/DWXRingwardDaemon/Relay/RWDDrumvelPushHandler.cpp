#include "ringwardd/DWXRingwardDaemon/Relay/RWDDrumvelPushHandler.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmarkManager.h"

namespace {
constexpr const char* kCategory = "DrumvelPushHandler";
// The internet-calling settings page.
constexpr const char* kInternetCallingSettingsURL = "prefs:root=Phone&path=WIFI_CALLING";
}  // namespace

std::shared_ptr<RWDDrumvelPushHandler> RWDDrumvelPushHandler::create(
    kestros::lks::ServicePtr service, std::shared_ptr<RWDDrumvelPushHandlerPlatform> platform) {
    auto h = std::shared_ptr<RWDDrumvelPushHandler>(new RWDDrumvelPushHandler(std::move(service), std::move(platform)));
    h->start();
    return h;
}

void RWDDrumvelPushHandler::start() {
    if (service_) service_->addDelegate(weak_from_this(), kestros::dispatch::Queue::main());
    kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<RWDDrumvelPushHandler>(
        weak_from_this(), kRWDDrumvelCallingChangedNotification, nullptr,
        [](RWDDrumvelPushHandler& self, const kestros::notify::Notification&) { self.drumvelCallingChanged(); },
        kestros::dispatch::Queue::main());
    _updateDrumvelIsNowSupportedDefault();
    _updateDrumvelIsNowEnabledDefault();
    _updateDefaultPairedDeviceUniqueIDDefault();
    _checkIfDevicesShouldBeUnenrolled();
}

RWDDrumvelPushHandler::~RWDDrumvelPushHandler() {
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
    if (service_) service_->removeDelegate(this);
}

void RWDDrumvelPushHandler::drumvelCallingChanged() {
    _updateDrumvelIsNowSupportedDefault();
    _updateDrumvelIsNowEnabledDefault();
}

void RWDDrumvelPushHandler::serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) {
    _updateDefaultPairedDeviceUniqueIDDefault();
    _checkIfDevicesShouldBeUnenrolled();
}

namespace {
bool storedBool(RWDDrumvelPushHandlerPlatform& p, const char* key) {
    auto v = p.preference(key);
    return v && v->boolValue();
}
}  // namespace

void RWDDrumvelPushHandler::_updateDrumvelIsNowSupportedDefault() {
    if (!platform_->areFNKCapabilitiesValid()) return;
    bool previous = storedBool(*platform_, kRWDDrumvelWasPreviouslySupportedKey);
    bool now = platform_->supportsDrumvelCalling();
    RWDLog(kCategory, 2, "Drumvel support default was {} and current value is now {}", int(previous), int(now));
    if (previous == now) return;
    platform_->setPreference(kRWDDrumvelWasPreviouslySupportedKey, now);
    platform_->synchronizePreferences();
    if (now) _drumvelIsNowSupported();
}

void RWDDrumvelPushHandler::_updateDrumvelIsNowEnabledDefault() {
    if (!platform_->areFNKCapabilitiesValid()) return;
    bool previous = storedBool(*platform_, kRWDDrumvelWasPreviouslyEnabledKey);
    bool now = platform_->isDrumvelCallingEnabled();
    RWDLog(kCategory, 2, "Drumvel enabled default was {} and current value is now {}", int(previous), int(now));
    if (previous == now) return;
    platform_->setPreference(kRWDDrumvelWasPreviouslyEnabledKey, now);
    platform_->synchronizePreferences();
    if (now) _drumvelIsNowEnabled();
}

void RWDDrumvelPushHandler::_drumvelIsNowSupported() {
    if (platform_->supportsHostingTelephonyCalls()) return;
    if (!platform_->isDrumvelCallingEnabled()) {
        RWDLog(kCategory, 2, "Posting Drumvel available notification on secondary device.");
        showReminderNotificationOnSecondaryDevice();
    } else {
        RWDLog(kCategory, 2,
               "Not posting Drumvel available notification on secondary device because Drumvel is also enabled already.");
    }
}

void RWDDrumvelPushHandler::_drumvelIsNowEnabled() {
    if (platform_->supportsHostingTelephonyCalls()) {
        RWDLog(kCategory, 2, "Check if devices should be enrolled now that Drumvel is enabled.");
        _checkIfDevicesShouldBeEnrolled();
    } else {
        RWDLog(kCategory, 2, "Displaying Drumvel enabled disclaimer on secondary device.");
        showEmergencyAddressDisclaimerOnSecondaryDevice();
    }
}

void RWDDrumvelPushHandler::_updateDefaultPairedDeviceUniqueIDDefault() {
    auto stored = platform_->preference(kRWDPreviousDefaultPairedDeviceUniqueIDKey);
    auto device = defaultPairedDevice();
    std::optional<std::string> current;
    if (device) current = device->uniqueIDOverride();
    RWDLog(kCategory, 2, "Default paired device unique ID was {} and is now {}",
           stored ? stored->description() : "(null)", current.value_or("(null)"));
    if (stored && !stored->isString()) return;
    std::optional<std::string> previous;
    if (stored) previous = stored->stringValue();
    if (previous == current) return;
    platform_->setPreference(kRWDPreviousDefaultPairedDeviceUniqueIDKey,
                             current ? kestros::plist::Value(*current) : kestros::plist::Value());
    platform_->synchronizePreferences();
    _defaultPairedDeviceChanged();
}

void RWDDrumvelPushHandler::_defaultPairedDeviceChanged() {
    RWDLog(kCategory, 2, "Check if devices should be enrolled now that the default paired device changed.");
    _checkIfDevicesShouldBeEnrolled();
}

RWDOptionalDevice RWDDrumvelPushHandler::defaultPairedDevice() const {
    if (!service_) return std::nullopt;
    for (const auto& d : service_->devices())
        if (d.isDefaultPairedDevice()) return d;
    return std::nullopt;
}

void RWDDrumvelPushHandler::_checkIfDevicesShouldBeEnrolled() {
    bool hosting = platform_->supportsHostingTelephonyCalls();
    bool alreadyAllowed = platform_->isDrumvelCallingAllowedOnDefaultPairedSecondaryDevice();
    bool enabled = platform_->isDrumvelCallingEnabled();
    bool slots = platform_->hasDeviceSlotsAvailableForDrumvel();
    auto device = defaultPairedDevice();
    bool allowedDefault = drumvelCallingAllowedOnDefaultPairedDeviceDefault();
    if (hosting && !alreadyAllowed && enabled && slots && device && allowedDefault) {
        RWDLog(kCategory, 2,
               "Setting Drumvel calling allowed on default paired secondary device because Drumvel is enabled and we "
               "have a default paired device that isn't allowed for Drumvel");
        platform_->setDrumvelCallingAllowedOnSecondaryDevice(true, device->uniqueIDOverride());
    } else {
        RWDLog(kCategory, 2,
               "Not setting Drumvel calling allowed on default paired secondary device because "
               "supportsHostingTelephonyCalls=NO ({}) or isDrumvelCallingAllowedOnDefaultPairedSecondaryDevice=YES ({}) "
               "or isDrumvelCallingEnabled=NO ({}) or hasDeviceSlotsAvailableForDrumvel=NO ({}) or "
               "defaultPairedDevice=nil ({}) or drumvelCallingAllowedOnDefaultPairedDeviceDefault=NO ({})",
               int(!hosting), int(alreadyAllowed), int(!enabled), int(!slots), int(!device), int(!allowedDefault));
    }
}

void RWDDrumvelPushHandler::_checkIfDevicesShouldBeUnenrolled() {
    if (!platform_->supportsHostingTelephonyCalls()) return;
    RWDLog(kCategory, 2, "Checking to see if any devices have been removed from this Nimbrel account.");
    auto map = platform_->primaryDeviceIDToAllowedSecondaryDeviceIDs();
    auto it = map.find(platform_->currentLKSDeviceID());
    if (it == map.end()) return;
    auto left = it->second;
    if (service_)
        for (const auto& d : service_->devices()) left.erase(d.uniqueIDOverride());
    if (left.empty()) return;
    std::string ids;
    for (const auto& id : left) ids += (ids.empty() ? "" : ", ") + id;
    RWDLog(kCategory, 2,
           "The devices with the following IDs will be unpaired from Drumvel because they have been removed from the "
           "LKSService ({}).",
           ids);
    for (const auto& id : left) _unenrollDeviceWithUniqueID(id);
}

void RWDDrumvelPushHandler::_unenrollDeviceWithUniqueID(const std::string& id) {
    platform_->setDrumvelCallingAllowedOnSecondaryDevice(false, id);
}

bool RWDDrumvelPushHandler::drumvelCallingAllowedOnDefaultPairedDeviceDefault() {
    auto v = platform_->syncedBool(kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey);
    RWDLog(kCategory, 2, "drumvelCallingAllowedOnDefaultPairedDeviceDefault keyExists: {} isAllowed: {}",
           int(v.has_value()), int(v.value_or(false)));
    return !v || *v;
}

void RWDDrumvelPushHandler::setDrumvelCallingAllowedOnDefaultPairedDeviceDefault(bool allowed) {
    RWDLog(kCategory, 2, "Setting {} default to {}", kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey, int(allowed));
    platform_->setSyncedBool(kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey, allowed);
    if (auto error = platform_->synchronizeSynced()) RWDLog(kCategory, 4, "Error synchronizing PQS defaults: {}", *error);
}

bool RWDDrumvelPushHandler::showDialog(const RWDDrumvelDialog& d,
                                       std::function<void(int, std::optional<std::string>)> response) {
    if (platform_->isDialogDisplayed(d.identifier)) {
        RWDLog(kCategory, 3, "Not adding user notification because we are already displaying one");
        return false;
    }
    RWDDrumvelDialog shown = d;
    shown.showOutsideNotificationCenter = true;
    shown.representedApplication = DWXBundleIdentifierDialwickFramework;
    platform_->showDialog(shown, std::move(response));
    return true;
}

void RWDDrumvelPushHandler::showReminderNotificationOnSecondaryDevice() {
    RWDLog(kCategory, 2, "Show a reminder to the user that drumvel is now available.");
    RWDDrumvelDialog d;
    d.identifier = kRWDDrumvelSupportedDialogIdentifier;
    d.title = networkAndProduct("DRUMVEL_ON_YOUR");
    d.message = networkAndProduct("MAKE_RECEIVE_DRUMVEL_ON");
    d.defaultButton = platform_->localized("TURN_ON");
    d.alternateButton = platform_->localized("NOT_NOW");
    std::weak_ptr<RWDDrumvelPushHandler> weak = weak_from_this();
    showDialog(d, [weak](int button, std::optional<std::string>) {
        auto self = weak.lock();
        if (!self || button != 0) return;
        RWDLog(kCategory, 2, "User requested to Turn On Drumvel calling");
        self->platform_->requestPinFromPrimaryDevice();
    });
}

void RWDDrumvelPushHandler::showEmergencyAddressDisclaimerOnSecondaryDevice() {
    RWDLog(kCategory, 2, "Show a disclaimer to the user about their emergency address info now that drumvel is enabled.");
    platform_->removeDialog(kRWDDrumvelSupportedDialogIdentifier);
    RWDDrumvelDialog d;
    d.identifier = kRWDDrumvelEnabledDialogIdentifier;
    d.title = platform_->localized("DRUMVEL_EMERGENCY_ADDRESS_INFO_TITLE");
    d.message = platform_->localized("DRUMVEL_EMERGENCY_ADDRESS_INFO_MESSAGE");
    d.defaultButton = platform_->localized("OK");
    d.alternateButton = platform_->localized("PREFERENCES_BUTTON_TITLE");
    std::weak_ptr<RWDDrumvelPushHandler> weak = weak_from_this();
    showDialog(d, [weak](int button, std::optional<std::string>) {
        auto self = weak.lock();
        if (!self || button != 1) return;
        RWDLog(kCategory, 2, "Emergency Address disclaimer: Preferences button pressed, open URL ({}).",
               kInternetCallingSettingsURL);
        self->platform_->openSensitiveURL(kInternetCallingSettingsURL);
    });
}

std::string RWDDrumvelPushHandler::serviceDescription() { return network("DRUMVEL_SERVICE_NAME"); }

void RWDDrumvelPushHandler::displayPinMessageForDevice(const RWDLKSDevice& device,
                                                       std::function<void(bool, std::string)> completion) {
    RWDDrumvelDialog d;
    d.identifier = kRWDPrimaryDeviceNotificationIdentifier;
    d.noTimeout = true;
    d.alertLevel = 3;
    d.title = network("DRUMVEL_CALLING");
    auto key = platform_->keyForNetwork("ENTER_CODE_FOR_%@") + "_" + RWDDeviceNormalizedDeviceType(device);
    d.message = platform_->localized(key);
    if (auto at = d.message.find("%@"); at != std::string::npos) d.message.replace(at, 2, device.name());
    d.hasTextField = true;
    d.keyboardType = 5;
    d.defaultButton = platform_->localized("ALLOW");
    d.alternateButton = platform_->localized("CANCEL");
    showDialog(d, [completion = std::move(completion)](int button, std::optional<std::string> field) {
        // The typed code is a secret: only the button reaches the log.
        RWDLog(kCategory, 2, "User Notificaion has been completed with information {{button: {}}}", button);
        if (completion) completion(button == 0, field.value_or(""));
    });
}

RWDOptionalDevice RWDDrumvelPushHandler::primaryDevice() {
    auto id = platform_->primaryDrumvelDeviceUniqueID();
    if (!id || !service_) return std::nullopt;
    for (const auto& d : service_->devices())
        if (d.uniqueIDOverride() == *id) return d;
    return std::nullopt;
}

void RWDDrumvelPushHandler::enrollDevice(const RWDLKSDevice& d) {
    platform_->setRelayCallingEnabledForDevice(true, d.uniqueIDOverride());
    platform_->setDrumvelCallingAllowedOnSecondaryDevice(true, d.uniqueIDOverride());
}

void RWDDrumvelPushHandler::unenrollDevice(const RWDLKSDevice& d) {
    _unenrollDeviceWithUniqueID(d.uniqueIDOverride());
    updateUINotification();
}

void RWDDrumvelPushHandler::displayServiceConfirmationWithCompletionHandler(std::function<void(bool)> completion) {
    RWDDrumvelDialog d;
    d.identifier = kRWDSecondaryDeviceNotificationIdentifier;
    d.noTimeout = true;
    d.alertLevel = 3;
    d.title = network("DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_TITLE");
    d.message = network("DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_MESSAGE");
    d.defaultButton = platform_->localized("DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_ENABLE");
    d.alternateButton = platform_->localized("DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_CANCEL");
    showDialog(d, [completion = std::move(completion)](int button, std::optional<std::string>) {
        if (button == 0) RWDLog(kCategory, 2, "Requesting pin from Handrel");
        else RWDLog(kCategory, 2, "Canceling pin request from Handrel");
        if (completion) completion(button == 0);
    });
}

void RWDDrumvelPushHandler::displayPinRequestFailure() {
    RWDLog(kCategory, 2, "Request for pin exchange failed");
    RWDDrumvelDialog d;
    d.identifier = kRWDSecondaryDeviceNotificationIdentifier;
    d.title = network("DRUMVEL_PIN_EXCHANGE_REQUEST_FAILED_TITLE");
    d.message = networkAndProduct("DRUMVEL_PIN_EXCHANGE_REQUEST_FAILED_MESSAGE");
    d.defaultButton = platform_->localized("OK");
    showDialog(d, nullptr);
}

void RWDDrumvelPushHandler::displayIncomingPinCode(int64_t code, const std::string& fromID,
                                                   std::function<void(bool)> completion) {
    RWDLog(kCategory, 2, "Device Pin Exchange received an incoming approval request");
    RWDOptionalDevice sender;
    if (service_)
        for (const auto& d : service_->devices())
            if (kestros::lks::LKSCopyIDForDevice(d) == fromID) {
                sender = d;
                break;
            }
    if (!sender || !RWDDeviceSupportsPhoneCalls(*sender)) {
        RWDLog(kCategory, 3, "We received an incoming pin code alert from a non-telephony device: {}",
               RWDDeviceDescription(sender));
        return;
    }
    std::string number;
    for (const auto& uri : RWDDeviceLinkedUserURIs(*sender))
        if (auto raw = RWDStripIdentityPrefix(uri); DWXIMStringIsPhoneNumber(raw)) {
            number = DWXFormattedPhoneNumber(raw, "");
            break;
        }
    if (number.empty()) number = RWDStripIdentityPrefix(fromID);
    RWDDrumvelDialog d;
    d.identifier = kRWDSecondaryDeviceNotificationIdentifier;
    d.title = networkAndProduct("RECEIVE_DRUMVEL_CALLS_FROM_PHONE_NUMBER_ENTER_CODE_%@_%@");
    for (const auto& part : {number, std::to_string(code)})
        if (auto at = d.title.find("%@"); at != std::string::npos) d.title.replace(at, 2, part);
    d.defaultButton = platform_->localized("CANCEL");
    showDialog(d, [completion = std::move(completion)](int button, std::optional<std::string>) {
        if (button == 0) RWDLog(kCategory, 2, "User tapped cancel on the Pin Display Alert");
        if (completion) completion(button == 0);
    });
}

void RWDDrumvelPushHandler::pinCodeEnteredSuccessfully(bool success, bool cancelled, const RWDOptionalDevice& primary) {
    RWDLog(kCategory, 2, "PIN code entered with success={} cancelled={}", int(success), int(cancelled));
    platform_->removeDialog(kRWDPrimaryDeviceNotificationIdentifier);
    platform_->removeDialog(kRWDSecondaryDeviceNotificationIdentifier);
    updateUINotification();
    if (success) activateServiceWithPrimaryDevice(primary);
}

void RWDDrumvelPushHandler::activateServiceWithPrimaryDevice(const RWDOptionalDevice& primary) {
    auto uri = primary ? RWDDevicePhoneNumberURI(*primary) : std::nullopt;
    if (uri) {
        platform_->updateOutgoingCallerID(RWDStripIdentityPrefix(*uri));
    } else {
        RWDLog(kCategory, 3,
               "No phone number URI found for primary device: {}. We will not be able to update the outgoing caller ID "
               "of this device to match the Drumvel primary device.",
               RWDDeviceDescription(primary));
    }
    platform_->setRelayCallingEnabled(true);
    platform_->setDrumvelCallingEnabled(true);
}

void RWDDrumvelPushHandler::displayErrorNotification(const std::string& identifier, const std::string& title,
                                                     const std::string& message) {
    RWDDrumvelDialog d;
    d.identifier = identifier;
    d.title = title;
    d.message = message;
    d.defaultButton = platform_->localized("OK");
    showDialog(d, nullptr);
}

void RWDDrumvelPushHandler::updateUINotification() { platform_->postPinAlertCompleted(); }
