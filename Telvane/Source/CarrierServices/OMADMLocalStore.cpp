#include "Telvane/Source/CarrierServices/OMADMLocalStore.h"

#include <cstdlib>

#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/fku/Singleton.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

namespace {
namespace plist = kestros::plist;
namespace keychain = kestros::keychain;
namespace prefs = kestros::prefs;

fku::StaticLogger logger() { return makeStaticLogger("dm"); }

OMADMLocalStore::ReadStatus readStore(std::optional<plist::Value>* data) {
    plist::Dictionary query(plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                                      {keychain::kService, kKeychainCacheService},
                                                      {keychain::kAccount, kOMADMStoreName}}));
    query.set(keychain::kReturnData, true);
    query.set(keychain::kReturnAttributes, true);
    plist::Value result;
    const auto status = keychain::copyMatching(query.freeze(), &result);
    if (status == keychain::errSecItemNotFound) return OMADMLocalStore::ReadStatus::kNotFound;
    if (status != keychain::errSecSuccess || !result.isDictionary()) {
        logger().logf(fku::level::kInfo, "OMADM store read failed (error = %d), will retry", static_cast<int>(status));
        return OMADMLocalStore::ReadStatus::kRetry;
    }
    const plist::Value* d = result.get(keychain::kValueData);
    *data = d ? std::optional<plist::Value>(*d) : std::nullopt;
    return OMADMLocalStore::ReadStatus::kFound;
}
}  // namespace

OMADMLocalStore::Backend OMADMLocalStore::defaultBackend() {
    Backend b;
    b.usingOMADM = [] { return ::usingOMADM(); };
    b.read = readStore;
    b.write = [](const plist::Value& data) {
        const plist::Value generic = plist::Value::data(plist::Bytes{});
        return writeKeychainCache(kOMADMStoreName, &generic, &data);
    };
    b.simulatedStatus = []() -> std::optional<int> {
        std::string text;
        {
            QRMLockGuard guard(QRMPersistentProperties::lock());
            if (!QRMPersistentProperties::instance().get(kOMADMSimulatedRestoreStatusKey, text) || text.empty())
                return std::nullopt;
        }
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 16);
        if (end == text.c_str()) return std::nullopt;
        return static_cast<int>(v);
    };
    return b;
}

std::shared_ptr<OMADMLocalStore> OMADMLocalStore::create(Backend backend) {
    std::shared_ptr<OMADMLocalStore> store(new OMADMLocalStore(std::move(backend)));
    std::lock_guard<std::mutex> lock(store->lock_);
    store->load_noLock();
    return store;
}

std::shared_ptr<OMADMLocalStore> OMADMLocalStore::instance() { return fku::Singleton<OMADMLocalStore>::instance(); }

void OMADMLocalStore::setValue(const std::string& key, std::optional<plist::Value> value) {
    if (key.empty() || !backend_.usingOMADM()) return;
    std::lock_guard<std::mutex> lock(lock_);
    if (!loaded_) load_noLock();
    if (value) values_.set(key, std::move(*value));
    else values_.remove(key);
    save_noLock();
}

std::optional<plist::Value> OMADMLocalStore::copyValue(const std::string& key) {
    if (key.empty() || !backend_.usingOMADM()) return std::nullopt;
    std::lock_guard<std::mutex> lock(lock_);
    if (!loaded_) load_noLock();
    const plist::Value* v = values_.get(key);
    return v ? std::optional<plist::Value>(*v) : std::nullopt;
}

bool OMADMLocalStore::isLoaded() {
    std::lock_guard<std::mutex> lock(lock_);
    return loaded_;
}

bool OMADMLocalStore::mergeMissingKeys_noLock(const plist::Value& source) {
    bool added = false;
    for (const auto& [k, v] : source.entries()) {
        if (values_.get(k)) continue;
        values_.set(k, v);
        added = true;
    }
    return added;
}

void OMADMLocalStore::load_noLock() {
    if (!backend_.usingOMADM()) {
        logger().write(fku::level::kInfo, "Not using OMADM. OMADM store data not restored");
        return;
    }
    if (loaded_) return;
    std::optional<plist::Value> data;
    ReadStatus status = backend_.read(&data);
    if (auto simulated = backend_.simulatedStatus ? backend_.simulatedStatus() : std::nullopt) {
        status = *simulated == 0 ? ReadStatus::kFound : *simulated == 1 ? ReadStatus::kNotFound : ReadStatus::kRetry;
    }
    if (status == ReadStatus::kRetry) return;
    if (status == ReadStatus::kFound) {
        if (data) {
            if (data->isData()) {
                auto decoded = plist::decodeBinary(data->dataValue());
                if (decoded && decoded->isDictionary() && mergeMissingKeys_noLock(*decoded)) save_noLock();
            }
            loaded_ = true;
            return;
        }
        logger().write(fku::level::kInfo, "Warning: OMADM store has no data");
    }
    migrate_noLock();
    loaded_ = true;
}

void OMADMLocalStore::migrate_noLock() {
    auto keys = prefs::copyKeyList(kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    if (keys.empty()) return;
    plist::Value old = prefs::copyMultiple(keys, kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    prefs::setMultiple(plist::Value::dictionary({}), keys, kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    prefs::synchronize(kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    bool changed = mergeMissingKeys_noLock(old);
    logger().logf(fku::level::kInfo, "Attempt to migrate %lu key(s). OMADM store changed: %s",
                  static_cast<unsigned long>(keys.size()), changed ? "true" : "false");
    if (changed) save_noLock();
}

void OMADMLocalStore::save_noLock() {
    if (!backend_.usingOMADM()) {
        logger().write(fku::level::kInfo, "Not using OMADM. OMADM store data not saved");
        return;
    }
    auto bytes = plist::encodeBinary(values_.freeze());
    if (!bytes || !backend_.write(plist::Value::data(std::move(*bytes)))) {
        logger().write(fku::level::kError, "Error: Fail to save OMADM store");
    }
}
