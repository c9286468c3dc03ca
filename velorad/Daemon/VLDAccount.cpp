/*
 * Keeps an assistant account in memory and moves it between three forms: the stored preferences
 * record, the object's fields and the dictionary sent in messages. An account is loaded together
 * with a snapshot of its record, and a save compares the fields with that snapshot to write just
 * what this object changed. Saves and removals in the process share one lock, and a flag remembers
 * whether a notification is due after the next save. The host comes from a server override if it
 * passes the domain check, otherwise from a setting or the built-in default.
 */
#include "velorad/Daemon/VLDAccount.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/bundle/Locale.h"
#include "kestros/notify/NotificationCenter.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::plist::Value;
namespace af = kestros::af;

namespace {

// Key names of the stored record, separate from the af::kAFAccountInfo keys used in messages.
// Renaming one would leave values already stored under the old name unread.
constexpr const char* kLabelKey = "Label";
constexpr const char* kAssistantIdentifierKey = "Assistant Identifier";
constexpr const char* kSpeechIdentifierKey = "Speech Identifier";
constexpr const char* kHostnameKey = "Hostname";
constexpr const char* kGroupKey = "Group";
constexpr const char* kPredefinedServerKey = "Predefined Server";
constexpr const char* kAceHostKey = "Ace Host";
constexpr const char* kConnectionPolicyKey = "Connection Policy";
constexpr const char* kConnectionPolicyDateKey = "Connection Policy Date";
constexpr const char* kConnectionPolicyHostnameKey = "Connection Policy Hostname";
constexpr const char* kLocaleIdentifierKey = "Locale Identifier";
constexpr const char* kLastAssistantDataAnchorKey = "Last Assistant Data Anchor";
constexpr const char* kLastSyncDatesKey = "Last Sync Dates";
constexpr const char* kNeedsDestructionKey = "Needs Destruction";
constexpr const char* kPeerAssistantIdentifierKey = "Peer Assistant Identifier";
constexpr const char* kPeerSpeechIdentifierKey = "Peer Speech Identifier";
constexpr const char* kPeerHostnameKey = "Peer Hostname";

constexpr const char* kDefaultServerURLSetting = "Default Server URL";
constexpr const char* kTrustedServerDomainSetting = "Trusted Server Domain";

// Saves of every account object of the process, one at a time.
std::mutex gSaveLock;

std::optional<std::string> str(const Value& d, const char* key) { return d.getString(key); }

// An absent value adds no key, which is how save later recognises a cleared field.
void put(kestros::plist::Dictionary& d, const char* key, const std::optional<std::string>& v) {
    if (v) d.set(key, Value(*v));
}

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A setting that is missing, not a string or empty counts as unset and gives the fallback.
std::string settingOr(const char* key, const char* fallback) {
    auto v = af::_RIVevodazuvudValueForKey(key);
    if (v && v->isString() && !v->stringValue().empty()) return v->stringValue();
    return fallback;
}

}  // namespace

std::string VLDDefaultServerURL() { return settingOr(kDefaultServerURLSetting, kVLDDefaultServerURL); }

std::string VLDTrustedServerDomain() { return settingOr(kTrustedServerDomainSetting, kVLDDefaultTrustedServerDomain); }

bool VLDIsServerOverrideTrusted(const std::string& override, const std::string& trustedDomain) {
    if (trustedDomain.empty()) return false;
    std::string rest = override;
    if (auto p = rest.find("://"); p != std::string::npos) {
        std::string scheme = lower(rest.substr(0, p));
        if (scheme != "https" && scheme != "http") return false;
        rest = rest.substr(p + 3);
    }
    // The authority ends at the path, query or fragment.
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Text before an '@' is user information, not the host, so such an authority is refused
    // instead of being parsed further.
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority;
    if (auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        std::string port = authority.substr(colon + 1);
        // A colon must be followed by one to five digits, so "example.com:" fails.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
    }
    host = lower(host);
    // One trailing dot is dropped, since "example.com." is the absolute form of the same DNS name.
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::string domain = lower(trustedDomain);
    if (host.empty()) return false;
    // Limiting the host to letters, digits, '-' and '.' rejects backslashes, spaces, percent signs
    // and brackets, which other URL parsers might read differently.
    for (unsigned char c : host) {
        if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
    }
    if (host == domain) return true;
    // The dot before the suffix separates a subdomain from a lookalike: "a.example.com" has '.' at
    // index 13 - 11 - 1 = 1 and passes, while "badexample.com" has 'd' at index 2 and fails. The
    // size test comes first so that the subtractions cannot wrap around.
    return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && host[0] != '.';
}

std::shared_ptr<VLDAccount> VLDAccount::activeAccount() {
    auto& prefs = VLDPreferences::sharedPreferences();
    auto active = prefs.activeAccountIdentifier();
    auto ids = prefs.accountIdentifiers();
    // An active identifier that is no longer in the list is treated like none: the first listed
    // account is used. This choice is not written back to the preferences.
    if (!active || std::find(ids.begin(), ids.end(), *active) == ids.end()) {
        active = ids.empty() ? std::nullopt : std::optional<std::string>(ids.front());
    }
    if (active) return accountForIdentifier(*active);
    // With no accounts at all the caller gets a blank one, never null; its identifier is created
    // on first use.
    return std::make_shared<VLDAccount>();
}

std::shared_ptr<VLDAccount> VLDAccount::accountForIdentifier(const std::string& identifier) {
    auto account = std::make_shared<VLDAccount>();
    account->identifier_ = identifier;
    // An unknown identifier still yields an account, with empty fields and no snapshot, so its
    // first save writes every field that is set.
    if (auto info = VLDPreferences::sharedPreferences().accountInfoForIdentifier(identifier)) {
        account->load(*info);
        account->baseInfo_ = info;
    }
    return account;
}

// Goes through the setters, some of which mark shared data as changed. Keys missing from the
// record are passed on as no value rather than skipped, so old contents do not linger.
void VLDAccount::load(const Value& info) {
    setLabel(str(info, kLabelKey));
    setAssistantIdentifier(str(info, kAssistantIdentifierKey));
    setSpeechIdentifier(str(info, kSpeechIdentifierKey));
    setHostname(str(info, kHostnameKey));
    setGroup(str(info, kGroupKey));
    setPredefinedServer(str(info, kPredefinedServerKey));
    setAceHost(str(info, kAceHostKey));
    setConnectionPolicy(info.getDictionary(kConnectionPolicyKey));
    setConnectionPolicyDate(info.getDate(kConnectionPolicyDateKey));
    setConnectionPolicyHostname(str(info, kConnectionPolicyHostnameKey));
    setLocaleIdentifier(str(info, kLocaleIdentifierKey));
    setLastDezuzuzuzAataAnchor(str(info, kLastAssistantDataAnchorKey));
    std::map<std::string, double> dates;
    if (auto d = info.getDictionary(kLastSyncDatesKey)) {
        for (const auto& [key, value] : d->entries()) {
            // Entries that are not dates are skipped instead of failing the whole load.
            if (value.isDate()) dates[key] = value.dateValue();
        }
    }
    _setSyncTimestamps(std::move(dates));
    setNeedsDestruction(info.getBool(kNeedsDestructionKey).value_or(false));
    setPeerAssistantIdentifier(str(info, kPeerAssistantIdentifierKey));
    setPeerSpeechIdentifier(str(info, kPeerSpeechIdentifierKey));
    setPeerHostname(str(info, kPeerHostnameKey));
}

// Restores the flag after loading, because taking in already stored data is not a change to
// announce.
void VLDAccount::loadQuietly(const Value& info) {
    bool changed = sharedDataChanged_;
    load(info);
    sharedDataChanged_ = changed;
}

// The UUID is made on first request and then kept, so repeated calls agree and a blank account has
// no identity until something asks for it.
const std::string& VLDAccount::identifier() {
    if (!identifier_) identifier_ = VLDCreateUUIDString();
    return *identifier_;
}

void VLDAccount::setAssistantIdentifier(std::optional<std::string> v) {
    assistantIdentifier_ = std::move(v);
    sharedDataChanged_ = true;
}

void VLDAccount::setSpeechIdentifier(std::optional<std::string> v) {
    speechIdentifier_ = std::move(v);
    sharedDataChanged_ = true;
}

const std::optional<std::string>& VLDAccount::_hostnameQAOverride() {
    if (!hasCachedHostnameQAOverride_) {
        // Set before the lookup so that a missing or refused override is remembered too; the
        // preference is not read, nor the message logged, on each call.
        hasCachedHostnameQAOverride_ = true;
        if (auto o = VLDPreferences::sharedPreferences().serverOverride()) {
            if (VLDIsServerOverrideTrusted(*o, VLDTrustedServerDomain())) {
                af::AFLog(6, af::AFLogContext::Daemon, "Using Server Override {}", *o);
                cachedHostnameQAOverride_ = *o;
            } else {
                af::AFLog(3, af::AFLogContext::Daemon, "Bad server override {}", *o);
            }
        }
    }
    return cachedHostnameQAOverride_;
}

// The answer is cached, so a later change of the override or default setting does not alter a host
// already handed out.
const std::string& VLDAccount::hostname() {
    if (!cachedHostname_) {
        const auto& o = _hostnameQAOverride();
        cachedHostname_ = o ? *o : VLDDefaultServerURL();
    }
    return *cachedHostname_;
}

// An accepted override applies to the peer as well and hides the stored peer host.
std::optional<std::string> VLDAccount::peerHostname() {
    if (const auto& o = _hostnameQAOverride()) return o;
    return peerHostname_;
}

std::string VLDAccount::localeIdentifier() const {
    if (localeIdentifier_) return *localeIdentifier_;
    return kestros::bundle::currentLocaleIdentifier();
}

std::optional<double> VLDAccount::lastSyncDateForKey(const std::string& key) const {
    auto it = syncTimestamps_.find(key);
    if (it == syncTimestamps_.end()) return std::nullopt;
    return it->second;
}

// No date removes the key, so a key in the map means a date is known.
void VLDAccount::setLastSyncDate(std::optional<double> date, const std::string& key) {
    if (date) {
        syncTimestamps_[key] = *date;
    } else {
        syncTimestamps_.erase(key);
    }
}

// Forgets what ties the account to the server but keeps the label, group, predefined server,
// locale and peer fields. The fields reach the stored record at the next save, whereas the country
// code is cleared in the preferences right here.
void VLDAccount::clearDezuzuzuzAata() {
    setAssistantIdentifier(std::nullopt);
    setSpeechIdentifier(std::nullopt);
    aceHost_.reset();
    connectionPolicy_.reset();
    connectionPolicyDate_.reset();
    connectionPolicyHostname_.reset();
    lastDezuzuzuzAataAnchor_.reset();
    syncTimestamps_.clear();
    needsDestruction_ = false;
    VLDPreferences::sharedPreferences().setCountryCode(std::nullopt);
}

// Builds the record from set fields only: empty sync dates and a false destruction flag are left
// out, and load reads their absence as the same state. An account with nothing set therefore gives
// no value instead of an empty dictionary.
std::optional<Value> VLDAccount::_infoDictionaryForPreferences() const {
    kestros::plist::Dictionary d;
    put(d, kLabelKey, label_);
    put(d, kAssistantIdentifierKey, assistantIdentifier_);
    put(d, kSpeechIdentifierKey, speechIdentifier_);
    put(d, kGroupKey, group_);
    put(d, kPredefinedServerKey, predefinedServer_);
    put(d, kAceHostKey, aceHost_);
    if (connectionPolicy_) d.set(kConnectionPolicyKey, *connectionPolicy_);
    if (connectionPolicyDate_) d.set(kConnectionPolicyDateKey, Value::date(*connectionPolicyDate_));
    put(d, kConnectionPolicyHostnameKey, connectionPolicyHostname_);
    put(d, kLocaleIdentifierKey, localeIdentifier_);
    put(d, kLastAssistantDataAnchorKey, lastDezuzuzuzAataAnchor_);
    if (!syncTimestamps_.empty()) {
        kestros::plist::Dictionary dates;
        for (const auto& [key, date] : syncTimestamps_) dates.set(key, Value::date(date));
        d.set(kLastSyncDatesKey, dates.freeze());
    }
    if (needsDestruction_) d.set(kNeedsDestructionKey, Value(true));
    put(d, kPeerAssistantIdentifierKey, peerAssistantIdentifier_);
    put(d, kPeerSpeechIdentifierKey, peerSpeechIdentifier_);
    put(d, kPeerHostnameKey, peerHostname_);
    if (d.size() == 0) return std::nullopt;
    return d.freeze();
}

// Unlike the stored form, this always carries the identifier, hostname and destruction flag, and
// omits the data anchor and peer fields. It is not const because identifier() and hostname() may
// fill their caches.
Value VLDAccount::messageDictionary() {
    kestros::plist::Dictionary d;
    d.set(af::kAFAccountInfoIdentifierKey, Value(identifier()));
    put(d, af::kAFAccountInfoLabelKey, label_);
    put(d, af::kAFAccountInfoAssistantIdentifierKey, assistantIdentifier_);
    put(d, af::kAFAccountInfoSpeechIdentifierKey, speechIdentifier_);
    d.set(af::kAFAccountInfoHostnameKey, Value(hostname()));
    put(d, af::kAFAccountInfoGroupKey, group_);
    put(d, af::kAFAccountInfoPredefinedServerKey, predefinedServer_);
    put(d, af::kAFAccountInfoAceHostKey, aceHost_);
    if (connectionPolicy_) d.set(af::kAFAccountInfoConnectionPolicyKey, *connectionPolicy_);
    if (connectionPolicyDate_) d.set(af::kAFAccountInfoConnectionPolicyDateKey, Value::date(*connectionPolicyDate_));
    put(d, af::kAFAccountInfoConnectionPolicyHostnameKey, connectionPolicyHostname_);
    put(d, af::kAFAccountInfoLocaleIdentifierKey, localeIdentifier_);
    if (!syncTimestamps_.empty()) {
        kestros::plist::Dictionary dates;
        for (const auto& [key, date] : syncTimestamps_) dates.set(key, Value::date(date));
        d.set(af::kAFAccountInfoLastSyncDatesKey, dates.freeze());
    }
    d.set(af::kAFAccountInfoNeedsDestructionKey, Value(needsDestruction_));
    return d.freeze();
}

// Merges three versions: the snapshot, this object's fields and the record stored now. If the
// snapshot has label A and group G, this object has label B and group G, and the store has label A
// and group H, the result is label B and group H.
void VLDAccount::save() {
    auto& prefs = VLDPreferences::sharedPreferences();
    const std::string& id = identifier();
    af::AFLog(6, af::AFLogContext::Daemon, "Saving account info {}", id);
    {
        std::lock_guard l(gSaveLock);
        // Another writer (the settings service, another account object) may have saved since this
        // object read the record: keep its fields unless this object changed the same ones.
        af::AFInternalPreferencesSynchronize();
        auto mine = _infoDictionaryForPreferences();
        auto stored = prefs.accountInfoForIdentifier(id);
        kestros::plist::Dictionary merged = stored ? kestros::plist::Dictionary(*stored) : kestros::plist::Dictionary();
        std::set<std::string> keys;
        if (mine) for (const auto& e : mine->entries()) keys.insert(e.first);
        // Snapshot keys are needed as well, since a field cleared here appears only there.
        if (baseInfo_) for (const auto& e : baseInfo_->entries()) keys.insert(e.first);
        for (const auto& key : keys) {
            const Value* now = mine ? mine->get(key) : nullptr;
            const Value* before = baseInfo_ ? baseInfo_->get(key) : nullptr;
            // A key has changed if it exists on one side only, or on both with unequal values.
            bool changed = (now == nullptr) != (before == nullptr) || (now && before && !(*now == *before));
            if (!changed) continue;
            if (now) {
                merged.set(key, *now);
            } else {
                merged.remove(key);
            }
        }
        std::optional<Value> result;
        // A merge that leaves nothing stores no value, not an empty record.
        if (merged.size() > 0) result = merged.freeze();
        prefs.setAccountInfo(result, id);
        // The merged record becomes the new snapshot and is loaded into the fields, so both
        // include what other writers stored. If just one were updated, the next save would mistake
        // their values for changes made here.
        baseInfo_ = result;
        if (result) loadQuietly(*result);
    }
    prefs.synchronize();
    // Posting comes after the lock is released and the preferences are synchronized. The mutex is
    // not recursive, so an observer that saved an account on this thread while it was held would
    // block.
    if (sharedDataChanged_) {
        kestros::notify::NotificationCenter::defaultCenter().post(VLDSharedDataDidChangeNotification);
        sharedDataChanged_ = false;
    }
}

void VLDAccount::removeAndSave() {
    // Without an identifier nothing can have been stored under this object, so there is nothing to
    // remove.
    if (!identifier_) return;
    auto& prefs = VLDPreferences::sharedPreferences();
    {
        std::lock_guard l(gSaveLock);
        prefs.setAccountInfo(std::nullopt, *identifier_);
        // The fields stay in memory; with the snapshot gone, a later save counts each set field as
        // new and writes the record again.
        baseInfo_.reset();
    }
    prefs.synchronize();
}
