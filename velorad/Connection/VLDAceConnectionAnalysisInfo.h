#pragma once

// What the session hands the network analyzer about a failed connection: read-only once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velorad/Session/VLDConnectionType.h"

class VLDAceConnectionAnalysisInfo {
public:
    VLDAceConnectionAnalysisInfo(std::optional<std::string> connectionURL, int32_t interfaceIndex,
                                 std::optional<int64_t> sendBufferSize, bool wwanPreferred,
                                 std::shared_ptr<VLDConnectionType> connectionType)
        : connectionURL_(std::move(connectionURL)), interfaceIndex_(interfaceIndex), sendBufferSize_(sendBufferSize),
          wwanPreferred_(wwanPreferred), connectionType_(std::move(connectionType)) {}

    const std::optional<std::string>& connectionURL() const { return connectionURL_; }
    int32_t interfaceIndex() const { return interfaceIndex_; }
    const std::optional<int64_t>& sendBufferSize() const { return sendBufferSize_; }
    bool wwanPreferred() const { return wwanPreferred_; }
    const std::shared_ptr<VLDConnectionType>& connectionType() const { return connectionType_; }

private:
    const std::optional<std::string> connectionURL_;
    const int32_t interfaceIndex_;
    const std::optional<int64_t> sendBufferSize_;
    const bool wwanPreferred_;
    const std::shared_ptr<VLDConnectionType> connectionType_;
};
