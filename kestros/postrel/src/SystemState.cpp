/*
 * Providers note boolean states, and the board answers with the most recently noted value among
 * the valid ones. Every provider is on the board from construction to destruction. Where both
 * locks are needed, the board's is taken before the provider's; the reverse order could deadlock.
 */
#include "kestros/postrel/SystemState.h"

#include <set>

namespace kestros::postrel {

namespace {
struct Board {
    std::mutex m;
    std::set<PSTSystemStateProvider*> providers;
    uint64_t order = 0;
};
Board& board() {
    static Board b;
    return b;
}
}  // namespace

PSTSystemStateProvider::PSTSystemStateProvider() {
    std::lock_guard lock(board().m);
    board().providers.insert(this);
}

PSTSystemStateProvider::~PSTSystemStateProvider() {
    std::lock_guard lock(board().m);
    board().providers.erase(this);
}

void PSTSystemStateProvider::noteChangeOfState(uint64_t state, bool newValue) {
    std::lock_guard b(board().m);
    std::lock_guard lock(m_);
    if (!valid_) return;
    states_[state] = newValue;
    // One counter serves all providers, so notes can be ordered across them. It starts at 1, above
    // the 0 that boardValueForState begins with.
    notedAt_[state] = ++board().order;
}

void PSTSystemStateProvider::invalidate() {
    std::lock_guard b(board().m);
    std::lock_guard lock(m_);
    valid_ = false;
    states_.clear();
    notedAt_.clear();
}

bool PSTSystemStateProvider::isValid() const {
    std::lock_guard lock(m_);
    return valid_;
}

// If A notes true and then B notes false, the answer is false; once B is invalidated, A's true
// counts again.
std::optional<bool> PSTSystemStateProvider::boardValueForState(uint64_t state) {
    std::lock_guard b(board().m);
    std::optional<bool> value;
    uint64_t latest = 0;
    for (auto* p : board().providers) {
        std::lock_guard lock(p->m_);
        if (!p->valid_) continue;
        auto it = p->states_.find(state);
        if (it == p->states_.end()) continue;
        uint64_t at = p->notedAt_[state];
        if (at > latest) latest = at, value = it->second;
    }
    return value;
}

}  // namespace kestros::postrel
