#pragma once

// Where a background connection gets its stream pair: a provider opens the pair for the server
// URL and reports errors that arrive after it handed the streams over.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "velorad/Connection/VLDConnectionMetrics.h"

namespace kestros::net {
class InputStream;
class OutputStream;
}  // namespace kestros::net

class VLDAceConnectionAnalysisInfo;
class VLDConnectionType;
class VLDStreamProvider;

class VLDStreamProviderDelegate {
public:
    virtual ~VLDStreamProviderDelegate() = default;
    virtual void streamProvider(VLDStreamProvider* provider, const kestros::Error& receivedError) = 0;
};

class VLDStreamProvider {
public:
    // Both streams and no error, or the error (and streams only if the provider had them).
    using StreamPairCompletion = std::function<void(std::shared_ptr<kestros::net::InputStream>,
                                                    std::shared_ptr<kestros::net::OutputStream>,
                                                    std::optional<kestros::Error>)>;
    // The metrics the far end of the provider kept for the connection, or none.
    using RemoteMetricsCompletion = std::function<void(VLDConnectionMetricsPtr)>;

    virtual ~VLDStreamProvider() = default;
    virtual void setDelegate(std::weak_ptr<VLDStreamProviderDelegate> delegate) = 0;
    virtual void openStreamPairForURL(const std::string& url, const std::optional<std::string>& aceHost,
                                      StreamPairCompletion completion) = 0;
    // Bytes the connection writes before anything else; none when the provider has no header.
    virtual std::optional<std::vector<uint8_t>> headerData() = 0;
    virtual bool shouldFallbackQuickly() = 0;
    virtual std::shared_ptr<VLDConnectionType> connectionType() = 0;
    virtual std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() = 0;
    virtual void getRemoteMetrics(RemoteMetricsCompletion completion) = 0;
    virtual std::optional<std::string> getResolvedHost() = 0;
    virtual void close() = 0;
};
