// The daemon events the call controller follows: power and reset of the baseband, the IMS
// transport, Wi-Fi for data, the data service's connection configuration and the IMS features.
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataWifiMonitor.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

void CallControllerImpl::subscribeToDaemonEvents() {
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    auto& c = daemonEventConnections_;
    c.emplace_back(event::global::reset.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleBasebandReset();
    }));
    c.emplace_back(event::global::off.connect(weak, queue_, [weak](radio::PowerChangeType) {
        if (auto self = weak.lock()) self->setRadioOn(false);
    }));
    c.emplace_back(event::global::on.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->setRadioOn(true);
    }));
    c.emplace_back(event::ims::TransportModeChanged.connect(weak, queue_, [weak](bool iwlan) {
        if (auto self = weak.lock()) self->setTransportMode(iwlan);
    }));
    c.emplace_back(event::data::connectionConfigChanged.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) self->handleConnectionConfigChanged();
    }));
    c.emplace_back(event::data::dataWifiAvailable.connect(weak, queue_, [weak](bool available, const InterfaceNameList&) {
        if (auto self = weak.lock()) self->setDataWifiAvailable(available);
    }));
    // The daemon's event says only whether each transport carries IMS services; that counts as voice.
    c.emplace_back(event::data::ImsFeatureChanged.connect(weak, queue_, [weak](bool cellular, bool wifi) {
        if (auto self = weak.lock()) self->setImsFeatures(cellular ? 1 : 0, wifi ? 1 : 0);
    }));
}

bool CallControllerImpl::isDataWifiAvailableNow() {
    auto monitor = DataWifiMonitor::instance();
    return monitor && monitor->isWifiAvailable();
}
