#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;

namespace {
std::mutex& cfgMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<NimbrelVVMCfg>& cfgRef() {
    static std::shared_ptr<NimbrelVVMCfg> cfg;
    return cfg;
}
// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger(kQRMLogModuleSms); }
// A binary property list as the keychain item's bytes, and back.
std::optional<Value> asData(const Value& v) {
    auto bytes = kestros::plist::encodeBinary(v);
    if (!bytes) return std::nullopt;
    return Value::data(*bytes);
}

std::optional<Value> fromData(const std::optional<Value>& v) {
    if (!v || !v->isData()) return std::nullopt;
    auto decoded = kestros::plist::decodeBinary(v->dataValue());
    if (!decoded || !decoded->isDictionary()) return std::nullopt;
    return *decoded;
}

}  // namespace

NimbrelVVMCfg::~NimbrelVVMCfg() = default;

std::shared_ptr<NimbrelVVMCfg> NimbrelVVMCfg::instance() {
    std::lock_guard<std::mutex> lock(cfgMutex());
    if (!cfgRef()) cfgRef() = std::make_shared<NimbrelVVMCfg>();
    return cfgRef();
}

void NimbrelVVMCfg::setInstance(std::shared_ptr<NimbrelVVMCfg> cfg) {
    std::lock_guard<std::mutex> lock(cfgMutex());
    cfgRef() = std::move(cfg);
}

bool NimbrelVVMCfg::storeAtKeychain(const std::string& token, int32_t timestamp) {
    const auto attributes = asData(Value::dictionary({{kTimestampKey, Value(timestamp)}}));
    const auto data = asData(Value::dictionary({{kTokenKey, Value(token)}}));
    if (!attributes || !data) {
        logger().log(fku::level::kInfo, "storeAtKeychain, failed to property lists");
        return false;
    }
    const bool saved = writeKeychainCache(kKeychainName, &*attributes, &*data);
    logger().log(fku::level::kInfo, "storeAtKeychain, configuration {} (time stamp {})", saved ? "saved" : "not saved",
                 timestamp);
    return saved;
}

void NimbrelVVMCfg::updateNimbrelConfig(const std::string& token, int32_t timestamp) {
    storeAtKeychain(token, timestamp);
    logger().log(fku::level::kInfo, "updateNimbrelConfig: configuration updated, time stamp {}", timestamp);
}

void NimbrelVVMCfg::clearConfig() { clearKeychainCache(kKeychainName); }

bool NimbrelVVMCfg::readRecord(std::optional<std::string>& token, std::optional<int32_t>& timestamp) {
    std::optional<Value> attributesItem;
    std::optional<Value> dataItem;
    if (readKeychainCache(kKeychainName, &attributesItem, &dataItem) != kKeychainCacheFound) return false;
    const auto attributes = fromData(attributesItem);
    const auto data = fromData(dataItem);
    if (data && data->isDictionary()) token = data->getString(kTokenKey);
    if (attributes && attributes->isDictionary()) {
        if (auto ts = attributes->getInt(kTimestampKey)) {
            timestamp = static_cast<int32_t>(*ts);
        } else if (attributes->get(kTimestampKey)) {
            // A stored value that is no number: the current time stands for it.
            timestamp = static_cast<int32_t>(kestros::time::clock().wallNanoseconds() / 1000000000);
        }
    }
    return true;
}

bool NimbrelVVMCfg::readFromKeychain() {
    std::optional<std::string> token;
    std::optional<int32_t> timestamp;
    return readRecord(token, timestamp);
}

int32_t NimbrelVVMCfg::getVoicemailCount() { return readFromKeychain() ? lastPushCount_ : 0; }

bool NimbrelVVMCfg::pushVVMEvent(const std::string& token, int32_t timestamp) {
    // As if the network had sent the notification: only the most recent one is kept.
    NetworkNotification notification(token);
    if (persistVVMNotification(notification, timestamp)) {
        logger().log(fku::level::kInfo, "pushVVMEvent, notification of time stamp {} kept", timestamp);
        return true;
    }
    logger().log(fku::level::kInfo,
                 "pushVVMEvent, MessageCenterModel::processVoiceMailNetworkNotification failed (time stamp {})",
                 timestamp);
    return false;
}

void NimbrelVVMCfg::manualVVMEventPush(int32_t count) {
    logger().logf(fku::level::kInfo, "manualVVMEventPush %d", count);
    if (!readFromKeychain()) {
        logger().logf(fku::level::kInfo, "manualVVMEventPush, readFromKeychain failed");
        return;
    }
    std::optional<std::string> token;
    std::optional<int32_t> timestamp;
    if (!readRecord(token, timestamp) || !token || !timestamp) {
        logger().logf(fku::level::kInfo, "manualVVMEventPush, tokenRef.get() or tsRef.get() is empty");
        return;
    }
    lastPushCount_ = count;
    pushVVMEvent(*token, *timestamp);
}
