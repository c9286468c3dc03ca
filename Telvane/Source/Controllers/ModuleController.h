#pragma once
// A technology module's controller: a serial work context (a monitor) with a name, the
// technologies it supports, those active now and a switch state, subscribed to the switching
// events. Everything but the event slots' queuing runs on the monitor's queue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "kestros/dispatch/Group.h"
#include "kestros/fku/Monitor.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

class ModuleController : public fku::concurrency::Monitor {
public:
    enum State : uint8_t { kStateDeactivating = 0, kStateActivating = 1, kStateIdle = 2 };

    // "deactivating", "activating", "idle"; "???" above 2.
    static const char* getStateName(unsigned state);

    ModuleController(std::string name, WirelessTechnologyList supported);
    ModuleController(const fku::concurrency::Monitor& parent, std::string name, WirelessTechnologyList supported);
    ~ModuleController() override;

    // Once after construction: subscribes the controller on its own queue.
    virtual void bootstrap();
    // Called on the monitor's queue by the switching events.
    virtual void handleSwitching(WirelessTechnologyList technologies, kestros::dispatch::Group group) = 0;
    virtual void handleSwitchComplete(WirelessTechnologyList technologies, kestros::dispatch::Group group) = 0;
    virtual std::string getName() const { return name_; }

    // Read on the monitor's queue.
    State getState_sync() const;
    WirelessTechnologyList getSupportedTechnologies() const { return supported_; }
    WirelessTechnologyList getActiveTechnologies_sync() const;

protected:
    // The module enters group for each piece of asynchronous work of the (de)activation and
    // leaves it when done; the controller waits for it.
    virtual void activateController_sync(WirelessTechnologyList technologies, kestros::dispatch::Group group) = 0;
    virtual void deactivateController_sync(WirelessTechnologyList technologies, kestros::dispatch::Group group) = 0;
    virtual void bootstrap_sync();
    virtual void connectEvents_sync();
    virtual void dumpState_sync() = 0;

    void setState(State state);
    void addToActiveTechnologyMask(uint32_t mask);
    void removeFromActiveTechnologyMask(uint32_t mask);
    // A logger named "<controller name>:<function>".
    fku::StaticLogger functionLogger(const char* function) const;
    void assertOnMonitorQueue(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;

    State state_ = kStateIdle;
    std::string name_;
    WirelessTechnologyList supported_;
    WirelessTechnologyList active_;

private:
    // The slots hold this controller by plain pointer: they must go before it does.
    std::vector<boost::signals2::scoped_connection> connections_;
};

// A module's creation parameters, a dictionary of property-list values.
class ModulePersonality {
public:
    explicit ModulePersonality(kestros::plist::Value parameters) : parameters_(std::move(parameters)) {}
    // The string under "transport"; a missing or non-string entry is a programming error.
    std::string getModuleType() const;
    std::optional<kestros::plist::Value> getValue(const std::string& key) const;

private:
    kestros::plist::Value parameters_;
};
