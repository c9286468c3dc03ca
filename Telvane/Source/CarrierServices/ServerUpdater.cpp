#include "Telvane/Source/CarrierServices/ServerUpdater.h"

#include <mutex>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/fku/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/fku/HttpRequest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace {

namespace prefs = kestros::prefs;
using kestros::plist::Value;

// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger("server"); }
void info(const std::string& text) { logger().write(fku::level::kInfo, text); }
void error(const std::string& text) { logger().write(fku::level::kError, text); }

std::optional<Value> readPref(const char* key) {
    return prefs::copyValue(key, kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
}
void writePref(const char* key, std::optional<Value> value) {
    prefs::setValue(key, std::move(value), kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
    prefs::synchronize(kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

// The SIM model's identity kind of the IMSI.
constexpr int32_t kImsiIdentity = 3;

// Identifiers go to the report server only over verified TLS.
bool isHttps(const std::string& url) { return url.rfind("https://", 0) == 0; }

const char* flag(bool b) { return b ? "true" : "false"; }

class DefaultPlatform : public ServerUpdaterPlatform {
public:
    bool supportsVoiceCall() override { return getProductCapabilities().fSupportsVoice; }
    bool hasRadioModels(uint32_t bits) override { return ::hasRadioModels() && ::hasRadioModels(bits); }
    std::string currentSubscriberIdentity() override { return SubscriberIDModel::instance()->getSubscriberID(); }
    std::optional<std::string> deviceInformation(const std::string& key) override {
        auto v = kestros::device::copyAnswer(key);
        if (!v || !v->isString() || v->stringValue().empty()) return std::nullopt;
        return v->stringValue();
    }
    std::optional<Value> copyMobileEquipmentInfo() override {
        auto* radio = getRadioModule();
        return radio ? radio->copyMobileEquipmentInfo() : std::nullopt;
    }
    std::string imsi() override {
        auto* radio = getRadioModule();
        auto sim = radio ? radio->getSimModel() : nullptr;
        std::string out;
        if (sim) sim->copyIdentityString(kImsiIdentity, out);
        return out;
    }
    std::optional<std::string> carrierName() override {
        auto settings = getCarrierSettings();
        auto v = settings ? settings->CopyValueFromBundle(kCarrierBundleDomain, "CarrierName", std::nullopt, false)
                          : std::nullopt;
        if (!v || !v->isString()) return std::nullopt;
        return v->stringValue();
    }
    std::optional<QRMPhoneNumber> phoneNumber() override {
        auto* radio = getRadioModule();
        auto settings = radio ? radio->getSettingsModel() : nullptr;
        if (!settings) return std::nullopt;
        std::string label;
        QRMPhoneNumber number;
        bool found = false, editable = false, flag = false;
        if (!settings->getPhoneNumber(0, label, number, found, editable, flag)) return std::nullopt;
        return number;
    }
    bool isInternetAvailable() override {
        auto observer = SystemObserver::instance();
        return observer && observer->isInternetAvailable();
    }
    uint32_t now() override { return static_cast<uint32_t>(kestros::time::absoluteTime()); }
    std::shared_ptr<void> post(const std::string& url, std::vector<uint8_t> body, kestros::dispatch::QueuePtr queue,
                               Completion completion) override {
        namespace Http = kestros::fku::Http;
        auto request = Http::HttpRequest::create(Http::RequestType::kPost, url, {});
        if (!request) {
            queue->async([completion] { completion(nullptr); });
            return nullptr;
        }
        request->setBody(std::move(body));
        request->setQueue(queue);
        request->setCompletion([completion](std::shared_ptr<Http::HttpResponse> r) {
            std::shared_ptr<ReportResponse> out;
            if (r) {
                out = std::make_shared<ReportResponse>();
                out->result = static_cast<int>(r->result);
                out->status = r->status;
                out->description = r->description;
                out->resultName = Http::toString(r->result);
                out->statusText = r->statusText;
            }
            completion(std::move(out));
        });
        if (!request->issue()) queue->async([completion] { completion(nullptr); });
        return request;
    }
    std::unique_ptr<fku::Timer> createOneShotTimer(const std::string& name, uint32_t seconds,
                                                   kestros::dispatch::QueuePtr queue,
                                                   std::function<void()> block) override {
        return FNKTimerService::instance()->createOneShotTimer(name, fku::TimeType::kUptime,
                                                               std::chrono::seconds(seconds), std::move(queue),
                                                               std::move(block));
    }
};
}  // namespace

const char* toString(SendReportResult result) {
    switch (result) {
        case SendReportResult::kUnknown: return "SendReportResult::kUnknown";
        case SendReportResult::kUnexpectedError: return "SendReportResult::kUnexpectedError";
        case SendReportResult::kNotReadyToSend: return "SendReportResult::kNotReadyToSend";
        case SendReportResult::kAlreadySent: return "SendReportResult::kAlreadySent";
        case SendReportResult::kInternetUnavailable: return "SendReportResult::kInternetUnavailable";
        case SendReportResult::kPermanentFailure: return "SendReportResult::kPermanentFailure";
        case SendReportResult::kResponsePending: return "SendReportResult::kResponsePending";
    }
    return "SendReportResult::???";
}

std::shared_ptr<ServerUpdaterPlatform> makeDefaultServerUpdaterPlatform() { return std::make_shared<DefaultPlatform>(); }

// ---- handlers

std::string ActivityHandler::describeState() const {
    return name + " Activity Handler State: Service Provisioned: " + flag(serviceProvisioned) +
           ", CS Registered: " + flag(csRegistered) + ", PS Registered: " + flag(psRegistered) +
           ", PDP Activated: " + flag(pdpActivated) + ", MCC: " + mcc + ", MNC: " + mnc;
}

bool ActivityHandler::shouldReport(const std::string& value) {
    auto saved = readPref(reportedValueKey.c_str());
    if (saved && saved->isString()) {
        if (saved->stringValue() == value) {
            info(sameValueLine());
            return false;
        }
        info(differentValueLine());
        // A failed report must leave nothing saved.
        writePref(reportedValueKey.c_str(), std::nullopt);
        return true;
    }
    info(noValueLine());
    return true;
}

bool ActivityHandler::addCommonKeyValues(std::vector<kestros::plist::Entry>& dictionary) {
    auto serial = platform_->deviceInformation("SerialNumber");
    if (!serial) {
        error("Failed to get serial number of the device");
        return false;
    }
    info("Setting the Serial Number: ");
    dictionary.emplace_back("SerialNumber", Value(*serial));
    auto udid = platform_->deviceInformation("UniqueDeviceID");
    if (!udid) {
        error("Failed to get Unique Device ID of the device");
        return false;
    }
    info("Setting the UDID: ");
    dictionary.emplace_back("UniqueDeviceID", Value(*udid));
    auto equipment = platform_->copyMobileEquipmentInfo();
    if (!equipment || !equipment->isDictionary()) {
        error("Failed to get Mobile Equipment Info");
        return false;
    }
    const Value* imei = equipment->get("kFNKMobileEquipmentInfoIMEI");
    const Value* meid = equipment->get("kFNKMobileEquipmentInfoMEID");
    bool hasImei = imei && imei->isString();
    bool hasMeid = meid && meid->isString();
    if (!hasImei && !hasMeid) {
        error("Neither MEID nor IMEI is present");
        return false;
    }
    if (hasImei) {
        info("Setting the IMEI: ");
        dictionary.emplace_back("InternationalMobileEquipmentIdentity", *imei);
    }
    if (hasMeid) {
        info("Setting the MEID: ");
        dictionary.emplace_back("MobileEquipmentIdentifier", *meid);
    }
    return true;
}

std::optional<std::vector<uint8_t>> ActivityHandler::encode(std::vector<kestros::plist::Entry> dictionary) {
    auto xml = kestros::plist::encodeXml(Value::dictionary(std::move(dictionary)));
    if (!xml) return std::nullopt;
    return std::vector<uint8_t>(xml->begin(), xml->end());
}

std::optional<std::vector<uint8_t>> ActivationActivityHandler::createPayload(const std::string&) {
    std::vector<kestros::plist::Entry> d;
    if (!addCommonKeyValues(d)) {
        info("Failed to add common key values");
        return std::nullopt;
    }
    if (mcc.empty() && mnc.empty()) {
        error("Failed to get MCC or MNC");
        return std::nullopt;
    }
    info("Setting the Country: " + mcc);
    d.emplace_back("Country", Value(mcc));
    info("Setting the Carrier: " + mnc);
    d.emplace_back("Carrier", Value(mnc));
    if (auto carrier = platform_->carrierName()) {
        info("Setting the Carrier Name: " + *carrier);
        d.emplace_back("CarrierName", Value(*carrier));
    }
    return encode(std::move(d));
}

std::optional<std::vector<uint8_t>> PhoneNumberActivityHandler::createPayload(const std::string& value) {
    std::vector<kestros::plist::Entry> d;
    if (!addCommonKeyValues(d)) {
        info("Failed to add common key values");
        return std::nullopt;
    }
    info("Setting the Phone Number: ");
    d.emplace_back("PhoneNumber", Value(value));
    if (platform_->hasRadioModels(kRadioModelImsi)) {
        std::string imsi = platform_->imsi();
        if (imsi.empty()) {
            info("Did not get IMSI from Subscriber Model");
        } else {
            info("Setting the IMSI: ");
            d.emplace_back("InternationalMobileSubscriberIdentity", Value(imsi.substr(0, 7)));
        }
    }
    return encode(std::move(d));
}

SendReportResult ActivityHandler::sendPayLoadToServer(const std::string& value) {
    info("Reporting " + name + " information to the server, any request pending: " + flag(requestPending));
    if (failureCount >= kReportFailureLimit) {
        info("Request count " + std::to_string(failureCount) + " has already reached the max " +
             std::to_string(kReportFailureLimit));
        return SendReportResult::kPermanentFailure;
    }
    if (!platform_->isInternetAvailable()) {
        info("Cannot access internet, cannot send payload to server");
        return SendReportResult::kInternetUnavailable;
    }
    if (requestInFlight) {
        info("Response is still pending, sending the request later");
        requestPending = true;
        return SendReportResult::kResponsePending;
    }
    auto body = createPayload(value);
    if (!body) {
        error("Failed to create activation XML Data for sending to server");
        return SendReportResult::kUnexpectedError;
    }
    std::string base;
    auto ticket = readPref(kPostponementTicketKey);
    if (ticket && ticket->isDictionary()) {
        const Value* u = ticket->get("ActivityURL");
        if (u && u->isString()) base = u->stringValue();
    } else {
        info("No ticket dictionary to extract URL");
    }
    if (base.empty()) {
        auto saved = readPref(kActivityReportURLKey);
        if (saved && saved->isString()) base = saved->stringValue();
    }
    std::string url;
    if (base.empty()) {
        error("No ActivityNotification URL to send the report");
    } else if (!isHttps(base)) {
        error("Refusing an activity notification URL that is not https");
    } else {
        url = base + path;
        info("Activity notification URL: " + url);
    }
    if (url.empty()) {
        error("Failed to create activation activity URL of the server");
        return SendReportResult::kUnexpectedError;
    }
    request = sendHttpRequest(url, std::move(*body), [this, value](std::shared_ptr<ReportResponse> r) {
        handleResponse(value, r);
    });
    requestInFlight = true;
    requestPending = false;
    return SendReportResult::kResponsePending;
}

std::shared_ptr<void> ActivityHandler::sendHttpRequest(const std::string& url, std::vector<uint8_t> body,
                                                       std::function<void(std::shared_ptr<ReportResponse>)> completion) {
    info("Sending the XML body in an HTTP post");
    std::weak_ptr<ServerUpdater> weak = updater_->weak_from_this();
    std::string n = name;
    info("Issuing HTTP Request");
    return platform_->post(url, std::move(body), updater_->queue(),
                           [weak, n, completion](std::shared_ptr<ReportResponse> response) {
                               if (!weak.lock()) {
                                   info("Object which sent the request is already destroyed");
                                   return;
                               }
                               info("HTTP Request for " + n + " data is complete");
                               completion(std::move(response));
                           });
}

void ActivityHandler::handleResponse(const std::string& value, const std::shared_ptr<ReportResponse>& response) {
    // The response body is not logged: the server may echo what it was sent.
    if (response) {
        info(name + " data HTTP response: '" + response->description + "' result " + response->resultName +
             " status " + std::to_string(response->status) + " " + response->statusText);
    } else {
        info(name + " data HTTP response: none");
    }
    if (response && response->result == 1 && response->status == 200) {
        writePref(reportedValueKey.c_str(), Value(value));
    } else {
        ++failureCount;
        info(name + " request to the server failed, current failure count: " + std::to_string(failureCount));
    }
    lastResponseTime = platform_->now();
    requestInFlight = false;
    if (requestPending) checkAndReport("Activity request is pending");
    std::weak_ptr<ServerUpdater> weak = updater_->weak_from_this();
    updater_->queue()->async([weak] {
        if (auto self = weak.lock()) self->evaluate("Checking for any pending events");
    });
}

SendReportResult ActivationActivityHandler::checkAndReport(const std::string& reason) {
    info(std::string(96, '='));
    info(reason + ", checking to send " + name + " report to the server");
    bool ready = serviceProvisioned &&
                 (platform_->supportsVoiceCall() ? (csRegistered || psRegistered) : pdpActivated);
    if (!ready) {
        info("Cannot send the report, " + describeState());
        return SendReportResult::kNotReadyToSend;
    }
    std::string identity = platform_->currentSubscriberIdentity();
    if (identity.empty()) {
        error("Current Subscriber ID is empty");
        return SendReportResult::kNotReadyToSend;
    }
    if (shouldReport(identity)) return sendPayLoadToServer(identity);
    info("No need to send activation report");
    return SendReportResult::kAlreadySent;
}

SendReportResult PhoneNumberActivityHandler::checkAndReport(const std::string& reason) {
    info(std::string(96, '='));
    info(reason + ", checking to send phone number report to the server");
    if (platform_->hasRadioModels(kRadioModelPhoneNumber)) {
        if (auto number = platform_->phoneNumber()) return checkPhoneNumber(*number);
    }
    info("Phone number is not available, will retry later");
    return SendReportResult::kNotReadyToSend;
}

SendReportResult PhoneNumberActivityHandler::checkPhoneNumber(const QRMPhoneNumber& number) {
    if (!serviceProvisioned) {
        info("Cannot send the report, " + describeState());
        return SendReportResult::kNotReadyToSend;
    }
    std::string digits = number.getDigits();
    if (shouldReport(digits)) return sendPayLoadToServer(digits);
    info("No need to send phone number report");
    return SendReportResult::kAlreadySent;
}

// ---- updater

ServerUpdater::ServerUpdater(std::shared_ptr<ServerUpdaterPlatform> platform)
    : queue_(kestros::dispatch::Queue::createSerial("ServerUpdater")), platform_(std::move(platform)) {
    forBoth([this](ActivityHandler& h) {
        h.updater_ = this;
        h.platform_ = platform_.get();
    });
}

ServerUpdater::~ServerUpdater() {
    if (phoneNumberReportTimer_) phoneNumberReportTimer_->cancel();
}

std::shared_ptr<ServerUpdater> ServerUpdater::create(std::shared_ptr<ServerUpdaterPlatform> platform) {
    auto* raw = new ServerUpdater(std::move(platform));
    kestros::dispatch::QueuePtr q = raw->queue_;
    std::shared_ptr<ServerUpdater> self(raw, [q](ServerUpdater* p) { q->asyncBarrier([p] { delete p; }); });
    std::weak_ptr<ServerUpdater> weak = self;
    q->async([weak] {
        if (auto s = weak.lock()) s->bootstrap();
    });
    return self;
}

std::shared_ptr<ServerUpdater> ServerUpdater::instance() { return fku::Singleton<ServerUpdater>::instance(); }

void ServerUpdater::bootstrap() {
    info("Creating Server Updater object");
    auto self = shared_from_this();
    std::weak_ptr<ServerUpdater> weak = self;
    event::global::subscriberMccMncComputedInfo.connect(
        weak, queue_, [weak](std::string mcc, std::string mnc, Value infoDict) {
            if (auto s = weak.lock()) s->handleActivationInfo(mcc, mnc, infoDict);
        });
    event::global::cspsAttachStatus.connect(weak, queue_, [weak](bool cs, bool ps) {
        if (auto s = weak.lock()) s->handleCsPsAttachStatus(cs, ps);
    });
    event::global::dataAttached.connect(weak, queue_, [weak] {
        if (auto s = weak.lock()) s->handleDataAttached();
    });
    event::global::pdpContextStateChange.connect(
        weak, queue_, [weak](int id, packet::State state, int mask, bool, IPFamily) {
            if (auto s = weak.lock()) s->handlePdpContextStateChange(id, static_cast<int>(state), mask);
        });
    event::global::internetAvailable.connect(weak, queue_, [weak](bool available) {
        if (auto s = weak.lock()) s->handleInternetAvailable(available);
    });
    event::global::dumpState.connect(weak, queue_, [weak] {
        if (auto s = weak.lock()) s->handleDumpState();
    });
    if (platform_->supportsVoiceCall()) {
        event::global::phoneNumberAvailable.connect(weak, queue_, [weak](std::shared_ptr<QRMPhoneNumber> n) {
            if (auto s = weak.lock()) s->handlePhoneNumberAvailable(n);
        });
    }
}

void ServerUpdater::saveActivityReportUrl(const std::string& url) {
    queue_->async([url] {
        if (url.empty()) {
            info("Cannot save empty activity url");
            return;
        }
        if (!isHttps(url)) {
            error("Refusing an activity url that is not https");
            return;
        }
        writePref(kActivityReportURLKey, Value(url));
    });
}

void ServerUpdater::setMccMnc(const std::string& mcc, const std::string& mnc) {
    forBoth([&](ActivityHandler& h) {
        h.mcc = mcc;
        h.mnc = mnc;
    });
}

void ServerUpdater::handleActivationInfo(const std::string& mcc, const std::string& mnc, const Value& infoDict) {
    if (mcc.empty() || mnc.empty()) {
        info("Lost subscriber information, resetting the state of 'can send request'");
        forBoth([](ActivityHandler& h) {
            h.mcc.clear();
            h.mnc.clear();
            h.failureCount = 0;
            h.csRegistered = h.psRegistered = h.serviceProvisioned = h.pdpActivated = false;
        });
        return;
    }
    setMccMnc(mcc, mnc);
    info("Received activation information");
    auto isTrue = [&](const char* key) {
        const Value* v = infoDict.isDictionary() ? infoDict.get(key) : nullptr;
        return v && v->isBool() && v->boolValue();
    };
    bool provisioned = isTrue("ActivationState") && isTrue("ServiceProvisionState");
    forBoth([&](ActivityHandler& h) { h.serviceProvisioned = provisioned; });
    if (provisioned) evaluate("MCC-MNC and activation info available");
}

void ServerUpdater::handleCsPsAttachStatus(bool cs, bool) {
    if (!cs) return;
    forBoth([](ActivityHandler& h) { h.csRegistered = true; });
    evaluate("Device got CS Registered");
}

void ServerUpdater::handleDataAttached() {
    forBoth([](ActivityHandler& h) { h.psRegistered = true; });
    evaluate("Device got PS Registered");
}

void ServerUpdater::handlePdpContextStateChange(int, int packetState, int connectionMask) {
    if (packetState != 2 || (connectionMask & 1) == 0) return;
    if (activation_.pdpActivated) return;
    forBoth([](ActivityHandler& h) { h.pdpActivated = true; });
    if (!platform_->supportsVoiceCall()) evaluate("Internet PDP has become active");
}

void ServerUpdater::handleInternetAvailable(bool available) {
    if (available) evaluate("Internet available");
}

void ServerUpdater::handleDumpState() {
    info("State of activity report handler: " + activation_.describeState());
    info("State of phonenumber report handler: " + phoneNumber_.describeState());
}

void ServerUpdater::handlePhoneNumberAvailable(const std::shared_ptr<QRMPhoneNumber>& number) {
    if (!number) {
        info("Phone number received through signal is invalid");
        return;
    }
    evaluate("Phone number is available");
}

void ServerUpdater::handlePhoneNumberReportTimer() {
    info("Phone number report timer has fired");
    evaluate("Phone number report timer fired");
}

void ServerUpdater::evaluate(const std::string& reason) {
    SendReportResult r = activation_.checkAndReport(reason);
    info(std::string("Activation activity report result: ") + toString(r));
    if (!platform_->supportsVoiceCall()) return;
    if ((0x57u >> static_cast<int>(r)) & 1u) {
        info(std::string("Cannot send the phone number report yet, as Activation Report result is: ") + toString(r));
        return;
    }
    if (activation_.lastResponseTime != 0) {
        uint32_t d = platform_->now() - activation_.lastResponseTime;
        if (d < kPhoneNumberReportDelaySeconds) {
            uint32_t wait = kPhoneNumberReportDelaySeconds - d;
            info("Activation response was received " + std::to_string(d) +
                 " seconds ago, starting a timer for phone number report with " + std::to_string(wait) + " seconds");
            std::weak_ptr<ServerUpdater> weak = weak_from_this();
            // Replacing the handle cancels the earlier timer.
            if (phoneNumberReportTimer_) phoneNumberReportTimer_->cancel();
            phoneNumberReportTimer_ = platform_->createOneShotTimer("Phone number report timer", wait, queue_, [weak] {
                if (auto s = weak.lock()) s->handlePhoneNumberReportTimer();
            });
            return;
        }
    }
    phoneNumber_.checkAndReport(reason);
}
