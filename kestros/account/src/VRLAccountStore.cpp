/*
 * Keeps accounts in a versioned binary property list and their secrets in the keychain, and hands
 * callers detached account objects. The file is read on first use, held in contents_ under mutex_
 * and written back whole after a change; if that write fails, the earlier contents are put back.
 * Saving and removing run on a serial queue and report through a completion, while lookups and
 * per-service credentials run on the caller's thread. The file records which credentials exist but
 * not their values, so reading one consults the list first and the keychain second.
 */
#include "kestros/account/VRLAccountStore.h"

#include <algorithm>
#include <filesystem>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::account {

namespace {

// 16 x 1,048,576 = 16,777,216 bytes, passed to the file read as its limit.
constexpr size_t kMaxStoreBytes = 16u << 20;
// Loading stops after this many usable accounts.
constexpr size_t kMaxAccounts = 4096;
constexpr size_t kMaxServiceCredentials = 1024;
// Written by persist and required by parseStoreFile, which refuses any other number. A change of
// layout needs a new number and a way to read the old one.
constexpr int64_t kFileVersion = 1;

Error accountsError(VRLAccountsError code, const std::string& text) { return Error(VRLAccountsErrorDomain, code, text); }

// Goes through unsigned char because toupper is undefined for negative values, which a plain char
// above 127 can be.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Wall time as fractional seconds: 1,500,000,000 ns gives 1.5.
double nowSeconds() { return static_cast<double>(time::clock().wallNanoseconds()) / 1e9; }

// The account's own credential is stored under its identifier alone, a service's under both: "X"
// and "mail" give "X/mail". Changing this form would leave stored items out of reach.
std::string keychainAccount(const std::string& accountID, const std::optional<std::string>& serviceID) {
    return serviceID ? accountID + "/" + *serviceID : accountID;
}

// Class, service and account together name one item. Reads, writes and deletes all start from this
// query, so they agree on which item they mean.
plist::Value keychainQuery(const std::string& account) {
    return plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                     {keychain::kService, kVRLAccountCredentialKeychainService},
                                     {keychain::kAccount, account}});
}

// Tries to update first and adds only if there is no such item, so one call serves both a new and
// a replaced credential. The accessibility attribute is set on adding; an update passes the value
// alone.
Status keychainWrite(const std::string& account, const plist::Bytes& data) {
    const auto query = keychainQuery(account);
    auto status = keychain::update(query, plist::Value::dictionary({{keychain::kValueData, plist::Value::data(data)}}));
    if (status == keychain::errSecItemNotFound) {
        plist::Dictionary add(query);
        add.set(keychain::kValueData, plist::Value::data(data));
        // Credentials are of this device alone and needed by daemons before the user unlocks
        // again after a restart (but not before the first unlock).
        add.set(keychain::kAccessible, keychain::kAccessibleAfterFirstUnlockThisDeviceOnly);
        status = keychain::add(add.freeze());
    }
    if (status != keychain::errSecSuccess)
        return accountsError(VRLAccountsErrorKeychain, "keychain write failed: " + std::to_string(status));
    return {};
}

// Success without data in the result counts as a failure too, so callers either get bytes or an
// error.
Result<plist::Bytes> keychainRead(const std::string& account) {
    plist::Dictionary query(keychainQuery(account));
    query.set(keychain::kReturnData, true);
    plist::Value result;
    const auto status = keychain::copyMatching(query.freeze(), &result);
    if (status != keychain::errSecSuccess || !result.isData())
        return accountsError(VRLAccountsErrorKeychain, "keychain read failed: " + std::to_string(status));
    return result.dataValue();
}

// Reports nothing, so deleting an item that does not exist does not hold up the caller.
void keychainDelete(const std::string& account) { keychain::deleteItems(keychainQuery(account)); }

// Reads a list leniently: a missing value or one that is not an array gives an empty list, and
// entries that are not strings or repeat an earlier one are dropped. ["a", 3, "b", "a"] becomes
// ["a", "b"]. The limit counts the entries kept, not those looked at.
std::vector<std::string> stringList(const plist::Value* v, size_t limit) {
    std::vector<std::string> out;
    if (!v || !v->isArray()) return out;
    for (const auto& e : v->elements()) {
        if (out.size() >= limit) break;
        if (e.isString() && std::find(out.begin(), out.end(), e.stringValue()) == out.end()) out.push_back(e.stringValue());
    }
    return out;
}

plist::Value stringArray(const std::vector<std::string>& v) {
    plist::Array a;
    for (const auto& s : v) a.append(s);
    return a.freeze();
}

// The one gate for account types: it decides which entries are loaded, which types are handed out
// and which accounts may be saved. A new type has to be added here, or its entries are skipped on
// loading.
bool knownType(const std::string& identifier) {
    return identifier == VRLAccountTypeIdentifierIdentityManagement ||
           identifier == VRLAccountTypeIdentifierQuillonIDAuthentication || identifier == VRLAccountTypeIdentifierNimbrel;
}

// Never destroyed: account work on queue threads may still reach the store while the process exits.
std::mutex& gDefaultLock = *new std::mutex;
// Guarded by gDefaultLock. Empty until defaultStore is first called, and again after a singleton
// reset.
std::shared_ptr<VRLAccountStore>& gDefault = *new std::shared_ptr<VRLAccountStore>;

}  // namespace

// --- exception ---

VRLAccountStoreException::VRLAccountStoreException(Error error)
    : std::runtime_error(error.description()), error_(std::move(error)) {}

// Uses the localised text for the reason, while what() carries the fuller description.
Error::UserInfo VRLAccountStoreException::userInfo() const {
    return {{"ExceptionName", std::string("VRLAccountStoreException")}, {"ExceptionReason", error_.localizedDescription()}};
}

// --- credential ---

std::shared_ptr<VRLAccountCredential> VRLAccountCredential::create() { return std::make_shared<VRLAccountCredential>(); }

std::shared_ptr<VRLAccountCredential> VRLAccountCredential::createWithToken(const std::string& token) {
    auto c = create();
    c->setToken(token);
    return c;
}

// Only this object is locked; the new one has not been shared yet, so its fields can be filled
// directly.
std::shared_ptr<VRLAccountCredential> VRLAccountCredential::copy() const {
    auto c = create();
    std::lock_guard<std::mutex> lock(mutex_);
    c->items_ = items_;
    c->requiresDermik_ = requiresDermik_;
    return c;
}

// Returns a copy of the value, which stays valid when another thread changes the items after the
// lock is released.
std::optional<std::string> VRLAccountCredential::credentialItemForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void VRLAccountCredential::setCredentialItem(std::optional<std::string> value, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // No value removes the item, while an empty string is stored as a value like any other.
    if (value) items_[key] = std::move(*value);
    else items_.erase(key);
}

std::vector<std::string> VRLAccountCredential::itemKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [k, v] : items_) keys.push_back(k);
    return keys;
}

bool VRLAccountCredential::requiresDermik() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requiresDermik_;
}

void VRLAccountCredential::setRequiresDermik(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    requiresDermik_ = v;
}

// Gives the names of the items but not their values, which may be secrets. It takes no lock
// itself, because itemKeys and requiresDermik each lock mutex_ and a std::mutex must not be locked
// twice by one thread.
std::string VRLAccountCredential::description() const {
    std::string d = "<VRLAccountCredential items=[";
    bool first = true;
    for (const auto& k : itemKeys()) {
        d += (first ? "" : ", ") + k;
        first = false;
    }
    d += "]";
    if (requiresDermik()) d += " dermik";
    return d + ">";
}

// Items and flag are gathered under one lock so that they belong together; the encoding happens
// after it is released. The result is empty if encoding fails.
plist::Bytes VRLAccountCredential::serialized() const {
    plist::Dictionary items;
    bool dermik;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [k, v] : items_) items.set(k, v);
        dermik = requiresDermik_;
    }
    auto bytes = plist::encodeBinary(plist::Value::dictionary({{"items", items.freeze()}, {"requiresDermik", dermik}}));
    return bytes ? *bytes : plist::Bytes{};
}

// The reverse of serialized(). Bytes that do not decode or have no items dictionary are an error,
// but a single item that is not a string is skipped and a missing flag reads as false.
Result<std::shared_ptr<VRLAccountCredential>> VRLAccountCredential::deserialize(std::span<const uint8_t> bytes) {
    auto v = plist::decode(bytes);
    if (!v) return v.error();
    auto items = v->getDictionary("items");
    if (!items) return accountsError(VRLAccountsErrorKeychain, "credential without items");
    auto c = create();
    for (const auto& [k, value] : items->entries()) {
        if (value.isString()) c->items_[k] = value.stringValue();
    }
    c->requiresDermik_ = v->getBool("requiresDermik").value_or(false);
    return c;
}

// --- account ---

std::shared_ptr<VRLAccount> VRLAccount::create(const VRLAccountTypePtr& type) {
    // The type is not checked here, so a null or unknown one is refused only when the account is
    // saved.
    auto a = std::shared_ptr<VRLAccount>(new VRLAccount());
    a->identifier_ = upper(UUID::createString());
    a->type_ = type;
    a->creationDate_ = nowSeconds();
    return a;
}

// Copies the credential as well, so later changes to the original's items do not reach the copy.
// The credential's lock is taken while this account's is held; code that needs both must keep to
// that order.
std::shared_ptr<VRLAccount> VRLAccount::copy() const {
    auto a = std::shared_ptr<VRLAccount>(new VRLAccount());
    std::lock_guard<std::mutex> lock(mutex_);
    a->identifier_ = identifier_;
    a->type_ = type_;
    a->username_ = username_;
    a->creationDate_ = creationDate_;
    a->authenticated_ = authenticated_;
    a->properties_ = properties_;
    a->credential_ = credential_ ? credential_->copy() : nullptr;
    // Carried over so that saving the copy can still tell a credential that was cleared from one
    // that was never touched.
    a->credentialSet_ = credentialSet_;
    return a;
}

std::string VRLAccount::identifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identifier_;
}

VRLAccountTypePtr VRLAccount::accountType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
}

std::optional<std::string> VRLAccount::username() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return username_;
}

void VRLAccount::setUsername(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    username_ = std::move(v);
}

double VRLAccount::creationDate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return creationDate_;
}

bool VRLAccount::isAuthenticated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return authenticated_;
}

void VRLAccount::setAuthenticated(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    authenticated_ = v;
}

std::optional<plist::Value> VRLAccount::accountPropertyForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* v = properties_.get(key)) return *v;
    return std::nullopt;
}

// No value and a null value both remove the key, so a stored property is never null. The
// dictionary is rebuilt through a mutable copy and frozen again.
void VRLAccount::setAccountProperty(std::optional<plist::Value> value, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    plist::Dictionary d(properties_);
    if (value && !value->isNull()) d.set(key, std::move(*value));
    else d.remove(key);
    properties_ = d.freeze();
}

plist::Value VRLAccount::accountProperties() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return properties_;
}

// Returns the shared object itself, so changes made through it show up in this account. Only
// copy() separates the two.
VRLAccountCredentialPtr VRLAccount::credential() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return credential_;
}

void VRLAccount::setCredential(VRLAccountCredentialPtr c) {
    std::lock_guard<std::mutex> lock(mutex_);
    credential_ = std::move(c);
    // Set for a null credential too. On saving, a null one that was set deletes the stored item,
    // while an account whose credential was never set leaves it alone.
    credentialSet_ = true;
}

bool VRLAccount::credentialWasSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return credentialSet_;
}

// Reads the fields directly, since calling the getters here would lock mutex_ a second time.
std::string VRLAccount::description() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return "<VRLAccount " + identifier_ + " type=" + (type_ ? type_->identifier() : std::string("?")) +
           " user=" + username_.value_or("(none)") + ">";
}

// --- store ---

VRLAccountStore::VRLAccountStore() : queue_(dispatch::Queue::createSerial("com.quillon.accounts.store")) {}
VRLAccountStore::~VRLAccountStore() = default;

// Creates the store on demand. After a reset the next call makes a new one that reads the file
// afresh, while holders of the old pointer keep the old store alive.
std::shared_ptr<VRLAccountStore> VRLAccountStore::defaultStore() {
    std::lock_guard<std::mutex> lock(gDefaultLock);
    if (!gDefault) {
        static std::once_flag registered;
        // Registered once, however many stores are made; otherwise each store created after a
        // reset would add another callback.
        std::call_once(registered, [] {
            registerSingletonReset([] {
                std::lock_guard<std::mutex> l(gDefaultLock);
                gDefault.reset();
            });
        });
        gDefault = std::make_shared<VRLAccountStore>();
    }
    return gDefault;
}

// Arms a single exception; a second call replaces the first. The operation is compared with the
// method's own name, such as "removeAccount", and an empty one matches whichever method comes
// next.
void VRLAccountStore::raiseOnNextCall(Error exception, std::string operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    raiseNext_ = std::move(exception);
    raiseIn_ = std::move(operation);
}

// Used up by the next queued save or removal, which reports this error and changes nothing.
void VRLAccountStore::failNextWrite(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = std::move(error);
}

// Runs first in the public operations, before they lock mutex_, because it locks it too. If armed
// for "removeAccount", a lookup passes through and leaves it armed; the removal then throws and
// disarms it. The throw comes after the lock is released.
void VRLAccountStore::checkRaise(const char* operation) {
    std::optional<Error> raise;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!raiseIn_.empty() && raiseIn_ != operation) return;
        raise.swap(raiseNext_);
        raiseIn_.clear();
    }
    if (raise) throw VRLAccountStoreException(*raise);
}

// Faults in the frame, such as a wrong version or no account list, refuse the whole file, while a
// bad entry is skipped and the rest are kept. It touches no state of the store, so it can be
// called without the lock.
Result<VRLAccountStore::FileContents> VRLAccountStore::parseStoreFile(std::span<const uint8_t> bytes) {
    auto v = plist::decode(bytes);
    if (!v) return v.error();
    if (!v->isDictionary()) return accountsError(VRLAccountsErrorStoreFile, "the account store is not a dictionary");
    if (auto version = v->getInt("version"); !version || *version != kFileVersion)
        return accountsError(VRLAccountsErrorStoreFile, "unknown account store version");
    auto accounts = v->getArray("accounts");
    if (!accounts) return accountsError(VRLAccountsErrorStoreFile, "the account store has no account list");
    FileContents out;
    std::set<std::string> seen;
    for (const auto& a : accounts->elements()) {
        if (out.accounts.size() >= kMaxAccounts) break;
        auto id = a.getString("identifier");
        auto type = a.getString("accountType");
        // Of two entries with one identifier the first wins. The set is consulted last, so an
        // entry skipped for an unknown type does not claim its identifier: a good entry with the
        // same one further down is still kept.
        if (!id || id->empty() || !type || !knownType(*type) || !seen.insert(*id).second) continue;
        FileContents::Entry e;
        e.identifier = *id;
        e.type = *type;
        e.username = a.getString("username");
        // The remaining fields are optional: a missing date becomes 0 and missing flags become
        // false.
        e.creationDate = a.getDouble("creationDate").value_or(0);
        e.authenticated = a.getBool("authenticated").value_or(false);
        if (auto p = a.getDictionary("properties")) e.properties = *p;
        e.hasCredential = a.getBool("hasCredential").value_or(false);
        e.serviceCredentials = stringList(a.get("serviceCredentials"), kMaxServiceCredentials);
        for (const auto& s : stringList(a.get("dermikServices"), kMaxServiceCredentials)) e.dermikServices.insert(s);
        out.accounts.push_back(std::move(e));
    }
    return out;
}

// The caller holds mutex_. Methods call this before they touch contents_, and only the first call
// does any work.
void VRLAccountStore::load() {
    if (loaded_) return;
    // Set before reading, so a file that fails is dealt with once and the store goes on empty
    // instead of trying again on each call.
    loaded_ = true;
    const auto path = root::path(kVRLAccountStorePath);
    std::error_code ec;
    // No file yet is the normal state before the first save, not an error.
    if (!std::filesystem::exists(path, ec)) return;
    auto bytes = root::readFile(path, kMaxStoreBytes);
    Result<FileContents> parsed = bytes ? parseStoreFile(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()))
                                        : Result<FileContents>(bytes.error());
    if (parsed) {
        contents_ = std::move(*parsed);
        return;
    }
    // Keep what could not be read for a person to look at; the next save starts a new file
    // instead of writing over it.
    auto aside = path;
    aside += ".unreadable";
    // The overload with an error code does not throw. An earlier file set aside under the same
    // name is replaced.
    std::filesystem::rename(path, aside, ec);
    log::message(log::kErr, "Account store unreadable ({}); moved aside", parsed.error().description());
}

// Writes the full list, not just what changed. The caller holds mutex_, has already altered
// contents_ and must put the old contents back if this fails. The keys here have to match those in
// parseStoreFile.
Status VRLAccountStore::persist() {
    plist::Array accounts;
    for (const auto& e : contents_.accounts) {
        plist::Dictionary d;
        d.set("identifier", e.identifier);
        d.set("accountType", e.type);
        if (e.username) d.set("username", *e.username);
        d.set("creationDate", e.creationDate);
        d.set("authenticated", e.authenticated);
        d.set("properties", e.properties);
        d.set("hasCredential", e.hasCredential);
        d.set("serviceCredentials", stringArray(e.serviceCredentials));
        d.set("dermikServices", stringArray(std::vector<std::string>(e.dermikServices.begin(), e.dermikServices.end())));
        accounts.append(d.freeze());
    }
    const auto file = plist::Value::dictionary({{"version", plist::Value::integer(kFileVersion)}, {"accounts", accounts.freeze()}});
    const auto path = root::path(kVRLAccountStorePath);
    // The directory may not exist before the first save.
    KESTROS_RETURN_IF_ERROR(root::createDirectories(path.parent_path()));
    return plist::writeFile(path, file, plist::Format::Binary);
}

VRLAccountTypePtr VRLAccountStore::accountTypeWithAccountTypeIdentifier(const std::string& identifier) {
    checkRaise(__func__);
    if (!knownType(identifier)) return nullptr;
    // A new object on each call, so types are to be compared by identifier and not by pointer.
    return std::make_shared<const VRLAccountType>(identifier);
}

// Returns fresh objects, filled directly since no one else holds them yet. Changes to them reach
// the file only through saveVerifiedAccount. Credentials are not loaded here; credentialForAccount
// fetches them. A null type gives an empty list.
std::vector<VRLAccountPtr> VRLAccountStore::accountsWithAccountType(const VRLAccountTypePtr& type) {
    checkRaise(__func__);
    std::vector<VRLAccountPtr> out;
    if (!type) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    load();
    for (const auto& e : contents_.accounts) {
        if (e.type != type->identifier()) continue;
        auto a = std::shared_ptr<VRLAccount>(new VRLAccount());
        a->identifier_ = e.identifier;
        a->type_ = type;
        a->username_ = e.username;
        a->creationDate_ = e.creationDate;
        a->authenticated_ = e.authenticated;
        a->properties_ = e.properties;
        out.push_back(std::move(a));
    }
    return out;
}

// Like the lookup by type, but builds the type object from the stored identifier. Returns null if
// no account has this identifier.
VRLAccountPtr VRLAccountStore::accountWithIdentifier(const std::string& identifier) {
    checkRaise(__func__);
    std::lock_guard<std::mutex> lock(mutex_);
    load();
    for (const auto& e : contents_.accounts) {
        if (e.identifier != identifier) continue;
        auto a = std::shared_ptr<VRLAccount>(new VRLAccount());
        a->identifier_ = e.identifier;
        a->type_ = std::make_shared<const VRLAccountType>(e.type);
        a->username_ = e.username;
        a->creationDate_ = e.creationDate;
        a->authenticated_ = e.authenticated;
        a->properties_ = e.properties;
        return a;
    }
    return nullptr;
}

void VRLAccountStore::saveVerifiedAccount(const VRLAccountPtr& account, VRLAccountStoreCompletion completion) {
    checkRaise(__func__);
    // Copied on the caller's thread, so changes made to the account after this call returns do not
    // slip into the queued save.
    auto snapshot = account ? account->copy() : nullptr;
    queue_->async([this, snapshot, completion = std::move(completion)] {
        std::optional<Error> failure;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            load();
            if (failNext_) {
                failure.swap(failNext_);
            } else if (!snapshot || !snapshot->type_ || !knownType(snapshot->type_->identifier())) {
                failure = accountsError(VRLAccountsErrorUnknownAccountType, "account of no known type");
            } else if (!snapshot->username_ || snapshot->username_->empty()) {
                failure = accountsError(VRLAccountsErrorMissingUsername, "account without a user name");
            } else {
                // Accounts are matched by identifier, not by user name, so a renamed account
                // updates its own entry.
                auto it = std::find_if(contents_.accounts.begin(), contents_.accounts.end(),
                                       [&](const FileContents::Entry& e) { return e.identifier == snapshot->identifier_; });
                // Starts from the stored entry, so what the account object does not carry
                // survives: the list of service credentials, the dermik services and whether a
                // credential exists.
                FileContents::Entry entry;
                if (it != contents_.accounts.end()) entry = *it;
                entry.identifier = snapshot->identifier_;
                entry.type = snapshot->type_->identifier();
                entry.username = snapshot->username_;
                // An existing account keeps the date it was first saved with.
                if (it == contents_.accounts.end()) entry.creationDate = snapshot->creationDate_;
                entry.authenticated = snapshot->authenticated_;
                entry.properties = snapshot->properties_;
                // Starts as a success and stays so when there is no credential to write.
                Status written;
                if (snapshot->credentialSet_) {
                    if (snapshot->credential_) {
                        // The secret is written before the file that announces it, so a failed
                        // keychain write stops the save with the file and contents_ unchanged.
                        written = keychainWrite(keychainAccount(entry.identifier, std::nullopt), snapshot->credential_->serialized());
                        if (written) entry.hasCredential = true;
                    } else {
                        keychainDelete(keychainAccount(entry.identifier, std::nullopt));
                        entry.hasCredential = false;
                    }
                }
                if (!written) {
                    failure = written.error();
                } else {
                    // Kept so that memory can go back to matching the file if writing it fails.
                    auto previous = contents_;
                    if (it != contents_.accounts.end()) *it = entry;
                    else contents_.accounts.push_back(entry);
                    if (auto saved = persist(); !saved) {
                        contents_ = std::move(previous);
                        failure = saved.error();
                    }
                }
            }
        }
        // Called on the queue's thread with mutex_ released, so it may call the store again
        // without blocking on itself. The flag is true exactly when there is no error.
        if (completion) completion(!failure, failure);
    });
}

void VRLAccountStore::removeAccount(const VRLAccountPtr& account, VRLAccountStoreCompletion completion) {
    checkRaise(__func__);
    // A null account gives an empty identifier, which matches no loaded entry and so ends as "no
    // such account".
    const auto identifier = account ? account->identifier() : std::string();
    queue_->async([this, identifier, completion = std::move(completion)] {
        std::optional<Error> failure;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            load();
            auto it = std::find_if(contents_.accounts.begin(), contents_.accounts.end(),
                                   [&](const FileContents::Entry& e) { return e.identifier == identifier; });
            if (failNext_) {
                failure.swap(failNext_);
            } else if (it == contents_.accounts.end()) {
                failure = accountsError(VRLAccountsErrorAccountNotFound, "no such account");
            } else {
                auto previous = contents_;
                // A copy, because erasing the entry makes the iterator invalid and the list of
                // services is still needed for the keychain.
                const auto removed = *it;
                contents_.accounts.erase(it);
                if (auto saved = persist(); !saved) {
                    contents_ = std::move(previous);
                    failure = saved.error();
                } else {
                    // Secrets go only once the file no longer names them.
                    keychainDelete(keychainAccount(removed.identifier, std::nullopt));
                    // Each service credential is an item of its own in the keychain, so deleting
                    // the account's item does not remove them.
                    for (const auto& service : removed.serviceCredentials) keychainDelete(keychainAccount(removed.identifier, service));
                }
            }
        }
        if (completion) completion(!failure, failure);
    });
}

// Null has two meanings. With the error untouched, the account is null, not saved or has no
// credential; with it set, the keychain read or the decoding failed. The error is not cleared on
// success, so the caller should pass in an empty one.
VRLAccountCredentialPtr VRLAccountStore::credentialForAccount(const VRLAccountPtr& account, std::optional<Error>* error) {
    checkRaise(__func__);
    if (!account) return nullptr;
    std::string identifier = account->identifier();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        auto it = std::find_if(contents_.accounts.begin(), contents_.accounts.end(),
                               [&](const FileContents::Entry& e) { return e.identifier == identifier; });
        // The list answers first, so an account without a credential costs no keychain call and is
        // not reported as a failure. The lock is dropped before the keychain is read.
        if (it == contents_.accounts.end() || !it->hasCredential) return nullptr;
    }
    auto bytes = keychainRead(keychainAccount(identifier, std::nullopt));
    if (!bytes) {
        if (error) *error = bytes.error();
        return nullptr;
    }
    auto credential = VRLAccountCredential::deserialize(*bytes);
    if (!credential) {
        if (error) *error = credential.error();
        return nullptr;
    }
    return *credential;
}

// Stores, replaces or, with a null credential, deletes the credential of one service. Unlike a
// save it finishes before returning and takes effect at once, without a completion. The account
// must have been saved already; the entry in the store is what counts, not the object passed in.
bool VRLAccountStore::setCredential(const VRLAccountCredentialPtr& credential, const VRLAccountPtr& account,
                                    const std::string& serviceID, std::optional<Error>* error) {
    checkRaise(__func__);
    auto fail = [&](Error e) {
        if (error) *error = std::move(e);
        return false;
    };
    if (!account) return fail(accountsError(VRLAccountsErrorAccountNotFound, "no account"));
    if (serviceID.empty()) return fail(accountsError(VRLAccountsErrorAccountNotFound, "no service identifier"));
    const auto identifier = account->identifier();
    std::lock_guard<std::mutex> lock(mutex_);
    load();
    auto it = std::find_if(contents_.accounts.begin(), contents_.accounts.end(),
                           [&](const FileContents::Entry& e) { return e.identifier == identifier; });
    if (it == contents_.accounts.end()) return fail(accountsError(VRLAccountsErrorAccountNotFound, "account not saved"));
    auto previous = contents_;
    // Refers into contents_, so it must not be used once the earlier contents are put back.
    auto& services = it->serviceCredentials;
    if (credential) {
        if (auto written = keychainWrite(keychainAccount(identifier, serviceID), credential->serialized()); !written)
            return fail(written.error());
        // Replacing a credential leaves the list alone, so a service is named at most once.
        if (std::find(services.begin(), services.end(), serviceID) == services.end()) {
            if (services.size() >= kMaxServiceCredentials) return fail(accountsError(VRLAccountsErrorDuplicate, "too many service credentials"));
            services.push_back(serviceID);
        }
        // The mark follows the latest credential: one that does not need it clears what an earlier
        // one had set.
        if (credential->requiresDermik()) it->dermikServices.insert(serviceID);
        else it->dermikServices.erase(serviceID);
    } else {
        // Deleting a credential that was never stored succeeds as well; the lists simply stay as
        // they are.
        keychainDelete(keychainAccount(identifier, serviceID));
        services.erase(std::remove(services.begin(), services.end(), serviceID), services.end());
        it->dermikServices.erase(serviceID);
    }
    if (auto saved = persist(); !saved) {
        contents_ = std::move(previous);
        return fail(saved.error());
    }
    return true;
}

// The service must be in the account's list before the keychain is asked, so an unknown one gives
// null without an error. Failures of the keychain or the decoding set the error, as in
// credentialForAccount.
VRLAccountCredentialPtr VRLAccountStore::credentialForAccountServiceID(const VRLAccountPtr& account,
                                                                       const std::string& serviceID,
                                                                       std::optional<Error>* error) {
    checkRaise(__func__);
    if (!account) return nullptr;
    const auto identifier = account->identifier();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        auto it = std::find_if(contents_.accounts.begin(), contents_.accounts.end(),
                               [&](const FileContents::Entry& e) { return e.identifier == identifier; });
        if (it == contents_.accounts.end() ||
            std::find(it->serviceCredentials.begin(), it->serviceCredentials.end(), serviceID) == it->serviceCredentials.end())
            return nullptr;
    }
    auto bytes = keychainRead(keychainAccount(identifier, serviceID));
    if (!bytes) {
        if (error) *error = bytes.error();
        return nullptr;
    }
    auto credential = VRLAccountCredential::deserialize(*bytes);
    if (!credential) {
        if (error) *error = credential.error();
        return nullptr;
    }
    return *credential;
}

}  // namespace kestros::account
