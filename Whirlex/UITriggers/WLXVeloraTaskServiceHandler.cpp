/*
 * Listens for peers on the assistant's task service, turns their dictionary messages into
 * property-list tasks and sends a dictionary back for each reply. The listener is set up in
 * didCreate on a global queue, and a decoded task then moves to the main queue, where
 * handleVeloraTask picks a branch by request class. A context request is answered on the spot from
 * the context manager's provider stack, while a show-next-event request is answered only when the
 * navigation handler calls back. The reply closure made in handleMessage links the two halves: it
 * holds the original message until the outcome is known.
 */
#include "Whirlex/UITriggers/WLXVeloraTaskServiceHandler.h"

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;
using plist::Value;

namespace {

// Tasks are small: a request name and a few values.
constexpr size_t kMaxTaskEntries = 64;

// Code 1 in the context domain stands both for a task that does not decode and for an unhandled
// request class, so only the description tells those two apart.
Value failure(const std::string& domain, int64_t code, const std::string& description) {
    return Value::dictionary({{wlx::kWLXSVeloraTaskErrorDomainKey, Value(domain)},
                              {wlx::kWLXSVeloraTaskErrorCodeKey, Value(code)},
                              {wlx::kWLXSVeloraTaskErrorDescriptionKey, Value(description)}});
}

}  // namespace

void WLXVeloraTaskServiceHandler::didCreate() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSVeloraTaskServiceMachServiceName,
                                                   dispatch::Queue::global(dispatch::Priority::Default),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    // On this path listener_ stays empty, which is why the destructor tests it before cancelling.
    if (!listener_) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::WLXSVeloraTaskServiceMachServiceName);
        return;
    }
    qpc_connection_set_event_handler(listener_, [this](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_CONNECTION) return;
        // A task can move the shell to another screen and read what is on it: the assistant only.
        qpc_object_t e = qpc_connection_copy_entitlement_value(event, wlx::WLXSVeloraLaunchEntitlement);
        // Only a boolean true passes: a missing entitlement, a value of another type and false are
        // refused alike.
        if (!e || qpc_get_type(e) != QPC_TYPE_BOOL || !qpc_bool_get_value(e)) {
            ++refused_;
            KESTROS_LOG(log::kNotice, "Velora tasks: refusing a peer without {}", wlx::WLXSVeloraLaunchEntitlement);
            qpc_connection_cancel(event);
            return;
        }
        // The handler goes in before the resume below, so no message can arrive without one.
        // Events that are not dictionaries are ignored.
        qpc_connection_set_event_handler(event, [this](qpc_object_t message) {
            if (qpc_get_type(message) == QPC_TYPE_DICTIONARY) handleMessage(message);
        });
        qpc_connection_resume(event);
    });
    qpc_connection_resume(listener_);
}

WLXVeloraTaskServiceHandler::~WLXVeloraTaskServiceHandler() {
    if (listener_) qpc_connection_cancel(listener_);
}

void WLXVeloraTaskServiceHandler::handleMessage(const qpc_object_t& message) {
    // The closure copies the message, because a navigation may answer long after handleMessage has
    // returned.
    auto answer = [message](Value response) {
        qpc_object_t r = qpc_dictionary_create_reply(message);
        // Without a reply object nothing is sent, although the task itself may already have taken
        // effect.
        if (!r) return;
        for (auto& [key, value] : response.entries()) qpc_dictionary_set_value(r, key.c_str(), fromPlist(value));
        qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), r);
    };
    auto task = toPlist(message);
    // Exactly 64 entries still pass and 65 are refused. The peer gets an error answer here even
    // though the log speaks of dropping.
    if (!task || !task->isDictionary() || task->size() > kMaxTaskEntries) {
        KESTROS_LOG(log::kNotice, "Velora tasks: dropping a task that does not decode");
        answer(failure(kWLXVeloraContextErrorDomain, 1, "The task could not be read"));
        return;
    }
    dispatch::Queue::main()->async([this, task = *task, answer] {
        handleVeloraTask(wlx::WLXSVeloraTaskServiceMachServiceName, task, answer);
    });
}

void WLXVeloraTaskServiceHandler::handleVeloraTask(const std::string& service, const Value& task, Reply reply) {
    if (service != wlx::WLXSVeloraTaskServiceMachServiceName) {
        reply(failure(kWLXVeloraContextErrorDomain, 2, "The task is from another task service"));
        return;
    }
    auto requestClass = task.getString(wlx::kWLXSVeloraTaskRequestClassKey).value_or("");
    if (requestClass == wlx::kWLXSVeloraContextRequestClass) {
        std::vector<Value> context;
        // The order of the stack is kept, oldest first. An empty stack gives an empty array, which
        // is still a normal response and not a failure.
        for (auto& c : WLXVeloraContextManager::sharedInstance()->contexts()) context.emplace_back(c);
        reply(Value::dictionary({{wlx::kWLXSVeloraTaskResponseKey, Value(wlx::kWLXSVeloraContextResponse)},
                                 {wlx::kWLXSVeloraTaskContextKey, Value::array(std::move(context))}}));
        return;
    }
    if (requestClass == wlx::kWLXSVeloraShowNextEventRequestClass) {
        auto request = WLXNavigationRequest::navigationRequestWithVeloraTask(task);
        WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "Making navigation request for Velora {}", task.description());
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(request, [reply](bool success) {
            WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "Handled Velora navigation request with success: {}", int(success));
            if (!success) {
                // This failure carries the shell's own domain and code 0, so a code of 0 in a
                // response does not mean success.
                reply(failure("com.quillon.Whirlex", 0, "Could not handle Velora navigation request"));
                return;
            }
            reply(Value::dictionary({{wlx::kWLXSVeloraTaskResponseKey, Value(wlx::kWLXSVeloraSucceededResponse)}}));
            // Alerts go only after a successful navigation; a failed one returns above and leaves
            // them in place.
            WLXAlertManager::sharedInstance()->dismissAllAlertsAnimated(true, nullptr);
        });
        return;
    }
    reply(failure(kWLXVeloraContextErrorDomain, 1, "The request is not handled"));
}

}  // namespace whirlex
