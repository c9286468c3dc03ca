/*
 * Registers the provider's log configuration with the calendar library once per process, and
 * forwards level checks and finished messages to it under one fixed subsystem.
 */
#include "PeltoCalendar/TSVNLog.h"

#include <mutex>
#include <string>
#include <vector>

#include "kestros/calendar/CalendarLibrary.h"

namespace {

std::mutex gInitializeMutex;
bool gInitialized = false;

}  // namespace

extern "C" {

const char* const TSVNDataProviderLogFacility = "DataProvider";
const char* const TSVNEventProviderLogFacility = "EventProvider";
const char* const TSVNReminderProviderLogFacility = "ReminderProvider";
const char* const TSVNAlarmEngineLogFacility = "AlarmEngine";

void TSVNLogInitialize(void) {
    namespace cal = kestros::calendar;
    // Held until the set-up is complete, so a thread arriving meanwhile waits and returns with the
    // configuration in place, not merely begun.
    std::lock_guard lock(gInitializeMutex);
    if (gInitialized) return;
    gInitialized = true;
    const std::vector<std::string> facilities = {TSVNDataProviderLogFacility, TSVNEventProviderLogFacility,
                                                 TSVNReminderProviderLogFacility, TSVNAlarmEngineLogFacility};
    cal::CalLogRegisterConfiguration(cal::CalLogConfiguration{
        .facilities = facilities,
        .defaultFacility = peltocalendar::kTSVNLogDefaultFacility,
        .subsystem = peltocalendar::kTSVNLogSubsystem,
        .consoleLevelKey = peltocalendar::kTSVNLogConsoleLevelKey,
        .fileLevelKey = peltocalendar::kTSVNLogFileLevelKey,
    });
    cal::CalLogSetFileLoggingEnabledIfLevelUnset(peltocalendar::kTSVNLogSubsystem, facilities, true);
}

}  // extern "C"

namespace peltocalendar {

void TSVNLogResetForTesting() {
    // Clears only the flag; the configuration registered with the library is left as it is.
    std::lock_guard lock(gInitializeMutex);
    gInitialized = false;
}

// The TSVNLog macro asks this before formatting, so the message arguments aren't evaluated for a
// refused level.
bool TSVNLogAccepts(int level, const char* facility) {
    return kestros::calendar::CalLogShouldLog(kTSVNLogSubsystem, facility, level);
}

// Makes no level check of its own; a direct caller must ask TSVNLogAccepts first.
void TSVNLogSend(int level, const char* facility, std::string_view message) {
    kestros::calendar::CalLogWrite(kTSVNLogSubsystem, facility, level, message);
}

}  // namespace peltocalendar
