#pragma once

// The stream provider of the connection through the paired device. Its stream comes from the
// peer link, which this program does not carry yet: until it does, opening fails at once with a
// peer-stream error that lets the connection fall back to the network. The provider header (so
// that the phone can tell where to forward the stream), the quick fall-back and the connection
// type are its own and already final.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velorad/Connection/VLDStreamProvider.h"

// Codes of VLDPeerStreamConnectionErrorDomain; code 0 ends a fall-back chain at once.
inline constexpr int64_t kVLDPeerStreamConnectionErrorUnrecoverable = 0;
inline constexpr int64_t kVLDPeerStreamConnectionErrorNoLink = 1;

class VLDPeerStreamProvider final : public VLDStreamProvider {
public:
    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate> delegate) override { delegate_ = std::move(delegate); }
    void openStreamPairForURL(const std::string& url, const std::optional<std::string>& aceHost,
                              StreamPairCompletion completion) override;
    std::optional<std::vector<uint8_t>> headerData() override;
    bool shouldFallbackQuickly() override { return true; }
    std::shared_ptr<VLDConnectionType> connectionType() override;
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override { return nullptr; }
    void getRemoteMetrics(RemoteMetricsCompletion completion) override;
    std::optional<std::string> getResolvedHost() override { return std::nullopt; }
    void close() override {}

private:
    std::weak_ptr<VLDStreamProviderDelegate> delegate_;
    std::optional<std::string> url_;
};

// 0x51 0x41, the URL's byte length as a big-endian 16-bit number, then the URL; none for an
// empty URL or one too long to be counted in 16 bits.
std::optional<std::vector<uint8_t>> VLDPeerStreamProviderHeaderForURL(const std::string& url);
