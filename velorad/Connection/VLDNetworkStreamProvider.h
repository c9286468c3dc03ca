#pragma once

// The stream provider of every connection method but the peer link: a TCP connection (multipath
// where the route allows it) to the assistant server, with TLS for https, handed over as the
// stream pair. All of it runs on the background connection's queue, given at creation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "velorad/Connection/VLDStreamProvider.h"

namespace kestros::net {
class StreamTask;
struct StreamTaskOptions;
struct StreamPair;
}  // namespace kestros::net
namespace kestros::vco {
class VCOConnectionPolicyRoute;
}

class VLDNetworkStreamProvider final : public VLDStreamProvider,
                                       public std::enable_shared_from_this<VLDNetworkStreamProvider> {
public:
    static std::shared_ptr<VLDNetworkStreamProvider> initWithQueue(kestros::dispatch::QueuePtr queue);
    ~VLDNetworkStreamProvider() override;

    // Set before opening.
    void setPolicyRoute(const std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute>& route);
    void setPrefersWWAN(bool prefersWWAN) { prefersWWAN_ = prefersWWAN; }
    void setConnectByPOPEnabled(bool enabled) { connectByPOPEnabled_ = enabled; }

    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate> delegate) override { delegate_ = std::move(delegate); }
    void openStreamPairForURL(const std::string& url, const std::optional<std::string>& aceHost,
                              StreamPairCompletion completion) override;
    std::optional<std::vector<uint8_t>> headerData() override { return std::nullopt; }
    bool shouldFallbackQuickly() override { return false; }
    std::shared_ptr<VLDConnectionType> connectionType() override;
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override;
    void getRemoteMetrics(RemoteMetricsCompletion completion) override;
    std::optional<std::string> getResolvedHost() override { return resolvedHost_; }
    void close() override;

    // Deployment settings, process-wide. The PEM file of trust anchors for the server's
    // certificate (unset: the device's "/System/Library/Kestros/TrustAnchors.pem" when it has
    // one, else the system's anchors); certificates are always checked.
    static void setTrustAnchorsFile(const std::string& path);
    static std::string trustAnchorsFile();
    // A plain "http" server is refused unless this is switched on and the build is internal.
    static void setInsecureServersAllowedForTesting(bool allowed);
    static bool insecureServersAllowed();
    // The source-application identifier a connect-by-POP session carries.
    static void setPOPSourceApplicationIdentifier(const std::string& identifier);
    static std::string popSourceApplicationIdentifier();

    static std::optional<std::string> _getHostnameForPOPWithUrl(const std::optional<std::string>& urlHost,
                                                                const std::optional<std::string>& aceHost);

    bool isCanceled() const { return isCanceled_; }
    const std::optional<std::string>& interfaceName() const { return interfaceName_; }
    int32_t interfaceIndex() const { return interfaceIndex_; }
    // The options the last open made its task with (none when it made none).
    const std::shared_ptr<const kestros::net::StreamTaskOptions>& lastTaskOptions() const { return lastOptions_; }

    // How a made task gets its streams: the task's own connection unless replaced (tests hand
    // over streams of their own). done runs on the given queue.
    using StreamConnector =
        std::function<void(const std::shared_ptr<kestros::net::StreamTask>& task, kestros::dispatch::QueuePtr queue,
                           std::function<void(kestros::Result<kestros::net::StreamPair>)> done)>;
    void setStreamConnector(StreamConnector connector) { connector_ = std::move(connector); }

    struct OperationQueue;

private:
    explicit VLDNetworkStreamProvider(kestros::dispatch::QueuePtr queue);
    void _getConfiguredStreamPair(StreamPairCompletion completion);
    void complete(std::shared_ptr<kestros::net::InputStream> input, std::shared_ptr<kestros::net::OutputStream> output,
                  std::optional<kestros::Error> error);
    void streamTaskDidBecomeInputStreamOutputStream(std::shared_ptr<kestros::net::InputStream> input,
                                                    std::shared_ptr<kestros::net::OutputStream> output);
    void sessionDidBecomeInvalidWithError(const std::optional<kestros::Error>& error);
    void viabilityChanged(bool viable, uint64_t open);

    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<VLDStreamProviderDelegate> delegate_;
    std::optional<std::string> url_;
    std::optional<std::string> aceHost_;
    std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute> route_;
    bool prefersWWAN_ = false;
    bool connectByPOPEnabled_ = false;
    std::shared_ptr<kestros::net::InputStream> inputStream_;
    std::shared_ptr<kestros::net::OutputStream> outputStream_;
    std::shared_ptr<VLDConnectionType> connectionType_;
    int32_t interfaceIndex_ = 0;
    std::optional<std::string> interfaceName_;
    bool isCanceled_ = false;
    std::shared_ptr<OperationQueue> opQueue_;
    StreamPairCompletion completion_block_;
    std::optional<std::string> resolvedHost_;
    std::shared_ptr<kestros::net::StreamTask> task_;
    std::shared_ptr<const kestros::net::StreamTaskOptions> lastOptions_;
    StreamConnector connector_;
    uint64_t openCount_ = 0;
    uint64_t viabilityReportedForOpen_ = 0;
};
