/*
 * Serves requests to open, query and end applications, and holds the message format that both ends
 * use. startService listens on the main queue; accept admits a peer that has the entitlement and
 * routes its messages to handle, which decodes them with ApplicationLaunchRequest::from and passes
 * them to the system service or the process manager. The listener, the admitted peers and the
 * launches under way live in one Service object without a lock, which relies on connection events
 * arriving on the main queue. The reply decoders turn an answer, or the lack of one, into an error
 * or a pid.
 */
#include "kestros/scene/ApplicationLaunchService.h"

#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ProcessManager.h"

namespace kestros::scene {

namespace {

// These strings travel in the message: encode writes them and from compares against them, so both
// ends must agree on each.
constexpr const char* kOpen = "openApplication";
constexpr const char* kPid = "processIdentifier";
constexpr const char* kTerminate = "terminateApplication";
constexpr const char* kCanOpen = "canOpenApplication";

Error invalid(std::string why) { return Error(kOpenApplicationErrorDomain, kOpenApplicationErrorInvalidRequest, std::move(why)); }

Error failed(std::string why) { return Error(kOpenApplicationErrorDomain, kOpenApplicationErrorFailed, std::move(why)); }

// An admitted connection is kept alive by its entry in clients, keyed by its address, until its
// error event or a stop removes it.
struct Service {
    qpc::qpc_connection_t listener;
    std::map<const void*, qpc::qpc_connection_t> clients;
    // Applications whose open request has not been answered yet, each with its request's mark.
    std::map<std::string, uint64_t> launching;
    // Counts up with each open request that is let through, so a second launch of an application
    // carries another mark than the first.
    uint64_t nextMark = 0;
};

Service& service() {
    static Service* s = [] {
        auto* created = new Service;
        registerSingletonReset([created] {
            if (created->listener) qpc::qpc_connection_cancel(created->listener);
            for (auto& [id, c] : created->clients) qpc::qpc_connection_cancel(c);
            *created = Service{};
        });
        return created;
    }();
    return *s;
}

// Held by the open request's answer: the application stops counting as launching when the answer
// comes, or when the answer is dropped without ever coming, so that no app stays busy for good.
class LaunchMark {
public:
    LaunchMark(std::string id, uint64_t mark) : id_(std::move(id)), mark_(mark) {}
    ~LaunchMark() { release(); }
    // Runs from the answer and again from the destructor, so it removes the entry only if the mark
    // is still its own. If mark 1 is released and the application is opened again with mark 2, the
    // destructor of mark 1 finds 2 and leaves it.
    void release() {
        auto& launching = service().launching;
        if (auto it = launching.find(id_); it != launching.end() && it->second == mark_) launching.erase(it);
    }

private:
    std::string id_;
    uint64_t mark_;
};

void answer(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message, int64_t code) {
    auto reply = qpc::qpc_dictionary_create_reply(message);
    if (!reply) return;
    qpc::qpc_dictionary_set_int64(reply, kApplicationLaunchErrorKey, code);
    if (code != kOpenApplicationErrorNone)
        qpc::qpc_dictionary_set_string(reply, kApplicationLaunchErrorDescriptionKey, openApplicationErrorDescription(code));
    qpc::qpc_connection_send_message(peer, reply);
}

// The bundle must be installed, and when the requester names the registration it saw (its
// sequence number), still be that one: a bundle replaced or removed since is not launched.
int64_t bundleCheck(const ApplicationLaunchRequest& request) {
    // This lookup rescans the bundles on disk, so the check sees an install or removal made since
    // the last scan.
    auto app = ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(request.bundleIdentifier);
    if (!app) {
        KESTROS_LOG(log::kNotice, "ApplicationLaunchService: {} is not installed", request.bundleIdentifier);
        return kOpenApplicationErrorBundleUnavailable;
    }
    if (!request.options.contains(kOpenApplicationOptionBundleSequenceNumber)) return kOpenApplicationErrorNone;
    auto seen = request.options.getUInt(kOpenApplicationOptionBundleSequenceNumber);
    // A number that can't be read counts as a mismatch. If the requester saw 4 and the bundle was
    // since replaced and stamped 7, the request is refused although the identifier is still
    // installed.
    if (!seen || *seen != app->sequenceNumber) {
        KESTROS_LOG(log::kNotice, "ApplicationLaunchService: {} is registered as {}, not as the request saw it",
                    request.bundleIdentifier, app->sequenceNumber);
        return kOpenApplicationErrorBundleUnavailable;
    }
    return kOpenApplicationErrorNone;
}

// The requester as the connection took it: its pid and the audit token whose pid version (its
// start time) lets the shell's entitlement checks tell it from a later process of the same pid.
RequestClient requestClient(const qpc::qpc_connection_t& peer, int32_t pid) {
    RequestClient client;
    client.pid = pid;
    qpc::AuditToken token{};
    qpc::qpc_connection_get_audit_token(peer, &token);
    client.auditToken.assign(token.begin(), token.end());
    return client;
}

// On the main queue, where the system service and the process manager are kept.
void handle(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    auto request = ApplicationLaunchRequest::from(message);
    const int32_t pid = qpc::qpc_connection_get_pid(peer);
    if (!request) {
        KESTROS_LOG(log::kNotice, "ApplicationLaunchService: refusing a request of pid {}: {}", pid,
                    request.error().localizedDescription());
        answer(peer, message, kOpenApplicationErrorInvalidRequest);
        return;
    }
    auto& processes = ProcessManager::sharedInstance();
    switch (request->kind) {
        case ApplicationLaunchRequest::Kind::OpenApplication: {
            // The bundle is checked before the busy test, so a missing application is reported as
            // unavailable even while a launch of it is under way.
            if (auto code = bundleCheck(*request); code != kOpenApplicationErrorNone) {
                answer(peer, message, code);
                return;
            }
            auto& s = service();
            // One open per application at a time: a second one is refused and not queued, and the
            // first keeps its mark.
            if (s.launching.contains(request->bundleIdentifier)) {
                KESTROS_LOG(log::kNotice, "ApplicationLaunchService: {} is still being launched; pid {} is told busy",
                            request->bundleIdentifier, pid);
                answer(peer, message, kOpenApplicationErrorBusy);
                return;
            }
            const uint64_t number = ++s.nextMark;
            s.launching[request->bundleIdentifier] = number;
            // Shared because the callback may be copied; the destructor then runs once, when the
            // last copy goes.
            auto mark = std::make_shared<LaunchMark>(request->bundleIdentifier, number);
            RequestClient client = requestClient(peer, pid);
            if (auto sender = processes.processForPID(pid)) client.bundleIdentifier = sender->bundleIdentifier();
            // Weak, so that a slow launch does not hold on to a requester that has gone; its
            // answer is then dropped.
            std::weak_ptr<qpc::Object> weakPeer = peer;
            SystemService::sharedInstance().openApplication(request->bundleIdentifier, request->options, client,
                                                            [weakPeer, message, mark](int64_t code) {
                                                                // Released before the answer is sent, so a requester
                                                                // that opens the application again on receiving it
                                                                // is not told busy.
                                                                mark->release();
                                                                if (auto p = weakPeer.lock()) answer(p, message, code);
                                                            });
            return;
        }
        case ApplicationLaunchRequest::Kind::ProcessIdentifier: {
            auto process = processes.applicationProcessForBundleIdentifier(request->bundleIdentifier);
            auto reply = qpc::qpc_dictionary_create_reply(message);
            if (!reply) return;
            // Zero tells the client that no process runs; a process object that has stopped also
            // counts as none, whatever pid it had.
            qpc::qpc_dictionary_set_int64(reply, kApplicationLaunchPidKey,
                                          process && process->isRunning() ? process->pid() : 0);
            qpc::qpc_connection_send_message(peer, reply);
            return;
        }
        case ApplicationLaunchRequest::Kind::CanOpenApplication: {
            // Options are decoded only for open requests, so here the check comes down to whether
            // the bundle is installed. Launches in progress are not consulted: the answer may be
            // yes while an open would be told busy.
            if (auto code = bundleCheck(*request); code != kOpenApplicationErrorNone) {
                answer(peer, message, code);
                return;
            }
            RequestClient client = requestClient(peer, pid);
            if (auto sender = processes.processForPID(pid)) client.bundleIdentifier = sender->bundleIdentifier();
            std::weak_ptr<qpc::Object> weakPeer = peer;
            SystemService::sharedInstance().canActivateApplication(request->bundleIdentifier, client,
                                                                   [weakPeer, message](int64_t code) {
                                                                       if (auto p = weakPeer.lock()) answer(p, message, code);
                                                                   });
            return;
        }
        case ApplicationLaunchRequest::Kind::TerminateApplication: {
            auto process = processes.applicationProcessForBundleIdentifier(request->bundleIdentifier);
            // The requester wants it gone, so an application that is not running, or not known,
            // gets the same success answer as one just killed.
            if (process && process->isRunning()) {
                KESTROS_LOG(log::kNotice, "ApplicationLaunchService: pid {} ends {}: {}", pid, request->bundleIdentifier,
                            request->description);
                processes.killProcess(process, request->reason, request->description);
            }
            answer(peer, message, kOpenApplicationErrorNone);
            return;
        }
    }
}

// Decides once per connection: the entitlement is read here and not again for each message.
void accept(const qpc::qpc_connection_t& peer) {
    auto entitled = qpc::qpc_connection_copy_entitlement_value(peer, kApplicationLaunchServiceEntitlement);
    // The value must be a boolean true; a missing entitlement, false, or another type such as a
    // string is refused.
    if (!entitled || qpc::qpc_get_type(entitled) != qpc::QPC_TYPE_BOOL || !qpc::qpc_bool_get_value(entitled)) {
        KESTROS_LOG(log::kNotice, "ApplicationLaunchService: refusing pid {}: no entitlement {}",
                    qpc::qpc_connection_get_pid(peer), kApplicationLaunchServiceEntitlement);
        qpc::qpc_connection_cancel(peer);
        return;
    }
    const void* id = peer.get();
    // The peer holds its handler, so a strong reference here would keep it alive after clients let
    // it go.
    std::weak_ptr<qpc::Object> weakPeer = peer;
    qpc::qpc_connection_set_event_handler(peer, [id, weakPeer](qpc::qpc_object_t event) {
        if (qpc::qpc_get_type(event) == qpc::QPC_TYPE_ERROR) {
            service().clients.erase(id);
            return;
        }
        if (auto p = weakPeer.lock()) handle(p, event);
    });
    // Stored, aimed at the main queue and only then resumed, so that the first message finds the
    // peer registered and runs where the shared state is used.
    service().clients[id] = peer;
    qpc::qpc_connection_set_target_queue(peer, dispatch::Queue::main());
    qpc::qpc_connection_resume(peer);
}

}  // namespace

// Checks the message in order, type, request name, application, then the fields of that kind, and
// returns the first failure as an invalid-request error.
Result<ApplicationLaunchRequest> ApplicationLaunchRequest::from(const qpc::qpc_object_t& message) {
    if (!message || qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return invalid("the request is not a dictionary");
    const char* kind = qpc::qpc_dictionary_get_string(message, kApplicationLaunchRequestKey);
    if (!kind) return invalid("the request names no request");
    ApplicationLaunchRequest r;
    const std::string k = kind;
    if (k == kOpen)
        r.kind = Kind::OpenApplication;
    else if (k == kPid)
        r.kind = Kind::ProcessIdentifier;
    else if (k == kTerminate)
        r.kind = Kind::TerminateApplication;
    else if (k == kCanOpen)
        r.kind = Kind::CanOpenApplication;
    else
        return invalid("unknown request " + k);
    const char* identifier = qpc::qpc_dictionary_get_string(message, kApplicationLaunchBundleIdentifierKey);
    // An empty identifier is refused like a missing one, as the launching map and the library look
    // applications up by it.
    if (!identifier || !*identifier) return invalid("the request names no application");
    r.bundleIdentifier = identifier;
    if (r.kind == Kind::OpenApplication) {
        if (auto options = qpc::qpc_dictionary_get_value(message, kApplicationLaunchOptionsKey)) {
            auto value = qpc::toPlist(options);
            if (!value || !value->isDictionary()) return invalid("the open options are not a dictionary");
            r.options = *value;
        }
    }
    if (r.kind == Kind::TerminateApplication) {
        // The typed lookup tells a missing reason from a stored zero: zero is accepted, an absent
        // or non-integer one is refused.
        auto reason = qpc::qpc_dictionary_get_value_of_type(message, kApplicationLaunchReasonKey, qpc::QPC_TYPE_INT64);
        if (!reason) return invalid("the terminate request gives no reason");
        r.reason = qpc::qpc_int64_get_value(reason);
        r.reportCrash = qpc::qpc_dictionary_get_bool(message, kApplicationLaunchReportCrashKey);
        if (const char* d = qpc::qpc_dictionary_get_string(message, kApplicationLaunchDescriptionKey)) r.description = d;
    }
    return r;
}

qpc::qpc_object_t ApplicationLaunchRequest::encode() const {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, kApplicationLaunchRequestKey,
                                   kind == Kind::OpenApplication        ? kOpen
                                   : kind == Kind::ProcessIdentifier    ? kPid
                                   : kind == Kind::CanOpenApplication   ? kCanOpen
                                                                        : kTerminate);
    qpc::qpc_dictionary_set_string(m, kApplicationLaunchBundleIdentifierKey, bundleIdentifier.c_str());
    // Options that are no dictionary, or do not convert, are left out, and the service then sees a
    // request without options.
    if (kind == Kind::OpenApplication && options.isDictionary())
        if (auto o = qpc::fromPlist(options)) qpc::qpc_dictionary_set_value(m, kApplicationLaunchOptionsKey, o);
    if (kind == Kind::TerminateApplication) {
        qpc::qpc_dictionary_set_int64(m, kApplicationLaunchReasonKey, reason);
        qpc::qpc_dictionary_set_bool(m, kApplicationLaunchReportCrashKey, reportCrash);
        qpc::qpc_dictionary_set_string(m, kApplicationLaunchDescriptionKey, description.c_str());
    }
    return m;
}

// Returns nothing only when the service reported success. A null reply, an error event and an
// answer without a readable code each become a failed error, so silence is not taken for consent.
std::optional<Error> applicationLaunchErrorFromReply(const qpc::qpc_object_t& reply) {
    if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) {
        const char* why = reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_ERROR
                              ? qpc::qpc_dictionary_get_string(reply, qpc::QPC_ERROR_KEY_DESCRIPTION)
                              : nullptr;
        return failed(std::string("the app-launch service did not answer") + (why ? std::string(": ") + why : ""));
    }
    auto code = qpc::qpc_dictionary_get_value_of_type(reply, kApplicationLaunchErrorKey, qpc::QPC_TYPE_INT64);
    if (!code) return failed("the app-launch service's answer has no readable error");
    const int64_t value = qpc::qpc_int64_get_value(code);
    if (value == kOpenApplicationErrorNone) return std::nullopt;
    const char* text = qpc::qpc_dictionary_get_string(reply, kApplicationLaunchErrorDescriptionKey);
    return Error(kOpenApplicationErrorDomain, value, text ? std::string(text) : openApplicationErrorDescription(value));
}

int32_t applicationLaunchPidFromReply(const qpc::qpc_object_t& reply) {
    if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return 0;
    auto pid = qpc::qpc_dictionary_get_value_of_type(reply, kApplicationLaunchPidKey, qpc::QPC_TYPE_INT64);
    if (!pid) return 0;
    const int64_t value = qpc::qpc_int64_get_value(pid);
    // A pid is passed on in the range 1 to 2147483647. Without the upper test, 4294967297 would
    // narrow to 1 and name another process.
    return value > 0 && value <= INT32_MAX ? int32_t(value) : 0;
}

Status ApplicationLaunchService::startService() {
    auto& s = service();
    if (s.listener) return {};
    auto listener = qpc::qpc_connection_create_mach_service(kApplicationLaunchServiceName, dispatch::Queue::main(),
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.scene", 1, "cannot serve " + std::string(kApplicationLaunchServiceName));
    qpc::qpc_connection_set_event_handler(listener, [](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) == qpc::QPC_TYPE_CONNECTION) accept(peer);
    });
    qpc::qpc_connection_resume(listener);
    s.listener = listener;
    return {};
}

// Ends the listener and the admitted peers but keeps the launching marks, which the pending
// answers clear themselves. With the listener null, startService can run again.
void ApplicationLaunchService::stopService() {
    auto& s = service();
    if (s.listener) qpc::qpc_connection_cancel(s.listener);
    s.listener = nullptr;
    for (auto& [id, c] : s.clients) qpc::qpc_connection_cancel(c);
    s.clients.clear();
}

bool ApplicationLaunchService::isServing() { return service().listener != nullptr; }

}  // namespace kestros::scene
