#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"

IMSConnectivityHelperRef IMSConnectivityHelperWifi::create(IMSConnHelperManagerInterface& manager,
                                                           kestros::dispatch::QueuePtr queue) {
    return std::make_shared<IMSConnectivityHelperWifi>(manager, std::move(queue));
}

IMSConnectivityHelperWifi::IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager,
                                                     kestros::dispatch::QueuePtr queue)
    : manager_(manager), queue_(std::move(queue)), logger_(makeStaticLogger(kQRMLogModule5wi).withSubDomain("wifi")) {}

void IMSConnectivityHelperWifi::startUsing() {
    std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
    wifiConnection_ = event::global::wifiAvailable.connect(queue_, [weak](bool available) {
        auto self = weak.lock();
        if (!self) return;
        self->logger_.log(fku::level::kInfo, "Wi-Fi {}", available ? "available" : "lost");
        if (available) self->manager_.connectivityUp();
        else self->manager_.connectivityDown();
    });
}

void IMSConnectivityHelperWifi::stopUsing() { wifiConnection_.disconnect(); }

namespace {
void setImsConnectionActive(const fku::StaticLogger& log, bool active) {
    auto data = copySharedDataService();
    if (!data) {
        log.write(fku::level::kInfo, "No data service for the IMS PDN");
        return;
    }
    data->setConnectionActive(1u << kDataConnectionIM, active, 3, active ? "IMS over Wi-Fi" : "IMS down");
}
}  // namespace

void IMSConnectivityHelperWifi::acitvatePDN() { setImsConnectionActive(logger_, true); }
void IMSConnectivityHelperWifi::deactivatePDN() { setImsConnectionActive(logger_, false); }
