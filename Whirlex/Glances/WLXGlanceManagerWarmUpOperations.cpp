/*
 * Forwards warm-up requests to the glance manager through a weak reference, so holding this object
 * doesn't keep the manager alive. Each call locks that reference afresh, and the resulting strong
 * pointer keeps the manager alive until the call returns. Once the manager is gone, list queries
 * return empty and the other operations do nothing, dropping their completion uncalled.
 */
#include "Whirlex/Glances/WLXGlanceManagerWarmUpOperations.h"

#include "Whirlex/Glances/WLXGlanceManager.h"

namespace whirlex {

namespace {

// The manager answers with its own list type; the providers take a const list.
WLXGlanceManager::PreheatCompletion adapt(WLXGlanceWarmUpOperations::PreheatCompletion completion) {
    // Wrapping an empty function in the lambda would give a non-empty one, so the manager could no
    // longer tell that no completion was given.
    if (!completion) return nullptr;
    return [completion = std::move(completion)](std::vector<std::string> preheated) { completion(preheated); };
}

}  // namespace

// Keeps the manager's visiting order, nearest to the selection first. With A, B, C and B selected
// the result is B, C, A; if C has no view controller it is B, A.
std::vector<WLXGlanceWarmUpCandidate> WLXGlanceManagerWarmUpOperations::glancesOutwardFromSelectedGlance() {
    std::vector<WLXGlanceWarmUpCandidate> out;
    auto manager = manager_.lock();
    if (!manager) return out;
    auto selected = manager->selectedGlance();
    if (!selected) return out;
    // The block captures a local by reference, so this relies on the enumeration finishing before
    // it returns.
    manager->enumerateGlancesFromGlance(selected, [&out](const WLXGlancePtr& g, size_t, size_t, bool&) {
        auto vc = g ? g->viewController() : nullptr;
        auto id = vc ? vc->briselIdentifier() : std::nullopt;
        // Skips just this glance; the stop flag stays untouched, so the walk goes on.
        if (!id) return;
        out.push_back({*id, g->canBePreheated(), g->canBePreheatedOffPower()});
    });
    return out;
}

void WLXGlanceManagerWarmUpOperations::preheatGlancesWithBriselIdentifiers(const std::vector<std::string>& identifiers,
                                                                           kestros::dispatch::QueuePtr queue,
                                                                           PreheatCompletion completion) {
    if (auto manager = manager_.lock())
        manager->preheatGlancesWithBriselIdentifiers(identifiers, std::move(queue), adapt(std::move(completion)));
}

void WLXGlanceManagerWarmUpOperations::resetPreheatForGlanceWithBriselIdentifier(const std::string& identifier) {
    if (auto manager = manager_.lock()) manager->resetPreheatForGlanceWithBriselIdentifier(identifier);
}

std::vector<std::string> WLXGlanceManagerWarmUpOperations::briselIdentifiersForGlancesRequiringPreheat() {
    auto manager = manager_.lock();
    // An empty list can mean no matching glances or no manager.
    return manager ? manager->briselIdentifiersForGlancesRequiringPreheat() : std::vector<std::string>{};
}

std::vector<std::string> WLXGlanceManagerWarmUpOperations::briselIdentifiersForGlancesSupportingPreheat() {
    auto manager = manager_.lock();
    return manager ? manager->briselIdentifiersForGlancesSupportingPreheat() : std::vector<std::string>{};
}

void WLXGlanceManagerWarmUpOperations::preheatAllNecessaryGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue,
                                                                                   PreheatCompletion completion) {
    if (auto manager = manager_.lock())
        manager->preheatAllNecessaryGlancesWithCallbackQueue(std::move(queue), adapt(std::move(completion)));
}

void WLXGlanceManagerWarmUpOperations::preheatAllPossibleGlancesWithCallbackQueue(kestros::dispatch::QueuePtr queue,
                                                                                  PreheatCompletion completion) {
    // The manager collects its list synchronously here, so call this from neither the main queue
    // nor the access queue.
    if (auto manager = manager_.lock())
        manager->preheatAllPossibleGlancesWithCallbackQueue(std::move(queue), adapt(std::move(completion)));
}

void WLXGlanceManagerWarmUpOperations::prelaunchNextGlanceWithCallbackQueue(kestros::dispatch::QueuePtr queue,
                                                                           std::function<void(bool)> completion) {
    // Both sides use the same completion type, so it needs no adapting.
    if (auto manager = manager_.lock())
        manager->prelaunchNextGlanceWithCallbackQueue(std::move(queue), std::move(completion));
}

}  // namespace whirlex
