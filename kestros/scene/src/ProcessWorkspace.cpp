#include "kestros/scene/ProcessWorkspace.h"

#include <deque>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::scene {

struct ProcessWorkspaceAccess {
    static ProcessWorkspacePtr make(const ApplicationProcessPtr& p) {
        return ProcessWorkspacePtr(new ProcessWorkspace(p, p->pid()));
    }
};

namespace {

struct Registry {
    qpc::qpc_connection_t listener;
    // By pid: the workspace of each process asked about, its checked-in connection, and what
    // waits for that connection.
    std::map<int32_t, ProcessWorkspacePtr> workspaces;
    std::map<int32_t, std::weak_ptr<qpc::Object>> connections;
    std::map<int32_t, std::deque<SceneActionPtr>> pending;
    // Sent actions that want an answer and may not have had it yet.
    std::map<int32_t, std::vector<std::weak_ptr<SceneAction>>> awaiting;
    std::shared_ptr<ProcessManagerObserver> observer;
};

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([created] {
            if (created->listener) qpc::qpc_connection_cancel(created->listener);
            if (created->observer) ProcessManager::sharedInstance().removeObserver(created->observer.get());
            *created = Registry{};
        });
        return created;
    }();
    return *r;
}

qpc::qpc_object_t encode(const std::vector<SceneActionPtr>& actions) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "message", "actions");
    auto list = qpc::qpc_array_create();
    for (const auto& a : actions) {
        auto entry = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(entry, "type", sceneActionTypeName(a->kind));
        if (a->kind == SceneAction::Kind::OpenURL) qpc::qpc_dictionary_set_string(entry, "url", a->url.c_str());
        if (auto info = qpc::fromPlist(a->info)) qpc::qpc_dictionary_set_value(entry, "info", info);
        qpc::qpc_array_append_value(list, entry);
    }
    qpc::qpc_dictionary_set_value(m, "actions", list);
    return m;
}

Error noResponse(std::string why) { return Error(kSceneActionErrorDomain, kSceneActionErrorNoResponse, std::move(why)); }

// Answers come on the main queue after the call that decided them, never inside it.
void answerLater(const SceneActionPtr& action, const std::optional<Error>& error) {
    dispatch::Queue::main()->async([action, error] { action->respond(error); });
}

// What a process was sent goes when its process ends; what it did not answer is answered so.
struct ExitObserver : ProcessManagerObserver {
    void processDidExit(const ApplicationProcessPtr& p, const ExitContext&) override {
        auto& r = registry();
        if (auto it = r.pending.find(p->pid()); it != r.pending.end() && !it->second.empty())
            KESTROS_LOG(log::kInfo, "ProcessWorkspace: {} ended; {} actions not delivered", p->bundleIdentifier(),
                        it->second.size());
        if (auto it = r.awaiting.find(p->pid()); it != r.awaiting.end())
            for (auto& weak : it->second)
                if (auto a = weak.lock(); a && a->awaitsResponse())
                    answerLater(a, noResponse(p->bundleIdentifier() + " ended before it answered"));
        r.awaiting.erase(p->pid());
        r.pending.erase(p->pid());
        r.connections.erase(p->pid());
        r.workspaces.erase(p->pid());
    }
};

// In the order given; an action that wants an answer goes alone, with the reply to come.
void deliver(const qpc::qpc_connection_t& peer, const std::vector<SceneActionPtr>& actions) {
    std::vector<SceneActionPtr> plain;
    auto flush = [&] {
        if (!plain.empty()) qpc::qpc_connection_send_message(peer, encode(plain));
        plain.clear();
    };
    for (const auto& a : actions) {
        if (!a->awaitsResponse()) {
            plain.push_back(a);
            continue;
        }
        flush();
        std::weak_ptr<SceneAction> weak = a;
        qpc::qpc_connection_send_message_with_reply(peer, encode({a}), dispatch::Queue::main(), [weak](qpc::qpc_object_t reply) {
            if (auto action = weak.lock()) action->respond(sceneActionResponseFromReply(reply));
        });
    }
    flush();
}

void ensureObserver() {
    auto& r = registry();
    if (r.observer) return;
    r.observer = std::make_shared<ExitObserver>();
    ProcessManager::sharedInstance().addObserver(r.observer);
}

void checkIn(const qpc::qpc_connection_t& peer) {
    const int32_t pid = qpc::qpc_connection_get_pid(peer);
    auto process = ProcessManager::sharedInstance().processForPID(pid);
    if (!process || !process->isRunning()) {
        KESTROS_LOG(log::kNotice, "ProcessWorkspace: refusing the check-in of pid {}: not an application process", pid);
        return;
    }
    auto& r = registry();
    r.connections[pid] = peer;
    KESTROS_LOG(log::kInfo, "ProcessWorkspace: {} ({}) checked in", process->bundleIdentifier(), pid);
    auto waiting = std::move(r.pending[pid]);
    r.pending.erase(pid);
    if (!waiting.empty()) deliver(peer, {waiting.begin(), waiting.end()});
}

}  // namespace

const char* sceneActionTypeName(SceneAction::Kind kind) {
    switch (kind) {
        case SceneAction::Kind::OpenURL: return "openURL";
        case SceneAction::Kind::RemoteNotification: return "remoteNotification";
        case SceneAction::Kind::LocalNotification: return "localNotification";
        case SceneAction::Kind::URLSession: return "urlSession";
        case SceneAction::Kind::BackgroundFetch: return "backgroundFetch";
        case SceneAction::Kind::SnapshotRequest: return "snapshotRequest";
        case SceneAction::Kind::Snapshot: return "snapshot";
        case SceneAction::Kind::Other: break;
    }
    return "other";
}

std::optional<Error> sceneActionResponseFromReply(const qpc::qpc_object_t& reply) {
    const auto type = qpc::qpc_get_type(reply);
    if (type == qpc::QPC_TYPE_ERROR) {
        auto why = reply->getString(qpc::QPC_ERROR_KEY_DESCRIPTION);
        return noResponse(std::string("the client's connection ended before it answered") + (why ? ": " + *why : ""));
    }
    if (type != qpc::QPC_TYPE_DICTIONARY) return noResponse("the client's answer is not a dictionary");
    auto code = qpc::qpc_dictionary_get_value(reply, "error");
    if (!code) return std::nullopt;
    if (qpc::qpc_get_type(code) != qpc::QPC_TYPE_INT64) return noResponse("the client's answer has an unreadable error");
    const int64_t value = qpc::qpc_int64_get_value(code);
    if (value == 0) return std::nullopt;
    const char* text = qpc::qpc_dictionary_get_string(reply, "errorDescription");
    Error error(kSceneActionErrorDomain, kSceneActionErrorFailed,
                text ? std::string(text) : "the client could not carry out the action (code " + std::to_string(value) + ")");
    error.set("ClientErrorCode", value);
    return error;
}

ProcessWorkspacePtr ProcessWorkspace::forProcess(const ApplicationProcessPtr& process) {
    if (!process) return nullptr;
    auto& r = registry();
    ensureObserver();
    auto& w = r.workspaces[process->pid()];
    // A pid taken again by a new process gets a new workspace.
    if (!w || w->process_.lock() != process) w = ProcessWorkspaceAccess::make(process);
    return w;
}

bool ProcessWorkspace::isCheckedIn() const {
    auto& r = registry();
    auto it = r.connections.find(pid_);
    return it != r.connections.end() && !it->second.expired();
}

bool ProcessWorkspace::sendActions(const std::vector<SceneActionPtr>& actions) {
    auto process = process_.lock();
    if (!process || !process->isRunning()) return false;
    std::vector<SceneActionPtr> list;
    for (const auto& a : actions)
        if (a) list.push_back(a);
    if (list.empty()) return true;
    sent_.insert(sent_.end(), list.begin(), list.end());
    auto& r = registry();
    auto& awaiting = r.awaiting[pid_];
    std::erase_if(awaiting, [](const std::weak_ptr<SceneAction>& w) {
        auto a = w.lock();
        return !a || !a->awaitsResponse();
    });
    for (const auto& a : list)
        if (a->awaitsResponse()) awaiting.push_back(a);
    if (process->isSimulated()) return true;
    if (auto it = r.connections.find(pid_); it != r.connections.end())
        if (auto peer = it->second.lock()) {
            deliver(peer, list);
            return true;
        }
    // Not checked in yet: the actions wait for it.
    auto& waiting = r.pending[pid_];
    for (auto& a : list) {
        if (waiting.size() == kMaxPendingActions) {
            KESTROS_LOG(log::kNotice, "ProcessWorkspace: {} has not checked in; dropping its oldest waiting action",
                        process->bundleIdentifier());
            if (waiting.front()->awaitsResponse())
                answerLater(waiting.front(), noResponse("dropped before " + process->bundleIdentifier() + " checked in"));
            waiting.pop_front();
        }
        waiting.push_back(a);
    }
    return true;
}

Status ProcessWorkspace::startService() {
    auto& r = registry();
    if (r.listener) return {};
    ensureObserver();
    auto listener = qpc::qpc_connection_create_mach_service(kProcessWorkspaceServiceName, dispatch::Queue::main(),
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.scene", 1, "cannot serve " + std::string(kProcessWorkspaceServiceName));
    qpc::qpc_connection_set_event_handler(listener, [](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_event_handler(peer, [weakPeer](qpc::qpc_object_t message) {
            auto p = weakPeer.lock();
            if (!p) return;
            if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            const char* request = qpc::qpc_dictionary_get_string(message, "request");
            if (!request || std::string(request) != "checkIn") {
                KESTROS_LOG(log::kInfo, "ProcessWorkspace: dropping a message of pid {} without a known request",
                            qpc::qpc_connection_get_pid(p));
                return;
            }
            // The registry and the process manager live on the main queue.
            dispatch::Queue::main()->async([weakPeer] {
                if (auto peer = weakPeer.lock()) checkIn(peer);
            });
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    r.listener = listener;
    return {};
}

void ProcessWorkspace::stopService() {
    auto& r = registry();
    if (r.listener) qpc::qpc_connection_cancel(r.listener);
    r.listener = nullptr;
    r.connections.clear();
}

bool ProcessWorkspace::isServing() { return registry().listener != nullptr; }

}  // namespace kestros::scene
