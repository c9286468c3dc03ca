/*
 * Sends application requests to the launch service over one shared connection and hands each
 * outcome to a completion. The public methods fill an ApplicationLaunchRequest, encode it and pass
 * it to send_, which takes the connection from connection_ and has the reply decoded in a
 * callback. The connection is made on first use and dropped on an error event, so a later request
 * makes a new one. m_ guards the connection and its queue, as the event handler also reaches for
 * the connection.
 */
#include "kestros/scene/ApplicationLaunchClient.h"

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/scene/ApplicationLaunchService.h"

namespace kestros::scene {

ApplicationLaunchClient& ApplicationLaunchClient::sharedInstance() {
    static ApplicationLaunchClient* s = [] {
        auto* created = new ApplicationLaunchClient;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *s;
}

// The connection is moved out under the lock and cancelled after it, because the event handler
// takes the same lock.
void ApplicationLaunchClient::reset_() {
    qpc::qpc_connection_t gone;
    {
        std::lock_guard l(m_);
        gone = std::move(connectionObject_);
        connectionObject_.reset();
        queue_.reset();
    }
    if (gone) qpc::qpc_connection_cancel(gone);
}

qpc::qpc_connection_t ApplicationLaunchClient::connection_() {
    std::lock_guard l(m_);
    if (connectionObject_) return connectionObject_;
    // The queue outlives a lost connection and is made before connecting, since send_ needs it to
    // report a failed connection.
    if (!queue_) queue_ = dispatch::Queue::createSerial("com.quillon.kestros.scene.applaunch.client");
    auto c = qpc::qpc_connection_create_mach_service(kApplicationLaunchServiceName, queue_, 0);
    if (!c) return nullptr;
    // Only the address is kept: a strong reference in its own handler would keep the connection
    // alive. A late error of an old connection then fails the comparison and leaves its successor
    // in place.
    const void* id = c.get();
    // Gone or refused: the next call connects again.
    qpc::qpc_connection_set_event_handler(c, [this, id](qpc::qpc_object_t event) {
        if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_ERROR) return;
        std::lock_guard l(m_);
        if (connectionObject_.get() == id) connectionObject_.reset();
    });
    // The lock is still held, so an error that follows the resume at once waits until the
    // connection is stored and then clears it.
    qpc::qpc_connection_resume(c);
    connectionObject_ = c;
    return c;
}

void ApplicationLaunchClient::send_(const qpc::qpc_object_t& message, std::function<void(qpc::qpc_object_t)> reply) {
    auto c = connection_();
    if (!c) {
        std::shared_ptr<dispatch::Queue> queue;
        {
            std::lock_guard l(m_);
            queue = queue_;
        }
        // The null reply is delivered later on the queue, so a caller's completion does not run
        // inside its own call.
        queue->async([reply] { reply(nullptr); });
        return;
    }
    qpc::qpc_connection_send_message_with_reply(c, message, nullptr, std::move(reply));
}

void ApplicationLaunchClient::openApplication(const std::string& bundleIdentifier, const plist::Value& options,
                                              std::function<void(std::optional<Error>)> completion) {
    ApplicationLaunchRequest r;
    r.kind = ApplicationLaunchRequest::Kind::OpenApplication;
    r.bundleIdentifier = bundleIdentifier;
    r.options = options;
    send_(r.encode(), [completion](qpc::qpc_object_t reply) {
        if (completion) completion(applicationLaunchErrorFromReply(reply));
    });
}

void ApplicationLaunchClient::canOpenApplication(const std::string& bundleIdentifier,
                                                 std::function<void(int64_t reason)> completion) {
    ApplicationLaunchRequest r;
    r.kind = ApplicationLaunchRequest::Kind::CanOpenApplication;
    r.bundleIdentifier = bundleIdentifier;
    send_(r.encode(), [completion](qpc::qpc_object_t reply) {
        if (!completion) return;
        // A missing answer also decodes to an error, so an unreachable service gives the failed
        // code and not None.
        auto error = applicationLaunchErrorFromReply(reply);
        completion(error ? error->code() : kOpenApplicationErrorNone);
    });
}

void ApplicationLaunchClient::processIdentifierForApplication(const std::string& bundleIdentifier,
                                                              std::function<void(int32_t)> completion) {
    ApplicationLaunchRequest r;
    r.kind = ApplicationLaunchRequest::Kind::ProcessIdentifier;
    r.bundleIdentifier = bundleIdentifier;
    send_(r.encode(), [completion](qpc::qpc_object_t reply) {
        // Zero stands for both no running process and no usable answer.
        if (completion) completion(applicationLaunchPidFromReply(reply));
    });
}

void ApplicationLaunchClient::terminateApplication(const std::string& bundleIdentifier, int64_t reason, bool reportCrash,
                                                   const std::string& description,
                                                   std::function<void(std::optional<Error>)> completion) {
    ApplicationLaunchRequest r;
    r.kind = ApplicationLaunchRequest::Kind::TerminateApplication;
    r.bundleIdentifier = bundleIdentifier;
    r.reason = reason;
    r.reportCrash = reportCrash;
    r.description = description;
    send_(r.encode(), [completion](qpc::qpc_object_t reply) {
        if (completion) completion(applicationLaunchErrorFromReply(reply));
    });
}

}  // namespace kestros::scene
