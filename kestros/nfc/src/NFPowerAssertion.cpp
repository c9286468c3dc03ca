#include "kestros/nfc/NFPowerAssertion.h"

#include "kestros/device/PowerAssertion.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::nfc {

namespace {
NFPowerAssertion* gShared = nullptr;
std::once_flag gOnce;
}  // namespace

NFPowerAssertion& NFPowerAssertion::sharedPowerAssertion() {
    std::call_once(gOnce, [] {
        gShared = new NFPowerAssertion;
        registerSingletonReset([] { resetForTests(); });
    });
    return *gShared;
}

bool NFPowerAssertion::holdPowerAssertion(const std::string& name) {
    std::lock_guard lock(m_);
    auto& held = held_[name];
    if (held.count == 0) {
        auto id = device::createPowerAssertion(device::kPowerAssertionPreventUserIdleSystemSleep,
                                               device::kPowerAssertionLevelOn, name, "NFC");
        if (!id.ok()) {
            KESTROS_LOG(log::kErr, "Failed to take power assertion {}: {}", name, id.error().description());
            held_.erase(name);
            return false;
        }
        held.id = id.value();
    }
    ++held.count;
    return true;
}

bool NFPowerAssertion::releasePowerAssertion(const std::string& name) {
    std::lock_guard lock(m_);
    auto it = held_.find(name);
    if (it == held_.end()) {
        KESTROS_LOG(log::kErr, "Power assertion {} released but not held", name);
        return false;
    }
    if (--it->second.count == 0) {
        (void)device::releasePowerAssertion(it->second.id);
        held_.erase(it);
    }
    return true;
}

int NFPowerAssertion::holdCount(const std::string& name) const {
    std::lock_guard lock(m_);
    auto it = held_.find(name);
    return it == held_.end() ? 0 : it->second.count;
}

void NFPowerAssertion::resetForTests() {
    auto& shared = sharedPowerAssertion();
    std::lock_guard lock(shared.m_);
    for (auto& [name, held] : shared.held_) (void)device::releasePowerAssertion(held.id);
    shared.held_.clear();
}

}  // namespace kestros::nfc
