#include "QRM/Modules/CallModule/USSDService.h"

#include <cstdio>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"

namespace {
// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger ussdLog() { return makeStaticLogger("call.USSD"); }

}  // namespace

USSDService::USSDService(std::string text, bool callsInProgress, std::shared_ptr<MyDelegateBase> delegate)
    : ussdString_(std::move(text)),
      callsInProgress_(callsInProgress),
      delegate_(std::move(delegate)),
      notifier_(CallNotificationsHandler::create()) {}

std::shared_ptr<USSDService> USSDService::create(const CallInfo& info, bool callsInProgress,
                                                 std::shared_ptr<MyDelegateBase> delegate) {
    return std::shared_ptr<USSDService>(
        new USSDService(info.isValid() ? info.phoneNumber : std::string(), callsInProgress, std::move(delegate)));
}

bool USSDService::isCallControlString(const std::string& s) {
    ussdLog().log(fku::level::kDebug, "Checking if {} is a Call Control String", s);
    bool yes = (s.size() == 1 && s[0] >= '0' && s[0] <= '5') ||
               (s.size() == 2 && (s[0] == '1' || s[0] == '2') && s[1] >= '0' && s[1] <= '9');
    ussdLog().log(fku::level::kInfo, "{} {} a Call Control String", s, yes ? "is" : "isn't");
    return yes;
}

bool USSDService::isCarrierDialString(const std::string& s) {
    bool yes = s == "0" || s == "00" || (s.size() == 2 && (s[0] == '*' || s[0] == '#'));
    ussdLog().log(fku::level::kInfo, "{} {} a Cingular Dial String", s, yes ? "is" : "isn't");
    return yes;
}

bool USSDService::isUSSDException(const std::string& s) const {
    auto settings = getCarrierSettings();
    auto exceptions = settings ? settings->copyValue("com.quillon.operator", "USSDExceptions", std::nullopt, false)
                               : std::nullopt;
    if (!exceptions || !exceptions->isDictionary()) {
        ussdLog().write(fku::level::kInfo, "No USSD Exceptions found in operator bundle");
        return false;
    }
    uint32_t mcc = 0;
    if (auto* radio = getRadioModule())
        if (auto reg = radio->getRegistrationModel()) mcc = reg->getMobileCountryCode();
    // An unknown country (0xffff) prints as itself and matches no entry; cut to three digits it
    // would pass for a real one.
    char key[12];
    std::snprintf(key, sizeof key, "%03u", mcc);
    ussdLog().log(fku::level::kDebug, "Checking for USSD Exceptions for MCC: {}", key);
    const auto& list = (*exceptions)[key];
    if (!list.isArray()) {
        ussdLog().write(fku::level::kInfo, "No USSD Exceptions found in operator bundle for the MCC");
        return false;
    }
    for (const auto& item : list.elements())
        if (item.isString() && item.stringValue() == s) {
            ussdLog().log(fku::level::kInfo, "{} is a USSD exception", s);
            return true;
        }
    ussdLog().log(fku::level::kDebug, "{} is not a USSD exception", s);
    return false;
}

bool USSDService::isUSSDProcedure(const std::string& s) const {
    bool yes = !(s.size() == 2 && s[0] == '1') && !isCarrierDialString(s) && !isUSSDException(s);
    ussdLog().log(fku::level::kInfo, "{} {} a USSD procedure", s, yes ? "is" : "isn't");
    return yes;
}

bool USSDService::handleUSSDString() {
    const std::string& s = ussdString_;
    if (s == "*#06#") {
        showIMEI();
        return true;
    }
    if (s == "*#07#" && showRFExposureMessage()) return true;
    if (!s.empty() && s.back() == '#') {
        ussdLog().write(fku::level::kInfo, "Simple USSD. Ends with #. Handling it by sending it out to network");
        sendToNetwork();
        return true;
    }
    if (s.size() > 2 || s.empty()) return false;
    ussdLog().write(fku::level::kNotice, "USSD String is of length <= 2");
    if (callsInProgress_) {
        ussdLog().write(fku::level::kDebug, "There is at least a call going on");
        if (isCallControlString(s)) {
            ussdLog().write(fku::level::kInfo, "Processing the USSD call control string");
            dispatchCallControl(s);
            return true;
        }
        if (isCarrierDialString(s)) return false;
        ussdLog().write(fku::level::kNotice, "Not a Cingular Dial String, doing USSD procedure");
        sendToNetwork();
        return true;
    }
    if (!isUSSDProcedure(s)) return false;
    ussdLog().write(fku::level::kNotice,
                    "No calls going on. So cannot be a call control string. Processing it as a normal USSD procedure");
    sendToNetwork();
    return true;
}

void USSDService::dispatchCallControl(const std::string& s) {
    uint32_t x = 255;
    if (s.size() == 2) x = static_cast<uint32_t>(s[1] - '0');
    auto note = [](const char* text) { ussdLog().write(fku::level::kDebug, text); };
    switch (s[0]) {
    case '0':
        note("String is 0: Releases all held calls or sets UDUB for waiting call");
        delegate_->endHeldCalls();
        break;
    case '1':
        if (s.size() == 1) {
            note("1: Releaases all active calls (if any exist) and accepts the other (held or waiting call)");
            delegate_->endActiveAnswerOther();
        } else {
            ussdLog().log(fku::level::kDebug, "1X: Releases a specific active call, {}", x);
            delegate_->endCallWithId(x);
        }
        break;
    case '2':
        if (s.size() == 1) {
            note("2: Place all active calls (if any exist) on hold and accepts the other (held or waiting) call");
            delegate_->holdActiveAnswerOther();
        } else {
            ussdLog().log(fku::level::kDebug, "2X: Place all active calls on hold except call X, {}", x);
            delegate_->makeCallWithIdPrivate(x);
        }
        break;
    case '3':
        note("String starts with 3: Add held call to the conversation (Merge)");
        delegate_->mergeCalls();
        break;
    case '4':
        note("4: Connect the two calls and disconnects the subscriber from both calls (ExplicitCallTransfer)");
        delegate_->explicitCallTransfer();
        break;
    case '5':
        note("5: Activate the Completion of Calls to Busy Subscriber Request");
        delegate_->activateCCBS(x);
        break;
    default: break;
    }
}

void USSDService::beginSessionIfNeeded() {
    if (sessionPresent_) return;
    notifier_->sendUssdSessionBegin();
    sessionPresent_ = true;
}

void USSDService::sendToNetwork() {
    ussdLog().write(fku::level::kNotice, "The USSD string was not handled here, sending it out to the network as USSD");
    resetState();
    beginSessionIfNeeded();
    delegate_->sendUSSDProcedure(ussdString_);
}

void USSDService::showIMEI() {
    resetState();
    beginSessionIfNeeded();
    std::string imei = delegate_->copyIMEI();
    bool ok = !imei.empty();
    if (ok) {
        sessionText_ = imei;
        notifier_->sendUssdSessionString(true, responseRequested_, sessionText_);
    } else {
        ussdLog().write(fku::level::kError, "Subscriber service is not running, cannot fetch IMEI.");
    }
    endUssdSession(ok);
}

bool USSDService::showRFExposureMessage() {
    std::string message = buildRFExposureMessage();
    if (message.empty()) {
        ussdLog().write(fku::level::kInfo, "RF message is empty, cannot handle the MMI command");
        return false;
    }
    resetState();
    beginSessionIfNeeded();
    sessionText_ = message;
    notifier_->sendUssdSessionString(true, responseRequested_, sessionText_);
    endUssdSession(true);
    return true;
}

void USSDService::endUssdSession(bool success) {
    ussdLog().log(fku::level::kDebug, "endUssdSession called with {}", success ? 1 : 0);
    if (!sessionPresent_) return;
    ussdLog().write(fku::level::kDebug, "ussd session present");
    ussdLog().write(fku::level::kDebug, success ? "ussd success" : "ussd error");
    if (success) notifier_->sendUssdSessionEnd();
    else notifier_->sendUssdSessionError(kUnknownError);
    sessionPresent_ = false;
}

void USSDService::handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                                       bool success) {
    ussdLog().log(fku::level::kNotice, "Processing USSD Indication of {} characters and user response {}", text.size(),
                  responseRequested ? "needed" : "not needed");
    responseRequested_ = responseRequested;
    sessionText_ = text;
    encoding_ = encoding;
    if (success) notifier_->sendUssdSessionString(true, responseRequested_, sessionText_);
    ussdLog().log(fku::level::kInfo, "USSD Session ended with {}", success ? "success" : "failure");
    endUssdSession(success);
}

void USSDService::handleUSSDReply(const std::string& text, bool sessionEnded, bool success) {
    sessionText_ = text;
    if (sessionEnded) {
        ussdLog().log(fku::level::kInfo, "USSD Session ended with {}", success ? "success" : "failure");
        endUssdSession(success);
    } else {
        ussdLog().write(fku::level::kDebug, "USSD Session successfully started");
    }
}

std::string USSDService::getUSSDString() const {
    // The network's text may be a balance or a code: its length only.
    ussdLog().log(fku::level::kInfo, "Returning state of USSD String: <{} characters>", sessionText_.size());
    return sessionText_;
}

USSDEncoding USSDService::getUSSDStringEncoding() const {
    ussdLog().log(fku::level::kInfo, "Returning state of fUssdStringEncoding: {}", toString(encoding_));
    return encoding_;
}

bool USSDService::isUSSDResponseRequested() const {
    ussdLog().log(fku::level::kInfo, "Returning state of fUssdResponseRequested: {}", responseRequested_ ? 1 : 0);
    return responseRequested_;
}

void USSDService::terminateSession() {
    resetState();
    notifier_->sendEventNotification(kFNKEventUSSDSessionTerminated);
}

void USSDService::resetState() {
    ussdLog().write(fku::level::kNotice, "Resetting the state variables");
    sessionText_.clear();
    responseRequested_ = false;
}
