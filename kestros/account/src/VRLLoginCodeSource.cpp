#include "kestros/account/VRLLoginCodeSource.h"

#include <mutex>
#include <span>

#include "kestros/base/Singleton.h"
#include "kestros/security/Random.h"

namespace kestros::account {

namespace {

// Never destroyed: a code may be asked for on a queue thread while the process exits.
std::mutex& hookLock() {
    static auto* m = new std::mutex;
    return *m;
}

std::function<VRLLoginCodeAnswer()>& hookSlot() {
    static auto* hook = new std::function<VRLLoginCodeAnswer()>;
    return *hook;
}

VRLLoginCodeAnswer deviceCode() {
    // Draws above the last whole multiple of the limit are drawn again, so that every code is
    // equally likely.
    constexpr uint64_t kSpan = uint64_t(1) << 32;
    constexpr uint64_t kUsable = kSpan - kSpan % VRLLoginCodeSource::kCodeLimit;
    for (;;) {
        uint32_t raw = 0;
        auto filled = security::fillRandom(std::span(reinterpret_cast<uint8_t*>(&raw), sizeof raw));
        if (!filled.ok()) return {std::nullopt, filled.error().code() ? filled.error().code() : -1};
        if (raw < kUsable) return {raw % VRLLoginCodeSource::kCodeLimit, 0};
    }
}

}  // namespace

VRLLoginCodeAnswer VRLLoginCodeSource::generateCode() {
    std::function<VRLLoginCodeAnswer()> hook;
    {
        std::lock_guard l(hookLock());
        hook = hookSlot();
    }
    return hook ? hook() : deviceCode();
}

void VRLLoginCodeSource::setHookForTesting(std::function<VRLLoginCodeAnswer()> hook) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { setHookForTesting(nullptr); }); });
    std::lock_guard l(hookLock());
    hookSlot() = std::move(hook);
}

}  // namespace kestros::account
