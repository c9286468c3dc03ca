#pragma once

// The pickable audio routes of one audio category and mode, in the system audio controller's
// order, and the questions over them. Questions and refreshes run on the collection's own queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXAudioRoute.h"

class RWDAudioRouteCollection : public std::enable_shared_from_this<RWDAudioRouteCollection> {
public:
    RWDAudioRouteCollection(std::string category, std::optional<std::string> mode);

    const std::string& category() const { return category_; }
    const std::optional<std::string>& mode() const { return mode_; }
    std::vector<DWXAudioRoute> routes() const;
    std::optional<DWXAudioRoute> preferredAndActiveRoute() const;
    bool isReceiverRouteAvailable() const;
    bool isSpeakerRouteAvailable() const;
    bool isWirelessHeadsetRouteAvailable() const;
    bool isWavrelRouteAvailable() const;
    bool isCarAudioRouteAvailable() const;
    bool isBluetoothRouteAvailable() const;
    bool isAnyRouteAvailableWithBluetoothEndpointType(int type) const;
    bool isAnyRouteAvailableWithUniqueIdentifier(const std::string& identifier) const;
    bool isAnyPreferredRouteAvailableAndActive() const;
    // Calls block for each route passing test, in order, until the block sets stop.
    void enumerateRoutesInvokingBlock(const std::function<void(const DWXAudioRoute&, bool& stop)>& block,
                                      const std::function<bool(const DWXAudioRoute&)>& test) const;
    void updatePickableRoutes();
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    std::optional<DWXAudioRoute> routePassingTest(const std::function<bool(const DWXAudioRoute&)>& test) const;
    bool anyRoutePasses(const std::function<bool(const DWXAudioRoute&)>& test) const {
        return routePassingTest(test).has_value();
    }
    std::string category_;
    std::optional<std::string> mode_;
    std::optional<std::vector<kestros::plist::Value>> routeDictionaries_;
    kestros::dispatch::QueuePtr queue_;
};
