#pragma once
// The HTTP client session apps use for their server traffic: data, download (to a temporary
// file) and streamed-upload tasks over http or https, each on a worker thread of its own, one
// request per connection. The delegate hears every event of a task on the queue the session was
// given: a server-trust challenge before any request byte goes out (cancel, or the default
// judgement against the device's trust anchors), redirects (the delegate may refuse: the reply
// that asked for it is then the task's reply), body bytes sent, data received, download progress
// and the finished file, and the completion with its error.
//
// Errors are the platform's URL-loading errors (kURLErrorDomain). The simulated network switch
// turns the network off for every session of the device: a task that starts while it is off fails
// with -1009, one in flight when it goes off fails with -1005. The switch is this process's
// setNetworkDown() or, for every process of the device, the flag file kNetworkDownFlagPath under
// the device root (present: off).
//
// When the process exits, the tasks still running are cancelled without a word to their
// delegates and their workers are awaited for up to a second, so that none outlives the process's
// own clean-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::net {

inline constexpr char kURLErrorDomain[] = "NSURLErrorDomain";
enum URLErrorCode : int64_t {
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorUserCancelledAuthentication = -1012,
    kURLErrorCannotDecodeContentData = -1016,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotCreateFile = -3000,
    kURLErrorCannotOpenFile = -3001,
};

// The device path of the network-down flag file.
inline constexpr const char* kNetworkDownFlagPath = "/var/run/kestros/network-down";
// This process's switch (false: the flag file decides).
void setNetworkDown(bool down);
// True while this process's switch or the flag file says the network is off.
bool isNetworkDown();
// Creates or removes the flag file (every process of the device sees it).
Status setDeviceNetworkDown(bool down);

struct URLRequest {
    std::string method = "GET";
    Url url;
    // Sent in this order; the session adds its configuration's additional headers that the
    // request lacks, then "Content-Length" and "Connection: close".
    HeaderFields headers;
    std::vector<uint8_t> body;
    bool httpShouldHandleCookies = true;  // no cookie store exists: kept for the caller's record
    bool allowsCellularAccess = true;
    // Seconds without progress before the task fails with -1001; none: the session's.
    std::optional<double> timeoutInterval;

    static std::optional<URLRequest> withURL(const std::string& text);
    // Replaces a field of the same name (case-insensitive) in place or adds it at the end.
    void setHeader(const std::string& name, const std::string& value);
    void removeHeader(const std::string& name);
    std::optional<std::string> header(const std::string& name) const;
};

struct URLResponse {
    int statusCode = 0;
    Url url;
    HeaderFields headers;
    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
    // The "Content-Length" when it is a number.
    std::optional<uint64_t> expectedContentLength() const;
};

inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// What a server-trust challenge is about: the server and its chain (leaf first, DER).
struct ProtectionSpace {
    std::string host;
    uint16_t port = 0;
    std::string protocol = "https";
    std::string authenticationMethod = kAuthenticationMethodServerTrust;
    std::vector<std::vector<uint8_t>> serverTrust;  // empty: no server trust
    bool hasServerTrust() const { return !serverTrust.empty(); }
};

struct AuthenticationChallenge {
    ProtectionSpace protectionSpace;
};

enum class AuthChallengeDisposition {
    UseCredential,           // trusts the server (for a server-trust challenge)
    PerformDefaultHandling,  // the chain is judged against the device's trust anchors
    CancelAuthenticationChallenge,
    RejectProtectionSpace,   // same as the default for a server-trust challenge
};

// A body stream for a streamed upload: the bytes and, when known, their count.
struct BodyStream {
    std::unique_ptr<std::istream> stream;
    std::optional<uint64_t> length;
};

class URLSession;
using URLSessionPtr = std::shared_ptr<URLSession>;

enum class URLSessionTaskKind { Data, Download, Upload };
enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    ~URLSessionTask();
    uint64_t taskIdentifier() const;
    URLSessionTaskKind kind() const;
    const URLRequest& originalRequest() const;
    // The request as sent (the redirect's target after a followed redirect).
    URLRequest currentRequest() const;
    // The reply's status and headers, once they came.
    std::optional<URLResponse> response() const;
    std::optional<Error> error() const;
    URLSessionTaskState state() const;
    int64_t countOfBytesSent() const;
    int64_t countOfBytesReceived() const;

    // Starts the task (once).
    void resume();
    // Ends the task with -999 (no-op once completed).
    void cancel();

    struct State;
    explicit URLSessionTask(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};
using URLSessionTaskPtr = std::shared_ptr<URLSessionTask>;

// Every callback runs on the session's delegate queue. Each default does what the platform does
// for a delegate without the method.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    using ChallengeCompletion = std::function<void(AuthChallengeDisposition)>;
    virtual void didReceiveChallenge(URLSession&, URLSessionTask&, const AuthenticationChallenge&,
                                     ChallengeCompletion completion) {
        completion(AuthChallengeDisposition::PerformDefaultHandling);
    }
    // A reply with a redirect status and a "Location": answer the new request to follow it, none
    // to refuse (the redirect reply becomes the task's reply).
    using RedirectCompletion = std::function<void(std::optional<URLRequest>)>;
    virtual void willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse&, const URLRequest& newRequest,
                                            RedirectCompletion completion) {
        completion(newRequest);
    }
    // A streamed upload asks for its body (a failing answer ends the task with -3001).
    using BodyStreamCompletion = std::function<void(std::optional<BodyStream>)>;
    virtual void needNewBodyStream(URLSession&, URLSessionTask&, BodyStreamCompletion completion) {
        completion(std::nullopt);
    }
    virtual void didReceiveResponse(URLSession&, URLSessionTask&, const URLResponse&) {}
    virtual void didReceiveData(URLSession&, URLSessionTask&, const std::vector<uint8_t>&) {}
    virtual void didSendBodyData(URLSession&, URLSessionTask&, int64_t /*bytesSent*/, int64_t /*totalBytesSent*/,
                                 int64_t /*totalBytesExpectedToSend*/) {}
    virtual void didWriteData(URLSession&, URLSessionTask&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                              int64_t /*totalBytesExpectedToWrite*/) {}
    // The temporary file is removed when this returns: move it to keep it.
    virtual void didFinishDownloadingToURL(URLSession&, URLSessionTask&, const std::filesystem::path&) {}
    virtual void didCompleteWithError(URLSession&, URLSessionTask&, const std::optional<Error>&) {}
    virtual void didBecomeInvalidWithError(URLSession&, const std::optional<Error>&) {}
};

struct URLSessionConfiguration {
    // Added to every request that does not carry a field of that name.
    HeaderFields httpAdditionalHeaders;
    double timeoutIntervalForRequest = 60.0;
    bool httpShouldSetCookies = false;  // cookies are off: nothing is stored or sent
    bool allowsCellularAccess = true;
    // A PEM file trusted beside the device's anchors by the default judgement (tests).
    std::string extraTrustAnchorsFile;
    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
};

// Runs a block on the delegate's queue (an operation queue's addOperation, a dispatch queue's
// async).
using DelegateQueue = std::function<void(std::function<void()>)>;
DelegateQueue delegateQueueFor(dispatch::QueuePtr queue);

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // The session keeps the delegate until it is invalidated. A null queue: a serial queue of
    // the session's own.
    static URLSessionPtr create(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                DelegateQueue delegateQueue);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const;

    // Tasks are created suspended; resume() starts them. Null once the session is invalid.
    URLSessionTaskPtr dataTask(URLRequest request);
    URLSessionTaskPtr downloadTask(URLRequest request);
    // The body comes from the delegate's needNewBodyStream.
    URLSessionTaskPtr uploadTaskWithStreamedRequest(URLRequest request);

    // No new tasks; running ones finish, then the delegate hears didBecomeInvalidWithError.
    void finishTasksAndInvalidate();
    // No new tasks; running ones are cancelled (-999).
    void invalidateAndCancel();
    bool isInvalidated() const;
    // The tasks not yet completed.
    std::vector<URLSessionTaskPtr> tasks() const;
    // Waits until every resumed task's worker thread has ended, at most `limit`; true when none
    // runs. Never from the delegate queue (a worker may be waiting for it).
    bool waitForTasks(std::chrono::milliseconds limit) const;

    struct Impl;

private:
    URLSession() = default;
    // Once invalidated and no task runs: the delegate hears the invalidation and is released.
    void deliverInvalidationIfIdle();
    std::shared_ptr<Impl> impl_;
    friend struct URLSessionTask::State;
};

}  // namespace kestros::net
