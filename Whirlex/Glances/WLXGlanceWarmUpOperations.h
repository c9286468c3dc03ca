#pragma once

// What the warm-up providers ask of the glance manager: preheating glances' content and
// prelaunching their apps. The glance manager serves it (it registers itself as the shared one
// when it implements these); without one registered, the providers find nothing to do.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace whirlex {

// One glance as the preheat walk sees it.
struct WLXGlanceWarmUpCandidate {
    std::string briselIdentifier;
    bool canBePreheated = false;
    bool canBePreheatedOffPower = false;
};

class WLXGlanceWarmUpOperations {
public:
    virtual ~WLXGlanceWarmUpOperations() = default;
    using PreheatCompletion = std::function<void(const std::vector<std::string>& preheatedBriselIdentifiers)>;

    // The glances outward from the selected one, alternating sides.
    virtual std::vector<WLXGlanceWarmUpCandidate> glancesOutwardFromSelectedGlance() = 0;
    virtual void preheatGlancesWithBriselIdentifiers(const std::vector<std::string>& identifiers,
                                                     kestros::dispatch::QueuePtr queue, PreheatCompletion completion) = 0;
    virtual void resetPreheatForGlanceWithBriselIdentifier(const std::string& identifier) = 0;
    virtual std::vector<std::string> briselIdentifiersForGlancesRequiringPreheat() = 0;
    virtual std::vector<std::string> briselIdentifiersForGlancesSupportingPreheat() = 0;
    virtual void preheatAllNecessaryGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue, PreheatCompletion completion) = 0;
    virtual void preheatAllPossibleGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue, PreheatCompletion completion) = 0;
    // Prelaunches the app of the next glance that wants it; the completion says whether one was.
    virtual void prelaunchNextGlanceWithCallbackQueue(kestros::dispatch::QueuePtr queue, std::function<void(bool)> completion) = 0;

    static void setShared(std::weak_ptr<WLXGlanceWarmUpOperations> operations);
    static std::shared_ptr<WLXGlanceWarmUpOperations> shared();
};

}  // namespace whirlex
