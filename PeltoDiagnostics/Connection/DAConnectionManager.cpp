#include "PeltoDiagnostics/Connection/DAConnectionManager.h"

#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Serialization.h"

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

std::mutex& sharedMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::shared_ptr<DAConnectionManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<DAConnectionManager>;
    return *slot;
}

std::string text(const Value& v) {
    auto json = kestros::plist::encodeJson(v, false);
    return json ? *json : std::string("(not printable)");
}

std::string text(const std::optional<DAError>& error) { return error ? error->description() : std::string("(null)"); }

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// What the reply block hands the waiting caller.
struct Reply {
    std::mutex mutex;
    std::optional<Value> response;
    std::optional<DAError> error;
    kestros::dispatch::Semaphore done{0};
};

std::shared_ptr<Reply> send(const std::shared_ptr<DASessionManager>& manager, const std::shared_ptr<DAConnection>& connection,
                            bool retry) {
    auto reply = std::make_shared<Reply>();
    connection->setRetryOnNetworkDisconnected(retry);
    connection->setDidReceiveResponse([reply](std::optional<Value> response, std::optional<DAError> error) {
        {
            std::lock_guard lock(reply->mutex);
            reply->response = std::move(response);
            reply->error = std::move(error);
        }
        reply->done.signal();
    });
    manager->addConnection(connection);
    return reply;
}

}  // namespace

std::shared_ptr<DAConnectionManager> DAConnectionManager::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        slot.reset(new DAConnectionManager());
        slot->sessionManager_ = DASessionManager::sharedInstance();
        slot->sessionManager_->setDelegate(slot);
    }
    return slot;
}

void DAConnectionManager::resetForTesting() {
    std::lock_guard lock(sharedMutex());
    auto fresh = std::shared_ptr<DAConnectionManager>(new DAConnectionManager());
    fresh->sessionManager_ = DASessionManager::sharedInstance();
    fresh->sessionManager_->setDelegate(fresh);
    sharedSlot() = fresh;
}

std::shared_ptr<DASessionManager> DAConnectionManager::sessionManager() const {
    std::lock_guard lock(mutex_);
    return sessionManager_;
}

std::weak_ptr<DADisplayNetworkRequiredDelegate> DAConnectionManager::networkDisconnectDelegate() const {
    std::lock_guard lock(mutex_);
    return networkDisconnectDelegate_;
}

void DAConnectionManager::setNetworkDisconnectDelegate(std::weak_ptr<DADisplayNetworkRequiredDelegate> delegate) {
    std::lock_guard lock(mutex_);
    networkDisconnectDelegate_ = std::move(delegate);
}

bool DAConnectionManager::postSessionExistsForSerialNumbers(const std::vector<std::string>& serialNumbers,
                                                            const std::optional<std::string>& ticket,
                                                            double timeoutSeconds) {
    DALogLazy(kDALogInfo, [&] {
        std::string serials;
        for (const auto& s : serialNumbers) serials += (serials.empty() ? "" : ", ") + s;
        return "[Session] > Serials: (" + serials + "), Ticket: " + ticket.value_or("(null)");
    });
    auto reply = send(sessionManager(), std::make_shared<DASessionExistsConnection>(serialNumbers, ticket), false);
    if (!reply->done.wait(seconds(timeoutSeconds))) {
        DALog(kDALogError, "[Session] <ERROR> Timeout");
        return false;
    }
    std::lock_guard lock(reply->mutex);
    if (!reply->response) {
        DALog(kDALogError, "[Session] <ERROR> {}", text(reply->error));
        return false;
    }
    DALog(kDALogInfo, "[Session] < Session Successful");
    return true;
}

void DAConnectionManager::downloadLocalizationBundle() {
    DALog(kDALogInfo, "[Localization] > {}", DAConnectionUtilites::acceptLanguage());
    auto reply = send(sessionManager(), std::make_shared<DALocalizationConnection>(), false);
    if (!reply->done.wait(seconds(kDALocalizationDownloadTimeoutSeconds))) {
        DALog(kDALogError, "[Localization] <ERROR> Timeout");
        return;
    }
    std::lock_guard lock(reply->mutex);
    if (reply->response) DALog(kDALogInfo, "[Localization] < Localization Download Successful");
    else DALog(kDALogError, "[Localization] <ERROR> {}", text(reply->error));
}

std::optional<std::string> DAConnectionManager::postEnrollWithSerialNumber(const std::string& serialNumber) {
    DALog(kDALogInfo, "[Enroll] > Serial: {}", serialNumber);
    auto reply = send(sessionManager(), std::make_shared<DAEnrollConnection>(serialNumber), true);
    reply->done.wait();
    std::lock_guard lock(reply->mutex);
    std::optional<std::string> sessionID;
    if (reply->response) sessionID = reply->response->getString("sessionId");
    if (!sessionID) DALog(kDALogError, "[Enroll] <ERROR> {}", text(reply->error));
    // Only a short prefix of the session identifier goes to the log: it is the session's credential.
    DALog(kDALogInfo, "[Enroll] < Serial: {}, Session: {}", serialNumber,
          sessionID ? sessionID->substr(0, 8) + "..." : std::string("(null)"));
    return sessionID;
}

bool DAConnectionManager::postProfile(const Value& profile, const std::optional<std::string>& sessionID) {
    // The profile carries the device's identifiers: only at debug level.
    DALogLazy(kDALogDebug, [&] { return "[Profile] > Profile: " + text(profile); });
    DALog(kDALogInfo, "[Profile] > Profile");
    auto reply = send(sessionManager(), std::make_shared<DAProfileConnection>(profile, sessionID), true);
    reply->done.wait();
    std::lock_guard lock(reply->mutex);
    if (!reply->response) {
        DALog(kDALogError, "[Profile] <ERROR> {}", text(reply->error));
        return false;
    }
    DALog(kDALogInfo, "[Profile] < Profile Successful");
    return true;
}

std::shared_ptr<DACommandResponse> DAConnectionManager::postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                                         const std::optional<std::string>& sessionID) {
    if (!status) return nullptr;
    DALog(kDALogInfo, "[Status] > Test: {}, Status: {}, Progress: {}%", status->currentTest.value_or("(null)"),
          status->clientStatus, text(status->progress));
    auto reply = send(sessionManager(), std::make_shared<DAClientStatusConnection>(status->dictionary(), sessionID), true);
    reply->done.wait();
    std::lock_guard lock(reply->mutex);
    const Value* statusResponse = reply->response ? reply->response->get("statusResponse") : nullptr;
    if (!statusResponse || !statusResponse->isDictionary()) {
        DALog(kDALogError, "[Status] <ERROR> {}",
              reply->error ? text(reply->error) : reply->response ? std::string("no statusResponse") : std::string("(null)"));
        return nullptr;
    }
    auto command = std::make_shared<DACommandResponse>(*statusResponse);
    auto show = [](const std::optional<Value>& v) { return v ? text(*v) : std::string("(null)"); };
    DALog(kDALogInfo, "[Status] < Command: {}, TestId: {}, Data: {}, Progress: {}", command->command().value_or("(null)"),
          show(command->testId()), show(command->data()), show(command->progress()));
    return command;
}

bool DAConnectionManager::postTestResults(const std::shared_ptr<DATestResult>& results,
                                          const std::optional<std::string>& sessionID) {
    if (!results) return false;
    const Value dictionary = results->dictionary();
    DALogLazy(kDALogInfo, [&] { return "[Test Results] > Results: " + text(dictionary); });
    auto reply = send(sessionManager(), std::make_shared<DATestResultsConnection>(dictionary, sessionID), true);
    reply->done.wait();
    std::lock_guard lock(reply->mutex);
    if (!reply->response) {
        DALog(kDALogError, "[Test Results] <ERROR> {}", text(reply->error));
        return false;
    }
    DALog(kDALogInfo, "[Test Results] < Test Results Successful");
    return true;
}

void DAConnectionManager::postFilePath(const std::filesystem::path& filePath, const std::string& fileSequence,
                                       const std::string& totalFiles, const Value& testID, const std::string& dataID,
                                       const std::optional<std::string>& sessionID,
                                       std::function<void(bool success)> completion) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(filePath, ec);
    DALog(kDALogInfo, "[File Upload] > File: {}, File Size: {} bytes", filePath.string(),
          ec ? 0ull : static_cast<unsigned long long>(size));
    auto connection =
        std::make_shared<DAFileUploadConnection>(filePath, fileSequence, totalFiles, testID, dataID, sessionID);
    connection->setRetryOnNetworkDisconnected(true);
    connection->setDidReceiveResponse([filePath, completion](std::optional<Value> response, std::optional<DAError> error) {
        const bool success = response.has_value();
        if (success) DALog(kDALogInfo, "[File Upload] < File Upload Successful");
        else DALog(kDALogError, "[File Upload] <ERROR> File: {}, Error {}", filePath.string(), text(error));
        if (completion) completion(success);
        // Only a file the server took is deleted: a failed upload keeps its archive.
        if (success) {
            std::error_code removeError;
            std::filesystem::remove(filePath, removeError);
        }
    });
    sessionManager()->addConnection(connection);
}

void DAConnectionManager::cancelAndInvalidateConnections() { sessionManager()->invalidateSession(); }

void DAConnectionManager::connectionIsConnected(const std::shared_ptr<DAConnection>& connection, bool connected) {
    if (!connection) return;
    auto delegate = networkDisconnectDelegate().lock();
    if (!delegate) return;
    auto request = connection->request();
    const bool cellular = request ? request->allowsCellularAccess : true;
    if (connected && cellular) delegate->hideNetworkRequired();
    else if (connected) delegate->hideWiFiRequired();
    else if (cellular) delegate->displayNetworkRequired();
    else delegate->displayWiFiRequired();
}

}  // namespace diagnostics
