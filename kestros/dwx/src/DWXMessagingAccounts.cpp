/*
 * Keeps messaging account identities, cloud accounts, linked device URIs and service availability
 * in process memory, and answers lookups from there. The account, symbol and cloud functions share
 * one Registry, reached through registry(), while the linked URIs and the availability center each
 * have their own mutex because other queues may ask them. Connecting, renaming an account and
 * changing an availability also go through postOnMain, so observers hear of them on the main queue
 * after the state is already updated. All three stores register a singleton reset that empties
 * them in place.
 */
#include "kestros/dwx/DWXMessagingAccounts.h"

#include <cctype>

#include <fmt/format.h>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace {
// The two alias collections are independent. Adding one alias consults refused, but replacing the
// whole set does not, and refusing an alias leaves it in aliases if it was there.
struct Identity {
    std::string displayName;
    std::set<std::string> aliases;
    std::map<std::string, DWXIMAliasValidation> refused;
};
struct Registry {
    std::map<std::string, Identity> identities;  // by account unique ID
    std::set<std::string> missingSymbols;
    std::map<std::string, DWXCloudAccount> cloudAccounts;  // by service name
    int connects = 0;
};
Registry& registry() {
    static Registry r;
    // A static initializer makes the registration happen once, on the first use of the registry.
    // The reset assigns a fresh Registry to the same object, so the address stays valid but
    // references to entries inside it do not.
    static const bool registered = [] {
        kestros::registerSingletonReset([] { registry() = Registry{}; });
        return true;
    }();
    (void)registered;
    return r;
}
// Lookup creates the entry, so even a getter leaves an empty Identity behind for an account it has
// not seen, and callers need no null case.
Identity& identity(const DWXIMAccount& a) { return registry().identities[a.uniqueID()]; }

// The name and payload are moved into the closure because it runs after the caller has returned.
// Observers therefore never run inside the function that made the change.
void postOnMain(std::string name, kestros::plist::Value userInfo = {}) {
    kestros::dispatch::Queue::main()->async([name = std::move(name), userInfo = std::move(userInfo)] {
        kestros::notify::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
    });
}
}  // namespace

std::optional<std::string> DWXIMCopyNotificationName(std::string_view symbol) {
    // Checked before the known names, so a symbol marked missing yields nothing even when it is
    // listed below.
    if (registry().missingSymbols.count(std::string(symbol))) return std::nullopt;
    if (symbol == DWXIMDaemonDidConnectNotificationSymbol) return std::string(DWXIMDaemonDidConnectNotification);
    if (symbol == DWXIMAccountDisplayNameChangedNotificationSymbol)
        return std::string(DWXIMAccountDisplayNameChangedNotification);
    // The chat notifications are exported under their own names.
    for (const char* chat :
         {DWXAVChatStateChangedNotification, DWXAVChatParticipantDidReceiveFirstFrameNotification,
          DWXAVChatParticipantInvitationSentNotification, DWXAVChatConferenceMetadataUpdatedNotification,
          DWXAVChatIsMuteChangedNotification, DWXAVChatSendingAudioChangedNotification,
          DWXAVChatHasAudioInterruptionChangedNotification, DWXAVChatParticipantInFrequencyChangedNotification,
          DWXAVChatParticipantOutFrequencyChangedNotification})
        if (symbol == chat) return std::string(chat);
    return std::nullopt;
}

void DWXIMSetNotificationSymbolMissing(const std::string& symbol, bool missing) {
    if (missing) registry().missingSymbols.insert(symbol);
    else registry().missingSymbols.erase(symbol);
}

// Each call counts and posts again; there is no check for an earlier connection.
void DWXIMDaemonControllerConnectToDaemon() {
    ++registry().connects;
    postOnMain(DWXIMDaemonDidConnectNotification);
}

int DWXIMDaemonControllerConnectCount() { return registry().connects; }

// Accepts a plus sign only as the first character, then digits mixed with spaces, hyphens, dots
// and parentheses. At least three digits are needed, so "911" passes while "+12" and the empty
// string do not.
bool DWXIMStringIsPhoneNumber(std::string_view s) {
    size_t i = 0, digits = 0;
    if (!s.empty() && s[0] == '+') i = 1;
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isdigit(c)) ++digits;
        else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') return false;
    }
    return digits >= 3;
}

// Groups digits the North American way and hands back the input untouched whenever it doesn't fit.
// With a leading plus the number itself must show country code 1 and the ISO code is ignored;
// without it the ISO code decides, in either letter case.
std::string DWXFormattedPhoneNumber(const std::string& number, const std::string& isoCountryCode) {
    if (!DWXIMStringIsPhoneNumber(number)) return number;
    bool plus = number[0] == '+';
    std::string digits;
    for (char c : number)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    std::string iso;
    for (char c : isoCountryCode) iso += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool northAmerican = plus ? digits.size() == 11 && digits[0] == '1' : iso == "us" || iso == "ca";
    if (!northAmerican) return number;
    // "+12125550100" becomes "+1 (212) 555-0100"; without the plus, the same digits keep the bare
    // leading 1.
    if (digits.size() == 11 && digits[0] == '1')
        return fmt::format("{}1 ({}) {}-{}", plus ? "+" : "", digits.substr(1, 3), digits.substr(4, 3), digits.substr(7));
    // Ten and seven digits get here only without a plus, since a plus requires eleven:
    // "2125550100" gives "(212) 555-0100" and "5550100" gives "555-0100".
    if (digits.size() == 10) return fmt::format("({}) {}-{}", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6));
    if (digits.size() == 7) return fmt::format("{}-{}", digits.substr(0, 3), digits.substr(3));
    return number;
}

std::string DWXIMAccountDisplayName(const DWXIMAccount& a) { return identity(a).displayName; }

void DWXIMAccountSetDisplayName(const DWXIMAccount& a, const std::string& name) {
    auto& id = identity(a);
    // Setting the same name again posts nothing, and neither does giving an empty name to an
    // account that has none yet.
    if (id.displayName == name) return;
    id.displayName = name;
    postOnMain(DWXIMAccountDisplayNameChangedNotification, kestros::plist::Dictionary().set("accountID", a.uniqueID()).freeze());
}

std::set<std::string> DWXIMAccountAliases(const DWXIMAccount& a) { return identity(a).aliases; }
std::set<std::string> DWXIMAccountVettedAliases(const DWXIMAccount& a) { return identity(a).aliases; }

bool DWXIMAccountHasAlias(const DWXIMAccount& a, const std::string& alias) { return identity(a).aliases.count(alias) > 0; }

// False means the alias is empty or refused. An alias that is already present still returns true,
// and the set keeps one copy.
bool DWXIMAccountAddAlias(const DWXIMAccount& a, const std::string& alias) {
    auto& id = identity(a);
    if (alias.empty() || id.refused.count(alias)) return false;
    id.aliases.insert(alias);
    return true;
}

// A recorded refusal wins over membership in the alias set; an alias in neither collection gets
// the default validation.
DWXIMAliasValidation DWXIMAccountValidationForAlias(const DWXIMAccount& a, const std::string& alias) {
    auto& id = identity(a);
    auto it = id.refused.find(alias);
    if (it != id.refused.end()) return it->second;
    return id.aliases.count(alias) ? DWXIMAliasValidation{3, 0} : DWXIMAliasValidation{};
}

void DWXIMAccountSetAliases(const DWXIMAccount& a, std::set<std::string> aliases) { identity(a).aliases = std::move(aliases); }

void DWXIMAccountRefuseAlias(const DWXIMAccount& a, const std::string& alias, DWXIMAliasValidation validation) {
    identity(a).refused[alias] = validation;
}

std::string DWXCloudAccount::description() const {
    return fmt::format("<DWXCloudAccount name={} isActive={} profileID={}>", name, isActive ? 1 : 0,
                       profileID.value_or("(null)"));
}

std::optional<DWXCloudAccount> DWXLKSServiceCloudAccount(const std::string& serviceName) {
    auto it = registry().cloudAccounts.find(serviceName);
    if (it == registry().cloudAccounts.end()) return std::nullopt;
    return it->second;
}

// Passing no account removes the entry, so the next lookup for that service returns nullopt.
void DWXLKSServiceSetCloudAccount(const std::string& serviceName, std::optional<DWXCloudAccount> account) {
    if (account) registry().cloudAccounts[serviceName] = std::move(*account);
    else registry().cloudAccounts.erase(serviceName);
}

namespace {
struct LinkedURIs {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> byDevice;
};
LinkedURIs& linkedURIs() {
    // Leaked: the device manager's queue may ask while statics are destroyed at exit.
    static auto* l = [] {
        auto* created = new LinkedURIs;
        // Clears the map under the lock and keeps the object, so a reference held by another queue
        // stays usable across a reset.
        kestros::registerSingletonReset([created] {
            std::lock_guard g(created->mutex);
            created->byDevice.clear();
        });
        return created;
    }();
    return *l;
}
}  // namespace

// Returns a copy, because a reference into the map could be changed by another thread once the
// lock is released.
std::vector<std::string> DWXLKSDeviceLinkedUserURIs(const std::string& deviceUniqueID) {
    auto& l = linkedURIs();
    std::lock_guard g(l.mutex);
    auto it = l.byDevice.find(deviceUniqueID);
    return it == l.byDevice.end() ? std::vector<std::string>{} : it->second;
}

void DWXLKSDeviceSetLinkedUserURIs(const std::string& deviceUniqueID, std::vector<std::string> uris) {
    auto& l = linkedURIs();
    std::lock_guard g(l.mutex);
    // An empty list is stored as no entry; the lookup gives an empty vector in both cases.
    if (uris.empty()) l.byDevice.erase(deviceUniqueID);
    else l.byDevice[deviceUniqueID] = std::move(uris);
}

VSRCServiceAvailabilityCenter& VSRCServiceAvailabilityCenter::sharedInstance() {
    // Leaked: queue threads may still ask while statics are destroyed at exit.
    static auto* center = [] {
        auto* c = new VSRCServiceAvailabilityCenter();
        kestros::registerSingletonReset([c] { c->resetForTests(); });
        return c;
    }();
    return *center;
}

// Listeners are a set of name and service pairs. Adding the same pair twice has no further effect,
// and a single removal undoes both.
void VSRCServiceAvailabilityCenter::addListenerID(const std::string& listener, int service) {
    std::lock_guard l(mutex_);
    listeners_.insert({listener, service});
}

void VSRCServiceAvailabilityCenter::removeListenerID(const std::string& listener, int service) {
    std::lock_guard l(mutex_);
    listeners_.erase({listener, service});
}

bool VSRCServiceAvailabilityCenter::hasListenerID(const std::string& listener, int service) const {
    std::lock_guard l(mutex_);
    return listeners_.count({listener, service}) > 0;
}

// Answers 0 both for a pair that was not registered and for a service with no stored value, so a
// listener must be added before it can see a real availability.
long VSRCServiceAvailabilityCenter::availabilityForListenerID(const std::string& listener, int service) const {
    std::lock_guard l(mutex_);
    if (!listeners_.count({listener, service})) return 0;
    auto it = availability_.find(service);
    return it == availability_.end() ? 0 : it->second;
}

void VSRCServiceAvailabilityCenter::setAvailability(int service, long value) {
    {
        std::lock_guard l(mutex_);
        // A service seen for the first time starts at 0 here, so setting it to 0 counts as no
        // change and posts nothing.
        auto& v = availability_[service];
        if (v == value) return;
        v = value;
    }
    // Posted once the inner scope has released the mutex, with the values passed in rather than
    // read back from the map.
    postOnMain(VSRCServiceAvailabilityDidChangeNotification,
               kestros::plist::Dictionary().set("service", int64_t(service)).set("availability", int64_t(value)).freeze());
}

void VSRCServiceAvailabilityCenter::resetForTests() {
    std::lock_guard l(mutex_);
    availability_.clear();
    listeners_.clear();
}
