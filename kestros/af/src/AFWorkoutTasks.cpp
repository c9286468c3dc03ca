/*
 * Turns workout request dictionaries into typed requests and back, and carries one such request
 * through a task that is answered once. A task is made directly or from launch options, keeps the
 * raw dictionary, and parses it only when a typed request is asked for. Completing and failing
 * both go through answer(), which records the first outcome under the lock and then calls the
 * handler. A dictionary's class entry decides which typed request it can become.
 */
#include "kestros/af/AFWorkoutTasks.h"

#include <cmath>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::af {

namespace {

constexpr const char* kClassKey = "class";
// A unit symbol is a few characters ("kcal", "count/min"); anything long is not one.
constexpr size_t kMaxUnitBytes = 32;
// Counted in bytes, not characters: an identifier of 256 bytes is accepted and one of 257 drops
// the launch's task.
constexpr size_t kMaxRequestIdBytes = 256;

// All refusals of a request dictionary share one domain and code, so only the text tells them
// apart.
Error malformed(const char* kind, const std::string& why) {
    return Error(kAFVeloraTaskErrorDomain, kAFVeloraTaskErrorMalformed, std::string("Malformed ") + kind + ": " + why);
}

// A missing class is an empty optional, which never equals kind, so it is refused just like the
// class of a different request.
Status checkKind(const plist::Value& d, const char* kind) {
    if (!d.isDictionary()) return malformed(kind, "not a dictionary");
    if (d.getString(kClassKey) != kind) return malformed(kind, "of another kind");
    return {};
}

// A goal with any defect is treated as no goal, and the request around it still parses. A unit of
// 32 bytes passes, while an empty one or one of 33 does not; a value of NaN or infinity is refused
// too.
std::optional<AFWorkoutGoalQuantity> goalOf(const plist::Value& request) {
    const plist::Value* goal = request.get("goal");
    if (!goal || !goal->isDictionary()) return std::nullopt;
    auto unit = goal->getString("unit");
    auto value = goal->getDouble("value");
    if (!unit || unit->empty() || unit->size() > kMaxUnitBytes || !value || !std::isfinite(*value)) return std::nullopt;
    return AFWorkoutGoalQuantity{*unit, *value};
}

}  // namespace

Error AFStartWorkoutError(int64_t code, std::string description) {
    return Error(kAFStartWorkoutErrorDomain, code, std::move(description));
}

Result<AFStartWorkoutRequest> AFStartWorkoutRequest::fromDictionary(const plist::Value& d) {
    if (auto s = checkKind(d, kAFStartWorkoutRequestClass); !s) return s.error();
    AFStartWorkoutRequest r;
    // Missing fields fall back to unknown, none or false rather than failing, and numbers are
    // taken as they come, without a range check.
    r.activityType_ = d.getInt("workoutType").value_or(kAFWorkoutActivityTypeUnknown);
    r.locationType_ = d.getInt("location").value_or(kAFWorkoutLocationTypeUnknown);
    r.goalType_ = d.getInt("goalType").value_or(kAFWorkoutGoalTypeNone);
    r.goalQuantity_ = goalOf(d);
    r.openGoal_ = d.getBool("isOpenGoal").value_or(false);
    r.skipActivitySetup_ = d.getBool("skipActivitySetup").value_or(false);
    return r;
}

plist::Value AFStartWorkoutRequest::dictionary() const {
    plist::Dictionary d;
    d.set(kClassKey, plist::Value(kAFStartWorkoutRequestClass));
    d.set("workoutType", plist::Value::integer(activityType_));
    d.set("location", plist::Value::integer(locationType_));
    d.set("goalType", plist::Value::integer(goalType_));
    // Leaving the key out is what goalOf reads back as no goal.
    if (goalQuantity_)
        d.set("goal", plist::Value::dictionary({{"unit", plist::Value(goalQuantity_->unit)}, {"value", plist::Value(goalQuantity_->value)}}));
    d.set("isOpenGoal", plist::Value(openGoal_));
    d.set("skipActivitySetup", plist::Value(skipActivitySetup_));
    return std::move(d).freeze();
}

Result<AFSetWorkoutStateRequest> AFSetWorkoutStateRequest::fromDictionary(const plist::Value& d) {
    if (auto s = checkKind(d, kAFSetWorkoutStateRequestClass); !s) return s.error();
    auto state = d.getInt("state");
    // Unlike the fields of a start request, the state has no default: without one there is nothing
    // to do. The test is a range, so it relies on Active being the lowest state and Stopped the
    // highest.
    if (!state || *state < kAFWorkoutStateActive || *state > kAFWorkoutStateStopped)
        return malformed(kAFSetWorkoutStateRequestClass, "no target state 0-2");
    AFSetWorkoutStateRequest r;
    r.state_ = *state;
    return r;
}

plist::Value AFSetWorkoutStateRequest::dictionary() const {
    return plist::Value::dictionary({{kClassKey, plist::Value(kAFSetWorkoutStateRequestClass)}, {"state", plist::Value::integer(state_)}});
}

plist::Value AFVeloraRequestSucceededResponse() {
    return plist::Value::dictionary({{kClassKey, plist::Value(kAFVeloraRequestSucceededResponseClassName)}});
}

// ---- the task -------------------------------------------------------------------------------------------

AFVeloraTask::AFVeloraTask(plist::Value request, std::string requestId, AnswerHandler handler)
    : request_(std::move(request)), requestId_(std::move(requestId)), handler_(std::move(handler)) {}

std::shared_ptr<AFVeloraTask> AFVeloraTask::create(plist::Value request, std::string requestId, AnswerHandler handler) {
    return std::shared_ptr<AFVeloraTask>(new AFVeloraTask(std::move(request), std::move(requestId), std::move(handler)));
}

// Returns null when there is no task to run. Options without a request are passed over silently,
// while a request or identifier of the wrong form is logged. In each of these cases the handler is
// discarded without being called.
std::shared_ptr<AFVeloraTask> AFVeloraTask::fromLaunchOptions(const plist::Value& options, AnswerHandler handler) {
    if (!options.isDictionary()) return nullptr;
    const plist::Value* request = options.get(kAFVeloraTaskLaunchOptionKey);
    if (!request) return nullptr;
    if (!request->isDictionary()) {
        log::message(log::kErr, "assistant task: the launch options' request is not a dictionary; dropped");
        return nullptr;
    }
    std::string requestId;
    // An absent identifier is fine and stays empty; one that is present but not text, or too long,
    // drops the whole task.
    if (options.contains(kAFVeloraTaskRequestIdLaunchOptionKey)) {
        auto text = options.getString(kAFVeloraTaskRequestIdLaunchOptionKey);
        if (!text || text->size() > kMaxRequestIdBytes) {
            log::message(log::kErr, "assistant task: the launch options' request identifier is not one; dropped");
            return nullptr;
        }
        requestId = *text;
    }
    return create(*request, std::move(requestId), std::move(handler));
}

// Letting go of an unanswered task only logs a warning; the handler is not called from here.
AFVeloraTask::~AFVeloraTask() {
    if (!answered_) log::message(log::kWarning, "assistant task {} ({}) ended unanswered", requestId_, requestClass());
}

std::string AFVeloraTask::requestClass() const {
    return request_.isDictionary() ? request_.getString(kClassKey).value_or("") : std::string();
}

// Parses afresh on each call. Asking for the wrong kind gives a malformed error, so look at
// requestClass() first.
Result<AFStartWorkoutRequest> AFVeloraTask::startWorkoutRequest() const {
    return AFStartWorkoutRequest::fromDictionary(request_);
}

Result<AFSetWorkoutStateRequest> AFVeloraTask::setWorkoutStateRequest() const {
    return AFSetWorkoutStateRequest::fromDictionary(request_);
}

void AFVeloraTask::completeWithResponse(plist::Value response) { answer(std::move(response), std::nullopt); }

void AFVeloraTask::fail(Error error) { answer(std::nullopt, std::move(error)); }

void AFVeloraTask::answer(std::optional<plist::Value> response, std::optional<Error> error) {
    {
        // Testing and setting answered_ under one lock lets a single caller through when
        // completing and failing race; the loser is logged and its answer dropped.
        std::lock_guard l(m_);
        if (answered_) {
            log::message(log::kWarning, "assistant task {} answered twice; the later answer is dropped", requestId_);
            return;
        }
        answered_ = true;
        // Copied rather than moved, because the log line and the handler below still use both
        // values.
        response_ = response;
        error_ = error;
    }
    if (error) log::message(log::kInfo, "assistant task {} failed: {}", requestId_, error->description());
    else log::message(log::kInfo, "assistant task {} completed", requestId_);
    // Called after the lock is released, so the handler can ask this task for isAnswered(),
    // response() or error() without blocking on m_. It runs on the thread that gave the answer.
    if (handler_) handler_(*this, response, error);
}

bool AFVeloraTask::isAnswered() const {
    std::lock_guard l(m_);
    return answered_;
}

// An empty result means either not answered yet or failed; isAnswered() and error() tell which.
std::optional<plist::Value> AFVeloraTask::response() const {
    std::lock_guard l(m_);
    return response_;
}

std::optional<Error> AFVeloraTask::error() const {
    std::lock_guard l(m_);
    return error_;
}

}  // namespace kestros::af
