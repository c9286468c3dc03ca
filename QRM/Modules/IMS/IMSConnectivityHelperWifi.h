#pragma once
// IMS connectivity over Wi-Fi (Wi-Fi calling): while it is the manager's current helper, Wi-Fi
// availability is the manager's connectivity, and the IMS PDN is asked of the data service, which
// carries it over the Wi-Fi data path.
#include <boost/signals2/connection.hpp>

#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"

class IMSConnectivityHelperWifi : public IMSConnectivityHelperInterface,
                                  public std::enable_shared_from_this<IMSConnectivityHelperWifi> {
public:
    // Runs on queue (the manager's); logs as "5wi.wifi".
    static IMSConnectivityHelperRef create(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);

    IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager, kestros::dispatch::QueuePtr queue);
    IMSConnectivityTransport getTransport() const override { return kIMSTransportWifi; }
    void startUsing() override;
    void stopUsing() override;
    void acitvatePDN() override;
    void deactivatePDN() override;
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    const fku::StaticLogger& getLogger() const { return logger_; }

private:
    IMSConnHelperManagerInterface& manager_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
    boost::signals2::scoped_connection wifiConnection_;
};
