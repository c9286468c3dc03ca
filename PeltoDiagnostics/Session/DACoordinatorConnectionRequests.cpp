#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DACoordinator.h"
#include "PeltoDiagnostics/Support/DAMessages.h"

namespace diagnostics {

namespace {

// The coordinator's requests through the shared connection manager (read at each call, so that a
// manager reset by a test is the one used).
class ConnectionRequests final : public DACoordinatorRequests {
public:
    bool postProfile(const kestros::plist::Value& profile, const std::optional<std::string>& sessionID) override {
        return DAConnectionManager::sharedInstance()->postProfile(profile, sessionID);
    }
    std::shared_ptr<DACommandResponse> postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                        const std::optional<std::string>& sessionID) override {
        return DAConnectionManager::sharedInstance()->postClientStatus(status, sessionID);
    }
    bool postTestResults(const DATestResultPtr& results, const std::optional<std::string>& sessionID) override {
        return DAConnectionManager::sharedInstance()->postTestResults(results, sessionID);
    }
    void postFilePath(const std::string& path, const std::string& fileSequence, const std::string& totalFiles,
                      const kestros::plist::Value& testID, const std::string& dataID,
                      const std::optional<std::string>& sessionID, std::function<void(bool)> completion) override {
        DAConnectionManager::sharedInstance()->postFilePath(path, fileSequence, totalFiles, testID, dataID, sessionID,
                                                            std::move(completion));
    }
};

}  // namespace

std::shared_ptr<DACoordinatorRequests> DACoordinatorConnectionRequests() {
    static const auto requests = std::make_shared<ConnectionRequests>();
    return requests;
}

}  // namespace diagnostics
