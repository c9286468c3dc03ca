#include "kestros/af/AFVeloraTaskmaster.h"

#include <string>
#include <utility>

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

void launchThroughService(const std::string& bundleIdentifier, const plist::Value& options,
                          std::function<void(std::optional<Error>)> completion) {
    scene::ApplicationLaunchClient::sharedInstance().openApplication(bundleIdentifier, options, std::move(completion));
}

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
    Launcher launcher;
    {
        std::lock_guard l(gMutex);
        launcher = gLauncher ? gLauncher : Launcher(launchThroughService);
    }
    plist::Dictionary options;
    options.set("AFVeloraRequest", request);
    options.set("AFVeloraRequestId", plist::Value(requestId));
    std::weak_ptr<AFVeloraTaskmaster> weak = weak_from_this();
    launcher(bundleIdentifier_, std::move(options).freeze(),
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
