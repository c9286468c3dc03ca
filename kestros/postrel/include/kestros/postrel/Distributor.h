#pragma once

// The bulletin distributor's client: it decides whether a bulletin may light the screen and play
// its sound on this device (the phone may already have alerted). The answer comes on any queue.
// On this device the distributor is a stand-in: it answers at once with a scripted value, or holds
// the questions until a test answers them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/SystemState.h"

namespace kestros::postrel {

// The bulletin context key holding the bundle identifier of the wrist app that posted it.
inline constexpr const char* kTidrelContextWatchAppBundleIdentifierKey = "TidrelWatchAppBundleIdentifier";
// The bulletin context key holding the bundle identifier of the app on this device it belongs to.
inline constexpr const char* kTidrelContextLocalAppBundleIdentifierKey = "TidrelLocalAppBundleIdentifier";

class TidrelClient {
public:
    using Completion = std::function<void(bool playLightsAndSirens)>;
    static TidrelClient& shared();

    // With a system-state provider, a bulletin whose section may not alert now plays nothing, and
    // one of a section the provider says is not coordinated with the phone is answered at once
    // by the provider alone (never held, whatever the phone's side would say).
    void shouldPlayLightsAndSirensForBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, Completion completion);
    // A section, or a bulletin of one, that exists only on this device and not on the paired phone.
    bool isLocalOnlySection(const std::string& sectionID) const;
    bool isLocalOnlyBulletin(const PSTBulletin& bulletin) const { return isLocalOnlySection(bulletin.sectionID); }

    // The distributor's usage counters: a local bulletin reached the shell on an alert feed, with
    // when its mirrored twin was first seen when there was one (dates in seconds since 1970).
    struct LocalBulletinReceipt {
        std::string localSectionID;
        std::optional<std::string> publisherMatchID;
        std::optional<double> publishDate;
        std::optional<double> mirroredBulletinCreatedDate;
        bool operator==(const LocalBulletinReceipt&) const = default;
    };
    void noteReceivedLocalBulletin(LocalBulletinReceipt receipt);
    std::vector<LocalBulletinReceipt> receivedLocalBulletins() const;
    // The distributor's counters of the shell's alert builds: an attempt for a section, and how it
    // ended (start time in seconds since 1970).
    struct UIBuildReport {
        std::string sectionID;
        bool completed = false;
        bool success = false;
        std::optional<std::string> publisherMatchID;
        std::optional<double> publishDate;
        double startTime = 0;
        bool operator==(const UIBuildReport&) const = default;
    };
    void noteUIBuildAttempt(const std::string& sectionID);
    void noteUIBuildCompletion(UIBuildReport report);
    std::vector<UIBuildReport> uiBuildReports() const;
    // An app was launched from a notification of the section.
    void noteLaunchFromNotification(const std::string& sectionID);
    std::vector<std::string> launchesFromNotifications() const;
    // A bulletin's alert was shown with the screen on (the seed bulletin's identifier).
    void noteBulletinUIShown(const std::string& bulletinID);
    std::vector<std::string> shownBulletinUIs() const;

    // Switched off while the shell shows user interface on a test tool's request: the phone is
    // not consulted then, every question is answered as for a section it does not coordinate.
    void setCoordinationDisabled(bool disabled);
    bool coordinationDisabled() const;

    // The device's state provider, handed over when the client is made (held for the client's life).
    void setSystemStateProvider(std::shared_ptr<TidrelSystemStateProvider> provider);
    std::shared_ptr<TidrelSystemStateProvider> systemStateProvider() const;

    // --- scripting ---
    void setDefaultAnswer(bool play);
    // While held, questions wait for answerNext.
    void setHoldsAnswers(bool hold);
    // Answers the oldest held question; false when none is held.
    bool answerNext(bool play);
    size_t heldQuestions() const;
    void setLocalOnlySectionIDs(std::set<std::string> sectionIDs);
    // Back to the defaults, without a provider.
    void reset();

private:
    mutable std::mutex m_;
    bool defaultAnswer_ = true;
    bool hold_ = false;
    bool coordinationDisabled_ = false;
    std::vector<Completion> held_;
    std::set<std::string> localOnlySectionIDs_;
    std::vector<LocalBulletinReceipt> receipts_;
    std::vector<UIBuildReport> uiBuilds_;
    std::vector<std::string> launches_;
    std::vector<std::string> shownUIs_;
    std::shared_ptr<TidrelSystemStateProvider> provider_;
};

}  // namespace kestros::postrel
