/*
 * Arms a one-shot timer on the owner's queue and stores its due date in the preferences, so that a
 * later process can take up the same wait. A caller on the queue first asks checkPersistence_sync,
 * which either arms for a stored date still ahead or reports that the work is due;
 * scheduleNextUpdate then sets the next date. Both end in arm_sync. The date, the armed flag and
 * the generation counter carry no lock and rely on being changed on that queue.
 */
#include "Telvane/Source/Entitlements/TimedUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/device/ScheduledWake.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace {

constexpr const char* kDomain = "com.quillon.telvane";
// Seconds between 1970 and 2001.
constexpr double kAbsoluteTimeOffset = 978307200.0;

// Wall time rather than a monotonic clock, because the date must keep its meaning across restarts.
// A wall time of 978307260 gives 60.
double nowAbsolute() { return kestros::time::wallSeconds() - kAbsoluteTimeOffset; }

int64_t urandomJitter() {
    uint32_t r = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::read(fd, &r, sizeof r);
        ::close(fd);
    }
    // The remainder 0..900 shifts to -300..600: 1000 leaves 99 and gives -201. If the device can't
    // be opened, r stays 0 and the jitter is -300.
    return static_cast<int64_t>(r % 901) - 300;
}

std::mutex gJitterMutex;
TimedUpdater::JitterSource gJitter;

int64_t drawJitter() {
    std::lock_guard<std::mutex> lock(gJitterMutex);
    // The source runs with the mutex held, so it must not call setJitterSourceForTests itself. An
    // empty source selects the random device.
    return gJitter ? gJitter() : urandomJitter();
}

}  // namespace

void TimedUpdater::setJitterSourceForTests(JitterSource source) {
    std::lock_guard<std::mutex> lock(gJitterMutex);
    gJitter = std::move(source);
}

TimedUpdater::TimedUpdater(kestros::dispatch::QueuePtr queue, std::string name, Callback callback)
    : queue_(std::move(queue)), name_(std::move(name)), callback_(std::move(callback)) {}

TimedUpdater::~TimedUpdater() = default;

std::shared_ptr<TimedUpdater> TimedUpdater::create(kestros::dispatch::QueuePtr queue, std::string name,
                                                   Callback callback) {
    // The constructor is private, out of reach for make_shared. Shared ownership is required
    // because shared_from_this is used later.
    return std::shared_ptr<TimedUpdater>(new TimedUpdater(std::move(queue), std::move(name), std::move(callback)));
}

void TimedUpdater::scheduleNextUpdate() {
    if (!callback_) {
        makeStaticLogger(name_ + ":scheduleNextUpdate").log(fku::level::kInfo, "Unable to schedule next update for {}", name_);
        return;
    }
    queue_->async([self = shared_from_this()] { self->arm_sync(); });
}

void TimedUpdater::arm_sync() {
    const auto log = makeStaticLogger(name_ + ":scheduleNextUpdate");
    int64_t seconds = 0;
    if (nextDate_) {
        seconds = static_cast<int64_t>(std::trunc(*nextDate_ - nowAbsolute()));
        log.logf(fku::level::kInfo, "Creating next timer from persisted value: %+lld seconds from now",
                 static_cast<long long>(seconds));
    } else {
        const int64_t jitter = drawJitter();
        log.logf(fku::level::kInfo, "Creating next timer for %ldminutes%+lld seconds jitter",
                 static_cast<long>(periodMinutes_), static_cast<long long>(jitter));
        // A period of 1440 minutes with a jitter of -300 fires after 86100 s and stores a date
        // 86700 s ahead.
        seconds = periodMinutes_ * 60 + jitter;
        // The stored date lies 600 s after the firing, so that a restart just after the check
        // does not repeat it at once.
        nextDate_ = nowAbsolute() + static_cast<double>(seconds) + 600.0;
        kestros::prefs::setValue(key(), kestros::plist::Value::date(*nextDate_), kDomain, kestros::prefs::kCurrentUser,
                                 kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    // A new number disables timers armed before: their closures still run, find another generation
    // and return.
    const uint64_t generation = ++generation_;
    armed_ = true;
    // Held weakly, so a pending timer doesn't keep the updater alive.
    std::weak_ptr<TimedUpdater> weak = weak_from_this();
    queue_->after(std::chrono::seconds(std::max<int64_t>(seconds, 0)), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->armed_ = false;
        // Cleared before the callback, so that a schedule made from it computes a fresh date.
        self->nextDate_.reset();
        if (self->callback_) self->callback_();
    });
    if (wakeDevice_ && !name_.empty() && nextDate_) {
        log.log(fku::level::kInfo, "Will power up AP on timer expiry");
        kestros::device::cancelWake(name_);
        kestros::device::scheduleWake(name_, *nextDate_);
    }
}

bool TimedUpdater::checkPersistence_sync() {
    const auto log = makeStaticLogger(name_ + ":checkPersistence_sync");
    if (!name_.empty()) {
        kestros::prefs::synchronize(kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        auto v = kestros::prefs::copyValue(key(), kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        if (v && v->isDate()) nextDate_ = v->dateValue();
        else nextDate_.reset();
    }
    if (!nextDate_) return true;
    log.log(fku::level::kInfo, "Found an update in the persistant store");
    if (*nextDate_ < nowAbsolute()) {
        log.log(fku::level::kInfo, "Timer has expired");
        nextDate_.reset();
        return true;
    }
    arm_sync();
    return false;
}

void TimedUpdater::cancel() {
    // Resets the state in memory; the stored date stays and a named updater can find it again
    // through checkPersistence_sync.
    queue_->async([self = shared_from_this()] {
        ++self->generation_;
        self->armed_ = false;
        self->nextDate_.reset();
    });
}
