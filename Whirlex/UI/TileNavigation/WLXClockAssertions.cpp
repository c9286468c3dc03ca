/*
 * Decides whether the clock face runs from a tree of assertions, and separately whether it is in
 * slow mode. Creating a node or changing its type or enabled state leads to evaluate(), which
 * takes the highest type among the enabled nodes and passes the verdict to the clock controller.
 * While updates are being batched, evaluate() just notes that it is owed, and the last
 * endUpdates() runs it. Slow mode does not use the tree: it holds as long as the set of names is
 * not empty.
 */
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"

#include <algorithm>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXClockAssertion> WLXClockAssertion::create(std::string name, int type, std::string reason,
                                                             const std::shared_ptr<WLXClockAssertion>& parent, bool enabled) {
    std::shared_ptr<WLXClockAssertion> a(new WLXClockAssertion(std::move(name), type, std::move(reason), enabled));
    // The parent's list holds weak references, so the caller must keep the returned pointer or the
    // assertion lapses. Without a parent the node is not reached from the root and has no say.
    if (parent) parent->children_.push_back(a);
    WLXClockManagerState::sharedInstance()->evaluate();
    return a;
}

void WLXClockAssertion::setType(int t) {
    if (t == type_) return;
    type_ = t;
    // Nodes that outlive the manager (at teardown) change nothing.
    if (WLXClockManagerState::exists()) WLXClockManagerState::sharedInstance()->evaluate();
}

void WLXClockAssertion::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    if (WLXClockManagerState::exists()) WLXClockManagerState::sharedInstance()->evaluate();
}

void WLXClockAssertion::collect(int& highest, std::set<std::string>& reasons) const {
    // Disabling a node silences its whole subtree, because the walk stops before the children.
    if (!enabled_) return;
    highest = std::max(highest, type_);
    if (type_ == kWLXClockAssertionPause && !pauseReason_.empty()) reasons.insert(pauseReason_);
    for (auto& w : children_)
        if (auto c = w.lock()) c->collect(highest, reasons);
}

std::string WLXClockAssertion::treeDescription(int depth) const {
    std::string s = std::string(size_t(depth) * 2, ' ') + name_ + " type=" + std::to_string(type_) +
                    (enabled_ ? "" : " disabled") + (pauseReason_.empty() ? "" : " reason=" + pauseReason_) + "\n";
    // Disabled branches are listed too, although collect() skips them.
    for (auto& w : children_)
        if (auto c = w.lock()) s += c->treeDescription(depth + 1);
    return s;
}

WLXClockManagerState::WLXClockManagerState() {
    // Built with new rather than create(), which would ask for the shared instance while it is
    // still being constructed.
    root_ = std::shared_ptr<WLXClockAssertion>(new WLXClockAssertion("Main Window", kWLXClockAssertionRun, "", true));
    screen_ = std::shared_ptr<WLXClockAssertion>(new WLXClockAssertion("Screen", kWLXClockAssertionNone, "", true));
    root_->children_.push_back(screen_);
}

void WLXClockManagerState::endUpdates() {
    // A call without an open batch is ignored. With updates_ at 2, the first call leaves 1 and
    // returns, and the second reaches 0 and goes on.
    if (updates_ <= 0 || --updates_ > 0) return;
    if (!evaluationPending_) return;
    evaluationPending_ = false;
    evaluate();
}

void WLXClockManagerState::evaluate() {
    if (updates_ > 0) {
        evaluationPending_ = true;
        return;
    }
    int highest = kWLXClockAssertionNone;
    std::set<std::string> reasons;
    root_->collect(highest, reasons);
    switch (highest) {
        case kWLXClockAssertionPause:
            paused_ = true;
            reasons_ = std::move(reasons);
            break;
        // Keeps the previous verdict and reasons: a paused face stays paused and a running one
        // keeps running.
        case kWLXClockAssertionHold: break;
        case kWLXClockAssertionRun:
            paused_ = false;
            reasons_.clear();
            break;
        default:
            paused_ = false;
            reasons_.clear();
            KESTROS_LOG(log::kInfo, "Clock assertions: none in force, resuming\n{}", root_->treeDescription());
            break;
    }
    // The face itself pauses and resumes with the verdict.
    PKCClockViewController::sharedInstance()->setPaused(paused_, reasons_);
}

void WLXClockSlowModeManager::addSlowModeAssertion(const std::string& name) {
    // Names are held in a set, so one taken twice is released by a single removal.
    held_.insert(name);
    PKCClockViewController::sharedInstance()->setSlowModeAssertionsHeld(true);
}

void WLXClockSlowModeManager::removeSlowModeAssertion(const std::string& name) {
    held_.erase(name);
    PKCClockViewController::sharedInstance()->setSlowModeAssertionsHeld(!held_.empty());
}

}  // namespace whirlex
