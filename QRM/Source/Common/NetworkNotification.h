#pragma once
// A carrier's notification text, "NAME?key=value;key=value", parsed into its name, its kind and
// the parameters recognised for that kind. Texts of no known kind that are absolute URLs are kept
// as URLs.
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

class NetworkNotification {
public:
    enum Kind { kNone = 0, kVoicemail = 1, kDataPlan = 2, kRegistration = 3 };

    explicit NetworkNotification(std::string text);

    Kind kind() const { return kind_; }
    // The "notification" entry; nothing for a URL or an invalid text.
    std::optional<std::string> name() const;
    // "notification" and the recognised parameters; null when the text was not a notification.
    kestros::plist::Value parsedNotification() const;
    const std::optional<std::string>& url() const { return url_; }

    // The received text, or the text rebuilt from the parameters after a tracked change.
    std::string notificationString();
    // Stores a value for a recognised or unrecognised key (kinds 1 and 3 as text; kind 2
    // converted by key: booleans "yes"/"no", dates "MM:dd:yyyy:HH:mm:ss" in GMT, integers).
    // False when there is nothing to store into or the conversion fails.
    bool setValueForKey(const std::string& value, const std::string& key, bool trackChanges);
    bool NotificationKeyIsValidForType(const std::string& key) const;
    // The parameters for a log line, with the voicemail password hidden.
    std::string describeForLog() const;

private:
    void parse();

    bool modified_ = false;
    std::string text_;
    std::optional<std::string> url_;
    Kind kind_ = kNone;
    std::optional<kestros::plist::Dictionary> dictionary_;
};
