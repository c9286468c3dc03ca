#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"

#include "QRM/Source/Common/QRMLogModule.h"

IMSConnectivityHelperRef IMSConnectivityHelperWifi::create(IMSConnHelperManagerInterface& manager,
                                                           kestros::dispatch::QueuePtr queue) {
    return std::make_shared<IMSConnectivityHelperWifi>(manager, std::move(queue));
}

IMSConnectivityHelperWifi::IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager,
                                                     kestros::dispatch::QueuePtr queue)
    : manager_(manager), queue_(std::move(queue)), logger_(makeStaticLogger(kQRMLogModule5wi).withSubDomain("wifi")) {}
