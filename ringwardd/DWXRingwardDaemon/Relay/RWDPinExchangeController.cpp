#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

#include <stdlib.h>

#include <charconv>

#include "kestros/dwx/DWXCompression.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "PinExchangeController";

// The dictionary as it may be logged: never the code.
std::string loggable(const Value& d) {
    kestros::plist::Dictionary out(d);
    if (out.get(RWDPinExchangePinKey)) out.set(RWDPinExchangePinKey, Value("<hidden>"));
    return out.freeze().description();
}
}  // namespace

std::shared_ptr<RWDPinExchangeController> RWDPinExchangeController::create(std::shared_ptr<RWDPinExchangeDelegate> d) {
    std::shared_ptr<RWDPinExchangeController> c(new RWDPinExchangeController(std::move(d)));
    RWDLog(kCategory, 2, "Setting up Pin Exchange controller");
    c->service_ = c->delegate_->lksService();
    if (c->service_) c->service_->addDelegate(c, kestros::dispatch::Queue::main());
    return c;
}

RWDPinExchangeController::~RWDPinExchangeController() {
    if (service_) service_->removeDelegate(this);
}

int64_t RWDPinExchangeController::randomSixDigitCode() const {
    uint32_t r = random_ ? random_(899999) : arc4random_uniform(899999);
    return 100000 + int64_t(r % 899999);
}

RWDOptionalDevice RWDPinExchangeController::lksDeviceFromUniqueID(const std::string& id) const {
    if (!service_) return std::nullopt;
    for (const auto& d : service_->devices())
        if (d.uniqueIDOverride() == id) return d;
    return std::nullopt;
}

std::vector<RWDLKSDevice> RWDPinExchangeController::allLKSTelephonyDevices() const {
    std::vector<RWDLKSDevice> out;
    if (!service_) return out;
    for (const auto& d : service_->devices())
        if (RWDDeviceSupportsPhoneCalls(d)) out.push_back(d);
    return out;
}

std::optional<Value> RWDPinExchangeController::encodeAction(const Value& inner) {
    auto encoded = kestros::plist::encodeBinary(inner);
    if (!encoded) return std::nullopt;
    auto compressed = DWXGzipCompress(*encoded);
    if (!compressed) return std::nullopt;
    return Value::dictionary({{RWDPinExchangeCompressedDataKey, Value::data(std::move(*compressed))}});
}

std::optional<Value> RWDPinExchangeController::decodeAction(const Value& message) {
    auto data = message.getData(RWDPinExchangeCompressedDataKey);
    if (!data) return std::nullopt;
    auto inflated = DWXGzipDecompress(*data, kRWDPinExchangeMaxDecompressed);
    if (!inflated) return std::nullopt;
    auto decoded = kestros::plist::decodeBinary(*inflated);
    if (!decoded || !decoded->isDictionary() || !decoded->getString(RWDPinExchangeActionKey)) return std::nullopt;
    return *decoded;
}

bool RWDPinExchangeController::sendLKSActionToDevices(const std::string& action, const std::vector<RWDLKSDevice>& devices) {
    bool all = true;
    for (const auto& d : devices) {
        RWDLog(kCategory, 2, "Sending LKS action {} to device {}", action, RWDDeviceDescription(d));
        kestros::plist::Dictionary inner;
        inner.set(RWDPinExchangeActionKey, Value(action));
        if (action == RWDPinExchangeActionSendPIN) {
            auto it = pending_.find(d.uniqueIDOverride());
            if (it == pending_.end()) {
                all = false;
                continue;
            }
            inner.set(RWDPinExchangePinKey, Value(it->second));
        }
        auto message = encodeAction(inner.freeze());
        auto dest = kestros::lks::LKSCopyIDForDevice(d);
        bool ok = false;
        std::string identifier;
        std::optional<kestros::Error> error;
        if (message && dest && service_) {
            kestros::plist::Dictionary options;
            options.set(kestros::lks::LKSSendMessageOptionTimeoutKey, Value(60.0));
            ok = service_->sendMessage(*message, nullptr, {*dest}, kRWDRelayMessagePriority, options.freeze(), &identifier,
                                       &error);
        }
        if (ok && action == RWDPinExchangeActionRequestPIN) {
            outgoingRequest_ = identifier;
            awaitingAnswerFrom_ = d.uniqueIDOverride();
        }
        RWDLog(kCategory, 2, "Drumvel LKS action sent to device with success: {} error: {} identifier: {}",
               ok ? "YES" : "NO", error ? error->description() : std::string("(null)"), identifier);
        all = all && ok;
    }
    return all;
}

void RWDPinExchangeController::requestPinFromPrimaryDevice() {
    if (!delegate_->accountsSupportSecondaryCalling()) {
        RWDLog(kCategory, 3, "accountsSupportSecondaryCalling=NO. Displaying mismatched accounts notification");
        displayMismatchedAccountsNotification();
        return;
    }
    if (!delegate_->hasDeviceSlotsAvailable()) {
        RWDLog(kCategory, 3, "hasDeviceSlotsAvailableForDrumvel=NO. Displaying slots full notification");
        displaySlotsFullNotification();
        return;
    }
    auto primary = delegate_->primaryDevice();
    if (!primary) {
        std::string all;
        if (service_)
            for (const auto& d : service_->devices()) all += (all.empty() ? "" : ", ") + RWDDeviceDescription(d);
        RWDLog(kCategory, 4, "No Drumvel primary device found. All devices: ({})", all);
        return;
    }
    std::weak_ptr<RWDPinExchangeController> weak = weak_from_this();
    RWDLKSDevice device = *primary;
    delegate_->displayServiceConfirmationWithCompletionHandler([weak, device](bool yes) {
        if (auto self = weak.lock(); self && yes) self->sendLKSActionToDevices(RWDPinExchangeActionRequestPIN, {device});
    });
}

void RWDPinExchangeController::cancelPinRequestFromPrimaryDevice() {
    sendLKSActionToDevices(RWDPinExchangeActionCancelledSecondary, allLKSTelephonyDevices());
    awaitingAnswerFrom_.reset();
}

void RWDPinExchangeController::enrollSecondaryDeviceInService(const std::optional<std::string>& id) {
    if (!id) {
        RWDLog(kCategory, 3, "nil deviceID passed in to {}", "-[RWDPinExchangeController enrollSecondaryDeviceInService:]");
        return;
    }
    RWDLog(kCategory, 2, "Drumvel - Received Request To Enroll {} Into Drumvel ", *id);
    sendPinCodeToDeviceAndPromptForResponse(*id);
}

void RWDPinExchangeController::unenrollSecondaryDeviceInService(const std::optional<std::string>& id) {
    if (!id) {
        RWDLog(kCategory, 3, "nil deviceID passed in to {}", "-[RWDPinExchangeController unenrollSecondaryDeviceInService:]");
        return;
    }
    auto d = lksDeviceFromUniqueID(*id);
    if (!d) {
        RWDLog(kCategory, 3, "Could not unenroll device as secondary device could not be identified");
        return;
    }
    delegate_->unenrollDevice(*d);
}

bool RWDPinExchangeController::sendApprovalDisplayPinToDevice(const RWDLKSDevice& d) {
    pending_[d.uniqueIDOverride()] = randomSixDigitCode();
    RWDLog(kCategory, 2, "Sending a Pin Code To Device {} to display to enroll them into Drumvel", RWDDeviceDescription(d));
    return sendLKSActionToDevices(RWDPinExchangeActionSendPIN, {d});
}

void RWDPinExchangeController::sendPinCodeToDeviceAndPromptForResponse(const std::string& id) {
    auto d = lksDeviceFromUniqueID(id);
    if (!d) {
        RWDLog(kCategory, 3, "Could not find device for unique ID {}", id);
    } else if (sendApprovalDisplayPinToDevice(*d)) {
        std::weak_ptr<RWDPinExchangeController> weak = weak_from_this();
        RWDLKSDevice device = *d;
        delegate_->displayPinMessageForDevice(device, [weak, device](bool allowed, std::string text) {
            if (auto self = weak.lock()) self->codeEntered(device, allowed, text);
        });
        return;
    }
    RWDLog(kCategory, 4, "We were unable to send the PIN to the other device to be displayed, Sorry");
}

void RWDPinExchangeController::codeEntered(const RWDLKSDevice& d, bool allowed, const std::string& text) {
    // Only the button is logged: the text is the code.
    RWDLog(kCategory, 2, "User Notificaion has been completed with information {}", allowed ? "(allowed)" : "(cancelled)");
    bool correct = false;
    if (allowed) {
        std::optional<int64_t> entered;
        int64_t v = 0;
        auto first = text.data(), last = text.data() + text.size();
        while (first < last && *first == ' ') ++first;
        auto [p, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && p == last) entered = v;
        auto it = pending_.find(d.uniqueIDOverride());
        if (entered && it != pending_.end() && *entered == it->second) {
            RWDLog(kCategory, 2, "The Entered PIN Code Is Correct");
            delegate_->enrollDevice(d);
            correct = true;
        } else {
            RWDLog(kCategory, 3, "The Eneterd PIN Code Is Incorrect, could not register device.");
            displayPinErrorNotification();
        }
    } else {
        RWDLog(kCategory, 2, "The user entered no code, or something that is not text");
        delegate_->unenrollDevice(d);
    }
    sendApprovalResponseToDevice(d, correct, !allowed);
    // A code answers once: every pending code of every device is forgotten.
    if (pending_.count(d.uniqueIDOverride())) pending_.clear();
}

void RWDPinExchangeController::sendApprovalResponseToDevice(const RWDLKSDevice& d, bool correct, bool cancelled) {
    const char* action = cancelled ? RWDPinExchangeActionCancelledPrimary
                         : correct ? RWDPinExchangeActionApproved
                                   : RWDPinExchangeActionUnapproved;
    sendLKSActionToDevices(action, {d});
}

void RWDPinExchangeController::displayErrorNotificationWithMessage(const std::string& message) {
    delegate_->displayErrorNotification(kRWDPinExchangeErrorDialogIdentifier, delegate_->serviceDescription(), message);
}

void RWDPinExchangeController::displayPinErrorNotification() {
    displayErrorNotificationWithMessage(delegate_->localizedErrorMessage("INCORRECT_PIN_ENTERED", false));
}

void RWDPinExchangeController::displayMismatchedAccountsNotification() {
    displayErrorNotificationWithMessage(delegate_->localizedErrorMessage("DRUMVEL_MISMATCHED_ACCOUNTS", true));
}

void RWDPinExchangeController::displaySlotsFullNotification() {
    displayErrorNotificationWithMessage(delegate_->localizedErrorMessage("MAX_SLOTS_FILLED", false));
}

void RWDPinExchangeController::serviceAccountIncomingMessageFromIDContext(kestros::lks::Service&,
                                                                          const kestros::lks::Account&,
                                                                          const Value& message, const std::string& fromID,
                                                                          const kestros::lks::MessageContext&) {
    auto action = decodeAction(message);
    RWDOptionalDevice device;
    if (service_)
        for (const auto& d : service_->devices())
            if (kestros::lks::LKSCopyIDForDevice(d) == fromID) device = d;
    if (!action) {
        RWDLog(kCategory, 3, "Dropping a message from {} that is not an approval-code action", fromID);
        return;
    }
    bool trusted = device && delegate_->isDeviceTrusted(*device);
    RWDLog(kCategory, 2, "Received message for service {} from device {} (isKELVOTrusted={}): {}",
           service_ ? service_->serviceName() : std::string("(null)"), RWDDeviceDescription(device), trusted ? 1 : 0,
           loggable(*action));
    std::string what = action->getString(RWDPinExchangeActionKey).value_or("");
    if (what == RWDPinExchangeActionRequestPIN) {
        if (outgoingRequest_) {
            RWDLog(kCategory, 2, "Ignoring pin request: There is already a pending pin request that has not yet completed.");
            return;
        }
        // A sender the service does not list has no unique ID to enrol: that is logged there.
        if (!device) {
            enrollSecondaryDeviceInService(std::nullopt);
            return;
        }
        if (trusted) {
            RWDLog(kCategory, 2,
                   "Device requesting PIN is KELVO trusted. Forgoing PIN exchange and enrolling the device immediately");
            delegate_->enrollDevice(*device);
            sendLKSActionToDevices(RWDPinExchangeActionApproved, {*device});
            return;
        }
        enrollSecondaryDeviceInService(device->uniqueIDOverride());
        return;
    }
    if (what == RWDPinExchangeActionOneTimeReminder) {
        delegate_->resetOneTimeMessage();
        return;
    }
    if (!device) return;
    // A secondary that dismissed the code it was showing: the primary closes its code entry, but
    // only for a device it has sent a code to.
    if (what == RWDPinExchangeActionCancelledSecondary && pending_.count(device->uniqueIDOverride())) {
        delegate_->pinCodeEnteredSuccessfully(false, true, device);
        return;
    }
    // The rest answer this device's request: only from the device it went to, while it stands.
    if (!awaitingAnswerFrom_ || *awaitingAnswerFrom_ != device->uniqueIDOverride()) {
        RWDLog(kCategory, 3, "Ignoring {} from {}: no request of ours is waiting for that device", what,
               RWDDeviceDescription(device));
        return;
    }
    if (what == RWDPinExchangeActionSendPIN) {
        auto code = action->getInt(RWDPinExchangePinKey);
        if (!code) return;
        std::weak_ptr<RWDPinExchangeController> weak = weak_from_this();
        delegate_->displayIncomingPinCode(*code, fromID, [weak](bool cancelled) {
            if (auto self = weak.lock(); self && cancelled) self->cancelPinRequestFromPrimaryDevice();
        });
    } else if (what == RWDPinExchangeActionApproved) {
        awaitingAnswerFrom_.reset();
        delegate_->pinCodeEnteredSuccessfully(true, false, device);
    } else if (what == RWDPinExchangeActionUnapproved) {
        awaitingAnswerFrom_.reset();
        delegate_->pinCodeEnteredSuccessfully(false, false, device);
    } else if (what == RWDPinExchangeActionCancelledPrimary || what == RWDPinExchangeActionCancelledSecondary) {
        awaitingAnswerFrom_.reset();
        delegate_->pinCodeEnteredSuccessfully(false, true, device);
    }
}

void RWDPinExchangeController::serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service&,
                                                                               const kestros::lks::Account&,
                                                                               const std::string& identifier, bool success,
                                                                               const std::optional<kestros::Error>& error) {
    bool ours = outgoingRequest_ && *outgoingRequest_ == identifier;
    if (!success) {
        RWDLog(kCategory, 4, "Failed to send message with identifier {}: {}", identifier,
               error ? error->description() : std::string("(null)"));
        if (ours) {
            awaitingAnswerFrom_.reset();
            delegate_->displayPinRequestFailure();
        }
    } else {
        RWDLog(kCategory, 2, "Successfully sent message with identifier {}", identifier);
    }
    if (ours) outgoingRequest_.reset();
}
