#pragma once
// The secrets with which relay-calling records of the call-services settings sync are sealed:
// one 32-byte secret per cloud account, kept in the keychain, handed to the account's other
// devices as "secret.<account>" records, and AES-128-GCM seal/open of property lists under them
// (ciphertext || 16-byte tag || 12-byte IV). Runs on its owner's serial queue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class NimbrelCryptoService {
public:
    using SecretsChanged = std::function<void(std::shared_ptr<const std::vector<std::string>> accounts)>;
    virtual ~NimbrelCryptoService() = default;
    virtual void startKeyExchange(kestros::dispatch::QueuePtr queue, SecretsChanged handler) = 0;
    virtual void setActiveSecret(const std::string& account) = 0;
    virtual void importSecret(const std::string& account, const std::vector<uint8_t>& secret) = 0;
    virtual void forceResyncSecret() = 0;
    virtual std::optional<kestros::plist::Value> encrypt(const std::string& recordKey,
                                                         const std::optional<kestros::plist::Value>& plist) = 0;
    virtual std::optional<kestros::plist::Value> decrypt(const std::string& recordKey,
                                                         const std::optional<kestros::plist::Value>& value,
                                                         const std::optional<std::string>& account) = 0;
};

class NimbrelCryptoServiceImpl : public NimbrelCryptoService {
public:
    // Answers whether the update now being delivered was authenticated as coming from a device
    // of this account. A changed secret from anywhere else is not taken over.
    using OriginCheck = std::function<bool(const std::string& account)>;

    static std::unique_ptr<NimbrelCryptoServiceImpl> create(std::unique_ptr<CallServicesSyncBase> transport,
                                                            OriginCheck originCheck = nullptr);

    void startKeyExchange(kestros::dispatch::QueuePtr queue, SecretsChanged handler) override;
    void setActiveSecret(const std::string& account) override;
    void importSecret(const std::string& account, const std::vector<uint8_t>& secret) override;
    void forceResyncSecret() override;
    std::optional<kestros::plist::Value> encrypt(const std::string& recordKey,
                                                 const std::optional<kestros::plist::Value>& plist) override;
    std::optional<kestros::plist::Value> decrypt(const std::string& recordKey,
                                                 const std::optional<kestros::plist::Value>& value,
                                                 const std::optional<std::string>& account) override;

    void handleSecretRecords(const SyncRecords& records, const SyncKeys& changedKeys);
    const std::map<std::string, std::vector<uint8_t>>& secretsForTests() const { return secrets_; }

private:
    NimbrelCryptoServiceImpl() = default;
    bool loadSecrets();
    void ensureSecretsLoaded();
    void publishSecret(const std::string& account, const std::vector<uint8_t>& secret);
    std::optional<std::vector<uint8_t>> restoreSecret(const std::string& account);
    void saveSecret(const std::string& account, const std::vector<uint8_t>& secret);

    std::string active_;
    std::map<std::string, std::vector<uint8_t>> secrets_;
    std::unique_ptr<CallServicesSyncBase> transport_;
    OriginCheck originCheck_;
    SecretsChanged handler_;
    bool loaded_ = false;
};

// SHA-1 of the text's bytes as 40 lower-case hex digits.
std::string sha1Hex(const std::string& text);
// n bytes of the cryptographic random source; empty on failure.
std::vector<uint8_t> randomBytes(size_t n);
std::vector<uint8_t> makeSecretBytes();
enum class CCMode { kEncrypt, kDecrypt };
// The AES-GCM step of the sealed-record layout; nothing on any failure.
std::optional<std::vector<uint8_t>> CCUpdateCFData(CCMode mode, const std::vector<uint8_t>& data,
                                                   const std::vector<uint8_t>& secret);
std::optional<kestros::plist::Value> encodePropertyList(const kestros::plist::Value& plist,
                                                        const std::vector<uint8_t>& secret);
std::optional<kestros::plist::Value> decodePropertyList(const kestros::plist::Value& sealed,
                                                        const std::vector<uint8_t>& secret);
