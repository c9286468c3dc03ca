#pragma once

// System-configuration preferences: one property-list file per preferences identifier under
// "/Library/Preferences/SystemConfiguration/" (device path), read and written whole, with a change
// callback delivered on a run loop.
//
// A writer changes values (setValue), writes them (commitChanges) and tells readers
// (applyChanges). A commit posts "com.quillon.SystemConfiguration.prefs.<identifier>.commit", an
// apply the same name ending in ".apply"; each preferences object scheduled on a run loop then
// performs its callback there with the flags of what was posted since its last callback
// (kCommit = 1, kApply = 2). Readers call synchronize() to see the file as it is now.
//
// An identifier holding "/" or "..", or an empty one, is refused at creation. A file that does not
// decode, or is not a dictionary, reads as empty.
//
// Thread-safe; the callback runs on the scheduled run loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::prefs {

class SCPreferences;
using SCPreferencesPtr = std::shared_ptr<SCPreferences>;

enum SCPreferencesNotification : uint32_t {
    kSCPreferencesNotificationCommit = 1u << 0,
    kSCPreferencesNotificationApply = 1u << 1,
};

class SCPreferences : public std::enable_shared_from_this<SCPreferences> {
public:
    using Callback = std::function<void(SCPreferences& prefs, uint32_t notificationFlags, void* context)>;

    // Null for an unsafe identifier. name identifies the caller (logs only).
    static SCPreferencesPtr create(std::string_view name, std::string_view prefsId);
    ~SCPreferences();
    SCPreferences(const SCPreferences&) = delete;
    SCPreferences& operator=(const SCPreferences&) = delete;

    const std::string& name() const { return name_; }
    const std::string& prefsId() const { return prefsId_; }

    // An empty callback removes it. Always succeeds for a valid object.
    bool setCallback(Callback callback, void* context);
    // False when already scheduled, or no loop, or the change notification cannot be followed.
    bool scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode);
    bool unscheduleFromRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode);
    // Delivers the callback on a dispatch queue instead of a run loop; null stops delivery. False
    // when already scheduled on a run loop or the change notification cannot be followed.
    bool setDispatchQueue(const dispatch::QueuePtr& queue);

    // Re-reads the file, dropping uncommitted changes.
    void synchronize();
    // The value as last read (the file is read on first use); nothing when absent.
    std::optional<plist::Value> getValue(std::string_view key);

    // Writer side.
    void setValue(std::string_view key, std::optional<plist::Value> value);
    bool commitChanges();
    bool applyChanges();

    // The device path of an identifier's file.
    static std::string devicePath(std::string_view prefsId);
    static std::string notificationName(std::string_view prefsId, uint32_t flag);

private:
    SCPreferences(std::string name, std::string prefsId);
    void loadLocked();
    void post(uint32_t flag);
    void deliver(uint32_t flags);

    const std::string name_;
    const std::string prefsId_;
    std::mutex mutex_;
    bool loaded_ = false;
    plist::Value values_;
    Callback callback_;
    void* context_ = nullptr;
    runloop::RunLoopPtr loop_;
    std::string mode_;
    runloop::SourcePtr source_;
    dispatch::QueuePtr queue_;
    uint32_t pendingFlags_ = 0;
    int token_ = -1;
    int applyToken_ = -1;
};

}  // namespace kestros::prefs
