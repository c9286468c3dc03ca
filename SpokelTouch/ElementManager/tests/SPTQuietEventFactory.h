#pragma once

// What the tests that run the event factory beside an element manager share: a factory for a
// 40 x 60 mm screen of 320 x 480 points that plays no sound, stops no speech and whose workspace
// hooks do nothing, the hand records one finger makes, and the factory's orderly stop.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <kestros/accessibility/AXEventRecord.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"

namespace spokeltouch::factorytest {

// Takes the factory's events, so that a finger used in a test moves nothing in the manager.
class SwallowingElementManagement : public SPTElementManagementProtocol, public SPTRotorManagementProtocol {
public:
    void handleEvent(std::shared_ptr<SPTEvent>) override {}
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol>) override {}
    bool rotorEnabled() const override { return true; }
    void hideVisualRotor() override {}
};

// The quiet factory, handing its events to `events` (its element and its rotor manager); its
// unit-test-mode hook answers `unitTestMode`.
template <class Events>
std::shared_ptr<SPTEventFactory> makeQuietEventFactory(const std::shared_ptr<Events>& events, bool unitTestMode = true) {
    SPTEventFactoryEnvironment env;
    env.physicalWidthMm = 40;
    env.physicalHeightMm = 60;
    env.screenSize = {320, 480};
    auto factory = SPTEventFactory::create(env);
    factory->setSoundPlayer([](const std::string&) {});
    factory->setSpeechStopper([](int32_t) {});
    SPTEventFactory::WorkspaceHooks hooks;
    hooks.userEventOccured = [] {};
    hooks.unmuteEligibleEventOccured = [] {};
    hooks.deviceOrientation = [] { return 1; };
    hooks.inspectorMode = [] { return false; };
    hooks.unitTestMode = [unitTestMode] { return unitTestMode; };
    factory->setWorkspaceHooks(hooks);
    factory->setElementManager(events);
    factory->setRotorManager(events);
    return factory;
}

// One finger's hand record of `type` at a screen point, stamped now; with no point, no finger is
// on the screen (a lift).
inline kestros::accessibility::AXEventRecord handRecord(std::optional<SPTPoint> at, uint32_t type) {
    kestros::accessibility::AXHandPath path;
    path.index = 1;
    if (at) path.location = {at->x, at->y};
    auto record = kestros::accessibility::AXEventRecord::hand(
        type, at ? std::vector{path} : std::vector<kestros::accessibility::AXHandPath>{}, kestros::time::ticks());
    record.handInfo->currentFingerCount = at ? 1 : 0;
    return record;
}

// Takes the factory out of the workspace (when given) before it shuts down, so that nothing
// reaches a stopped factory, and lets it go. The caller drains its queues afterwards.
inline void stopQuietEventFactory(std::shared_ptr<SPTEventFactory>& factory, SPTWorkspace* workspace) {
    if (workspace) workspace->setEventFactoryForTests(nullptr);
    if (factory) factory->shutdown();
    factory.reset();
}

}  // namespace spokeltouch::factorytest
