/*
 * Runs server requests over one platform session and answers each connection's response block with
 * a checked reply or none. addConnection makes a task, records it in sessionStorage_ by its
 * identifier and starts it; the session's Delegate finds the connection there for certificate
 * challenges, body streams and incoming bytes. taskDidComplete judges the gathered reply, drops
 * the record, and then answers or, after a lost network, schedules another addConnection. mutex_
 * guards the records, received bytes, retry count and status delegate. It is not recursive, so it
 * must be free before tellConnected or objectForTask is called.
 */
#include "PeltoDiagnostics/Connection/DASessionManager.h"

#include <fstream>

#include "kestros/account/VRLURLSession.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

// Allocated once and never destroyed, so a callback that still runs while the process exits does
// not lock a destroyed static. The shared slot and the hook below are kept the same way.
std::mutex& sharedMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::shared_ptr<DASessionManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<DASessionManager>;
    return *slot;
}

std::mutex& hookMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::function<void(kestros::net::URLSession&)>& hookSlot() {
    static auto* hook = new std::function<void(kestros::net::URLSession&)>;
    return *hook;
}
// Returns a copy, so hookMutex is free again before the hook runs. addConnection calls this with
// mutex_ held, which sets the lock order: mutex_ first, hookMutex second.
std::function<void(kestros::net::URLSession&)> taskCreatedHook() {
    std::lock_guard lock(hookMutex());
    return hookSlot();
}

std::string headersText(const kestros::net::HeaderFields& fields) {
    std::string out = "{";
    for (const auto& [k, v] : fields) out += "\n    \"" + k + "\" = \"" + v + "\";";
    return out + "\n}";
}

// The reply as the debug log shows it: a session identifier only as a short prefix (it is the
// session's credential).
std::string bodyText(const Value& reply) {
    // Works on a copy because the caller may still pass the reply on to its connection. With the
    // identifier "0123456789abcdef" the log shows "01234567..."; the other entries keep their
    // values and order.
    Value shown = reply;
    if (auto id = reply.getString("sessionId")) {
        std::vector<kestros::plist::Entry> entries;
        for (const auto& [k, v] : reply.entries())
            entries.emplace_back(k, k == "sessionId" ? Value(id->substr(0, 8) + "...") : v);
        shown = Value::dictionary(std::move(entries));
    }
    auto json = kestros::plist::encodeJson(shown, false);
    return json ? *json : std::string("(not printable)");
}

std::string errorText(const std::optional<kestros::Error>& error) {
    return error ? error->description() : std::string("(null)");
}

}  // namespace

// The platform session's delegate: forwards every event to the manager (weakly, so that the
// session's hold on its delegate does not keep the manager alive).
class DASessionManager::Delegate final : public kestros::net::URLSessionDelegate {
public:
    explicit Delegate(std::weak_ptr<DASessionManager> manager) : manager_(std::move(manager)) {}

    void didReceiveChallenge(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                             const kestros::net::AuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override {
        // The manager or the task's record may be gone when a challenge arrives. Without a
        // connection there is no root of trust to judge by, so the platform's default handling
        // decides, as it does for challenges other than server trust.
        auto manager = manager_.lock();
        auto object = manager ? manager->objectForTask(task.taskIdentifier()) : nullptr;
        const auto& space = challenge.protectionSpace;
        if (!object || space.authenticationMethod != kestros::net::kAuthenticationMethodServerTrust) {
            completion(kestros::net::AuthChallengeDisposition::PerformDefaultHandling);
            return;
        }
        // Every root of trust is pinned (the test servers' root to their own key).
        if (!DAConnectionUtilites::trustIsValidWithProtectionSpace(&space, object->connection()->rootOfTrust())) {
            // The root of trust comes from the task's own connection, so connections that share
            // this session can be judged by different pins.
            DALog(kDALogError, "Server cert validity check failed!");
            completion(kestros::net::AuthChallengeDisposition::CancelAuthenticationChallenge);
            return;
        }
        // The pinned evaluation has judged the chain and the host already.
        completion(kestros::net::AuthChallengeDisposition::UseCredential);
    }

    void willPerformHTTPRedirection(kestros::net::URLSession&, kestros::net::URLSessionTask&,
                                    const kestros::net::URLResponse&, const kestros::net::URLRequest&,
                                    RedirectCompletion completion) override {
        // None refuses the redirect: a 302 reaches taskDidComplete as the final status and, not
        // being 200, is answered none.
        completion(std::nullopt);  // the reply that asked for it is the task's reply
    }

    void needNewBodyStream(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                           BodyStreamCompletion completion) override {
        auto manager = manager_.lock();
        auto object = manager ? manager->objectForTask(task.taskIdentifier()) : nullptr;
        // Uploads alone stream their body from a file. It is opened anew on each call, so a
        // repeated attempt sends from the first byte and not from where an earlier stream stopped.
        auto upload = object ? std::dynamic_pointer_cast<DAUploadConnection>(object->connection()) : nullptr;
        if (!upload) {
            completion(std::nullopt);
            return;
        }
        const auto path = upload->fileSteamLocationURL();
        auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!*stream) {
            completion(std::nullopt);
            return;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        kestros::net::BodyStream body;
        body.stream = std::move(stream);
        // The length stays unset when the size cannot be read; the stream is handed over all the
        // same.
        if (!ec) body.length = size;
        completion(std::move(body));
    }

    void didReceiveData(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                        const std::vector<uint8_t>& data) override {
        auto manager = manager_.lock();
        auto object = manager ? manager->objectForTask(task.taskIdentifier()) : nullptr;
        if (!object) return;
        // Must come before the lock: tellConnected reads the delegate through delegate(), which
        // takes the same mutex_ and would deadlock if it were already held.
        manager->tellConnected(object->connection(), true);
        std::lock_guard lock(manager->mutex_);
        // The data stays none until bytes arrive. taskDidComplete relies on this to tell a reply
        // without a body, which is a success, from a body it has to parse.
        auto& received = object->receivedData();
        if (!received) received.emplace();
        received->append(data.begin(), data.end());
    }

    void didSendBodyData(kestros::net::URLSession&, kestros::net::URLSessionTask& task, int64_t bytesSent,
                         int64_t totalBytesSent, int64_t totalBytesExpected) override {
        auto manager = manager_.lock();
        auto object = manager ? manager->objectForTask(task.taskIdentifier()) : nullptr;
        if (!object) return;
        manager->tellConnected(object->connection(), true);
        if (auto d = manager->delegate().lock())
            d->connectionDidSendBodyData(object->connection(), bytesSent, totalBytesSent, totalBytesExpected);
    }

    void didWriteData(kestros::net::URLSession&, kestros::net::URLSessionTask& task, int64_t, int64_t,
                      int64_t) override {
        // The byte counts are ignored; a write to the download file just shows that the connection
        // is up.
        auto manager = manager_.lock();
        auto object = manager ? manager->objectForTask(task.taskIdentifier()) : nullptr;
        if (object) manager->tellConnected(object->connection(), true);
    }

    void didFinishDownloadingToURL(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                                   const std::filesystem::path& location) override {
        if (auto manager = manager_.lock()) manager->downloadDidFinish(task, location);
    }

    void didCompleteWithError(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                              const std::optional<kestros::Error>& error) override {
        if (auto manager = manager_.lock()) manager->taskDidComplete(task, error);
    }

private:
    std::weak_ptr<DASessionManager> manager_;
};

std::shared_ptr<DASessionManager> DASessionManager::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        // The constructor is private, which rules out make_shared. The slot must own the object
        // before setUp runs, because setUp takes a weak reference to it.
        slot.reset(new DASessionManager());
        slot->setUp(kestros::net::URLSessionConfiguration::defaultSessionConfiguration());
    }
    return slot;
}

// The queue is created on the first call and shared by all managers, including the fresh ones of
// resetForTesting. Each returned closure holds its own reference to it.
kestros::net::DelegateQueue DASessionManager::sharedOperationQueue() {
    static auto* queue = new std::shared_ptr<kestros::dispatch::OperationQueue>(
        kestros::dispatch::OperationQueue::create("com.quillon.Diagnostics.sessionmanager"));
    auto q = *queue;
    return [q](std::function<void()> block) { q->addOperationWithBlock(std::move(block)); };
}

// Call it only on an object that a shared_ptr already owns. From the constructor weak_from_this()
// would be empty, and the delegate would then find no manager for any event.
void DASessionManager::setUp(kestros::net::URLSessionConfiguration configuration) {
    auto delegate = std::make_shared<Delegate>(weak_from_this());
    session_ = kestros::net::URLSession::create(std::move(configuration), delegate, sharedOperationQueue());
}

void DASessionManager::resetForTesting(std::optional<kestros::net::URLSessionConfiguration> configuration) {
    // Keeps the replaced manager alive until its session has ended. The delegate holds it weakly,
    // so without this reference the cancelled tasks would find no manager to answer their callers.
    // Invalidation runs after sharedMutex is released, so a callback may call sharedInstance() in
    // the meantime.
    std::shared_ptr<DASessionManager> old;
    {
        std::lock_guard lock(sharedMutex());
        old = std::move(sharedSlot());
        auto fresh = std::shared_ptr<DASessionManager>(new DASessionManager());
        fresh->setUp(configuration.value_or(kestros::net::URLSessionConfiguration::defaultSessionConfiguration()));
        sharedSlot() = fresh;
    }
    if (old) old->invalidateSession();
}

std::weak_ptr<DASessionManagerConnectionStatusDelegate> DASessionManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void DASessionManager::setDelegate(std::weak_ptr<DASessionManagerConnectionStatusDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

kestros::net::URLSessionPtr DASessionManager::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

size_t DASessionManager::pendingRetryCount() const {
    std::lock_guard lock(mutex_);
    return pendingRetries_;
}

size_t DASessionManager::sessionStorageCount() const {
    std::lock_guard lock(mutex_);
    return sessionStorage_.size();
}

// Null for a task that was never recorded or has already completed. The returned pointer stays
// usable even if the record is erased meanwhile.
std::shared_ptr<DASessionObject> DASessionManager::objectForTask(uint64_t taskIdentifier) const {
    std::lock_guard lock(mutex_);
    auto it = sessionStorage_.find(taskIdentifier);
    return it == sessionStorage_.end() ? nullptr : it->second;
}

void DASessionManager::tellConnected(const std::shared_ptr<DAConnection>& connection, bool connected) {
    if (auto d = delegate().lock()) d->connectionIsConnected(connection, connected);
}

void DASessionManager::addConnection(const std::shared_ptr<DAConnection>& connection) {
    if (!connection) return;
    auto request = connection->request();
    kestros::net::URLSessionTaskPtr task;
    if (request) {
        // A copy with the account framework's device-identification headers (after the others).
        kestros::net::URLRequest copy = *request;
        kestros::account::VRLURLRequest identification;
        identification.vrl_addDeviceIDHeader();
        identification.vrl_addClientInfoHeader();
        // A header the connection has already set wins; the identification headers only fill in
        // missing names and go to the end of the list.
        for (const auto& [name, value] : identification.allHTTPHeaderFields())
            if (!copy.header(name)) copy.headers.emplace_back(name, value);
        // The task is made and recorded in one step: a cancel that comes at once (the session
        // invalidated) completes it on a worker, and that completion must find its connection.
        std::lock_guard lock(mutex_);
        if (session_) {
            if (std::dynamic_pointer_cast<DADownloadConnection>(connection)) task = session_->downloadTask(std::move(copy));
            else if (std::dynamic_pointer_cast<DAUploadConnection>(connection))
                task = session_->uploadTaskWithStreamedRequest(std::move(copy));
            else task = session_->dataTask(std::move(copy));
        }
        if (task) {
            if (auto hook = taskCreatedHook()) hook(*session_);
            // Each attempt gets a new object with no received data, so a retry never appends to
            // the partial reply of the attempt before.
            sessionStorage_[task->taskIdentifier()] = std::make_shared<DASessionObject>(connection);
        }
    }
    // The lock has ended by this point, so the response block may call back into the manager.
    if (!task) {
        // No request (a body that is not JSON) or no session (invalidated): answered none at once.
        if (auto block = connection->didReceiveResponse())
            block(std::nullopt, DAError::withDescription(kestros::net::kURLErrorDomain, kestros::net::kURLErrorBadURL,
                                                         request ? "the session is invalidated" : "no request"));
        return;
    }
    // Started only after the record exists: events for an unrecorded task find no connection and
    // are dropped.
    task->resume();
}

// Checks the finished file against the digest in the reply's header, then moves it to the
// connection's destination. Failures are only logged here; the connection gets its answer
// separately from taskDidComplete.
void DASessionManager::downloadDidFinish(kestros::net::URLSessionTask& task, const std::filesystem::path& location) {
    auto object = objectForTask(task.taskIdentifier());
    auto download = object ? std::dynamic_pointer_cast<DADownloadConnection>(object->connection()) : nullptr;
    if (!download) return;
    auto header = DAConnectionUtilites::MD5HeaderValueForTask(task);
    if (!header) {
        DALog(kDALogError, "[ERROR] File download MD5 key not found");
        return;  // the temporary file is dropped
    }
    auto digest = DAConnectionUtilites::MD5ForFilePath(location);
    std::string lowerHeader = *header;
    // The digest is compared as lower-case hex, so an upper-case header matches too. The cast
    // matters because tolower is undefined for negative char values.
    for (char& c : lowerHeader) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!digest || *digest != lowerHeader) {
        DALog(kDALogError, "[ERROR] File download MD5 comparison failed for file: {}", location.filename().string());
        return;
    }
    const auto destination = download->fileDownloadLocationURL();
    std::error_code ec;
    // The earlier file goes only now that the digest matched, so a bad download leaves it in
    // place. Errors from remove and create_directories are not examined: rename overwrites ec, and
    // its result alone decides whether to copy.
    std::filesystem::remove(destination, ec);
    std::filesystem::create_directories(destination.parent_path(), ec);
    std::filesystem::rename(location, destination, ec);
    if (ec) {
        // Another file system: copy instead.
        std::error_code copyError;
        std::filesystem::copy_file(location, destination, std::filesystem::copy_options::overwrite_existing, copyError);
        if (copyError) DALog(kDALogError, "[ERROR] File download could not be stored: {}", copyError.message());
    }
}

void DASessionManager::taskDidComplete(kestros::net::URLSessionTask& task, const std::optional<kestros::Error>& error) {
    auto object = objectForTask(task.taskIdentifier());
    if (!object) return;
    const auto connection = object->connection();
    // The answer starts as an empty dictionary, so status 200 without a body counts as success.
    // The branches below replace it with the parsed reply or reset it to none.
    std::optional<Value> reply = Value::dictionary({});
    std::optional<DAError> replyError = error ? std::optional<DAError>(DAError::fromError(*error)) : std::nullopt;
    bool retry = false;
    const auto response = task.response();
    // 200 is the one status taken as success; 302 or 500 go to the other branch even when the
    // transfer itself had no error.
    if (response && response->statusCode == 200) {
        tellConnected(connection, true);
        DALogLazy(kDALogDebug, [&] { return "Response Headers: " + headersText(response->headers); });
        std::optional<std::string> data;
        {
            std::lock_guard lock(mutex_);
            data = object->receivedData();
        }
        if (data) {
            std::optional<DAError> parseError;
            auto parsed = DAConnectionUtilites::parseJSONResponseWithData(*data, &parseError);
            if (parsed) {
                DALogLazy(kDALogDebug, [&] { return "Response Body: " + bodyText(*parsed); });
                if (DAConnectionUtilites::isValidResponse(*parsed)) {
                    reply = std::move(parsed);
                } else {
                    // As the debug body: the session identifier only as a prefix.
                    DALog(kDALogError, "[ERROR] Server response invalid: {}", bodyText(*parsed));
                    reply.reset();
                }
            } else {
                reply.reset();
                replyError = parseError;
            }
        }
    } else {
        DALog(kDALogError, "[ERROR] Responded with error: {}", errorText(error));
        reply.reset();
        if (DAConnectionUtilites::didEncounterNetworkDisconnectionError(error) && connection->retryOnNetworkDisconnected()) {
            tellConnected(connection, false);
            // Failures are counted, not retries. From 0, failure 1 gives 1 and schedules retry 1,
            // failure 199 gives 199 and schedules the last one, and failure 200 gives 200, which
            // is not below the limit, so the caller is answered.
            const int64_t count = connection->networkDisconnectedRetryCount() + 1;
            connection->setNetworkDisconnectedRetryCount(count);
            retry = count < kDANetworkRetryLimit;
        }
    }
    {
        // The record goes before the answer or the retry, so a caller that has its answer finds
        // the task no longer counted. A retry gets a new task and a new record.
        std::lock_guard lock(mutex_);
        sessionStorage_.erase(task.taskIdentifier());
    }
    if (retry) {
        // Held weakly, so a waiting retry does not keep a replaced manager alive.
        std::weak_ptr<DASessionManager> weak = weak_from_this();
        {
            std::lock_guard lock(mutex_);
            // Counted before the timer is set, so the timer's decrement cannot come first and wrap
            // the unsigned count.
            ++pendingRetries_;
        }
        kestros::dispatch::Queue::global()->after(
            std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kDANetworkRetryDelaySeconds)),
            [weak, connection] {
                auto manager = weak.lock();
                if (!manager) return;
                {
                    std::lock_guard lock(manager->mutex_);
                    --manager->pendingRetries_;
                }
                // The lock above must have ended, since addConnection takes mutex_ itself. If the
                // session was invalidated during the delay, no task is made and the connection is
                // answered none there.
                manager->addConnection(connection);
            });
        return;
    }
    if (auto block = connection->didReceiveResponse()) block(std::move(reply), std::move(replyError));
}

void DASessionManager::invalidateSession() {
    // The session is copied out and mutex_ released before cancelling, because the cancelled tasks
    // complete through taskDidComplete, which needs that lock. Holding it would stall them until
    // the wait ran out.
    kestros::net::URLSessionPtr session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) return;
    session->invalidateAndCancel();
    // The cancelled workers end within a slice of their waits; none may outlive the session (the
    // process may be about to exit). Bounded: a worker blocked on this very queue cannot finish.
    if (!session->waitForTasks(std::chrono::milliseconds(kDAInvalidateWaitMilliseconds)))
        DALog(kDALogWarning, "[WARNING] Server tasks still running after the session was invalidated");
}

void DASessionManager::setTaskCreatedHookForTesting(std::function<void(kestros::net::URLSession&)> hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

}  // namespace diagnostics
