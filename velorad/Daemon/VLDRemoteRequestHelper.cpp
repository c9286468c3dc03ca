#include "velorad/Daemon/VLDRemoteRequestHelper.h"

using namespace kestros;

std::shared_ptr<vco::VCOStartRelavoRequest> VLDRemoteRequestHelper::requestWithActivityInfo(
    const plist::Value& activityInfo) {
    auto request = vco::VCOStartRelavoRequest::create();
    request->setRelavoData(activityInfo.getData("Data"));
    return request;
}

void VLDRemoteRequestHelper::getInfoForRelavoPayload(const vco::AceObjectPtr& payload,
                                                     std::optional<plist::Value>* userInfo,
                                                     std::optional<std::string>* webpageURL) {
    if (auto session = vco::VCOCast<vco::VCOSessionRelavoPayload>(payload)) {
        auto data = session->sessionRelavoData();
        if (userInfo && data) *userInfo = plist::Value::dictionary({{"Data", plist::Value::data(std::move(*data))}});
    } else if (auto uri = vco::VCOCast<vco::VCOURIRelavoPayload>(payload)) {
        if (webpageURL) *webpageURL = uri->link();
    }
}
