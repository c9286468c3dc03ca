#pragma once

// The analysis the session asks for when a connection fails, a request fails visibly or a retry
// succeeds. Connection-failure analyses run at most once per 45 s in the process.

#include <cstdint>
#include <optional>
#include <string>

class VLDNetworkAnalyzer {
public:
    static void performAnalysisForURL(const std::optional<std::string>& url, int32_t failedInterfaceIndex,
                                      std::optional<int64_t> sendBufferSize, bool wwanPreferred);
    static void performRequestAnalysisForURL(const std::optional<std::string>& url, int32_t failedInterfaceIndex,
                                             std::optional<int64_t> sendBufferSize, bool wwanPreferred);
    static void performRetrySuccessAnalysisForURL(const std::optional<std::string>& url, int32_t failedInterfaceIndex,
                                                  std::optional<int64_t> sendBufferSize, bool wwanPreferred);

    // Forgets the time of the last connection-failure analysis (each test starts without one).
    static void resetForTesting();

private:
    static void _sendAnalysisMessageForURL(const std::optional<std::string>& url, int32_t ifaceIndex,
                                           std::optional<int64_t> bufSize, bool userVisibleFailure, bool wwanPreferred,
                                           bool successfulRetry);
};
