#include "kestros/af/AFVeloraTaskDelivery.h"

#include <cctype>
#include <mutex>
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

constexpr size_t kMaxIdentifierBytes = 255;
constexpr size_t kMaxErrorDomainBytes = 255;
constexpr size_t kMaxErrorDescriptionBytes = 1024;

constexpr const char* kNameKey = "name";
constexpr const char* kBundleKey = "bundleIdentifier";
constexpr const char* kRequestIdKey = "requestId";
constexpr const char* kRequestKey = "request";
constexpr const char* kResponseKey = "response";
constexpr const char* kErrorKey = "error";
constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kDescriptionKey = "description";
constexpr const char* kAcceptedKey = "accepted";

Error malformed(std::string why) {
    return Error(kAFVeloraTaskErrorDomain, kAFVeloraTaskErrorMalformed, "Malformed task answer: " + why);
}

bool usableIdentifier(const std::optional<std::string>& s) { return s && !s->empty() && s->size() <= kMaxIdentifierBytes; }

void defaultResolver(const std::string& bundle, std::function<void(int32_t)> reply) {
    scene::ApplicationLaunchClient::sharedInstance().processIdentifierForApplication(bundle, std::move(reply));
}

// A listener on a named service whose peers' dictionaries go to onMessage (on the listener's
// queue); anything else ends the peer.
std::shared_ptr<qpc::Object> listenOn(const std::string& name, const char* label,
                                      std::function<void(const qpc::qpc_connection_t&, const qpc::qpc_object_t&)> onMessage) {
    auto queue = dispatch::Queue::createSerial(label);
    auto listener = qpc::qpc_connection_create_mach_service(name.c_str(), queue, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return nullptr;
    qpc::qpc_connection_set_event_handler(listener, [queue, onMessage, name](qpc::qpc_object_t event) {
        if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_CONNECTION) {
            const char* why = qpc::qpc_dictionary_get_string(event, qpc::QPC_ERROR_KEY_DESCRIPTION);
            log::message(log::kInfo, "{}: listener event: {}", name, why ? why : "not a connection");
            return;
        }
        qpc::qpc_connection_t peer = event;
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_target_queue(peer, queue);
        qpc::qpc_connection_set_event_handler(peer, [weakPeer, onMessage](qpc::qpc_object_t e) {
            auto p = weakPeer.lock();
            if (!p) return;
            if (qpc::qpc_get_type(e) != qpc::QPC_TYPE_DICTIONARY) {
                qpc::qpc_connection_cancel(p);
                return;
            }
            onMessage(p, e);
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    return listener;
}

// The process's answer listener, started by the first taskmaster that awaits answers.
std::mutex& gSharedMutex = *new std::mutex;
std::shared_ptr<AFVeloraTaskAnswerListener>& gSharedListener = *new std::shared_ptr<AFVeloraTaskAnswerListener>;
// The latest answer listener that serves: deliveries check the serving process with its resolver.
// (Its own mutex: the shared listener is started under gSharedMutex.)
std::mutex& gServingMutex = *new std::mutex;
std::weak_ptr<AFVeloraTaskAnswerListener>& gServingListener = *new std::weak_ptr<AFVeloraTaskAnswerListener>;

AFVeloraTaskAnswerListener::ProcessResolver deliveryResolver() {
    std::lock_guard l(gServingMutex);
    if (auto serving = gServingListener.lock()) return serving->resolver();
    return defaultResolver;
}

std::mutex& gStartTimeMutex = *new std::mutex;
std::function<std::optional<uint64_t>(int32_t)>& gStartTimeReader = *new std::function<std::optional<uint64_t>(int32_t)>;

std::optional<uint64_t> startTimeOfProcess(int32_t pid) {
    std::function<std::optional<uint64_t>(int32_t)> reader;
    {
        std::lock_guard l(gStartTimeMutex);
        reader = gStartTimeReader;
    }
    return reader ? reader(pid) : launch::processStartTime(pid);
}

using DeliveryCompletion = std::function<void(bool, std::optional<Error>)>;

Error notTrusted(const std::string& bundleIdentifier) {
    return Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorTaskServiceNotTrusted,
                 "The application's task service " + AFVeloraTaskServiceName(bundleIdentifier) + " is held by another process");
}

// Takes the task only when the process that serves the task service is the one that runs the
// application: the name is first come, first served, and another process that holds it must not
// be trusted with the tasks. With the application not running it is opened with the task; while
// it runs, opening it again would not hand it the task, so the request fails.
void checkTaskServer(const std::string& bundleIdentifier, const qpc::PeerIdentity& server, DeliveryCompletion completion) {
    deliveryResolver()(bundleIdentifier, [bundleIdentifier, server, completion = std::move(completion)](int32_t pid) {
        if (pid <= 0 || pid != server.pid) {
            log::message(log::kWarning, "taskmaster: {} is served by process {}, the application runs in {}: not trusted",
                         AFVeloraTaskServiceName(bundleIdentifier), server.pid, pid);
            if (pid <= 0) return completion(false, std::nullopt);
            return completion(false, notTrusted(bundleIdentifier));
        }
        const auto running = startTimeOfProcess(pid);
        if (server.startTime == 0 || !running || *running != server.startTime) {
            log::message(log::kWarning,
                         "taskmaster: {} is served by process {} started at {}, the application's process started at {}: not "
                         "trusted",
                         AFVeloraTaskServiceName(bundleIdentifier), server.pid, server.startTime,
                         running ? std::to_string(*running) : "none");
            return completion(false, notTrusted(bundleIdentifier));
        }
        completion(true, std::nullopt);
    });
}

// A refusal from the task service: the request fails while the application runs.
void taskRefused(const std::string& bundleIdentifier, DeliveryCompletion completion) {
    deliveryResolver()(bundleIdentifier, [bundleIdentifier, completion = std::move(completion)](int32_t pid) {
        log::message(log::kWarning, "taskmaster: {} refused the task; the application runs in {}",
                     AFVeloraTaskServiceName(bundleIdentifier), pid);
        if (pid <= 0) return completion(false, std::nullopt);
        completion(false, Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorTaskRefused,
                                "The application's task service refused the task"));
    });
}

}  // namespace

// Used by the taskmaster (AFVeloraTaskmaster.cpp).
void deliverToTaskService(const std::string& bundleIdentifier, const plist::Value& request, const std::string& requestId,
                          std::function<void(bool, std::optional<Error>)> completion) {
    const std::string service = AFVeloraTaskServiceName(bundleIdentifier);
    auto message = qpc::fromPlist(plist::Value::dictionary({{kNameKey, plist::Value(kAFVeloraTaskMessageName)},
                                                            {kRequestKey, request},
                                                            {kRequestIdKey, plist::Value(requestId)}}));
    if (service.empty() || !message) {
        completion(false, std::nullopt);
        return;
    }
    auto queue = dispatch::Queue::createSerial("AFVeloraTaskDelivery");
    auto connection = qpc::qpc_connection_create_mach_service(service.c_str(), queue, 0);
    if (!connection) {
        completion(false, std::nullopt);
        return;
    }
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    // No service or no answer: the application does not run. A refusal or a server that is not the
    // application: refused while the application runs (checkTaskServer, taskRefused).
    qpc::qpc_connection_send_message_with_reply(
        connection, message, queue,
        [connection, bundleIdentifier, completion = std::move(completion)](qpc::qpc_object_t reply) mutable {
            const bool answered = qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY;
            const bool accepted = answered && qpc::qpc_dictionary_get_bool(reply, kAcceptedKey);
            const auto c = qpc::Connection::from(connection);
            const qpc::PeerIdentity server = c ? c->peer() : qpc::PeerIdentity{};
            qpc::qpc_connection_cancel(connection);
            if (!answered) return completion(false, std::nullopt);
            if (!accepted) return taskRefused(bundleIdentifier, std::move(completion));
            checkTaskServer(bundleIdentifier, server, std::move(completion));
        });
}

void AFVeloraSetProcessStartTimeReaderForTests(std::function<std::optional<uint64_t>(int32_t pid)> reader) {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(gStartTimeMutex);
            gStartTimeReader = nullptr;
        });
    });
    std::lock_guard l(gStartTimeMutex);
    gStartTimeReader = std::move(reader);
}

void startSharedAnswerListener() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<AFVeloraTaskAnswerListener> old;
            {
                std::lock_guard l(gSharedMutex);
                old = std::move(gSharedListener);
            }
        });
    });
    std::lock_guard l(gSharedMutex);
    if (gSharedListener) return;
    gSharedListener = AFVeloraTaskAnswerListener::listen();
    if (!gSharedListener) log::message(log::kNotice, "taskmaster: {} is served elsewhere", kAFVeloraTaskAnswerServiceName);
}

std::string AFVeloraTaskServiceName(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > kMaxIdentifierBytes) return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return bundleIdentifier + kAFVeloraTaskServiceSuffix;
}

// ---- the answer's wire form -------------------------------------------------------------------------------

Result<AFVeloraTaskAnswerMessage> AFVeloraTaskAnswerMessageFromPlist(const plist::Value& message) {
    if (!message.isDictionary()) return malformed("not a dictionary");
    if (message.getString(kNameKey) != kAFVeloraTaskAnswerMessageName)
        return malformed("not named \"" + std::string(kAFVeloraTaskAnswerMessageName) + "\"");
    auto bundle = message.getString(kBundleKey);
    if (!usableIdentifier(bundle)) return malformed("no bundle identifier");
    auto requestId = message.getString(kRequestIdKey);
    if (!usableIdentifier(requestId)) return malformed("no request identifier");
    const plist::Value* response = message.get(kResponseKey);
    const plist::Value* error = message.get(kErrorKey);
    if ((response != nullptr) == (error != nullptr)) return malformed("not exactly one of a response and an error");
    AFVeloraTaskAnswerMessage out{*bundle, *requestId, std::nullopt, std::nullopt};
    if (response) {
        if (!response->isDictionary()) return malformed("the response is not a dictionary");
        out.response = *response;
        return out;
    }
    if (!error->isDictionary()) return malformed("the error is not a dictionary");
    auto domain = error->getString(kDomainKey);
    if (!domain || domain->empty() || domain->size() > kMaxErrorDomainBytes) return malformed("the error has no domain");
    const auto code = error->getInt(kCodeKey);
    if (!code) return malformed("the error has no code");
    std::string description = error->getString(kDescriptionKey).value_or("");
    if (description.size() > kMaxErrorDescriptionBytes) description.resize(kMaxErrorDescriptionBytes);
    out.error = Error(*domain, *code, std::move(description));
    return out;
}

plist::Value AFVeloraTaskAnswerMessageToPlist(const AFVeloraTaskAnswerMessage& message) {
    plist::Dictionary d;
    d.set(kNameKey, plist::Value(kAFVeloraTaskAnswerMessageName));
    d.set(kBundleKey, plist::Value(message.bundleIdentifier));
    d.set(kRequestIdKey, plist::Value(message.requestId));
    if (message.error)
        d.set(kErrorKey, plist::Value::dictionary({{kDomainKey, plist::Value(message.error->domain())},
                                                   {kCodeKey, plist::Value(message.error->code())},
                                                   {kDescriptionKey, plist::Value(message.error->localizedDescription())}}));
    else
        d.set(kResponseKey, message.response.value_or(plist::Value::dictionary({})));
    return std::move(d).freeze();
}

Result<AFVeloraTaskMessage> AFVeloraTaskMessageFromPlist(const plist::Value& message) {
    auto refusal = [](const char* why) { return Error(kAFVeloraTaskErrorDomain, kAFVeloraTaskErrorMalformed, why); };
    if (!message.isDictionary() || message.getString(kNameKey) != kAFVeloraTaskMessageName) return refusal("not a task");
    const plist::Value* request = message.get(kRequestKey);
    auto requestId = message.getString(kRequestIdKey);
    if (!request || !request->isDictionary() || !usableIdentifier(requestId)) return refusal("malformed task");
    return AFVeloraTaskMessage{*request, *requestId};
}

// ---- the application's side ---------------------------------------------------------------------------------

Status AFVeloraReportTaskAnswer(const AFVeloraTaskAnswerMessage& message) {
    const plist::Value wire = AFVeloraTaskAnswerMessageToPlist(message);
    // What the assistant would refuse is not sent.
    if (auto check = AFVeloraTaskAnswerMessageFromPlist(wire); !check) return check.error();
    auto object = qpc::fromPlist(wire);
    if (!object) return malformed("the answer cannot be sent");
    auto queue = dispatch::Queue::createSerial("AFVeloraTaskAnswerReport");
    auto connection = qpc::qpc_connection_create_mach_service(kAFVeloraTaskAnswerServiceName, queue, 0);
    if (!connection)
        return Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorLaunchFailed, "The assistant cannot be reached");
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    // The connection lives until the assistant took the answer (or is gone).
    qpc::qpc_connection_send_message_with_reply(connection, object, queue,
                                                [connection](qpc::qpc_object_t) { qpc::qpc_connection_cancel(connection); });
    return {};
}

AFVeloraTask::AnswerHandler AFVeloraTaskAnswerReporter(std::string bundleIdentifier) {
    return [bundleIdentifier = std::move(bundleIdentifier)](const AFVeloraTask& task, const std::optional<plist::Value>& response,
                                                           const std::optional<Error>& error) {
        auto status = AFVeloraReportTaskAnswer({bundleIdentifier, task.requestId(), error ? std::nullopt : response, error});
        if (!status)
            log::message(log::kWarning, "cannot answer assistant request {}: {}", task.requestId(), status.error().description());
    };
}

std::shared_ptr<AFVeloraTaskReceiver> AFVeloraTaskReceiver::listen(const std::string& bundleIdentifier, Handler handler) {
    const std::string service = AFVeloraTaskServiceName(bundleIdentifier);
    if (service.empty()) return nullptr;
    auto self = std::shared_ptr<AFVeloraTaskReceiver>(new AFVeloraTaskReceiver());
    self->bundleIdentifier_ = bundleIdentifier;
    self->handler_ = std::move(handler);
    std::weak_ptr<AFVeloraTaskReceiver> weak = self;
    self->listener_ = listenOn(service, "AFVeloraTaskReceiver", [weak](const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& e) {
        if (auto self = weak.lock()) self->handleEvent_(peer, e);
    });
    if (!self->listener_) {
        log::message(log::kErr, "cannot listen on {}", service);
        return nullptr;
    }
    return self;
}

void AFVeloraTaskReceiver::cancel() {
    if (listener_) qpc::qpc_connection_cancel(listener_);
    listener_.reset();
}

AFVeloraTaskReceiver::~AFVeloraTaskReceiver() { cancel(); }

void AFVeloraTaskReceiver::handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event) {
    auto reply = qpc::qpc_dictionary_create_reply(event);
    auto refuse = [&](const std::string& why) {
        log::message(log::kWarning, "assistant task from process {} refused: {}", qpc::qpc_connection_get_pid(peer), why);
        if (reply) {
            qpc::qpc_dictionary_set_string(reply, kErrorKey, why.c_str());
            qpc::qpc_connection_send_message(peer, reply);
        }
    };
    // Only the assistant hands tasks to applications.
    auto entitled = qpc::qpc_connection_copy_entitlement_value(peer, kAFVeloraTaskDeliveryEntitlement);
    if (!entitled || qpc::qpc_get_type(entitled) != qpc::QPC_TYPE_BOOL || !qpc::qpc_bool_get_value(entitled))
        return refuse("not entitled");
    auto value = qpc::toPlist(event);
    if (!value) return refuse("unreadable");
    auto message = AFVeloraTaskMessageFromPlist(*value);
    if (!message) return refuse(message.error().localizedDescription());
    auto task = AFVeloraTask::create(message->request, message->requestId, AFVeloraTaskAnswerReporter(bundleIdentifier_));
    if (reply) {
        qpc::qpc_dictionary_set_bool(reply, kAcceptedKey, true);
        qpc::qpc_connection_send_message(peer, reply);
    }
    dispatch::Queue::main()->async([handler = handler_, task] {
        if (handler) handler(task);
    });
}

// ---- the assistant's side ----------------------------------------------------------------------------------

std::shared_ptr<AFVeloraTaskAnswerListener> AFVeloraTaskAnswerListener::listen(ProcessResolver resolver) {
    auto self = std::shared_ptr<AFVeloraTaskAnswerListener>(new AFVeloraTaskAnswerListener());
    self->resolver_ = resolver ? std::move(resolver) : ProcessResolver(defaultResolver);
    std::weak_ptr<AFVeloraTaskAnswerListener> weak = self;
    self->listener_ = listenOn(kAFVeloraTaskAnswerServiceName, "AFVeloraTaskAnswerListener",
                               [weak](const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& e) {
                                   if (auto self = weak.lock()) self->handleEvent_(peer, e);
                               });
    if (!self->listener_) return nullptr;
    std::lock_guard l(gServingMutex);
    gServingListener = self;
    return self;
}

void AFVeloraTaskAnswerListener::cancel() {
    if (listener_) qpc::qpc_connection_cancel(listener_);
    listener_.reset();
}

AFVeloraTaskAnswerListener::~AFVeloraTaskAnswerListener() { cancel(); }

void AFVeloraTaskAnswerListener::handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event) {
    // The sender as the kernel named it when it connected.
    const auto connection = qpc::Connection::from(peer);
    const qpc::PeerIdentity sender = connection ? connection->peer() : qpc::PeerIdentity{};
    auto value = qpc::toPlist(event);
    if (!value)
        log::message(log::kWarning, "taskmaster: task answer from process {} dropped: {}", sender.pid, value.error().description());
    else
        handleMessage(*value, sender.pid, sender.startTime);
    if (auto reply = qpc::qpc_dictionary_create_reply(event)) qpc::qpc_connection_send_message(peer, reply);
}

void AFVeloraTaskAnswerListener::handleMessage(const plist::Value& message, int32_t senderPid, uint64_t senderStartTime) {
    auto parsed = AFVeloraTaskAnswerMessageFromPlist(message);
    if (!parsed) {
        log::message(log::kWarning, "taskmaster: task answer from process {} dropped: {}", senderPid, parsed.error().description());
        return;
    }
    auto master = AFVeloraTaskmaster::existingTaskmasterForBundleIdentifier(parsed->bundleIdentifier);
    if (!master || !master->awaitsAnswerForRequest(parsed->requestId)) {
        log::message(log::kWarning, "taskmaster: task answer from process {} dropped: {} awaits no answer to request {}",
                     senderPid, parsed->bundleIdentifier, parsed->requestId);
        return;
    }
    // Only the process that runs the application speaks for it.
    const std::string bundle = parsed->bundleIdentifier;
    resolver_(bundle, [master, senderPid, senderStartTime, answer = std::move(*parsed)](int32_t pid) mutable {
        if (pid <= 0 || pid != senderPid) {
            log::message(log::kWarning, "taskmaster: task answer for {} dropped: sent by process {}, the application runs in {}",
                         master->bundleIdentifier(), senderPid, pid);
            return;
        }
        const auto running = launch::processStartTime(pid);
        if (senderStartTime == 0 || !running || *running != senderStartTime) {
            log::message(log::kWarning,
                         "taskmaster: task answer for {} dropped: sent by process {} started at {}, the application's process {} "
                         "started at {}",
                         master->bundleIdentifier(), senderPid, senderStartTime, pid, running ? std::to_string(*running) : "none");
            return;
        }
        if (!master->applicationDidAnswerRequest(answer.requestId, std::move(answer.response), std::move(answer.error)))
            log::message(log::kWarning, "taskmaster: task answer for {} dropped: request {} was answered already",
                         master->bundleIdentifier(), answer.requestId);
    });
}

}  // namespace kestros::af
