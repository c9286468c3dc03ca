#include "Telvane/Source/Controllers/ModuleController.h"

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

using kestros::dispatch::Group;

const char* ModuleController::getStateName(unsigned state) {
    switch (state) {
        case kStateDeactivating: return "deactivating";
        case kStateActivating: return "activating";
        case kStateIdle: return "idle";
        default: return "???";
    }
}

ModuleController::ModuleController(std::string name, WirelessTechnologyList supported)
    : Monitor(name), name_(std::move(name)), supported_(supported) {}

ModuleController::ModuleController(const fku::concurrency::Monitor& parent, std::string name,
                                   WirelessTechnologyList supported)
    : Monitor(parent, name), name_(std::move(name)), supported_(supported) {}

ModuleController::~ModuleController() = default;

void ModuleController::bootstrap() {
    execute(kPriorityNormal, [this] { bootstrap_sync(); });
}

void ModuleController::bootstrap_sync() {
    assertOnMonitorQueue();
    connectEvents_sync();
}

void ModuleController::connectEvents_sync() {
    assertOnMonitorQueue();
    // Queued inside the monitor's group, so that a switch waits for the work queued before it.
    // The events outlive every controller in the daemon; the slots stay for their life.
    const auto& queue = getMonitorQueue();
    Group group = getMonitorGroup();
    connections_.emplace_back(event::global::dumpState.connect(queue, group, [this] { dumpState_sync(); }));
    connections_.emplace_back(event::global::switching.connect(
        queue, group, [this](WirelessTechnologyList t, Group g) { handleSwitching(t, std::move(g)); }));
    connections_.emplace_back(event::global::switchComplete.connect(
        queue, group, [this](WirelessTechnologyList t, Group g) { handleSwitchComplete(t, std::move(g)); }));
}

ModuleController::State ModuleController::getState_sync() const {
    assertOnMonitorQueue();
    return state_;
}

WirelessTechnologyList ModuleController::getActiveTechnologies_sync() const {
    assertOnMonitorQueue();
    return active_;
}

void ModuleController::setState(State state) {
    assertOnMonitorQueue();
    fku::StaticLogger log = makeStaticLogger(kQRMLogModuleArch);
    if (log.enabled(fku::level::kInfo))
        log.logf(fku::level::kInfo, "%s: Changing state from %s to %s", name_.c_str(), getStateName(state_),
                 getStateName(state));
    state_ = state;
}

void ModuleController::addToActiveTechnologyMask(uint32_t mask) {
    fku::StaticLogger log = functionLogger("addToActiveTechnologyMask");
    if (log.enabled(fku::level::kInfo))
        log.logf(fku::level::kInfo, "Adding %s", describeTechnologyMask(mask).c_str());
    active_.mask |= mask;
}

void ModuleController::removeFromActiveTechnologyMask(uint32_t mask) {
    fku::StaticLogger log = functionLogger("removeFromActiveTechnologyMask");
    if (log.enabled(fku::level::kInfo))
        log.logf(fku::level::kInfo, "Removing %s", describeTechnologyMask(mask).c_str());
    active_.mask &= ~mask;
}

fku::StaticLogger ModuleController::functionLogger(const char* function) const {
    return makeStaticLogger(name_ + ":" + function);
}

void ModuleController::assertOnMonitorQueue(const char* file, int line) const {
    getMonitorQueue()->assertCurrent(file, line);
}

std::string ModulePersonality::getModuleType() const {
    const kestros::plist::Value* moduleType = parameters_.isDictionary() ? parameters_.get("transport") : nullptr;
    const bool present = moduleType != nullptr;
    QRM_ASSERT(present);
    if (!moduleType->isString()) qrmAssertionFailure("CFGetTypeID( moduleType ) == CFStringGetTypeID()", __FILE__, __LINE__);
    return *parameters_.getString("transport");
}

std::optional<kestros::plist::Value> ModulePersonality::getValue(const std::string& key) const {
    const kestros::plist::Value* v = parameters_.isDictionary() ? parameters_.get(key) : nullptr;
    if (!v) return std::nullopt;
    return *v;
}
