#include "kestros/device/UserIdleTimer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

// Past this the timer is off: the nanosecond count of a longer time would not fit.
constexpr double kNeverSeconds = 100.0 * 365 * 24 * 3600;

std::filesystem::path settingPath() { return root::path(kPowerPreferencesPath); }

}  // namespace

double userIdleSeconds() {
    const auto path = settingPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return kDefaultUserIdleSeconds;
    auto file = plist::readFile(path);
    if (!file || !file->isDictionary()) {
        KESTROS_LOG(log::kWarning, "user idle: {} cannot be read; idle after {} s", path.string(),
                    kDefaultUserIdleSeconds);
        return kDefaultUserIdleSeconds;
    }
    if (!file->get(kUserIdleSecondsKey)) return kDefaultUserIdleSeconds;
    auto seconds = file->getDouble(kUserIdleSecondsKey);
    if (!seconds || std::isnan(*seconds)) {
        KESTROS_LOG(log::kWarning, "user idle: {} is not a number of seconds; idle after {} s", kUserIdleSecondsKey,
                    kDefaultUserIdleSeconds);
        return kDefaultUserIdleSeconds;
    }
    return *seconds > 0 && *seconds < kNeverSeconds ? *seconds : 0;
}

Status setUserIdleSeconds(double seconds) {
    if (std::isnan(seconds)) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "the user idle time is not a number");
    const auto path = settingPath();
    (void)root::createDirectories(path.parent_path());
    auto written = plist::writeFile(
        path, plist::Value::dictionary({{kUserIdleSecondsKey, plist::Value(seconds > 0 ? seconds : 0.0)}}),
        plist::Format::Xml);
    if (!written) return written.error();
    notify::notify_post(kUserIdleSecondsChangedNotification);
    return {};
}

UserIdleTimer::UserIdleTimer(dispatch::QueuePtr queue)
    : queue_(queue ? std::move(queue) : dispatch::Queue::createSerial("com.kestros.device.useridle")) {}

UserIdleTimer::~UserIdleTimer() {
    for (int& t : tokens_)
        if (t != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(t);
}

std::shared_ptr<UserIdleTimer> UserIdleTimer::start(dispatch::QueuePtr queue) {
    auto timer = std::make_shared<UserIdleTimer>(std::move(queue));
    std::weak_ptr<UserIdleTimer> weak = timer;
    const char* names[] = {kLastUserInputNotification, kPowerUserActivityNotification,
                           kUserIdleSecondsChangedNotification};
    for (size_t i = 0; i < std::size(names); ++i) {
        const char* name = names[i];
        const uint32_t status = notify::notify_register_dispatch(name, &timer->tokens_[i], timer->queue_, [weak, i](int) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            if (i == 1) self->activity_();
            else self->arm_();
        });
        if (status != notify::NOTIFY_STATUS_OK) {
            KESTROS_LOG(log::kErr, "user idle: cannot follow {} ({}); no idle timer", name, status);
            return nullptr;
        }
    }
    // Counted from now: a user already active when the timer starts has been so for no time yet.
    timer->queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->activeSince_ = time::monotonicNanoseconds();
        self->arm_();
    });
    return timer;
}

void UserIdleTimer::stop() {
    // Waits for a block under way (an idle post), so that nothing of the timer runs once it returns.
    auto block = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->stopped_ = true;
        ++self->generation_;
        for (int& t : self->tokens_) {
            if (t != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(t);
            t = notify::NOTIFY_TOKEN_INVALID;
        }
    };
    if (queue_->isCurrent()) block();
    else queue_->sync(block);
}

// The user was made active or idle. Becoming active without an input (a tool, another process's
// own judgement) is activity too.
void UserIdleTimer::activity_() {
    queue_->assertCurrent();
    if (isUserActive()) activeSince_ = time::monotonicNanoseconds();
    arm_();
}

int64_t UserIdleTimer::idleNanoseconds_() const {
    const double seconds = userIdleSeconds();
    return seconds > 0 ? int64_t(seconds * 1e9) : 0;
}

// Replaces the pending deadline by the one of the last activity; none while the user is idle or
// the timer is off.
void UserIdleTimer::arm_() {
    queue_->assertCurrent();
    const uint64_t generation = ++generation_;
    if (stopped_ || !isUserActive()) return;
    const int64_t idle = idleNanoseconds_();
    if (idle <= 0) return;
    const int64_t lastInput = int64_t(lastUserInputSeconds() * 1e9);
    const int64_t deadline = std::max(lastInput, activeSince_) + idle;
    const int64_t wait = std::max<int64_t>(0, deadline - time::monotonicNanoseconds());
    queue_->after(time::Duration(wait), [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->fired_(generation);
    });
}

void UserIdleTimer::fired_(uint64_t generation) {
    queue_->assertCurrent();
    if (stopped_ || generation != generation_) return;
    // An input another process recorded may not have been heard yet: count from it.
    const int64_t idle = idleNanoseconds_();
    const int64_t lastInput = int64_t(lastUserInputSeconds() * 1e9);
    if (idle <= 0 || !isUserActive()) return;
    if (std::max(lastInput, activeSince_) + idle > time::monotonicNanoseconds()) return arm_();
    ++generation_;
    KESTROS_LOG(log::kInfo, "user idle: no user activity for {} s; the user is idle", double(idle) / 1e9);
    setUserActive(false);
}

}  // namespace kestros::device
