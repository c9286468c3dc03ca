#include "Telvane/Source/Preferences/KeychainCache.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"

namespace plist = kestros::plist;
namespace keychain = kestros::keychain;

namespace {

// Made per use: the log server (and its levels) may be replaced, as tests do.
fku::StaticLogger log() { return makeStaticLogger(kQRMLogModulePersist); }

// The name a cache is logged by. The relay account secrets' items carry their account (derived
// from the phone number) in the name: that part shows as "#" and 8 hex digits of its SHA-1.
std::string shownName(const std::string& name) {
    static constexpr std::string_view kAccountItems = "com.quillon.drumvel.";
    if (name.size() <= kAccountItems.size() || name.compare(0, kAccountItems.size(), kAccountItems) != 0) return name;
    using namespace kestros::security;
    const std::string account = name.substr(kAccountItems.size());
    return std::string(kAccountItems).append("#") + hexEncode(digest(DigestAlgorithm::Sha1, account)).substr(0, 8);
}

plist::Value itemQuery(const std::string& name) {
    return plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                     {keychain::kService, kKeychainCacheService},
                                     {keychain::kAccount, name}});
}

plist::Value bytesOf(const std::string& text) {
    return plist::Value::data(plist::Bytes(text.begin(), text.end()));
}

// Strings and data alike are held as bytes.
std::optional<std::vector<uint8_t>> bytesIn(const plist::Value& v) {
    if (v.isData()) return std::vector<uint8_t>(v.dataValue().begin(), v.dataValue().end());
    if (v.isString()) return std::vector<uint8_t>(v.stringValue().begin(), v.stringValue().end());
    return std::nullopt;
}

std::optional<std::string> textOf(const plist::Value& v) {
    auto bytes = bytesIn(v);
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

bool isValidUtf8(const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < b.size()) {
        const uint8_t c = b[i];
        size_t n;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        if (b.size() - i < n + 1) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

int readKeychainCache(const std::string& name, std::optional<plist::Value>* outGeneric,
                      std::optional<plist::Value>* outData) {
    plist::Dictionary query(itemQuery(name));
    query.set(keychain::kReturnData, true);
    query.set(keychain::kReturnAttributes, true);
    plist::Value result;
    const auto status = keychain::copyMatching(query.freeze(), &result);
    if (status == keychain::errSecNotAvailable) return kKeychainCacheUnavailable;
    if (status != keychain::errSecSuccess) {
        log().logf(fku::level::kInfo, "%s cache read failed (error = %d)", shownName(name).c_str(), static_cast<int>(status));
        return kKeychainCacheNotFound;
    }
    if (!result.isDictionary()) return kKeychainCacheNotFound;
    if (outGeneric) {
        const plist::Value* g = result.get(keychain::kGeneric);
        *outGeneric = g ? std::optional<plist::Value>(*g) : std::nullopt;
    }
    if (outData) {
        const plist::Value* d = result.get(keychain::kValueData);
        *outData = d ? std::optional<plist::Value>(*d) : std::nullopt;
    }
    return kKeychainCacheFound;
}

int readKeychainCacheStrings(const std::string& name, std::string* outText1, std::string* outText2) {
    std::optional<plist::Value> generic, data;
    const int rc = readKeychainCache(name, &generic, &data);
    if (rc != kKeychainCacheFound) return rc;
    auto t1 = generic ? textOf(*generic) : std::nullopt;
    auto t2 = data ? textOf(*data) : std::nullopt;
    if (t1 && t2) {
        if (outText1) *outText1 = std::move(*t1);
        if (outText2) *outText2 = std::move(*t2);
    }
    return rc;
}

int readKeychainCacheArray(const std::optional<std::string>& generic,
                           std::vector<std::pair<std::string, std::string>>* out) {
    if (out) out->clear();
    if (!generic) return kKeychainCacheNotFound;
    const plist::Value query = plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                                        {keychain::kService, kKeychainCacheService},
                                                        {keychain::kGeneric, bytesOf(*generic)},
                                                        {keychain::kMatchLimit, keychain::kMatchLimitAll},
                                                        {keychain::kReturnData, true},
                                                        {keychain::kReturnAttributes, true}});
    plist::Value result;
    const auto status = keychain::copyMatching(query, &result);
    if (status == keychain::errSecNotAvailable) return kKeychainCacheUnavailable;
    if (status != keychain::errSecSuccess) {
        log().logf(fku::level::kInfo, "%s cache read array failed (error = %d)", generic->c_str(),
                   static_cast<int>(status));
        return kKeychainCacheNotFound;
    }
    if (!out) return kKeychainCacheFound;
    const auto add = [out](const plist::Value& item) {
        if (!item.isDictionary()) return;
        auto account = item.getString(keychain::kAccount);
        const plist::Value* data = item.get(keychain::kValueData);
        if (!account || !data) return;
        if (auto text = textOf(*data)) out->emplace_back(std::move(*account), std::move(*text));
    };
    if (result.isArray())
        for (const auto& item : result.elements()) add(item);
    else
        add(result);
    return kKeychainCacheFound;
}

bool clearKeychainCache(const std::string& name) {
    const auto status = keychain::deleteItems(itemQuery(name));
    if (status == keychain::errSecSuccess || status == keychain::errSecItemNotFound) {
        log().logf(fku::level::kInfo, "%s cache cleared", shownName(name).c_str());
        return true;
    }
    log().logf(fku::level::kInfo, "%s cache clear failed (error = %d)", shownName(name).c_str(), static_cast<int>(status));
    return false;
}

bool writeKeychainCache(const std::string& name, const plist::Value* generic, const plist::Value* data) {
    // Checked first: a bad call must not cost the caller its stored item.
    if (!generic || !data || generic->isNull() || data->isNull()) {
        log().logf(fku::level::kInfo, "%s cache not updated due to null parameters", shownName(name).c_str());
        return false;
    }
    if (!clearKeychainCache(name)) {
        log().logf(fku::level::kInfo, "%s cache clear failed prior to save", shownName(name).c_str());
        return false;
    }
    plist::Dictionary item(itemQuery(name));
    item.set(keychain::kGeneric, *generic);
    item.set(keychain::kValueData, *data);
    item.set(keychain::kAccessible, keychain::kAccessibleAlwaysThisDeviceOnly);
    const auto status = keychain::add(item.freeze());
    if (status != keychain::errSecSuccess) {
        log().logf(fku::level::kInfo, "%s cache write failed (error = %d)", shownName(name).c_str(), static_cast<int>(status));
        const auto cleared = keychain::deleteItems(itemQuery(name));
        if (cleared != keychain::errSecSuccess && cleared != keychain::errSecItemNotFound)
            log().logf(fku::level::kInfo, "%s cache clear failed (error = %d)", shownName(name).c_str(),
                       static_cast<int>(status));
        return false;
    }
    log().logf(fku::level::kInfo, "%s cached", shownName(name).c_str());
    return true;
}

bool writeKeychainCacheStrings(const std::string& name, const std::string& text1, const std::string& text2) {
    const plist::Value generic = bytesOf(text1);
    const plist::Value data = bytesOf(text2);
    return writeKeychainCache(name, &generic, &data);
}

const char* getCarrierSettingValueSourceName(int source) {
    switch (source) {
        case 0: return "kCarrierSettingValueSourceDefault";
        case 1: return "kCarrierSettingValueSourceDefaultBundle";
        case 2: return "kCarrierSettingValueSourceCarrierBundle";
        default: return "";
    }
}
