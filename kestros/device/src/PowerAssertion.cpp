#include "kestros/device/PowerAssertion.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/Power.h"

namespace kestros::device {

namespace {

struct Table {
    std::mutex m;
    std::vector<PowerAssertionInfo> live;
    uint32_t next = 1;
};

Table& table() {
    static auto* t = [] {
        auto* created = new Table;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->live.clear();
        });
        return created;
    }();
    return *t;
}

}  // namespace

Result<uint32_t> createPowerAssertion(const std::string& type, int level, const std::string& name,
                                      const std::string& details) {
    if (type.empty() || name.empty() || (level != kPowerAssertionLevelOn && level != kPowerAssertionLevelOff))
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, "a power assertion needs a type, a name and a level of 0 or 255");
    auto& t = table();
    std::lock_guard l(t.m);
    uint32_t id = t.next++;
    t.live.push_back({id, type, level, name, details});
    return id;
}

Status releasePowerAssertion(uint32_t id) {
    auto& t = table();
    std::lock_guard l(t.m);
    auto it = std::find_if(t.live.begin(), t.live.end(), [id](const PowerAssertionInfo& a) { return a.id == id; });
    if (it == t.live.end()) return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "no such power assertion");
    t.live.erase(it);
    return {};
}

std::vector<PowerAssertionInfo> powerAssertions() {
    auto& t = table();
    std::lock_guard l(t.m);
    return t.live;
}

bool isPowerAssertionHeld(const std::string& type) {
    auto& t = table();
    std::lock_guard l(t.m);
    return std::any_of(t.live.begin(), t.live.end(),
                       [&](const PowerAssertionInfo& a) { return a.type == type && a.level == kPowerAssertionLevelOn; });
}

void resetPowerAssertionsForTests() {
    auto& t = table();
    std::lock_guard l(t.m);
    t.live.clear();
}

}  // namespace kestros::device
