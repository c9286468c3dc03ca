#pragma once

// The activity framework's debug manager: one per process. A daemon puts it into server mode at
// start-up and asks it to reload its configuration on a hang-up signal; the configuration is two
// switches, "EnableDebugging" and "EnableDebugLogFile", of a preference domain: the framework's
// own unless the process names another (a daemon names its own domain, where it registers their
// defaults and where its administrators set them). They are read again at every reload and,
// while observed, whenever the domain changes.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::activity {

inline constexpr const char* KRDebugPreferenceDomain = "com.quillon.KRActivity";
inline constexpr const char* KRDebugEnableDebuggingKey = "EnableDebugging";
inline constexpr const char* KRDebugEnableDebugLogFileKey = "EnableDebugLogFile";
// Posted in-process (default notification centre) when a reload changes either switch, so that
// whoever shows debug information of its clients refreshes it.
inline constexpr const char* KRDebugStateChangedNotification = "TRKZizuDizereraRebugStateChanged";

class KRDebugManager {
public:
    static KRDebugManager& shared();

    void setServerMode(bool on);
    bool serverMode() const;
    // The domain the switches are read from (KRDebugPreferenceDomain until set). Setting it while
    // observed moves the observation to the new domain and reads the switches from it.
    void setPreferenceDomain(std::string domain);
    std::string preferenceDomain() const;
    // Reads the two switches again; posts KRDebugStateChangedNotification when either changed.
    void reloadConfiguration();
    uint64_t reloadCount() const;
    bool debuggingEnabled() const;
    bool debugLogFileEnabled() const;
    // Where the framework's debug log file lies (under the device root), whether or not it is on.
    std::string logFilePath() const;

    // Asks the framework to refresh what it shows of a client (its debug information); the
    // stand-in keeps the clients' texts, newest last, for inspection.
    void updateClientDebugInfo(const std::string& clientDescription);
    std::vector<std::string> clientDebugInfoUpdates() const;

    // Observing the two preference keys: while at least one start is not undone by a stop, every
    // change of the domain reloads the configuration (on the manager's own queue). The first start
    // also reads the switches at once.
    void startObservingPreferenceKeys();
    void stopObservingPreferenceKeys();
    int observers() const;

    // How much the framework logs (higher: more); an administrator sets it at run time.
    void setLoggingLevel(int64_t level);
    int64_t loggingLevel() const;

    void resetForTests();

private:
    KRDebugManager() = default;
    // Under observeMutex_: registers for the domain's changes; stops doing so.
    void observeLocked(const std::string& domain);
    void stopObservingLocked();
    // The observation (it talks to the notification broker, so a reload never waits for it).
    mutable std::mutex observeMutex_;
    dispatch::QueuePtr queue_;
    int token_ = -1;
    int observers_ = 0;
    mutable std::mutex m_;
    std::string domain_ = KRDebugPreferenceDomain;
    bool serverMode_ = false;
    uint64_t reloads_ = 0;
    bool debugging_ = false;
    bool logFile_ = false;
    int64_t loggingLevel_ = 0;
    std::vector<std::string> clientUpdates_;
};

}  // namespace kestros::activity
