#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXBrightnessServerExportedInterface>> WLXBrightnessServerExportedInterfaceDescription() {
    static const auto i = qpc::makeInterface<WLXBrightnessServerExportedInterface>(
        "WLXBrightnessServerExportedInterface",
        qpc::method<&WLXBrightnessServerExportedInterface::calculateBrightness>("calculateBrightness:renderTime:"));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXBrightnessClientExportedInterface>> WLXBrightnessClientExportedInterfaceDescription() {
    static const auto i = qpc::makeInterface<WLXBrightnessClientExportedInterface>(
        "WLXBrightnessClientExportedInterface",
        qpc::method<&WLXBrightnessClientExportedInterface::triggerBrightnessCalculation>("triggerBrightnessCalculation:"));
    return i;
}

}  // namespace kestros::wlx
