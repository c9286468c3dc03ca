#include "QRM/Modules/SMS/SmsInterface.h"

#include <cmath>

#include "QRM/Modules/SMS/CellBroadcastConfig.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

using kestros::plist::Value;

namespace sms {

const char* textEncodingName(int32_t encoding) {
    if (encoding >= 0 && encoding <= 8) return encodingName(static_cast<TextEncoding>(encoding));
    return "Unknown";
}

const char* ncnSignalingName(int32_t type) {
    switch (type) {
    case kNcnCs: return "CS";
    case kNcnPs: return "PS";
    case kNcnCsPs: return "CS-PS";
    }
    return "Unknown";
}

const char* ncnCallTypeName(int32_t type) {
    switch (type) {
    case kNcnE911CallStart: return "e911 Call Start";
    case kNcnE911CallEnd: return "e911 Call End";
    }
    return "None";
}

std::string ncnStatusText(int32_t signaling, int32_t callType) {
    return std::string("Notification SMS[") + ncnSignalingName(signaling) + ":" + ncnCallTypeName(callType) + "]";
}

Delegate::~Delegate() = default;

void AppDelegate::handleSendResult(const SendResult& result) {
    auto centre = MessageCenterModel::getShared();
    if (!centre) {
        messaging::log(2, "No message center for the result of message {:x}", result.messageId);
        return;
    }
    if (result.failed) {
        centre->smsSendFailed(result.messageId, result.error, result.modemError);
    } else {
        centre->smsSent(result.messageId);
    }
}

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string withoutPlus(const std::string& s) { return !s.empty() && s[0] == '+' ? s.substr(1) : s; }

// Destinations are addresses: the log gives their length, not their digits.
std::string shown(const std::string& s) { return "<" + std::to_string(s.size()) + " characters>"; }

}  // namespace

void applyOutgoingSmsPrefix(const CarrierSettingsBase& carrier, std::string& destination) {
    auto settings = carrier.copyValue(kCarrierBundleDomain, "SMSSettings", std::nullopt, false);
    if (!settings || !settings->isDictionary()) return;
    auto prefix = settings->getDictionary("OutgoingSMSPrefix");
    if (!prefix) return;
    auto beacon = carrier.CopyValueFromBundleForKeyHierarchyWithDefault(
        kCarrierBundleDomain, {"com.quillon.voicemail.imap", "BeaconAddress"}, std::nullopt, false);
    if (beacon && beacon->isString() && beacon->stringValue() == destination) {
        messaging::log(1, "VVM Beacon address, will not prefix");
        return;
    }
    if (isPnrGatewayAddress(carrier, destination)) {
        messaging::log(1, "Gateway Registration address, will not prefix");
        return;
    }
    const std::string local = prefix->getString("Local").value_or("");
    const std::string intl = prefix->getString("International").value_or("");
    const std::string override_ = prefix->getString("LocalPrefixOverride").value_or("");
    const bool requiresPlus = prefix->getBool("RequiresPlusSignForLocalOverride").value_or(false);
    const size_t homeLength = static_cast<size_t>(prefix->getDouble("HomeCountryNumberLength").value_or(10));
    const size_t intlLength = static_cast<size_t>(prefix->getDouble("IntlNumberLength").value_or(10));
    messaging::log(1, "Potentially going to prefix {} with either {} [{}](local) or {} [{}](intl)", shown(destination),
                   local, local.size(), intl, intl.size());
    if (!override_.empty()) {
        messaging::log(1, "Override prefix {} [{}](override) may also apply", override_, override_.size());
    }
    if (startsWith(destination, local) && override_.empty()) {
        messaging::log(1, "Checking Local Prefix: {} is already locally prefixed with {}, not touching it",
                       shown(destination), local);
        return;
    }
    if (startsWith(destination, intl)) {
        messaging::log(1, "Checking Int'l Prefix: {} is already locally prefixed with {}, not touching it",
                       shown(destination), intl);
        return;
    }
    bool plus = false;
    if (!destination.empty() && destination[0] == '+') {
        destination.erase(0, 1);
        plus = true;
        messaging::log(1, "Number was partially plus prepended, removing + to check {}", shown(destination));
    } else if (requiresPlus) {
        messaging::log(1, "Carrier requires plus key to continue with prefix overriding, leaving early");
        return;
    }
    bool localStripped = false, intlStripped = false;
    if (!local.empty() || !intl.empty()) {
        const std::string localTail = withoutPlus(local), intlTail = withoutPlus(intl);
        if (startsWith(destination, localTail)) {
            destination.erase(0, localTail.size());
            localStripped = true;
            messaging::log(1, "Removing partial local prefix {}", localTail);
            messaging::log(1, "Destination is now {}", shown(destination));
        } else if (startsWith(destination, intlTail)) {
            destination.erase(0, intlTail.size());
            intlStripped = true;
            messaging::log(1, "Removing partial intl prefix {}", intlTail);
            messaging::log(1, "Destination is now {}", shown(destination));
        }
    }
    const size_t n = destination.size();
    std::string insert;
    bool chosen = false;
    if (n == homeLength) {
        if (!local.empty() && localStripped && !override_.empty()) {
            insert = override_;
            messaging::log(1, "We think this is a local destination address and I have an override, prefixing with {}",
                           insert);
            chosen = true;
        } else if (localStripped && !local.empty()) {
            insert = local;
            messaging::log(1, "We think this is a local destination address, prefixing with {}", insert);
            chosen = true;
        } else if (intlStripped) {
            insert = intl;
            messaging::log(1, "We think this is a {} digit international destination address, prefixing with {}",
                           homeLength, insert);
            chosen = true;
        }
    }
    if (!chosen) {
        if (n > intlLength) {
            if (startsWith(destination, override_)) {
                messaging::log(1, "We already have the override prefix, so don't apply any other prefixing");
            } else if (startsWith(destination, local)) {
                insert = override_.empty() ? local : override_;
                if (override_.empty()) {
                    messaging::log(1, "We think this is a local number, prefixing with {}", insert);
                } else {
                    messaging::log(1, "We think this is a local number, and I have an override, prefixing with {}",
                                   insert);
                }
            } else if (!intl.empty()) {
                insert = intl;
                messaging::log(1, "We think this is an international number, prefixing with {}", insert);
            }
        } else if (n < homeLength && !local.empty() && localStripped && !override_.empty()) {
            insert = override_;
            messaging::log(1, "We think this is a {} digit local destination address, prefixing with the override, {}",
                           n, insert);
        } else if (plus && !intl.empty()) {
            insert = intl;
            messaging::log(1,
                           "User sent to an address w/ a '+', and we have an international prefix '{}', prefixing w/ "
                           "the international prefix",
                           insert);
        } else {
            messaging::log(1, "Unable to determine destination, or a shortcode, no prefixing");
        }
    }
    if (!insert.empty()) {
        messaging::log(1, "Inserting {} into {}", insert, shown(destination));
        destination.insert(0, insert);
    } else if (plus) {
        destination.insert(0, "+");
    }
}

}  // namespace sms

SmsOperationModel::~SmsOperationModel() = default;

SmsSendOperationModel::SmsSendOperationModel(std::string destination, std::string body, std::string serviceCenter,
                                             int32_t tag, bool moreMessages)
    : SmsOperationModel(std::move(destination), std::move(body), std::move(serviceCenter), {}, tag),
      moreMessages(moreMessages) {
    if (auto facade = SmsInterface::instance()) encoding = static_cast<int32_t>(facade->getTextEncoding());
}

SmsRadioController::SmsRadioController() : queue_(kestros::dispatch::Queue::createSerial("sms.controller")) {}
SmsRadioController::~SmsRadioController() = default;

bool SmsRadioController::isImsSmsAvailable() {
    bool v = false;
    queue_->sync([&] { v = imsSmsAvailable_; });
    return v;
}

bool SmsRadioController::isSmsOnline() {
    bool v = false;
    queue_->sync([&] { v = smsOnline_; });
    return v;
}

bool SmsRadioController::isSmsReady() {
    bool v = false;
    queue_->sync([&] { v = smsReady_; });
    return v;
}

bool SmsRadioController::isServiceCenterAddressAvailable() {
    messaging::log(1, "Received a call to check if Service Center Address is Available");
    bool v = false;
    queue_->sync([&] { v = !serviceCenterAddress_.empty(); });
    messaging::log(1, "Service Center Address availability {}", v ? 1 : 0);
    return v;
}

void SmsRadioController::simulateIncomingSms(const std::string& hexPdu) {
    SmsPduDecoder decoder;
    if (!decoder.decode(hexPdu, true)) {
        messaging::log(2, "Failed to decode the sms pdu for simulation");
        return;
    }
    auto model = std::make_shared<sms::GSMModel>(-1, decoder, false);
    std::weak_ptr<SmsRadioController> weak = weak_from_this();
    queue_->async([self = weak.lock(), model] {
        if (!self) return;
        self->deliverIncoming(model);
        messaging::log(1, "Simulated sms received");
    });
}

sms::WmsTransport::~WmsTransport() = default;

void SmsRadioController::setCellBroadcastConfig(std::shared_ptr<CellBroadcastConfig> config) {
    std::lock_guard lock(cbMutex_);
    cbConfig_ = std::move(config);
}

void SmsRadioController::setWmsTransport(std::shared_ptr<sms::WmsTransport> transport) {
    std::lock_guard lock(cbMutex_);
    wms_ = std::move(transport);
}

void SmsRadioController::setWmsServiceReady(bool ready) {
    queue_->async([weak = weak_from_this(), ready] {
        if (auto self = weak.lock()) self->wmsReady_ = ready;
    });
}

std::shared_ptr<CellBroadcastConfig> SmsRadioController::cellBroadcastConfig() {
    std::lock_guard lock(cbMutex_);
    if (!cbConfig_) cbConfig_ = CellBroadcastConfig::instance();
    return cbConfig_;
}

std::optional<kestros::plist::Value> SmsRadioController::copyCellBroadcastAlertTypes() {
    return cellBroadcastConfig()->copyCellBroadcastAlertTypes();
}

bool SmsRadioController::getCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool& enabled) {
    return cellBroadcastConfig()->getSettingForAlertType(type, enabled);
}

bool SmsRadioController::setCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool enabled) {
    if (!cellBroadcastConfig()->saveSetting(type, enabled)) return false;
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        messaging::log(1, "Cell broadcast setting has been changed, pushing the configuration to baseband again");
        self->pushCellBroadcastConfiguration();
    });
    return true;
}

void SmsRadioController::injectCellBroadcast(const std::string& text) {
    if (!cellBroadcastConfig()->isCmasSupported()) {
        messaging::log(1, "Inject Cell Broadcast: Device does not support CMAS");
        return;
    }
    queue_->async([weak = weak_from_this(), text] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<sms::WmsTransport> wms;
        {
            std::lock_guard lock(self->cbMutex_);
            wms = self->wms_;
        }
        if (wms) {
            wms->injectCellBroadcast(text);
        } else {
            messaging::log(1, "Transport not ready");
        }
    });
}

bool SmsRadioController::readCmasMessageIdConfiguration(std::vector<CellBroadcastRange>& gsm,
                                                        std::vector<CellBroadcastRange>& cdma) {
    return cellBroadcastConfig()->readCmasMessageIdConfiguration(gsm, cdma);
}

int32_t SmsRadioController::getCellBroadcastActivation() { return isCellBroadcastEnabled() ? 1 : 0; }

void SmsRadioController::pushCellBroadcastConfiguration() {
    auto config = cellBroadcastConfig();
    if (!config->capabilities().supportsCellBroadcast) {
        messaging::log(1, "Device inherently does not support cell broadcast, not pushing any configuration");
        return;
    }
    if (config->capabilities().supportsWmsReadyIndication && !wmsReady_) {
        messaging::log(1, "WMS ready indication is supported but WMS service state is not ready");
        return;
    }
    std::vector<CellBroadcastRange> gsm, cdma;
    if (!readCmasMessageIdConfiguration(gsm, cdma)) {
        messaging::log(1, "Deactivating the CMAS as could not read the config from operator bundle");
        issueCellBroadcastActivation(0);
        return;
    }
    std::shared_ptr<sms::WmsTransport> wms;
    {
        std::lock_guard lock(cbMutex_);
        wms = wms_;
    }
    if (wms) {
        wms->setBroadcastConfiguration();
        wms->getBroadcastConfiguration();
    }
    issueCellBroadcastActivation(getCellBroadcastActivation());
}

void SmsRadioController::issueCellBroadcastActivation(int32_t activation) {
    if (activationConfirmed_[1] && activationConfirmed_[0] && lastActivation_ == activation) {
        messaging::log(1, "Activation ({}) has been done before", activation);
        return;
    }
    messaging::log(1, "Going ahead and issuing activation ({}) request to baseband", activation);
    lastActivation_ = activation;
    activationConfirmed_[1] = false;
    activationConfirmed_[0] = false;
    std::shared_ptr<sms::WmsTransport> wms;
    {
        std::lock_guard lock(cbMutex_);
        wms = wms_;
    }
    if (!wms) {
        messaging::log(1, "WMS Driver is not yet available");
        return;
    }
    wms->setBroadcastActivation(1, activation);
    wms->setBroadcastActivation(0, activation);
}

void SmsRadioController::confirmCellBroadcastActivation(int32_t mode) {
    if (mode == 0 || mode == 1) activationConfirmed_[mode] = true;
}

namespace {

std::mutex& facadeMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SmsInterface>& facadeSlot() {
    static std::shared_ptr<SmsInterface> facade;
    return facade;
}

}  // namespace

SmsInterface::SmsInterface(std::shared_ptr<SmsRadioController> controller,
                           std::shared_ptr<const CarrierSettingsBase> carrier, std::function<int32_t()> currentRat)
    : controller_(std::move(controller)), carrier_(std::move(carrier)), currentRat_(std::move(currentRat)) {}

std::shared_ptr<SmsInterface> SmsInterface::instance() {
    std::lock_guard<std::mutex> lock(facadeMutex());
    return facadeSlot();
}

void SmsInterface::install(std::shared_ptr<SmsInterface> facade) {
    std::lock_guard<std::mutex> lock(facadeMutex());
    facadeSlot() = std::move(facade);
}

std::shared_ptr<const CarrierSettingsBase> SmsInterface::carrier() const {
    return carrier_ ? carrier_ : std::shared_ptr<const CarrierSettingsBase>(getCarrierSettings());
}

bool SmsInterface::encodedMessageBodyExceedsSizeInBytes(const std::string& body, int limit) {
    auto model = controller_->newOutgoingModel();
    if (!model) {
        messaging::log(2, "encodedMessageBodyExceedsSizeInBytes - outgoing message is invalid");
        return false;
    }
    model->setBody(body, controller_->getTextEncoding());
    return model->encodedMessageBodyExceedsSizeInBytes(limit);
}

void SmsInterface::getMessageSizeInEncodedCharactersAndSplitThreshold(const std::string& body, int& size,
                                                                      int& threshold) {
    auto model = controller_->newOutgoingModel();
    if (!model) {
        messaging::log(2, "getMessageSizeInEncodedCharactersAndSplitThreshold outgoing message is invalid");
        return;
    }
    model->setBody(body, controller_->getTextEncoding());
    model->getMessageSizeInEncodedCharactersAndSplitThreshold(size, threshold);
}

sms::TextEncoding SmsInterface::getTextEncoding() { return controller_->getTextEncoding(); }

// A carrier may support EMS in general and still not on its CDMA2000 networks.
bool SmsInterface::carrierSupportsEms(const CarrierSettingsBase& carrier) const {
    if (!sms::smsSupportsEms(carrier)) return false;
    return currentRat_ ? sms::smsSupportsEmsOnRat(carrier, currentRat_()) : sms::smsSupportsEmsOnCurrentRat(carrier);
}

bool SmsInterface::sendMessage(const std::shared_ptr<SmsSendOperationModel>& model, uint32_t messageId) {
    if (!model) {
        messaging::log(2, "Send Model was invalid");
        return false;
    }
    const std::string body = model->body;
    std::vector<std::string> parts;
    auto settings = carrier();
    if (!settings || carrierSupportsEms(*settings)) {
        parts.push_back(body);
    } else {
        int size = 0, threshold = 0;
        getMessageSizeInEncodedCharactersAndSplitThreshold(body, size, threshold);
        if (size != 0 && threshold != 0) {
            messaging::log(1, "EMS is unsupported, bodysize is {} with a threshold of {}", size, threshold);
            const int k = static_cast<int>(std::ceil(140.0 / threshold));
            size_t at = 0;
            for (size_t length : sms::splitAtBreakCharacter(body, threshold * k, k, 0, ' ', 2)) {
                parts.push_back(body.substr(at, length));
                at += length;
            }
        } else {
            messaging::log(1, "EMS is unsupported, but unable to determine bodysize / threshold, passing through as "
                              "normal");
            parts.push_back(body);
        }
    }
    std::vector<std::shared_ptr<sms::SendModel>> queue;
    for (const std::string& text : parts) {
        auto part = std::make_shared<sms::SendModel>();
        part->text = text;
        part->destination = model->destination;
        part->serviceCenter = model->serviceCenter;
        part->moreMessages = model->moreMessages;
        part->messageId = messageId;
        part->encoding = model->encoding;
        part->option = model->option;
        part->delegate = std::make_shared<sms::AppDelegate>();
        queue.push_back(std::move(part));
    }
    if (queue.empty()) {
        messaging::log(2, "Outgoing message queue is empty");
        return false;
    }
    controller_->queueOutgoing(std::move(queue));
    return true;
}

void SmsInterface::setMessageDatabaseFull(bool full) { controller_->setMessageDatabaseFull(full); }
void SmsInterface::setSmsTestingMode(int32_t mode) { controller_->setSmsTestingMode(mode); }
void SmsInterface::setCellBroadcastEnabled(bool enabled) { controller_->setCellBroadcastEnabled(enabled); }
bool SmsInterface::isCellBroadcastEnabled() { return controller_->isCellBroadcastEnabled(); }
std::optional<kestros::plist::Value> SmsInterface::copyCellBroadcastAlertTypes() {
    return controller_->copyCellBroadcastAlertTypes();
}
bool SmsInterface::getCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool& enabled) {
    return controller_->getCellBroadcastSettingForAlertType(type, enabled);
}
bool SmsInterface::setCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool enabled) {
    return controller_->setCellBroadcastSettingForAlertType(type, enabled);
}
void SmsInterface::injectCellBroadcast(const std::string& text) { controller_->injectCellBroadcast(text); }
bool SmsInterface::isServiceCenterAddressAvailable() { return controller_->isServiceCenterAddressAvailable(); }
void SmsInterface::simulateIncomingSms(const std::string& hexPdu) { controller_->simulateIncomingSms(hexPdu); }
bool SmsInterface::isImsSmsAvailable() { return controller_->isImsSmsAvailable(); }
bool SmsInterface::isSmsOnline() { return controller_->isSmsOnline(); }
bool SmsInterface::isSmsReady() { return controller_->isSmsReady(); }
