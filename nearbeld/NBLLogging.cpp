/*
 * Turns one preference key into log levels and keeps the two in step while the process runs.
 * setUpLogging registers for the profile change notification, applies the levels once, then
 * installs the signal source; both triggers run the same readShouldLog and applyLogLevels pair on
 * the main queue.
 */
#include "nearbeld/NBLLogging.h"

#include <csignal>
#include <memory>
#include <mutex>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/log/LogFiles.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

namespace prefs = kestros::prefs;

namespace {

// Held for the process's life.
std::shared_ptr<kestros::dispatch::SignalSource> userSignal;
std::mutex setUpMutex;
bool profilesWatched = false;
int profilesToken = 0;

}  // namespace

bool readShouldLog() {
    prefs::synchronize(kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    // Only the key's presence counts: a stored false still turns full logging on, and removing the
    // key turns it off.
    return prefs::copyValue(kNBLShouldLogKey, kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost).has_value();
}

void applyLogLevels(bool shouldLog) {
    // Every trigger comes through here again, so the file is defined on the first pass only.
    if (!kestros::log::isLogFileDefined(kNBLLogFileName)) {
        kestros::log::LogFileSettings settings;
        settings.logName = kNBLLogFileName;
        settings.folder = kestros::root::path(kNBLLogDirectory);
        settings.maxFiles = kNBLMaxLogFiles;
        settings.maxSystemLogLevel = kNBLLogError;
        settings.maxFileLevel = -1;
        kestros::log::defineLogFile({kNBLLogFileName}, settings);
    }
    if (shouldLog) {
        // The levels go up before the two lines below are written, since the file limit was
        // defined as -1. Each later trigger that finds the key writes both lines again.
        NBLSetLogLevels(kNBLLogEverything, kNBLLogError);
        kestros::log::write(kestros::log::kNotice, "nearbeld logging began");
        kestros::log::writeLogFile(kNBLLogFileName, kNBLLogNotable, "nearbeld logging began");
        return;
    }
    NBLSetLogLevels(kestros::device::isInternalBuild() ? kNBLLogNotable : -1, kNBLLogError);
}

void setUpLogging() {
    {
        std::lock_guard l(setUpMutex);
        if (!profilesWatched) {
            profilesWatched = true;
            prefs::synchronize(kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
            kestros::notify::notify_register_dispatch(kNBLProfileListChangedNotification, &profilesToken,
                                                      kestros::dispatch::Queue::main(),
                                                      [](int) { applyLogLevels(readShouldLog()); });
        }
    }
    applyLogLevels(readShouldLog());
    // The default action of SIGUSR1 ends the process, so it is ignored before the source takes
    // over.
    std::signal(SIGUSR1, SIG_IGN);
    userSignal = kestros::dispatch::SignalSource::create(SIGUSR1, kestros::dispatch::Queue::main());
    userSignal->setHandler([] { applyLogLevels(readShouldLog()); });
    userSignal->resume();
}

void NBLResetLoggingForTesting() {
    std::lock_guard l(setUpMutex);
    // The token is only meaningful after a registration, hence the check of the flag first.
    if (profilesWatched) kestros::notify::notify_cancel(profilesToken);
    profilesWatched = false;
    if (userSignal) userSignal->cancel();
    userSignal.reset();
}

}  // namespace nearbeld
