#pragma once

// The one owner of the HTTP session for server traffic: one transfer task per connection, the
// reply gathered and checked, retries every 3 s on lost connectivity (at most 199), the server's
// certificate judged against the pins and downloaded files checked against their digest.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/net/URLSession.h"

#include "PeltoDiagnostics/Connection/DAConnection.h"

namespace diagnostics {

class DASessionManagerConnectionStatusDelegate {
public:
    virtual ~DASessionManagerConnectionStatusDelegate() = default;
    virtual void connectionIsConnected(const std::shared_ptr<DAConnection>& /*connection*/, bool /*connected*/) {}
    virtual void connectionDidSendBodyData(const std::shared_ptr<DAConnection>& /*connection*/, int64_t /*bytesSent*/,
                                           int64_t /*totalBytesSent*/, int64_t /*totalBytesExpected*/) {}
};

class DASessionObject {
public:
    explicit DASessionObject(std::shared_ptr<DAConnection> connection) : connection_(std::move(connection)) {}
    const std::shared_ptr<DAConnection>& connection() const { return connection_; }
    // None until the first bytes came.
    std::optional<std::string>& receivedData() { return receivedData_; }

private:
    std::shared_ptr<DAConnection> connection_;
    std::optional<std::string> receivedData_;
};

// A retry is at most this many attempts after the first.
inline constexpr int64_t kDANetworkRetryLimit = 200;
inline constexpr double kDANetworkRetryDelaySeconds = 3.0;
// How long invalidateSession waits for the cancelled tasks' workers to end.
inline constexpr int64_t kDAInvalidateWaitMilliseconds = 2000;

class DASessionManager : public std::enable_shared_from_this<DASessionManager> {
public:
    static std::shared_ptr<DASessionManager> sharedInstance();
    // The one operation queue of the process for server callbacks.
    static kestros::net::DelegateQueue sharedOperationQueue();

    std::weak_ptr<DASessionManagerConnectionStatusDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DASessionManagerConnectionStatusDelegate> delegate);
    kestros::net::URLSessionPtr session() const;

    // Sends the connection (a connection without a request is answered none at once).
    void addConnection(const std::shared_ptr<DAConnection>& connection);
    // Invalidates the session and cancels its tasks, then waits (bounded) until their workers
    // ended, every connection answered; no request can be sent afterwards. Never from the
    // session's operation queue.
    void invalidateSession();

    // The tasks in flight (tests).
    size_t sessionStorageCount() const;
    // Retries scheduled and not yet sent (tests: the clock may move once one is scheduled).
    size_t pendingRetryCount() const;

    // Tests: a fresh shared instance with this configuration; the old session is invalidated and
    // its connections answered before the old manager goes.
    static void resetForTesting(std::optional<kestros::net::URLSessionConfiguration> configuration = std::nullopt);

    // Tests: runs on the thread of addConnection between a task's creation and its record (under
    // the manager's lock: it may use the platform session, not the manager).
    static void setTaskCreatedHookForTesting(std::function<void(kestros::net::URLSession&)> hook);

    class Delegate;

private:
    DASessionManager() = default;
    void setUp(kestros::net::URLSessionConfiguration configuration);
    void taskDidComplete(kestros::net::URLSessionTask& task, const std::optional<kestros::Error>& error);
    void downloadDidFinish(kestros::net::URLSessionTask& task, const std::filesystem::path& location);
    std::shared_ptr<DASessionObject> objectForTask(uint64_t taskIdentifier) const;
    void tellConnected(const std::shared_ptr<DAConnection>& connection, bool connected);

    mutable std::mutex mutex_;
    std::weak_ptr<DASessionManagerConnectionStatusDelegate> delegate_;
    kestros::net::URLSessionPtr session_;
    std::map<uint64_t, std::shared_ptr<DASessionObject>> sessionStorage_;
    size_t pendingRetries_ = 0;
};

}  // namespace diagnostics
