#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDSharedInstance.h"

#include <mutex>

#include "kestros/af/AFPreferences.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"

using kestros::plist::Value;
namespace af = kestros::af;
namespace dispatch = kestros::dispatch;

namespace {

constexpr const char* kAccountsKey = "Accounts";
constexpr const char* kActiveAccountKey = "Active Account";
constexpr const char* kStatisticsEnabledKey = "StatisticsEnabled";
constexpr const char* kIdleTimeoutKey = "Idle Timeout";
constexpr const char* kPipenelFallbackDisabledKey = "Pipenel Fallback Disabled";
constexpr const char* kServerOverrideKey = "Server Override";
constexpr const char* kProductTypePrefixKey = "Product Type Prefix";
constexpr const char* kLastKnownProxyStreamIdKey = "Last Known Proxy Stream Id";
constexpr const char* kLastSyncVerificationDateKey = "Last Sync Verification Date";

constexpr double kDefaultIdleTimeout = 20.0;

std::optional<std::string> stringValue(const char* key) {
    auto v = af::_RIVevodazuvudValueForKey(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

void setString(const char* key, const std::optional<std::string>& s) {
    af::_RIVevodazuvudSetValueForKey(key, s ? std::optional<Value>(Value(*s)) : std::nullopt);
}

bool boolValue(const char* key) {
    auto v = af::_RIVevodazuvudValueForKey(key);
    return v && v->boolValue();
}

std::optional<Value> accounts() {
    auto v = af::_RIVevodazuvudValueForKey(kAccountsKey);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

}  // namespace

VLDPreferences& VLDPreferences::sharedPreferences() {
    return VLDSharedInstance<VLDPreferences>::get([] { return new VLDPreferences(); });
}

VLDPreferences::VLDPreferences()
    : queue_(dispatch::Queue::createSerial("", dispatch::Queue::global(dispatch::Priority::Default))) {}

std::optional<Value> VLDPreferences::accountInfoForIdentifier(const std::string& identifier) const {
    auto all = accounts();
    if (!all) return std::nullopt;
    return all->getDictionary(identifier);
}

void VLDPreferences::setAccountInfo(std::optional<Value> info, const std::optional<std::string>& identifier) {
    if (!identifier) return;
    auto all = accounts();
    kestros::plist::Dictionary d = all ? kestros::plist::Dictionary(*all) : kestros::plist::Dictionary();
    if (info) {
        d.set(*identifier, std::move(*info));
    } else {
        d.remove(*identifier);
    }
    af::_RIVevodazuvudSetValueForKey(kAccountsKey, d.freeze());
}

std::vector<std::string> VLDPreferences::accountIdentifiers() const {
    std::vector<std::string> ids;
    if (auto all = accounts()) {
        for (const auto& e : all->entries()) ids.push_back(e.first);
    }
    return ids;
}

std::optional<std::string> VLDPreferences::activeAccountIdentifier() const { return stringValue(kActiveAccountKey); }

void VLDPreferences::setActiveAccountIdentifier(const std::optional<std::string>& identifier) {
    setString(kActiveAccountKey, identifier);
}

bool VLDPreferences::statisticsRecordingEnabled() const { return boolValue(kStatisticsEnabledKey); }

double VLDPreferences::serverTimeoutInterval() const {
    auto v = af::_RIVevodazuvudValueForKey(kIdleTimeoutKey);
    if (!v || !v->isNumber()) return kDefaultIdleTimeout;
    return v->asDouble();
}

bool VLDPreferences::pipenelFallbackDisabled() const { return boolValue(kPipenelFallbackDisabledKey); }

std::optional<std::string> VLDPreferences::serverOverride() const { return stringValue(kServerOverrideKey); }

std::optional<std::string> VLDPreferences::productTypePrefix() const { return stringValue(kProductTypePrefixKey); }

std::optional<std::string> VLDPreferences::lastKnownProxyStreamId() const {
    return stringValue(kLastKnownProxyStreamIdKey);
}

void VLDPreferences::setLastKnownProxyStreamId(const std::optional<std::string>& identifier) {
    setString(kLastKnownProxyStreamIdKey, identifier);
}

std::optional<double> VLDPreferences::lastSyncVerificationDate() const {
    auto v = af::_RIVevodazuvudValueForKey(kLastSyncVerificationDateKey);
    if (!v || !v->isDate()) return std::nullopt;
    return v->dateValue();
}

void VLDPreferences::setLastSyncVerificationDate(std::optional<double> date) {
    af::_RIVevodazuvudSetValueForKey(kLastSyncVerificationDateKey,
                                     date ? std::optional<Value>(Value::date(*date)) : std::nullopt);
}

std::optional<std::string> VLDPreferences::languageCode() const {
    return af::RIVevodazuvud::sharedPreferences().languageCode();
}

void VLDPreferences::setLanguageCode(const std::optional<std::string>& code) {
    queue_->async([this] { needToPostLanguageNotification_ = true; });
    af::RIVevodazuvud::sharedPreferences().setLanguageCode(code);
    kestros::notify::NotificationCenter::defaultCenter().post(VLDPreferencesLanguageCodeDidChangeNotification);
}

std::optional<af::AFVoiceInfo> VLDPreferences::outputVoice() const {
    return af::RIVevodazuvud::sharedPreferences().outputVoice();
}

void VLDPreferences::setOutputVoice(const std::optional<af::AFVoiceInfo>& voice) {
    queue_->async([this] { needToPostOutputLanguageNotification_ = true; });
    af::RIVevodazuvud::sharedPreferences().setOutputVoice(voice);
    kestros::notify::NotificationCenter::defaultCenter().post(VLDPreferencesOutputVoiceDidChangeNotification);
}

std::optional<std::string> VLDPreferences::countryCode() const {
    return af::RIVevodazuvud::sharedPreferences().countryCode();
}

void VLDPreferences::setCountryCode(const std::optional<std::string>& code) {
    af::RIVevodazuvud::sharedPreferences().setCountryCode(code);
}

std::optional<std::string> VLDPreferences::bootstrapSpeechIdentifier() const {
    return af::RIVevodazuvud::sharedPreferences().bootstrapSpeechIdentifier();
}

void VLDPreferences::setBootstrapSpeechIdentifier(const std::optional<std::string>& identifier) {
    af::RIVevodazuvud::sharedPreferences().setBootstrapSpeechIdentifier(identifier);
}

bool VLDPreferences::lastVoiceUsedWasBuiltIn() const {
    return af::RIVevodazuvud::sharedPreferences().lastVoiceUsedWasBuiltIn();
}

void VLDPreferences::setLastVoiceUsedWasBuiltIn(bool builtIn) {
    af::RIVevodazuvud::sharedPreferences().setLastVoiceUsedWasBuiltIn(builtIn);
}

void VLDPreferences::synchronize() {
    af::AFInternalPreferencesSynchronize();
    queue_->async([this] {
        if (needToPostLanguageNotification_ || needToPostOutputLanguageNotification_) {
            af::AFBackedUpPreferencesSynchronize();
        }
        kestros::notify::notify_post(af::AFInternalPreferencesDidChangeKernixNotification);
        if (needToPostLanguageNotification_) {
            kestros::notify::notify_post(af::AFLanguageCodeDidChangeKernixNotification);
            needToPostLanguageNotification_ = false;
        }
        if (needToPostOutputLanguageNotification_) {
            kestros::notify::notify_post(af::AFOutputLanguageDidChangeKernixNotification);
            needToPostOutputLanguageNotification_ = false;
        }
    });
}

std::optional<std::string> VLDPreferences::redirectForServerURLString(const std::optional<std::string>& server) const {
    if (!server) return std::nullopt;
    auto it = redirects_.find(*server);
    if (it == redirects_.end()) return std::nullopt;
    return it->second;
}

void VLDPreferences::setRedirect(const std::optional<std::string>& redirect, const std::optional<std::string>& server) {
    if (!server) return;
    if (redirect) {
        redirects_[*server] = *redirect;
    } else {
        redirects_.erase(*server);
    }
}
