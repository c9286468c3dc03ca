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

void KRDebugManager::setPreferenceDomain(std::string domain) {
    std::unique_lock o(observeMutex_);
    {
        std::lock_guard l(m_);
        if (domain == domain_) return;
        domain_ = domain;
    }
    if (observers_ == 0) return;
    stopObservingLocked();
    observeLocked(domain);
    o.unlock();
    reloadConfiguration();
}

std::string KRDebugManager::preferenceDomain() const {
    std::lock_guard l(m_);
    return domain_;
}

void KRDebugManager::reloadConfiguration() {
    prefs::UserDefaults defaults(preferenceDomain());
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

void KRDebugManager::observeLocked(const std::string& domain) {
    if (!queue_) queue_ = dispatch::Queue::createSerial("com.quillon.KRActivity.debug");
    token_ = prefs::observeDomain(domain, queue_, [] { KRDebugManager::shared().reloadConfiguration(); });
    if (token_ < 0) KESTROS_LOG(log::kErr, "activity debug manager: cannot observe the preference domain {}", domain);
}

void KRDebugManager::stopObservingLocked() {
    if (token_ >= 0) prefs::stopObserving(token_);
    token_ = -1;
}

void KRDebugManager::startObservingPreferenceKeys() {
    {
        std::lock_guard o(observeMutex_);
        if (observers_++ > 0) return;
        observeLocked(preferenceDomain());
    }
    // What was set before anyone observed counts too.
    reloadConfiguration();
}

void KRDebugManager::stopObservingPreferenceKeys() {
    std::lock_guard o(observeMutex_);
    if (observers_ == 0) return;
    if (--observers_ == 0) stopObservingLocked();
}

int KRDebugManager::observers() const {
    std::lock_guard o(observeMutex_);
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
    std::lock_guard o(observeMutex_);
    stopObservingLocked();
    queue_ = nullptr;
    observers_ = 0;
    std::lock_guard l(m_);
    domain_ = KRDebugPreferenceDomain;
    loggingLevel_ = 0;
    serverMode_ = false;
    reloads_ = 0;
    debugging_ = false;
    logFile_ = false;
    clientUpdates_.clear();
}

}  // namespace kestros::activity
