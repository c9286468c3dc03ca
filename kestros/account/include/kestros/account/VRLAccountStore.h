#pragma once
// The platform account store: accounts of a few types, each with a user name, an identifier, a
// creation date, a property dictionary and a credential (named text items). Accounts handed out
// are copies; a change becomes the store's only when the account is saved.
//
// Kept in the binary property list "/var/mobile/Library/Accounts/Accounts.plist" under the device
// root (written atomically). Credential secrets never go into that file: each credential is a
// keychain generic password (service "com.quillon.accounts.credential", account
// "<account id>" or "<account id>/<service id>", accessible after the first unlock, this device
// only); the file records only that a credential exists and whether it requires Dermik.
//
// Saves and removals are asynchronous: the call returns at once and the completion runs on the
// store's serial queue "com.quillon.accounts.store". Every call may raise VRLAccountStoreException
// (a test can make the next call raise with raiseOnNextCall).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

inline constexpr const char* kVRLAccountStorePath = "/var/mobile/Library/Accounts/Accounts.plist";
inline constexpr const char* kVRLAccountCredentialKeychainService = "com.quillon.accounts.credential";

// Account types.
inline constexpr const char* VRLAccountTypeIdentifierIdentityManagement = "com.quillon.account.IdentityManagement";  // Tessary
inline constexpr const char* VRLAccountTypeIdentifierQuillonIDAuthentication = "com.quillon.account.QuillonIDAuthentication";  // Orvia
inline constexpr const char* VRLAccountTypeIdentifierNimbrel = "com.quillon.account.Nimbrel";  // the maker's primary (cloud) account

// Credential item keys.
inline constexpr const char* VRLCredentialItemHeartbeatToken = "heartbeat-token";
inline constexpr const char* VRLCredentialItemContinuationToken = "continuation-key";
inline constexpr const char* VRLCredentialItemPasswordResetToken = "password-reset-key";
inline constexpr const char* VRLCredentialItemToken = "token";

// Error domain of the store's own failures (completion errors, credential errors).
inline constexpr const char* VRLAccountsErrorDomain = "com.quillon.accounts";
enum VRLAccountsError : int64_t {
    VRLAccountsErrorUnknownAccountType = 1,
    VRLAccountsErrorAccountNotFound = 2,
    VRLAccountsErrorMissingUsername = 3,
    VRLAccountsErrorKeychain = 4,
    VRLAccountsErrorStoreFile = 5,
    VRLAccountsErrorDuplicate = 6,
};

// What the store raises; the information travels in error().
class VRLAccountStoreException : public std::runtime_error {
public:
    explicit VRLAccountStoreException(Error error);
    const Error& error() const { return error_; }
    // The exception's information as error user-info (name, reason).
    Error::UserInfo userInfo() const;

private:
    Error error_;
};

class VRLAccountType {
public:
    explicit VRLAccountType(std::string identifier) : identifier_(std::move(identifier)) {}
    const std::string& identifier() const { return identifier_; }

private:
    std::string identifier_;
};
using VRLAccountTypePtr = std::shared_ptr<const VRLAccountType>;

class VRLAccountCredential {
public:
    static std::shared_ptr<VRLAccountCredential> create();
    // A credential holding one token (a service credential).
    static std::shared_ptr<VRLAccountCredential> createWithToken(const std::string& token);
    std::shared_ptr<VRLAccountCredential> copy() const;

    std::optional<std::string> credentialItemForKey(const std::string& key) const;
    void setCredentialItem(std::optional<std::string> value, const std::string& key);
    void removeCredentialItem(const std::string& key) { setCredentialItem(std::nullopt, key); }
    std::optional<std::string> token() const { return credentialItemForKey(VRLCredentialItemToken); }
    void setToken(std::optional<std::string> v) { setCredentialItem(std::move(v), VRLCredentialItemToken); }
    std::vector<std::string> itemKeys() const;
    bool requiresDermik() const;
    void setRequiresDermik(bool v);

    // Never shows item values: "<VRLAccountCredential items=[token, ...]>".
    std::string description() const;

    // The keychain form (binary property list of the items and the flag) and back.
    plist::Bytes serialized() const;
    static Result<std::shared_ptr<VRLAccountCredential>> deserialize(std::span<const uint8_t> bytes);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    bool requiresDermik_ = false;
};
using VRLAccountCredentialPtr = std::shared_ptr<VRLAccountCredential>;

class VRLAccount {
public:
    // A new, unsaved account of the type (fresh identifier, created now on the platform clock).
    static std::shared_ptr<VRLAccount> create(const VRLAccountTypePtr& type);
    std::shared_ptr<VRLAccount> copy() const;

    std::string identifier() const;
    VRLAccountTypePtr accountType() const;
    std::optional<std::string> username() const;
    void setUsername(std::optional<std::string> v);
    double creationDate() const;  // seconds since 1970
    bool isAuthenticated() const;
    void setAuthenticated(bool v);

    std::optional<plist::Value> accountPropertyForKey(const std::string& key) const;
    // None removes the property.
    void setAccountProperty(std::optional<plist::Value> value, const std::string& key);
    plist::Value accountProperties() const;

    // The credential set on this object since it was fetched (what a save stores); none when
    // untouched. The stored one is read with VRLAccountStore::credentialForAccount.
    VRLAccountCredentialPtr credential() const;
    void setCredential(VRLAccountCredentialPtr c);
    bool credentialWasSet() const;

    std::string description() const;  // identifier, type and user name

private:
    friend class VRLAccountStore;
    VRLAccount() = default;
    mutable std::mutex mutex_;
    std::string identifier_;
    VRLAccountTypePtr type_;
    std::optional<std::string> username_;
    double creationDate_ = 0;
    bool authenticated_ = false;
    plist::Value properties_ = plist::Value::dictionary({});
    VRLAccountCredentialPtr credential_;
    bool credentialSet_ = false;
};
using VRLAccountPtr = std::shared_ptr<VRLAccount>;

using VRLAccountStoreCompletion = std::function<void(bool success, std::optional<Error> error)>;

class VRLAccountStore {
public:
    // The store of this device root (one per process).
    static std::shared_ptr<VRLAccountStore> defaultStore();

    // None for an unknown identifier.
    VRLAccountTypePtr accountTypeWithAccountTypeIdentifier(const std::string& identifier);
    // The accounts of the type, in store order (the order they were first saved).
    std::vector<VRLAccountPtr> accountsWithAccountType(const VRLAccountTypePtr& type);
    VRLAccountPtr accountWithIdentifier(const std::string& identifier);

    // Stores the account (new or changed) with its credential, marked verified; asynchronous.
    void saveVerifiedAccount(const VRLAccountPtr& account, VRLAccountStoreCompletion completion);
    // Removes the account, its credential and its service credentials; asynchronous.
    void removeAccount(const VRLAccountPtr& account, VRLAccountStoreCompletion completion);

    // The stored credential of the account (none, with *error set when reading failed).
    VRLAccountCredentialPtr credentialForAccount(const VRLAccountPtr& account, std::optional<Error>* error = nullptr);
    // A credential per (account, service id), for a saved account.
    bool setCredential(const VRLAccountCredentialPtr& credential, const VRLAccountPtr& account,
                       const std::string& serviceID, std::optional<Error>* error = nullptr);
    VRLAccountCredentialPtr credentialForAccountServiceID(const VRLAccountPtr& account, const std::string& serviceID,
                                                          std::optional<Error>* error = nullptr);

    const dispatch::QueuePtr& queue() const { return queue_; }

    // Test hook: the next call into the store raises this; given an operation's name (such as
    // "credentialForAccount"), the next call of that operation.
    void raiseOnNextCall(Error exception, std::string operation = {});
    // Test hook: the next save or removal completes with this failure (without raising).
    void failNextWrite(Error error);
    // Parses the store file's bytes (what the store reads at start); an error for a file it
    // cannot use. Entries of wrong types are dropped.
    struct FileContents {
        struct Entry {
            std::string identifier, type;
            std::optional<std::string> username;
            double creationDate = 0;
            bool authenticated = false;
            plist::Value properties = plist::Value::dictionary({});
            bool hasCredential = false;
            std::vector<std::string> serviceCredentials;  // service ids
            std::set<std::string> dermikServices;
        };
        std::vector<Entry> accounts;
    };
    static Result<FileContents> parseStoreFile(std::span<const uint8_t> bytes);

    VRLAccountStore();
    ~VRLAccountStore();

private:
    void checkRaise(const char* operation);
    void load();
    Status persist();

    std::mutex mutex_;
    dispatch::QueuePtr queue_;
    bool loaded_ = false;
    FileContents contents_;
    std::optional<Error> raiseNext_;
    std::string raiseIn_;
    std::optional<Error> failNext_;
};
using VRLAccountStorePtr = std::shared_ptr<VRLAccountStore>;

}  // namespace kestros::account
