#pragma once

// What the call services daemon needs of the messaging framework's accounts beyond chats: an
// account's display name and aliases (with the validation of each alias), the daemon connection
// and its notifications, the phone-number test, the cloud account behind an identity-services
// service, and the availability centre of internet calls. There is no messaging server on this
// device: a test or the simulator scripts these values; changes are announced as in-process
// notifications on the main queue. Main queue only, except the availability centre (any thread).

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/dwx/DWXMessaging.h"

// The symbol names the framework exports for its notifications; the daemon looks them up by name
// (DWXIMCopyNotificationName) as a weakly linked client would.
inline constexpr const char* DWXIMDaemonDidConnectNotificationSymbol = "DWXIMDaemonDidConnectNotification";
inline constexpr const char* DWXIMAccountDisplayNameChangedNotificationSymbol = "DWXIMAccountDisplayNameChangedNotification";
// The names posted (the account is the notification's user-info "accountID").
inline constexpr const char* DWXIMDaemonDidConnectNotification = "__kDWXIMDaemonDidConnectNotification";
inline constexpr const char* DWXIMAccountDisplayNameChangedNotification = "__kDWXIMAccountDisplayNameChangedNotification";

// The notification name a symbol holds (the daemon connection, account and chat notifications);
// none when the framework does not export it (a test can take one away).
std::optional<std::string> DWXIMCopyNotificationName(std::string_view symbol);
void DWXIMSetNotificationSymbolMissing(const std::string& symbol, bool missing);

// Asks the framework's daemon controller to connect; the did-connect notification follows on the
// main queue (at every call: the framework reconnects after its daemon restarts).
void DWXIMDaemonControllerConnectToDaemon();
int DWXIMDaemonControllerConnectCount();

// The framework's phone-number test: an optional "+", then digits with the usual separators
// (space, "-", ".", "(", ")"), at least three digits, nothing else.
bool DWXIMStringIsPhoneNumber(std::string_view s);
// A phone number as it is shown: numbers of the North American plan (ISO country code "us" or
// "ca", or a "+1" number) are grouped "(555) 010-0123", "+1 (555) 010-0123" or "010-0123"; any
// other text comes back as it was.
std::string DWXFormattedPhoneNumber(const std::string& number, const std::string& isoCountryCode);

// Validation of one alias of an account (what the account reports for it).
struct DWXIMAliasValidation {
    long status = 0;
    long errorReason = 0;
};

// An account's identity, kept by the account's unique ID.
std::string DWXIMAccountDisplayName(const DWXIMAccount& account);
// Sets the display name and announces the change (only a real change).
void DWXIMAccountSetDisplayName(const DWXIMAccount& account, const std::string& name);
std::set<std::string> DWXIMAccountAliases(const DWXIMAccount& account);
std::set<std::string> DWXIMAccountVettedAliases(const DWXIMAccount& account);
bool DWXIMAccountHasAlias(const DWXIMAccount& account, const std::string& alias);
// Adds an alias (vetted at once); false for one the account refuses.
bool DWXIMAccountAddAlias(const DWXIMAccount& account, const std::string& alias);
DWXIMAliasValidation DWXIMAccountValidationForAlias(const DWXIMAccount& account, const std::string& alias);
// Scripting: aliases the account already has, and an alias it refuses with its validation.
void DWXIMAccountSetAliases(const DWXIMAccount& account, std::set<std::string> aliases);
void DWXIMAccountRefuseAlias(const DWXIMAccount& account, const std::string& alias, DWXIMAliasValidation validation);

// The cloud account that an identity-services service runs under.
struct DWXCloudAccount {
    std::string name;
    bool isActive = false;
    std::optional<std::string> profileID;
    std::string description() const;
};
std::optional<DWXCloudAccount> DWXLKSServiceCloudAccount(const std::string& serviceName);
void DWXLKSServiceSetCloudAccount(const std::string& serviceName, std::optional<DWXCloudAccount> account);

// The identities ("tel:...", "mailto:...") linked to a device of the account, by the device's
// unique ID; none unless scripted. Any thread.
std::vector<std::string> DWXLKSDeviceLinkedUserURIs(const std::string& deviceUniqueID);
void DWXLKSDeviceSetLinkedUserURIs(const std::string& deviceUniqueID, std::vector<std::string> uris);

// Availability of internet calls per service (0 video, 2 audio), read by registered listeners.
inline constexpr const char* VSRCServiceAvailabilityDidChangeNotification = "VSRCServiceAvailabilityDidChangeNotification";

class VSRCServiceAvailabilityCenter {
public:
    static VSRCServiceAvailabilityCenter& sharedInstance();
    void addListenerID(const std::string& listener, int service);
    void removeListenerID(const std::string& listener, int service);
    // The service's availability (1 available) for a registered listener; 0 for any other.
    long availabilityForListenerID(const std::string& listener, int service) const;
    bool hasListenerID(const std::string& listener, int service) const;
    // Scripting: a new value, announced on the main queue when it changes.
    void setAvailability(int service, long value);
    void resetForTests();

private:
    VSRCServiceAvailabilityCenter() = default;
    mutable std::mutex mutex_;
    std::map<int, long> availability_;
    std::set<std::pair<std::string, int>> listeners_;
};
