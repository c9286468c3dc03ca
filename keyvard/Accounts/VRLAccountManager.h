#pragma once
// The daemon's only way into the platform account store. Signed-in identities are Tessary
// accounts there: properties hold their identifiers and security level, the credential holds
// their tokens. The manager also consults the platform's QuillonID authentication accounts and
// the Nimbrel (cloud) accounts, and runs the two clean-ups (password-reset tokens, unused
// accounts). One process-wide instance; none where the platform has no account store.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "keyvard/Accounts/VRLMasterToken.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::account {
class VRLAccount;
class VRLAccountStore;
class VRLAccountType;
}  // namespace kestros::account

namespace keyvard {

class VRLAccountManager {
public:
    using AccountPtr = std::shared_ptr<kestros::account::VRLAccount>;
    using AccountTypePtr = std::shared_ptr<const kestros::account::VRLAccountType>;
    using StorePtr = std::shared_ptr<kestros::account::VRLAccountStore>;

    // Account property keys.
    static constexpr const char* kAltDSIDKey = "altDSID";
    static constexpr const char* kDSIDKey = "DSID";
    static constexpr const char* kAliasesKey = "aliases";
    static constexpr const char* kSecurityLevelKey = "security-level";
    static constexpr const char* kRetainingServicesKey = "retaining-services";

    // The process-wide manager; none while isAccountsFrameworkAvailable() is false.
    static std::shared_ptr<VRLAccountManager> sharedInstance();
    // False in the installer ("__OSINSTALL_ENVIRONMENT") and the sync bubble ("__VRLSYNCBUBBLE").
    static bool isAccountsFrameworkAvailable();

    // Over the given store (tests); sharedInstance() uses the device's default store.
    explicit VRLAccountManager(StorePtr store);
    ~VRLAccountManager();

    // For callers that save or remove accounts themselves.
    StorePtr store() const { return accountStore_; }

    // Identifiers of a Tessary account. Setters change the account object only; the caller saves.
    std::optional<std::string> altDSIDForAccount(const AccountPtr& account);
    void setAltDSID(const std::optional<std::string>& altDSID, const AccountPtr& account);
    // A number, or the null object.
    kestros::plist::Value DSIDForAccount(const AccountPtr& account);
    // Refuses anything that is not a number.
    void setDSID(const kestros::plist::Value& dsid, const AccountPtr& account);
    std::optional<std::vector<std::string>> aliasesForAccount(const AccountPtr& account);
    void setAliases(const std::optional<std::vector<std::string>>& aliases, const AccountPtr& account);
    uint64_t securityLevelForAccount(const AccountPtr& account);  // 0 when absent
    void setSecurityLevel(uint64_t level, const AccountPtr& account);

    // Tokens from the account's credential. The values are secrets: never logged.
    std::optional<std::string> hearbeatTokenForAccount(const AccountPtr& account);
    std::optional<std::string> continuationTokenForAccount(const AccountPtr& account);
    std::optional<std::string> passwordResetTokenForAccount(const AccountPtr& account);
    std::shared_ptr<VRLMasterToken> masterTokenForAccount(const AccountPtr& account);
    std::optional<std::string> _tokenWithName(const std::string& itemKey, const AccountPtr& account);

    // Tessary accounts; lookups return the first match in store order.
    AccountPtr veriloAccountWithAltDSID(const std::string& altDSID);
    AccountPtr veriloAccountWithDSID(const kestros::plist::Value& dsid);
    // By account name, else by one of its "aliases", account by account.
    AccountPtr veriloAccountWithQuillonID(const std::string& quillonID);
    std::vector<AccountPtr> allVeriloAccounts();
    // The latest creation date; the earliest in store order among equal dates.
    AccountPtr mostRecentlyUsedVeriloAccount();
    AccountTypePtr veriloAccountType();

    // QuillonID authentication accounts.
    AccountPtr quillonIDAccountWithAltDSID(const std::string& altDSID);
    AccountPtr quillonIDAccountWithQuillonID(const std::string& quillonID);
    AccountTypePtr quillonIDAccountType();

    // Nimbrel accounts.
    AccountPtr NimbrelAccountForQuillonID(const std::string& quillonID);
    AccountPtr NimbrelAccountForAltDSID(const std::string& altDSID);
    bool isPrimaryNimbrelAccount(const AccountPtr& account);
    bool hasPrimaryNimbrelAccountForQuillonID(const std::string& quillonID);
    std::optional<std::vector<std::string>> _aliasesForNimbrelAccount(const AccountPtr& account);
    std::optional<std::string> _altDSIDForNimbrelAccount(const AccountPtr& account);
    AccountTypePtr _NimbrelAccountType();

    // In-use marks by service type (1 cloud account ... 6 games), serialised on
    // "VRLAccountManagerQueue": changes are barrier blocks, reads plain blocks, both synchronous.
    // Like the setters, a mark changes the account object only. The set is kept under
    // "retaining-services" as an ascending array of numbers (property lists have no sets).
    void setAccount(const AccountPtr& account, bool inUse, int64_t service);
    // None when the account carries no marks.
    std::optional<std::set<int64_t>> servicesUsingAccount(const AccountPtr& account);

    // Clean-ups; each blocks until the store has finished with every account.
    void removeAllPasswordResetTokens();
    void removeUnusedVeriloAccounts();

private:
    AccountTypePtr cachedType(AccountTypePtr& slot, const char* identifier, const char* method);
    std::vector<AccountPtr> accountsOfType(const AccountTypePtr& type);

    StorePtr accountStore_;
    std::mutex typesLock_;
    AccountTypePtr veriloAccountType_;
    AccountTypePtr quillonIDAccountType_;
    AccountTypePtr NimbrelAccountType_;
    kestros::dispatch::QueuePtr accountQueue_;
};

}  // namespace keyvard
