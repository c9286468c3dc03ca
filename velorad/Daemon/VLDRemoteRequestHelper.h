#pragma once

// Hand-over data of a request that the paired device passes on, turned into what a local request
// needs: the request info the phone sent, and the start command or payload fields it stands for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

class VLDRemoteRequestHelper {
public:
    const std::optional<kestros::af::AFRequestInfo>& remoteRequestInfo() const { return remoteRequestInfo_; }
    // Each new info is a new parking: a check made for an earlier one sees the number move on.
    void setRemoteRequestInfo(std::optional<kestros::af::AFRequestInfo> info) {
        remoteRequestInfo_ = std::move(info);
        ++remoteRequestGeneration_;
    }
    uint64_t remoteRequestGeneration() const { return remoteRequestGeneration_; }
    // Told whether the parked request was started.
    const std::function<void(bool)>& completion() const { return completion_; }
    void setCompletion(std::function<void(bool)> completion) { completion_ = std::move(completion); }

    // A hand-over start command carrying the "Data" entry of the activity information.
    static std::shared_ptr<kestros::vco::VCOStartRelavoRequest> requestWithActivityInfo(
        const kestros::plist::Value& activityInfo);
    // A session payload gives {"Data": its data} (nothing without data), a link payload its link;
    // each out-parameter is written only when given; other payloads give nothing.
    static void getInfoForRelavoPayload(const kestros::vco::AceObjectPtr& payload,
                                        std::optional<kestros::plist::Value>* userInfo,
                                        std::optional<std::string>* webpageURL);

private:
    std::optional<kestros::af::AFRequestInfo> remoteRequestInfo_;
    uint64_t remoteRequestGeneration_ = 0;
    std::function<void(bool)> completion_;
};
