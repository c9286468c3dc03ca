#pragma once
// The mobile user's preferences and token storage, reached through the daemon's unprivileged
// mobile helper (they belong to the mobile user, not to the daemon). Tests put an in-memory store
// in its place.
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

class MobileHelperStore {
public:
    virtual ~MobileHelperStore() = default;
    // False when no helper client can be made.
    virtual bool available() = 0;
    // 0 or an error number; *out stays empty when the helper has no value.
    virtual int copyPreference(const std::string& domain, const std::string& key,
                               std::optional<kestros::plist::Value>* out) = 0;
    // A null value removes the key.
    virtual int setPreference(const std::string& domain, const std::string& key, const kestros::plist::Value* value) = 0;
    // The token under name, or the one without a name. An error when nothing is stored.
    virtual int copyToken(const std::optional<std::string>& name, std::optional<std::string>* out) = 0;
    virtual int storeToken(const std::optional<std::string>& name, const std::string& token) = 0;
};

std::shared_ptr<MobileHelperStore> getMobileHelperStore();
// None restores the helper's store.
void setMobileHelperStoreForTesting(std::shared_ptr<MobileHelperStore> store);
