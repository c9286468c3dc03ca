#include "QRM/Modules/CallModule/CallState.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"

namespace callList::model {

namespace {
const std::string& monitorName() {
    static const std::string name = "call::model::CallState";
    return name;
}
}  // namespace

const char* CallState::stateName(int32_t state) {
    switch (state) {
    case kStateInactive: return "kStateInactive";
    case kStateActive: return "kStateActive";
    }
    KESTROS_ASSERT(false && "success");
    return "";
}

CallState::CallState() : Monitor(monitorName()) {}

CallState& CallState::instance() {
    static CallState* made = [] {
        auto* s = new CallState();
        // The model lives for the process; tests start from a fresh state.
        kestros::registerSingletonReset([s] {
            s->state_ = kStateInactive;
            s->voipCall_ = false;
        });
        return s;
    }();
    return *made;
}

void CallState::setState(int32_t state) {
    execute([this, state] { setState_sync(state); });
}

void CallState::setVoipCall(bool voip) {
    execute([this, voip] { voipCall_ = voip; });
}

bool CallState::isCallActive() const {
    bool active = false;
    executeSync([&] { active = state_ == kStateActive; });
    return active;
}

bool CallState::isVoipCall() const {
    bool voip = false;
    executeSync([&] { voip = voipCall_; });
    return voip;
}

void CallState::setState_sync(int32_t state) {
    getMonitorQueue()->assertCurrent();
    const char* from = stateName(state_);
    const char* to = stateName(state);
    auto logger = makeStaticLogger(monitorName() + ":setState_sync");
    FKU_LOG(logger, fku::level::kInfo) << "Changing from " << from << " to " << to;
    state_ = state;
    if (state == kStateActive) event::global::active.fire();
    else event::global::inactive.fire();
}

}  // namespace callList::model
