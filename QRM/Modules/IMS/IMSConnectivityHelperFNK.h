#pragma once
// IMS connectivity over the cellular data contexts. Without a baseband there is no IMS context to
// bring up, so the helper only stands in the manager's list.
#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"

class IMSConnectivityHelperFNK : public IMSConnectivityHelperInterface {
public:
    // Runs on queue (the manager's).
    static IMSConnectivityHelperRef create(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);

    IMSConnectivityHelperFNK(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);
    IMSConnectivityTransport getTransport() const override { return kIMSTransportCellular; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

private:
    IMSConnHelperManagerInterface& manager_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
};
