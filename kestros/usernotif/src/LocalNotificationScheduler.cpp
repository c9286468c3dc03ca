/*
 * Stores each application's scheduled notifications as one property-list file and tells observers
 * through a system-wide notification that carries no list. A writer replaces the file first and
 * posts afterwards; a watching scheduler then reads the file again on its delegate's queue. The
 * watch block ties an observer to its scheduler, and callbacks hold it weakly, so replacing or
 * destroying it silences deliveries still waiting in a queue.
 */
#include "kestros/usernotif/LocalNotificationScheduler.h"

#include <atomic>
#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/usernotif/UserNotificationServer.h"

namespace kestros::usernotif {
namespace {
// The identifier becomes a single folder name in pathFor. A slash or ".." would lead to another
// folder, and an embedded null would cut the path short where it is passed on as a C string.
// "com.example.app" passes; "a/b" does not.
bool plainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}
std::filesystem::path pathFor(const std::string& bundleIdentifier) {
    return root::path("/var/mobile/Library/UserNotifications/" + bundleIdentifier + "/ScheduledLocalNotifications.plist");
}
}  // namespace

std::string scheduledLocalNotificationsChangedNotificationName(const std::string& bundleIdentifier) {
    return "com.quillon.usernotifications.scheduledlocalnotificationschanged." + bundleIdentifier;
}

struct LocalNotificationScheduler::Watch {
    std::weak_ptr<LocalNotificationSchedulerDelegate> delegate;
    dispatch::QueuePtr queue;
    // Atomic because the destructor clears it on its own thread while a delivery may load it on
    // the delegate's queue.
    std::atomic<LocalNotificationScheduler*> scheduler{nullptr};
};

LocalNotificationScheduler::LocalNotificationScheduler(std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)) {}

LocalNotificationScheduler::~LocalNotificationScheduler() {
    if (!watch_) return;
    // The observer is registered under the address of the watch block, so the same pointer and
    // name must be given to remove it.
    notify::SystemCenter::shared().removeObserver(watch_.get(), scheduledLocalNotificationsChangedNotificationName(bundleIdentifier_));
    // A delivery already queued finds no scheduler.
    watch_->scheduler = nullptr;
}

bool LocalNotificationScheduler::setScheduledLocalNotifications(const plist::Value& notifications) {
    if (!plainName(bundleIdentifier_) || !notifications.isArray()) return false;
    // Where the server runs, it keeps schedules only for applications on the device: one of an
    // application that is not there could never be delivered.
    if (auto provider = userNotificationServerSystemStateProvider();
        provider && !provider->isApplicationInstalled(bundleIdentifier_)) {
        KESTROS_LOG(log::kNotice, "not scheduling local notifications of {}: no such application is installed",
                    bundleIdentifier_);
        return false;
    }
    auto path = pathFor(bundleIdentifier_);
    std::error_code ec;
    // The error code is not examined: if the folder could not be made, the write below fails and
    // gives the false result.
    std::filesystem::create_directories(path.parent_path(), ec);
    // The write must come before the post, since observers answer the post by reading this file.
    if (!plist::writeFile(path, notifications, plist::Format::Binary)) return false;
    (void)notify::SystemCenter::shared().post(scheduledLocalNotificationsChangedNotificationName(bundleIdentifier_));
    return true;
}

std::optional<plist::Value> LocalNotificationScheduler::scheduledLocalNotifications() const {
    if (!plainName(bundleIdentifier_)) return std::nullopt;
    auto v = plist::readFile(pathFor(bundleIdentifier_));
    // A missing or unreadable file and one holding something other than an array all give no
    // value.
    if (!v || !v->isArray()) return std::nullopt;
    return *v;
}

void LocalNotificationScheduler::setDelegate(std::weak_ptr<LocalNotificationSchedulerDelegate> delegate,
                                             dispatch::QueuePtr queue) {
    if (!plainName(bundleIdentifier_)) return;
    const auto name = scheduledLocalNotificationsChangedNotificationName(bundleIdentifier_);
    // Must happen before the watch block is replaced, while its address is still known.
    if (watch_) notify::SystemCenter::shared().removeObserver(watch_.get(), name);
    watch_ = std::make_shared<Watch>();
    watch_->delegate = std::move(delegate);
    watch_->queue = queue ? std::move(queue) : dispatch::Queue::main();
    watch_->scheduler = this;
    std::weak_ptr<Watch> weak = watch_;
    auto status = notify::SystemCenter::shared().addObserver(watch_.get(), name, [weak](const std::string&) {
        auto w = weak.lock();
        if (!w) return;
        // Heard on the broker's thread; the delegate is told on its own queue.
        w->queue->async([weak] {
            auto w = weak.lock();
            LocalNotificationScheduler* scheduler = w ? w->scheduler.load() : nullptr;
            if (!scheduler) return;
            auto d = w->delegate.lock();
            if (!d) return;
            // The list is read at delivery, not when the post was made, so two quick changes may
            // both report the newer list. No readable list is passed on as an empty array.
            auto list = scheduler->scheduledLocalNotifications().value_or(plist::Value::array({}));
            d->notificationSchedulerDidChangeScheduledLocalNotifications(*scheduler, list);
        });
    });
    if (!status) KESTROS_LOG(log::kErr, "cannot watch the local notifications of {}", bundleIdentifier_);
}

}  // namespace kestros::usernotif
