#include "kestros/activity/DebugManager.h"

#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"

namespace kestros::activity {

KRDebugManager& KRDebugManager::shared() {
    // Kept until exit on purpose: signal handlers and queue work may reach it then.
    static auto* manager = new KRDebugManager();
    return *manager;
}

void KRDebugManager::setServerMode(bool on) {
    std::lock_guard l(m_);
    serverMode_ = on;
}

bool KRDebugManager::serverMode() const {
    std::lock_guard l(m_);
    return serverMode_;
}

void KRDebugManager::reloadConfiguration() {
    prefs::UserDefaults defaults(KRDebugPreferenceDomain);
    bool debugging = defaults.boolForKey(KRDebugEnableDebuggingKey);
    bool logFile = defaults.boolForKey(KRDebugEnableDebugLogFileKey);
    bool changed = false;
    {
        std::lock_guard l(m_);
        changed = debugging_ != debugging || logFile_ != logFile;
        debugging_ = debugging;
        logFile_ = logFile;
        ++reloads_;
    }
    KESTROS_LOG(log::kInfo, "activity debug manager: configuration reloaded (debugging {}, log file {})",
                debugging ? "on" : "off", logFile ? "on" : "off");
    // Outside the lock: observers come back to refresh their clients' debug information.
    if (changed) notify::NotificationCenter::defaultCenter().post(KRDebugStateChangedNotification);
}

uint64_t KRDebugManager::reloadCount() const {
    std::lock_guard l(m_);
    return reloads_;
}

bool KRDebugManager::debuggingEnabled() const {
    std::lock_guard l(m_);
    return debugging_;
}

bool KRDebugManager::debugLogFileEnabled() const {
    std::lock_guard l(m_);
    return logFile_;
}

std::string KRDebugManager::logFilePath() const { return root::path("/var/log/KRActivity/debug.log").string(); }

void KRDebugManager::updateClientDebugInfo(const std::string& clientDescription) {
    std::lock_guard l(m_);
    // Bounded: a client may ask as often as it likes.
    constexpr size_t kKept = 64;
    if (clientUpdates_.size() >= kKept) clientUpdates_.erase(clientUpdates_.begin());
    clientUpdates_.push_back(clientDescription);
}

std::vector<std::string> KRDebugManager::clientDebugInfoUpdates() const {
    std::lock_guard l(m_);
    return clientUpdates_;
}

void KRDebugManager::startObservingPreferenceKeys() {
    std::lock_guard l(m_);
    ++observers_;
}

void KRDebugManager::stopObservingPreferenceKeys() {
    std::lock_guard l(m_);
    if (observers_ > 0) --observers_;
}

int KRDebugManager::observers() const {
    std::lock_guard l(m_);
    return observers_;
}

void KRDebugManager::setLoggingLevel(int64_t level) {
    std::lock_guard l(m_);
    loggingLevel_ = level;
}

int64_t KRDebugManager::loggingLevel() const {
    std::lock_guard l(m_);
    return loggingLevel_;
}

void KRDebugManager::resetForTests() {
    std::lock_guard l(m_);
    loggingLevel_ = 0;
    serverMode_ = false;
    reloads_ = 0;
    debugging_ = false;
    logFile_ = false;
    observers_ = 0;
    clientUpdates_.clear();
}

}  // namespace kestros::activity
