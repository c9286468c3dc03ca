#include "tapnard/HardwareManager/NFFonikaConnection.h"

#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/NetworkCountryCode.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace {

constexpr const char* kClass = "NFFonikaConnection";
constexpr NFLogUnit kUnit = NFLogUnit::TelephonyCountryTracker;
std::mutex sourceMutex;
std::optional<NFCountryCodeSource> sourceOverride;

NFCountryCodeSource currentSource() {
    std::lock_guard l(sourceMutex);
    return sourceOverride ? *sourceOverride : NFTelephonyCountryCodeSource();
}

}  // namespace

NFCountryCodeSource NFTelephonyCountryCodeSource() {
    return NFCountryCodeSource{
        [] { return kestros::telephony::FNKCopyNetworkCountryCode(); },
        [] { return kestros::telephony::FNKCopyLastKnownNetworkCountryCode(); },
        kestros::telephony::kFNKNetworkCountryCodeChangedNotification,
    };
}

void NFSetCountryCodeSourceForTests(std::optional<NFCountryCodeSource> source) {
    std::lock_guard l(sourceMutex);
    sourceOverride = std::move(source);
}

std::shared_ptr<NFFonikaConnection> NFFonikaConnection::init() {
    auto connection = std::make_shared<NFFonikaConnection>();
    connection->source_ = currentSource();
    // The stored value stands in only while the network's country is unknown: a known country
    // other than China must not be overridden by what an earlier network left behind, and then
    // replaces it.
    const bool known = connection->_updateChinaCountryCode();
    const uint32_t value = connection->lastKnownCountryCode();
    if (value == 0) {
        auto stored = kestros::prefs::copyAppValue(kNFLastKnownCountryCodeKey);
        if (stored && stored->isNumber()) {
            if (!known) {
                std::lock_guard l(connection->lock_);
                connection->currentCountryCode_ = static_cast<uint32_t>(stored->asUInt64());
            } else if (stored->asUInt64() != 0) {
                kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey,
                                            kestros::plist::Value::unsignedNumber(0, kestros::plist::NumberKind::UInt));
            }
        }
    }
    // Delivered on the posting thread, so the value is current as soon as the post returns.
    connection->observation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NFFonikaConnection>(
        connection, connection->source_.changedNotification, nullptr,
        [](NFFonikaConnection& self, const kestros::notify::Notification&) { self.updateChinaCountryCode(); });
    return connection;
}

NFFonikaConnection::~NFFonikaConnection() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(observation_);
}

void NFFonikaConnection::updateChinaCountryCode() { (void)_updateChinaCountryCode(); }

bool NFFonikaConnection::_updateChinaCountryCode() {
    std::optional<std::string> code;
    if (source_.networkCountryCode) code = source_.networkCountryCode();
    if (!code && source_.lastKnownNetworkCountryCode) code = source_.lastKnownNetworkCountryCode();
    if (!code) {
        NFLogMethod(kUnit, 6, this, false, kClass, "updateChinaCountryCode", __LINE__, "CountryCode is NULL");
        return false;
    }
    const bool china = code->size() == 2 && (((*code)[0] | 0x20) == 'c') && (((*code)[1] | 0x20) == 'n');
    const uint32_t value = china ? kChinaCountryCode : 0;
    NFLogMethod(kUnit, 6, this, false, kClass, "updateChinaCountryCode", __LINE__,
                "CountryCode is \"{}\", ISO CountryCode is {}\n", *code, value);
    {
        std::lock_guard l(lock_);
        if (value == currentCountryCode_) return true;
        currentCountryCode_ = value;
    }
    kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey,
                                kestros::plist::Value::unsignedNumber(value, kestros::plist::NumberKind::UInt));
    return true;
}

uint32_t NFFonikaConnection::lastKnownCountryCode() const {
    std::lock_guard l(lock_);
    return currentCountryCode_;
}

bool NFFonikaConnection::openConnection() {
    std::lock_guard l(lock_);
    return true;
}

}  // namespace tapnard
