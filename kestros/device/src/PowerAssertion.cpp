#include "kestros/device/PowerAssertion.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/Power.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

struct Table {
    std::mutex m;
    std::vector<PowerAssertionInfo> live;
    uint32_t next = 1;
    uint32_t capabilities = kSystemCapabilitiesFullWake;
    int failCreations = 0;
};

Table& table() {
    static auto* t = [] {
        auto* created = new Table;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->live.clear();
            created->capabilities = kSystemCapabilitiesFullWake;
        });
        return created;
    }();
    return *t;
}

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// A raised assertion whose timeout ran out is turned off or released, as the platform does on its
// own; applied whenever the table is read so that the manual clock alone decides.
void applyTimeoutsLocked(Table& t) {
    const int64_t now = time::monotonicNanoseconds();
    std::erase_if(t.live, [&](PowerAssertionInfo& a) {
        if (a.level != kPowerAssertionLevelOn || a.timeoutSeconds <= 0) return false;
        if (now - a.raisedAtNanoseconds < a.timeoutSeconds * kNanosecondsPerSecond) return false;
        if (a.timeoutAction == kPowerAssertTimeoutActionRelease) return true;
        a.level = kPowerAssertionLevelOff;
        return false;
    });
}

std::optional<int> levelOf(const plist::Value& v) {
    if (!v.isNumber()) return std::nullopt;
    const int64_t level = v.asInt64();
    if (level != kPowerAssertionLevelOn && level != kPowerAssertionLevelOff) return std::nullopt;
    return int(level);
}

std::optional<int64_t> timeoutOf(const plist::Value& v) {
    if (!v.isNumber() || v.asDouble() < 0 || v.asDouble() > 1e9) return std::nullopt;
    return v.asInt64();
}

bool isTimeoutAction(const plist::Value& v) {
    return v.isString() && (v.stringValue() == kPowerAssertTimeoutActionTurnOff ||
                            v.stringValue() == kPowerAssertTimeoutActionRelease);
}

Error badArgument(const char* what) { return Error(kPowerErrorDomain, kPowerErrorBadArgument, what); }

}  // namespace

Result<uint32_t> createPowerAssertionWithProperties(const plist::Value& properties) {
    if (!properties.isDictionary()) return badArgument("power assertion properties must be a dictionary");
    const auto type = properties.getString(kPowerAssertTypeKey);
    const auto name = properties.getString(kPowerAssertNameKey);
    if (!type || type->empty() || !name || name->empty())
        return badArgument("a power assertion needs an AssertType and an AssertName");
    // Made without a level, the assertion is on: creating it is the request to hold the state.
    int level = kPowerAssertionLevelOn;
    if (const auto* v = properties.get(kPowerAssertLevelKey)) {
        auto l = levelOf(*v);
        if (!l) return badArgument("AssertLevel must be 0 or 255");
        level = *l;
    }
    int64_t timeout = 0;
    if (const auto* v = properties.get(kPowerAssertTimeoutSecondsKey)) {
        auto t = timeoutOf(*v);
        if (!t) return badArgument("TimeoutSeconds must be a non-negative number");
        timeout = *t;
    }
    std::string action = kPowerAssertTimeoutActionTurnOff;
    if (const auto* v = properties.get(kPowerAssertTimeoutActionKey)) {
        if (!isTimeoutAction(*v)) return badArgument("unknown TimeoutAction");
        action = v->stringValue();
    }
    auto& t = table();
    std::lock_guard l(t.m);
    if (t.failCreations > 0) {
        --t.failCreations;
        return badArgument("power assertion creation refused");
    }
    uint32_t id = t.next++;
    PowerAssertionInfo info;
    info.id = id;
    info.type = *type;
    info.level = level;
    info.name = *name;
    info.timeoutSeconds = timeout;
    info.timeoutAction = action;
    info.raisedAtNanoseconds = time::monotonicNanoseconds();
    t.live.push_back(std::move(info));
    return id;
}

Status setPowerAssertionProperty(uint32_t id, std::string_view key, const plist::Value& value) {
    auto& t = table();
    std::lock_guard l(t.m);
    applyTimeoutsLocked(t);
    auto it = std::find_if(t.live.begin(), t.live.end(), [id](const PowerAssertionInfo& a) { return a.id == id; });
    if (it == t.live.end()) return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "no such power assertion");
    if (key == kPowerAssertLevelKey) {
        auto level = levelOf(value);
        if (!level) return badArgument("AssertLevel must be 0 or 255");
        it->level = *level;
        if (*level == kPowerAssertionLevelOn) it->raisedAtNanoseconds = time::monotonicNanoseconds();
    } else if (key == kPowerAssertTimeoutSecondsKey) {
        auto timeout = timeoutOf(value);
        if (!timeout) return badArgument("TimeoutSeconds must be a non-negative number");
        it->timeoutSeconds = *timeout;
        it->raisedAtNanoseconds = time::monotonicNanoseconds();
    } else if (key == kPowerAssertTimeoutActionKey) {
        if (!isTimeoutAction(value)) return badArgument("unknown TimeoutAction");
        it->timeoutAction = value.stringValue();
    } else {
        return badArgument("that power assertion property cannot be changed");
    }
    return {};
}

std::optional<PowerAssertionInfo> powerAssertion(uint32_t id) {
    auto& t = table();
    std::lock_guard l(t.m);
    applyTimeoutsLocked(t);
    auto it = std::find_if(t.live.begin(), t.live.end(), [id](const PowerAssertionInfo& a) { return a.id == id; });
    if (it == t.live.end()) return std::nullopt;
    return *it;
}

uint32_t currentSystemCapabilities() {
    auto& t = table();
    std::lock_guard l(t.m);
    return t.capabilities;
}

void setCurrentSystemCapabilities(uint32_t capabilities) {
    auto& t = table();
    std::lock_guard l(t.m);
    t.capabilities = capabilities;
}

Result<uint32_t> createPowerAssertion(const std::string& type, int level, const std::string& name,
                                      const std::string& details) {
    if (type.empty() || name.empty() || (level != kPowerAssertionLevelOn && level != kPowerAssertionLevelOff))
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, "a power assertion needs a type, a name and a level of 0 or 255");
    auto& t = table();
    std::lock_guard l(t.m);
    uint32_t id = t.next++;
    PowerAssertionInfo info;
    info.id = id;
    info.type = type;
    info.level = level;
    info.name = name;
    info.details = details;
    t.live.push_back(std::move(info));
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
    applyTimeoutsLocked(t);
    return t.live;
}

bool isPowerAssertionHeld(const std::string& type) {
    auto& t = table();
    std::lock_guard l(t.m);
    applyTimeoutsLocked(t);
    return std::any_of(t.live.begin(), t.live.end(),
                       [&](const PowerAssertionInfo& a) { return a.type == type && a.level == kPowerAssertionLevelOn; });
}

void resetPowerAssertionsForTests() {
    auto& t = table();
    std::lock_guard l(t.m);
    t.live.clear();
    t.capabilities = kSystemCapabilitiesFullWake;
    t.failCreations = 0;
}

void failPowerAssertionCreationsForTests(int count) {
    auto& t = table();
    std::lock_guard l(t.m);
    t.failCreations = count;
}

}  // namespace kestros::device
