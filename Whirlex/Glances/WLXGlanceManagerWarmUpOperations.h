#pragma once

// The glance manager as the warm-up schedule providers see it: their operations forwarded to the
// manager, which registers one of these as the shared operations when it is made.

#include <memory>

#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"

namespace whirlex {

class WLXGlanceManager;

class WLXGlanceManagerWarmUpOperations final : public WLXGlanceWarmUpOperations {
public:
    explicit WLXGlanceManagerWarmUpOperations(std::weak_ptr<WLXGlanceManager> manager) : manager_(std::move(manager)) {}

    std::vector<WLXGlanceWarmUpCandidate> glancesOutwardFromSelectedGlance() override;
    void preheatGlancesWithBriselIdentifiers(const std::vector<std::string>& identifiers,
                                             kestros::dispatch::QueuePtr queue, PreheatCompletion completion) override;
    void resetPreheatForGlanceWithBriselIdentifier(const std::string& identifier) override;
    std::vector<std::string> briselIdentifiersForGlancesRequiringPreheat() override;
    std::vector<std::string> briselIdentifiersForGlancesSupportingPreheat() override;
    void preheatAllNecessaryGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue, PreheatCompletion completion) override;
    void preheatAllPossibleGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue, PreheatCompletion completion) override;
    void prelaunchNextGlanceWithCallbackQueue(kestros::dispatch::QueuePtr queue, std::function<void(bool)> completion) override;

private:
    std::weak_ptr<WLXGlanceManager> manager_;
};

}  // namespace whirlex
