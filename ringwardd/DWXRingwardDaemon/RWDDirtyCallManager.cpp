#include "ringwardd/DWXRingwardDaemon/RWDDirtyCallManager.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/dwx/DWXLogging.h"

namespace {
constexpr const char* kCategory = "DirtyCallManager";

std::string poolText(const std::vector<RWDCallPtr>& calls) {
    std::string out = "(";
    for (const auto& c : calls) out += (out.size() > 1 ? ", " : "") + c->uniqueProxyIdentifier();
    return out + ")";
}
}  // namespace

void RWDDirtyCallManager::addCall(const RWDCallPtr& call) {
    if (!kestros::dispatch::Queue::main()->isCurrent()) {
        DWXAssertionFailure(fmt::format("{} must be called from the main thread", "-[RWDDirtyCallManager addCall:]"));
        return;
    }
    if (!call) return;
    if (dirtyCalls_.empty()) dispatchDrain();
    if (std::find(dirtyCalls_.begin(), dirtyCalls_.end(), call) != dirtyCalls_.end()) return;
    RWDLog(kCategory, 2, "Adding call {} to dirty calls pool", call->description());
    dirtyCalls_.push_back(call);
}

void RWDDirtyCallManager::dispatchDrain() {
    RWDLog(kCategory, 2, "Asked to dispatch drain the pool");
    queue_->async([self = shared_from_this()] { self->drain(); });
}

void RWDDirtyCallManager::drain() {
    RWDLog(kCategory, 2, "Draining pool with dirty calls: {}", poolText(dirtyCalls_));
    if (dirtyCalls_.empty()) return;
    auto batch = std::move(dirtyCalls_);
    dirtyCalls_.clear();
    for (const auto& call : batch)
        if (auto d = delegate_.lock()) d->dirtyCallManagerProcessCall(*this, call);
}
