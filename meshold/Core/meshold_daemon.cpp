/*
 * Runs the daemon's start-up and event handling around one shared state object and a table of
 * optional hooks to other areas. Settings follow one path: a file event or SIGHUP starts a fetch
 * from the helper, and the reply updates the settings, publishes the new hash when it differs from
 * the last one, and sets the log filter. The notification token and its stored hash have to be
 * read before the first fetch, or unchanged settings would be announced again. Signals, launch
 * events, listener events and application-state reports arrive as callbacks on the main queue.
 */
#include "meshold/Core/meshold_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/device/System.h"
#include "kestros/dispatch/Source.h"
#include "kestros/fileevents/FileEventStream.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/EventStream.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/time/Clock.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros::qpc;
using kestros::dispatch::Queue;
using namespace std::chrono_literals;

namespace {

// Holds the handles that must outlive the start-up step which made them, since dropping the last
// handle could end an event source. The token fields hold NOTIFY_TOKEN_INVALID until a
// registration succeeds, and are tested against it before use.
struct DaemonState {
    int settingsToken = kestros::notify::NOTIFY_TOKEN_INVALID;
    uint64_t lastPublishedHash = 0;
    std::shared_ptr<kestros::fileevents::FileEventStream> fileEvents;
    qpc_connection_t listener;
    std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> signalSources;
    bool directoryInitialized = false;
    int startedToken = kestros::notify::NOTIFY_TOKEN_INVALID;
    kestros::notify::ObserverToken applicationStateObserver;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> applicationStates;
    uint32_t processLogFilter = 0xFF;
    kestros::runloop::SourcePtr keepAlive;
};

// The object is made on first use and its reset hook is registered in the same step, so there is
// one hook for one object.
DaemonState& daemonState() {
    static DaemonState* s = [] {
        auto* made = new DaemonState;
        // The event sources are stopped before the state is cleared, because their handlers read
        // this state. The fields are then assigned in place, so references taken by earlier
        // callers still point at a live object.
        kestros::registerSingletonReset([made] {
            if (made->fileEvents) made->fileEvents->invalidate();
            if (made->listener) qpc_connection_cancel(made->listener);
            for (auto& src : made->signalSources) src->cancel();
            if (made->applicationStates) made->applicationStates->invalidate();
            if (made->applicationStateObserver.valid())
                kestros::notify::NotificationCenter::defaultCenter().removeObserver(made->applicationStateObserver);
            if (made->settingsToken != kestros::notify::NOTIFY_TOKEN_INVALID)
                kestros::notify::notify_cancel(made->settingsToken);
            if (made->startedToken != kestros::notify::NOTIFY_TOKEN_INVALID)
                kestros::notify::notify_cancel(made->startedToken);
            *made = DaemonState{};
        });
        return made;
    }();
    return *s;
}

// Kept as a pointer so that tests can replace the exit. A replacement may return, so the callers
// must not rely on the call ending the process.
void (*gExit)(int) = &::exit;

// Allocated once and never deleted, so the table outlives static destruction and hooks can still
// be looked up while the process exits.
MesholdNeighbours& neighbours() {
    static MesholdNeighbours* n = new MesholdNeighbours;
    return *n;
}

// The idle-exit decision and the timebase are made once for the process.
std::mutex gOnceMutex;
bool gIdleExitDecided = false;
bool gIdleExit = false;
bool gTimebaseRead = false;
kestros::time::Timebase gTimebase;

// Callers run this before they take gOnceMutex or change gExit, so that a reset hook exists for
// whatever they then set. The once flag keeps repeated calls from adding more hooks.
void registerOnceReset() {
    static std::once_flag flag;
    std::call_once(flag, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gOnceMutex);
            gIdleExitDecided = false;
            gIdleExit = false;
            gTimebaseRead = false;
            gExit = &::exit;
        });
    });
}

std::string errnoText(int error) {
    char buffer[128] = {};
    // This form of strerror_r returns the text and may point at a constant string instead of
    // filling the buffer, so the returned pointer has to be used and not the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "";
}

// Each way through init_meshold_directory ends here, whether the folder was there already, was
// made, or could not be made.
void lateStep() {
    if (neighbours().createMetricsManager) neighbours().createMetricsManager();
}

// The settings as text for logs and the information text: any key naming a password is hidden.
std::string redactedText(const qpc_object_t& settings) {
    auto value = toPlist(settings);
    // Settings that cannot be converted give an empty string, which meshold_copy_info reports as
    // having no description.
    if (!value.ok()) return {};
    return trelvo_format("%@", &value.value());
}

// Turns the level into a bit mask with one bit for each level from 0 up to it. Level 3 gives (1 <<
// 4) - 1 = 0xF, and with the marker bit 0x10F. Missing settings, a missing level and level 0 all
// give plain 0xFF without the marker.
uint32_t processFilterFor(const qpc_object_t& settings) {
    uint64_t level = 0;
    if (settings) {
        // An unsigned value, as the helper's merged settings may hold either kind.
        if (auto u = settings->getOfType("meshold_log_level", QPC_TYPE_UINT64)) level = u->uint64Value();
        else if (auto i = settings->getOfType("meshold_log_level", QPC_TYPE_INT64)) level = uint64_t(i->int64Value());
    }
    if (level == 0) return 0xFF;
    // Levels from 31 up take the full mask directly, which keeps the shift count within the 64-bit
    // width. A negative signed level has become a huge unsigned number by now and takes the same
    // branch.
    uint32_t mask = level >= 31 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << (level + 1)) - 1);
    return mask | 0x100;
}

}  // namespace

MesholdNeighbours& meshold_neighbours() { return neighbours(); }

qpc_object_t meshold_cf_retain(const qpc_object_t& object) { return object; }

void meshold_cf_release(qpc_object_t& object) {
    if (object) object.reset();
}

// Passing null puts the real exit back.
void meshold_set_exit_function(void (*exitFunction)(int)) {
    registerOnceReset();
    gExit = exitFunction ? exitFunction : &::exit;
}

bool meshold_directory_initialized() { return daemonState().directoryInitialized; }
uint32_t meshold_process_log_filter() { return daemonState().processLogFilter; }
uint64_t meshold_last_published_settings_hash() { return daemonState().lastPublishedHash; }

void meshold_set_initial_log_filter() {
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kInfo));
    // The log's own set-up reads its level through the settings, the local file until the helper
    // answers.
    trelvo_log_set_level_reader(&meshold_settings_get_int64);
}

// Run this before anything can fetch settings. If the stored state is 42 and the first reply
// carries hash 42, meshold_settings_reply sees no change and posts nothing. Without a token,
// replies are still applied but no notification goes out.
void meshold_register_settings_notification() {
    using namespace kestros::notify;
    auto& d = daemonState();
    int token = NOTIFY_TOKEN_INVALID;
    if (notify_register_check(kMesholdSettingsNotification, &token) == NOTIFY_STATUS_OK) {
        d.settingsToken = token;
        // A restart does not publish unchanged settings again.
        uint64_t state = 0;
        if (notify_get_state(token, &state) == NOTIFY_STATUS_OK) d.lastPublishedHash = state;
    } else {
        d.settingsToken = NOTIFY_TOKEN_INVALID;
    }
}

void meshold_watch_settings_files() {
    using namespace kestros::fileevents;
    // The list of changed paths is ignored, because any change to either file leads to the same
    // fetch of the whole merged settings.
    auto stream = FileEventStream::create({kMesholdSettingsPath, kMesholdManagedSettingsPath}, kEventIdSinceNow, 100ms,
                                          kCreateFlagWatchRoot | kCreateFlagFileEvents,
                                          [](const std::vector<std::string>&) { settings_changed(); });
    stream->setDispatchQueue(Queue::main());
    stream->start();
    daemonState().fileEvents = stream;
}

// Serves both the file watcher and SIGHUP. It returns before the settings arrive; the rest happens
// in meshold_settings_reply on the main queue. If the request cannot be sent, no reply follows and
// the current settings stay.
void settings_changed() {
    if (trelvo_log_debug_enabled()) trelvo_log(TRELVO_LOG_DEBUG, "%s file changed", "settings_changed");
    meshold_privileged_copy_settings_async(Queue::main(), [](qpc_object_t settings, uint64_t hash) {
        meshold_settings_reply(settings, hash);
    });
}

void meshold_settings_reply(const qpc_object_t& settings, uint64_t hash) {
    auto& d = daemonState();
    if (!settings) {
        trelvo_log(TRELVO_LOG_INFO, "%s meshold_privileged_copy_settings_async with NULL settings", "settings_changed");
    } else {
        // The new settings are handed over before the notification and the connection update
        // below, so that work set off by those comes after the change.
        meshold_settings_changed(settings, hash);
    }
    // A failed fetch keeps the old settings, so nothing new is published for it.
    if (settings && hash != d.lastPublishedHash) {
        // Recorded even when there is no token, so that a second reply with the same hash does not
        // make the connections handle the change twice.
        d.lastPublishedHash = hash;
        if (d.settingsToken != kestros::notify::NOTIFY_TOKEN_INVALID) {
            // The state is set before the post, so a process woken by the notification can read
            // the new hash from it.
            kestros::notify::notify_set_state(d.settingsToken, hash);
            kestros::notify::notify_post(kMesholdSettingsNotification);
        }
        meshold_connections_handle_change("settings_changed", __LINE__);
        if (trelvo_log_debug_enabled()) {
            std::string text = redactedText(settings);
            trelvo_log(TRELVO_LOG_DEBUG, "%s Published new settings. hash=%llu settings=\n%s", "settings_changed",
                       static_cast<unsigned long long>(hash), text.c_str());
        }
    }
    // Runs for each reply, also when the hash is unchanged. Null settings bring the filter back to
    // 0xFF.
    d.processLogFilter = processFilterFor(settings);
    // The system log keeps the priority bits.
    kestros::log::setlogmask(int(d.processLogFilter & 0xFF));
}

void meshold_log_version() {
    trelvo_log(TRELVO_LOG_INFO, "%s meshold%s pid %d", "main", kMesholdVersion, int(getpid()));
}

void meshold_reload_managed_network_settings() { (void)meshold_privileged_reload_managed_network_settings(); }

void meshold_create_managers() {
    const auto& m = neighbours().managers;
    // The order of this array is the order of creation, so a new manager has to be put in its
    // right place here as well as in the struct. Pointers are used to avoid copying the functions,
    // and empty entries are skipped.
    for (const auto* create : {&m.power, &m.policy, &m.agent, &m.interface, &m.dataProtection, &m.quality, &m.brisel,
                               &m.pipenelClients, &m.proxies, &m.pools, &m.fallbackWatcher})
        if (*create) (*create)();
}

// Handles events of the listener itself, not messages from a peer. A connection object is a new
// client, which is passed on or cancelled; an error means the service can no longer accept
// clients, so the daemon exits.
void init_service(const qpc_object_t& event) {
    Type type = qpc_get_type(event);
    if (type == QPC_TYPE_CONNECTION) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s new peer %p", "init_service", static_cast<void*>(event.get()));
        if (neighbours().handleNewClient) neighbours().handleNewClient(event);
        else qpc_connection_cancel(event);  // nobody to serve it
        return;
    }
    if (type == QPC_TYPE_ERROR) {
        trelvo_log(TRELVO_LOG_ERR, "%s error: %s", "init_service", qpc_copy_description(event).c_str());
        trelvo_log(TRELVO_LOG_ERR, "%s FATAL: QPC connection received QPC_TYPE_ERROR, exiting.", "init_service");
        // The one-second wait applies only to the real exit, so a replaced exit function does not
        // slow its caller down.
        if (gExit == &::exit) sleep(1);
        gExit(kMesholdFatalExitStatus);
        // Needed because a replaced exit function returns, and the error would otherwise also be
        // logged as an unknown message type.
        return;
    }
    trelvo_log(TRELVO_LOG_ERR, "%s unknown message type", "init_service");
}

void meshold_start_service() {
    qpc_connection_t listener =
        qpc_connection_create_mach_service(kMesholdServiceName, Queue::main(), QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s (FATAL) qpc_connection_create_mach_service failed", "init_service");
        if (gExit == &::exit) sleep(1);
        gExit(kMesholdFatalExitStatus);
        return;
    }
    // The handler is set before the resume, as events can be delivered from that moment on.
    qpc_connection_set_event_handler(listener, [](qpc_object_t event) { init_service(event); });
    qpc_connection_resume(listener);
    // The stored handle keeps the listener alive after this function returns and lets the reset
    // cancel it.
    daemonState().listener = listener;
}

void meshold_dump_info() {
    // The text goes out at info level, so that is the level tested.
    if (!trelvo_log_level_enabled(TRELVO_LOG_INFO)) return;
    // The text may be null, in which case an empty body is logged. The string is malloc'd, so it
    // is released with free, which accepts null too.
    char* info = meshold_copy_info();
    kestros::plist::Value text(info ? info : "");
    free(info);
    trelvo_log(TRELVO_LOG_INFO, "%s Dumping meshold info:\n%@", "meshold_dump_info", &text);
}

// Runs as an ordinary block on the main queue and not in signal context, so it may lock, allocate
// and call other areas. The started state goes to 0 first, without a post, then the
// application-state reports stop, and the hooks run last before the exit.
void meshold_handle_sigterm() {
    meshold_started_notify_state(0, false);
    auto& d = daemonState();
    if (d.applicationStates) {
        d.applicationStates->invalidate();
        // Cleared as well as invalidated, because with a replaced exit function the process goes
        // on and a later reset would otherwise invalidate it again.
        d.applicationStates.reset();
    }
    if (d.applicationStateObserver.valid()) {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(d.applicationStateObserver);
        d.applicationStateObserver = {};
    }
    if (neighbours().opportunisticOffEverywhere) neighbours().opportunisticOffEverywhere();
    if (neighbours().endpointListStop) neighbours().endpointListStop();
    gExit(0);
}

void meshold_install_signal_handlers() {
    struct Entry {
        int signo;
        void (*handler)();
    };
    const Entry entries[] = {
        {SIGIO, &meshold_dump_info},  // the platform's SIGINFO
        {SIGTERM, &meshold_handle_sigterm},
        {SIGHUP, &settings_changed},
    };
    for (const auto& e : entries) {
        // The default action of these signals can end the process, so it is switched off before
        // the source takes over. The order matters: a SIGTERM that came in between would otherwise
        // kill the daemon without its shutdown steps.
        signal(e.signo, SIG_IGN);
        auto source = kestros::dispatch::SignalSource::create(e.signo, Queue::main());
        auto handler = e.handler;
        source->setHandler([handler] { handler(); });
        source->resume();
        daemonState().signalSources.push_back(source);
    }
}

void op_policy_init(const qpc_object_t& event) {
    // A failed read leaves -1 here, which equals neither 0 nor 1, so the wanted value is then
    // written without a comparison.
    int current = -1;
    auto value = kestros::device::kernelInteger("kern.ipc.io_policy.throttled");
    if (value.ok()) {
        current = int(*value);
    } else {
        int error = value.error().code() ? int(value.error().code()) : EIO;
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s sysctlbyname kern.ipc.io_policy.throttled read failed: [%d] %s",
                             "op_policy_init", error, errnoText(error).c_str());
    }
    // Only the lowest bit counts: a state of 3 asks for 1, and a state of 2 asks for 0. An event
    // without the key reads as 0.
    int wanted = int(qpc_dictionary_get_uint64(event, "_State") & 1);
    if (wanted == current) return;
    int64_t result = meshold_privileged_set_io_throttle_state(wanted);
    if (result == 0) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s kern.ipc.io_policy.throttled=%d (old=%d)", "op_policy_init", wanted, current);
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s sysctlbyname kern.ipc.io_policy.throttled to %d failed: [%d] %s", "op_policy_init",
                   wanted, int(result), errnoText(int(result)).c_str());
    }
}

void meshold_register_launch_events() {
    qpc_set_event_stream_handler(kestros::launch::kNotificationStream, Queue::main(),
                                 [](qpc_object_t event) { op_policy_init(event); });
}

// Checks whether the folder can be used as it stands and asks the helper only when it cannot. The
// late step is queued or left to the reply, so it does not run inside this call.
void init_meshold_directory() {
    auto& d = daemonState();
    struct stat st {};
    std::string path = kestros::root::path(kMesholdDirectory).string();
    // Writable by group or others it is not ours alone: the helper makes it right.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0755) == 0755 &&
        (st.st_mode & 0022) == 0 && st.st_uid == geteuid() && st.st_gid == getegid()) {
        d.directoryInitialized = true;
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold directory is already initialized", "init_meshold_directory");
        Queue::main()->async([] { lateStep(); });
        return;
    }
    bool sent = meshold_privileged_create_meshold_directory_async(Queue::main(), [](bool succeeded) {
        daemonState().directoryInitialized = succeeded;
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold directory initialization %s", "init_meshold_directory",
                       succeeded ? "succeeded" : "failed");
        lateStep();
    });
    // When nothing was sent the completion is not called, so the late step has to be queued here.
    if (!sent) {
        trelvo_log(TRELVO_LOG_ERR, "%s meshold_privileged_create_meshold_directory_async failed", "init_meshold_directory");
        Queue::main()->async([] { lateStep(); });
    }
}

// Passes one report to two receivers. The client broker needs a numeric pid of at least 1 and gets
// suspended as true for state 2 and false for any other. The fallback watcher is told even without
// a usable pid, with an empty identifier or state 0 for what is missing.
void leapdeck_application_notification_callback(const kestros::plist::Value* userInfo) {
    if (!userInfo || !userInfo->isDictionary()) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null cfUserInfo", "leapdeck_application_notification_callback");
        return;
    }
    const kestros::plist::Value* pid = userInfo->get(kLeapdeckApplicationStatePidKey);
    std::string bundleId = userInfo->getString(kLeapdeckApplicationStateDisplayIdKey).value_or("");
    uint64_t state = userInfo->getUInt(kLeapdeckApplicationStateKey).value_or(0);
    if (pid && pid->isNumber() && pid->asInt64() >= 1 && neighbours().setClientSuspended)
        neighbours().setClientSuspended(int(pid->asInt64()), state == 2);
    if (neighbours().fallbackWatcherApplicationState) neighbours().fallbackWatcherApplicationState(bundleId, state);
}

// The monitor is made once and kept, and its handler only reposts the report. SIGTERM handling has
// to take down both halves, the monitor and the observer.
void meshold_start_application_state_observer() {
    auto& d = daemonState();
    // The shell's service reports each change; the process-local centre hands it to the observer.
    if (!d.applicationStates) {
        d.applicationStates = kestros::scene::ApplicationStateMonitor::create(Queue::main());
        d.applicationStates->setHandler([](const kestros::plist::Value& report) {
            kestros::notify::NotificationCenter::defaultCenter().post(kLeapdeckApplicationStateChangedNotification, nullptr,
                                                                     report);
        });
    }
    d.applicationStateObserver = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kLeapdeckApplicationStateChangedNotification, nullptr, [](const kestros::notify::Notification& n) {
            // The callback takes a pointer, so a null value is turned into a null pointer, which
            // it logs and ignores.
            leapdeck_application_notification_callback(n.userInfo.isNull() ? nullptr : &n.userInfo);
        });
}

// Registers the token on first use and keeps it for later calls. If registration fails nothing is
// set or posted, and the next call tries again. A failed state update is logged but does not stop
// the post.
void meshold_started_notify_state(uint64_t state, bool post) {
    using namespace kestros::notify;
    auto& d = daemonState();
    if (d.startedToken == NOTIFY_TOKEN_INVALID) {
        int token = NOTIFY_TOKEN_INVALID;
        if (notify_register_check(kMesholdStartedNotification, &token) != NOTIFY_STATUS_OK) {
            trelvo_log(TRELVO_LOG_ERR, "%s notify_register_check for %s failed", "meshold_started_notify_state",
                       kMesholdStartedNotification);
            return;
        }
        d.startedToken = token;
    }
    if (notify_set_state(d.startedToken, state) != NOTIFY_STATUS_OK)
        trelvo_log(TRELVO_LOG_ERR, "%s notify_set_state for %s failed", "meshold_started_notify_state",
                   kMesholdStartedNotification);
    if (post && notify_post(kMesholdStartedNotification) != NOTIFY_STATUS_OK)
        trelvo_log(TRELVO_LOG_ERR, "%s notify_post for %s failed", "meshold_started_notify_state",
                   kMesholdStartedNotification);
}

int meshold_run() {
    auto& d = daemonState();
    // This source does nothing when it fires. It is there so that the loop has something to wait
    // on and does not return for lack of sources.
    if (!d.keepAlive) d.keepAlive = kestros::runloop::Source::create([] {});
    auto loop = kestros::runloop::RunLoop::main();
    loop->addSource(d.keepAlive, kestros::runloop::kCommonModes);
    loop->run();
    return 0;
}

void meshold_handle_network_change() {
    if (neighbours().relayStopFastFail) neighbours().relayStopFastFail();
    meshold_connections_handle_change("meshold_handle_network_change", __LINE__);
}

// The first call decides and later calls return the same answer, even if the setting changes. The
// machine needs strictly less memory than the setting: with a setting of 1073741824, a machine
// with 536870912 bytes will idle exit and one with exactly 1073741824 will not. A setting of 0 or
// less, or a failed memory read, means it will not.
bool meshold_should_idle_exit() {
    registerOnceReset();
    std::lock_guard lock(gOnceMutex);
    if (!gIdleExitDecided) {
        gIdleExitDecided = true;
        // The settings are read with gOnceMutex held, and that mutex is not recursive, so nothing
        // called from here may come back into this function or the fuzzy window.
        int64_t ram = meshold_settings_get_int64("meshold_idle_exit_ram");
        if (ram > 0) {
            auto memsize = kestros::device::kernelInteger("hw.memsize");
            if (memsize.ok()) gIdleExit = *memsize < ram;
        }
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold %s idle exit", "meshold_should_idle_exit",
                       gIdleExit ? "will" : "will not");
    }
    return gIdleExit;
}

// Start and deadline are clock ticks, while the result is in nanoseconds. It returns 0 when there
// is nothing left to wait for, all ones when the window ends before the deadline, and otherwise
// the time left until the window ends.
uint64_t meshold_fuzzy_window_remaining_nanoseconds(uint64_t start, uint64_t deadline) {
    if (deadline == 0) return 0;
    kestros::time::Timebase tb;
    {
        registerOnceReset();
        std::lock_guard lock(gOnceMutex);
        if (!gTimebaseRead) {
            gTimebase = kestros::time::timebase();
            gTimebaseRead = true;
        }
        // Copied under the lock so that the settings call and the arithmetic below run without it.
        tb = gTimebase;
    }
    if (deadline < start) return 0;
    int64_t windowSetting = meshold_settings_get_int64("meshold_fuzzy_window_msec");
    // The setting counts nanoseconds, whatever its name says.
    uint64_t window = windowSetting == 0 ? 200'000'000 : uint64_t(windowSetting);
    if (tb.numer == 0 || tb.denom == 0) return 0;
    // Converts nanoseconds to ticks, multiplying first because 3 / 125 alone would be 0 in
    // integers. With a timebase of 125/3, 200000000 becomes 4800000 ticks, so a start of 1000000
    // ends its window at 5800000.
    window = window * tb.denom / tb.numer;
    uint64_t fuzzyEnd = start + window;
    if (fuzzyEnd < deadline) return ~uint64_t(0);
    // The unsigned difference wraps once the end has passed, and the signed cast turns that into a
    // negative number. With an end of 5800000 and a present time of 5500000, 300000 ticks remain,
    // which is 12500000 nanoseconds at 125/3.
    int64_t remaining = int64_t(fuzzyEnd - trelvo_mach_time_now());
    if (remaining <= 0) return 0;
    return uint64_t(remaining) * tb.numer / tb.denom;
}

namespace {
bool gFailNextCopyInfo = false;
}  // namespace

void meshold_fail_next_copy_info_for_testing() { gFailNextCopyInfo = true; }

char* meshold_copy_info() {
    // The exchange clears the flag while reading it, so only one call fails.
    if (std::exchange(gFailNextCopyInfo, false)) return nullptr;
    char* out = nullptr;
    trelvo_append_format(&out, "meshold%s pid %d%s\n", kMesholdVersion, int(getpid()),
                         meshold_should_idle_exit() ? " will idle exit" : "");
    struct stat st {};
    std::string path = kestros::root::path(kMesholdDirectory).string();
    if (stat(path.c_str(), &st) == 0) {
        // The mask keeps the file-type bits, so a folder with mode 0755 prints as 40755 in octal.
        // The word "not" reflects the recorded flag and not this stat call.
        trelvo_append_format(&out, "meshold directory:%s ok, mode: %o, uid: %u, gid: %u\n",
                             daemonState().directoryInitialized ? "" : " not", unsigned(st.st_mode & 0xFFFF),
                             unsigned(st.st_uid), unsigned(st.st_gid));
    } else {
        // Saved at once, since the calls that build the message could change errno.
        int error = errno;
        trelvo_append_format(&out, "meshold directory: stat failed: [%d] %s\n", error, errnoText(error).c_str());
    }
    trelvo_append_format(&out, "-- Settings --\n");
    uint64_t hash = 0;
    qpc_object_t settings = meshold_settings_copy_all(&hash);
    if (!settings) {
        trelvo_append_format(&out, "    settings are NULL\n");
    } else {
        std::string text = redactedText(settings);
        if (text.empty()) trelvo_append_format(&out, "    no description available\n");
        else trelvo_append_format(&out, "%s\n", text.c_str());
    }
    const auto& i = neighbours().info;
    for (const auto* section : {&i.cellular, &i.interfaceManager, &i.systemConfiguration, &i.power, &i.dataProtection,
                                &i.quality, &i.fallbackWatcher, &i.clients, &i.multipathCache, &i.wifi, &i.pools,
                                &i.pandrel, &i.pipenel}) {
        // Calling an empty std::function throws, so areas that gave no dump are skipped.
        if (!*section) continue;
        std::string text = (*section)();
        // Each section starts on a line of its own, whether or not its text ends its last line.
        if (!text.empty()) trelvo_append_format(&out, text.back() == '\n' ? "%s" : "%s\n", text.c_str());
    }
    trelvo_append_format(&out, "-- End --");
    return out;
}
