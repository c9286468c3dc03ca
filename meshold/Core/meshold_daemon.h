#pragma once

// The daemon's process-wide glue: the start-up steps main() calls in order, the handlers of the
// listener, the signals, the launch events and the application-state notification, the
// settings publication, the idle-exit decision, the fuzzy scheduling window and the information
// text. Everything here runs on the main queue.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/scene/ApplicationStateMonitor.h"

inline constexpr const char* kMesholdServiceName = "com.quillon.meshold";
inline constexpr const char* kMesholdStartedNotification = "com.quillon.meshold.started";
inline constexpr const char* kMesholdDirectory = "/var/meshold";
inline constexpr const char* kMesholdVersion = "-583.41.1";
inline constexpr int kMesholdFatalExitStatus = 71;
// The application-state change, posted on the process-local centre for every report of the
// shell's application-state service; its user information is that report, with the service's keys.
inline constexpr const char* kLeapdeckApplicationStateChangedNotification =
    "com.quillon.leapdeck.application-state-changed";
inline constexpr const char* kLeapdeckApplicationStatePidKey = kestros::scene::kApplicationStateProcessIDKey;
inline constexpr const char* kLeapdeckApplicationStateDisplayIdKey = kestros::scene::kApplicationStateDisplayIDKey;
inline constexpr const char* kLeapdeckApplicationStateKey = kestros::scene::kApplicationStateKey;

// What the other areas of the daemon and the client broker give the glue. Each is optional: an
// area that is not linked leaves its entry empty.
struct MesholdNeighbours {
    // The manager singletons and class set-ups; start-up calls them in this order.
    struct Managers {
        std::function<void()> power;
        std::function<void()> policy;
        std::function<void()> agent;
        std::function<void()> interface;
        std::function<void()> dataProtection;
        std::function<void()> quality;
        std::function<void()> brisel;
        std::function<void()> pipenelClients;
        std::function<void()> proxies;
        std::function<void()> pools;
        std::function<void()> fallbackWatcher;
    } managers;
    // The late step, after the data folder is made or failed.
    std::function<void()> createMetricsManager;
    // A new peer of the listener.
    std::function<void(const kestros::qpc::qpc_connection_t&)> handleNewClient;
    // The client broker of a pid, suspended or resumed; false when there is none.
    std::function<bool(int pid, bool suspended)> setClientSuspended;
    // An empty bundle identifier stands for none.
    std::function<void(const std::string& bundleId, uint64_t state)> fallbackWatcherApplicationState;
    std::function<void()> relayStopFastFail;
    // At SIGTERM, before the exit: the relay's endpoint-list fetcher hands over its metrics.
    std::function<void()> endpointListStop;
    // Opportunistic mode off on every interface that still has users.
    std::function<void()> opportunisticOffEverywhere;
    // The dumps of the information text after the settings; it shows them in this order.
    struct InfoSections {
        std::function<std::string()> cellular;
        std::function<std::string()> interfaceManager;
        std::function<std::string()> systemConfiguration;
        std::function<std::string()> power;
        std::function<std::string()> dataProtection;
        std::function<std::string()> quality;
        std::function<std::string()> fallbackWatcher;
        std::function<std::string()> clients;
        std::function<std::string()> multipathCache;
        std::function<std::string()> wifi;
        std::function<std::string()> pools;
        std::function<std::string()> pandrel;
        std::function<std::string()> pipenel;
    } info;
};
MesholdNeighbours& meshold_neighbours();

// Start-up steps, in main()'s order.
void meshold_set_initial_log_filter();
void meshold_register_settings_notification();
void meshold_watch_settings_files();
void settings_changed();
void meshold_log_version();
void meshold_reload_managed_network_settings();
void meshold_create_managers();
void meshold_start_service();
void meshold_install_signal_handlers();
void meshold_register_launch_events();
void init_meshold_directory();
void meshold_start_application_state_observer();
void meshold_started_notify_state(uint64_t state, bool post);
// Runs the main run loop; returns 0 if it ever stops.
int meshold_run();

// Handlers.
void init_service(const kestros::qpc::qpc_object_t& event);
void meshold_settings_reply(const kestros::qpc::qpc_object_t& settings, uint64_t hash);
void meshold_dump_info();
void meshold_handle_sigterm();
void op_policy_init(const kestros::qpc::qpc_object_t& event);
void leapdeck_application_notification_callback(const kestros::plist::Value* userInfo);
void meshold_handle_network_change();

bool meshold_should_idle_exit();
uint64_t meshold_fuzzy_window_remaining_nanoseconds(uint64_t start, uint64_t deadline);
// A new malloc'd string the caller frees; null when it could not be made.
char* meshold_copy_info();
// Tests: the next meshold_copy_info fails as when its text cannot be allocated.
void meshold_fail_next_copy_info_for_testing();

// Retain and release callbacks for client contexts that hold an object: a retained object is one
// more handle to it (null stays null); releasing drops the handle given.
kestros::qpc::qpc_object_t meshold_cf_retain(const kestros::qpc::qpc_object_t& object);
void meshold_cf_release(kestros::qpc::qpc_object_t& object);

bool meshold_directory_initialized();
// The system-log filter the last settings reply set: levels 0 to the settings' level with bit
// 0x100, or 0xFF.
uint32_t meshold_process_log_filter();
uint64_t meshold_last_published_settings_hash();
// The exit the daemon takes for SIGTERM and fatal errors (tests replace it).
void meshold_set_exit_function(void (*exitFunction)(int status));
