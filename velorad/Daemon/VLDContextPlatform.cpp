#include "velorad/Daemon/VLDContextPlatform.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/af/AFContextRecords.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/audio/NowPlaying.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDContextManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::dispatch::QueuePtr;
using kestros::plist::Value;

std::shared_ptr<VLDContextPlatform> VLDContextPlatform::defaultPlatform() {
    static const auto* platform = new std::shared_ptr<VLDContextPlatform>(std::make_shared<VLDContextPlatform>());
    return *platform;
}

// The application's messaging server is its named service; only the process that asked reports
// may answer, and an application that keeps the worker waiting past the time-out is left out.
std::optional<Value> VLDContextPlatform::collateContexts(const std::string& serverName, int64_t pid, double timeoutSeconds) {
    namespace qpc = kestros::qpc;
    auto queue = Queue::createSerial("VLDContextServerQueue");
    auto connection = qpc::qpc_connection_create(serverName.c_str(), queue);
    if (!connection) return std::nullopt;
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    auto message = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(message, "name", kestros::af::_AFContextManagerServerMessageCollateContexts);
    struct Wait {
        kestros::dispatch::Semaphore answered{0};
        std::mutex m;
        qpc::qpc_object_t reply;
    };
    auto wait = std::make_shared<Wait>();
    qpc::qpc_connection_send_message_with_reply(connection, message, queue, [wait](qpc::qpc_object_t reply) {
        {
            std::lock_guard l(wait->m);
            wait->reply = std::move(reply);
        }
        wait->answered.signal();
    });
    const bool answered = wait->answered.wait(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(timeoutSeconds)));
    const int peer = qpc::qpc_connection_get_pid(connection);
    qpc::qpc_connection_cancel(connection);
    if (!answered) {
        AFLog(4, AFLogContext::Daemon, "{} did not report its contexts in time", serverName);
        return std::nullopt;
    }
    qpc::qpc_object_t reply;
    {
        std::lock_guard l(wait->m);
        reply = wait->reply;
    }
    // No such server: the connection is invalid.
    if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
    if (peer != pid) {
        AFLog(4, AFLogContext::Daemon, "Dropping the contexts of {}: served by process {}, not {}", serverName, peer, pid);
        return std::nullopt;
    }
    auto value = qpc::toPlist(reply);
    if (!value) return std::nullopt;
    return *value;
}
bool VLDContextPlatform::deviceHasNoUserActivities() { return kestros::af::AFIsAccessoryDevice(); }
// The user-activity service is the hand-over daemon's activity-client service. Each question
// has a connection of its own, dropped once answered; a daemon that is not running answers
// through the connection's error, so the gathering never waits for it.
namespace {
namespace act = kestros::activity;

// Runs ask on a fresh connection to the activity service; exactly one of the reply or the
// error reaches its caller. False when no connection can be made.
template <class Ask, class OnError>
bool askActivityService(Ask ask, OnError onError) {
    auto connection = kestros::qpc::ObjectConnection::toService(act::kActivityClientServiceName);
    if (!connection) return false;
    connection->setRemoteObjectInterface(act::activityClientInterface());
    connection->resume();
    // The connection and the time-out are kept until the answer (or error, or time-out) and then
    // let go: the connection off its own queue, the timer at once, so that an early answer does not
    // keep the connection and the caller's reply chain alive for the rest of the time-out.
    struct Pending {
        std::atomic<bool> answered{false};
        std::mutex m;
        kestros::qpc::ObjectConnection::Ptr connection;
        std::shared_ptr<kestros::dispatch::TimerSource> timer;
    };
    auto pending = std::make_shared<Pending>();
    pending->connection = connection;
    auto done = [pending]() {
        if (pending->answered.exchange(true)) return false;
        kestros::qpc::ObjectConnection::Ptr connection;
        std::shared_ptr<kestros::dispatch::TimerSource> timer;
        {
            std::lock_guard l(pending->m);
            connection = std::move(pending->connection);
            timer = std::move(pending->timer);
        }
        if (timer) timer->cancel();
        if (connection)
            Queue::global(kestros::dispatch::Priority::Default)->async([connection] { connection->invalidate(); });
        return true;
    };
    auto proxy = connection->remoteObjectProxyWithErrorHandler<act::ActivityClientProtocol>(
        [done, onError](const kestros::Error& e) mutable {
            if (done()) onError(e);
        });
    // A daemon that takes the question but never answers must not hold the context back: the
    // caller then gets a time-out error, and a late answer is dropped.
    auto timer = kestros::dispatch::TimerSource::create(Queue::global(kestros::dispatch::Priority::Default));
    timer->setHandler([done, onError]() mutable {
        if (done()) onError(kestros::Error(kestros::Error::kPosixDomain, ETIMEDOUT, "no answer in time"));
    });
    timer->setTimer(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(kVLDActivityServiceReplyTimeout)));
    bool kept = false;
    {
        std::lock_guard l(pending->m);
        // Answered already (an error on the spot): the timer is not needed.
        kept = !pending->answered.load();
        if (kept) pending->timer = timer;
    }
    // Resuming a timer an answer has cancelled meanwhile arms nothing.
    if (kept) timer->resume();
    ask(proxy, done);
    return true;
}
}  // namespace

bool VLDContextPlatform::fetchCurrentUserActivityUUID(ActivityUUIDReply reply) {
    if (!reply) return false;
    return askActivityService(
        [reply](auto& proxy, auto done) {
            proxy.template call<&act::ActivityClientProtocol::doGetCurrentTrailmarkInfo>(
                [reply, done](std::optional<std::string> uuid, std::optional<std::string> bundle,
                              std::optional<kestros::Error> error) mutable {
                    if (done()) reply(std::move(uuid), std::move(bundle), std::move(error));
                });
        },
        [reply](const kestros::Error& e) { reply(std::nullopt, std::nullopt, e); });
}

void VLDContextPlatform::fetchUserActivityWithUUID(const std::string& uuid, ActivityReply reply) {
    if (!reply) return;
    const bool asked = askActivityService(
        [reply, uuid](auto& proxy, auto done) {
            proxy.template call<&act::ActivityClientProtocol::doFetchTrailmarkInfoWithUUID>(
                uuid, [reply, done](std::optional<act::KRTrailmarkInfoPtr> record, std::optional<kestros::Error> error) mutable {
                    if (!done()) return;
                    std::optional<UserActivity> activity;
                    if (record && *record) activity = UserActivity{(*record)->eligibleForReminders};
                    reply(activity, std::move(error));
                });
        },
        [reply](const kestros::Error& e) { reply(std::nullopt, e); });
    if (!asked) reply(std::nullopt, std::nullopt);
}
bool VLDContextPlatform::mapsNavigationStatusIsActive() { return kestros::af::AFMapsNavigationStatusIsActive(); }
// The media service's files: without them the answers are those of an idle player.
void VLDContextPlatform::getNowPlayingInfo(const QueuePtr& queue, std::function<void(Value)> reply) {
    queue->async([reply = std::move(reply)] { reply(kestros::audio::nowPlayingInfo().info); });
}
void VLDContextPlatform::getNowPlayingApplicationPlaybackState(const QueuePtr& queue, std::function<void(int64_t)> reply) {
    queue->async([reply = std::move(reply)] { reply(kestros::audio::nowPlayingInfo().playbackState); });
}
void VLDContextPlatform::getNowPlayingApplicationDisplayID(const QueuePtr& queue,
                                                           std::function<void(std::optional<std::string>)> reply) {
    queue->async([reply = std::move(reply)] { reply(kestros::audio::nowPlayingApplicationBundleIdentifier()); });
}
void VLDContextPlatform::registerForNowPlayingNotifications(const QueuePtr& queue) {
    std::lock_guard l(nowPlayingMutex_);
    if (nowPlayingRegistrations_++ > 0) return;
    const uint32_t status = kestros::notify::notify_register_dispatch(
        kestros::audio::kNowPlayingApplicationChangedNotification, &nowPlayingToken_, queue, [](int) {
            kestros::notify::NotificationCenter::defaultCenter().post(kMRVedivEzizizNowPlayingInfoDidChangeNotification);
        });
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        AFLog(3, AFLogContext::Daemon, "Error registering for now playing changes {}", status);
        nowPlayingToken_ = kestros::notify::NOTIFY_TOKEN_INVALID;
    }
}
void VLDContextPlatform::unregisterForNowPlayingNotifications() {
    std::lock_guard l(nowPlayingMutex_);
    if (nowPlayingRegistrations_ == 0 || --nowPlayingRegistrations_ > 0) return;
    if (nowPlayingToken_ != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(nowPlayingToken_);
    nowPlayingToken_ = kestros::notify::NOTIFY_TOKEN_INVALID;
}
bool VLDContextPlatform::nowPlayingAppIsInterrupted() { return false; }
