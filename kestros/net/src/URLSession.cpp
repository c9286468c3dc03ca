/*
 * Runs HTTP and HTTPS requests as tasks, each on its own detached thread, and reports their events
 * to a delegate through a queue. A task is created under the session's lock, and resume registers
 * it and starts the thread. That thread connects, does the TLS handshake, sends the request,
 * follows redirects, reads the reply and then reports completion. The worker waits for each
 * delegate call to finish before it goes on, so a slow delegate also slows the transfer. Session
 * and task state are each guarded by their own mutex, with atomics for the cancel flag and byte
 * counts. Invalidation stops new tasks and is reported once, after the running ones have ended.
 */
#include "kestros/net/URLSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "QuietSocketBio.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Trust.h"
#include "kestros/time/Clock.h"

namespace kestros::net {

namespace {

// Tested before each read of the header, so the buffer can pass this limit by up to one read: at
// exactly 65536 bytes, 8192 more are still accepted.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// The unit for body reads and writes. It also keeps the length handed to SSL_write within an int.
constexpr size_t kChunk = 64 * 1024;
// The loop counts from 0 and follows while the count is below 16, so sixteen redirects are
// followed. A seventeenth redirect reply is delivered to the delegate as an ordinary response.
constexpr int kMaxRedirects = 16;
// How often a waiting worker looks at the cancel flag and the network switch.
constexpr int kSliceMs = 50;

// The switch for this process alone; isNetworkDown combines it with the flag file.
std::atomic<bool> gNetworkDown{false};
// Set when the process exits: delegates hear nothing more (what they use may be torn down already).
std::atomic<bool> gExiting{false};

bool iequals(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Strips spaces and tabs at both ends, and a carriage return at the far end as well. Text made
// only of spaces and tabs becomes empty.
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

Error urlError(int64_t code, const std::string& description) { return Error(kURLErrorDomain, code, description); }

std::string describe(int64_t code) {
    switch (code) {
        case kURLErrorCancelled: return "cancelled";
        case kURLErrorTimedOut: return "The request timed out.";
        case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
        case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
        case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
        case kURLErrorBadServerResponse: return "The server returned a bad response.";
        case kURLErrorSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
        case kURLErrorCannotCreateFile: return "The download file could not be created.";
        case kURLErrorCannotOpenFile: return "The request body stream could not be opened.";
        case kURLErrorBadURL: return "unsupported URL";
        default: return "URL loading failed";
    }
}

std::string requestTarget(const Url& url) { return url.path.empty() ? "/" : url.path; }

// Also used to build the base of a relative redirect, so the result must parse as part of a URL.
// IPv6 addresses get brackets and the scheme's usual port is left out: "::1" on 8080 gives
// "[::1]:8080", while an https host on 443 gives just its name.
std::string hostHeader(const Url& url) {
    const bool defaultPort = (url.isHttps() && url.port == 443) || (!url.isHttps() && url.port == 80);
    const bool v6 = url.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + url.host + "]" : url.host;
    return defaultPort ? host : host + ":" + std::to_string(url.port);
}

// Addresses are treated apart from names twice: they are not sent as the TLS server name, and they
// are matched against the certificate's IP entries rather than by the policy.
bool isNumericHost(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Relative locations replace the last path segment of the base. With base path "/a/b?x=1" and
// location "c", the query is cut to leave "/a/b", the text up to the last slash is "/a/", and the
// result is "/a/c". The query goes first so that a slash inside it is not taken for a folder.
std::optional<Url> resolveLocation(const Url& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return Url::parse(location);
    std::string text = base.scheme + "://" + hostHeader(base);
    if (!location.empty() && location[0] == '/') return Url::parse(text + location);
    std::string dir = requestTarget(base);
    const size_t q = dir.find('?');
    if (q != std::string::npos) dir.resize(q);
    dir = dir.substr(0, dir.rfind('/') + 1);
    return Url::parse(text + dir + location);
}

}  // namespace

void setNetworkDown(bool down) { gNetworkDown = down; }

// The flag file is looked up on every call, so a change made by another process reaches transfers
// already under way. An error while looking counts as no file.
bool isNetworkDown() {
    if (gNetworkDown) return true;
    std::error_code ec;
    return std::filesystem::exists(root::path(kNetworkDownFlagPath), ec);
}

// Only the presence of the file matters; it is created empty. Turning the network up when the file
// is already gone succeeds, because removing a missing file sets no error.
Status setDeviceNetworkDown(bool down) {
    const auto p = root::path(kNetworkDownFlagPath);
    std::error_code ec;
    if (!down) {
        std::filesystem::remove(p, ec);
        if (ec) return Error::posix(ec.value(), "cannot remove " + p.string());
        return {};
    }
    // The result is not looked at here: if the folder could not be made, opening the file fails
    // next and that is reported.
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p);
    if (!out) return Error::posix(EIO, "cannot create " + p.string());
    return {};
}

std::optional<URLRequest> URLRequest::withURL(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    URLRequest r;
    r.url = *url;
    return r;
}

// Replaces the value of the first field whose name matches without regard to case, keeping its
// place and its original spelling; otherwise the field is added at the end.
void URLRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [k, v] : headers)
        if (iequals(k, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

// Takes out every field of that name, while header() returns just the first one.
void URLRequest::removeHeader(const std::string& name) {
    std::erase_if(headers, [&](const auto& f) { return iequals(f.first, name); });
}

std::optional<std::string> URLRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::optional<std::string> URLResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// Nineteen digits is the longest length that cannot overflow the sum: 9999999999999999999 is still
// below the 64-bit limit of 18446744073709551615. An empty value, a sign or any other non-digit
// gives no length at all, and readBody then takes the length as unknown.
std::optional<uint64_t> URLResponse::expectedContentLength() const {
    auto v = header("Content-Length");
    if (!v || v->empty() || v->size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// The returned function holds the queue pointer, so the queue lives as long as the session or any
// copy of the function does.
DelegateQueue delegateQueueFor(dispatch::QueuePtr queue) {
    return [queue](std::function<void()> block) { queue->async(std::move(block)); };
}

// ---------------------------------------------------------------------------------------------

struct URLSession::Impl : std::enable_shared_from_this<URLSession::Impl> {
    URLSessionConfiguration configuration;
    std::shared_ptr<URLSessionDelegate> delegate;
    DelegateQueue queue;
    // Weak, because the session owns this object; a strong pointer back would keep both alive for
    // ever. An expired owner also means that no delegate events are sent any more.
    std::weak_ptr<URLSession> owner;

    // Guards the delegate pointer and the fields below. It is not recursive and must be released
    // before callDelegate, cancel or resume is called, since they take it themselves.
    mutable std::mutex mutex;
    // Notified when a task ends and again when its thread count drops; waitForTasks sleeps on it.
    std::condition_variable changed;
    // Goes from false to true once. From then on makeTask returns null.
    bool invalidated = false;
    // Set under the mutex by whichever thread takes on the delivery, so the last worker and an
    // invalidating caller cannot both send the event.
    bool invalidationDelivered = false;
    uint64_t nextIdentifier = 1;
    // Each task that was created and has not ended, resumed or not. The pointers are weak, so a
    // task that was never resumed goes away when its user drops it.
    std::map<uint64_t, std::weak_ptr<URLSessionTask>> tasks;
    std::map<uint64_t, std::shared_ptr<URLSessionTask>> running;  // kept alive while they run
    // Falls later than the entry in running is erased: the count drops after the worker object is
    // destroyed, so zero means that the connections are closed too.
    size_t workers = 0;  // worker threads not yet ended

    // Runs block on the delegate queue and waits for it, so that one task's events arrive in order
    // and a callback's answer is in before the worker goes on.
    void callDelegate(const std::function<void(URLSession&, URLSessionDelegate&)>& block) {
        // The strong pointer keeps the session alive while the block runs. With no session, no
        // delegate or the process exiting, this returns without running the block, and ask relies
        // on that. It must not be called from a serial delegate queue, which would then wait for
        // itself.
        auto session = owner.lock();
        std::shared_ptr<URLSessionDelegate> d;
        {
            std::lock_guard lock(mutex);
            d = delegate;
        }
        if (!session || !d || gExiting) return;
        // Signalled when the block has run, or when the queue drops it unrun (a queue torn down
        // with work in it): the worker never waits for a block that cannot come.
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            bool fired = false;
        };
        struct Notifier {
            std::shared_ptr<Done> done;
            ~Notifier() {
                if (!done) return;
                std::lock_guard lock(done->mutex);
                done->fired = true;
                done->cv.notify_all();
            }
        };
        auto done = std::make_shared<Done>();
        {
            // The inner scope matters. The worker's own reference has to go before the wait, so
            // that the queued block holds what is left; otherwise a queue dropping the block would
            // not run the destructor and the wait would not end.
            auto notifier = std::make_shared<Notifier>();
            notifier->done = done;
            queue([session, d, block, notifier]() mutable {
                if (!gExiting) block(*session, *d);
                // Wakes the worker as soon as the block has run, rather than when the queue gets
                // round to destroying the closure.
                notifier.reset();
            });
        }
        std::unique_lock lock(done->mutex);
        done->cv.wait(lock, [&] { return done->fired; });
    }

    // Called by the worker after the completion event, so invalidation is the last thing the
    // delegate hears. The event is sent outside the lock because callDelegate takes it again.
    void taskEnded(uint64_t identifier) {
        bool deliver = false;
        {
            std::lock_guard lock(mutex);
            running.erase(identifier);
            tasks.erase(identifier);
            // With two tasks running at the time of invalidation, the first to end still finds one
            // entry in running and does nothing; the second finds the map empty and delivers.
            if (invalidated && running.empty() && !invalidationDelivered) {
                invalidationDelivered = true;
                deliver = true;
            }
        }
        changed.notify_all();
        if (deliver) deliverInvalidation();
    }

    // Runs on a worker thread and waits for the callback to finish. The delegate is let go only
    // after that, since callDelegate reads it from the session.
    void deliverInvalidation() {
        callDelegate([](URLSession& s, URLSessionDelegate& d) { d.didBecomeInvalidWithError(s, std::nullopt); });
        std::shared_ptr<URLSessionDelegate> released;
        {
            std::lock_guard lock(mutex);
            released = std::move(delegate);  // the session held it until now
        }
        // Released outside the lock: a delegate may hold the last reference to the session.
        released.reset();
    }
};

struct URLSessionTask::State {
    // This field and the three below are filled in by makeTask before the task is handed out and
    // do not change afterwards, so they are read without the lock. The session is weak because a
    // task may outlive it.
    std::weak_ptr<URLSession::Impl> session;
    uint64_t identifier = 0;
    URLSessionTaskKind kind = URLSessionTaskKind::Data;
    URLRequest original;

    // Guards the request, response, error, state and started fields below. The atomics can be read
    // without it.
    mutable std::mutex mutex;
    URLRequest current;
    std::optional<URLResponse> response;
    std::optional<Error> error;
    URLSessionTaskState state = URLSessionTaskState::Suspended;
    // Set once by resume and not cleared; it is what keeps a task from getting a second thread.
    bool started = false;
    // Set by cancel or at process exit and polled by the worker, which ends itself with a
    // cancelled error.
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> sent{0};
    std::atomic<int64_t> received{0};
    std::atomic<int> fd{-1};
};

URLSessionTask::URLSessionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
URLSessionTask::~URLSessionTask() = default;
uint64_t URLSessionTask::taskIdentifier() const { return state_->identifier; }
URLSessionTaskKind URLSessionTask::kind() const { return state_->kind; }
// Returns a reference without locking, as the original request stays fixed. The getters below that
// return changing fields hand out copies made under the lock.
const URLRequest& URLSessionTask::originalRequest() const { return state_->original; }
URLRequest URLSessionTask::currentRequest() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
}
std::optional<URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(state_->mutex);
    return state_->response;
}
std::optional<Error> URLSessionTask::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}
URLSessionTaskState URLSessionTask::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->state;
}
int64_t URLSessionTask::countOfBytesSent() const { return state_->sent; }
int64_t URLSessionTask::countOfBytesReceived() const { return state_->received; }

// Only asks for the end; the task completes later on its worker, which sends the completion event.
// After completion this does nothing.
void URLSessionTask::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->state == URLSessionTaskState::Completed) return;
        // A task not yet started keeps its state here. resume sees the flag and sets Canceling
        // itself.
        if (state_->started) state_->state = URLSessionTaskState::Canceling;
    }
    // The worker looks at the flag between its short waits (its socket is never blocking), so
    // it ends within one wait; its socket is not touched from here.
    state_->cancelled = true;
    // Read again after the flag is set, to cover a resume on another thread. If that resume came
    // first, its worker sees the flag; if not, the call below starts the worker. Should both call
    // resume, the second returns at once.
    bool notStarted = false;
    {
        std::lock_guard lock(state_->mutex);
        notStarted = !state_->started;
    }
    // A task never resumed completes here (a resumed one on its worker).
    if (notStarted) resume();
}

namespace {

// One exchange on one connection, run on the task's worker thread.
class Worker {
public:
    // The strong pointers keep the session's inner state and the task alive for the whole run,
    // even if the user has dropped both.
    Worker(std::shared_ptr<URLSession::Impl> session, std::shared_ptr<URLSessionTask> task,
           std::shared_ptr<URLSessionTask::State> state)
        : session_(std::move(session)), task_(std::move(task)), s_(std::move(state)) {}

    ~Worker() { closeConnection(); }

    // The order is fixed: the error and state are stored first, so the delegate sees a completed
    // task in its callback, and taskEnded comes last, so that invalidation cannot overtake the
    // completion event.
    void run() {
        std::optional<Error> failure = perform();
        // By now a finished download has been announced and the callback has returned, so a
        // delegate that wants the file must move or copy it inside that callback. If it was moved,
        // the removal finds nothing and the error is ignored. A failed download is cleaned up here
        // as well.
        if (!downloadPath_.empty()) {
            std::error_code ec;
            std::filesystem::remove(downloadPath_, ec);
        }
        closeConnection();
        {
            std::lock_guard lock(s_->mutex);
            s_->error = failure;
            s_->state = URLSessionTaskState::Completed;
        }
        auto task = task_;
        session_->callDelegate([task, failure](URLSession& s, URLSessionDelegate& d) { d.didCompleteWithError(s, *task, failure); });
        session_->taskEnded(s_->identifier);
    }

private:
    // Thrown from any depth of the exchange to end it, and turned into the task's error by
    // perform. An empty detail leaves just the standard text.
    struct Failed {
        int64_t code;
        std::string detail;
    };

    // Gives the error of the exchange, or none on success. A reply with status 404 counts as
    // success here, since the exchange itself worked. A detail is put in brackets after the text:
    // "The server returned a bad response. (bad status)".
    std::optional<Error> perform() {
        try {
            exchange();
            return std::nullopt;
        } catch (const Failed& f) {
            return urlError(f.code, f.detail.empty() ? describe(f.code) : describe(f.code) + " (" + f.detail + ")");
        }
    }

    // Asks the delegate and waits for its answer, which may come after the callback returned.
    template <class T>
    std::optional<T> ask(const std::function<void(URLSession&, URLSessionDelegate&, std::function<void(T)>)>& question) {
        // Shared with the answer callback, which the delegate may keep and call after the worker
        // has given up on a cancel.
        struct Answer {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<T> value;
            bool given = false;
        };
        auto answer = std::make_shared<Answer>();
        // Stays false when callDelegate did not run the block. The caller then gets no value and
        // chooses its own default, instead of waiting for an answer nobody was asked for.
        bool asked = false;
        session_->callDelegate([&](URLSession& s, URLSessionDelegate& d) {
            asked = true;
            question(s, d, [answer](T value) {
                std::lock_guard lock(answer->mutex);
                // The first answer counts; calling the callback again changes nothing.
                if (answer->given) return;
                answer->given = true;
                answer->value = std::move(value);
                answer->ready.notify_all();
            });
        });
        if (!asked) return std::nullopt;
        std::unique_lock lock(answer->mutex);
        while (!answer->given) {
            // Only a cancel ends this wait. The timeout and the network switch are not looked at
            // while the delegate is thinking, but the time still counts as idle at the next check.
            if (s_->cancelled) throw Failed{kURLErrorCancelled, {}};
            answer->ready.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        }
        return std::move(answer->value);
    }

    double timeoutSeconds() const {
        return request_.timeoutInterval.value_or(session_->configuration.timeoutIntervalForRequest);
    }

    // Every wait and every read or write passes through here. A cancel is tested first, so it wins
    // over a timeout or a lost network that happens at the same moment. The argument chooses
    // between "connection lost" and "appears to be offline".
    void check(bool inFlight) {
        if (s_->cancelled) throw Failed{kURLErrorCancelled, {}};
        if (isNetworkDown()) throw Failed{inFlight ? kURLErrorNetworkConnectionLost : kURLErrorNotConnectedToInternet, {}};
        const auto idle = std::chrono::steady_clock::now() - lastProgress_;
        if (std::chrono::duration<double>(idle).count() > timeoutSeconds()) throw Failed{kURLErrorTimedOut, {}};
    }

    // The timeout measures silence, not total time: with a limit of 60 seconds, a server sending a
    // few bytes every 50 seconds is not cut off.
    void progressed() { lastProgress_ = std::chrono::steady_clock::now(); }

    // Polls in 50 ms slices with a check before each one, which is how a cancel gets noticed. A
    // positive result may also mean an error or hang-up on the socket; the caller's next socket or
    // TLS call brings that to light.
    void waitFd(short events) {
        for (;;) {
            check(connected_);
            pollfd p{fd_, events, 0};
            const int rc = ::poll(&p, 1, kSliceMs);
            if (rc > 0) return;
            if (rc < 0 && errno != EINTR) throw Failed{kURLErrorNetworkConnectionLost, std::strerror(errno)};
        }
    }

    void exchange() {
        request_ = s_->original;
        // Headers from the configuration only fill gaps; a field set on the request itself wins.
        for (const auto& [k, v] : session_->configuration.httpAdditionalHeaders)
            if (!request_.header(k)) request_.headers.emplace_back(k, v);
        // Starts the idle clock. It has to come before the first check, which would otherwise
        // measure from the clock's own zero point.
        progressed();
        // Fails at once when cancelled or offline, before any name lookup.
        check(false);
        for (int redirects = 0;; ++redirects) {
            {
                std::lock_guard lock(s_->mutex);
                s_->current = request_;
            }
            // Tested on each round, because a redirect target or a request changed by the delegate
            // may bring another scheme.
            if (request_.url.scheme != "http" && request_.url.scheme != "https") throw Failed{kURLErrorUnsupportedURL, {}};
            openConnection();
            sendRequest();
            URLResponse response = readResponseHeader();
            const bool redirect = response.statusCode == 301 || response.statusCode == 302 || response.statusCode == 303 ||
                                  response.statusCode == 307 || response.statusCode == 308;
            auto location = response.header("Location");
            if (redirect && location && redirects < kMaxRedirects) {
                if (auto target = resolveLocation(request_.url, *location)) {
                    URLRequest next = request_;
                    next.url = *target;
                    // A 303 always turns into a GET, a 301 or 302 only when the request was a
                    // POST, and 307 and 308 keep method and body. So a POST answered with 302
                    // becomes a GET without body, while a PUT answered with 302 stays a PUT.
                    if (response.statusCode == 303 || ((response.statusCode == 301 || response.statusCode == 302) &&
                                                       request_.method == "POST")) {
                        next.method = "GET";
                        next.body.clear();
                        next.removeHeader("Content-Length");
                        next.removeHeader("Content-Type");
                    }
                    // Overwrites a Host field carried over from the first request, which would
                    // still name the old server.
                    next.setHeader("Host", hostHeader(next.url));
                    auto task = task_;
                    auto reply = ask<std::optional<URLRequest>>(
                        [&](URLSession& s, URLSessionDelegate& d, std::function<void(std::optional<URLRequest>)> done) {
                            d.willPerformHTTPRedirection(s, *task, response, next, std::move(done));
                        });
                    // There are two levels of optional here. An empty outer one means that the
                    // delegate could not be asked, and the redirect is followed. An empty inner
                    // one means that it refused, and the redirect reply itself is then delivered
                    // as the final response.
                    std::optional<URLRequest> answer = reply ? std::move(*reply) : std::optional<URLRequest>(next);
                    if (answer) {
                        // The old connection is not reused: each request asks the server to close,
                        // and the body of the redirect reply is left unread.
                        closeConnection();
                        request_ = std::move(*answer);
                        continue;
                    }
                }
            }
            deliverResponse(response);
            readBody(response);
            return;
        }
    }

    // Tries the host's addresses in turn until one connects. The idle clock is not restarted
    // between them, so all attempts share one timeout, and running out of time ends the task
    // rather than moving on to the next address.
    void openConnection() {
        const Url& url = request_.url;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(url.port);
        if (::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            throw Failed{kURLErrorCannotConnectToHost, "cannot resolve " + url.host};
        std::optional<Failed> last;
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            // Stored before connecting, so that closeConnection or the destructor closes the
            // socket whichever way this ends.
            fd_ = fd;
            s_->fd = fd;
            // EINPROGRESS is the normal result for a non-blocking socket; the outcome is known
            // once the socket becomes writable.
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                last = Failed{kURLErrorCannotConnectToHost, std::strerror(errno)};
                closeConnection();
                continue;
            }
            try {
                waitFd(POLLOUT);
            } catch (...) {
                ::freeaddrinfo(found);
                // waitFd throws on cancel, timeout or a lost network. The address list has no
                // owner object, so it is freed here before the error goes on.
                throw;
            }
            // Writable does not mean connected: a refused connection wakes the poll too. SO_ERROR
            // holds the real result.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last = Failed{kURLErrorCannotConnectToHost, std::strerror(err)};
                closeConnection();
            }
        }
        ::freeaddrinfo(found);
        // Reports the failure of the last address tried, or the plain error if no socket could
        // even be created.
        if (fd_ < 0) throw last.value_or(Failed{kURLErrorCannotConnectToHost, {}});
        // From here on waitFd reports a network that goes down as a lost connection, not as being
        // offline.
        connected_ = true;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        progressed();
        if (url.isHttps()) startTls();
    }

    // Completes the handshake and then has the server's certificates judged, by the delegate or by
    // defaultTrust. Both happen before sendRequest, so no part of the request leaves until the
    // chain is accepted.
    void startTls() {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) throw Failed{kURLErrorSecureConnectionFailed, "no TLS context"};
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);  // the challenge below judges the chain
        ssl_ = SSL_new(ctx_);
        // A peer that goes away must not raise SIGPIPE in the app.
        BIO* bio = newQuietSocketBio(fd_);
        if (!ssl_ || !bio) {
            // Until SSL_set_bio takes it over, the BIO belongs to this method and has to be freed
            // by hand. After that, SSL_free releases it.
            if (bio) BIO_free(bio);
            throw Failed{kURLErrorSecureConnectionFailed, "no TLS connection"};
        }
        SSL_set_bio(ssl_, bio, bio);
        // The server name extension carries host names only, so it is left out for an address.
        if (!isNumericHost(request_.url.host)) SSL_set_tlsext_host_name(ssl_, request_.url.host.c_str());
        // On a non-blocking socket the handshake takes several calls. Each one says whether it
        // needs to read or write next, and the same call is repeated after the wait.
        for (;;) {
            const int rc = SSL_connect(ssl_);
            if (rc == 1) break;
            const int e = SSL_get_error(ssl_, rc);
            if (e == SSL_ERROR_WANT_READ) waitFd(POLLIN);
            else if (e == SSL_ERROR_WANT_WRITE) waitFd(POLLOUT);
            else {
                // Gives a cancel, a timeout or a lost network its own error before the general
                // handshake failure is used.
                check(true);
                ERR_clear_error();
                throw Failed{kURLErrorSecureConnectionFailed, "handshake failed"};
            }
        }
        progressed();
        ProtectionSpace space;
        space.host = request_.url.host;
        space.port = request_.url.port;
        if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_)) {
            for (int i = 0; i < sk_X509_num(chain); ++i) {
                X509* x = sk_X509_value(chain, i);
                // The first call only measures. The second writes the bytes and moves the pointer
                // it is given, so it gets a copy of the buffer's address.
                const int n = i2d_X509(x, nullptr);
                if (n <= 0) continue;
                std::vector<uint8_t> der(static_cast<size_t>(n));
                unsigned char* p = der.data();
                i2d_X509(x, &p);
                space.serverTrust.push_back(std::move(der));
            }
        }
        // Without a chain, the server's own certificate is used alone. This call adds a reference,
        // so the certificate is freed below, unlike those in the chain, which belong to the
        // connection.
        if (space.serverTrust.empty()) {
            if (X509* leaf = SSL_get1_peer_certificate(ssl_)) {
                const int n = i2d_X509(leaf, nullptr);
                if (n > 0) {
                    std::vector<uint8_t> der(static_cast<size_t>(n));
                    unsigned char* p = der.data();
                    i2d_X509(leaf, &p);
                    space.serverTrust.push_back(std::move(der));
                }
                X509_free(leaf);
            }
        }
        AuthenticationChallenge challenge{space};
        auto task = task_;
        auto disposition = ask<AuthChallengeDisposition>(
            [&](URLSession& s, URLSessionDelegate& d, std::function<void(AuthChallengeDisposition)> done) {
                d.didReceiveChallenge(s, *task, challenge, std::move(done));
            });
        // If nobody could be asked, the chain goes through the default evaluation.
        const auto answer = disposition.value_or(AuthChallengeDisposition::PerformDefaultHandling);
        if (answer == AuthChallengeDisposition::CancelAuthenticationChallenge) throw Failed{kURLErrorCancelled, "challenge cancelled"};
        // UseCredential accepts the server on the delegate's word and skips defaultTrust. Any
        // answer other than that or a cancel leads to the default evaluation.
        if (answer != AuthChallengeDisposition::UseCredential && !defaultTrust(space))
            throw Failed{kURLErrorServerCertificateUntrusted, request_.url.host};
        check(true);
    }

    // Evaluates the chain as sent, with the server's own certificate first. An empty chain, or one
    // in which no certificate can be parsed, is refused.
    bool defaultTrust(const ProtectionSpace& space) {
        std::vector<security::SecCertificateRef> certs;
        for (const auto& der : space.serverTrust)
            if (auto c = security::certificateCreateWithData(der)) certs.push_back(c);
        if (certs.empty()) return false;
        // An address is matched against the leaf's IP entries below, a name by the policy.
        const bool numeric = isNumericHost(space.host);
        security::TrustRef trust;
        if (security::Trust::create(certs, security::policyCreateSSL(true, numeric ? std::nullopt : std::optional(space.host)),
                                    &trust) != 0)
            return false;
        // With an extra file, the list handed over holds its certificates together with the
        // system's, so naming an extra anchor does not shut out servers that chain to a system
        // one.
        const std::string& extra = session_->configuration.extraTrustAnchorsFile;
        if (!extra.empty()) {
            std::vector<security::SecCertificateRef> anchors = anchorsFromPem(extra);
            auto system = anchorsFromPem(root::path(security::kTrustAnchorsPath).string());
            anchors.insert(anchors.end(), system.begin(), system.end());
            trust->setAnchorCertificates(anchors);
        }
        // Certificates are valid in real time, wherever a test has put the process clock.
        trust->setVerifyTime(time::SystemClock().wallNanoseconds() / 1000000000);
        const auto result = trust->evaluate();
        // Only these two results count as trusted; any other refuses the server.
        if (result != security::TrustResult::Unspecified && result != security::TrustResult::Proceed) return false;
        if (!numeric) return true;
        const auto& leaf = space.serverTrust.front();
        // d2i_X509 moves the pointer it is given, hence the copy.
        const unsigned char* p = leaf.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
        // The call gives 1 for a match, 0 for none and a negative number for an error, so it must
        // be compared with 1. An unparsed certificate is null, which counts as no match, and
        // freeing null does nothing.
        const bool matches = x && X509_check_ip_asc(x, space.host.c_str(), 0) == 1;
        X509_free(x);
        ERR_clear_error();
        return matches;
    }

    // Gives an empty list when the file cannot be read. Reading stops at the first block that
    // fails to parse, which is also how the end of the file shows; that leaves an entry in the
    // thread's error queue, cleared below.
    static std::vector<security::SecCertificateRef> anchorsFromPem(const std::string& file) {
        std::vector<security::SecCertificateRef> out;
        auto text = root::readFile(file);
        if (!text) return out;
        // The BIO reads straight from the text without copying it, so the text must stay until the
        // BIO is freed.
        BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
        if (!bio) return out;
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            const int n = i2d_X509(x, nullptr);
            if (n > 0) {
                std::vector<uint8_t> der(static_cast<size_t>(n));
                unsigned char* p = der.data();
                i2d_X509(x, &p);
                if (auto c = security::certificateCreateWithData(der)) out.push_back(c);
            }
            X509_free(x);
        }
        ERR_clear_error();
        BIO_free(bio);
        return out;
    }

    // Returns only when everything is written; a partial write moves the offset and the loop sends
    // the rest.
    void writeAll(const uint8_t* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            check(true);
            long n;
            if (ssl_) {
                // After a wait the offset is unchanged, so the call is repeated with the same
                // pointer and length, as OpenSSL asks of a retried write.
                n = SSL_write(ssl_, data + done, static_cast<int>(std::min(length - done, kChunk)));
                if (n <= 0) {
                    const int e = SSL_get_error(ssl_, static_cast<int>(n));
                    // TLS may have to read from the peer before it can write, so either direction
                    // can be waited for.
                    if (e == SSL_ERROR_WANT_READ) { waitFd(POLLIN); continue; }
                    if (e == SSL_ERROR_WANT_WRITE) { waitFd(POLLOUT); continue; }
                    ERR_clear_error();
                    throw Failed{kURLErrorNetworkConnectionLost, "write failed"};
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error code instead of a
                // SIGPIPE for the whole process.
                n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) { waitFd(POLLOUT); continue; }
                    throw Failed{kURLErrorNetworkConnectionLost, std::strerror(errno)};
                }
            }
            done += static_cast<size_t>(n);
            progressed();
        }
    }

    // > 0 bytes, 0 at the end of the stream.
    size_t readSome(uint8_t* buffer, size_t length) {
        // Loops until there are bytes or the stream ends. What an end means is up to the caller:
        // readCounted and readLine take it as a failure, readToEnd as the normal finish.
        for (;;) {
            check(true);
            long n;
            if (ssl_) {
                n = SSL_read(ssl_, buffer, static_cast<int>(length));
                if (n <= 0) {
                    const int e = SSL_get_error(ssl_, static_cast<int>(n));
                    if (e == SSL_ERROR_WANT_READ) { waitFd(POLLIN); continue; }
                    if (e == SSL_ERROR_WANT_WRITE) { waitFd(POLLOUT); continue; }
                    ERR_clear_error();
                    if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) return 0;
                    throw Failed{kURLErrorNetworkConnectionLost, "read failed"};
                }
            } else {
                n = ::recv(fd_, buffer, length, 0);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) { waitFd(POLLIN); continue; }
                    throw Failed{kURLErrorNetworkConnectionLost, std::strerror(errno)};
                }
            }
            if (n > 0) progressed();
            return static_cast<size_t>(n);
        }
    }

    // An upload asks the delegate for its stream on each call, so a followed redirect gets a fresh
    // one rather than one already read.
    void sendRequest() {
        std::optional<BodyStream> stream;
        const bool upload = s_->kind == URLSessionTaskKind::Upload;
        if (upload) {
            auto task = task_;
            auto given = ask<std::optional<BodyStream>>(
                [&](URLSession& s, URLSessionDelegate& d, std::function<void(std::optional<BodyStream>)> done) {
                    d.needNewBodyStream(s, *task, std::move(done));
                });
            if (given) stream = std::move(*given);
            if (!stream || !stream->stream || !*stream->stream) throw Failed{kURLErrorCannotOpenFile, {}};
        }
        std::vector<uint8_t> inMemory;
        std::optional<uint64_t> length;
        if (upload) {
            length = stream->length;
            // The length goes into the header ahead of the body, so a stream of unknown length is
            // first read into memory in full.
            if (!length) {
                char buf[kChunk];
                // The last short block makes read() report failure although it delivered bytes, so
                // the count is tested as well. A body of 100000 bytes arrives as 65536 and then
                // 34464, the second with the end mark set.
                while (stream->stream->read(buf, sizeof buf) || stream->stream->gcount() > 0) {
                    inMemory.insert(inMemory.end(), buf, buf + stream->stream->gcount());
                    if (stream->stream->eof()) break;
                }
                length = inMemory.size();
                // Dropping the stream sends the body down the in-memory path below.
                stream.reset();
            }
        } else {
            inMemory = request_.body;
            length = inMemory.size();
        }
        std::string head = request_.method + " " + requestTarget(request_.url) + " HTTP/1.1\r\n";
        if (!request_.header("Host")) head += "Host: " + hostHeader(request_.url) + "\r\n";
        for (const auto& [k, v] : request_.headers) {
            // These three describe how the message is framed, which this method decides itself; a
            // value from the caller could contradict the body actually sent.
            if (iequals(k, "Content-Length") || iequals(k, "Connection") || iequals(k, "Transfer-Encoding")) continue;
            // A line break inside a field would start a new header line, and a colon in a name
            // would shift where the value begins, so such fields are left out.
            if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
            head += k + ": " + v + "\r\n";
        }
        // POST and PUT announce a length even when the body is empty, as "Content-Length: 0".
        const bool hasBody = *length > 0 || request_.method == "POST" || request_.method == "PUT";
        if (hasBody) head += "Content-Length: " + std::to_string(*length) + "\r\n";
        // One exchange per connection. The server's close also marks the end of a reply that gives
        // no length.
        head += "Connection: close\r\n\r\n";
        writeAll(reinterpret_cast<const uint8_t*>(head.data()), head.size());
        const int64_t expected = static_cast<int64_t>(*length);
        auto reportSent = [&](size_t n) {
            // Adding to the atomic yields the new total, which is what the delegate is told.
            const int64_t total = s_->sent += static_cast<int64_t>(n);
            auto task = task_;
            session_->callDelegate([task, n, total, expected](URLSession& s, URLSessionDelegate& d) {
                d.didSendBodyData(s, *task, static_cast<int64_t>(n), total, expected);
            });
        };
        if (stream) {
            // Sends exactly the announced length. Further bytes in the stream are ignored, and a
            // stream that ends early fails the task, since the server was promised more.
            uint64_t left = *length;
            std::vector<char> buf(kChunk);
            while (left > 0) {
                stream->stream->read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, buf.size())));
                const auto got = static_cast<size_t>(stream->stream->gcount());
                if (got == 0) throw Failed{kURLErrorCannotOpenFile, "the body stream ended early"};
                writeAll(reinterpret_cast<const uint8_t*>(buf.data()), got);
                left -= got;
                reportSent(got);
            }
        } else {
            for (size_t off = 0; off < inMemory.size(); off += kChunk) {
                const size_t n = std::min(kChunk, inMemory.size() - off);
                writeAll(inMemory.data() + off, n);
                if (upload) reportSent(n);
                else s_->sent += static_cast<int64_t>(n);
            }
        }
    }

    // Reads until the blank line that ends the header. Whatever came after it in the same read
    // stays in in_, where next() finds it: if a read brings the end of the header and 100 body
    // bytes, those 100 are used first.
    URLResponse readResponseHeader() {
        // Drops leftover bytes of an earlier reply when a redirect has been followed.
        in_.clear();
        size_t end = std::string::npos;
        uint8_t buf[8192];
        for (;;) {
            end = in_.find("\r\n\r\n");
            if (end != std::string::npos) break;
            if (in_.size() > kMaxHeaderBytes) throw Failed{kURLErrorBadServerResponse, "header too large"};
            const size_t n = readSome(buf, sizeof buf);
            // A connection closed before any byte counts as lost; one closed in the middle of the
            // header counts as a bad response.
            if (n == 0) throw Failed{in_.empty() ? kURLErrorNetworkConnectionLost : kURLErrorBadServerResponse, "no reply"};
            in_.append(reinterpret_cast<char*>(buf), n);
        }
        URLResponse response;
        response.url = request_.url;
        const std::string head = in_.substr(0, end);
        in_.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string status = head.substr(0, lineEnd);
        // "HTTP/1.1 200" is the shortest form accepted, 12 characters long, with the three status
        // digits at positions 9 to 11.
        if (status.rfind("HTTP/1.", 0) != 0 || status.size() < 12) throw Failed{kURLErrorBadServerResponse, "not HTTP"};
        int code = 0;
        for (size_t i = 9; i < 12; ++i) {
            if (status[i] < '0' || status[i] > '9') throw Failed{kURLErrorBadServerResponse, "bad status"};
            code = code * 10 + (status[i] - '0');
        }
        response.statusCode = code;
        // A head without a line break is a status line alone, so the field loop is skipped.
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        int fields = 0;
        // At most 1000 lines are looked at; the rest are ignored.
        while (pos < head.size() && fields++ < 1000) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            const std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            const size_t colon = line.find(':');
            // Lines with no colon or no name are skipped and do not fail the reply.
            if (colon == std::string::npos || colon == 0) continue;
            response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return response;
    }

    // The response is stored before the callback, so the delegate already finds it on the task.
    void deliverResponse(const URLResponse& response) {
        {
            std::lock_guard lock(s_->mutex);
            s_->response = response;
        }
        auto task = task_;
        session_->callDelegate([task, response](URLSession& s, URLSessionDelegate& d) { d.didReceiveResponse(s, *task, response); });
    }

    void readBody(const URLResponse& response) {
        const bool download = s_->kind == URLSessionTaskKind::Download;
        // Created even when the reply has no body, so the finishing event has a file to name.
        if (download) openDownloadFile();
        const auto length = response.expectedContentLength();
        auto te = response.header("Transfer-Encoding");
        const bool chunked = te && iequals(trim(*te), "chunked");
        const bool noBody = request_.method == "HEAD" || response.statusCode == 204 || response.statusCode == 304 ||
                            (response.statusCode >= 100 && response.statusCode < 200);
        const int64_t expected = length ? static_cast<int64_t>(*length) : -1;
        if (!noBody) {
            // Chunked framing goes before a Content-Length, which then serves only as the expected
            // total in progress events. That total is -1 when there is no length.
            if (chunked) readChunked(expected);
            else if (length) readCounted(*length, expected);
            else readToEnd(expected);
        }
        if (download) {
            // Closing flushes what is still buffered. A stream keeps its error state, so this one
            // test also catches writes that failed earlier in consume.
            out_.close();
            if (!out_) throw Failed{kURLErrorCannotCreateFile, "write failed"};
            auto task = task_;
            const auto path = downloadPath_;
            session_->callDelegate([task, path](URLSession& s, URLSessionDelegate& d) { d.didFinishDownloadingToURL(s, *task, path); });
        }
    }

    void openDownloadFile() {
        const auto folder = root::path("/tmp/kestros-url-downloads");
        // Private to this user and never through a link: a folder planted in the shared /tmp must
        // not receive the download.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
            // ENOENT means that the parent is missing, so it is made and the folder tried again.
            // The result is not tested, because the lstat below judges whatever is there,
            // including a folder that existed before.
            std::error_code ec;
            std::filesystem::create_directories(folder.parent_path(), ec);
            ::mkdir(folder.c_str(), 0700);
        }
        struct stat st {};
        // lstat looks at a link itself instead of its target, so a link fails the folder test.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            throw Failed{kURLErrorCannotCreateFile, "the download folder is not a private folder: " + folder.string()};
        if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
            throw Failed{kURLErrorCannotCreateFile, std::strerror(errno)};
        // mkstemp writes the final name over the X characters and creates the file in the same
        // step, so it needs a writable string and two downloads cannot get the same file.
        std::string templ = (folder / "download-XXXXXX").string();
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) throw Failed{kURLErrorCannotCreateFile, std::strerror(errno)};
        ::close(fd);
        // Stored before the file is opened, so run removes it even if the open fails.
        downloadPath_ = templ;
        out_.open(downloadPath_, std::ios::binary | std::ios::trunc);
        if (!out_) throw Failed{kURLErrorCannotCreateFile, downloadPath_.string()};
    }

    // Takes each piece of the body as it arrives. The next read starts only when the delegate has
    // returned, so unread data stays with the socket instead of piling up in memory.
    void consume(const uint8_t* data, size_t n, int64_t expected) {
        if (n == 0) return;
        const int64_t total = s_->received += static_cast<int64_t>(n);
        auto task = task_;
        if (s_->kind == URLSessionTaskKind::Download) {
            out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
            session_->callDelegate([task, n, total, expected](URLSession& s, URLSessionDelegate& d) {
                d.didWriteData(s, *task, static_cast<int64_t>(n), total, expected);
            });
        } else {
            std::vector<uint8_t> bytes(data, data + n);
            session_->callDelegate([task, bytes = std::move(bytes)](URLSession& s, URLSessionDelegate& d) { d.didReceiveData(s, *task, bytes); });
        }
    }

    // Takes buffered bytes first, then reads; 0 at the end.
    size_t next(uint8_t* buffer, size_t length) {
        // The buffer may hold less than was asked for; callers loop, so a short result is fine.
        if (!in_.empty()) {
            const size_t n = std::min(length, in_.size());
            std::memcpy(buffer, in_.data(), n);
            in_.erase(0, n);
            return n;
        }
        return readSome(buffer, length);
    }

    // Does not ask for more than is left, so what follows a chunk stays unread for readLine.
    void readCounted(uint64_t length, int64_t expected) {
        std::vector<uint8_t> buf(kChunk);
        uint64_t left = length;
        while (left > 0) {
            const size_t n = next(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
            if (n == 0) throw Failed{kURLErrorNetworkConnectionLost, "the reply ended early"};
            consume(buf.data(), n, expected);
            left -= n;
        }
    }

    void readToEnd(int64_t expected) {
        std::vector<uint8_t> buf(kChunk);
        for (;;) {
            const size_t n = next(buf.data(), buf.size());
            if (n == 0) return;
            consume(buf.data(), n, expected);
        }
    }

    // Reads one byte at a time, because what follows the line is chunk data that must go to
    // readCounted. Accepts a bare line feed as well as the usual pair.
    std::string readLine() {
        std::string line;
        uint8_t c;
        while (line.size() < 4096) {
            if (next(&c, 1) == 0) throw Failed{kURLErrorNetworkConnectionLost, "the reply ended early"};
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line.push_back(static_cast<char>(c));
        }
        throw Failed{kURLErrorBadServerResponse, "chunk line too long"};
    }

    void readChunked(int64_t expected) {
        for (int chunks = 0; chunks < 1'000'000; ++chunks) {
            const std::string line = readLine();
            uint64_t size = 0;
            size_t i = 0;
            // Sixteen hex digits fill 64 bits, so the size cannot overflow. For "1a;name" the loop
            // gives 1 * 16 + 10 = 26 and stops at the semicolon; the rest of the line is ignored.
            for (; i < line.size() && i < 16; ++i) {
                const char c = line[i];
                int v;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
                else break;
                size = size * 16 + static_cast<uint64_t>(v);
            }
            if (i == 0) throw Failed{kURLErrorBadServerResponse, "bad chunk size"};
            if (size == 0) {
                // After the last chunk come optional trailer fields; they are read and dropped up
                // to the blank line.
                while (!readLine().empty()) {
                }
                return;
            }
            readCounted(size, expected);
            // Each chunk's data is followed by a line break of its own, which reads as an empty
            // line. Anything else means that the size was wrong.
            if (!readLine().empty()) throw Failed{kURLErrorBadServerResponse, "bad chunk end"};
        }
        throw Failed{kURLErrorBadServerResponse, "too many chunks"};
    }

    // Can be called again at any time, as each part is reset once freed; redirects, failed
    // addresses, run and the destructor all use it. The TLS object goes before the descriptor it
    // works on. The error queue belongs to the thread and is emptied so that nothing carries over
    // to the next connection.
    void closeConnection() {
        if (ssl_) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0) {
            s_->fd = -1;
            ::close(fd_);
            fd_ = -1;
        }
        connected_ = false;
        ERR_clear_error();
    }

    std::shared_ptr<URLSession::Impl> session_;
    std::shared_ptr<URLSessionTask> task_;
    std::shared_ptr<URLSessionTask::State> s_;
    // The request of the current round, with the configuration's headers added and any redirect
    // applied.
    URLRequest request_;
    int fd_ = -1;
    bool connected_ = false;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    // Received bytes not yet used: first the header as it builds up, then the start of the body.
    std::string in_;
    // Empty until the temporary file exists, which is how run knows whether there is one to
    // remove.
    std::filesystem::path downloadPath_;
    std::ofstream out_;
    std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace

namespace {

// Every task worker of the process. At exit the running tasks are cancelled, silently, and their
// workers awaited (briefly) before the TLS library tears down its state: a worker still running
// then would keep its session, its delegate and its per-thread TLS state past the end of the
// process.
struct LiveWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    // Keyed by address, which serves only to find the entry again. The weak pointer is what gets
    // used, so the map does not keep a task's state alive.
    std::map<const URLSessionTask::State*, std::weak_ptr<URLSessionTask::State>> tasks;
};

// Never destroyed: workers may still end while the process exits.
LiveWorkers& liveWorkers() {
    static auto* workers = new LiveWorkers;
    return *workers;
}

// One limit for all workers together, not for each.
constexpr auto kExitWait = std::chrono::seconds(1);

// The exit flag is set first, so that a cancelled worker does not reach its delegate. Waiting
// releases the lock, which workers need in order to take themselves off the list.
void endWorkersAtExit() {
    gExiting = true;
    auto& live = liveWorkers();
    std::unique_lock lock(live.mutex);
    for (auto& [key, weak] : live.tasks)
        if (auto state = weak.lock()) state->cancelled = true;
    // A worker waiting for a delegate queue that no longer runs is left behind.
    live.ended.wait_for(lock, kExitWait, [&] { return live.tasks.empty(); });
}

// Called before the thread is created, so an exit at that moment already finds the task on the
// list.
void workerStarted(const std::shared_ptr<URLSessionTask::State>& state) {
    static std::once_flag once;
    std::call_once(once, [] {
        // The TLS library's own exit clean-up is registered first, so that this one runs before it.
        OPENSSL_init_ssl(0, nullptr);
        std::atexit(endWorkersAtExit);
    });
    auto& live = liveWorkers();
    std::lock_guard lock(live.mutex);
    live.tasks[state.get()] = state;
}

void workerEnded(const URLSessionTask::State* state) {
    // The thread's TLS state goes now rather than at thread exit, which may come after the
    // library's exit clean-up.
    OPENSSL_thread_stop();
    auto& live = liveWorkers();
    {
        std::lock_guard lock(live.mutex);
        live.tasks.erase(state);
    }
    live.ended.notify_all();
}

}  // namespace

// Starts the task once; later calls do nothing. cancel also comes through here for a task never
// started, so that it completes in the usual way.
void URLSessionTask::resume() {
    std::shared_ptr<URLSession::Impl> session;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) return;
        state_->started = true;
        state_->state = state_->cancelled ? URLSessionTaskState::Canceling : URLSessionTaskState::Running;
        session = state_->session.lock();
    }
    auto self = shared_from_this();
    // With the session gone there is nobody to report to, so the task is completed on the spot
    // with a cancelled error and no thread is started.
    if (!session) {
        std::lock_guard lock(state_->mutex);
        state_->state = URLSessionTaskState::Completed;
        state_->error = urlError(kURLErrorCancelled, describe(kURLErrorCancelled));
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        // Entered before the thread starts, so that taskEnded finds it, and so that the user may
        // drop the task while it runs. The task's own lock is already released: tasks() takes the
        // two locks in the opposite order.
        session->running[state_->identifier] = self;
        ++session->workers;
    }
    workerStarted(state_);
    // The inner scope destroys the worker before the count goes down. The closure holds the
    // session's inner state and the task, so the detached thread needs nothing from the caller.
    std::thread([session, self, state = state_] {
        {
            Worker worker(session, self, state);
            worker.run();
        }
        {
            std::lock_guard lock(session->mutex);
            --session->workers;
        }
        session->changed.notify_all();
        workerEnded(state.get());
    }).detach();
}

URLSessionPtr URLSession::create(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                 DelegateQueue delegateQueue) {
    URLSessionPtr session(new URLSession());
    session->impl_ = std::make_shared<Impl>();
    session->impl_->configuration = std::move(configuration);
    // A null delegate is replaced by a plain base object, so the events have something to go to.
    session->impl_->delegate = delegate ? std::move(delegate) : std::make_shared<URLSessionDelegate>();
    if (!delegateQueue) delegateQueue = delegateQueueFor(dispatch::Queue::createSerial("kestros.net.urlsession.delegate"));
    session->impl_->queue = std::move(delegateQueue);
    session->impl_->owner = session;
    return session;
}

// The weak owner has expired by now, so invalidateAndCancel takes its silent branch and does not
// get as far as shared_from_this, which would throw here.
URLSession::~URLSession() {
    if (impl_) invalidateAndCancel();
}

const URLSessionConfiguration& URLSession::configuration() const { return impl_->configuration; }

namespace {
// The test for invalidation and the entry in the map happen under one lock, so a task is either
// refused with null or seen by invalidateAndCancel. Identifiers start at 1 and are not reused
// within a session.
URLSessionTaskPtr makeTask(const std::shared_ptr<URLSession::Impl>& impl, URLSessionTaskKind kind, URLRequest request) {
    auto state = std::make_shared<URLSessionTask::State>();
    state->session = impl;
    state->kind = kind;
    // The configuration can forbid cellular access but does not grant it to a request that has it
    // off.
    if (!impl->configuration.allowsCellularAccess) request.allowsCellularAccess = false;
    state->original = request;
    state->current = std::move(request);
    std::lock_guard lock(impl->mutex);
    if (impl->invalidated) return nullptr;
    state->identifier = impl->nextIdentifier++;
    auto task = std::make_shared<URLSessionTask>(state);
    impl->tasks[state->identifier] = task;
    return task;
}
}  // namespace

URLSessionTaskPtr URLSession::dataTask(URLRequest request) { return makeTask(impl_, URLSessionTaskKind::Data, std::move(request)); }
URLSessionTaskPtr URLSession::downloadTask(URLRequest request) {
    return makeTask(impl_, URLSessionTaskKind::Download, std::move(request));
}
URLSessionTaskPtr URLSession::uploadTaskWithStreamedRequest(URLRequest request) {
    return makeTask(impl_, URLSessionTaskKind::Upload, std::move(request));
}

// Running tasks carry on to their end; a second call does nothing.
void URLSession::finishTasksAndInvalidate() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->invalidated) return;
        impl_->invalidated = true;
    }
    deliverInvalidationIfIdle();
}

void URLSession::deliverInvalidationIfIdle() {
    bool deliver = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->running.empty() && !impl_->invalidationDelivered) {
            impl_->invalidationDelivered = true;
            deliver = true;
        }
    }
    if (!deliver) return;  // the last task to end delivers it
    // On the delegate queue without waiting: the caller may be on it.
    auto impl = impl_;
    std::shared_ptr<URLSessionDelegate> d;
    {
        std::lock_guard lock(impl->mutex);
        // Moving the delegate out makes this its last event, as callDelegate finds none
        // afterwards.
        d = std::move(impl->delegate);
    }
    // Keeps the session alive until the queued block has run, even if the caller drops it right
    // away.
    auto self = shared_from_this();
    if (d) impl->queue([self, d] { d->didBecomeInvalidWithError(*self, std::nullopt); });
}

void URLSession::invalidateAndCancel() {
    std::vector<URLSessionTaskPtr> cancel;
    {
        // The tasks to cancel and the end of new ones in one step: none slips between.
        std::lock_guard lock(impl_->mutex);
        // Strong pointers are collected first and cancelled after the lock is released, because
        // cancel may call resume, which takes the same lock.
        for (auto& [id, weak] : impl_->tasks)
            if (auto t = weak.lock()) cancel.push_back(t);
        impl_->invalidated = true;
    }
    if (impl_->owner.expired()) {
        // The session itself is going: nobody is left to hear anything.
        std::shared_ptr<URLSessionDelegate> released;
        {
            std::lock_guard lock(impl_->mutex);
            released = std::move(impl_->delegate);
        }
        for (auto& t : cancel) t->cancel();
        return;
    }
    // A task never resumed starts its worker when cancelled, and that worker tells the delegate
    // of the cancel: the delegate is kept until every cancelled task ended.
    for (auto& t : cancel) t->cancel();
    deliverInvalidationIfIdle();
}

bool URLSession::isInvalidated() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->invalidated;
}

// Returns true when every worker thread has ended within the limit. Called on a serial delegate
// queue it would hold up the very callbacks the workers are waiting for.
bool URLSession::waitForTasks(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->workers == 0; });
}

std::vector<URLSessionTaskPtr> URLSession::tasks() const {
    std::vector<URLSessionTaskPtr> out;
    std::lock_guard lock(impl_->mutex);
    // Takes each task's lock while holding the session's. Code that needs both must keep this
    // order or, like resume, release the task's lock first.
    for (auto& [id, weak] : impl_->tasks)
        if (auto t = weak.lock())
            if (t->state() != URLSessionTaskState::Completed) out.push_back(t);
    return out;
}

}  // namespace kestros::net
