#pragma once

// The element manager and rotor as the event factory's tests see them: every event the factory
// sends is kept, in order, and the few questions the factory asks answer what the test set.

#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"

namespace spokeltouch {

class FakeManager : public SPTElementManagementProtocol, public SPTRotorManagementProtocol {
public:
    void handleEvent(std::shared_ptr<SPTEvent> event) override { events.push_back(std::move(event)); }
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> d) override { delegate = std::move(d); }
    void handleNotification(int32_t kind, const kestros::plist::Value&) override {
        if (log) log->push_back("manager " + std::to_string(kind) + (factory && factory->isInPreview() ? " preview" : ""));
    }
    bool shouldSnarfCrown() const override { return snarfCrown; }
    bool allowsSystemControlEventForPosition(int32_t) const override { return allowEdges; }
    SPTRect currentLineFrame() const override { return lineFrame; }
    bool rotorEnabled() const override { return rotor; }
    void hideVisualRotor() override { ++hides; }

    // The commands sent, without the idle and tracking events unless asked for.
    std::vector<std::string> commands(bool withIdleAndTracking = false) const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (!withIdleAndTracking && (e->command() == SPTEventCommandIdle || e->command() == SPTEventCommandTracking)) continue;
            out.push_back(e->command());
        }
        return out;
    }
    size_t count(const char* command) const {
        size_t n = 0;
        for (const auto& e : events) n += e->command() == command;
        return n;
    }
    std::shared_ptr<SPTEvent> last(const char* command) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if ((*it)->command() == command) return *it;
        return nullptr;
    }

    std::vector<std::shared_ptr<SPTEvent>> events;
    std::weak_ptr<SPTElementUpdateProtocol> delegate;
    // Where the manager's notifications are written, when the test wants them.
    std::vector<std::string>* log = nullptr;
    SPTEventFactory* factory = nullptr;
    bool snarfCrown = false;
    bool allowEdges = true;
    SPTRect lineFrame{};
    bool rotor = true;
    int hides = 0;
};

}  // namespace spokeltouch
