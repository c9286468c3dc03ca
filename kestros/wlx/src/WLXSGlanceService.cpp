#include "kestros/wlx/WLXSGlanceService.h"

namespace kestros::wlx {

plist::Value WLXSGlanceServiceEncodeError(const std::optional<Error>& error) {
    if (!error) return plist::Value::dictionary({});
    return plist::Value::dictionary({{"domain", error->domain()},
                                     {"code", plist::Value(int64_t(error->code()))},
                                     {"description", error->localizedDescription()}});
}

std::optional<Error> WLXSGlanceServiceDecodeError(const plist::Value& value) {
    auto domain = value.getString("domain");
    if (!domain) return std::nullopt;
    return Error(*domain, value.getInt("code").value_or(0), value.getString("description").value_or(""));
}

std::shared_ptr<const qpc::Interface<WLXSGlanceServiceServerExportedInterface>> WLXSGlanceServiceInterface() {
    using I = WLXSGlanceServiceServerExportedInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXSGlanceServiceServerExportedInterface",
        qpc::method<&I::hasMaximumNumberOfActiveGlances>("hasMaximumNumberOfActiveGlances:"),
        qpc::method<&I::isVantleKitGlanceWithIdentifierActive>("isVantleKitGlanceWithIdentifierActive:completion:",
                                                               {{"NSString"}}),
        qpc::method<&I::updateInstallStateForVantleKitGlanceWithIdentifier>(
            "updateInstallStateForVantleKitGlanceWithIdentifier:toInstallState:", {{"NSString"}, {"NSNumber"}}),
        qpc::method<&I::displayGlanceWithVantleKitIdentifier>("displayGlanceWithVantleKitIdentifier:completion:",
                                                              {{"NSString"}}),
        qpc::method<&I::dismissGlanceWithVantleKitIdentifier>("dismissGlanceWithVantleKitIdentifier:", {{"NSString"}}),
        qpc::method<&I::preheatGlanceWithVantleKitIdentifiers>("preheatGlanceWithVantleKitIdentifiers:completion:",
                                                               {{"NSArray", "NSString"}}));
    return i;
}

}  // namespace kestros::wlx
