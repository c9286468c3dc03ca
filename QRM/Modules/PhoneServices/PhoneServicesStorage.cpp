#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;
using kestros::plist::Value;

namespace {
fku::StaticLogger logger() { return makeStaticLogger("ps.ctl"); }
}  // namespace

std::shared_ptr<PhoneServicesStorage> PhoneServicesStorage::instance() {
    return sharedSlot<PhoneServicesStorage>().getOrCreate([] { return std::make_shared<PhoneServicesStorage>(); });
}

void PhoneServicesStorage::setTransformer(std::shared_ptr<PhoneServicesValueTransformer> transformer) {
    std::lock_guard l(m_);
    transformer_ = std::move(transformer);
}

bool PhoneServicesStorage::hasTransformer() const { return transformer() != nullptr; }

std::shared_ptr<PhoneServicesValueTransformer> PhoneServicesStorage::transformer() const {
    std::lock_guard l(m_);
    return transformer_;
}

bool PhoneServicesStorage::setValue(const std::optional<std::string>& key, const std::optional<Value>& value,
                                    bool transform) {
    if (!key) return false;
    std::optional<Value> stored = value;
    if (transform && value && !value->isNull()) {
        auto t = transformer();
        if (!t) {
            FKU_LOG(logger(), fku::level::kError) << "PhoneServicesStorage: no transformer for '" << *key
                                                  << "', value not written";
            return false;
        }
        stored = t->encrypt(*key, *value);
        if (!stored) {
            FKU_LOG(logger(), fku::level::kError) << "PhoneServicesStorage: '" << *key
                                                  << "' could not be encrypted, value not written";
            return false;
        }
    }
    if (stored && stored->isNull()) stored.reset();
    auto s = prefs::setValue(*key, stored, kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    prefs::synchronize(kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!s) {
        FKU_LOG(logger(), fku::level::kError) << "PhoneServicesStorage: '" << *key
                                              << "' not written: " << s.error().localizedDescription();
        return false;
    }
    return true;
}

std::optional<Value> PhoneServicesStorage::copyValue(const std::optional<std::string>& key, bool transform,
                                                     const std::optional<std::string>& secretName) const {
    if (!key) return std::nullopt;
    auto v = prefs::copyValue(*key, kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (v && transform) {
        if (auto t = transformer()) return t->decrypt(*key, *v, secretName);
    }
    return v;
}
