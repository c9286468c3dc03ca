#pragma once

// The daemon's view of the assistant's preference domain: its own keys, the values the
// assistant-services layer keeps (passed through), an in-memory table of server redirects and
// the change notifications other parts of the daemon observe.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFVoiceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// In-process notifications (no object).
inline constexpr const char* VLDPreferencesLanguageCodeDidChangeNotification =
    "VLDPreferencesLanguageCodeDidChangeNotification";
inline constexpr const char* VLDPreferencesOutputVoiceDidChangeNotification =
    "VLDPreferencesOutputVoiceDidChangeNotification";
inline constexpr const char* VLDPreferencesEnabledBitsDidChangeNotification =
    "VLDPreferencesEnabledBitsDidChangeNotification";

class VLDPreferences {
public:
    static VLDPreferences& sharedPreferences();

    // "Accounts": account identifier to the account's stored dictionary.
    std::optional<kestros::plist::Value> accountInfoForIdentifier(const std::string& identifier) const;
    // No identifier: nothing happens. No information removes the account. Written back whole.
    void setAccountInfo(std::optional<kestros::plist::Value> info, const std::optional<std::string>& identifier);
    std::vector<std::string> accountIdentifiers() const;

    std::optional<std::string> activeAccountIdentifier() const;
    void setActiveAccountIdentifier(const std::optional<std::string>& identifier);

    bool statisticsRecordingEnabled() const;
    // "Idle Timeout", seconds; 20 when absent.
    double serverTimeoutInterval() const;
    bool pipenelFallbackDisabled() const;
    std::optional<std::string> serverOverride() const;
    std::optional<std::string> productTypePrefix() const;
    std::optional<std::string> lastKnownProxyStreamId() const;
    void setLastKnownProxyStreamId(const std::optional<std::string>& identifier);
    // Absolute times (seconds since 2001).
    std::optional<double> lastSyncVerificationDate() const;
    void setLastSyncVerificationDate(std::optional<double> date);

    // Kept by the assistant-services layer.
    std::optional<std::string> languageCode() const;
    // Marks the system-wide language notification due for the next synchronize and posts the
    // in-process one at once.
    void setLanguageCode(const std::optional<std::string>& code);
    std::optional<kestros::af::AFVoiceInfo> outputVoice() const;
    void setOutputVoice(const std::optional<kestros::af::AFVoiceInfo>& voice);
    std::optional<std::string> countryCode() const;
    void setCountryCode(const std::optional<std::string>& code);
    std::optional<std::string> bootstrapSpeechIdentifier() const;
    void setBootstrapSpeechIdentifier(const std::optional<std::string>& identifier);
    bool lastVoiceUsedWasBuiltIn() const;
    void setLastVoiceUsedWasBuiltIn(bool builtIn);

    // Flushes the preferences and posts the system-wide change notifications that are due.
    void synchronize();

    // Server redirects, memory only. Touched by the session on its own queue alone.
    std::optional<std::string> redirectForServerURLString(const std::optional<std::string>& server) const;
    void setRedirect(const std::optional<std::string>& redirect, const std::optional<std::string>& server);

private:
    VLDPreferences();

    kestros::dispatch::QueuePtr queue_;
    bool needToPostLanguageNotification_ = false;        // on queue_
    bool needToPostOutputLanguageNotification_ = false;  // on queue_
    std::map<std::string, std::string> redirects_;
};
