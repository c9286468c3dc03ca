#pragma once
// The daemon's airplane mode: the property "/tvn/props/airplane_mode", on while at least one enter
// assertion is alive. The system setting reaches it through PVNSettings, which holds the one enter
// assertion ("PVNSettings") while the setting is on.
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"

inline constexpr const char* kAirplaneModePropertyPath = "/tvn/props/airplane_mode";

class AirplaneMode : public fku::SharedLoggable<AirplaneMode>,
                     public fku::Singleton<AirplaneMode, fku::PthreadMutexGuardPolicy> {
public:
    // The assertion's name; the assertion lives as long as some holder keeps the handle.
    using AssertionHandle = std::shared_ptr<const std::string>;

    // The process-wide owner (created on first use).
    using fku::Singleton<AirplaneMode, fku::PthreadMutexGuardPolicy>::instance;
    // Builds the owner and queues its bootstrap.
    static std::shared_ptr<AirplaneMode> create();

    // Returns at once; registration and decision run on the queue.
    AssertionHandle createEnterAssertion(std::string name);

    // The current value, read on the queue.
    bool getMode_sync() const;
    // The assertion listing as the decision lines print it.
    std::string getAssertionListing_sync() const;

private:
    friend std::shared_ptr<AirplaneMode> fku::make_shared_ptr<AirplaneMode>();
    AirplaneMode();

    void bootstrap();
    AssertionHandle createHandle(std::string name);
    void evaluateState(const std::string& reason);
    void setMode(bool on);
    std::string listing() const;
    void dumpState();

    fku::RestModule module_;
    PublishedProperty<bool> airplaneMode_{false};
    std::vector<std::weak_ptr<const std::string>> enterAssertions_;
    // Nothing creates one; kept so that the decision table stays whole.
    std::vector<std::weak_ptr<const std::string>> forbidAssertions_;
    boost::signals2::scoped_connection dumpStateConnection_;
};
