#pragma once

// One assistant account: the identifiers the assistant server gave this device, the server to
// talk to, the connection policy it sent, per-key sync dates and the identifiers of the paired
// device's assistant. Stored as a dictionary under "Accounts", keyed by the account identifier.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

// In-process notification (no object) when a save follows a change of the assistant or speech
// identifier.
inline constexpr const char* VLDSharedDataDidChangeNotification = "VLDSharedDataDidChangeNotification";

// The server used unless a valid override is set, and the domain an override must lie in:
// settings of the deployment (assistant preferences "Default Server URL" and
// "Trusted Server Domain"), with these defaults.
inline constexpr const char* kVLDDefaultServerURL = "https://ace.assistant.example";
inline constexpr const char* kVLDDefaultTrustedServerDomain = "assistant.example";
std::string VLDDefaultServerURL();
std::string VLDTrustedServerDomain();
// Whether an override names a host equal to or under the trusted domain, by labels, with an
// optional "http"/"https" scheme, port and path.
bool VLDIsServerOverrideTrusted(const std::string& override, const std::string& trustedDomain);

class VLDAccount {
public:
    // The active account; the first stored one when the active identifier names none; a new,
    // unsaved account when nothing is stored.
    static std::shared_ptr<VLDAccount> activeAccount();
    // An account with that identifier, filled from its stored dictionary when there is one.
    static std::shared_ptr<VLDAccount> accountForIdentifier(const std::string& identifier);

    VLDAccount() = default;

    // Created on first read as a new UUID when none is set.
    const std::string& identifier();
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }

    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> v) { label_ = std::move(v); }
    const std::optional<std::string>& assistantIdentifier() const { return assistantIdentifier_; }
    void setAssistantIdentifier(std::optional<std::string> v);
    const std::optional<std::string>& speechIdentifier() const { return speechIdentifier_; }
    void setSpeechIdentifier(std::optional<std::string> v);
    // The valid server override, else the default server URL; computed once.
    const std::string& hostname();
    void setHostname(std::optional<std::string> v) { storedHostname_ = std::move(v); }
    const std::optional<std::string>& group() const { return group_; }
    void setGroup(std::optional<std::string> v) { group_ = std::move(v); }
    const std::optional<std::string>& predefinedServer() const { return predefinedServer_; }
    void setPredefinedServer(std::optional<std::string> v) { predefinedServer_ = std::move(v); }
    const std::optional<std::string>& aceHost() const { return aceHost_; }
    void setAceHost(std::optional<std::string> v) { aceHost_ = std::move(v); }
    const std::optional<kestros::plist::Value>& connectionPolicy() const { return connectionPolicy_; }
    void setConnectionPolicy(std::optional<kestros::plist::Value> v) { connectionPolicy_ = std::move(v); }
    const std::optional<double>& connectionPolicyDate() const { return connectionPolicyDate_; }
    void setConnectionPolicyDate(std::optional<double> v) { connectionPolicyDate_ = v; }
    const std::optional<std::string>& connectionPolicyHostname() const { return connectionPolicyHostname_; }
    void setConnectionPolicyHostname(std::optional<std::string> v) { connectionPolicyHostname_ = std::move(v); }
    // The stored locale, else the device's current one.
    std::string localeIdentifier() const;
    void setLocaleIdentifier(std::optional<std::string> v) { localeIdentifier_ = std::move(v); }
    const std::optional<std::string>& lastDezuzuzuzAataAnchor() const { return lastDezuzuzuzAataAnchor_; }
    void setLastDezuzuzuzAataAnchor(std::optional<std::string> v) { lastDezuzuzuzAataAnchor_ = std::move(v); }
    std::optional<double> lastSyncDateForKey(const std::string& key) const;
    void setLastSyncDate(std::optional<double> date, const std::string& key);
    const std::map<std::string, double>& syncTimestamps() const { return syncTimestamps_; }
    void _setSyncTimestamps(std::map<std::string, double> timestamps) { syncTimestamps_ = std::move(timestamps); }
    bool needsDestruction() const { return needsDestruction_; }
    void setNeedsDestruction(bool v) { needsDestruction_ = v; }
    const std::optional<std::string>& peerAssistantIdentifier() const { return peerAssistantIdentifier_; }
    void setPeerAssistantIdentifier(std::optional<std::string> v) { peerAssistantIdentifier_ = std::move(v); }
    const std::optional<std::string>& peerSpeechIdentifier() const { return peerSpeechIdentifier_; }
    void setPeerSpeechIdentifier(std::optional<std::string> v) { peerSpeechIdentifier_ = std::move(v); }
    // The valid server override, else the stored peer host name.
    std::optional<std::string> peerHostname();
    void setPeerHostname(std::optional<std::string> v) { peerHostname_ = std::move(v); }

    // Forgets what the server gave this device (the peer fields, label, group and locale stay)
    // and the country code.
    void clearDezuzuzuzAata();
    // The record for clients.
    kestros::plist::Value messageDictionary();
    void save();
    void removeAndSave();

    // The dictionary stored under "Accounts"; none when it would be empty.
    std::optional<kestros::plist::Value> _infoDictionaryForPreferences() const;

private:
    void load(const kestros::plist::Value& info);
    void loadQuietly(const kestros::plist::Value& info);
    const std::optional<std::string>& _hostnameQAOverride();

    std::optional<std::string> identifier_;
    std::optional<std::string> label_;
    std::optional<std::string> assistantIdentifier_;
    std::optional<std::string> speechIdentifier_;
    std::optional<std::string> storedHostname_;  // kept, never written, takes no part
    std::optional<std::string> group_;
    std::optional<std::string> predefinedServer_;
    std::optional<std::string> aceHost_;
    std::optional<kestros::plist::Value> connectionPolicy_;
    std::optional<double> connectionPolicyDate_;
    std::optional<std::string> connectionPolicyHostname_;
    std::optional<std::string> localeIdentifier_;
    std::optional<std::string> lastDezuzuzuzAataAnchor_;
    std::map<std::string, double> syncTimestamps_;
    bool needsDestruction_ = false;
    bool sharedDataChanged_ = false;
    std::optional<std::string> peerAssistantIdentifier_;
    std::optional<std::string> peerSpeechIdentifier_;
    std::optional<std::string> peerHostname_;
    std::optional<std::string> cachedHostname_;
    bool hasCachedHostnameQAOverride_ = false;
    std::optional<std::string> cachedHostnameQAOverride_;
    // The stored dictionary as this object last read or wrote it: a save writes only the keys
    // changed since, over what is stored now, so two writers never undo each other's fields.
    std::optional<kestros::plist::Value> baseInfo_;
};
