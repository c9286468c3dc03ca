#pragma once

// The stream provider of the connection through the paired phone (the "Peer" method): its stream
// pair comes from the proxy service's shared peer stream connection in the client role, and its
// header, written before anything else on the stream, tells the phone which server to connect to.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velorad/Connection/VLDPeerStreamConnection.h"
#include "velorad/Connection/VLDStreamProvider.h"

// Kept for the connection's fall-back rules: code 0 ends a fall-back chain at once.
inline constexpr int64_t kVLDPeerStreamConnectionErrorUnrecoverable = kVLDPeerStreamConnectionErrorNoDevice;
inline constexpr int64_t kVLDPeerStreamConnectionErrorNoLink = kVLDPeerStreamConnectionErrorDeviceConnectionClosed;

class VLDPeerStreamProvider final : public VLDStreamProvider,
                                    public VLDPeerStreamConnectionDelegate,
                                    public std::enable_shared_from_this<VLDPeerStreamProvider> {
public:
    VLDPeerStreamProvider() = default;
    // A provider on a given peer stream connection (tests).
    explicit VLDPeerStreamProvider(std::shared_ptr<VLDPeerStreamConnection> peerConnection)
        : peerConnection_(std::move(peerConnection)) {}

    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate> delegate) override {
        std::lock_guard l(delegateLock_);
        delegate_ = std::move(delegate);
    }
    void openStreamPairForURL(const std::string& url, const std::optional<std::string>& aceHost,
                              StreamPairCompletion completion) override;
    std::optional<std::vector<uint8_t>> headerData() override;
    bool shouldFallbackQuickly() override { return true; }
    std::shared_ptr<VLDConnectionType> connectionType() override;
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override { return nullptr; }
    void getRemoteMetrics(RemoteMetricsCompletion completion) override;
    std::optional<std::string> getResolvedHost() override { return std::nullopt; }
    void close() override;

    void peerStreamConnectionFailedWithError(VLDPeerStreamConnection* connection, const kestros::Error& error) override;

    const std::optional<std::string>& url() const { return url_; }

private:
    const std::shared_ptr<VLDPeerStreamConnection>& peerConnection();

    // The peer stream connection reports failures on its own thread while the connection sets or
    // clears the delegate on its queue.
    std::mutex delegateLock_;
    std::weak_ptr<VLDStreamProviderDelegate> delegate_;
    std::optional<std::string> url_;
    std::shared_ptr<VLDPeerStreamConnection> peerConnection_;
};

// The longest URL text a header can carry: its length travels in 16 bits.
inline constexpr size_t kVLDPeerStreamHeaderMaxURLLength = 0xFFFF;

// 0x51 0x41, the URL text's byte length as a big-endian 16-bit number, then the text. None for a
// URL without text (empty or not UTF-8) and for one of 64 KiB or more, whose length the header
// cannot carry.
std::optional<std::vector<uint8_t>> VLDPeerStreamCreateHeaderData(const std::string& url);
// How many bytes the header takes at the front of buffer: 0 while more are needed, -1 for a bad
// header (wrong magic, text that is not UTF-8). With a complete header, *url is its URL, or none
// when the text is not a well-formed URL. The buffer is not changed.
long VLDPeerStreamReadHeader(std::span<const uint8_t> buffer, std::optional<std::string>* url);
