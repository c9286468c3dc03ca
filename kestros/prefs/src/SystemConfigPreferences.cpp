/*
 * Gives access to one property-list file in a system-wide folder, and reports changes to it
 * through a callback. Values are loaded on first use, edited in memory and written whole by
 * commitChanges, which then posts a commit notification; applyChanges only posts. An instance
 * listens for both notifications through either a run loop or a dispatch queue, not both at once,
 * and each route ends in deliver(). mutex_ guards the instance's state and is released before the
 * callback runs.
 */
#include "kestros/prefs/SystemConfigPreferences.h"

#include <utility>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Source.h"

namespace kestros::prefs {

namespace {

constexpr const char* kFolder = "/Library/Preferences/SystemConfiguration";

// The id becomes part of a file path. ".." is refused anywhere in it, so "a..b" fails as well.
bool safeIdentifier(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos && id.find("..") == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && id.size() <= kMaxDomainLength;
}

}  // namespace

std::string SCPreferences::devicePath(std::string_view prefsId) {
    return std::string(kFolder).append("/").append(prefsId);
}

// A flag other than the apply one gives the commit name: the id x yields a name ending in
// x.commit.
std::string SCPreferences::notificationName(std::string_view prefsId, uint32_t flag) {
    return "com.quillon.SystemConfiguration.prefs." + std::string(prefsId) +
           (flag == kSCPreferencesNotificationApply ? ".apply" : ".commit");
}

// Returns null for an id that cannot be used. The object is put under shared ownership at once,
// because the scheduling methods call weak_from_this().
SCPreferencesPtr SCPreferences::create(std::string_view name, std::string_view prefsId) {
    if (!safeIdentifier(prefsId)) return nullptr;
    return SCPreferencesPtr(new SCPreferences(std::string(name), std::string(prefsId)));
}

SCPreferences::SCPreferences(std::string name, std::string prefsId)
    : name_(std::move(name)), prefsId_(std::move(prefsId)) {}

// Takes no lock: handlers hold only weak pointers, so none can reach the object once its last
// owner is gone. A token of -1 means that nothing is registered.
SCPreferences::~SCPreferences() {
    if (token_ != -1) notify::notify_cancel(token_);
    if (applyToken_ != -1) notify::notify_cancel(applyToken_);
    if (source_) source_->invalidate();
}

bool SCPreferences::setCallback(Callback callback, void* context) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    context_ = context;
    return true;
}

bool SCPreferences::scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode) {
    if (!loop) return false;
    std::unique_lock lock(mutex_);
    // Only one route may be active, otherwise each change would be delivered twice.
    if (loop_ || queue_) return false;
    // The object keeps the source in source_, so a strong pointer captured by the source would
    // form a cycle and neither would be freed.
    std::weak_ptr<SCPreferences> weak = weak_from_this();
    auto source = runloop::Source::create([weak] {
        if (auto self = weak.lock()) {
            uint32_t flags = 0;
            {
                std::lock_guard l(self->mutex_);
                // Reads and clears the flags in one step under the lock. A commit and an apply
                // that arrive before the loop runs are delivered together in a single callback.
                flags = std::exchange(self->pendingFlags_, 0);
            }
            if (flags) self->deliver(flags);
        }
    });
    // One name per flag: a state shared by both would let a quick second post overwrite the first.
    auto follow = [&](uint32_t flag, int* token) {
        return notify::notify_register_dispatch(
            notificationName(prefsId_, flag).c_str(), token, dispatch::Queue::global(), [weak, flag](int) {
                // Runs on the global queue, so it only notes the flag and wakes the loop; the
                // user's callback then runs from the loop's source.
                auto self = weak.lock();
                if (!self) return;
                runloop::RunLoopPtr target;
                runloop::SourcePtr src;
                {
                    std::lock_guard l(self->mutex_);
                    self->pendingFlags_ |= flag;
                    target = self->loop_;
                    src = self->source_;
                }
                if (target && src) {
                    src->signal();
                    target->wakeUp();
                }
            });
    };
    int token = -1;
    int applyToken = -1;
    uint32_t status = follow(kSCPreferencesNotificationCommit, &token);
    if (status == notify::NOTIFY_STATUS_OK) {
        status = follow(kSCPreferencesNotificationApply, &applyToken);
        // Both registrations must succeed. If the second fails, the first is cancelled, so no
        // half-scheduled state remains.
        if (status != notify::NOTIFY_STATUS_OK) notify::notify_cancel(token);
    }
    if (status != notify::NOTIFY_STATUS_OK) {
        log::message(log::kErr, "SCPreferences {}: cannot follow changes of {} ({})", name_, prefsId_, status);
        return false;
    }
    // mutex_ has been held since before the registrations, so a handler that fires early waits for
    // it and then finds loop_ and source_ set.
    applyToken_ = applyToken;
    token_ = token;
    loop_ = loop;
    mode_ = mode;
    source_ = source;
    // Released first, so that mutex_ is not held while the run loop's code runs.
    lock.unlock();
    loop->addSource(source, mode);
    return true;
}

bool SCPreferences::setDispatchQueue(const dispatch::QueuePtr& queue) {
    std::unique_lock lock(mutex_);
    if (loop_) return false;
    // The old registrations go first, so a change of queue does not leave two deliveries per post.
    // A null queue ends here, with listening switched off.
    if (token_ != -1) notify::notify_cancel(std::exchange(token_, -1));
    if (applyToken_ != -1) notify::notify_cancel(std::exchange(applyToken_, -1));
    queue_ = queue;
    if (!queue) return true;
    std::weak_ptr<SCPreferences> weak = weak_from_this();
    auto follow = [&](uint32_t flag, int* token) {
        return notify::notify_register_dispatch(notificationName(prefsId_, flag).c_str(), token, queue,
                                                [weak, flag](int) {
                                                    if (auto self = weak.lock()) self->deliver(flag);
                                                });
    };
    int token = -1;
    int applyToken = -1;
    uint32_t status = follow(kSCPreferencesNotificationCommit, &token);
    if (status == notify::NOTIFY_STATUS_OK) {
        status = follow(kSCPreferencesNotificationApply, &applyToken);
        if (status != notify::NOTIFY_STATUS_OK) notify::notify_cancel(token);
    }
    if (status != notify::NOTIFY_STATUS_OK) {
        log::message(log::kErr, "SCPreferences {}: cannot follow changes of {} ({})", name_, prefsId_, status);
        // Cleared again, because a queue_ left set would make scheduleWithRunLoop refuse later.
        queue_.reset();
        return false;
    }
    token_ = token;
    applyToken_ = applyToken;
    return true;
}

bool SCPreferences::unscheduleFromRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode) {
    std::unique_lock lock(mutex_);
    // Both the loop and the mode must match those given when scheduling; otherwise nothing is
    // changed.
    if (!loop_ || loop_ != loop || mode_ != mode) return false;
    // The source is taken out under the lock and used after it is released, so a handler running
    // meanwhile finds no source and signals nothing.
    auto source = std::exchange(source_, nullptr);
    loop_.reset();
    if (token_ != -1) notify::notify_cancel(std::exchange(token_, -1));
    if (applyToken_ != -1) notify::notify_cancel(std::exchange(applyToken_, -1));
    lock.unlock();
    loop->removeSource(source, mode);
    source->invalidate();
    return true;
}

void SCPreferences::loadLocked() {
    loaded_ = true;
    // Stays in place when the file is missing, unreadable or not a dictionary, so readers see no
    // keys.
    values_ = plist::Value::dictionary({});
    auto file = plist::readFile(root::path(devicePath(prefsId_)));
    if (file && file->isDictionary()) values_ = *file;
}

// Replaces the values in memory with the file's, so edits not yet committed are lost.
void SCPreferences::synchronize() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

std::optional<plist::Value> SCPreferences::getValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!loaded_) loadLocked();
    if (const plist::Value* v = values_.get(key)) return *v;
    return std::nullopt;
}

// Changes memory only, until commitChanges writes it out. A nullopt removes the key.
void SCPreferences::setValue(std::string_view key, std::optional<plist::Value> value) {
    std::lock_guard lock(mutex_);
    if (!loaded_) loadLocked();
    plist::Dictionary d(values_);
    if (value) {
        d.set(std::string(key), std::move(*value));
    } else {
        d.remove(key);
    }
    values_ = std::move(d).freeze();
}

bool SCPreferences::commitChanges() {
    plist::Value snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_) loadLocked();
        // Works from a copy, so other threads can read and edit values while the file is written.
        // Edits made in that time are not part of this commit.
        snapshot = values_;
    }
    if (!root::createDirectories(root::path(kFolder))) return false;
    if (!plist::writeFile(root::path(devicePath(prefsId_)), snapshot, plist::Format::Binary)) return false;
    // Posted only once the file is written, so a listener that reloads finds the committed values.
    post(kSCPreferencesNotificationCommit);
    return true;
}

bool SCPreferences::applyChanges() {
    post(kSCPreferencesNotificationApply);
    return true;
}

void SCPreferences::post(uint32_t flag) { notify::notify_post(notificationName(prefsId_, flag).c_str()); }

void SCPreferences::deliver(uint32_t flags) {
    Callback callback;
    void* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, as setCallback may replace it on another thread. The call itself
        // happens unlocked, so the callback can use getValue() or synchronize(), which take the
        // same mutex.
        callback = callback_;
        context = context_;
    }
    if (callback) callback(*this, flags, context);
}

}  // namespace kestros::prefs
