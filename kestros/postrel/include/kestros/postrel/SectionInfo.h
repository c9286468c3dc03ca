#pragma once

// The section settings a data provider gives the notification server: the section info (how the
// section and each of its subsections alert, with the server's defaults), the section parameters
// (texts and presentation flags, per section subtype) and the parameters of a request for
// bulletins.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Object.h"

namespace kestros::postrel::provider {

// Section types: 0 a section, 2 a subsection of one.
inline constexpr int64_t kPSTSectionTypeSection = 0;
inline constexpr int64_t kPSTSectionTypeSubsection = 2;

class PSTSectionInfo;
using PSTSectionInfoPtr = std::shared_ptr<PSTSectionInfo>;

// How a section (or a subsection of it) alerts and where its bulletins show.
class PSTSectionInfo : public Object {
public:
    // The server's default info for a section type: enabled, shown in the notification list and
    // on the lock screen with message previews, push settings 0, alert type 1, no limits, version
    // 0, nothing suppressed, no subsections.
    static PSTSectionInfoPtr defaultSectionInfoForType(int64_t sectionType);
    // A new info with the same fields; the subsections are copied too.
    PSTSectionInfoPtr copy() const;

    std::string sectionID;
    // Empty for a section itself.
    std::string subsectionID;
    std::string displayName;
    int64_t sectionType = kPSTSectionTypeSection;
    int64_t version = 0;
    // Settings the wearer may not change (a bit set).
    uint64_t suppressedSettings = 0;
    // Bulletins shown in the notification list at most (0: no limit), and the count the section
    // keeps.
    int64_t notificationCenterLimit = 0;
    int64_t bulletinCount = 0;
    bool enabled = true;
    bool showsInNotificationCenter = true;
    bool showsInLockScreen = true;
    bool showsMessagePreview = true;
    // Which alert features are on (a bit set: sounds, badges, alerts...), and the alert style
    // (0 none, 1 banner, 2 modal alert).
    int64_t pushSettings = 0;
    int64_t alertType = 1;
    // Left out of the wearer's notification settings.
    bool suppressFromSettings = false;
    std::vector<PSTSectionInfoPtr> subsections;

    std::string description() const override;
};

// Texts and flags of one section subtype's bulletins.
class PSTSectionSubtypeParameters : public Object {
public:
    std::string topic;
    bool visuallyIndicatesWhenDateIsInFuture = false;
    // The label of the lock screen's unlock action, in its short and full form, kept in the case
    // given when preservesUnlockActionCase.
    std::string unlockActionLabel;
    std::string fullUnlockActionLabel;
    bool preservesUnlockActionCase = false;
    // A format with one "%@" (the count) for the banner of missed bulletins.
    std::string missedBannerDescriptionFormat;
    bool allowsAddingToLockScreenWhenUnlocked = false;
    bool allowsAutomaticRemovalFromLockScreen = true;
};
using PSTSectionSubtypeParametersPtr = std::shared_ptr<PSTSectionSubtypeParameters>;

// A section's presentation, with the parameters of each section subtype; a subtype without its
// own takes the default subtype parameters.
class PSTSectionParameters : public Object {
public:
    static std::shared_ptr<PSTSectionParameters> create() { return std::make_shared<PSTSectionParameters>(); }
    PSTSectionParameters();
    // Never null.
    PSTSectionSubtypeParametersPtr defaultSubtypeParameters;
    // The subtype's own parameters, made on first use.
    PSTSectionSubtypeParametersPtr parametersForSubtype(int64_t subtype);
    // The subtype's own parameters, or the default ones when it has none.
    PSTSectionSubtypeParametersPtr effectiveParametersForSubtype(int64_t subtype) const;
    const std::map<int64_t, PSTSectionSubtypeParametersPtr>& allSubtypeParameters() const { return subtypes_; }

    bool orderSectionUsingRecencyDate = false;
    bool showsDateInFloatingLockScreenAlert = false;
    bool usesVariableLayout = false;
    // Lines of the message a bulletin shows at most (0: the server's default).
    int64_t messageNumberOfLines = 0;
    std::string displayName;

private:
    std::map<int64_t, PSTSectionSubtypeParametersPtr> subtypes_;
};
using PSTSectionParametersPtr = std::shared_ptr<PSTSectionParameters>;

// What the server asks for when it asks a provider for bulletins: for which destinations (a bit
// set, see kPSTPublisherDestination*), of which enabled sections and subsections, at most how
// many, and published since when (none: any time).
class PSTBulletinRequestParameters : public Object {
public:
    uint64_t publisherDestination = 0;
    std::set<std::string> enabledSectionIDs;
    uint64_t maximumCount = 0;
    std::optional<double> sinceDate;
    std::string description() const override;
};
using PSTBulletinRequestParametersPtr = std::shared_ptr<PSTBulletinRequestParameters>;

// A sort of bulletins by a key of theirs ("date", "sectionSubtype", "recordID",
// "publisherBulletinID", "dateIsAllDay").
struct PSTSortDescriptor {
    std::string key;
    bool ascending = true;
    bool operator==(const PSTSortDescriptor&) const = default;
};

}  // namespace kestros::postrel::provider
