#pragma once

// The engine's interface to the diagnostics server: one operation per request, mostly blocking
// until the reply is in, with the log lines that trace the session; it tells the app's screen
// when connectivity is lost or back. The blocking operations must not be called on the server
// callback queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

#include "PeltoDiagnostics/Connection/DASessionManager.h"

namespace diagnostics {

class DAClientStatus;
class DACommandResponse;
class DATestResult;

// The app's root screen: shown and hidden from the server callback queue (the screen moves the
// work to the main queue).
class DADisplayNetworkRequiredDelegate {
public:
    virtual ~DADisplayNetworkRequiredDelegate() = default;
    virtual void displayNetworkRequired() = 0;
    virtual void hideNetworkRequired() = 0;
    virtual void displayWiFiRequired() = 0;
    virtual void hideWiFiRequired() = 0;
};

inline constexpr double kDALocalizationDownloadTimeoutSeconds = 5.0;

class DAConnectionManager : public DASessionManagerConnectionStatusDelegate,
                            public std::enable_shared_from_this<DAConnectionManager> {
public:
    static std::shared_ptr<DAConnectionManager> sharedInstance();

    std::shared_ptr<DASessionManager> sessionManager() const;
    std::weak_ptr<DADisplayNetworkRequiredDelegate> networkDisconnectDelegate() const;
    void setNetworkDisconnectDelegate(std::weak_ptr<DADisplayNetworkRequiredDelegate> delegate);

    // Nothing in the system calls it (its body would expose the serial numbers).
    bool postSessionExistsForSerialNumbers(const std::vector<std::string>& serialNumbers,
                                           const std::optional<std::string>& ticket, double timeoutSeconds);
    // Waits at most 5 s.
    void downloadLocalizationBundle();
    // The reply's "sessionId", or none.
    std::optional<std::string> postEnrollWithSerialNumber(const std::string& serialNumber);
    bool postProfile(const kestros::plist::Value& profile, const std::optional<std::string>& sessionID);
    // None when there is no reply or no "statusResponse".
    std::shared_ptr<DACommandResponse> postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                        const std::optional<std::string>& sessionID);
    bool postTestResults(const std::shared_ptr<DATestResult>& results, const std::optional<std::string>& sessionID);
    // Does not wait: the completion gets whether the server took the file. The file is deleted
    // only after a successful upload (a failed one keeps it for the error report).
    void postFilePath(const std::filesystem::path& filePath, const std::string& fileSequence,
                      const std::string& totalFiles, const kestros::plist::Value& testID, const std::string& dataID,
                      const std::optional<std::string>& sessionID, std::function<void(bool success)> completion);

    void cancelAndInvalidateConnections();

    // DASessionManagerConnectionStatusDelegate
    void connectionIsConnected(const std::shared_ptr<DAConnection>& connection, bool connected) override;

    // Tests: a fresh shared instance over a fresh session manager.
    static void resetForTesting();

private:
    DAConnectionManager() = default;
    mutable std::mutex mutex_;
    std::shared_ptr<DASessionManager> sessionManager_;
    std::weak_ptr<DADisplayNetworkRequiredDelegate> networkDisconnectDelegate_;
};

}  // namespace diagnostics
