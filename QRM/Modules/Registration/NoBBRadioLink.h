#pragma once
// What the radio module without a baseband tells the stack in the baseband's place: Wi-Fi
// availability becomes an LTE data attach (and its loss a detach), and airplane mode with no Wi-Fi
// reports the radio as off. Both inputs come from the property bus and are handled on the link's
// own queue, the initial values included, so that no delivery can race the first one.
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestModule.h"

class NoBBRadioLink : public std::enable_shared_from_this<NoBBRadioLink> {
public:
    static constexpr const char* kWifiStatusPath = "/tvn/props/wifi_status";
    static constexpr const char* kAirplaneModePath = "/tvn/props/airplane_mode";

    // Called on the link's queue after an attach, to start the data service.
    using ActivateData = std::function<void()>;
    static std::shared_ptr<NoBBRadioLink> create(ActivateData activate = nullptr);
    ~NoBBRadioLink();

    // Connects to the property bus and follows both paths, and follows the data service's
    // "dataWifiAvailable" event; false without a bus.
    bool start();
    void stop();

    // The handlers themselves, on the queue (the property deliveries call them).
    void handleWifiAvailable_sync(bool available);
    void handleAirplaneMode_sync(bool on);
    void checkNoBBRadioDownCondition_sync();

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    bool isRadioReportedOff() const { return wifiOffInAirplaneMode_; }

private:
    explicit NoBBRadioLink(ActivateData activate);

    kestros::dispatch::QueuePtr queue_;
    kestros::fku::RestModule rest_;
    ActivateData activate_;
    boost::signals2::connection wifiEvent_;
    bool wifiAvailable_ = false;
    bool airplaneMode_ = false;
    // The radio starts out reported off, so the first check that finds it on says so.
    bool wifiOffInAirplaneMode_ = true;
};
