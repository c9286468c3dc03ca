#include "QRM/Modules/SMS/SmsClientRequests.h"

#include <mutex>

#include "QRM/Modules/SMS/FNKMessageAddress.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/PNRController.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/PhoneNumberEntitlement.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/Switches/FeatureSwitches.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace sms::clientapi {

namespace qpc = kestros::qpc;
using namespace handlerargs;

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFF;
constexpr uint32_t kClientIdMask = 0x3FFFFFFF;

std::mutex& envMutex() {
    static std::mutex m;
    return m;
}
Environment& overrides() {
    static Environment* e = new Environment;
    return *e;
}

template <class F>
void fill(F& field, const F& override) {
    if (override) field = override;
}

Environment env() {
    Environment e = defaultEnvironment();
    std::lock_guard<std::mutex> lock(envMutex());
    const Environment& o = overrides();
    fill(e.messageCenter, o.messageCenter);
    fill(e.hasRadioModels, o.hasRadioModels);
    fill(e.radioModuleKnown, o.radioModuleKnown);
    fill(e.simReady, o.simReady);
    fill(e.supportsMoSms, o.supportsMoSms);
    fill(e.supportsPhoneNumberRegistration, o.supportsPhoneNumberRegistration);
    fill(e.carrier, o.carrier);
    fill(e.visualVoicemailDisabled, o.visualVoicemailDisabled);
    fill(e.automaticSmsDisallowed, o.automaticSmsDisallowed);
    fill(e.beaconAddress, o.beaconAddress);
    fill(e.supportedEntitlementsMask, o.supportedEntitlementsMask);
    fill(e.appendMachineId, o.appendMachineId);
    fill(e.homeMcc, o.homeMcc);
    fill(e.ownNumber, o.ownNumber);
    fill(e.phoneNumberRegistered, o.phoneNumberRegistered);
    fill(e.simulateSms, o.simulateSms);
    fill(e.simulateDeferredMessage, o.simulateDeferredMessage);
    fill(e.sendEvent, o.sendEvent);
    fill(e.submitMetric, o.submitMetric);
    fill(e.mmsSendRefusedMetric, o.mmsSendRefusedMetric);
    return e;
}

// Named loggers of the radio stack at level 40.
void named(unsigned module, const std::string& text) { makeStaticLogger(module).write(fku::level::kInfo, text.c_str()); }

// An integer request value (64-bit on the wire) as 32 bits; the default when absent or not an integer.
int64_t readInteger(const Request& request, const char* key, int64_t defaultValue) {
    qpc::qpc_object_t v = qpc::qpc_dictionary_get_value_of_type(request, key, qpc::QPC_TYPE_INT64);
    return v ? static_cast<int32_t>(qpc::qpc_int64_get_value(v)) : defaultValue;
}
bool readFlag(const Request& request, const char* key) {
    qpc::qpc_object_t v = qpc::qpc_dictionary_get_value_of_type(request, key, qpc::QPC_TYPE_BOOL);
    return v && qpc::qpc_bool_get_value(v);
}

std::shared_ptr<MessageCenterModel> centreOrLog(const Environment& e) {
    auto centre = e.messageCenter();
    if (!centre) messaging::log(2, "Messaging not configured");
    return centre;
}

void sendErrorEvent(const Environment& e, uint32_t id, int64_t kind) {
    messaging::log(0, "notifying clients of failed send");
    qpc::qpc_object_t d = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(d, "kFNKMessageIdKey", id);
    qpc::qpc_dictionary_set_int64(d, "kFNKMessageTypeKey", kind);
    e.sendEvent(kFNKEventMessageSendError, d);
}

bool sendMms(const Environment& e, MessageCenterModel& centre, const std::vector<uint8_t>& bytes, uint32_t id) {
    if (!e.simReady()) {
        named(kQRMLogModuleMms, "Sim is not ready. MMS sending will fail. Aborting..");
        return false;
    }
    if (!centre.isMmsConfigured()) {
        messaging::log(2, "unable to send message: MMS not configured");
        return false;
    }
    if (!centre.isUserMmsEnabled()) {
        messaging::log(2, "unable to send message: user disabled MMS");
        return false;
    }
    if (!centre.isMmsDataAvailable()) {
        messaging::log(2, "unable to send message: data not available");
        return false;
    }
    const int32_t max = centre.getMaxMmsSize();
    if (static_cast<int64_t>(bytes.size()) > max) {
        messaging::log(2, "unable to send message: too large ({} bytes, max = {} bytes)", bytes.size(),
                       static_cast<uint32_t>(max));
        return false;
    }
    MmsPduDecoder decoder(bytes);
    std::unique_ptr<MmsMessage> message = decoder.decodeMessage(true, false);
    if (!message) return false;
    if (centre.queueMms(id, std::shared_ptr<MmsMessage>(std::move(message))) != kNoId) return true;
    e.mmsSendRefusedMetric();
    return false;
}

bool sendSms(const Environment& e, MessageCenterModel& centre, const std::vector<uint8_t>& body, uint32_t id,
             bool moreMessages) {
    if (!e.supportsMoSms()) {
        messaging::log(2, "Device does not support MO sms: cancelling SMS message send");
        return false;
    }
    if (!e.simReady()) {
        named(kQRMLogModuleSms, "Sim is not ready. SMS sending will fail. Aborting...");
        return false;
    }
    MmsPduDecoder decoder(body);
    uint32_t number = 0;
    std::string destination, text, serviceCenter, fourth;
    if (!readSpoolRecord(decoder, number, destination, text, serviceCenter, fourth)) {
        messaging::log(2, "unable to deserialize sms");
        return false;
    }
    if (destination.empty()) {
        messaging::log(2, "SMS: no recipient address specified");
        return false;
    }
    if (e.visualVoicemailDisabled() || e.automaticSmsDisallowed()) {
        messaging::log(2, "VVM has been disabled.");
        if (auto beacon = e.beaconAddress()) {
            // A destination address: its length only.
            messaging::log(2, "VVM beacon address ({} characters).", beacon->size());
            if (!beacon->empty() && *beacon == destination) {
                messaging::log(2, "VVM SMS detected when VVM is turned off, dropping the current VVM SMS.");
                return false;
            }
        }
    }
    auto carrier = e.carrier();
    const int32_t asMms = carrier ? getSmsSizeInBytesSentAsMms(*carrier) : 0;
    auto facade = SmsInterface::instance();
    if (asMms > 0 && facade && facade->encodedMessageBodyExceedsSizeInBytes(text, asMms)) {
        auto bytes = encodeSmsAsMms(destination, text);
        if (!bytes) {
            messaging::log(2, "unable to encode SMS as MMS");
            return false;
        }
        messaging::log(0, "sending SMS {} as MMS due to carrier size restrictions", id);
        return sendMms(e, centre, *bytes, id);
    }
    if (!facade) {
        // Told once, by the caller's send-error event.
        messaging::log(2, "unable to send message when telephony isn't up");
        return false;
    }
    auto op = std::make_shared<SmsSendOperationModel>(destination, text, serviceCenter, 0, moreMessages);
    return centre.queueSms(id, op, true) != kNoId;
}

void retrieve(const Request& request, Reply& reply, bool deferred) {
    const Environment e = env();
    const uint32_t id = static_cast<uint32_t>(readInteger(request, "kSmsMessageID", 0));
    if (id == kNoId) return;
    auto centre = centreOrLog(e);
    if (!centre) return;
    if (!e.radioModuleKnown()) {
        messaging::log(2, "No radio module");
        return;
    }
    const std::string mcc = e.homeMcc();
    auto message = deferred ? centre->getDeferredMessage(id) : centre->getReceivedMessage(id);
    if (!message) {
        messaging::log(2, "{}: no message with id {}", deferred ? "FNKRetrieveDeferredMessage" : "FNKRetrieveMessage",
                       id);
        return;
    }
    MmsPduEncoder encoder;
    MmsMessage copy(*message);
    if (!encoder.encodeMessage(copy)) {
        messaging::log(2, "unable to encode message for rpc");
        return;
    }
    setData(reply, "kSmsMessageBody", encoder.bytes());
    qpc::qpc_dictionary_set_string(reply, "kSmsMobileCountryCode", mcc.c_str());
    // Received messages kept here are all MMS: received SMS reach clients from the SMS layer.
    qpc::qpc_dictionary_set_int64(reply, "kSmsMessageType", 2);
}

bool pnrEntitlement(const Environment& e) { return (e.supportedEntitlementsMask() & 1) != 0; }

// At most `limit` bytes without cutting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace

Environment defaultEnvironment() {
    Environment e;
    e.messageCenter = [] { return MessageCenterModel::getShared(); };
    e.hasRadioModels = [](uint32_t mask) { return ::hasRadioModels(mask); };
    e.radioModuleKnown = [] { return ::hasRadioModels(); };
    e.simReady = [] { return radioSimModel() != nullptr; };
    e.supportsMoSms = [] { return getProductCapabilities().fSupportsMoSms; };
    e.supportsPhoneNumberRegistration = [] { return getProductCapabilities().fSupportsPhoneNumberRegistration; };
    e.carrier = []() -> std::shared_ptr<const CarrierSettingsBase> { return getCarrierSettings(); };
    e.visualVoicemailDisabled = [] { return isVisualVoicemailDisabled(); };
    e.automaticSmsDisallowed = [] { return getPreferenceBool(kFNKAutomaticSMS); };
    e.beaconAddress = [] { return copyCarrierSettingsString(); };
    // The carrier bundle, as the entitlement controller reads it: asking whether the carrier
    // offers the phone number must not start the controller.
    e.supportedEntitlementsMask = [] { return entitlements::getCellularSupportedEntitlementBits(); };
    e.appendMachineId = [](const std::string& token) { return entitlements::appendMachineIdToCellularNonce(token); };
    e.homeMcc = [] {
        auto u = SubscriberUtility::instance();
        return u ? u->getHomeMcc() : std::string();
    };
    e.ownNumber = [] { return std::optional<std::string>(); };
    // The process-wide manager is made and started on first use.
    e.phoneNumberRegistered = [] {
        auto manager = PhoneNumberRegistrationManager::instance();
        return manager && manager->syncQuery();
    };
    e.simulateSms = [](const std::string& pdu) { return simulateSmsReceivedWithTestUtil(pdu); };
    e.simulateDeferredMessage = [] { return simulateDeferredMessageWithTestUtil(); };
    // The server delivers an event only to clients entitled to it.
    e.sendEvent = [](int32_t event, const qpc::qpc_object_t& d) {
        TVNQpcServer::sendNotification(event, d, qpc::qpc_null_create());
    };
    e.submitMetric = [](uint32_t metric, const std::vector<int64_t>& values) {
        mtx::metrics::MetricRecord record;
        for (int64_t v : values) record.add(kestros::plist::Value(v));
        mtx::metrics::submitMetric(std::move(record), metric);
    };
    e.mmsSendRefusedMetric = [] { mtx::metrics::submitMmsSendEndMetric(192, 4, ""); };
    return e;
}

void setEnvironmentForTests(Environment e) {
    std::lock_guard<std::mutex> lock(envMutex());
    overrides() = std::move(e);
}

std::string normalizePhoneNumberString(const std::string& destination) {
    if (!FNKPhoneNumber::isValidPhoneNumber(destination)) return {};
    auto number = FNKPhoneNumber::phoneNumberWithDigits(destination, std::nullopt);
    return number ? number->encodedString() : std::string();
}

std::optional<std::vector<uint8_t>> encodeSmsAsMms(const std::string& destination, const std::string& text) {
    MmsMessage message;
    message.setMessageType(mms::type::kSendReq);
    MmsMimePart* part = message.addPartFromData(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                "text/plain;filename=text_0000.txt");
    if (!part) return std::nullopt;
    part->addHeaderFromText(mms::names::kContentDisposition, "Attachment;filename=text_0000.txt;charset=utf-8", false);
    part->addHeaderFromText("Content-Location", "text_0000.txt", false);
    part->addHeaderFromText(mms::names::kContentId, "0", false);
    const std::string to = normalizePhoneNumberString(destination);
    message.addTo(to.empty() ? destination : to, false);
    // A transaction id of its own: the encoded message must decode as a complete send request.
    MmsServer local;
    MmsPduEncoder encoder;
    if (!local.prepareMessage(message, std::nullopt) || !encoder.encodeMessage(message)) return std::nullopt;
    return encoder.bytes();
}

void sendMessage(const Request& request, Reply& reply) {
    const Environment e = env();
    uint32_t id = static_cast<uint32_t>(readInteger(request, "kSmsMessageID", 0));
    const int64_t kind = readInteger(request, "kSmsMessageType", 0);
    const std::vector<uint8_t> body = readData(request, "kSmsMessageBody").value_or(std::vector<uint8_t>());
    const bool more = readFlag(request, "kSmsMoreMessages");
    messaging::log(1, "server_FNKSendMessage: messageId = {}", static_cast<int32_t>(id));
    auto centre = centreOrLog(e);
    if (!centre) return;
    if (id > kClientIdMask) {
        messaging::log(2, "Message ID out of range!: {:x}", id);
        id &= kClientIdMask;
    }
    bool result = false;
    if (!e.hasRadioModels(kSmsModelMask)) {
        messaging::log(2, "unable to send message when telephony isn't up");
    } else if (kind == 1) {
        result = sendSms(e, *centre, body, id, more);
    } else if (kind == 2) {
        result = sendMms(e, *centre, body, id);
    } else {
        messaging::log(2, "can't queue unknown message type {}", static_cast<uint32_t>(kind));
    }
    if (!result) sendErrorEvent(e, id, kind);
    qpc::qpc_dictionary_set_bool(reply, "kSmsMessageResult", result);
}

void retrieveDeferredMessage(const Request& request, Reply& reply) { retrieve(request, reply, true); }
void retrieveMessage(const Request& request, Reply& reply) { retrieve(request, reply, false); }

void getReceivedMessageIds(const Request&, Reply& reply) {
    auto centre = centreOrLog(env());
    if (!centre) return;
    auto put = [&reply](const char* key, const std::vector<uint32_t>& ids) {
        if (ids.empty()) return;
        qpc::qpc_object_t list = qpc::qpc_array_create(nullptr, 0);
        for (uint32_t id : ids) qpc::qpc_array_append_value(list, qpc::qpc_int64_create(id));
        qpc::qpc_dictionary_set_value(reply, key, list);
    };
    put("kSmsRecievedSmsMessageIds", centre->getReceivedSmsIds());
    put("kSmsRecievedMmsMessageIds", centre->getReceivedMessageIds());
}

void outgoingMessageStatus(const Request&, Reply& reply) {
    auto centre = centreOrLog(env());
    if (!centre) return;
    std::vector<uint8_t> records;
    for (const OutgoingEntry& entry : centre->getOutgoingMessageStatuses()) {
        for (uint32_t v : {entry.id, static_cast<uint32_t>(entry.kind), static_cast<uint32_t>(entry.status)}) {
            for (int shift = 0; shift < 32; shift += 8) records.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    setData(reply, "kSmsOutgoingMessageStatuses", records);
}

void getIncomingMessageCount(const Request&, Reply& reply) {
    auto centre = centreOrLog(env());
    if (!centre) return;
    qpc::qpc_dictionary_set_int64(reply, "kSmsIncomingMessageCount",
                                  static_cast<int64_t>(centre->getIncomingMessageCount()));
}

void acknowledgeMessage(const Request& request, Reply& reply) {
    auto centre = centreOrLog(env());
    if (!centre) return;
    const uint32_t id = static_cast<uint32_t>(readInteger(request, "kSmsMessageID", static_cast<int32_t>(kNoId)));
    bool acknowledged = false;
    if (id != kNoId) {
        acknowledged = readFlag(request, "kSmsMessageIsMobileOriginated") ? centre->finishSentMessage(id)
                                                                          : centre->acknowledgeReceivedMessage(id);
    }
    qpc::qpc_dictionary_set_bool(reply, "kSmsMessageWasAcknowledged", acknowledged);
}

void isMmsConfigured(const Request&, Reply& reply) {
    const Environment e = env();
    bool configured = false;
    if (e.radioModuleKnown()) {
        auto centre = e.messageCenter();
        configured = centre && centre->isMmsConfigured();
    }
    qpc::qpc_dictionary_set_bool(reply, "kSmsMmsIsConfigured", configured);
}

void isPhoneNumberRegistrationSupported(const Request&, Reply& reply) {
    const Environment e = env();
    bool supported = false;
    if (pnrEntitlement(e)) {
        named(kQRMLogModuleCs, "Carrier Supports PNR over entitlements");
        supported = true;
    } else if (!e.messageCenter()) {
        named(kQRMLogModuleCs, "Message center is invalid?");
    } else if (!e.supportsPhoneNumberRegistration()) {
        named(kQRMLogModuleCs, "Device does not support PNR");
    } else {
        auto carrier = e.carrier();
        auto gateway = carrier ? getPnrGatewayAddress(*carrier) : std::nullopt;
        if (!gateway) {
            named(kQRMLogModuleCs, "Failed to find gateway address");
        } else if (gateway->empty()) {
            named(kQRMLogModuleCs, "Gateway address is not valid?");
        } else {
            supported = true;
        }
    }
    if (supported && !e.hasRadioModels(kRadioModuleMask)) {
        named(kQRMLogModuleCs, "Radio Module is not present, Phone number registration is not supported");
        supported = false;
    }
    qpc::qpc_dictionary_set_bool(reply, "kSmsPhoneNumberRegistrationIsSupported", supported);
}

void sendPhoneNumberRegistrationRequest(const Request& request, Reply& reply) {
    const Environment e = env();
    named(kQRMLogModuleCs, "In server_FNKSendPhoneNumberRegistrationRequest #pnr");
    auto token = readOptionalString(request, "kSmsToken");
    if (!token) return;
    const std::string text = cutUtf8(*token, kMaxTokenBytes);
    const bool http = pnrEntitlement(e);
    const int64_t attempt = readInteger(request, "kSmsPhoneNumberRegistrationAttemptCount", 0);
    if (attempt > 0) e.submitMetric(kPnrAttemptCountMetric, {attempt});
    bool success = false, available = false;
    auto line = [&](const char* what) {
        named(kQRMLogModuleCs, fmt::format("In server_FNKSendPhoneNumberRegistrationRequest, {}. (attempt {}, http ok={}) #pnr",
                                           what, attempt, http ? 1 : 0));
    };
    if (http && attempt < 10) {
        line("found Phone Number Entitlement, using HTTP");
        if (!text.empty()) {
            available = true;
            success = true;
            qpc::qpc_object_t d = qpc::qpc_dictionary_create();
            qpc::qpc_dictionary_set_int64(d, "FNKPhoneNumberRegistrationRequestResultKey", 1);
            qpc::qpc_dictionary_set_string(d, "t", e.appendMachineId(text).c_str());
            qpc::qpc_dictionary_set_int64(d, "timeout", 60);
            e.sendEvent(kFNKEventPhoneNumberRequestResult, d);
        }
    } else if (!((http && attempt <= 14) || (!http && attempt < 5)) || e.automaticSmsDisallowed()) {
        line("aborted due to attempt count");
    } else {
        line("did not find Phone Number Entitlement, using SMS");
        if (auto controller = phonenumberregistration::PNRControllerBrisolt::instance()) {
            controller->issuePhoneNumberRegistrationRequest(text, success, available);
        } else {
            named(kQRMLogModuleCs, "Phone number registration request through sms not supported on this device #pnr");
        }
    }
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", success);
    qpc::qpc_dictionary_set_bool(reply, "kSmsPhoneNumberRegistrationIsAvailable", available);
}

void getCharacterCountAndThreshold(const Request& request, Reply& reply) {
    const Environment e = env();
    if (!e.hasRadioModels(kSmsModelMask)) return;
    auto centre = e.messageCenter();
    if (!centre) return;
    int count = 0, threshold = 0;
    const bool ok = centre->getCharacterCountAndThresholdForSmsMessage(readString(request, "kSmsMessageBody"), &count,
                                                                       &threshold);
    qpc::qpc_dictionary_set_int64(reply, "kSmsCharacterCount", count);
    qpc::qpc_dictionary_set_int64(reply, "kSmsThreshold", threshold);
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", ok);
}

void getPhoneNumberRegistrationState(const Request&, Reply& reply) {
    const Environment e = env();
    qpc::qpc_dictionary_set_bool(reply, "kSmsIsPhoneNumberRegistered", false);
    if (!e.hasRadioModels(kPhoneNumberMask)) return;
    const std::optional<std::string> number = e.ownNumber();
    const bool registered = e.phoneNumberRegistered();
    qpc::qpc_dictionary_set_bool(reply, "kSmsIsPhoneNumberRegistered", registered);
    // The number itself stays out of the log.
    if (number) {
        named(kQRMLogModuleMisc, fmt::format("Phone number is read, processing the query with registered: {}, number: "
                                             "({} digits) #pnr",
                                             registered ? "true" : "false", number->size()));
    } else {
        named(kQRMLogModuleMisc,
              fmt::format("Phone number read has not been attempted yet, saying 'Not Registered', current registration "
                          "status: {} #pnr",
                          registered ? "true" : "false"));
        qpc::qpc_dictionary_set_bool(reply, "kSmsIsPhoneNumberRegistered", false);
    }
    qpc::qpc_dictionary_set_string(reply, "kSmsRegisteredPhoneNumber", number ? number->c_str() : "");
}

void simulateSmsReceived(const Request& request, Reply& reply) {
    const Environment e = env();
    const bool done = e.hasRadioModels(kSmsModelMask) && e.simulateSms(readString(request, "kFNKSmsPdu"));
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", done);
}

void simulateDeferredMessage(const Request&, Reply& reply) {
    const Environment e = env();
    const bool done = e.hasRadioModels(kSmsModelMask) && e.simulateDeferredMessage();
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", done);
}

void getSmsReadyState(const Request&, Reply& reply) {
    const Environment e = env();
    bool ready = false;
    if (e.hasRadioModels(kSmsModelMask)) {
        auto facade = SmsInterface::instance();
        ready = facade && facade->isSmsReady();
    }
    qpc::qpc_dictionary_set_bool(reply, "kSmsReadyState", ready);
}

void registerMessagingRequestHandlers(TVNQpcServer& server) {
    using R = TVNQpcServer::ReplyHandler;
    const struct {
        const char* name;
        void (*handler)(const Request&, Reply&);
        int32_t entitlement;
    } table[] = {
        {"kSmsSendMessage", sendMessage, kQpcEntitlementSms},
        {"kSmsRetrieveDeferredMessage", retrieveDeferredMessage, kQpcEntitlementSpi},
        {"kSmsRetrieveMessage", retrieveMessage, kQpcEntitlementSpi},
        {"kSmsGetRecievedMessageIds", getReceivedMessageIds, kQpcEntitlementSpi},
        {"kSmsOutgoingMessageStatus", outgoingMessageStatus, kQpcEntitlementSpi},
        {"kSmsGetIncomingMessageCount", getIncomingMessageCount, kQpcEntitlementSpi},
        {"kSmsAcknowledgeMessage", acknowledgeMessage, kQpcEntitlementSpi},
        {"kSmsIsMmsConfigured", isMmsConfigured, kQpcEntitlementPublic},
        {"kSmsIsPhoneNumberRegistrationSupported", isPhoneNumberRegistrationSupported, kQpcEntitlementSpi},
        {"kSendPhoneNumberRegistrationRequest", sendPhoneNumberRegistrationRequest, kQpcEntitlementSpi},
        {"kSmsGetCharacterCountAndThresholdForMessage", getCharacterCountAndThreshold, kQpcEntitlementSpi},
        {"kGetPhoneNumberRegistrationState", getPhoneNumberRegistrationState, kQpcEntitlementIdentity},
        {"kSimulateSmsReceived", simulateSmsReceived, kQpcEntitlementSms},
        {"kSimulateDeferredMessage", simulateDeferredMessage, kQpcEntitlementSms},
        {"kGetSmsReadyState", getSmsReadyState, kQpcEntitlementSpi},
    };
    for (const auto& row : table) TVNQpcServer::registerHandler(0, server, row.name, R(row.handler), row.entitlement);
}

namespace {
[[maybe_unused]] const int s_messagingToken = TVNQpcServer::registerHandlerSetup(0, registerMessagingRequestHandlers);
}

}  // namespace sms::clientapi
