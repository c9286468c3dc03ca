/*
 * Finds accounts of three types in an account store, reads and changes their identifiers, tokens
 * and in-use marks, and runs two clean-ups over the Verilo accounts. A lookup gets its account
 * type from cachedType(), fetches the accounts through accountsOfType() and returns the first that
 * matches. Store exceptions are caught here, logged and turned into empty results, so a caller
 * cannot tell a failed store from a missing account. The in-use marks are a property of the
 * account and are touched only on accountQueue_; removeUnusedVeriloAccounts() relies on them. The
 * property setters change the account object and do not save it.
 */
#include "keyvard/Accounts/VRLAccountManager.h"

#include <algorithm>
#include <cstdlib>

#include "keyvard/Daemon/KeyvardLog.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"

// Lines logged from store completions carry the operation's name, not the block's.
#define VRL_LOG_IN(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)

namespace keyvard {

namespace acct = kestros::account;
namespace plist = kestros::plist;

namespace {

// Never destroyed: account work on queue threads may still ask while the process exits.
std::mutex& sharedLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<VRLAccountManager>& sharedSlot() {
    static auto* s = new std::shared_ptr<VRLAccountManager>;
    return *s;
}

// A property that is missing and one that is not a string look the same to the caller.
std::optional<std::string> textProperty(const VRLAccountManager::AccountPtr& account, const char* key) {
    auto v = account->accountPropertyForKey(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

// Elements that are not strings are skipped, so ["a", 3, "b"] gives a and b. An empty list gives
// an empty vector, which differs from the nullopt its callers return when there is no list.
std::optional<std::vector<std::string>> namesOf(const plist::Value& list) {
    std::vector<std::string> names;
    for (const auto& element : list.elements())
        if (element.isString()) names.push_back(element.stringValue());
    return names;
}

// No list at all counts as not containing the name.
bool contains(const std::optional<std::vector<std::string>>& names, const std::string& name) {
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

void logException(const char* method, const acct::VRLAccountStoreException& e) {
    VRL_LOG_IN(method, 3, "Exception caught: %@", e.error());
}

// Runs a store call for the named operation; an exception the store raises is logged and gives
// the empty result.
template <class F, class R = std::invoke_result_t<F>>
R guarded(const char* method, F&& f) {
    // Only the store's own exception type is caught, and any other passes through. The result type
    // must be default-constructible: the empty result is a null pointer for a type lookup and an
    // empty vector for an account list.
    try {
        return f();
    } catch (const acct::VRLAccountStoreException& e) {
        logException(method, e);
        return R();
    }
}

}  // namespace

// Gives nullptr when the accounts framework is not available, so callers have to check the result
// before they use it.
std::shared_ptr<VRLAccountManager> VRLAccountManager::sharedInstance() {
    if (!isAccountsFrameworkAvailable()) return nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // The reset only empties the slot. The next call builds a new manager, while anyone still
        // holding the old one keeps it alive. It is registered once, however often the manager is
        // built again.
        kestros::registerSingletonReset([] {
            std::lock_guard l(sharedLock());
            sharedSlot().reset();
        });
    });
    // The lock covers both the check and the creation, so two threads asking at the same time get
    // the same manager. The reset above takes the same lock.
    std::lock_guard l(sharedLock());
    if (!sharedSlot()) sharedSlot() = std::make_shared<VRLAccountManager>(acct::VRLAccountStore::defaultStore());
    return sharedSlot();
}

bool VRLAccountManager::isAccountsFrameworkAvailable() {
    // Only the presence of either variable counts: one that is set to an empty text also makes the
    // framework unavailable.
    return std::getenv("__OSINSTALL_ENVIRONMENT") == nullptr && std::getenv("__VRLSYNCBUBBLE") == nullptr;
}

VRLAccountManager::VRLAccountManager(StorePtr store)
    : accountStore_(std::move(store)), accountQueue_(kestros::dispatch::Queue::createConcurrent("VRLAccountManagerQueue")) {}

VRLAccountManager::~VRLAccountManager() = default;

// --- identifiers ---

std::optional<std::string> VRLAccountManager::altDSIDForAccount(const AccountPtr& account) {
    if (!account) return std::nullopt;
    return textProperty(account, kAltDSIDKey);
}

void VRLAccountManager::setAltDSID(const std::optional<std::string>& altDSID, const AccountPtr& account) {
    // Refusing nullopt means that a stored value can be replaced through this method but not
    // cleared. setDSID() keeps the same rule for a null value.
    if (!altDSID) {
        VRL_LOG(3, "Will not allow nil altDSID to be set!");
        return;
    }
    if (account) account->setAccountProperty(plist::Value(*altDSID), kAltDSIDKey);
}

plist::Value VRLAccountManager::DSIDForAccount(const AccountPtr& account) {
    if (!account) return {};
    auto v = account->accountPropertyForKey(kDSIDKey);
    // A DSID stored as anything but a number is reported as a null value, just like a missing one.
    return v && v->isNumber() ? *v : plist::Value();
}

void VRLAccountManager::setDSID(const plist::Value& dsid, const AccountPtr& account) {
    if (dsid.isNull()) {
        VRL_LOG(3, "Will not allow nil DSID to be set!");
        return;
    }
    // Checked on writing because DSIDForAccount() gives back numbers only, so any other type would
    // be stored but never read.
    if (!dsid.isNumber()) {
        VRL_LOG(3, "DSID must be a number, not a %@!", plist::typeName(dsid.type()));
        return;
    }
    if (account) account->setAccountProperty(dsid, kDSIDKey);
}

std::optional<std::vector<std::string>> VRLAccountManager::aliasesForAccount(const AccountPtr& account) {
    if (!account) return std::nullopt;
    auto v = account->accountPropertyForKey(kAliasesKey);
    if (!v || !v->isArray()) return std::nullopt;
    return namesOf(*v);
}

void VRLAccountManager::setAliases(const std::optional<std::vector<std::string>>& aliases, const AccountPtr& account) {
    if (!account) return;
    // Unlike the identifiers above, aliases may be cleared: nullopt is passed on as no value,
    // while an empty vector is stored as an empty array.
    if (!aliases) {
        account->setAccountProperty(std::nullopt, kAliasesKey);
        return;
    }
    plist::Array list;
    for (const auto& name : *aliases) list.append(name);
    account->setAccountProperty(std::move(list).freeze(), kAliasesKey);
}

uint64_t VRLAccountManager::securityLevelForAccount(const AccountPtr& account) {
    if (!account) return 0;
    auto v = account->accountPropertyForKey(kSecurityLevelKey);
    // Zero stands for a missing account, a missing property and a value that is not a number, so
    // it cannot be told from a stored level of 0.
    return v && v->isNumber() ? v->asUInt64() : 0;
}

void VRLAccountManager::setSecurityLevel(uint64_t level, const AccountPtr& account) {
    if (account) account->setAccountProperty(plist::Value(level), kSecurityLevelKey);
}

// --- tokens ---

std::optional<std::string> VRLAccountManager::hearbeatTokenForAccount(const AccountPtr& account) {
    return _tokenWithName(acct::VRLCredentialItemHeartbeatToken, account);
}

std::optional<std::string> VRLAccountManager::continuationTokenForAccount(const AccountPtr& account) {
    return _tokenWithName(acct::VRLCredentialItemContinuationToken, account);
}

std::optional<std::string> VRLAccountManager::passwordResetTokenForAccount(const AccountPtr& account) {
    return _tokenWithName(acct::VRLCredentialItemPasswordResetToken, account);
}

std::shared_ptr<VRLMasterToken> VRLAccountManager::masterTokenForAccount(const AccountPtr& account) {
    auto text = _tokenWithName(acct::VRLCredentialItemToken, account);
    if (!text) return nullptr;
    return VRLMasterToken::tokenWithExternalizedVersionString(text);
}

// All the token getters come through here. A null account, a missing credential and a missing item
// each give nullopt and differ only in the line that is logged, and the store's fetch error is
// seen only there.
std::optional<std::string> VRLAccountManager::_tokenWithName(const std::string& itemKey, const AccountPtr& account) {
    if (!account) {
        VRL_LOG(3, "Nil account cannot possibly have a %@ token!", itemKey);
        return std::nullopt;
    }
    try {
        std::optional<kestros::Error> error;
        auto credential = accountStore_->credentialForAccount(account, &error);
        if (!credential) {
            VRL_LOG(3, "Verilo credential is completely MIA! Account: %@. Fetch error: %@", account, error);
            return std::nullopt;
        }
        auto item = credential->credentialItemForKey(itemKey);
        if (!item) VRL_LOG(3, "The %@ token is missing for account %@.", itemKey, account);
        return item;
    } catch (const acct::VRLAccountStoreException& e) {
        logException(__func__, e);
        return std::nullopt;
    }
}

// --- account types and lookups ---

VRLAccountManager::AccountTypePtr VRLAccountManager::cachedType(AccountTypePtr& slot, const char* identifier,
                                                              const char* method) {
    // Held while the store is asked, so threads that arrive together before the type is known wait
    // for one lookup and do not each make their own. The three types share this lock.
    std::lock_guard l(typesLock_);
    if (slot) return slot;
    // A failed lookup is not kept, so the next call asks again.
    slot = guarded(method, [&] { return accountStore_->accountTypeWithAccountTypeIdentifier(identifier); });
    return slot;
}

VRLAccountManager::AccountTypePtr VRLAccountManager::veriloAccountType() {
    // __func__ is passed along so that a logged exception names this method and not the shared
    // helper.
    return cachedType(veriloAccountType_, acct::VRLAccountTypeIdentifierIdentityManagement, __func__);
}

VRLAccountManager::AccountTypePtr VRLAccountManager::quillonIDAccountType() {
    return cachedType(quillonIDAccountType_, acct::VRLAccountTypeIdentifierQuillonIDAuthentication, __func__);
}

VRLAccountManager::AccountTypePtr VRLAccountManager::_NimbrelAccountType() {
    return cachedType(NimbrelAccountType_, acct::VRLAccountTypeIdentifierNimbrel, __func__);
}

std::vector<VRLAccountManager::AccountPtr> VRLAccountManager::accountsOfType(const AccountTypePtr& type) {
    // A failed type lookup ends here as an empty list, and the lookups built on this method then
    // report that no account was found.
    if (!type) return {};
    return guarded("accountsWithAccountType", [&] { return accountStore_->accountsWithAccountType(type); });
}

std::vector<VRLAccountManager::AccountPtr> VRLAccountManager::allVeriloAccounts() {
    return accountsOfType(veriloAccountType());
}

// The first match in the store's order wins. An account without the property yields nullopt, which
// does not equal any text, so even an empty altDSID does not match it.
VRLAccountManager::AccountPtr VRLAccountManager::veriloAccountWithAltDSID(const std::string& altDSID) {
    for (const auto& account : allVeriloAccounts())
        if (textProperty(account, kAltDSIDKey) == altDSID) return account;
    return nullptr;
}

VRLAccountManager::AccountPtr VRLAccountManager::veriloAccountWithDSID(const plist::Value& dsid) {
    for (const auto& account : allVeriloAccounts()) {
        // Compares the raw property and not DSIDForAccount(), which gives a null value for a
        // missing DSID. An account without one is therefore skipped even when the dsid asked for
        // is null.
        auto v = account->accountPropertyForKey(kDSIDKey);
        if (v && *v == dsid) return account;
    }
    return nullptr;
}

// Matches the account's user name or any of its aliases, so an account can be found by a name it
// does not use as its main one.
VRLAccountManager::AccountPtr VRLAccountManager::veriloAccountWithQuillonID(const std::string& quillonID) {
    for (const auto& account : allVeriloAccounts())
        if (account->username() == quillonID || contains(aliasesForAccount(account), quillonID)) return account;
    return nullptr;
}

// Goes by the creation date: the newest account wins. The comparison is strict, so of two accounts
// created at the same time the one earlier in the store's list is kept.
VRLAccountManager::AccountPtr VRLAccountManager::mostRecentlyUsedVeriloAccount() {
    auto accounts = allVeriloAccounts();
    if (accounts.empty()) return nullptr;
    AccountPtr candidate = accounts.front();
    for (const auto& account : accounts)
        if (candidate->creationDate() < account->creationDate()) candidate = account;
    return candidate;
}

// The identifier may be stored under either of two property keys, and a match on one of them is
// enough.
VRLAccountManager::AccountPtr VRLAccountManager::quillonIDAccountWithAltDSID(const std::string& altDSID) {
    for (const auto& account : accountsOfType(quillonIDAccountType()))
        if (textProperty(account, "altDSID") == altDSID || textProperty(account, "adsid") == altDSID) return account;
    return nullptr;
}

VRLAccountManager::AccountPtr VRLAccountManager::quillonIDAccountWithQuillonID(const std::string& quillonID) {
    for (const auto& account : accountsOfType(quillonIDAccountType()))
        if (account->username() == quillonID) return account;
    return nullptr;
}

VRLAccountManager::AccountPtr VRLAccountManager::NimbrelAccountForQuillonID(const std::string& quillonID) {
    for (const auto& account : accountsOfType(_NimbrelAccountType()))
        if (account->username() == quillonID || contains(_aliasesForNimbrelAccount(account), quillonID)) return account;
    return nullptr;
}

VRLAccountManager::AccountPtr VRLAccountManager::NimbrelAccountForAltDSID(const std::string& altDSID) {
    for (const auto& account : accountsOfType(_NimbrelAccountType()))
        if (_altDSIDForNimbrelAccount(account) == altDSID) return account;
    return nullptr;
}

bool VRLAccountManager::isPrimaryNimbrelAccount(const AccountPtr& account) {
    if (!account) return false;
    auto v = account->accountPropertyForKey("primaryAccount");
    if (!v) return false;
    // Both a boolean and a number are accepted, so true and 1 each mark the primary account. A
    // missing property is simply false, and only a wrong type is logged.
    if (!v->isNumber() && !v->isBool()) {
        VRL_LOG(3, "Invalid type for value of primaryAccount account property: %@. Account: %@",
                plist::typeName(v->type()), account);
        return false;
    }
    return v->truthValue();
}

bool VRLAccountManager::hasPrimaryNimbrelAccountForQuillonID(const std::string& quillonID) {
    // If no account is found, the null pointer goes straight on and is answered with false.
    return isPrimaryNimbrelAccount(NimbrelAccountForQuillonID(quillonID));
}

// Works like aliasesForAccount() on a different property key, but logs a value of the wrong type
// where that method stays silent.
std::optional<std::vector<std::string>> VRLAccountManager::_aliasesForNimbrelAccount(const AccountPtr& account) {
    if (!account) return std::nullopt;
    auto v = account->accountPropertyForKey("quillonIdAliases");
    if (!v) return std::nullopt;
    if (!v->isArray()) {
        VRL_LOG(3, "Invalid type for value of quillonIdAliases %@. Account: %@", plist::typeName(v->type()), account);
        return std::nullopt;
    }
    return namesOf(*v);
}

// A wrong type is logged here, which textProperty() would not do. The result is nullopt either
// way, so the lookup by altDSID passes such an account over.
std::optional<std::string> VRLAccountManager::_altDSIDForNimbrelAccount(const AccountPtr& account) {
    if (!account) return std::nullopt;
    auto v = account->accountPropertyForKey("altDSID");
    if (!v) return std::nullopt;
    if (!v->isString()) {
        VRL_LOG(3, "Invalid type for altDSID %@. Account: %@", plist::typeName(v->type()), account);
        return std::nullopt;
    }
    return v->stringValue();
}

// --- in-use marks ---

namespace {
// Returns nullopt when the account has no list of marks and an empty set when the list is there
// but has no numbers. Duplicates collapse in the set.
std::optional<std::set<int64_t>> marksOf(const VRLAccountManager::AccountPtr& account) {
    auto v = account->accountPropertyForKey(VRLAccountManager::kRetainingServicesKey);
    if (!v || !v->isArray()) return std::nullopt;
    std::set<int64_t> services;
    for (const auto& element : v->elements())
        if (element.isNumber()) services.insert(element.asInt64());
    return services;
}
}  // namespace

void VRLAccountManager::setAccount(const AccountPtr& account, bool inUse, int64_t service) {
    if (!account) return;
    // Reading, changing and writing back happen in one barrier block. Otherwise two services
    // marking the same account at once could both start from the old list, and the later write
    // would lose the other's mark.
    accountQueue_->syncBarrier([&] {
        auto services = marksOf(account).value_or(std::set<int64_t>{});
        // Marking twice or clearing a mark that is not there changes nothing. With {2, 5} stored,
        // marking 3 writes [2, 3, 5]. Clearing the last mark leaves an empty array, not a missing
        // property.
        if (inUse) services.insert(service);
        else services.erase(service);
        plist::Array list;
        for (int64_t s : services) list.append(plist::Value::integer(s));
        account->setAccountProperty(std::move(list).freeze(), kRetainingServicesKey);
    });
}

std::optional<std::set<int64_t>> VRLAccountManager::servicesUsingAccount(const AccountPtr& account) {
    if (!account) return std::nullopt;
    std::optional<std::set<int64_t>> out;
    // A plain sync lets several readers run together on the concurrent queue but not beside a
    // setAccount() barrier.
    accountQueue_->sync([&] { out = marksOf(account); });
    return out;
}

// --- clean-ups ---

void VRLAccountManager::removeUnusedVeriloAccounts() {
    VRL_LOG(5, "Checking if Tessary account cleanup is necessary...");
    try {
        auto type = veriloAccountType();
        if (!type) return;
        // Asks the store directly and not through accountsOfType(), so an exception here reaches
        // the catch below and ends the whole pass.
        for (const auto& account : accountStore_->accountsWithAccountType(type)) {
            auto services = servicesUsingAccount(account);
            // No list of marks and an empty list both count as unused, so an account that no
            // service has ever marked is removed. A service has to mark an account to keep it
            // through this pass.
            if (services && !services->empty()) continue;
            VRL_LOG(5, "Removing unusued Tessary account %@...", account);
            // Removals run one at a time. The completion uses this local by reference, which holds
            // because the wait below does not end before it has signalled. The calling thread is
            // blocked meanwhile, so the completion must not depend on that thread to run.
            kestros::dispatch::Semaphore done;
            accountStore_->removeAccount(account, [&done, account](bool success, std::optional<kestros::Error> error) {
                // A failed removal is only logged, and the loop goes on with the next account.
                if (success) VRL_LOG_IN("removeUnusedVeriloAccounts", 5, "Successfully removed account %@.", account);
                else VRL_LOG_IN("removeUnusedVeriloAccounts", 3, "Failed to remove account %@. Error: %@", account, error);
                done.signal();
            });
            done.wait();
        }
    } catch (const acct::VRLAccountStoreException& e) {
        logException(__func__, e);
    }
}

void VRLAccountManager::removeAllPasswordResetTokens() {
    auto accounts = allVeriloAccounts();
    VRL_LOG(5, "Found %@ Tessary accounts for which PRK might need to be cleared.", accounts.size());
    for (const auto& account : accounts) {
        // The try is inside the loop, so an exception for one account does not keep the others
        // from being cleared.
        try {
            std::optional<kestros::Error> error;
            auto credential = accountStore_->credentialForAccount(account, &error);
            if (!credential) {
                // The pass goes on: stopping here would leave the later accounts' reset tokens
                // alive after the passcode is gone.
                VRL_LOG(5, "Nil credential for account %@. Odd, but not PRK clearing is necessary.", account);
                continue;
            }
            VRL_LOG(5, "Clearing PRK for account %@...", account);
            // The order matters: the item is taken out of the credential, the changed credential
            // is put on the account, and only then is the account saved, so that the save carries
            // the change.
            credential->removeCredentialItem(acct::VRLCredentialItemPasswordResetToken);
            account->setCredential(credential);
            // Each save is waited for before the next account is handled, so every save has
            // reported back by the time this method returns.
            kestros::dispatch::Semaphore done;
            accountStore_->saveVerifiedAccount(account, [&done, account](bool success, std::optional<kestros::Error> error) {
                if (success) VRL_LOG_IN("removeAllPasswordResetTokens", 7, "Successfully clear PRK for account %@", account);
                else VRL_LOG_IN("removeAllPasswordResetTokens", 3, "Failed to clear PRK for account %@. Error: %@", account, error);
                done.signal();
            });
            done.wait();
        } catch (const acct::VRLAccountStoreException& e) {
            logException(__func__, e);
        }
    }
}

}  // namespace keyvard
