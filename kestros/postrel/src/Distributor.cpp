/*
 * Decides whether this device may alert for a bulletin and keeps short histories of what is
 * reported about bulletins. A question goes straight to the system state provider when
 * coordination is off or the section is not coordinated; otherwise it is held for answerNext or
 * answered from the default, which the provider can still turn down. Settings, histories and held
 * completions share one mutex, which is released before the provider or a completion is called.
 */
#include "kestros/postrel/Distributor.h"

#include "kestros/base/Singleton.h"

namespace kestros::postrel {

TidrelClient& TidrelClient::shared() {
    static TidrelClient client;
    // The provider reads the process's components: it goes with them.
    static const bool registered = (registerSingletonReset([] { client.reset(); }), true);
    (void)registered;
    return client;
}

// The completion runs before this returns unless the question is held. Without a bulletin or a
// provider, the default answer stands alone. With a default of true and a provider that says
// false, the answer is false; with a default of false, the second stage does not ask the provider.
void TidrelClient::shouldPlayLightsAndSirensForBulletin(const PSTBulletinPtr& bulletin, uint64_t,
                                                       Completion completion) {
    bool answer;
    std::shared_ptr<TidrelSystemStateProvider> provider = systemStateProvider();
    // A section the paired phone does not coordinate with this device (or no coordination at
    // all just now): no waiting on the phone's word, this device alone decides whether it may
    // alert now. Asked outside the lock: the provider reads other components' state.
    if (provider && bulletin && (coordinationDisabled() || !provider->isSectionCoordinated(bulletin->sectionID))) {
        // This path passes over both the hold setting and the default answer, so such a question
        // is answered even while others are held.
        answer = provider->isAlertableBulletinInSection(bulletin->sectionID);
        if (completion) completion(answer);
        return;
    }
    {
        std::lock_guard lock(m_);
        if (hold_) {
            held_.push_back(std::move(completion));
            return;
        }
        // Read under the same lock as the hold check, so both belong to one moment. The provider
        // is fetched again because it may have been replaced since the first look.
        answer = defaultAnswer_;
        provider = provider_;
    }
    // Asked outside the lock: the provider reads other components' state.
    if (answer && provider && bulletin) answer = provider->isAlertableBulletinInSection(bulletin->sectionID);
    if (completion) completion(answer);
}

void TidrelClient::setSystemStateProvider(std::shared_ptr<TidrelSystemStateProvider> provider) {
    std::lock_guard lock(m_);
    provider_ = std::move(provider);
}

std::shared_ptr<TidrelSystemStateProvider> TidrelClient::systemStateProvider() const {
    std::lock_guard lock(m_);
    return provider_;
}

// The alert decision above does not consult this set.
bool TidrelClient::isLocalOnlySection(const std::string& sectionID) const {
    std::lock_guard lock(m_);
    return localOnlySectionIDs_.count(sectionID) != 0;
}

void TidrelClient::setLocalOnlySectionIDs(std::set<std::string> sectionIDs) {
    std::lock_guard lock(m_);
    localOnlySectionIDs_ = std::move(sectionIDs);
}

void TidrelClient::setDefaultAnswer(bool play) {
    std::lock_guard lock(m_);
    defaultAnswer_ = play;
}

// Turning this off does not release questions already held; they wait for answerNext or are
// dropped by reset.
void TidrelClient::setHoldsAnswers(bool hold) {
    std::lock_guard lock(m_);
    hold_ = hold;
}

// Answers the oldest held question with the given value as it is, without asking the provider.
// False means nothing was held; an empty completion still counts as answered.
bool TidrelClient::answerNext(bool play) {
    Completion completion;
    {
        std::lock_guard lock(m_);
        if (held_.empty()) return false;
        completion = std::move(held_.front());
        held_.erase(held_.begin());
    }
    // Run after the lock is released, because the completion may call back into this client, for
    // example to ask again.
    if (completion) completion(play);
    return true;
}

size_t TidrelClient::heldQuestions() const {
    std::lock_guard lock(m_);
    return held_.size();
}

void TidrelClient::noteReceivedLocalBulletin(LocalBulletinReceipt receipt) {
    std::lock_guard lock(m_);
    // The newest only: the shell reports every local bulletin for as long as it runs.
    constexpr size_t kKept = 256;
    // At 256 entries the oldest goes before the new one is added, so the 257th receipt leaves
    // numbers 2 to 257, in order.
    if (receipts_.size() == kKept) receipts_.erase(receipts_.begin());
    receipts_.push_back(std::move(receipt));
}

std::vector<TidrelClient::LocalBulletinReceipt> TidrelClient::receivedLocalBulletins() const {
    std::lock_guard lock(m_);
    return receipts_;
}

void TidrelClient::noteUIBuildAttempt(const std::string& sectionID) {
    // Only the section is filled in, and the report joins the same list as completions, so both
    // kinds count towards its limit.
    UIBuildReport report;
    report.sectionID = sectionID;
    noteUIBuildCompletion(std::move(report));
}

void TidrelClient::noteUIBuildCompletion(UIBuildReport report) {
    std::lock_guard lock(m_);
    constexpr size_t kKept = 256;
    if (uiBuilds_.size() == kKept) uiBuilds_.erase(uiBuilds_.begin());
    uiBuilds_.push_back(std::move(report));
}

std::vector<TidrelClient::UIBuildReport> TidrelClient::uiBuildReports() const {
    std::lock_guard lock(m_);
    return uiBuilds_;
}

void TidrelClient::noteLaunchFromNotification(const std::string& sectionID) {
    std::lock_guard lock(m_);
    constexpr size_t kKept = 256;
    if (launches_.size() == kKept) launches_.erase(launches_.begin());
    launches_.push_back(sectionID);
}

std::vector<std::string> TidrelClient::launchesFromNotifications() const {
    std::lock_guard lock(m_);
    return launches_;
}

void TidrelClient::noteBulletinUIShown(const std::string& bulletinID) {
    std::lock_guard lock(m_);
    constexpr size_t kKept = 256;
    if (shownUIs_.size() == kKept) shownUIs_.erase(shownUIs_.begin());
    shownUIs_.push_back(bulletinID);
}

std::vector<std::string> TidrelClient::shownBulletinUIs() const {
    std::lock_guard lock(m_);
    return shownUIs_;
}

void TidrelClient::setCoordinationDisabled(bool disabled) {
    std::lock_guard lock(m_);
    coordinationDisabled_ = disabled;
}

bool TidrelClient::coordinationDisabled() const {
    std::lock_guard lock(m_);
    return coordinationDisabled_;
}

// Held completions are discarded without being called, so whoever asked gets no answer.
void TidrelClient::reset() {
    std::lock_guard lock(m_);
    coordinationDisabled_ = false;
    launches_.clear();
    shownUIs_.clear();
    defaultAnswer_ = true;
    hold_ = false;
    held_.clear();
    localOnlySectionIDs_.clear();
    receipts_.clear();
    uiBuilds_.clear();
    provider_.reset();
}

}  // namespace kestros::postrel
