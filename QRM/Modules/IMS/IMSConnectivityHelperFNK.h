#pragma once
// IMS connectivity over the cellular data contexts: keeps the IMS connection of the data service
// up, retries a failed bring-up with growing delays, backs off after errors that ask for it, falls
// back from IPv6 to IPv4, and tells the manager whether IMS over cellular is possible now
// (connection available, no back-off running, some PDP type allowed).
//
// Everything runs on the manager's queue, the one handed to create.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"

class IMSConnectivityHelperFNK : public IMSConnectivityHelperInterface,
                                 public std::enable_shared_from_this<IMSConnectivityHelperFNK> {
public:
    static constexpr uint32_t kDefaultT3402Ms = 720000;
    static constexpr uint32_t kBringUpDelaysSec[] = {0, 5, 10, 30, 60, 120, 240, 300};
    static constexpr uint32_t kIPv4 = 1;
    static constexpr uint32_t kIPv6 = 2;

    // Subscribes the T3402 event for the helper's life.
    static IMSConnectivityHelperRef create(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);

    IMSConnectivityHelperFNK(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);
    ~IMSConnectivityHelperFNK() override;
    IMSConnectivityTransport getTransport() const override { return kIMSTransportCellular; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    void startUsing() override;
    void stopUsing() override;
    void acitvatePDN() override;
    void deactivatePDN() override;
    void clearBackoffTimer();
    std::string getNetworkInterface() const;
    void resetServiceMasks() {}
    void resetPdnState();
    DataContextType getTransportType() const override;

    // Connection available, no back-off running and some PDP type allowed.
    bool hasConnectivity() const { return connectionAvailable_ && !backoffTimer_ && allowedPdpType_ != 0; }
    uint32_t attemptCount() const { return attemptCount_; }
    uint32_t allowedPdpType() const { return allowedPdpType_; }
    uint32_t t3402() const { return t3402_; }
    bool retryPending() const { return retryTimer_ != nullptr; }
    bool backoffRunning() const { return backoffTimer_ != nullptr; }

    // ---- inputs (event handlers; public for tests, on the queue) ----
    void handleConnectionAvailability_sync(const std::vector<DataConnectionAvailability>& list);
    void handleDataContextStatusChanged_sync(int32_t state, uint32_t mask, const std::vector<DataModeConnectionMask>& modes,
                                             uint64_t serviceMask);
    void handleDataContextActivateError_sync(int32_t error, uint32_t mask, int32_t family);
    void handleT3402Changed_sync(uint32_t ms);
    // The back-off an activation error asks for, in milliseconds (0: none).
    uint32_t backoffFor(int32_t error) const;

private:
    void changeConnectivity_sync(const std::function<void()>& change);
    void setConnectionAvailable_sync(bool available);
    void createBackoffTimer_sync(uint32_t ms);
    bool clearBackoffTimer_sync();
    void reloadAllowedPdpType_sync();
    void removeAllowedPdpType_sync(uint32_t protocol);
    void reportConnectivity_sync();
    void scheduleBringUp_sync(bool now);
    void retryTimerFired_sync();
    void backoffTimerFired_sync();
    void activatePdpContext_sync();

    IMSConnHelperManagerInterface& manager_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
    boost::signals2::scoped_connection t3402Connection_;
    std::vector<boost::signals2::scoped_connection> connections_;
    bool connectionAvailable_ = false;
    int32_t pdpState_ = 0;
    uint32_t attemptCount_ = 0;
    uint32_t t3402_ = kDefaultT3402Ms;
    std::unique_ptr<DataTimer> backoffTimer_;
    std::unique_ptr<DataTimer> retryTimer_;
    uint32_t allowedPdpType_ = 0;
};
