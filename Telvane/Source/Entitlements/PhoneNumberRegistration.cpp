#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"

#include <cctype>
#include <mutex>

#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "QRM/Modules/Data/DataRecordReaders.h"
#include "QRM/Modules/SMS/ClientNotification.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/qpc/Convert.h"

namespace q = kestros::qpc;
using kestros::plist::Value;

namespace entitlements {

void handlePhoneNumberRegistrationResponse(const PhoneNumberResult& response) {
    makeStaticLogger("ent.pnr").log(fku::level::kInfo, "Phone number registration response for {} (signature version {})",
                                    maskIdentifier(response.phoneNumber), response.signatureVersion);
    // Clients learn the number with its signature (event 106); the signature version goes as
    // the verification value.
    notifyPhoneNumberRegistrationResult(
        {response.phoneNumber, response.signature, response.signatureVersion, response.imsi});
}

}  // namespace entitlements

namespace {

constexpr uint32_t kEntitlementTrafficConnectionBit = 1u << 15;
constexpr uint32_t kModelEntitlementTrafficGate = 0x1000;

std::optional<Value> dictionaryOf(const q::qpc_object_t& value) {
    if (!value || q::qpc_get_type(value) != q::QPC_TYPE_DICTIONARY) return std::nullopt;
    auto v = q::toPlist(value);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}

// The leading decimal number of a "status" text such as "1:kAvailable"; none without one.
std::optional<uint8_t> leadingStatus(const q::qpc_object_t& value) {
    auto d = dictionaryOf(value);
    if (!d) return std::nullopt;
    auto text = d->getString("status");
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0]))) return std::nullopt;
    unsigned n = 0;
    for (char c : *text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + unsigned(c - '0');
        if (n > 255) break;
    }
    return static_cast<uint8_t>(n);
}

}  // namespace

PhoneNumberRegistrationManager::Environment PhoneNumberRegistrationManager::defaultEnvironment() {
    Environment e;
    e.phoneNumberEntitlementSupported = [] {
        auto settings = entitlements::copyCarrierEntitlementsSettings(entitlements::kDriverContextCell, kCarrierBundleDomain);
        if (!settings || !settings->isDictionary()) return false;
        auto mask = settings->getInt("SupportedEntitlements");
        return mask && (*mask & 1) != 0;
    };
    e.entitlementTrafficAllowedOverInternet = [] {
        if (!hasRadioModels(kModelEntitlementTrafficGate)) return true;
        auto v = entitlements::copyCarrierBundleValue(kCarrierBundleDomain, "AllowedServicesTypeMaskOnInternet");
        return v && v->isNumber() && (static_cast<uint32_t>(v->asInt64()) & kEntitlementTrafficConnectionBit) != 0;
    };
    e.notifyClients = [](bool state) { sendPhoneNumberRegistrationStateEvent(state); };
    e.propertyConnection = [] { return TVNRestServer::createLocalConnection(); };
    return e;
}

std::shared_ptr<PhoneNumberRegistrationManager> PhoneNumberRegistrationManager::instance() {
    static std::mutex* mutex = new std::mutex();
    // Never destroyed: queue threads may still reach it while the process exits.
    static auto* holder = new std::shared_ptr<PhoneNumberRegistrationManager>();
    std::lock_guard lock(*mutex);
    if (!*holder) *holder = create(defaultEnvironment());
    return *holder;
}

std::shared_ptr<PhoneNumberRegistrationManager> PhoneNumberRegistrationManager::create(Environment environment) {
    auto m = fku::adopt_shared_ptr(new PhoneNumberRegistrationManager(std::move(environment)));
    // The start holds the manager: a caller that drops it at once still sees the start run.
    m->execute_async([m] { m->bootstrap(); });
    return m;
}

PhoneNumberRegistrationManager::PhoneNumberRegistrationManager(Environment environment)
    : fku::SharedLoggable<PhoneNumberRegistrationManager>("PhoneNumberRegistrationManager",
                                                          makeStaticLogger("pnr.mgr")),
      env_(std::move(environment)) {}

void PhoneNumberRegistrationManager::bootstrap() {
    rest_ = std::make_unique<fku::RestModule>(getQueue(), "PhoneNumberRegistrationManager");
    if (env_.propertyConnection) rest_->connect(env_.propertyConnection());
    auto weak = getWeakSelf();
    auto bind = [&](const char* path, void (PhoneNumberRegistrationManager::*sink)(const q::qpc_object_t&)) {
        rest_->observeProperty(path, [weak, sink](const q::qpc_object_t& v) {
            if (auto self = weak.lock()) ((*self).*sink)(v);
        });
    };
    bind("/tvn/props/reg_net_info1", &PhoneNumberRegistrationManager::handleRegNetInfo);
    bind("/tvn/props/sms_status", &PhoneNumberRegistrationManager::handleSmsStatus);
    bind("/tvn/props/phone_number", &PhoneNumberRegistrationManager::handlePhoneNumber);
    bind("/tvn/props/wifi_status", &PhoneNumberRegistrationManager::handleWifiStatus);
    connections_.emplace_back(event::carrier::carrier_bundle_setup.connect(
        weak, getQueue(), [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
            if (auto self = weak.lock()) self->handleCarrierBundleSetup(static_cast<int>(change));
        }));
}

bool PhoneNumberRegistrationManager::syncQuery() {
    return getQueue()->syncValue([this] { return state_; });
}

void PhoneNumberRegistrationManager::handleRegNetInfo(const q::qpc_object_t& value) {
    RegisteredNetworkInfo network;
    readRegisteredNetworkInfo(network, value);
    regStatus_ = static_cast<int64_t>(network.regStatus);
    updateState();
}

void PhoneNumberRegistrationManager::handleSmsStatus(const q::qpc_object_t& value) {
    if (auto s = leadingStatus(value)) smsStatus_ = *s;
    updateState();
}

void PhoneNumberRegistrationManager::handlePhoneNumber(const q::qpc_object_t& value) {
    auto d = dictionaryOf(value);
    phoneNumber_ = d ? d->getString("number").value_or("") : "";
    readAttempted_ = d ? d->getBool("read_attempted").value_or(false) : false;
    updateState();
}

void PhoneNumberRegistrationManager::handleWifiStatus(const q::qpc_object_t& value) {
    if (auto s = leadingStatus(value)) wifiStatus_ = *s;
    updateState();
}

void PhoneNumberRegistrationManager::handleCarrierBundleSetup(int changeType) {
    if (changeType >= 1 && changeType <= 4) updateState();
}

bool PhoneNumberRegistrationManager::computeState() {
    const auto& log = getLogger();
    if (!readAttempted_) {
        FKU_LOG(log, fku::level::kInfo) << "Phone number hasn't been read";
        return false;
    }
    if (env_.phoneNumberEntitlementSupported && env_.phoneNumberEntitlementSupported() &&
        env_.entitlementTrafficAllowedOverInternet && env_.entitlementTrafficAllowedOverInternet() && wifiStatus_ == 1) {
        FKU_LOG(log, fku::level::kInfo) << "PNR can be performed over Wi-Fi";
        return true;
    }
    if (smsStatus_ == 1 && (regStatus_ == 4 || regStatus_ == 5)) {
        FKU_LOG(log, fku::level::kInfo) << "PNR is allowed via SMS";
        return true;
    }
    return false;
}

void PhoneNumberRegistrationManager::updateState() {
    const bool next = computeState();
    if (next == state_) return;
    FKU_LOG(getLogger(), fku::level::kInfo) << "PNR state is changing from: " << state_ << ", to: " << next;
    state_ = next;
    if (env_.notifyClients) env_.notifyClients(next);
}
