#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"

#include <cerrno>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Aes128Gcm.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Random.h"

using kestros::plist::Value;

namespace {

constexpr const char* kAccountPrefix = "com.quillon.drumvel.";
constexpr const char* kCacheName = "drumvel";
constexpr const char* kRecordPrefix = "secret.";
// The same on every device that shares records.
constexpr uint8_t kAad[9] = {'d', 'r', 'u', 'm', 'v', 'e', 'l', '.', '1'};
constexpr size_t kTagSize = 16;
constexpr size_t kIvSize = 12;

fku::StaticLogger log() { return makeStaticLogger("ent.crypto"); }

bool isRelayDevice() {
    const auto& c = getProductCapabilities();
    return c.fPhoneServicesPrimary || c.fPhoneServicesSecondary;
}

// Internal builds only: a release configuration never seals under a key that is known.
bool testModeOn() {
    if (!IsInternalBuild()) return false;
    bool on = false;
    return QRMPersistentProperties::getByte("Drumvel.default.key", on) && on;
}

std::vector<uint8_t> testSecret(const std::string& account) {
    log().log(fku::level::kInfo, "Test secret for account {} requested", syncLogName(account));
    // Built from pieces at run time.
    std::vector<uint8_t> secret;
    for (const char* piece : {"relay-", "calling-", "test-", "secret-", "0123456"})
        for (const char* c = piece; *c; ++c) secret.push_back(static_cast<uint8_t>(*c));
    secret.resize(32, '.');
    return secret;
}

}  // namespace

std::string sha1Hex(const std::string& text) {
    return kestros::security::hexEncode(kestros::security::digest(kestros::security::DigestAlgorithm::Sha1, text));
}

std::vector<uint8_t> randomBytes(size_t n) {
    auto r = kestros::security::randomBytes(n);
    if (!r.ok()) {
        log().logf(fku::level::kInfo, "SecRandomCopyBytes failed, errno %d", errno);
        return {};
    }
    return *r;
}

std::vector<uint8_t> makeSecretBytes() { return randomBytes(32); }

std::optional<std::vector<uint8_t>> CCUpdateCFData(CCMode mode, const std::vector<uint8_t>& data,
                                                   const std::vector<uint8_t>& secret) {
    if (secret.size() < 16) return std::nullopt;
    const std::span<const uint8_t> key(secret.data(), 16);
    if (mode == CCMode::kEncrypt) {
        const auto iv = randomBytes(kIvSize);
        if (iv.size() != kIvSize) {
            log().log(fku::level::kInfo, "CCUpdateCFData, failed to generate random iv");
            return std::nullopt;
        }
        auto out = kestros::security::aes128GcmEncrypt(key, iv, data, kAad);
        if (!out.ok()) return std::nullopt;
        std::vector<uint8_t> sealed = std::move(out->ciphertext);
        sealed.insert(sealed.end(), out->tag.begin(), out->tag.end());
        sealed.insert(sealed.end(), iv.begin(), iv.end());
        return sealed;
    }
    if (data.size() < kTagSize + kIvSize) {
        log().logf(fku::level::kInfo, "CCUpdateCFData, input data has wrong length: %d", static_cast<int>(data.size()));
        return std::nullopt;
    }
    const size_t n = data.size() - kTagSize - kIvSize;
    auto plain = kestros::security::aes128GcmDecrypt(key, std::span(data.data() + n + kTagSize, kIvSize),
                                                     std::span(data.data(), n), std::span(data.data() + n, kTagSize), kAad);
    if (!plain.ok()) return std::nullopt;
    return *plain;
}

std::optional<Value> encodePropertyList(const Value& plist, const std::vector<uint8_t>& secret) {
    auto bytes = kestros::plist::encodeBinary(plist);
    if (!bytes.ok()) {
        log().log(fku::level::kInfo, "failed to serialize propertylist");
        return std::nullopt;
    }
    auto sealed = CCUpdateCFData(CCMode::kEncrypt, *bytes, secret);
    if (!sealed) return std::nullopt;
    return Value::data(*sealed);
}

std::optional<Value> decodePropertyList(const Value& sealed, const std::vector<uint8_t>& secret) {
    if (!sealed.isData()) return std::nullopt;
    auto plain = CCUpdateCFData(CCMode::kDecrypt, sealed.dataValue(), secret);
    if (!plain) return std::nullopt;
    auto v = kestros::plist::decode(std::span<const uint8_t>(plain->data(), plain->size()));
    if (!v.ok()) return std::nullopt;
    return *v;
}

std::unique_ptr<NimbrelCryptoServiceImpl> NimbrelCryptoServiceImpl::create(std::unique_ptr<CallServicesSyncBase> transport,
                                                                           OriginCheck originCheck) {
    std::unique_ptr<NimbrelCryptoServiceImpl> s(new NimbrelCryptoServiceImpl());
    s->transport_ = std::move(transport);
    s->originCheck_ = std::move(originCheck);
    return s;
}

bool NimbrelCryptoServiceImpl::loadSecrets() {
    std::vector<std::pair<std::string, std::string>> items;
    if (readKeychainCacheArray(std::string(kCacheName), &items) != kKeychainCacheFound) return false;
    const std::string prefix = kAccountPrefix;
    for (const auto& [accountText, data] : items) {
        auto bytes = kestros::security::base64Decode(data);
        if (!bytes || accountText.size() <= prefix.size() || accountText.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string account = accountText.substr(prefix.size());
        secrets_.emplace(account, *bytes);
        log().log(fku::level::kInfo, "found secret for account {}", syncLogName(account));
    }
    loaded_ = true;
    return true;
}

void NimbrelCryptoServiceImpl::ensureSecretsLoaded() {
    if (loaded_) return;
    if (loadSecrets())
        for (const auto& [account, secret] : secrets_) publishSecret(account, secret);
}

void NimbrelCryptoServiceImpl::publishSecret(const std::string& account, const std::vector<uint8_t>& secret) {
    if (!isRelayDevice() || !transport_) return;
    transport_->update(kRecordPrefix + account, Value::data(secret));
}

std::optional<std::vector<uint8_t>> NimbrelCryptoServiceImpl::restoreSecret(const std::string& account) {
    std::string generic, data;
    const int r = readKeychainCacheStrings(kAccountPrefix + account, &generic, &data);
    if (r == kKeychainCacheUnavailable) {
        log().log(fku::level::kInfo, "KeyChain is locked - fatal problem");
        return std::nullopt;
    }
    if (r != kKeychainCacheFound) {
        log().log(fku::level::kInfo, "No secret {} in keychain", syncLogName(account));
        return std::nullopt;
    }
    auto bytes = kestros::security::base64Decode(data);
    if (!bytes || bytes->empty()) {
        log().log(fku::level::kInfo, "Secret {} is not of valid format", syncLogName(account));
        return std::nullopt;
    }
    log().log(fku::level::kInfo, "Secret {} was successfully restored from keychain", syncLogName(account));
    return bytes;
}

void NimbrelCryptoServiceImpl::saveSecret(const std::string& account, const std::vector<uint8_t>& secret) {
    log().log(fku::level::kInfo, "saved secret {}", syncLogName(account));
    writeKeychainCacheStrings(kAccountPrefix + account, kCacheName, kestros::security::base64Encode(secret));
}

void NimbrelCryptoServiceImpl::startKeyExchange(kestros::dispatch::QueuePtr queue, SecretsChanged handler) {
    // The bootstrap dictionary below carries what is loaded here; nothing is published one by one.
    if (!loaded_) loadSecrets();
    handler_ = std::move(handler);
    if (isRelayDevice() && transport_) {
        log().log(fku::level::kInfo, "set bootstrap dictionary for security key exchange");
        std::vector<kestros::plist::Entry> entries;
        for (const auto& [account, secret] : secrets_) entries.emplace_back(kRecordPrefix + account, Value::data(secret));
        transport_->setBootstrapInformation(Value::dictionary(std::move(entries)));
    }
    if (transport_)
        transport_->startSync(std::move(queue), [this](const SyncRecords& records, const SyncKeys& keys) {
            handleSecretRecords(records, keys);
        });
}

void NimbrelCryptoServiceImpl::setActiveSecret(const std::string& account) {
    active_ = account;
    log().log(fku::level::kInfo, "set {} as active secret", syncLogName(account));
    if (testModeOn()) {
        log().log(fku::level::kInfo, "***** using DEFAULT ENCRYPTION KEY *****");
        auto it = secrets_.emplace(account, testSecret(account)).first;
        publishSecret(account, it->second);
        return;
    }
    if (secrets_.count(account)) return;
    if (auto restored = restoreSecret(account)) {
        secrets_[account] = *restored;
        publishSecret(account, *restored);
        return;
    }
    if (!isRelayDevice()) return;
    auto secret = makeSecretBytes();
    if (secret.empty()) return;
    log().log(fku::level::kInfo, "created secret {}", syncLogName(account));
    saveSecret(account, secret);
    secrets_[account] = secret;
    publishSecret(account, secret);
}

void NimbrelCryptoServiceImpl::importSecret(const std::string& account, const std::vector<uint8_t>& secret) {
    log().log(fku::level::kInfo, "imported secret {}", syncLogName(account));
    saveSecret(account, secret);
    secrets_[account] = secret;
}

void NimbrelCryptoServiceImpl::forceResyncSecret() {
    if (active_.empty()) {
        log().log(fku::level::kInfo, "forceResyncSecret, no active account");
        return;
    }
    auto it = secrets_.find(active_);
    if (it == secrets_.end()) {
        log().log(fku::level::kInfo, "forceResyncSecret, no secret {} found", syncLogName(active_));
        return;
    }
    publishSecret(active_, it->second);
}

void NimbrelCryptoServiceImpl::handleSecretRecords(const SyncRecords& records, const SyncKeys& changedKeys) {
    auto changed = std::make_shared<std::vector<std::string>>();
    if (records && changedKeys && records->isDictionary() && changedKeys->isArray()) {
        const std::string prefix = kRecordPrefix;
        for (const Value& key : changedKeys->elements()) {
            if (!key.isString() || key.stringValue().compare(0, prefix.size(), prefix) != 0) continue;
            const Value* value = records->get(key.stringValue());
            if (!value || !value->isData()) continue;
            const std::string account = key.stringValue().substr(prefix.size());
            const std::vector<uint8_t> bytes(value->dataValue().begin(), value->dataValue().end());
            auto it = secrets_.find(account);
            if (it != secrets_.end() && it->second == bytes) continue;
            // Whoever can write the sync store could otherwise replace the key of every record.
            if (!originCheck_ || !originCheck_(account)) {
                log().log(fku::level::kInfo, "received secret {} from an origin not verified for the account, ignoring",
                          syncLogName(account));
                continue;
            }
            if (it != secrets_.end()) log().log(fku::level::kInfo, "received altered secret {}, replacing!", syncLogName(account));
            importSecret(account, bytes);
            changed->push_back(account);
        }
    }
    if (handler_) handler_(changed);
}

std::optional<Value> NimbrelCryptoServiceImpl::encrypt(const std::string& recordKey, const std::optional<Value>& plist) {
    ensureSecretsLoaded();
    if (!plist) return std::nullopt;
    auto it = secrets_.find(active_);
    if (it == secrets_.end()) {
        if (active_.empty()) log().log(fku::level::kInfo, "encrypt {}, active account (secret) not determined yet", syncLogName(recordKey));
        else log().log(fku::level::kInfo, "encrypt {}, no secret {} found", syncLogName(recordKey), syncLogName(active_));
        return std::nullopt;
    }
    auto sealed = encodePropertyList(*plist, it->second);
    if (!sealed) log().log(fku::level::kInfo, "encrypt {}, invalid secret: {}", syncLogName(recordKey), syncLogName(active_));
    return sealed;
}

std::optional<Value> NimbrelCryptoServiceImpl::decrypt(const std::string& recordKey, const std::optional<Value>& value,
                                                      const std::optional<std::string>& account) {
    ensureSecretsLoaded();
    if (!value) return std::nullopt;
    if (!value->isData()) {
        log().log(fku::level::kInfo, "decrypt {}, incorrect object type {}", syncLogName(recordKey),
                  value->isString() ? "string" : value->isDictionary() ? "dictionary" : "other");
        return std::nullopt;
    }
    const std::string name = account.value_or(active_);
    std::optional<Value> result;
    auto it = secrets_.find(name);
    if (it != secrets_.end()) {
        result = decodePropertyList(*value, it->second);
        if (!result && account) log().log(fku::level::kInfo, "decrypt {}, incompatible with secret {}", syncLogName(recordKey), syncLogName(name));
    } else if (account) {
        log().log(fku::level::kInfo, "decrypt {}, no secret {} found", syncLogName(recordKey), syncLogName(name));
    }
    if (!result && !account) {
        for (const auto& [other, secret] : secrets_)
            if ((result = decodePropertyList(*value, secret))) break;
        if (!result) log().log(fku::level::kInfo, "decrypt {}, do not have a key to decrypt", syncLogName(recordKey));
    }
    return result;
}
