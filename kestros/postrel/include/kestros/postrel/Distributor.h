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
#include <string>
#include <vector>

#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/SystemState.h"

namespace kestros::postrel {

// The bulletin context key holding the bundle identifier of the wrist app that posted it.
inline constexpr const char* kTidrelContextWatchAppBundleIdentifierKey = "TidrelWatchAppBundleIdentifier";

class TidrelClient {
public:
    using Completion = std::function<void(bool playLightsAndSirens)>;
    static TidrelClient& shared();

    // With a system-state provider, a bulletin whose section may not alert now plays nothing.
    void shouldPlayLightsAndSirensForBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, Completion completion);

    // The device's state provider, handed over when the client is made (held for the client's life).
    void setSystemStateProvider(std::shared_ptr<TidrelSystemStateProvider> provider);
    std::shared_ptr<TidrelSystemStateProvider> systemStateProvider() const;
    // A section whose bulletins exist only on this device, not on the paired phone.
    bool isLocalOnlySection(const std::string& sectionID) const;

    // --- scripting ---
    void setDefaultAnswer(bool play);
    // While held, questions wait for answerNext.
    void setHoldsAnswers(bool hold);
    // Answers the oldest held question; false when none is held.
    bool answerNext(bool play);
    size_t heldQuestions() const;
    void setLocalOnlySections(std::set<std::string> sectionIDs);
    // Back to the defaults, without a provider.
    void reset();

private:
    mutable std::mutex m_;
    bool defaultAnswer_ = true;
    bool hold_ = false;
    std::vector<Completion> held_;
    std::shared_ptr<TidrelSystemStateProvider> provider_;
    std::set<std::string> localOnlySections_;
};

}  // namespace kestros::postrel
