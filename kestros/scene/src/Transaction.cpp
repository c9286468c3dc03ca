/*
 * Runs a unit of work that ends when its milestones are satisfied or removed and its children are
 * complete. begin starts the work and its children; each later change that could finish it goes
 * through evaluateCompletion, which calls finish_ once nothing is outstanding. Interruption and
 * failure go to finish_ directly, after being passed down to the children. A finished child
 * reports to its parent through a weak link, so completion travels upwards. Hooks and observers
 * may call back in at nearly any point, which is why the state flags are set before they run.
 */
#include "kestros/scene/Transaction.h"

#include <algorithm>
#include <fmt/format.h>

namespace kestros::scene {

Transaction::Transaction(dispatch::QueuePtr queue) : queue_(queue ? std::move(queue) : dispatch::Queue::main()) {}

Transaction::~Transaction() = default;

// Returns strong references in a separate list, so an observer may remove itself or others while
// being notified.
std::vector<std::shared_ptr<TransactionObserver>> Transaction::liveObservers_() {
    std::vector<std::shared_ptr<TransactionObserver>> live;
    for (auto& w : observers_)
        if (auto s = w.lock()) live.push_back(s);
    return live;
}

// Runs once; later calls do nothing. beginning_ holds back completion, so a child that finishes
// inside its own begin cannot complete this transaction before its siblings have started. The
// check is made once at the end instead.
void Transaction::begin() {
    if (started_) return;
    auto keep = shared_from_this();
    started_ = true;
    beginning_ = true;
    _addAuditHistory("begin");
    _willBegin();
    for (auto& o : liveObservers_()) o->transactionDidBegin(*this);
    _begin();
    // A child may be added or removed by a child's own begin: walk a copy.
    auto children = children_;
    for (auto& c : children)
        if (!complete_) c->begin();
    beginning_ = false;
    evaluateCompletion();
}

// Adding a name that was already satisfied makes the transaction wait for it again.
void Transaction::addMilestone(const std::string& name) {
    if (complete_) return;
    milestones_.insert(name);
    satisfied_.erase(name);
}

void Transaction::addMilestones(const std::set<std::string>& names) {
    for (auto& n : names) addMilestone(n);
}

// Drops the wait without counting the milestone as satisfied: no hook, observer or listener runs,
// but the transaction may complete.
void Transaction::removeMilestone(const std::string& name) {
    if (milestones_.erase(name)) evaluateCompletion();
}

// A name that is not being waited for is ignored, so satisfying twice has no second effect. With
// milestones a and b, satisfying a notifies and keeps waiting; satisfying b leads to completion if
// the children are done too.
void Transaction::satisfyMilestone(const std::string& name) {
    if (!milestones_.erase(name)) return;
    auto keep = shared_from_this();
    satisfied_.insert(name);
    _addAuditHistory(fmt::format("satisfied milestone {}", name));
    _didSatisfyMilestone(name);
    for (auto& o : liveObservers_()) o->transactionDidSatisfyMilestone(*this, name);
    auto range = listeners_.equal_range(name);
    // The blocks are moved out and their entries erased before any runs, because a block may
    // register new listeners and change the map.
    std::vector<std::function<void()>> blocks;
    for (auto it = range.first; it != range.second; ++it) blocks.push_back(std::move(it->second));
    listeners_.erase(name);
    for (auto& b : blocks) b();
    evaluateCompletion();
}

bool Transaction::isWaitingForMilestone(const std::string& name) const { return milestones_.count(name) != 0; }

// Runs the block at once if the milestone is already satisfied. Otherwise it is kept, even for a
// name that has not been added yet.
void Transaction::listenForSatisfiedMilestone(const std::string& name, std::function<void()> block) {
    if (!block) return;
    if (!milestones_.count(name) && satisfied_.count(name)) {
        block();
        return;
    }
    listeners_.emplace(name, std::move(block));
}

void Transaction::addChildTransaction(const TransactionPtr& child) {
    if (!child || child.get() == this || complete_) return;
    if (std::find(children_.begin(), children_.end(), child) != children_.end()) return;
    _willAddChildTransaction(*child);
    for (auto& o : liveObservers_()) o->transactionWillAddChild(*this, *child);
    children_.push_back(child);
    // Set before begin, because a child that completes inside begin reports to its parent.
    child->parent_ = weak_from_this();
    if (started_ && !beginning_) child->begin();
    if (child->isComplete()) childCompleted_(*child);
}

void Transaction::removeChildTransaction(const TransactionPtr& child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    (*it)->parent_.reset();
    // The transaction may have been waiting just for this child, so completion is checked again
    // afterwards.
    children_.erase(it);
    evaluateCompletion();
}

void Transaction::childCompleted_(Transaction& child) {
    if (complete_) return;
    auto keep = shared_from_this();
    _childTransactionDidComplete(child);
    evaluateCompletion();
}

void Transaction::addObserver(const std::shared_ptr<TransactionObserver>& observer) {
    if (!observer) return;
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

// Also sweeps out observers that no longer exist.
void Transaction::removeObserver(const TransactionObserver* observer) {
    std::erase_if(observers_, [&](const std::weak_ptr<TransactionObserver>& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

void Transaction::setCompletionBlock(std::function<void(bool)> block) { completion_ = std::move(block); }

bool Transaction::shouldWatchdog(std::string*) { return true; }

// Has no effect before begin, after completion or when the subclass refuses. interrupted_ is set
// before the children are told, because the last child to end may complete this transaction
// through evaluateCompletion, which must then see it as unsuccessful.
void Transaction::interrupt(const std::string& reason) {
    if (!started_ || complete_ || !_canBeInterrupted()) return;
    auto keep = shared_from_this();
    interrupted_ = true;
    _addAuditHistory(fmt::format("interrupted: {}", reason));
    for (auto& c : std::vector<TransactionPtr>(children_))
        if (!c->isComplete()) c->interrupt(reason);
    _didInterruptWithReason(reason);
    finish_(false);
}

// Unlike interrupt, this also works before begin and cannot be refused.
void Transaction::failWithReason(const std::string& reason) {
    if (complete_) return;
    auto keep = shared_from_this();
    failed_ = true;
    failureReason_ = reason;
    _addAuditHistory(fmt::format("failed: {}", reason));
    for (auto& c : std::vector<TransactionPtr>(children_))
        if (!c->isComplete()) c->failWithReason(reason);
    _didFailWithReason(reason);
    finish_(false);
}

// Finishes once no milestone and no incomplete child is left and _shouldComplete agrees.
// completing_ stops that hook from re-entering here, and complete_ is checked again because the
// hook may have failed the transaction. If the hook declines, nothing happens until the next
// evaluation. One failed child makes the result unsuccessful, although the parent itself is not
// marked failed.
void Transaction::evaluateCompletion() {
    if (!started_ || beginning_ || complete_ || completing_) return;
    if (!milestones_.empty()) return;
    for (auto& c : children_)
        if (!c->isComplete()) return;
    auto keep = shared_from_this();
    completing_ = true;
    bool ok = _shouldComplete();
    completing_ = false;
    if (!ok || complete_) return;
    bool childFailed = false;
    for (auto& c : children_) childFailed = childFailed || c->isFailed();
    finish_(!failed_ && !interrupted_ && !childFailed);
}

// complete_ is set first, so calls made from the hook, block or observers cannot finish it twice.
// The parent hears last, after this transaction's own listeners. Callers hold a strong reference,
// since the completion block may release the last other one.
void Transaction::finish_(bool success) {
    if (complete_) return;
    complete_ = true;
    milestones_.clear();
    listeners_.clear();
    _addAuditHistory(success ? "completed" : "completed without success");
    _didComplete();
    auto block = std::move(completion_);
    completion_ = nullptr;
    if (block) block(success);
    for (auto& o : liveObservers_()) o->transactionDidComplete(*this);
    if (auto p = parent_.lock()) p->childCompleted_(*this);
}

void Transaction::_addAuditHistory(const std::string& entry) {
    if (buildAudit_) audit_.push_back(entry);
}

std::string Transaction::description() const {
    std::string s = fmt::format("<{}: {}", className(), static_cast<const void*>(this));
    for (auto& [k, v] : _customizedDescriptionProperties()) s += fmt::format("; {} = {}", k, v);
    return s + ">";
}

std::string Transaction::debugDescription() const {
    std::string s = description();
    s += fmt::format(" started={} complete={} failed={} interrupted={}", started_, complete_, failed_, interrupted_);
    if (!milestones_.empty()) {
        s += " milestones=(";
        bool first = true;
        for (auto& m : milestones_) {
            s += (first ? "" : ", ") + m;
            first = false;
        }
        s += ")";
    }
    for (auto& c : children_) s += "\n  child " + c->description();
    for (auto& a : audit_) s += "\n  audit: " + a;
    return s;
}

}  // namespace kestros::scene
