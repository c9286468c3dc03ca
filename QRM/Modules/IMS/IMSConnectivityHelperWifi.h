#pragma once
// IMS connectivity over Wi-Fi (Wi-Fi calling). The connection work joins with the Wi-Fi calling
// service; until then the helper only stands in the manager's list.
#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"

class IMSConnectivityHelperWifi : public IMSConnectivityHelperInterface {
public:
    // Runs on queue (the manager's); logs as "5wi.wifi".
    static IMSConnectivityHelperRef create(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);

    IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);
    IMSConnectivityTransport getTransport() const override { return kIMSTransportWifi; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    const fku::StaticLogger& getLogger() const { return logger_; }

private:
    IMSConnHelperManagerInterface& manager_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
};
