#include "Stridelo/Setup/SRLSessionActivityLastWorkoutObserver.h"

#include "Stridelo/Session/SRLSessionActivitySupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Query.h"

namespace stridelo {

using kestros::Error;
using kestros::health::Workout;

std::shared_ptr<SRLSessionActivityLastWorkoutObserver> SRLSessionActivityLastWorkoutObserver::initWitHealthStore(
    std::shared_ptr<kestros::health::HealthStore> healthStore, UpdateHandler workoutUpdateHandler) {
    return std::make_shared<SRLSessionActivityLastWorkoutObserver>(std::move(healthStore), std::move(workoutUpdateHandler));
}

SRLSessionActivityLastWorkoutObserver::SRLSessionActivityLastWorkoutObserver(std::shared_ptr<kestros::health::HealthStore> healthStore,
                                                                             UpdateHandler handler)
    : healthStore_(std::move(healthStore)), updateHandler_(std::move(handler)) {}

SRLSessionActivityLastWorkoutObserver::~SRLSessionActivityLastWorkoutObserver() {
    if (observerQuery_ && healthStore_) healthStore_->stopQuery(observerQuery_);
}

void SRLSessionActivityLastWorkoutObserver::start() {
    if (!observerQuery_) _startObservingWorkouts();
}

void SRLSessionActivityLastWorkoutObserver::stop() {
    if (healthStore_) {
        if (observerQuery_) healthStore_->stopQuery(observerQuery_);
        if (workoutQuery_) healthStore_->stopQuery(workoutQuery_);
    }
    observerQuery_.reset();
    workoutQuery_.reset();
    // A lookup answering after the stop belongs to no observation; nothing is due after it.
    hasPendingWorkoutFetch_ = false;
}

void SRLSessionActivityLastWorkoutObserver::_startObservingWorkouts() {
    if (!healthStore_) return;
    std::weak_ptr<SRLSessionActivityLastWorkoutObserver> weakSelf = weak_from_this();
    observerQuery_ = kestros::health::ObserverQuery::create(
        kestros::health::SampleType::Workout, kestros::health::Predicate::predicateForObjectsFromThisWristDevice(),
        [weakSelf](const std::shared_ptr<kestros::health::ObserverQuery>& query,
                   kestros::health::ObserverQuery::Completion completion, const std::optional<Error>&) {
            std::weak_ptr<kestros::health::ObserverQuery> weakQuery = query;
            kestros::dispatch::Queue::main()->async([weakSelf, weakQuery] {
                auto self = weakSelf.lock();
                if (!self) return;
                // A report that was on its way when the observation stopped starts nothing.
                auto reporting = weakQuery.lock();
                if (!reporting || reporting != self->observerQuery_) return;
                KESTROS_HEALTH_LOG(6, "[WRKT] Last workout observer triggered refresh");
                self->_workoutObserverTriggeredRefresh();
            });
            if (completion) completion();
        });
    healthStore_->executeQuery(observerQuery_);
}

void SRLSessionActivityLastWorkoutObserver::_workoutObserverTriggeredRefresh() {
    if (!workoutQuery_) {
        _fetchLastWorkout();
    } else {
        hasPendingWorkoutFetch_ = true;
    }
}

void SRLSessionActivityLastWorkoutObserver::_fetchLastWorkout() {
    if (!healthStore_) return;
    std::weak_ptr<SRLSessionActivityLastWorkoutObserver> weakSelf = weak_from_this();
    // The query is known only once it is made; its answer checks it is still the running one.
    auto running = std::make_shared<std::weak_ptr<kestros::health::SampleQuery>>();
    auto query = SRL_lastWorkoutQueryWithActivityType(
        nullptr, [weakSelf, running](std::shared_ptr<Workout> workout, std::optional<Error> error) {
            KESTROS_HEALTH_LOG(6, "[WRKT] Last workout query returned workout:{} error:{}",
                               workout ? workout->uuid().string() : std::string("(null)"),
                               error ? error->description() : std::string("(null)"));
            kestros::dispatch::Queue::main()->async([weakSelf, running, workout = std::move(workout), error = std::move(error)] {
                auto self = weakSelf.lock();
                if (!self) return;
                auto query = running->lock();
                if (!query || query != self->workoutQuery_) return;
                self->_handleQueryResultWithWorkout(workout, error);
            });
        });
    *running = query;
    workoutQuery_ = query;
    healthStore_->executeQuery(query);
}

void SRLSessionActivityLastWorkoutObserver::_handleQueryResultWithWorkout(std::shared_ptr<Workout> workout, std::optional<Error> error) {
    if (updateHandler_) updateHandler_(std::move(workout), std::move(error));
    workoutQuery_.reset();
    if (hasPendingWorkoutFetch_) {
        hasPendingWorkoutFetch_ = false;
        _fetchLastWorkout();
    }
}

}  // namespace stridelo
