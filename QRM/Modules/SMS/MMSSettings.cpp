#include "QRM/Modules/SMS/MMSSettings.h"

#include <cstdlib>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/prefs/Preferences.h"

using kestros::plist::Value;

namespace {

fku::StaticLogger log() { return makeStaticLogger("mms.settings"); }

class HelperPreferences : public MobilePreferences {
public:
    std::optional<Value> copy(const std::string& domain, const std::string& key, bool& error) override {
        error = false;
        auto helper = getMobileHelper();
        if (!helper) {
            error = true;
            return std::nullopt;
        }
        std::optional<Value> out;
        const auto r = TVNHelperCopyPreferenceValue(helper, domain.c_str(), key.c_str(), &out);
        if (!r.ok()) {
            error = true;
            return std::nullopt;
        }
        return out;
    }
    bool set(const std::string& domain, const std::string& key, const Value& value) override {
        auto helper = getMobileHelper();
        return helper && TVNHelperSetPreferenceValue(helper, domain.c_str(), key.c_str(), &value).ok();
    }
    bool reachable() override { return getMobileHelper() != nullptr; }
};

// A key of a dictionary read as the wanted type: the override dictionary first, then the bundle's.
template <class T, class Read>
std::optional<T> fromEither(const std::optional<Value>& o, const std::optional<Value>& b, const char* key, Read read) {
    for (const auto* d : {&o, &b}) {
        if (!*d) continue;
        if (const Value* v = (*d)->get(key)) {
            if (auto x = read(*v)) return x;
        }
    }
    return std::nullopt;
}

std::optional<std::string> text(const Value& v) {
    return v.isString() ? std::optional<std::string>(v.stringValue()) : std::nullopt;
}

}  // namespace

MobilePreferences::~MobilePreferences() = default;

std::shared_ptr<MobilePreferences> MobilePreferences::helper() { return std::make_shared<HelperPreferences>(); }

MMSSettings::MMSSettings(std::shared_ptr<const CarrierSettingsBase> carrier, std::shared_ptr<MobilePreferences> mobile)
    : carrier_(std::move(carrier)), mobile_(std::move(mobile)) {}

std::optional<bool> MMSSettings::asBool(const Value& v) {
    if (v.isBool()) return v.boolValue();
    if (v.isNumber()) return static_cast<int32_t>(v.asDouble()) != 0;
    if (v.isString()) return v.stringValue() == "YES" || v.stringValue() == "TRUE";
    return std::nullopt;
}

std::optional<int32_t> MMSSettings::asNumber(const Value& v) {
    if (v.isNumber()) return static_cast<int32_t>(v.asDouble());
    if (v.isString()) {
        const char* s = v.stringValue().c_str();
        char* end = nullptr;
        const long n = std::strtol(s, &end, 10);
        if (end == s) return std::nullopt;
        return static_cast<int32_t>(n);
    }
    return std::nullopt;
}

std::optional<Value> MMSSettings::copyMmsValue(const std::string& key, MmsSettingsSource source) {
    const bool helper = source != MmsSettingsSource::kBundleOnly && mobile_ && mobile_->reachable();
    if (helper) {
        bool error = false;
        auto v = mobile_->copy(kOverrideDomain, key, error);
        if (error) log().log(80, "unable to read preference from {}", kOverrideDomain);
        if (source == MmsSettingsSource::kOverrideOnly) return error ? std::nullopt : v;
        if (v && (!v->isString() || !v->stringValue().empty())) return v;
    } else if (source == MmsSettingsSource::kOverrideOnly) {
        return std::nullopt;
    }
    if (!carrier_) return std::nullopt;
    return carrier_->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}

std::optional<std::string> MMSSettings::readSettingString(const std::string& key) {
    auto v = copyMmsValue(key, MmsSettingsSource::kOverrideThenBundle);
    return v ? text(*v) : std::nullopt;
}

std::optional<int32_t> MMSSettings::readSettingNumber(const std::string& key) {
    auto v = copyMmsValue(key, MmsSettingsSource::kOverrideThenBundle);
    return v ? asNumber(*v) : std::nullopt;
}

std::shared_ptr<MmsServer> MMSSettings::readServer(MmsCarrierPolicy& policy) {
    policy = MmsCarrierPolicy{};
    auto dict = [](std::optional<Value> v) { return v && v->isDictionary() ? v : std::nullopt; };
    const auto o = dict(copyMmsValue("MMS", MmsSettingsSource::kOverrideOnly));
    const auto b = dict(copyMmsValue("MMS", MmsSettingsSource::kBundleOnly));
    if (!o && !b) {
        log().log(20, "no MMS settings found, checking for legacy settings");
        return readLegacyServer();
    }
    const std::optional<Value> none;
    auto str = [&](const char* key, bool overrideToo = true) {
        return fromEither<std::string>(overrideToo ? o : none, b, key, text);
    };
    auto num = [&](const char* key, bool overrideToo = true) {
        return fromEither<int32_t>(overrideToo ? o : none, b, key, asNumber);
    };
    auto flag = [&](const char* key, bool fromOverride, bool fromBundle) {
        return fromEither<bool>(fromOverride ? o : none, fromBundle ? b : none, key, asBool).value_or(false);
    };
    policy.mmsAllowedWhileDataRoaming = flag("IgnoresIntlDataRoaming", false, true) || flag("OnWhileRoaming", false, true);
    policy.mmsAllowedWhileDataOff = flag("OnWhileDataOff", false, true);
    if (carrier_) {
        auto mask = carrier_->copyValue(kCarrierBundleDomain, "AllowedServicesTypeMaskOnInternet", std::nullopt, false);
        policy.mmsAllowedOnInternet = mask && mask->isNumber() && (static_cast<int64_t>(mask->asDouble()) & 4) != 0;
    }
    if (auto wait = num("MaxVoiceCallWaitPeriod")) {
        policy.maxVoiceCallWaitPeriod = *wait;
        log().log(40, "MaxVoiceCallWaitPeriod loaded: {}", *wait);
    } else {
        log().log(40, "No MaxVoiceCallWaitPeriod found, reseting to default value");
    }
    policy.provisioningAddress = str("ProvisioningAddress", false).value_or("");
    policy.provisioningMessageFormat = str("ProvisioningMessageFormat", false).value_or("");
    const std::string type = str("ProvisioningMessageType", false).value_or("");
    policy.provisioningMessageType = type == "MMS" ? 2 : type == "SMS" ? 1 : 0;
    const bool allowReports = flag("AllowReturnReports", false, true);
    log().log(40, "Got AllowReturnReports value of {}", allowReports);
    log().log(40, "mmsAllowedWhileDataRoaming: {}", policy.mmsAllowedWhileDataRoaming);
    log().log(40, "mmsAllowedWhileDataOff: {}", policy.mmsAllowedWhileDataOff);
    log().log(40, "mmsAllowedOnInternet: {}", policy.mmsAllowedOnInternet);

    const std::string mmsc = str("MMSC").value_or("");
    if (mmsc.empty()) {
        log().log(40, "***** mmscUrl.empty() - no MMSC configured");
        return nullptr;
    }
    auto server = std::make_shared<MmsServer>(mmsc);
    log().log(40, "MMSC = {}", mmsc);
    std::optional<std::string> agent;
    for (const auto& [d, key] : {std::pair{&o, "UserAgent"}, std::pair{&o, "UAString"}, std::pair{&b, "UserAgent"},
                                 std::pair{&b, "UAString"}}) {
        if (!agent) agent = fromEither<std::string>(*d, none, key, text);
    }
    if (agent && !agent->empty()) {
        server->userAgent = *agent;
        log().log(40, "MMS UserAgent = {}", *agent);
    }
    if (auto prof = str("UAProf"); prof && !prof->empty()) {
        server->userAgentProfile = *prof;
        log().log(40, "MMS UAProf = {}", *prof);
    }
    if (auto proxy = str("Proxy"); proxy && !proxy->empty()) {
        const size_t colon = proxy->rfind(':');
        int16_t port = 80;
        std::string host = *proxy;
        if (colon != std::string::npos) {
            port = static_cast<int16_t>(std::atoi(proxy->c_str() + colon + 1));
            host = proxy->substr(0, colon);
        }
        server->setProxy(host, port);
        log().log(40, "MMS Proxy = {}:{}", host, port);
    }
    if (auto version = str("Version"); version && !version->empty()) {
        server->mmsVersion = "MMS " + *version;
        mms::setMmsVersion(server->mmsVersion);
        log().log(40, "MMS Version = {}", server->mmsVersion);
    }
    if (auto size = num("MaxMessageSize"); size && *size >= 0) server->maxMessageSize = *size;
    if (auto subject = num("MaxSubjectLenBytes"); subject && *subject > 0) {
        server->maxSubjectLength = *subject;
        log().log(40, "MMS subject size limited to {} bytes.", *subject);
    }
    server->enableAck = flag("EnableAck", false, true);
    server->allowReports = allowReports;
    log().log(40, "Setting AllowReturnReports value to {}", server->allowReports);
    server->rejectIfTooLarge = flag("EnableRejectMMSIfTooLarge", true, false);
    server->sendRejectNotificationIfTooLarge = flag("SendRejectNotificationIfTooLarge", true, true);
    if (auto prefix = num("NumberPrefixRequiresInternationalSymbol")) server->numberPrefixRequiresInternationalSymbol = *prefix;
    server->canUseTransactionIdWithContentLocation = flag("CanUseTransactionIdWithContentLocation", false, true);
    server->allowFetchFromMultipleMmscs = flag("AllowFetchFromMultipleMMSCs", false, true);
    server->phoneNumberHeaderName = str("CarrierRequiredPhoneNumberHeaderName", false).value_or("");
    server->explicitInternationalDialingCode = str("ExplicitInternationalDialingCode").value_or("");
    return server;
}

std::shared_ptr<MmsServer> MMSSettings::readLegacyServer() {
    const auto mmsc = readSettingString("mmsc");
    if (!mmsc || mmsc->empty()) return nullptr;
    auto server = std::make_shared<MmsServer>(*mmsc);
    log().log(40, "mmsc = {}", *mmsc);
    if (auto proxy = readSettingString("mms_proxy"); proxy && !proxy->empty()) {
        const int32_t port = readSettingNumber("mms_proxy_port").value_or(80);
        server->setProxy(*proxy, static_cast<int16_t>(port));
        log().log(40, "mms proxy = {}:{}", *proxy, port);
    }
    if (auto prof = readSettingString("mms_uaprof"); prof && !prof->empty()) {
        server->userAgentProfile = *prof;
        log().log(40, "uaprof = {}", *prof);
    }
    if (auto agent = readSettingString("mms_user_agent"); agent && !agent->empty()) {
        server->userAgent = *agent;
        log().log(40, "user_agent = {}", *agent);
    }
    if (auto size = readSettingNumber("mms_max_message_size"); size && *size >= 0) server->maxMessageSize = *size;
    if (auto version = readSettingString("mms_version"); version && !version->empty()) {
        server->mmsVersion = "MMS " + *version;
        mms::setMmsVersion(server->mmsVersion);
        log().log(40, "mms version = {}", server->mmsVersion);
    }
    return server;
}

void MMSSettings::clearOverride() {
    if (!mobile_ || !mobile_->reachable()) {
        log().log(80, "Mobile helper is null");
        return;
    }
    if (!mobile_->set(kOverrideDomain, "MMS", Value::dictionary({}))) {
        log().log(80, "unable to clear {}.MMS settings", kOverrideDomain);
    }
}

bool MMSSettings::readBoolPreference(const std::string& key, bool defaultValue) {
    auto v = kestros::prefs::copyValue(key, kDaemonDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    if (!v) return defaultValue;
    return asBool(*v).value_or(defaultValue);
}

bool MMSSettings::readMessagesAppBool(const std::string& key, bool defaultValue) {
    if (!mobile_ || !mobile_->reachable()) {
        log().log(80, "Failed to create mobile helper object");
        return defaultValue;
    }
    bool error = false;
    auto v = mobile_->copy(kMessagesDomain, key, error);
    if (!v) return defaultValue;
    return asBool(*v).value_or(defaultValue);
}
