#pragma once

// How an assistant task reaches an application that answers its tasks (the workout app's start-
// workout and set-workout-state tasks) and how its answer gets back to the asker.
//
// Delivery. An application that does not run is opened with the task in its launch options
// (AFWorkoutTasks.h). One that runs gets it on its own task service, "<bundle identifier>" +
// kAFVeloraTaskServiceSuffix, served by AFVeloraTaskReceiver:
//   {"name": "task", "request": dictionary, "requestId": text}  ->  {"accepted": true}
//                                                               or  {"error": text}
// Only a peer holding the entitlement kAFVeloraTaskDeliveryEntitlement (the assistant) is served.
// The assistant trusts an acceptance only from the process that runs the application (its pid
// and start time, resolved as for answers below): anyone else who took the name is logged and
// passed over, and the application is opened with the task instead.
//
// Answer. Either way the application answers the task (AFVeloraTask::completeWithResponse / fail)
// through AFVeloraTaskAnswerReporter, which sends on kAFVeloraTaskAnswerServiceName:
//   {"name": "task_answer", "bundleIdentifier": text, "requestId": text,
//    "response": dictionary                                     (a carried-out task)
//    or "error": {"domain": text, "code": integer, "description": text}}
// The assistant's AFVeloraTaskAnswerListener takes an answer only for a request that the
// application's taskmaster awaits (AFVeloraTaskmaster::setAwaitsTaskAnswers) and only from the
// process that runs that application (its pid and start time, as for punch-out outcomes); the
// taskmaster then completes the request with it. Everything else is dropped and logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class Object;
}

namespace kestros::af {

inline constexpr const char* kAFVeloraTaskServiceSuffix = ".assistant-task";
inline constexpr const char* kAFVeloraTaskDeliveryEntitlement = "com.quillon.assistant.task-delivery";
inline constexpr const char* kAFVeloraTaskAnswerServiceName = "com.quillon.assistant.task-answer";
inline constexpr const char* kAFVeloraTaskMessageName = "task";
inline constexpr const char* kAFVeloraTaskAnswerMessageName = "task_answer";

// The task service of an application; empty for an identifier that cannot name one.
std::string AFVeloraTaskServiceName(const std::string& bundleIdentifier);

// Tests: what the task server's check takes as a process's start time, in place of the system's
// (none: the system's again; the reset between tests restores it).
void AFVeloraSetProcessStartTimeReaderForTests(std::function<std::optional<uint64_t>(int32_t pid)> reader);

// One answer as it travels. Exactly one of response and error is set.
struct AFVeloraTaskAnswerMessage {
    std::string bundleIdentifier;
    std::string requestId;
    std::optional<plist::Value> response;
    std::optional<Error> error;
};
// A message of another form (a missing or overlong text, both or neither of response and error,
// an error without a domain) is an error naming what is wrong.
Result<AFVeloraTaskAnswerMessage> AFVeloraTaskAnswerMessageFromPlist(const plist::Value& message);
plist::Value AFVeloraTaskAnswerMessageToPlist(const AFVeloraTaskAnswerMessage& message);

// One task as it travels to a running application.
struct AFVeloraTaskMessage {
    plist::Value request;  // a dictionary
    std::string requestId;
};
// Another message ("not a task") or a task without a dictionary request or a usable request
// identifier ("malformed task") is an error with that text.
Result<AFVeloraTaskMessage> AFVeloraTaskMessageFromPlist(const plist::Value& message);

// The application's side: sends one answer to the assistant. Fails when the message would not be
// readable there or the assistant cannot be reached; whether it takes it is its decision.
Status AFVeloraReportTaskAnswer(const AFVeloraTaskAnswerMessage& message);
// The answer handler of the application's tasks: reports each answer for that application.
AFVeloraTask::AnswerHandler AFVeloraTaskAnswerReporter(std::string bundleIdentifier);

// The application's task service while it runs.
class AFVeloraTaskReceiver : public std::enable_shared_from_this<AFVeloraTaskReceiver> {
public:
    using Handler = std::function<void(const AFVeloraTaskPtr& task)>;
    // Serves the application's task service; each accepted task goes to the handler on the main
    // queue, answering through AFVeloraTaskAnswerReporter. None when the name cannot be served.
    static std::shared_ptr<AFVeloraTaskReceiver> listen(const std::string& bundleIdentifier, Handler handler);
    void cancel();
    ~AFVeloraTaskReceiver();

private:
    AFVeloraTaskReceiver() = default;
    void handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event);

    std::string bundleIdentifier_;
    Handler handler_;
    std::shared_ptr<qpc::Object> listener_;
};

// The assistant's side: listens on kAFVeloraTaskAnswerServiceName and completes each taken answer's
// request at its application's taskmaster. The taskmaster starts one when it first awaits answers.
class AFVeloraTaskAnswerListener : public std::enable_shared_from_this<AFVeloraTaskAnswerListener> {
public:
    using ProcessResolver = AFVeloraPunchoutOutcomeListener::ProcessResolver;

    // None when the name cannot be served. The resolver defaults to the app-launch service. The
    // latest listener that serves is also the one whose resolver checks who took a delivered task.
    static std::shared_ptr<AFVeloraTaskAnswerListener> listen(ProcessResolver resolver = nullptr);
    void cancel();
    ~AFVeloraTaskAnswerListener();

    // A received message from the process pid that started at senderStartTime (also for tests
    // without a connection).
    void handleMessage(const plist::Value& message, int32_t senderPid, uint64_t senderStartTime);
    const ProcessResolver& resolver() const { return resolver_; }

private:
    AFVeloraTaskAnswerListener() = default;
    void handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event);

    ProcessResolver resolver_;
    std::shared_ptr<qpc::Object> listener_;
};

}  // namespace kestros::af
