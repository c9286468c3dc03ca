#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsControllerInternal.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/base/UUID.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using fku::level::kWarning;
using controller::isUnknownish;
using controller::kReported;
using controller::kSignatureCacheKey;

constexpr const char* kAuthCacheKey = "com.quillon.telvane.entitlements.authentication";
constexpr const char* kServiceTokenCacheKey = "kServiceTokensCacheKey";
constexpr const char* kSubscriberIdCacheKey = "kEntitlementsSubscriberIDCacheKey";
constexpr const char* kUniqueIdCacheKey = "kEntitlementsUniqueIDCacheKey";
constexpr const char* kEntitlementCacheKey = "kEntitlementCacheKey";
// Radio models whose settings model keeps the carrier-registered number.
constexpr uint32_t kRadioModelOwnNumber = 1024;

std::optional<Value> decodePlist(const std::optional<Value>& stored) {
    if (!stored || !stored->isData()) return std::nullopt;
    auto v = kestros::plist::decode(std::span<const uint8_t>(stored->dataValue().data(), stored->dataValue().size()));
    if (!v.ok()) return std::nullopt;
    return *v;
}

// The cache dictionary for logs: {name: result, ...} (client names and result keys only).
std::string describeCache(const Value& dict) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : dict.entries()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": " + v.stringValue();
    }
    return out + "}";
}

std::optional<Value> binary(const Value& v) {
    auto bytes = kestros::plist::encodeBinary(v);
    if (!bytes.ok()) return std::nullopt;
    return Value::data(*bytes);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tokens, identities and caches

void CarrierEntitlementsController::setSubscriberIdentitySourceForTests(SubscriberIdentitySource source) {
    queue_->sync([&] { identitySource_ = std::move(source); });
}

std::pair<std::string, std::string> CarrierEntitlementsController::subscriberIdentity() const {
    if (identitySource_) return identitySource_();
    // No SIM model on this device: the card of the active subscription on the property bus.
    const int slot = getProductCapabilities().fObservesActiveSubscription && activeSid_ ? static_cast<int>(*activeSid_) : 1;
    for (const auto& c : simCards_)
        if (c.slot == slot) return {c.imsi, c.iccid};
    return {};
}

std::string CarrierEntitlementsController::getBasebandUniqueId_sync() const {
    // With OMA-DM the subscriber model names the device.
    if (usingOMADM()) {
        auto model = SubscriberIDModel::instance();
        return model ? model->getSubscriberID() : std::string();
    }
    if (deviceImei_ && !deviceImei_->empty()) {
        log().log(kInfo, "Unique ID from BB is {}", maskIdentifier(*deviceImei_));
        return *deviceImei_;
    }
    return {};
}

CarrierEntitlementsController::AuthDetails CarrierEntitlementsController::readAuthDetails() {
    AuthDetails d;
    std::optional<Value> generic, data;
    const int r = readKeychainCache(cacheKey(kAuthCacheKey), &generic, &data);
    if (r == kKeychainCacheUnavailable) {
        d.wait = true;
        return d;
    }
    if (r != kKeychainCacheFound) return d;
    d.identity = decodePlist(generic);
    d.tokens = decodePlist(data);
    if (d.identity && d.identity->isDictionary()) {
        log().log(kInfo, "Extracted auth info: {{imsi: {}, iccid: {}}}",
                  maskIdentifier(d.identity->getString("imsi").value_or("")),
                  maskIdentifier(d.identity->getString("iccid").value_or("")));
    }
    return d;
}

CarrierEntitlementsController::SaveAuthResult CarrierEntitlementsController::saveAuthDetails(
    const std::vector<uint8_t>& token, const std::vector<uint8_t>& userToken, const std::string& imsi,
    const std::string& iccid) {
    SaveAuthResult result;
    const Value identity = Value::dictionary({{"imsi", Value(imsi)}, {"iccid", Value(iccid)}});
    const Value tokens = Value::dictionary({{"kAuthTokenCacheKey", Value::data(token)},
                                            {"kUserAuthTokenCacheKey", Value::data(userToken)}});
    auto current = readAuthDetails();
    if (current.tokens && current.tokens->isDictionary()) {
        if (current.tokens->getData("kAuthTokenCacheKey") == token) {
            log().log(kInfo, "Current auth token is same");
            result.tokenChanged = false;
        }
        if (current.tokens->getData("kUserAuthTokenCacheKey") == userToken) {
            log().log(kInfo, "Current user auth token is same");
            result.userTokenChanged = false;
        }
    }
    auto g = binary(identity);
    auto v = binary(tokens);
    if (!g || !v) return result;
    log().log(kInfo, "Saving auth info: {{imsi: {}, iccid: {}}}", maskIdentifier(imsi), maskIdentifier(iccid));
    // The token dictionary is the item's secret data, which the keychain keeps sealed.
    result.saved = writeKeychainCache(cacheKey(kAuthCacheKey), &*g, &*v);
    return result;
}

void CarrierEntitlementsController::clearAuthDetails() {
    log().log(kInfo, "Clearing auth details from key chain");
    auto current = readAuthDetails();
    if (current.tokens && current.tokens->isDictionary()) {
        if (current.tokens->getData("kAuthTokenCacheKey"))
            log().log(kInfo, "There is an auth token currently, clearing it off");
        if (current.tokens->getData("kUserAuthTokenCacheKey"))
            log().log(kInfo, "There is a user auth token currently, clearing it off");
    } else {
        log().log(kInfo, "No previous auth info, clearing everything");
    }
    clearKeychainCache(cacheKey(kAuthCacheKey));
}

std::optional<std::vector<uint8_t>> CarrierEntitlementsController::getUserAuthToken() {
    auto d = readAuthDetails();
    if (!d.tokens || !d.tokens->isDictionary()) return std::nullopt;
    return d.tokens->getData("kUserAuthTokenCacheKey");
}

void CarrierEntitlementsController::handleAuthenticationResponse_sync(std::optional<std::vector<uint8_t>> token,
                                                                      std::optional<std::vector<uint8_t>> userToken,
                                                                      std::optional<AuthenticationResponseData> data) {
    std::vector<uint8_t> handed;
    if (token) {
        const std::vector<uint8_t> user = userToken.value_or(std::vector<uint8_t>());
        auto [imsi, iccid] = subscriberIdentity();
        if (!imsi.empty() && !iccid.empty()) {
            const SaveAuthResult r = saveAuthDetails(*token, user, imsi, iccid);
            log().log(kInfo, "Save token result: Saved: {}, Auth token changed: {}, User Auth token changed: {}", r.saved,
                      r.tokenChanged, r.userTokenChanged);
            log().log(kInfo, "Token: got a token with {} bytes, AppAuthToken: got a token with {} bytes", token->size(),
                      user.size());
            if (r.saved) handed = *token;
        } else {
            log().log(kError, "UserAuthToken: got a token with {} bytes, but IMSI/ICCID are missing. Dropping token.",
                      token->size());
            clearAuthDetails();
        }
    } else {
        log().log(kInfo, "Token Present: false App Token Present: {}", userToken.has_value());
        clearAuthDetails();
    }
    if (primary_) primary_->setAuthToken(handed);
    if (data != authData_) {
        log().log(kInfo, "Auth response data is changing from {} to {}", describe(authData_), describe(data));
        authData_ = data;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lockedAuthData_ = data;
        }
        (isCellularController() ? event::entitlements::authentication_response_data
                                : event::entitlements::authentication_response_data_dv)
            .fire(data);
    }
    sendClientEvent(kFNKEventCarrierEntitlementsAuthTokenAvailable, std::nullopt);
}

void CarrierEntitlementsController::loadAuthToken_sync() {
    auto d = readAuthDetails();
    if (d.wait) {
        log().log(kInfo, "Need to wait for token.");
        primary_->setWaitForAuthToken(true);
        return;
    }
    if (d.tokens && d.tokens->isDictionary())
        if (auto token = d.tokens->getData("kAuthTokenCacheKey")) {
            log().log(kInfo, "Found Auth Token");
            primary_->setAuthToken(*token);
            return;
        }
    primary_->setWaitForAuthToken(false);
    log().log(kInfo, "No auth token stored in keychain");
}

void CarrierEntitlementsController::loadServiceToken_sync() {
    if (auto kept = retryPendingCredential(kServiceTokenCacheKey, "ServiceToken", pendingServiceToken_, "service token");
        kept && !kept->empty()) {
        log().log(kInfo, "Found Service Token");
        primary_->setServiceToken(*kept);
        return;
    }
    std::string generic, value;
    const int r = readKeychainCacheStrings(cacheKey(kServiceTokenCacheKey), &generic, &value);
    if (r == kKeychainCacheFound && !value.empty()) {
        log().log(kInfo, "Found Service Token");
        primary_->setServiceToken(value);
    } else if (r == kKeychainCacheUnavailable) {
        log().log(kInfo, "Need to wait for service token");
        primary_->setWaitForServiceToken(true);
    } else {
        primary_->setWaitForServiceToken(false);
        log().log(kInfo, "No service token stored in keychain");
    }
}

void CarrierEntitlementsController::loadSubscriberId_sync() {
    if (auto kept = retryPendingCredential(kSubscriberIdCacheKey, "EntitlementsSubscriberID", pendingSubscriberId_,
                                           "subscriber ID");
        kept && !kept->empty()) {
        log().log(kInfo, "Found Subscriber ID {}", maskIdentifier(*kept));
        primary_->setSubscriberId(*kept);
        return;
    }
    std::string generic, value;
    const int r = readKeychainCacheStrings(cacheKey(kSubscriberIdCacheKey), &generic, &value);
    if (r == kKeychainCacheFound && !value.empty()) {
        log().log(kInfo, "Found Subscriber ID {}", maskIdentifier(value));
        primary_->setSubscriberId(value);
    } else if (r == kKeychainCacheUnavailable) {
        log().log(kInfo, "Need to wait for Subscriber ID");
        primary_->setWaitForSubscriberId(true);
    } else {
        primary_->setWaitForSubscriberId(false);
        log().log(kInfo, "No Subscriber ID stored in keychain");
    }
}

void CarrierEntitlementsController::loadUniqueIds_sync() {
    if (realUniqueId_.empty()) {
        std::string generic, value;
        const int r = readKeychainCacheStrings(cacheKey(kUniqueIdCacheKey), &generic, &value);
        if (r == kKeychainCacheUnavailable) {
            log().log(kInfo, "Need to wait for Real Unique ID");
        } else if (value.empty()) {
            realUniqueId_ = kestros::UUID::createString();
            log().log(kInfo, "Generated new Real Unique ID {}", maskIdentifier(realUniqueId_));
            // Kept for this run all the same; the next start then makes another one.
            if (!writeKeychainCacheStrings(cacheKey(kUniqueIdCacheKey), "entitlementsUniqueID", realUniqueId_))
                log().log(kError, "Failed to store Real Unique ID in keychain");
        } else {
            realUniqueId_ = value;
            log().log(kInfo, "Found Real Unique ID{}", maskIdentifier(realUniqueId_));
        }
    }
    // The cellular variant names the device by its baseband's identifier (the IMEI when one is
    // published), the relay variant by the real unique id.
    if (!realUniqueId_.empty()) uniqueId_ = isCellularController() ? getBasebandUniqueId_sync() : realUniqueId_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lockedUniqueId_ = uniqueId_;
    }
    if (!uniqueId_.empty())
        forEachDriver_sync([this](HttpCommandDriver& d) { d.setUniqueIds(uniqueId_, realUniqueId_); });
}

std::string CarrierEntitlementsController::getUniqueId() {
    std::string copy;
    bool fetch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = lockedUniqueId_;
        if (copy.empty() && !uniqueIdFetchPending_) fetch = uniqueIdFetchPending_ = true;
    }
    if (fetch) {
        queue_->async([self = shared_from_this()] {
            self->loadUniqueIds_sync();
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->uniqueIdFetchPending_ = false;
        });
    }
    log().log(kInfo, "Uniqueid: {}", maskIdentifier(copy));
    return copy;
}

bool CarrierEntitlementsController::storeCredential(const char* key, const char* generic, const std::string& value,
                                                    std::optional<std::string>& pending, const char* what,
                                                    const char* settingLine) {
    bool hasPending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasPending = pending.has_value();
    }
    std::string storedGeneric, stored;
    const int r = readKeychainCacheStrings(cacheKey(key), &storedGeneric, &stored);
    // A value still waiting for its write is newer than the item, so the item proves nothing.
    if (!hasPending && r == kKeychainCacheFound && stored == value) return false;
    // The value itself is a credential: only its size is logged.
    if (settingLine) log().log(kInfo, "{} ({} bytes)", settingLine, value.size());
    const bool written = writeKeychainCacheStrings(cacheKey(key), generic, value);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (written) pending.reset();
        else pending = value;
    }
    // Lost otherwise until the phone sends it again: the next load writes it again and hands it
    // to the driver meanwhile.
    if (!written) log().log(kError, "Failed to store {} in keychain, keeping it to store again", what);
    return true;
}

std::optional<std::string> CarrierEntitlementsController::retryPendingCredential(const char* key, const char* generic,
                                                                                 std::optional<std::string>& pending,
                                                                                 const char* what) {
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value = pending;
    }
    if (!value) return std::nullopt;
    if (writeKeychainCacheStrings(cacheKey(key), generic, *value)) {
        log().log(kInfo, "Stored {} kept from a failed keychain write", what);
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending == value) pending.reset();
    } else {
        log().log(kError, "Failed again to store {} in keychain", what);
    }
    return value;
}

void CarrierEntitlementsController::setServiceToken(const std::string& token) {
    if (!storeCredential(kServiceTokenCacheKey, "ServiceToken", token, pendingServiceToken_, "service token",
                         "Setting service token"))
        return;
    queue_->async([self = shared_from_this()] { self->reset_sync(false, kSelfInitiated); });
}

void CarrierEntitlementsController::setSubscriberId(const std::string& id) {
    if (!storeCredential(kSubscriberIdCacheKey, "EntitlementsSubscriberID", id, pendingSubscriberId_, "subscriber ID",
                         nullptr))
        return;
    queue_->async([self = shared_from_this()] { self->reset_sync(false, kSelfInitiated); });
}

std::optional<Value> CarrierEntitlementsController::loadCachedEntitlements_sync() {
    std::optional<Value> generic, data;
    if (readKeychainCache(cacheKey(kEntitlementCacheKey), &generic, &data) != kKeychainCacheFound) {
        log().log(kInfo, "Unable to retrieve cached entitlements ALL");
        return std::nullopt;
    }
    auto dict = decodePlist(generic);
    const bool present = dict && dict->isDictionary();
    if (present) {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_ = dict;
    }
    log().log(kInfo, "Retrieved cached entitlements ALL: dictPresent={}", present);
    return present ? dict : std::nullopt;
}

namespace {
EntitlementStatus lookUpCached(const Value& cache, int type) {
    auto name = GetCarrierEntitlementNameById(type);
    if (!name) return Unknown;
    auto text = cache.getString(*name);
    if (!text) return Unknown;
    for (EntitlementStatus s : {Allowed, Forbidden, Provisioning, Incompatible})
        if (*text == GetCarrierEntitlementResultString(s)) return s;
    return Unknown;
}
}  // namespace

void CarrierEntitlementsController::saveCachedEntitlements_sync() {
    std::vector<kestros::plist::Entry> entries;
    for (int t : kReported) {
        if (!supported_.test(t)) continue;
        EntitlementStatus s = results_.getStatus(t);
        if (isUnknownish(s)) s = readCachedEntitlementStatus(t);
        const auto name = ::toString(static_cast<_EntitlementType>(t));
        if (isUnknownish(s)) {
            log().log(kInfo, "{} is {} after reading cache, skipping", name, toString(s));
            continue;
        }
        log().log(kInfo, "Saving result for {} with {} to cache", name, toString(s));
        entries.emplace_back(*GetCarrierEntitlementNameById(t), Value(std::string(GetCarrierEntitlementResultString(s))));
    }
    const Value dict = Value::dictionary(std::move(entries));
    log().log(kInfo, "Caching entitlements {}", describeCache(dict));
    auto g = binary(dict);
    if (!g) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_ = dict;
    }
    const Value empty = Value::data(std::vector<uint8_t>());
    writeKeychainCache(cacheKey(kEntitlementCacheKey), &*g, &empty);
}

void CarrierEntitlementsController::clearCachedEntitlements_sync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entitlementCache_.reset();
    }
    clearKeychainCache(cacheKey(kEntitlementCacheKey));
}

EntitlementStatus CarrierEntitlementsController::getCachedEntitlementStatus(int type) {
    EntitlementStatus s = Unknown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entitlementCache_) s = lookUpCached(*entitlementCache_, type);
    }
    log().log(kInfo, "Retrieved cached entitlement (cached memory) for {}: {}", carrierBundleKeyForEntitlementType(type),
              toString(s));
    return s;
}

EntitlementStatus CarrierEntitlementsController::readCachedEntitlementStatus(int type) {
    const std::string name = carrierBundleKeyForEntitlementType(type);
    std::optional<EntitlementStatus> inMemory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entitlementCache_) inMemory = lookUpCached(*entitlementCache_, type);
    }
    if (inMemory) {
        log().log(kInfo, "Retrieved cached entitlement (memory) for {}: {}", name, toString(*inMemory));
        return *inMemory;
    }
    auto dict = loadCachedEntitlements_sync();
    if (!dict) {
        log().log(kInfo, "Unable to retrieve cached entitlement for {}", name);
        return Unknown;
    }
    const EntitlementStatus s = lookUpCached(*dict, type);
    log().log(kInfo, "Retrieved cached entitlement for {}: {}", name, toString(s));
    return s;
}

void CarrierEntitlementsController::postCacheLoad() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cacheLoadPending_) return;
        cacheLoadPending_ = true;
    }
    queue_->async([self = shared_from_this()] {
        self->loadCachedEntitlements_sync();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->cacheLoadPending_ = false;
    });
}

void CarrierEntitlementsController::storePhoneNumberSignature_sync(const PhoneNumberResult& response) {
    phoneNumber_ = response;
    log().log(kInfo, "Storing PNR signature in keychain");
    const Value dict = Value::dictionary({{"kCarrierPhoneNumberSignature", Value(response.signature)},
                                          {"kCarrierPhoneNumberSignatureVersion", Value(response.signatureVersion)}});
    if (auto g = binary(dict)) {
        const Value empty = Value::data(std::vector<uint8_t>());
        writeKeychainCache(cacheKey(kSignatureCacheKey), &*g, &empty);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lockedPhoneNumber_ = response.phoneNumber;
        lockedSignature_ = response.signature;
        signatureCache_ = dict;
    }
    if (!response.phoneNumber.empty() && hasRadioModels(kRadioModelOwnNumber)) {
        if (auto settings = radioSettingsModel()) settings->setPhoneNumber("My Number", QRMPhoneNumber(response.phoneNumber));
    }
    handlePhoneNumberRegistrationResponse(response);
}

std::optional<Value> CarrierEntitlementsController::getCachedSignature() {
    std::optional<Value> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = signatureCache_;
    }
    if (!copy) queue_->async([self = shared_from_this()] { self->loadCachedSignature_sync(); });
    return copy;
}

void CarrierEntitlementsController::loadCachedSignature_sync() {
    std::optional<Value> generic, data;
    if (readKeychainCache(cacheKey(kSignatureCacheKey), &generic, &data) != kKeychainCacheFound) return;
    auto dict = decodePlist(generic);
    if (!dict || !dict->isDictionary()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    signatureCache_ = dict;
}

void CarrierEntitlementsController::clearCachedSignature_sync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signatureCache_.reset();
    }
    clearKeychainCache(cacheKey(kSignatureCacheKey));
}

}  // namespace entitlements
