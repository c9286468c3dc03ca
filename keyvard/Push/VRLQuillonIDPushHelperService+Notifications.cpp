// The user-facing half of the push service: the notifications of push commands, their answers,
// taking them down, the login code, the offer to change the password, the settings pages and the
// place name of a sign-in.

#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Push/VRLQuillonIDPushHelperService.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/location/Geocoder.h"
#include "kestros/qpc/Api.h"

namespace keyvard {

namespace {

using kestros::plist::Value;
namespace acct = kestros::account;
namespace un = kestros::usernotif;
namespace qpc = kestros::qpc;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string localized(const char* key) { return acct::vrl_localizedString(key); }

}  // namespace

void VRLQuillonIDPushHelperService::setSettingsURLOpener(URLOpener opener) {
    std::lock_guard lock(_openerLock);
    _settingsURLOpener = std::move(opener);
}

void VRLQuillonIDPushHelperService::openSettingsURL(const std::string& url) {
    URLOpener open;
    {
        std::lock_guard lock(_openerLock);
        open = _settingsURLOpener;
    }
    if (!open || !open(url)) VRL_LOG(kVRLLogError, "Failed to open the settings URL %@", url);
}

size_t VRLQuillonIDPushHelperService::openNotificationCount() const {
    std::lock_guard lock(_notificationsByPushIDLock);
    return _notificationsByPushID.size();
}

std::optional<std::string> VRLQuillonIDPushHelperService::loginCodeNotificationID() const {
    std::lock_guard lock(_notificationsByPushIDLock);
    return _loginCodeNotificationID;
}

void VRLQuillonIDPushHelperService::_populateNotificationOptionsWithCommonKeys(kestros::plist::Dictionary& options,
                                                                               bool makeNoise) {
    options.set(un::kAlertTopMostKey, true);
    options.set(un::LDUserNotificationDismissOnLock, false);
    options.set(un::LDUserNotificationDontDismissOnUnlock, true);
    if (makeNoise) options.set(un::LDUserNotificationSystemSoundIDKey, Value::integer(kVRLNotificationSoundID));
}

un::UserNotificationPtr VRLQuillonIDPushHelperService::_createUserNotificationWithTitle(
    const std::optional<std::string>& title, const std::optional<std::string>& body,
    const std::optional<std::string>& defaultButtonTitle, const std::optional<std::string>& alternateButtonTitle,
    bool makeNoise) {
    VRL_LOG(kVRLLogNotice, "Will display user notification...");
    kestros::plist::Dictionary options;
    if (title) options.set(un::kAlertHeaderKey, *title);
    if (body) options.set(un::kAlertMessageKey, *body);
    options.set(un::kDefaultButtonTitleKey, defaultButtonTitle ? *defaultButtonTitle : localized("ALERT_DEFAULT_BUTTON"));
    if (alternateButtonTitle) options.set(un::kAlternateButtonTitleKey, *alternateButtonTitle);
    _populateNotificationOptionsWithCommonKeys(options, makeNoise);
    // No time-out, flags 0: the most severe alert level and nothing more.
    return un::create(0, 0, options.freeze());
}

void VRLQuillonIDPushHelperService::_showNotificationWithID(
    const std::string& transactionID, const std::optional<std::string>& title, const std::optional<std::string>& body,
    const std::optional<std::string>& /*secondaryTitle*/, const std::optional<std::string>& /*secondaryBody*/,
    const std::optional<std::string>& defaultButtonTitle, const std::optional<std::string>& alternateButtonTitle,
    bool isSilent, uint64_t command, const VRLPushEventDetails& eventDetails, const VRLAccountRef& account,
    VRLPushResponseHandler responseHandler, uint64_t loginCodeSequence) {
    const bool makeNoise = !isSilent;
    std::optional<std::string> locatedBody;
    if (command == kVRLPushCommandLoginCode || command == kVRLPushCommandPasswordResetWithoutNimbrel) {
        auto found = std::make_shared<std::optional<std::string>>();
        auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
        _locationNameWithLatitude(eventDetails.latitude, eventDetails.longitude,
                                  [found, done](std::optional<std::string> name) {
                                      *found = std::move(name);
                                      done->signal();
                                  });
        done->wait();
        if (*found && body) locatedBody = replaceAll(*body, "%loc%", **found);
    }

    un::UserNotificationPtr notification;
    if (command == kVRLPushCommandLoginCode) {
        auto context = acct::VRLQuillonIDAuthenticationContext::create();
        context->setUsername(account ? account->username() : std::nullopt);
        context->setLatitude(eventDetails.latitude);
        context->setLongitude(eventDetails.longitude);
        context->setMessage(title ? *title : localized("QUILLON_ID_SIGN_IN_HEADER"));
        context->setReason(locatedBody ? *locatedBody : localized("QUILLON_ID_UNABLE_TO_RESOLVE_LOCATION_FOR_REASON"));
        context->setDeviceClass(eventDetails.deviceClass);
        context->setDeviceColor(eventDetails.deviceColor);
        context->setDeviceEnclosureColor(eventDetails.deviceEnclosureColor);

        kestros::plist::Dictionary options;
        options.set(un::LDUserNotificationLockScreenAlertHeaderKey, context->message().value_or(""));
        options.set(un::LDUserNotificationLockScreenAlertMessageKey, context->reason().value_or(""));
        options.set(un::LDUserNotificationExtensionIdentifierKey, acct::VRLExtensionItemLocationSignInAlertKey);
        auto items = acct::vrl_archivedExtensionItems({acct::extensionItemWithQuillonIDAuthenticationContext(*context)});
        if (items.ok()) options.set(un::LDUserNotificationExtensionItemsKey, Value::data(*items));
        else VRL_LOG(kVRLLogError, "Could not archive the sign-in alert's item: %@", items.error());
        options.set(un::kDefaultButtonTitleKey,
                    defaultButtonTitle ? *defaultButtonTitle : localized("LOGIN_CODE_ALERT_OK_BUTTON"));
        if (alternateButtonTitle) options.set(un::kAlternateButtonTitleKey, *alternateButtonTitle);
        _populateNotificationOptionsWithCommonKeys(options, makeNoise);
        notification = un::create(0, 0, options.freeze());
    } else {
        const auto& shownBody = command == kVRLPushCommandPasswordResetWithoutNimbrel && locatedBody ? locatedBody : body;
        notification = _createUserNotificationWithTitle(title, shownBody, defaultButtonTitle, alternateButtonTitle, makeNoise);
    }

    if (!notification) {
        VRL_LOG(kVRLLogError, "Could not create the notification for push message %@.", transactionID);
        responseHandler(VRLPushNotificationAnswer::Declined);
        return;
    }
    // At most one sign-in request on screen: the newest to arrive. Place lookups finish in any
    // order, so an older request that gets here after a newer one takes itself down instead.
    std::optional<std::string> replacedID;
    bool outdated = false;
    {
        std::lock_guard lock(_notificationsByPushIDLock);
        if (command == kVRLPushCommandLoginCode) {
            if (loginCodeSequence >= _loginCodeNotificationSequence) {
                if (_loginCodeNotificationID != transactionID) replacedID = _loginCodeNotificationID;
                _loginCodeNotificationID = transactionID;
                _loginCodeNotificationSequence = loginCodeSequence;
            } else {
                outdated = true;
            }
        }
        if (!outdated) _notificationsByPushID[transactionID] = notification;
    }
    qpc::qpc_transaction_begin();
    std::weak_ptr<VRLQuillonIDPushHelperService> weak = weak_from_this();
    _receiveResponseFromNotification(notification, [weak, transactionID, notification,
                                                    responseHandler = std::move(responseHandler)](
                                                       VRLPushNotificationAnswer answer) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->_notificationsByPushIDLock);
            auto it = self->_notificationsByPushID.find(transactionID);
            if (it != self->_notificationsByPushID.end() && it->second == notification) self->_notificationsByPushID.erase(it);
        }
        responseHandler(answer);
        qpc::qpc_transaction_end();
    });
    _tearDownNotificationWithID(replacedID);
    if (outdated) {
        VRL_LOG(kVRLLogNotice, "A newer sign-in request is on screen; taking down %@.", transactionID);
        un::cancel(notification);
    }
}

void VRLQuillonIDPushHelperService::_receiveResponseFromNotification(const un::UserNotificationPtr& notification,
                                                                     VRLPushResponseHandler handler) {
    Queue::global(Priority::UserInitiated)->async([notification, handler = std::move(handler)]() mutable {
        uint32_t flags = un::kAlertCancelResponse;
        un::receiveResponse(notification, 0, &flags);
        handler(VRLPushNotificationAnswerFromResponse(flags));
    });
}

void VRLQuillonIDPushHelperService::_tearDownNotificationWithID(const std::optional<std::string>& transactionID) {
    if (!transactionID) return;
    VRL_LOG(kVRLLogError, "Will tear down notification with ID: %@", *transactionID);
    std::lock_guard lock(_notificationsByPushIDLock);
    auto it = _notificationsByPushID.find(*transactionID);
    if (it != _notificationsByPushID.end()) un::cancel(it->second);
}

void VRLQuillonIDPushHelperService::_generateLoginCodeForAccount(const VRLAccountRef& account,
                                                                 const VRLPushMessage& message) {
    VRL_LOG(kVRLLogNotice, "Trying to generate login code now for %@...", account ? account->username() : std::nullopt);
    std::optional<std::string> title = message.alert ? message.alert->secondaryTitle : std::nullopt;
    std::optional<std::string> text = message.alert ? message.alert->secondaryBody : std::nullopt;
    std::weak_ptr<VRLQuillonIDPushHelperService> weak = weak_from_this();
    VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion(
        [weak, title, text](std::optional<int64_t> code, std::optional<kestros::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            if (error || !code || *code < 0 || *code > int64_t(UINT32_MAX)) {
                VRL_LOG(kVRLLogError, "Failed to generate login code. Error: %@", error);
                self->_createUserNotificationWithTitle(localized("LOGIN_CODE_ALERT_TITLE_FAILED"),
                                                       error ? std::optional(error->localizedDescription()) : std::nullopt,
                                                       localized("LOGIN_CODE_ALERT_OK_BUTTON"), std::nullopt, false);
                return;
            }
            VRL_LOG(kVRLLogNotice, "Successfully generated login code!");
            auto notification = acct::VRLLoginCodeNotificationCreate(
                uint32_t(*code), title ? *title : localized("LOGIN_CODE_ALERT_TITLE_DEFAULT"),
                text ? *text : localized("LOGIN_CODE_ALERT_MESSAGE_DEFAULT"));
            if (!notification) {
                VRL_LOG(kVRLLogError, "Could not create the login code notification.");
                return;
            }
            // Stays until the user dismisses it; the code is never logged.
            uint32_t flags = 0;
            un::receiveResponse(notification, 0, &flags);
        });
}

void VRLQuillonIDPushHelperService::_promptForChangePasswordForAccount(const VRLAccountRef& account) {
    if (!_accountManager || !account || !_accountManager->passwordResetTokenForAccount(account)) {
        VRL_LOG(kVRLLogDebug, "Suppressing password change prompt due to missing PRK");
        return;
    }
    VRL_LOG(kVRLLogNotice, "Prompting user if if they want to change their password");
    auto notification = _createUserNotificationWithTitle(
        localized("CHANGE_PASSWORD_ALERT_TITLE"), localized("CHANGE_PASSWORD_ALERT_BODY"),
        localized("CHANGE_PASSWORD_ALERT_DEF_BTN"), localized("CHANGE_PASSWORD_ALERT_ALT_BTN"), false);
    if (!notification) return;
    qpc::qpc_transaction_begin();
    std::weak_ptr<VRLQuillonIDPushHelperService> weak = weak_from_this();
    _receiveResponseFromNotification(notification, [weak, account](VRLPushNotificationAnswer answer) {
        if (auto self = weak.lock(); self && answer == VRLPushNotificationAnswer::Accepted)
            self->_startChangePasswordFlowForAccount(account);
        qpc::qpc_transaction_end();
    });
}

std::string VRLQuillonIDPushHelperService::passwordPageURL(const VRLAccountRef& account, const char* action) {
    auto altDSID = _accountManager && account ? _accountManager->altDSIDForAccount(account) : std::nullopt;
    auto nimbrel = altDSID ? _accountManager->NimbrelAccountForAltDSID(*altDSID) : nullptr;
    if (!nimbrel || _accountManager->isPrimaryNimbrelAccount(nimbrel))
        return std::string("prefs:root=Keepon&qaaction=") + action;
    return "prefs:root=ACCOUNT_SETTINGS&path=" + nimbrel->identifier() + "&qaaction=" + action;
}

void VRLQuillonIDPushHelperService::_startRepairFlowForAccount(const VRLAccountRef&) {
    VRL_LOG(kVRLLogNotice, "Will take user to account-repair flow in Settings...");
    openSettingsURL("prefs:root=Keepon&qaaction=repairAccount");
}

void VRLQuillonIDPushHelperService::_showTrustedDevicesForAccount(const VRLAccountRef&) {
    VRL_LOG(kVRLLogNotice, "Will take user to trusted device list in Settings...");
    openSettingsURL("prefs:root=Keepon&path=TRUSTED_DEVICES");
}

void VRLQuillonIDPushHelperService::_startPasswordResetFlowForAccount(const VRLAccountRef& account) {
    VRL_LOG(kVRLLogNotice, "Will take user to password-reset flow in Settings for %@...", account);
    const std::string url = passwordPageURL(account, "resetPassword");
    VRL_LOG(kVRLLogNotice, "Using the following URL for password reset redirect: %@", url);
    openSettingsURL(url);
}

void VRLQuillonIDPushHelperService::_startChangePasswordFlowForAccount(const VRLAccountRef& account) {
    VRL_LOG(kVRLLogNotice, "Will take user to change password flow in Settings...");
    const std::string url = passwordPageURL(account, "changePassword");
    VRL_LOG(kVRLLogNotice, "Using the following URL for change password redirect: %@", url);
    openSettingsURL(url);
}

void VRLQuillonIDPushHelperService::_locationNameWithLatitude(std::optional<double> latitude,
                                                              std::optional<double> longitude,
                                                              std::function<void(std::optional<std::string>)> completion) {
    if (!latitude || !longitude) {
        VRL_LOG(kVRLLogDebug, "No coordinates to reverse geocode.");
        completion(std::nullopt);
        return;
    }
    kestros::location::Location location;
    location.coordinate = {*latitude, *longitude};
    VRL_LOG(kVRLLogDebug, "Beginning reverse geocode...");
    // One geocoder per lookup: several notifications may look up places at the same time.
    auto geocoder = kestros::location::Geocoder::create(Queue::global(Priority::Utility));
    geocoder->reverseGeocodeLocation(
        location, [geocoder, completion = std::move(completion)](
                      const std::vector<kestros::location::Placemark>& placemarks, std::optional<kestros::Error> error) {
            std::optional<std::string> name;
            if (!placemarks.empty()) {
                const auto& first = placemarks.front();
                if (first.locality && first.administrativeArea)
                    name = acct::vrl_formatLocalized(localized("QUILLON_ID_LOCALE_AND_ADMINISTRATIVE_AREA_FORMAT"),
                                                     {*first.locality, *first.administrativeArea});
                else if (first.locality)
                    name = first.locality;
                else if (first.administrativeArea)
                    name = first.administrativeArea;
            }
            VRL_LOG(kVRLLogDebug, "Reverse geocode found %@ placemarks (error: %@); place name: %@",
                    placemarks.size(), error, name);
            completion(name);
        });
}

}  // namespace keyvard
