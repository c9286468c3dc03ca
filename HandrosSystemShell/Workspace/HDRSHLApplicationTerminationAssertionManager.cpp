/*
 * Keeps track of assertions that hold an application terminated, for as long as a caller keeps the
 * assertion object. The manager checks the reason, terminates the application when the first live
 * assertion for its identifier is added, and tells the application record of each one. It stores
 * weak pointers only, so the callers' shared pointers decide the lifetime, and the destructor of
 * an assertion takes it out of the tables again.
 */
#include "HandrosSystemShell/Workspace/HDRSHLApplicationTerminationAssertionManager.h"

#include <fmt/format.h>

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

HDRSHLApplicationTerminationAssertion::HDRSHLApplicationTerminationAssertion(std::string presentationId, uint8_t reason)
    : presentationId_(std::move(presentationId)), reason_(reason) {}

// Runs while the members still exist, so the manager can read the identifier, reason and
// description during removal.
HDRSHLApplicationTerminationAssertion::~HDRSHLApplicationTerminationAssertion() {
    HDRSHLApplicationTerminationAssertionManager::sharedInstance()._removeTerminationAssertion(this);
}

std::string HDRSHLApplicationTerminationAssertion::description() const {
    return fmt::format("[<HDRSHLApplicationTerminationAssertionImpl:{}> displayID={}, reason={}]",
                       static_cast<const void*>(this), presentationId_, reason_);
}

HDRSHLApplicationTerminationAssertionManager& HDRSHLApplicationTerminationAssertionManager::sharedInstance() {
    static auto* m = [] {
        auto* created = new HDRSHLApplicationTerminationAssertionManager;
        // A reset empties the tables but keeps the manager. Assertions that outlive it are no
        // longer in owners_, so their removal returns early.
        kestros::registerSingletonReset([created] {
            created->byId_.clear();
            created->owners_.clear();
        });
        return created;
    }();
    return *m;
}

// Code 0 allows the assertion. Reason 255 is always allowed; reason 1 needs a known application
// (else 2) that is not running (else 1); reason 0 is refused with 1 only for a foreground
// application, so an unknown one passes; other reasons give 1. An application running in the
// background is thus accepted for reason 0 and refused for reason 1. A missing process state
// counts as not running.
bool HDRSHLApplicationTerminationAssertionManager::_canAcquireTerminationAssertionForPresentationId(const std::string& id,
                                                                                                  uint8_t reason,
                                                                                                  uint8_t* error) const {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    uint8_t code;
    if (reason == 255) code = 0;
    else if (reason == 1) code = !app ? 2 : (app->processState() && app->processState()->running) ? 1 : 0;
    else if (reason == 0) code = (app && app->processState() && app->processState()->foreground) ? 1 : 0;
    else code = 1;
    // Written on success too, so a caller's variable is reset to 0.
    if (error) *error = code;
    return code == 0;
}

HDRSHLApplicationTerminationAssertionPtr HDRSHLApplicationTerminationAssertionManager::acquireTerminationAssertionForPresentationId(
    const std::string& id, uint8_t reason, uint8_t* error) {
    if (!_canAcquireTerminationAssertionForPresentationId(id, reason, error)) return nullptr;
    auto a = std::make_shared<HDRSHLApplicationTerminationAssertion>(id, reason);
    _addTerminationAssertion(a);
    return a;
}

void HDRSHLApplicationTerminationAssertionManager::_addTerminationAssertion(
    const std::shared_ptr<HDRSHLApplicationTerminationAssertion>& a) {
    const std::string& id = a->presentationId();
    // Looked up before the new entry is stored. A record built by this call counts the assertions
    // already held, so a later lookup could count the new one twice.
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    auto& set = byId_[id];
    // Expired entries have to go before the emptiness test, or a dead assertion would pass for a
    // live one and the application would not be terminated.
    std::erase_if(set, [](auto& w) { return w.expired(); });
    // Only the first live assertion terminates; a second one for the same identifier just joins
    // the list. For an unknown application the line is logged and nothing is terminated.
    if (set.empty()) {
        std::string why = a->reason() == 0 ? "app installation" : "termination assertion";
        kestros::log::message(kestros::log::kNotice, "Killing {} for {}", id, why);
        if (app) HDRSHLMainWorkspace::sharedInstance()->terminateApplication(app, 2, false, why);
    }
    set.push_back(a);
    owners_[a.get()] = id;
    if (app) app->terminationAssertionAddedWithReason(a->reason());
    HDRSHLSceneServerWorkspaceLog(fmt::format("Added termination assertion: {}. Total count of assertions for display id <{}>: {}",
                                              a->description(), id, set.size()));
}

void HDRSHLApplicationTerminationAssertionManager::_removeTerminationAssertion(const HDRSHLApplicationTerminationAssertion* a) {
    auto owner = owners_.find(a);
    // Lets each assertion be removed only once, and ignores one the tables do not know.
    if (owner == owners_.end()) return;
    owners_.erase(owner);
    // Refers to the string inside the assertion, not to the owners_ entry just erased, so it stays
    // valid to the end.
    const std::string& id = a->presentationId();
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    // The weak entry of an assertion being destroyed has already expired: drop expired ones.
    std::erase_if(it->second, [](auto& w) { return w.expired(); });
    HDRSHLSceneServerWorkspaceLog(fmt::format("Removing termination assertion: {}. Total count of assertions for display id <{}>: {}",
                                              a->description(), id, it->second.size()));
    // Only a record that counted this assertion is told. One built now (after an update dropped
    // the old record) counts the assertions still held, so telling it would undercount them.
    if (auto app = HDRSHLApplicationsManager::sharedInstance().builtApplicationWithBundleIdentifier(id))
        app->terminationAssertionRemovedWithReason(a->reason());
    // Comes last because the count in the log line still reads this entry.
    if (it->second.empty()) byId_.erase(it);
}

// Gives nullopt, never an empty list, when nothing is held. The result contains shared pointers,
// so a caller that keeps it also keeps the assertions in force.
std::optional<std::vector<HDRSHLApplicationTerminationAssertionPtr>>
HDRSHLApplicationTerminationAssertionManager::terminationAssertionsForPresentationId(const std::string& id) const {
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    std::vector<HDRSHLApplicationTerminationAssertionPtr> out;
    for (auto& w : it->second)
        if (auto s = w.lock()) out.push_back(s);
    if (out.empty()) return std::nullopt;
    return out;
}

// Nullopt covers both no assertions at all and none with this reason: with two held for reason 0,
// asking for reason 1 gives nullopt.
std::optional<std::vector<HDRSHLApplicationTerminationAssertionPtr>>
HDRSHLApplicationTerminationAssertionManager::terminationAssertionsForPresentationIdWithReason(const std::string& id,
                                                                                              uint8_t reason) const {
    auto all = terminationAssertionsForPresentationId(id);
    if (!all) return std::nullopt;
    std::vector<HDRSHLApplicationTerminationAssertionPtr> out;
    for (auto& a : *all)
        if (a->reason() == reason) out.push_back(a);
    if (out.empty()) return std::nullopt;
    return out;
}
