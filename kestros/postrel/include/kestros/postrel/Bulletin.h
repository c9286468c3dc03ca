#pragma once

// The bulletin board's bulletin record as the shell receives it. Only what the shell reads is
// kept; the board fills the rest of its record on its side.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestros/postrel/SectionIcon.h"

namespace kestros::postrel {

// How an action of a bulletin looks: its title, image bytes and style (1 destructive).
struct PSTActionAppearance {
    std::string title;
    std::vector<uint8_t> image;
    int64_t style = 0;
};
// An action the poster offers: activation mode 1 runs it on the device without opening the app;
// behaviour 1 asks the user for text first.
struct PSTAction {
    std::string identifier;
    int64_t activationMode = 0;
    int64_t behavior = 0;
    PSTActionAppearance appearance;
    // The app an action opens (none: the bulletin's own) and the address it opens it with.
    std::optional<std::string> launchBundleID;
    std::optional<std::string> launchURL;
};
// The answer to an action, sent back to the board.
struct PSTResponse {
    std::string bulletinID;
    std::string actionID;
    std::optional<std::string> context;
    // The kind of action answered (kPSTBulletinActionType*; 0 one of the poster's own) and whether
    // the app was opened for it.
    int64_t actionType = 0;
    bool activated = false;
    // The answered bulletin's section and record: the board hands the response to the data
    // provider of that section, which knows its bulletins by record.
    std::string sectionID = {};
    std::optional<std::string> recordID = {};
    bool operator==(const PSTResponse&) const = default;
};

// The kinds of action the wearer takes on a bulletin alert.
inline constexpr int64_t kPSTBulletinActionTypeDefault = 1;
inline constexpr int64_t kPSTBulletinActionTypeAcknowledge = 3;
inline constexpr int64_t kPSTBulletinActionTypeSnooze = 6;
inline constexpr int64_t kPSTBulletinActionTypeDismiss = 8;

// How a bulletin sounds: 0 a system sound (with its behaviour word), 1 a ringtone, 2 an alert of
// the tone library. The vibration pattern is on/off durations in seconds.
struct PSTSound {
    int64_t soundType = 0;
    uint32_t systemSoundID = 0;
    uint32_t soundBehavior = 0;
    std::optional<std::vector<double>> vibrationPattern;
    std::string ringtoneName;
    int32_t alertType = 0;
    std::optional<std::string> accountIdentifier;
    std::optional<std::string> toneIdentifier;
    std::optional<std::string> vibrationIdentifier;
};

struct PSTBulletin {
    // Unique per version: a modified bulletin has a new identifier.
    std::string bulletinID;
    // Section (application) the bulletin was posted in: local, or mirrored from the phone.
    std::string sectionID;
    // The section's identifier shared by the phone and the watch.
    std::optional<std::string> sectionMatchID;
    // The poster's identifier, shared by a bulletin and its mirrored twin.
    std::optional<std::string> publisherMatchID;
    int64_t sectionSubtype = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> date;
    std::optional<double> recencyDate;
    // Its section lists bulletins by recency date rather than by date.
    bool orderSectionUsingRecencyDate = false;
    std::string title;
    std::string subtitle;
    std::string message;
    bool clearable = false;
    // The record the bulletin's attachments are stored under; none, no stored attachment.
    std::optional<std::string> recordID;
    // The app's name as the poster gave it.
    std::optional<std::string> sectionDisplayName;
    // What its icon is made of: the section's own icon, or the sender's contact photo (the
    // contact's address-book record, -1 when unknown).
    PSTSectionIconPtr sectionIcon;
    bool showsContactPhoto = false;
    int32_t addressBookRecordID = -1;
    // Context the board and the distributor attach: strings, and dates as seconds since 1970.
    std::map<std::string, std::variant<std::string, double>> context;
    std::vector<PSTAction> supplementaryActions;
    std::optional<PSTAction> dismissAction;
    // What opening the alert does.
    std::optional<PSTAction> defaultAction;
    PSTResponse responseForAction(const PSTAction& action) const;
    PSTResponse responseForDefaultAction() const;
    PSTResponse responseForAcknowledgeAction() const;
    PSTResponse responseForSnoozeAction() const;
    // How often an alert that went away unseen comes back.
    int64_t realertCount = 0;

    // What the alert road reads: subsections, the primary attachment's type (1 image, 3 data),
    // whether the app in front silences it, its suppression contexts, whether a modification sounds
    // again, the modal alert's own texts, the count text of a merged alert, its sound, and whether its
    // section shows critical bulletins.
    std::vector<std::string> subsectionIDs;
    int64_t primaryAttachmentType = 0;
    bool suppressesAlertsWhenAppIsActive = false;
    std::vector<std::string> alertSuppressionContexts;
    bool playsSoundForModify = false;
    struct ModalAlertContent {
        std::string title, subtitle, message;
    };
    std::optional<ModalAlertContent> modalAlertContent;
    // A format with one "%@" for the count.
    std::optional<std::string> missedBannerDescriptionFormat;
    std::optional<PSTSound> sound;
    bool sectionDisplaysCriticalBulletins = false;
    // When the board takes it off by itself (seconds since 1970); none: it stays until withdrawn
    // or cleared.
    std::optional<double> expirationDate;

    std::optional<std::string> contextString(const std::string& key) const;
    std::optional<double> contextNumber(const std::string& key) const;
};

// When the bulletin reached this device (a context date).
inline constexpr const char* kPSTBulletinContextReceptionDateKey = "receptionDate";
// The sender's contact (a string) of a message bulletin.
inline constexpr const char* kPSTBulletinContextContactInfoKey = "contactInfo";
// The payload of a remote notification, and the archived local notification, a bulletin carries.
inline constexpr const char* kPSTBulletinContextRemoteNotificationKey = "remoteNotification";
inline constexpr const char* kPSTBulletinContextLocalNotificationKey = "localNotification";

using PSTBulletinPtr = std::shared_ptr<const PSTBulletin>;

// Identifiers only: a bulletin's title, subtitle and message never reach a log.
std::string description(const PSTBulletin& bulletin);

}  // namespace kestros::postrel
