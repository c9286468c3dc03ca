/*
 * Records which connections hold one kind of assertion and tells subscribers when holdings come
 * and go. The public calls post to the kind's own queue, or wait on it for the names, and the
 * _sync methods do the work there, so the holder and callback lists need no lock. An addition asks
 * the hook first, then notifies, then stores; a removal tells the hook first, then erases, then
 * notifies.
 */
#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"

#include "QRM/Source/Common/QRMLogModule.h"

using namespace kestros::qpc;
namespace level = fku::level;

TVNQpcAssertionBase::TVNQpcAssertionBase(const std::string& name, const std::string& logModule)
    : fku::SharedLoggable<TVNQpcAssertionBase>(name + "::assertion", makeStaticLogger(logModule)), name_(name) {}

TVNQpcAssertionBase::~TVNQpcAssertionBase() = default;

void TVNQpcAssertionBase::add(const qpc_object_t& owner, const std::string& holderName) {
    execute_weak([owner, holderName](const std::shared_ptr<TVNQpcAssertionBase>& self) {
        self->add_sync(owner, holderName);
    });
}

void TVNQpcAssertionBase::remove(const qpc_object_t& owner) {
    if (qpc_get_type(owner) != QPC_TYPE_CONNECTION) return;
    execute_weak([owner](const std::shared_ptr<TVNQpcAssertionBase>& self) { self->removeOne_sync(owner); });
}

void TVNQpcAssertionBase::removeAll(const qpc_object_t& owner) {
    if (qpc_get_type(owner) != QPC_TYPE_CONNECTION) return;
    execute_weak([owner](const std::shared_ptr<TVNQpcAssertionBase>& self) {
        while (self->removeOne_sync(owner)) {
        }
    });
}

std::vector<std::string> TVNQpcAssertionBase::getHolderNames() const {
    return execute_sync([this] {
        std::vector<std::string> names;
        names.reserve(holders_.size());
        for (const auto& h : holders_) names.push_back(h.holderName);
        return names;
    });
}

void TVNQpcAssertionBase::addStateCallback(kestros::dispatch::QueuePtr queue, StateCallback callback) {
    auto entry = std::make_shared<QueuedStateCallback>(QueuedStateCallback{std::move(queue), std::move(callback)});
    execute_weak([entry](const std::shared_ptr<TVNQpcAssertionBase>& self) {
        self->stateCallbacks_.push_back(entry);
    });
}

void TVNQpcAssertionBase::addHolderCallback(kestros::dispatch::QueuePtr queue, HolderCallback callback) {
    auto entry = std::make_shared<QueuedHolderCallback>(QueuedHolderCallback{std::move(queue), std::move(callback)});
    execute_weak([entry](const std::shared_ptr<TVNQpcAssertionBase>& self) {
        self->holderCallbacks_.push_back(entry);
    });
}

// One owner may be added several times; each accepted call stores its own entry. A refused owner,
// or one that is not a connection, stores nothing but falls through to the last line, so
// onAllReleased_sync runs once more if nobody holds the assertion.
void TVNQpcAssertionBase::add_sync(const qpc_object_t& owner, const std::string& holderName) {
    if (qpc_get_type(owner) == QPC_TYPE_CONNECTION) {
        const bool accepted = onAddition_sync(owner, holderName);
        if (accepted) {
            // Tested before the push, so only the step from 0 to 1 holders reports true; a second
            // holder causes holder callbacks alone.
            if (holders_.empty()) {
                getLogger().log(level::kInfo, "Assertion {} being acquired, Calling {} call back(s)", name_,
                                stateCallbacks_.size());
                runStateCallbacks_sync(true);
            }
            getLogger().log(level::kInfo, "Assertion {} being acquired, Calling {} per assertion call back(s)", name_,
                            holderCallbacks_.size());
            runHolderCallbacks_sync(holderName, true);
            holders_.push_back(Holder{holderName, owner});
        }
        getLogger().log(level::kInfo, "Assertion '{}' added={}; total assertion count is now {}", holderName,
                        accepted ? 1 : 0, holders_.size());
        if (accepted) return;
    }
    if (holders_.empty()) onAllReleased_sync();
}

// Finds the first entry by object identity and returns false when there is none, which ends the
// loop in removeAll. For a connection that is the only holder and holds twice, the passes leave 1
// and then 0 entries, the second also reports the state false, and the third returns false.
bool TVNQpcAssertionBase::removeOne_sync(const qpc_object_t& owner) {
    auto it = holders_.begin();
    while (it != holders_.end() && it->owner.get() != owner.get()) ++it;
    if (it == holders_.end()) return false;
    // A copy, because erase destroys the entry while its name is still needed for the holder
    // callbacks.
    const Holder holder = *it;
    onRemoval_sync(owner, holder);
    getLogger().log(level::kInfo, "Assertion '{}' removed; total assertion count is now {}", holder.holderName,
                    holders_.size() - 1);
    holders_.erase(it);
    if (holders_.empty()) {
        onAllReleased_sync();
        // Checked again after the hook: false is announced only if the list is still empty.
        if (holders_.empty()) {
            getLogger().log(level::kInfo, "Assertion {} being relinquished, Calling {} call back(s)", name_,
                            stateCallbacks_.size());
            runStateCallbacks_sync(false);
        }
    }
    getLogger().log(level::kInfo, "Assertion {} being relinquished, Calling {} per assertion call back(s)", name_,
                    holderCallbacks_.size());
    runHolderCallbacks_sync(holder.holderName, false);
    return true;
}

void TVNQpcAssertionBase::runStateCallbacks_sync(bool held) {
    for (const auto& entry : stateCallbacks_) {
        // The block shares ownership of the entry, so the callback still exists when the queue
        // gets to it. Entries without a queue or callback are skipped, though the logged count
        // includes them.
        if (entry->queue && entry->callback) entry->queue->async([entry, held] { entry->callback(held); });
    }
}

void TVNQpcAssertionBase::runHolderCallbacks_sync(const std::string& holderName, bool added) {
    for (const auto& entry : holderCallbacks_) {
        if (entry->queue && entry->callback) {
            entry->queue->async([entry, holderName, added] { entry->callback(holderName, added); });
        }
    }
}
