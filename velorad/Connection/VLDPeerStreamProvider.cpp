#include "velorad/Connection/VLDPeerStreamProvider.h"

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {
constexpr int32_t kPeerTechnology = 3002;
}

std::optional<std::vector<uint8_t>> VLDPeerStreamProviderHeaderForURL(const std::string& url) {
    if (url.empty() || url.size() > 0xFFFF) return std::nullopt;
    std::vector<uint8_t> header = {0x51, 0x41, static_cast<uint8_t>(url.size() >> 8), static_cast<uint8_t>(url.size())};
    header.insert(header.end(), url.begin(), url.end());
    return header;
}

void VLDPeerStreamProvider::openStreamPairForURL(const std::string& url, const std::optional<std::string>&,
                                                 StreamPairCompletion completion) {
    url_ = url;
    kestros::Error error(VLDPeerStreamConnectionErrorDomain, kVLDPeerStreamConnectionErrorNoLink,
                         "no stream to the paired device");
    AFLog(6, AFLogContext::Connection, "VLDPeerStreamProvider openStreamPairForURL {} (null) (null) {}", url,
          error.description());
    if (completion) completion(nullptr, nullptr, error);
}

std::optional<std::vector<uint8_t>> VLDPeerStreamProvider::headerData() {
    if (!url_) return std::nullopt;
    return VLDPeerStreamProviderHeaderForURL(*url_);
}

std::shared_ptr<VLDConnectionType> VLDPeerStreamProvider::connectionType() {
    return VLDConnectionType::initWithTechnology(kPeerTechnology);
}

void VLDPeerStreamProvider::getRemoteMetrics(RemoteMetricsCompletion completion) {
    if (completion) completion(nullptr);
}
