#include "QRM/Modules/IMS/IMSConnectivityHelperFNK.h"

#include "QRM/Source/Common/QRMLogModule.h"

IMSConnectivityHelperRef IMSConnectivityHelperFNK::create(IMSConnHelperManagerInterface& manager,
                                                          kestros::dispatch::QueuePtr queue) {
    return std::make_shared<IMSConnectivityHelperFNK>(manager, std::move(queue));
}

IMSConnectivityHelperFNK::IMSConnectivityHelperFNK(IMSConnHelperManagerInterface& manager,
                                                   kestros::dispatch::QueuePtr queue)
    : manager_(manager), queue_(std::move(queue)), logger_(makeStaticLogger(kQRMLogModule5wi)) {}
