#include "kestros/af/AFVeloraTaskmaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Convert.h"
#include "kestros/scene/ApplicationLaunchClient.h"

namespace kestros::af {

namespace {

// Never destroyed: requests are handled on queue threads, which may still run while the process
// exits.
std::mutex& gMutex = *new std::mutex;
std::map<std::string, std::shared_ptr<AFVeloraTaskmaster>>& gTaskmasters =
    *new std::map<std::string, std::shared_ptr<AFVeloraTaskmaster>>;
AFVeloraTaskmaster::Launcher& gLauncher = *new AFVeloraTaskmaster::Launcher;
AFVeloraTaskmaster::Deliverer& gDeliverer = *new AFVeloraTaskmaster::Deliverer;

// At most this many requests of one application wait for their answers at once.
constexpr size_t kMaxPendingAnswers = 16;

// The shell hands an opened application only an open request's payload options, as its launch
// options: the task rides there, where AFVeloraTask::fromLaunchOptions finds it.
plist::Value openOptionsWithRequest(const plist::Value& request, const std::string& requestId) {
    plist::Dictionary payload;
    payload.set(kAFVeloraTaskLaunchOptionKey, request);
    payload.set(kAFVeloraTaskRequestIdLaunchOptionKey, plist::Value(requestId));
    plist::Dictionary options;
    options.set(kAFVeloraOpenOptionPayloadOptions, std::move(payload).freeze());
    return std::move(options).freeze();
}

void launchThroughService(const std::string& bundleIdentifier, const plist::Value& options,
                          std::function<void(std::optional<Error>)> completion) {
    scene::ApplicationLaunchClient::sharedInstance().openApplication(bundleIdentifier, options, std::move(completion));
}

// Defined with the task delivery (AFVeloraTaskDelivery.cpp).
}  // namespace
void deliverToTaskService(const std::string& bundleIdentifier, const plist::Value& request, const std::string& requestId,
                          std::function<void(bool, std::optional<Error>)> completion);
void startSharedAnswerListener();
namespace {

// Every test starts without taskmasters or a replaced launcher.
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { AFVeloraTaskmaster::resetForTests(); }); });
}

}  // namespace

std::shared_ptr<AFVeloraTaskmaster> AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    registerReset();
    std::lock_guard l(gMutex);
    auto& slot = gTaskmasters[bundleIdentifier];
    if (!slot) slot = std::make_shared<AFVeloraTaskmaster>(bundleIdentifier);
    return slot;
}

void AFVeloraTaskmaster::setLauncher(Launcher launcher) {
    registerReset();
    std::lock_guard l(gMutex);
    gLauncher = std::move(launcher);
}

void AFVeloraTaskmaster::resetForTests() {
    std::lock_guard l(gMutex);
    gTaskmasters.clear();
    gLauncher = nullptr;
    gDeliverer = nullptr;
}

void AFVeloraTaskmaster::setDeliverer(Deliverer deliverer) {
    registerReset();
    std::lock_guard l(gMutex);
    gDeliverer = std::move(deliverer);
}

void AFVeloraTaskmaster::setDelegate(std::weak_ptr<AFVeloraTaskmasterDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<AFVeloraTaskmasterDelegate> AFVeloraTaskmaster::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

void AFVeloraTaskmaster::handleRequest(const plist::Value& request, const std::string& requestId, Completion completion) {
    if (awaitsTaskAnswers()) {
        // The answer completes the request; until then it waits here, for a bounded time.
        uint64_t generation;
        double timeout;
        Completion replaced, evicted;
        {
            std::lock_guard l(m_);
            generation = ++nextGeneration_;
            timeout = answerTimeout_;
            if (auto it = pending_.find(requestId); it != pending_.end()) {
                replaced = std::move(it->second.completion);
                pending_.erase(it);
            }
            if (pending_.size() >= kMaxPendingAnswers) {
                auto oldest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                    return a.second.generation < b.second.generation;
                });
                evicted = std::move(oldest->second.completion);
                pending_.erase(oldest);
            }
            pending_[requestId] = PendingAnswer{std::move(completion), generation};
        }
        const Error superseded(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorNoAnswer,
                               "The request was superseded before the application answered");
        if (replaced) replaced(std::nullopt, superseded);
        if (evicted) evicted(std::nullopt, superseded);
        std::weak_ptr<AFVeloraTaskmaster> weak = weak_from_this();
        dispatch::Queue::global()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeout)),
            [weak, requestId, generation] {
                auto self = weak.lock();
                if (!self) return;
                if (auto c = self->takePending_(requestId, generation)) {
                    log::message(log::kWarning, "taskmaster: {} did not answer request {} in time", self->bundleIdentifier_,
                                 requestId);
                    c(std::nullopt, Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorNoAnswer,
                                          "The application did not answer"));
                }
            });
        Deliverer deliverer;
        {
            std::lock_guard l(gMutex);
            deliverer = gDeliverer ? gDeliverer : Deliverer(deliverToTaskService);
        }
        // A running application takes the task on its task service and is only brought to the
        // front; one that does not run is opened with the task.
        deliverer(bundleIdentifier_, request, requestId,
                  [weak, request, requestId, generation](bool accepted, std::optional<Error> refusal) {
                      auto self = weak.lock();
                      if (!self) return;
                      if (!accepted && refusal) {
                          // Opening a running application again would not give it the task.
                          log::message(log::kErr, "taskmaster: {} did not take request {}: {}", self->bundleIdentifier_,
                                       requestId, refusal->description());
                          if (auto c = self->takePending_(requestId, generation)) c(std::nullopt, *refusal);
                          return;
                      }
                      self->launchForRequest_(request, requestId, !accepted);
                  });
        return;
    }
    Launcher launcher;
    {
        std::lock_guard l(gMutex);
        launcher = gLauncher ? gLauncher : Launcher(launchThroughService);
    }
    const auto options = openOptionsWithRequest(request, requestId);
    std::weak_ptr<AFVeloraTaskmaster> weak = weak_from_this();
    launcher(bundleIdentifier_, options,
             [weak, requestId, completion = std::move(completion), bundle = bundleIdentifier_](std::optional<Error> error) {
                 if (error) {
                     log::message(log::kErr, "taskmaster: cannot open {} for request {}: {}", bundle, requestId,
                                  error->description());
                     if (completion)
                         completion(std::nullopt, Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorLaunchFailed,
                                                        "The application could not be opened"));
                     return;
                 }
                 if (auto self = weak.lock()) {
                     {
                         std::lock_guard l(self->m_);
                         self->awaitsOutcome_ = true;
                     }
                     if (auto d = self->delegate()) d->taskmasterDidLaunchApplicationForRequestWithId(*self, requestId);
                 }
                 if (completion) completion(plist::Value::dictionary({{"launched", plist::Value(true)}}), std::nullopt);
             });
}

void AFVeloraTaskmaster::launchForRequest_(const plist::Value& request, const std::string& requestId, bool withRequest) {
    Launcher launcher;
    {
        std::lock_guard l(gMutex);
        launcher = gLauncher ? gLauncher : Launcher(launchThroughService);
    }
    const auto options = withRequest ? openOptionsWithRequest(request, requestId) : plist::Dictionary().freeze();
    std::weak_ptr<AFVeloraTaskmaster> weak = weak_from_this();
    launcher(bundleIdentifier_, options, [weak, requestId, withRequest](std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            log::message(log::kErr, "taskmaster: cannot open {} for request {}: {}", self->bundleIdentifier_, requestId,
                         error->description());
            // The application took the task already when it runs: its answer still counts.
            if (!withRequest) return;
            if (auto c = self->takePending_(requestId))
                c(std::nullopt, Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorLaunchFailed,
                                      "The application could not be opened"));
            return;
        }
        {
            std::lock_guard l(self->m_);
            self->awaitsOutcome_ = true;
        }
        if (auto d = self->delegate()) d->taskmasterDidLaunchApplicationForRequestWithId(*self, requestId);
    });
}

void AFVeloraTaskmaster::setAwaitsTaskAnswers(bool awaits, double timeoutSeconds) {
    {
        std::lock_guard l(m_);
        awaitsAnswers_ = awaits;
        answerTimeout_ = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : kAFVeloraDefaultTaskAnswerTimeout;
    }
    if (awaits) startSharedAnswerListener();
}

bool AFVeloraTaskmaster::awaitsTaskAnswers() const {
    std::lock_guard l(m_);
    return awaitsAnswers_;
}

bool AFVeloraTaskmaster::awaitsAnswerForRequest(const std::string& requestId) const {
    std::lock_guard l(m_);
    return pending_.count(requestId) > 0;
}

AFVeloraTaskmaster::Completion AFVeloraTaskmaster::takePending_(const std::string& requestId, std::optional<uint64_t> generation) {
    std::lock_guard l(m_);
    auto it = pending_.find(requestId);
    if (it == pending_.end() || (generation && it->second.generation != *generation)) return nullptr;
    Completion c = std::move(it->second.completion);
    pending_.erase(it);
    // An empty completion still marks the request as answered.
    return c ? c : Completion([](std::optional<plist::Value>, std::optional<Error>) {});
}

bool AFVeloraTaskmaster::applicationDidAnswerRequest(const std::string& requestId, std::optional<plist::Value> response,
                                                     std::optional<Error> error) {
    auto c = takePending_(requestId);
    if (!c) return false;
    c(std::move(response), std::move(error));
    return true;
}

void AFVeloraTaskmaster::applicationDidReportPunchoutOutcome(const std::optional<plist::Value>& outcome) {
    if (auto d = delegate()) d->taskmasterDidReceivePunchoutOutcome(*this, outcome);
}

std::shared_ptr<AFVeloraTaskmaster> AFVeloraTaskmaster::existingTaskmasterForBundleIdentifier(const std::string& bundleIdentifier) {
    std::lock_guard l(gMutex);
    auto it = gTaskmasters.find(bundleIdentifier);
    return it == gTaskmasters.end() ? nullptr : it->second;
}

bool AFVeloraTaskmaster::awaitsPunchoutOutcome() const {
    std::lock_guard l(m_);
    return awaitsOutcome_;
}

bool AFVeloraTaskmaster::takeAwaitedPunchoutOutcome() {
    std::lock_guard l(m_);
    return std::exchange(awaitsOutcome_, false);
}

// ---- the outcome between processes ----------------------------------------------------------------------

namespace {

constexpr size_t kMaxBundleIdentifierBytes = 255;

Error malformed(std::string why) {
    return Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorMalformedOutcome, "Malformed punch-out outcome: " + why);
}

}  // namespace

Result<AFVeloraPunchoutOutcomeMessage> AFVeloraPunchoutOutcomeMessageFromPlist(const plist::Value& message) {
    if (!message.isDictionary()) return malformed("not a dictionary");
    if (message.getString(kAFVeloraPunchoutOutcomeKeyName) != kAFVeloraPunchoutOutcomeMessageName)
        return malformed("not named \"" + std::string(kAFVeloraPunchoutOutcomeMessageName) + "\"");
    auto bundle = message.getString(kAFVeloraPunchoutOutcomeKeyBundleIdentifier);
    if (!bundle || bundle->empty() || bundle->size() > kMaxBundleIdentifierBytes) return malformed("no bundle identifier");
    const plist::Value* outcome = message.get(kAFVeloraPunchoutOutcomeKeyOutcome);
    if (!outcome || !outcome->isDictionary()) return malformed("the outcome is not a dictionary");
    return AFVeloraPunchoutOutcomeMessage{*bundle, *outcome};
}

plist::Value AFVeloraPunchoutOutcomeMessageToPlist(const AFVeloraPunchoutOutcomeMessage& message) {
    return plist::Value::dictionary({{kAFVeloraPunchoutOutcomeKeyName, plist::Value(kAFVeloraPunchoutOutcomeMessageName)},
                                     {kAFVeloraPunchoutOutcomeKeyBundleIdentifier, plist::Value(message.bundleIdentifier)},
                                     {kAFVeloraPunchoutOutcomeKeyOutcome, message.outcome}});
}

Status AFVeloraReportPunchoutOutcome(const std::string& bundleIdentifier, const plist::Value& outcome) {
    if (!outcome.isDictionary()) return malformed("the outcome is not a dictionary");
    auto message = qpc::fromPlist(AFVeloraPunchoutOutcomeMessageToPlist({bundleIdentifier, outcome}));
    if (!message) return malformed("the outcome cannot be sent");
    auto queue = dispatch::Queue::createSerial("AFVeloraPunchoutOutcomeReport");
    auto connection = qpc::qpc_connection_create_mach_service(kAFVeloraPunchoutOutcomeServiceName, queue, 0);
    if (!connection) return Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorLaunchFailed, "The assistant cannot be reached");
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    // The connection lives until the assistant took the message (or is gone).
    qpc::qpc_connection_send_message_with_reply(connection, message, queue,
                                                [connection](qpc::qpc_object_t) { qpc::qpc_connection_cancel(connection); });
    return {};
}

std::shared_ptr<AFVeloraPunchoutOutcomeListener> AFVeloraPunchoutOutcomeListener::listen(ProcessResolver resolver) {
    auto self = std::shared_ptr<AFVeloraPunchoutOutcomeListener>(new AFVeloraPunchoutOutcomeListener());
    self->resolver_ = resolver ? std::move(resolver) : ProcessResolver([](const std::string& bundle, std::function<void(int32_t)> reply) {
        scene::ApplicationLaunchClient::sharedInstance().processIdentifierForApplication(bundle, std::move(reply));
    });
    auto queue = dispatch::Queue::createSerial("AFVeloraPunchoutOutcomeListener");
    self->listener_ = qpc::qpc_connection_create_mach_service(kAFVeloraPunchoutOutcomeServiceName, queue,
                                                              qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!self->listener_) {
        log::message(log::kErr, "taskmaster: cannot listen on {}", kAFVeloraPunchoutOutcomeServiceName);
        return nullptr;
    }
    std::weak_ptr<AFVeloraPunchoutOutcomeListener> weak = self;
    qpc::qpc_connection_set_event_handler(self->listener_, [weak, queue](qpc::qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_CONNECTION) {
            const char* why = qpc::qpc_dictionary_get_string(event, qpc::QPC_ERROR_KEY_DESCRIPTION);
            log::message(log::kWarning, "taskmaster: outcome listener event: {}", why ? why : "not a connection");
            return;
        }
        qpc::qpc_connection_t peer = event;
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_target_queue(peer, queue);
        qpc::qpc_connection_set_event_handler(peer, [weak, weakPeer](qpc::qpc_object_t e) {
            auto self = weak.lock();
            auto p = weakPeer.lock();
            if (self && p) self->handleEvent_(p, e);
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(self->listener_);
    return self;
}

void AFVeloraPunchoutOutcomeListener::cancel() {
    if (listener_) qpc::qpc_connection_cancel(listener_);
    listener_.reset();
}

AFVeloraPunchoutOutcomeListener::~AFVeloraPunchoutOutcomeListener() { cancel(); }

void AFVeloraPunchoutOutcomeListener::handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event) {
    if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_DICTIONARY) {
        qpc::qpc_connection_cancel(peer);
        return;
    }
    // The sender as the kernel named it when it connected: its pid and that process's start time.
    const auto connection = qpc::Connection::from(peer);
    const qpc::PeerIdentity sender = connection ? connection->peer() : qpc::PeerIdentity{};
    const int32_t pid = sender.pid;
    auto value = qpc::toPlist(event);
    if (!value)
        log::message(log::kWarning, "taskmaster: punch-out outcome from process {} dropped: {}", pid, value.error().description());
    else
        handleMessage(*value, pid, sender.startTime);
    if (auto reply = qpc::qpc_dictionary_create_reply(event)) qpc::qpc_connection_send_message(peer, reply);
}

void AFVeloraPunchoutOutcomeListener::handleMessage(const plist::Value& message, int32_t senderPid, uint64_t senderStartTime) {
    auto parsed = AFVeloraPunchoutOutcomeMessageFromPlist(message);
    if (!parsed) {
        log::message(log::kWarning, "taskmaster: punch-out outcome from process {} dropped: {}", senderPid,
                     parsed.error().description());
        return;
    }
    auto master = AFVeloraTaskmaster::existingTaskmasterForBundleIdentifier(parsed->bundleIdentifier);
    if (!master || !master->awaitsPunchoutOutcome()) {
        log::message(log::kWarning, "taskmaster: punch-out outcome from process {} dropped: {} was not opened for a request",
                     senderPid, parsed->bundleIdentifier);
        return;
    }
    // Only the process that runs the opened application speaks for it.
    resolver_(parsed->bundleIdentifier, [master, senderPid, senderStartTime, outcome = parsed->outcome](int32_t pid) {
        if (pid <= 0 || pid != senderPid) {
            log::message(log::kWarning, "taskmaster: punch-out outcome for {} dropped: sent by process {}, the application runs in {}",
                         master->bundleIdentifier(), senderPid, pid);
            return;
        }
        // The application's process is the one that holds its pid now; the sender is it only when
        // that process is the one that connected (a sender that ended may have left its pid to it).
        const auto running = launch::processStartTime(pid);
        if (senderStartTime == 0 || !running || *running != senderStartTime) {
            log::message(log::kWarning,
                         "taskmaster: punch-out outcome for {} dropped: sent by process {} started at {}, the application's "
                         "process {} started at {}",
                         master->bundleIdentifier(), senderPid, senderStartTime, pid, running ? std::to_string(*running) : "none");
            return;
        }
        if (!master->takeAwaitedPunchoutOutcome()) {
            log::message(log::kWarning, "taskmaster: punch-out outcome for {} dropped: its outcome came already",
                         master->bundleIdentifier());
            return;
        }
        master->applicationDidReportPunchoutOutcome(outcome);
    });
}

}  // namespace kestros::af
