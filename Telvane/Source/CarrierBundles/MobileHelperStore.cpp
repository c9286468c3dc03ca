#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"

#include <mutex>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"

namespace {

class HelperStore : public MobileHelperStore {
public:
    bool available() override { return getMobileHelper() != nullptr; }
    int copyPreference(const std::string& domain, const std::string& key,
                       std::optional<kestros::plist::Value>* out) override {
        auto helper = getMobileHelper();
        if (!helper) return -1;
        return TVNHelperCopyPreferenceValue(helper, domain.c_str(), key.c_str(), out).code;
    }
    int setPreference(const std::string& domain, const std::string& key, const kestros::plist::Value* value) override {
        auto helper = getMobileHelper();
        if (!helper) return -1;
        return TVNHelperSetPreferenceValue(helper, domain.c_str(), key.c_str(), value).code;
    }
    int copyToken(const std::optional<std::string>& name, std::optional<std::string>* out) override {
        auto helper = getMobileHelper();
        if (!helper) return -1;
        return TVNHelperTokenStorage(helper, name ? name->c_str() : nullptr, out).code;
    }
    int storeToken(const std::optional<std::string>& name, const std::string& token) override {
        auto helper = getMobileHelper();
        if (!helper) return -1;
        return (name ? TVNHelperTokenStorage(helper, token.c_str(), name->c_str())
                     : TVNHelperTokenStorage(helper, token.c_str()))
            .code;
    }
};

std::mutex& storeMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<MobileHelperStore>& testStore() {
    static auto* s = new std::shared_ptr<MobileHelperStore>;
    return *s;
}

}  // namespace

std::shared_ptr<MobileHelperStore> getMobileHelperStore() {
    std::lock_guard lock(storeMutex());
    if (testStore()) return testStore();
    return std::make_shared<HelperStore>();
}

void setMobileHelperStoreForTesting(std::shared_ptr<MobileHelperStore> store) {
    std::lock_guard lock(storeMutex());
    testStore() = std::move(store);
}
